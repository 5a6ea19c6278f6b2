// POSIX file calls; the bridge is built for Linux only.
#include "tools/bridge/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace QorBridge {
namespace {

// The text comes from errno as it stands at the call, so call this straight after the failing
// system call, before close or anything else can change errno.
std::string Reason(const std::string& strWhat, const std::string& strPath) {
    return strWhat + " " + strPath + ": " + std::strerror(errno);
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. A signal before the first byte (EINTR) just repeats the call. A return of 0 counts as
// failure, since retrying it could loop forever. With n of 0 nothing is written and the result is
// true.
bool WriteAll(int fd, const void* p, size_t n) {
    const char* pc = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = write(fd, pc, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        pc += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string Frame(const std::vector<uint8_t>& bytes) {
    std::string s;
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    // The cast keeps the low 8 bits of each shift, so a length of 300 (0x12C) goes out as 2C 01 00
    // 00.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(n >> (8 * i)));
    s.append(bytes.begin(), bytes.end());
    return s;
}

// The file's bytes; false when it cannot be read (as when there is none).
bool ReadWhole(const std::string& strPath, std::string* pContent) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) return false;
    pContent->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

constexpr char kMarkMagic[] = "QNAM";
constexpr uint8_t kMarkVersion = 1;
constexpr size_t kMarkHeaderBytes = 16;
constexpr size_t kMarkSlotBytes = 16;
// Stations run from 0 to 65535, so there are 65536 slots; the sum is done in size_t.
constexpr size_t kMarkStations = size_t{UINT16_MAX} + 1;

void PutU64(char* p, uint64_t qw) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(qw >> (8 * i));
}

uint64_t GetU64(const char* p) {
    uint64_t qw = 0;
    // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
    // bits, and widening before the shift keeps bytes 4 to 7.
    for (int i = 0; i < 8; ++i) qw |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    return qw;
}

std::string MarkHeader() {
    std::string str(kMarkHeaderBytes, '\0');
    str.replace(0, 4, kMarkMagic, 4);
    str[4] = static_cast<char>(kMarkVersion);
    return str;
}

// The complement lets a reader tell a damaged slot from a good one, and a mark of 0 from a slot
// never set: mark 0 is stored as eight 00 bytes and eight FF bytes, not all zeros.
void PutMarkSlot(char* p, uint64_t qwMark) {
    PutU64(p, qwMark);
    PutU64(p + 8, ~qwMark);
}

off_t MarkOffset(uint16_t wStation) { return static_cast<off_t>(kMarkHeaderBytes + kMarkSlotBytes * wStation); }

std::string MarkContent(const Marks& marks) {
    std::string str = MarkHeader();
    // Marks is ordered by station, so its last key fixes the size. With station 2 alone that is 16
    // + 16 * 2 + 16 = 64 bytes, and the zeros left in slots 0 and 1 read as never set.
    if (!marks.empty()) str.resize(static_cast<size_t>(MarkOffset(marks.rbegin()->first)) + kMarkSlotBytes, '\0');
    for (const auto& [wStation, qwMark] : marks) PutMarkSlot(&str[static_cast<size_t>(MarkOffset(wStation))], qwMark);
    return str;
}

// The folder's entry too, so that a rename survives a crash.
void SyncFolder(const std::string& strPath) {
    const size_t nSlash = strPath.rfind('/');
    // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
    const std::string strDir = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash == 0 ? 1 : nSlash);
    const int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

// Until the rename, the old file is untouched, so a failure before it leaves the old content in
// place under strPath. The temporary file lies in the same folder because rename cannot cross file
// systems.
bool ReplaceFile(const std::string& strPath, const std::string& strContent, std::string* pError) {
    const std::string strTemp = strPath + ".new";
    const int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *pError = Reason("cannot create", strTemp);
        return false;
    }
    // The flush has to come before the rename; otherwise a machine crash could leave the final
    // name on content that never reached the disk.
    const bool bOk = WriteAll(fd, strContent.data(), strContent.size()) && fsync(fd) == 0;
    // The reason is taken before close, which may overwrite errno.
    if (!bOk) *pError = Reason("cannot write", strTemp);
    close(fd);
    if (!bOk) return false;
    if (rename(strTemp.c_str(), strPath.c_str()) != 0) {
        *pError = Reason("cannot rename over", strPath);
        return false;
    }
    SyncFolder(strPath);
    return true;
}

template <class BatchT>
BasicSpool<BatchT>::~BasicSpool() {
    if (m_fd >= 0) close(m_fd);
}

template <class BatchT>
bool BasicSpool<BatchT>::Open(const std::string& strPath, std::string* pError) {
    m_strPath = strPath;
    std::string strAll;
    ReadWhole(strPath, &strAll);  // none yet: an empty spool
    size_t nAt = 0;
    // nAt only passes frames that were read whole. If a 14-byte frame is followed by a length of
    // 10 and just 3 more bytes, the loop stops with nAt at 14 and the file is cut back to there.
    while (strAll.size() - nAt >= 4) {
        uint32_t nLength = 0;
        for (int i = 0; i < 4; ++i) nLength |= uint32_t{static_cast<uint8_t>(strAll[nAt + i])} << (8 * i);
        if (strAll.size() - nAt - 4 < nLength) break;  // torn by a kill during the append
        BatchT batch;
        // A frame that is complete but does not decode is no torn append, so opening fails instead
        // of dropping it and what follows.
        const WireError e = DecodeBatch(reinterpret_cast<const uint8_t*>(strAll.data() + nAt + 4), nLength, &batch);
        if (e != WireError::kNone) {
            *pError = "spool " + strPath + " holds a bad batch: " + WireErrorText(e);
            return false;
        }
        const uint64_t qwEnd = batch.qwFirst + batch.records.size();
        // A batch from 40 with 10 records moves the next number to 50. The marker that Rewrite
        // puts first has no records, so its qwFirst is itself the next number; it raises m_qwNext
        // but is not queued in m_loaded.
        if (qwEnd > m_qwNext) m_qwNext = qwEnd;
        if (!batch.records.empty()) m_loaded.push_back(std::move(batch));
        nAt += 4 + nLength;
    }
    // No O_TRUNC here: the frames just read must stay in the file.
    m_fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        *pError = Reason("cannot open", strPath);
        return false;
    }
    // Appends go after the last whole frame.
    if (ftruncate(m_fd, static_cast<off_t>(nAt)) != 0 || lseek(m_fd, 0, SEEK_END) < 0) {
        *pError = Reason("cannot trim", strPath);
        return false;
    }
    return true;
}

