// The bridge's files; the system is reached through the platform layer's data files.
#include "Files.h"

#include <qornetalm/platform/files.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace QorBridge {
namespace {

std::string Reason(const std::string& strWhat, const std::string& strPath, const std::string& strWhy) {
    return strWhat + " " + strPath + ": " + strWhy;
}

uint32_t GetU32(const uint8_t* p) {
    uint32_t dw = 0;
    for (int i = 0; i < 4; ++i) dw |= uint32_t{p[i]} << (8 * i);
    return dw;
}

void PutU32(uint8_t* p, uint32_t dw) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(dw >> (8 * i));
}

// The length and check of a batch of nBytes at pFrame + kSpoolFrameBytes, written in front of it.
void PutFramePrefix(uint8_t* pFrame, size_t nBytes) {
    PutU32(pFrame, static_cast<uint32_t>(nBytes));
    PutU32(pFrame + 4, Crc32(pFrame + kSpoolFrameBytes, nBytes, Crc32(pFrame, 4)));
}

std::string Frame(const std::vector<uint8_t>& bytes) {
    std::string s(kSpoolFrameBytes, '\0');
    s.append(bytes.begin(), bytes.end());
    PutFramePrefix(reinterpret_cast<uint8_t*>(&s[0]), bytes.size());
    return s;
}

constexpr char kSpoolMagic[] = "QNAS";
constexpr uint8_t kSpoolVersion = 2;
// The older form's frame: the length alone.
constexpr size_t kOldFrameBytes = 4;

// Where the header's number and its complement are.
constexpr size_t kSpoolNumberAt = 8;
constexpr size_t kSpoolFixedBytes = kSpoolNumberAt;

void PutU64(char* p, uint64_t qw);
uint64_t GetU64(const char* p);

std::string SpoolHeader(uint64_t qwNext) {
    std::string str(kSpoolHeaderBytes, '\0');
    str.replace(0, 4, kSpoolMagic, 4);
    str[4] = static_cast<char>(kSpoolVersion);
    PutU64(&str[kSpoolNumberAt], qwNext);
    PutU64(&str[kSpoolNumberAt + 8], ~qwNext);
    return str;
}

// The number after a batch's last record, from its bytes (a header at least).
uint64_t BatchEnd(const uint8_t* pBatch) {
    uint64_t qwFirst = 0;
    for (int i = 0; i < 8; ++i) qwFirst |= uint64_t{pBatch[8 + i]} << (8 * i);
    return qwFirst + GetU32(pBatch + 16);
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
constexpr size_t kMarkStations = size_t{UINT16_MAX} + 1;

void PutU64(char* p, uint64_t qw) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(qw >> (8 * i));
}

uint64_t GetU64(const char* p) {
    uint64_t qw = 0;
    for (int i = 0; i < 8; ++i) qw |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    return qw;
}

std::string MarkHeader() {
    std::string str(kMarkHeaderBytes, '\0');
    str.replace(0, 4, kMarkMagic, 4);
    str[4] = static_cast<char>(kMarkVersion);
    return str;
}

void PutMarkSlot(char* p, uint64_t qwMark) {
    PutU64(p, qwMark);
    PutU64(p + 8, ~qwMark);
}

uint64_t MarkOffset(uint16_t wStation) { return kMarkHeaderBytes + uint64_t{kMarkSlotBytes} * wStation; }

std::string MarkContent(const Marks& marks) {
    std::string str = MarkHeader();
    if (!marks.empty()) str.resize(static_cast<size_t>(MarkOffset(marks.rbegin()->first)) + kMarkSlotBytes, '\0');
    for (const auto& [wStation, qwMark] : marks) PutMarkSlot(&str[static_cast<size_t>(MarkOffset(wStation))], qwMark);
    return str;
}

}  // namespace

bool ReplaceFile(const std::string& strPath, const std::string& strContent, std::string* pError) {
    return QorPlatform::ReplaceDataFile(strPath.c_str(), strContent, pError);
}

template <class BatchT>
BasicSpool<BatchT>::~BasicSpool() {
    QorPlatform::CloseDataFile(m_hFile);
}

