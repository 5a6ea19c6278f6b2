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

std::string Reason(const std::string& strWhat, const std::string& strPath) {
    return strWhat + " " + strPath + ": " + std::strerror(errno);
}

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
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(n >> (8 * i)));
    s.append(bytes.begin(), bytes.end());
    return s;
}

// The folder's entry too, so that a rename survives a crash.
void SyncFolder(const std::string& strPath) {
    const size_t nSlash = strPath.rfind('/');
    const std::string strDir = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash == 0 ? 1 : nSlash);
    const int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

bool ReplaceFile(const std::string& strPath, const std::string& strContent, std::string* pError) {
    const std::string strTemp = strPath + ".new";
    const int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *pError = Reason("cannot create", strTemp);
        return false;
    }
    const bool bOk = WriteAll(fd, strContent.data(), strContent.size()) && fsync(fd) == 0;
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
    std::ifstream in(strPath, std::ios::binary);
    std::string strAll((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t nAt = 0;
    while (strAll.size() - nAt >= 4) {
        uint32_t nLength = 0;
        for (int i = 0; i < 4; ++i) nLength |= uint32_t{static_cast<uint8_t>(strAll[nAt + i])} << (8 * i);
        if (strAll.size() - nAt - 4 < nLength) break;  // torn by a kill during the append
        BatchT batch;
        const WireError e = DecodeBatch(reinterpret_cast<const uint8_t*>(strAll.data() + nAt + 4), nLength, &batch);
        if (e != WireError::kNone) {
            *pError = "spool " + strPath + " holds a bad batch: " + WireErrorText(e);
            return false;
        }
        const uint64_t qwEnd = batch.qwFirst + batch.records.size();
        if (qwEnd > m_qwNext) m_qwNext = qwEnd;
        if (!batch.records.empty()) m_loaded.push_back(std::move(batch));
        nAt += 4 + nLength;
    }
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
    if (!WriteAll(m_fd, strFrame.data(), strFrame.size()) || fdatasync(m_fd) != 0) {
        *pError = Reason("cannot append to", m_strPath);
        return false;
    }
    return true;
}

template <class BatchT>
bool BasicSpool<BatchT>::Rewrite(const std::vector<const std::vector<uint8_t>*>& batches, uint64_t qwNext, uint16_t wStation,
                    std::string* pError) {
    BatchT marker;
    marker.wStation = wStation;
    marker.qwFirst = qwNext;
    std::string strContent = Frame(EncodeBatch(marker));
    for (const std::vector<uint8_t>* p : batches) strContent += Frame(*p);
    if (!ReplaceFile(m_strPath, strContent, pError)) return false;
    const int fd = open(m_strPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        *pError = Reason("cannot reopen", m_strPath);
        return false;
    }
    close(m_fd);
    m_fd = fd;
    return true;
}

template class BasicSpool<Batch>;
template class BasicSpool<AckBatch>;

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

bool SaveMarks(const std::string& strPath, const Marks& marks, std::string* pError) {
    std::string strContent;
    for (const auto& [wStation, qwMark] : marks) strContent += std::to_string(wStation) + " " + std::to_string(qwMark) + "\n";
    return ReplaceFile(strPath, strContent, pError);
}

}  // namespace QorBridge