template <class BatchT>
bool BasicSpool<BatchT>::Append(const std::vector<uint8_t>& bytes, std::string* pError) {
    const std::string strFrame = Frame(bytes);
    if (!WriteAll(m_fd, strFrame.data(), strFrame.size())) {
        *pError = Reason("cannot append to", m_strPath);
        return false;
    }
    return true;
}

// Unlike Append, this makes no copy of the batch. The caller's buffer needs kSpoolFrameBytes
// writable bytes in front of it, which are overwritten here.
template <class BatchT>
bool BasicSpool<BatchT>::AppendInPlace(uint8_t* pFrame, size_t nBytes, std::string* pError) {
    for (size_t i = 0; i < kSpoolFrameBytes; ++i) pFrame[i] = static_cast<uint8_t>(nBytes >> (8 * i));
    if (!WriteAll(m_fd, pFrame, kSpoolFrameBytes + nBytes)) {
        *pError = Reason("cannot append to", m_strPath);
        return false;
    }
    return true;
}

template <class BatchT>
bool BasicSpool<BatchT>::Sync(std::string* pError) {
    if (fdatasync(m_fd) == 0) return true;
    *pError = Reason("cannot flush", m_strPath);
    return false;
}

// The marker frame goes first, so even with no batches left the file still tells the next Open
// where numbering continues.
template <class BatchT>
bool BasicSpool<BatchT>::Rewrite(const std::vector<const std::vector<uint8_t>*>& batches, uint64_t qwNext, uint16_t wStation,
                    std::string* pError) {
    BatchT marker;
    marker.wStation = wStation;
    marker.qwFirst = qwNext;
    std::string strContent = Frame(EncodeBatch(marker));
    for (const std::vector<uint8_t>* p : batches) strContent += Frame(*p);
    if (!ReplaceFile(m_strPath, strContent, pError)) return false;
    // After the rename, m_fd still refers to the replaced file, and appends through it would not
    // show up under m_strPath. Hence the new descriptor, with O_APPEND to start after the content
    // just written.
    const int fd = open(m_strPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        *pError = Reason("cannot reopen", m_strPath);
        return false;
    }
    close(m_fd);
    m_fd = fd;
    return true;
}