namespace {

// What a spool's bytes hold: the batches whose frames check out, and what was dropped.
template <class BatchT>
struct SpoolScan {
    std::deque<BatchT> batches;
    uint64_t qwNext = 1;
    size_t nEnd = 0;           // after the last whole frame
    size_t nTorn = 0;          // bytes of a frame torn at the end
    std::vector<std::string> damage;  // one line per damaged stretch
};

// Whether the nLeft bytes at p (less than the frame's nLength) can be the start of a frame of
// that length: all that a kill during an append leaves. A length damaged in the middle of the
// file points past its end too, but at bytes that are not such a start.
template <class BatchT>
bool LooksTorn(const uint8_t* p, size_t nLeft, uint32_t nLength) {
    const std::vector<uint8_t> probe = EncodeBatch(BatchT{});
    for (size_t i = 0; i < 6 && i < nLeft; ++i) {
        if (p[i] != probe[i]) return false;  // magic, version, kind
    }
    if (nLeft < kWireHeaderBytes) return true;
    const size_t nRecord = probe[5] == kWireKindAcks ? kWireAckRecordBytes : kWireRecordBytes;
    return kWireHeaderBytes + size_t{GetU32(p + 16)} * nRecord == nLength;
}

// Reads frames from nAt on; bChecked: frames carry the check (version 2), else the older form.
template <class BatchT>
SpoolScan<BatchT> ScanSpool(const std::string& strAll, size_t nAt, bool bChecked) {
    SpoolScan<BatchT> scan;
    scan.nEnd = nAt;
    const uint8_t* const pAll = reinterpret_cast<const uint8_t*>(strAll.data());
    const size_t nAll = strAll.size(), nPrefix = bChecked ? kSpoolFrameBytes : kOldFrameBytes;
    uint64_t qwAfterLast = 0;  // after the last batch kept: batches only go up (the number alone may lead)
    // The frame at nFrom, if it is a whole frame that checks out; its size in *pSize.
    const auto Whole = [&](size_t nFrom, BatchT* pBatch, size_t* pSize, std::string* pWhy) {
        if (nAll - nFrom < nPrefix) {
            *pWhy = "a frame cut short";
            return false;
        }
        const uint32_t nLength = GetU32(pAll + nFrom);
        if (nLength < kWireHeaderBytes || nLength > kWireMaxBatchBytes) {
            *pWhy = "a frame length of " + std::to_string(nLength) + " bytes";
            return false;
        }
        if (nAll - nFrom - nPrefix < nLength) {
            *pWhy = "a frame length running past the end";
            return false;
        }
        const uint8_t* const pBatch0 = pAll + nFrom + nPrefix;
        if (bChecked && Crc32(pBatch0, nLength, Crc32(pAll + nFrom, 4)) != GetU32(pAll + nFrom + 4)) {
            *pWhy = "a frame that fails its check";
            return false;
        }
        BatchT batch;
        if (const WireError e = DecodeBatch(pBatch0, nLength, &batch); e != WireError::kNone) {
            *pWhy = std::string("a bad batch (") + WireErrorText(e) + ")";
            return false;
        }
        // No number follows its last record: the spool could not go on numbering after it.
        if (!batch.records.empty() && batch.qwFirst + (batch.records.size() - 1) == UINT64_MAX) {
            *pWhy = "a batch numbered up to the last sequence number";
            return false;
        }
        if (!batch.records.empty() && batch.qwFirst < qwAfterLast) {
            *pWhy = "a batch numbered below the one before it";
            return false;
        }
        *pBatch = std::move(batch);
        *pSize = nPrefix + nLength;
        return true;
    };
    while (nAt < nAll) {
        BatchT batch;
        size_t nSize = 0;
        std::string strWhy;
        if (!Whole(nAt, &batch, &nSize, &strWhy)) {
            // Torn: the rest is shorter than the frame it begins, and looks like its start.
            const size_t nLeft = nAll - nAt;
            if (nLeft < nPrefix ||
                (GetU32(pAll + nAt) <= kWireMaxBatchBytes && nLeft - nPrefix < GetU32(pAll + nAt) &&
                 LooksTorn<BatchT>(pAll + nAt + nPrefix, nLeft - nPrefix, GetU32(pAll + nAt)))) {
                scan.nTorn = nLeft;
                break;
            }
            // Damage: with checked frames, go on at the next frame that checks out.
            size_t nNext = nAll;
            for (size_t n = nAt + 1; bChecked && n + nPrefix + kWireHeaderBytes <= nAll; ++n) {
                BatchT probe;
                size_t nProbe = 0;
                std::string strIgnored;
                if (Whole(n, &probe, &nProbe, &strIgnored)) {
                    nNext = n;
                    break;
                }
            }
            scan.damage.push_back(strWhy + " at byte " + std::to_string(nAt) + ": " + std::to_string(nNext - nAt) +
                                  " bytes dropped" + (nNext < nAll ? " up to the next good frame" : ", to the end"));
            nAt = nNext;
            continue;
        }
        const uint64_t qwEnd = batch.qwFirst + batch.records.size();
        if (!batch.records.empty()) qwAfterLast = qwEnd;
        if (qwEnd > scan.qwNext) scan.qwNext = qwEnd;
        if (!batch.records.empty()) scan.batches.push_back(std::move(batch));
        nAt += nSize;
        scan.nEnd = nAt;
    }
    return scan;
}

std::string Range(uint64_t qwFirst, uint64_t qwLast) {
    return std::to_string(qwFirst) + (qwLast == qwFirst ? "" : " to " + std::to_string(qwLast));
}

}  // namespace

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t dwCrc) {
    // Eight bytes a step through eight tables (table k: a byte followed by k zero bytes): the
    // spool checks every batch it takes, and a byte a step was a third of the uplink's time
    // flat out.
    static const auto s_tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (size_t k = 1; k < 8; ++k) {
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
        return t;
    }();
    const auto& t = s_tables;
    dwCrc = ~dwCrc;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = dwCrc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
        const uint32_t hi = uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
        dwCrc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) dwCrc = t[0][(dwCrc ^ *p) & 0xFF] ^ (dwCrc >> 8);
    return ~dwCrc;
}

template <class BatchT>
bool BasicSpool<BatchT>::Open(const std::string& strPath, std::string* pError) {
    m_strPath = strPath;
    std::string strAll;
    ReadWhole(strPath, &strAll);  // none yet: an empty spool
    const bool bChecked = strAll.compare(0, 4, kSpoolMagic) == 0;
    if (bChecked && strAll.compare(0, kSpoolFixedBytes, SpoolHeader(0), 0, kSpoolFixedBytes) != 0) {
        *pError = "spool " + strPath + " is of a version this bridge does not read; it may hold alarms the far side "
                  "has not applied, which moving it away loses: start the bridge that wrote it";
        return false;
    }
    const bool bWholeHeader = bChecked && strAll.size() >= kSpoolHeaderBytes;
    const size_t nFrames = !bChecked ? 0 : bWholeHeader ? kSpoolHeaderBytes : strAll.size();
    SpoolScan<BatchT> scan = ScanSpool<BatchT>(strAll, nFrames, bChecked);
    if (bChecked && !bWholeHeader) scan.damage.push_back("a header cut short");
    uint64_t qwNumbered = 0;  // as far as the header says it numbered
    if (bWholeHeader) {
        const uint64_t qw = GetU64(strAll.data() + kSpoolNumberAt), qwCheck = GetU64(strAll.data() + kSpoolNumberAt + 8);
        if (qwCheck == ~qw) {
            qwNumbered = qw;
        } else {
            scan.damage.push_back("the header's number fails its check");
        }
    }
    if (qwNumbered > scan.qwNext) {
        // Whole frames went (a file cut short, or a frame's damage): what they held is gone, and
        // their numbers may still be on their way.
        scan.damage.push_back("records " + Range(scan.qwNext, qwNumbered - 1) +
                              " were written to it and are not in it now");
        scan.qwNext = qwNumbered;
    }
    m_loaded = std::move(scan.batches);
    m_qwNext = scan.qwNext;
    m_bLost = scan.nEnd == (bWholeHeader ? kSpoolHeaderBytes : 0) || !scan.damage.empty();
    for (const std::string& str : scan.damage) m_notes.push_back("spool " + strPath + ": " + str);
    if (!scan.damage.empty()) {
        std::string strKept = std::to_string(m_loaded.size()) + " batches";
        if (!m_loaded.empty()) {
            strKept += " (" + Range(m_loaded.front().qwFirst, m_loaded.back().qwFirst + m_loaded.back().records.size() - 1) + ")";
        }
        m_notes.push_back("spool " + strPath + ": kept " + strKept + ", next number " + std::to_string(m_qwNext) +
                          "; the file as found is kept as " + strPath + ".damaged");
        // Left for a look; the copy of the last damage found goes over an older one.
        if (!ReplaceFile(strPath + ".damaged", strAll, pError)) return false;
    }
    if (!bChecked && !strAll.empty() && scan.damage.empty()) {
        m_notes.push_back("spool " + strPath + ": converted from the older form (frames without a check)");
    }
    if ((!bChecked && !strAll.empty()) || !scan.damage.empty()) {
        // Rewritten whole in the checked form, so that appends follow good frames only.
        std::string strContent = SpoolHeader(m_qwNext);
        BatchT marker;
        marker.qwFirst = m_qwNext;
        if (!m_loaded.empty()) marker.wStation = m_loaded.front().wStation;
        strContent += Frame(EncodeBatch(marker));
        for (const BatchT& batch : m_loaded) strContent += Frame(EncodeBatch(batch));
        if (!ReplaceFile(strPath, strContent, pError)) return false;
        scan.nEnd = strContent.size();
    }
    if (scan.nTorn > 0) {
        m_notes.push_back("spool " + strPath + ": " + std::to_string(scan.nTorn) +
                          " bytes of a frame torn at the end dropped (a kill during a write)");
    }
    std::string strWhy;
    m_hFile = QorPlatform::OpenDataFile(strPath.c_str(), true, &strWhy);
    if (m_hFile == nullptr) {
        *pError = Reason("cannot open", strPath, strWhy);
        return false;
    }
    // Appends go after the last whole frame.
    if (!QorPlatform::SetDataFileEnd(m_hFile, scan.nEnd, &strWhy)) {
        *pError = Reason("cannot trim", strPath, strWhy);
        return false;
    }
    const std::string strHeader = SpoolHeader(m_qwNext);
    if (scan.nEnd == 0 && !QorPlatform::WriteDataFileAt(m_hFile, strHeader.data(), strHeader.size(), 0, &strWhy)) {
        *pError = Reason("cannot write to", strPath, strWhy);
        return false;
    }
    m_qwEnd = scan.nEnd == 0 ? strHeader.size() : scan.nEnd;
    return true;
}