// The member definitions live in this source file, so each batch kind in use needs its
// instantiation here, or other sources fail to link.
template class BasicSpool<Batch>;
template class BasicSpool<AckBatch>;

// Lines are added to *pMarks as they are read, so a station listed twice keeps its last mark, and
// a failure leaves the earlier lines in the map. An empty line or a number too large for its type
// fails the extraction and is refused.
bool LoadMarks(const std::string& strPath, Marks* pMarks, std::string* pError) {
    std::ifstream in(strPath);
    if (!in) return true;  // no state yet
    std::string strLine;
    int nLine = 0;
    while (std::getline(in, strLine)) {
        ++nLine;
        std::istringstream fields(strLine);
        unsigned long ulStation = 0;
        unsigned long long ullMark = 0;
        std::string strRest;
        // Digits only: a stream would read "-5" as a huge mark and skip everything after.
        if (strLine.find_first_not_of("0123456789 ") != std::string::npos || !(fields >> ulStation >> ullMark) ||
            (fields >> strRest) || ulStation > UINT16_MAX) {
            *pError = "state " + strPath + " line " + std::to_string(nLine) + " is not 'STATION MARK'";
            return false;
        }
        (*pMarks)[static_cast<uint16_t>(ulStation)] = ullMark;
    }
    return true;
}

MarkFile::~MarkFile() {
    if (m_fd >= 0) close(m_fd);
}

// A missing, empty or text file is first turned into the binary form on disk; then all forms go
// through the same checks. *pMarks is assigned only once everything has succeeded.
bool MarkFile::Open(const std::string& strPath, Marks* pMarks, std::string* pError) {
    m_strPath = strPath;
    std::string strAll;
    if (!ReadWhole(strPath, &strAll) || strAll.empty()) {
        strAll = MarkHeader();
        if (!ReplaceFile(strPath, strAll, pError)) return false;
    } else if (strAll.compare(0, 4, kMarkMagic) != 0) {
        Marks old;
        if (!LoadMarks(strPath, &old, pError)) return false;
        strAll = MarkContent(old);
        if (!ReplaceFile(strPath, strAll, pError)) return false;
    }
    // All 16 header bytes must match, which also rules out a file shorter than the header, so the
    // subtraction below cannot wrap.
    if (strAll.compare(0, kMarkHeaderBytes, MarkHeader()) != 0) {
        *pError = "state " + strPath + " is not a mark file of version 1";
        return false;
    }
    // 40 bytes after the header would be two slots and a half: 40 % 16 leaves 8, and the file is
    // refused.
    if ((strAll.size() - kMarkHeaderBytes) % kMarkSlotBytes != 0 ||
        strAll.size() > kMarkHeaderBytes + kMarkSlotBytes * kMarkStations) {
        *pError = "state " + strPath + " is not a whole number of station slots";
        return false;
    }
    Marks marks;
    for (size_t n = 0; kMarkHeaderBytes + kMarkSlotBytes * n < strAll.size(); ++n) {
        const char* p = strAll.data() + kMarkHeaderBytes + kMarkSlotBytes * n;
        const uint64_t qwMark = GetU64(p), qwCheck = GetU64(p + 8);
        if (qwMark == 0 && qwCheck == 0) continue;  // never set
        if (qwCheck != ~qwMark) {
            *pError = "state " + strPath + ": the slot of station " + std::to_string(n) + " is damaged";
            return false;
        }
        marks[static_cast<uint16_t>(n)] = qwMark;
    }
    // Opened only after any ReplaceFile above, so that Set writes into the file now under this
    // name.
    m_fd = open(strPath.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        *pError = Reason("cannot open", strPath);
        return false;
    }
    *pMarks = std::move(marks);
    return true;
}

// A station beyond the end of the file extends it; the slots skipped read as zeros, that is, never
// set. The file thus keeps a whole number of slots. A short write counts as failure.
bool MarkFile::Set(uint16_t wStation, uint64_t qwMark, std::string* pError) {
    char slot[kMarkSlotBytes];
    PutMarkSlot(slot, qwMark);
    if (pwrite(m_fd, slot, sizeof slot, MarkOffset(wStation)) == static_cast<ssize_t>(sizeof slot)) return true;
    *pError = Reason("cannot write a mark to", m_strPath);
    return false;
}

bool MarkFile::Sync(std::string* pError) {
    if (fdatasync(m_fd) == 0) return true;
    *pError = Reason("cannot flush", m_strPath);
    return false;
}

}  // namespace QorBridge