template <class BatchT>
bool BasicSpool<BatchT>::WriteFrame(const uint8_t* pFrame, size_t nBytes, std::string* pError) {
    std::string strWhy;
    if (QorPlatform::WriteDataFileAt(m_hFile, pFrame, nBytes, m_qwEnd, &strWhy)) {
        m_qwEnd += nBytes;
        return true;
    }
    *pError = Reason("cannot append to", m_strPath, strWhy);
    // A part written would sit between whole frames as damage once the next one follows it.
    if (!QorPlatform::SetDataFileEnd(m_hFile, m_qwEnd, &strWhy)) *pError += "; nor cut off the part written: " + strWhy;
    return false;
}

template <class BatchT>
bool BasicSpool<BatchT>::Append(const std::vector<uint8_t>& bytes, std::string* pError) {
    const std::string strFrame = Frame(bytes);
    if (!WriteFrame(reinterpret_cast<const uint8_t*>(strFrame.data()), strFrame.size(), pError)) return false;
    return bytes.size() < kWireHeaderBytes || PutNumbered(BatchEnd(bytes.data()), pError);
}

template <class BatchT>
bool BasicSpool<BatchT>::PutNumbered(uint64_t qwNext, std::string* pError) {
    char number[16];
    PutU64(number, qwNext);
    PutU64(number + 8, ~qwNext);
    std::string strWhy;
    if (QorPlatform::WriteDataFileAt(m_hFile, number, sizeof number, kSpoolNumberAt, &strWhy)) return true;
    *pError = Reason("cannot write the next number to", m_strPath, strWhy);
    return false;
}

template <class BatchT>
bool BasicSpool<BatchT>::AppendInPlace(uint8_t* pFrame, size_t nBytes, std::string* pError) {
    PutFramePrefix(pFrame, nBytes);
    if (!WriteFrame(pFrame, kSpoolFrameBytes + nBytes, pError)) return false;
    return nBytes < kWireHeaderBytes || PutNumbered(BatchEnd(pFrame + kSpoolFrameBytes), pError);
}

template <class BatchT>
bool BasicSpool<BatchT>::Sync(std::string* pError) {
    std::string strWhy;
    if (QorPlatform::FlushDataFile(m_hFile, &strWhy)) return true;
    *pError = Reason("cannot flush", m_strPath, strWhy);
    return false;
}

template <class BatchT>
bool BasicSpool<BatchT>::Rewrite(const std::vector<const std::vector<uint8_t>*>& batches, uint64_t qwNext, uint16_t wStation,
                    std::string* pError) {
    BatchT marker;
    marker.wStation = wStation;
    marker.qwFirst = qwNext;
    std::string strContent = SpoolHeader(qwNext) + Frame(EncodeBatch(marker));
    for (const std::vector<uint8_t>* p : batches) strContent += Frame(*p);
    // Closed first: Windows moves nothing over a file that is open. Appends go to whichever
    // file is in place after the attempt.
    QorPlatform::CloseDataFile(m_hFile);
    const bool bReplaced = ReplaceFile(m_strPath, strContent, pError);
    std::string strWhy;
    m_hFile = QorPlatform::OpenDataFile(m_strPath.c_str(), false, &strWhy);
    if (m_hFile == nullptr) {
        *pError = (bReplaced ? "" : *pError + "; ") + Reason("cannot reopen", m_strPath, strWhy);
        return false;
    }
    if (!bReplaced) return false;
    m_qwEnd = strContent.size();
    return true;
}

template class BasicSpool<Batch>;
template class BasicSpool<AckBatch>;

namespace {

constexpr char kTakeMagic[] = "QNAT";
constexpr uint32_t kTakeVersion = 1;
constexpr size_t kTakeBegunAt = 8;     // 24 bytes and their CRC
constexpr size_t kTakeCountedAt = 36;  // 12 bytes and their CRC

}  // namespace

TakeFile::~TakeFile() {
    if (m_pView != nullptr) QorPlatform::UnmapFile(m_pView, m_dwBytes);
}

bool TakeFile::Open(const std::string& strPath, uint32_t dwRecords, std::string* pError) {
    const uint64_t qwBytes = kHeaderBytes + kSpoolFrameBytes + kWireHeaderBytes + uint64_t{dwRecords} * sizeof(NetAlmItem);
    m_dwBytes = static_cast<uint32_t>(qwBytes);
    m_dwRecords = dwRecords;
    // What the last run left, read before the map may cut or grow the file.
    std::string strOld;
    std::ifstream in(strPath, std::ios::binary);
    if (in) strOld.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m_pView = static_cast<uint8_t*>(QorPlatform::MapFile(strPath.c_str(), m_dwBytes, pError));
    if (m_pView == nullptr) return false;
    const uint8_t* p = m_pView;
    if (strOld.size() != m_dwBytes || std::memcmp(p, kTakeMagic, 4) != 0 || GetU32(p + 4) != kTakeVersion) {
        std::memset(m_pView, 0, kHeaderBytes);
        std::memcpy(m_pView, kTakeMagic, 4);
        PutU32(m_pView + 4, kTakeVersion);
        return true;
    }
    if (GetU32(p + kTakeBegunAt + 24) != Crc32(p + kTakeBegunAt, 24)) return true;
    m_found.bBegun = true;
    m_found.qwFirst = GetU64(reinterpret_cast<const char*>(p) + kTakeBegunAt);
    m_found.lReadPos = static_cast<int32_t>(GetU32(p + kTakeBegunAt + 8));
    m_found.lCapacity = static_cast<int32_t>(GetU32(p + kTakeBegunAt + 12));
    if (GetU32(p + kTakeCountedAt + 12) == Crc32(p + kTakeCountedAt, 12) && GetU64(reinterpret_cast<const char*>(p) + kTakeCountedAt) == m_found.qwFirst &&
        GetU32(p + kTakeCountedAt + 8) <= dwRecords) {
        m_found.bCounted = true;
        m_found.nRecords = GetU32(p + kTakeCountedAt + 8);
    }
    return true;
}

void TakeFile::Begin(uint64_t qwFirst, int32_t lReadPos, int32_t lCapacity) {
    uint8_t* p = m_pView + kTakeBegunAt;
    PutU64(reinterpret_cast<char*>(p), qwFirst);
    PutU32(p + 8, static_cast<uint32_t>(lReadPos));
    PutU32(p + 12, static_cast<uint32_t>(lCapacity));
    std::memset(p + 16, 0, 8);
    PutU32(p + 24, Crc32(p, 24));
    // The count of an earlier take must not stand for this one.
    std::memset(m_pView + kTakeCountedAt, 0, 16);
    // All of it stored before the ring can let go of a record, the process may die right after
    // its position moves. Only the compiler could hold a store back: a kill drains what this
    // thread stored into the shared pages, and nobody else reads them while it lives.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void TakeFile::Took(uint64_t qwFirst, uint32_t nRecords) {
    uint8_t* p = m_pView + kTakeCountedAt;
    PutU64(reinterpret_cast<char*>(p), qwFirst);
    PutU32(p + 8, nRecords);
    PutU32(p + 12, Crc32(p, 12));
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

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

MarkFile::~MarkFile() { QorPlatform::CloseDataFile(m_hFile); }

// What to do with a state file the downlink refuses: its loss costs no alarm, unlike a spool's.
constexpr char kStateAdvice[] =
    ". Moving it away loses no alarm: each station then shows a GAP below the oldest batch it still holds, which "
    "the downlink's --skip STATION:TO passes, as the GAP line says";

bool MarkFile::Open(const std::string& strPath, Marks* pMarks, std::string* pError) {
    if (OpenMarks(strPath, pMarks, pError)) return true;
    if (m_hFile == nullptr && pError->compare(0, 6, "state ") == 0) *pError += kStateAdvice;
    return false;
}

bool MarkFile::OpenMarks(const std::string& strPath, Marks* pMarks, std::string* pError) {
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
    if (strAll.compare(0, kMarkHeaderBytes, MarkHeader()) != 0) {
        *pError = "state " + strPath + " is not a mark file of version 1";
        return false;
    }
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
    std::string strWhy;
    m_hFile = QorPlatform::OpenDataFile(strPath.c_str(), false, &strWhy);
    if (m_hFile == nullptr) {
        *pError = Reason("cannot open", strPath, strWhy);
        return false;
    }
    *pMarks = std::move(marks);
    return true;
}

bool MarkFile::Reserve(uint16_t wStation, std::string* pError) {
    std::string strWhy;
    if (QorPlatform::ReserveDataFile(m_hFile, MarkOffset(wStation), kMarkSlotBytes, &strWhy)) return true;
    *pError = Reason("cannot take room for station " + std::to_string(wStation) + "'s mark in", m_strPath, strWhy);
    return false;
}

bool MarkFile::Set(uint16_t wStation, uint64_t qwMark, std::string* pError) {
    char slot[kMarkSlotBytes];
    PutMarkSlot(slot, qwMark);
    std::string strWhy;
    if (QorPlatform::WriteDataFileAt(m_hFile, slot, sizeof slot, MarkOffset(wStation), &strWhy)) return true;
    *pError = Reason("cannot write a mark to", m_strPath, strWhy);
    return false;
}

bool MarkFile::Sync(std::string* pError) {
    std::string strWhy;
    if (QorPlatform::FlushDataFile(m_hFile, &strWhy)) return true;
    *pError = Reason("cannot flush", m_strPath, strWhy);
    return false;
}

}  // namespace QorBridge
