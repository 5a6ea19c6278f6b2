// Mapped files and data files, once for every system.
#include "QorNetAlm/platform/QorPlatformDataFiles.h"
#include "QorNetAlm/platform/QorPlatformShared.h"

namespace QorPlatform {

void* MapFile(const char* pszPath, uint32_t dwSize, std::string* pstrError) {
    std::string strIgnored;
    // Native::MapFile gets a real string even when the caller passes none.
    std::string& strError = pstrError != nullptr ? *pstrError : strIgnored;
    // Native takes only sizes above 0, so an empty mapping is refused here with a reason.
    if (pszPath == nullptr || pszPath[0] == '\0' || dwSize == 0) {
        strError = "no file or no size to map";
        return nullptr;
    }
    return Native::MapFile(pszPath, dwSize, &strError);
}

bool UnmapFile(void* pView, uint32_t dwSize) { return pView != nullptr && Native::UnmapFile(pView, dwSize); }

namespace {

// Where a call's reason goes when its caller wants none.
std::string& Why(std::string* pstrWhy) {
    // Static storage keeps the returned reference valid after the call, and one string per thread
    // keeps threads from writing to the same one.
    thread_local std::string t_strIgnored;
    return pstrWhy != nullptr ? *pstrWhy : t_strIgnored;
}

// Sets the reason only on failure. Callers test this first and stop on false, so Native does not
// get a handle of the wrong kind.
bool IsDataFile(Handle hFile, std::string* pstrWhy) {
    if (IsOfKind(hFile, HandleRep::Kind::DataFile)) return true;
    Why(pstrWhy) = "not an open data file";
    return false;
}

}  // namespace

Handle OpenDataFile(const char* pszPath, bool bCreate, std::string* pstrWhy) {
    if (pszPath == nullptr || pszPath[0] == '\0') {
        Why(pstrWhy) = "no file named";
        return nullptr;
    }
    return Native::OpenDataFile(pszPath, bCreate, &Why(pstrWhy));
}

bool WriteDataFileAt(Handle hFile, const void* pData, size_t nBytes, uint64_t qwAt, std::string* pstrWhy) {
    if (!IsDataFile(hFile, pstrWhy)) return false;
    // Zero bytes succeed without a system call, even with null pData.
    return nBytes == 0 || (pData != nullptr && Native::WriteDataFileAt(hFile, pData, nBytes, qwAt, &Why(pstrWhy)));
}

bool SetDataFileEnd(Handle hFile, uint64_t qwEnd, std::string* pstrWhy) {
    return IsDataFile(hFile, pstrWhy) && Native::SetDataFileEnd(hFile, qwEnd, &Why(pstrWhy));
}

bool ReserveDataFile(Handle hFile, uint64_t qwAt, uint64_t qwBytes, std::string* pstrWhy) {
    if (!IsDataFile(hFile, pstrWhy)) return false;
    // An empty range succeeds without reaching the system, so the file does not grow: 0 bytes at
    // 4096 leave a 100-byte file at 100.
    return qwBytes == 0 || Native::ReserveDataFile(hFile, qwAt, qwBytes, &Why(pstrWhy));
}

bool FlushDataFile(Handle hFile, std::string* pstrWhy) {
    return IsDataFile(hFile, pstrWhy) && Native::FlushDataFile(hFile, &Why(pstrWhy));
}

void CloseDataFile(Handle hFile) {
    // Native::CloseHandle takes handles of every kind, so this check keeps a section or library
    // from being closed here.
    if (IsOfKind(hFile, HandleRep::Kind::DataFile)) Native::CloseHandle(hFile);
}

// Works on a second file until the final move, so a failure in any earlier step leaves the old
// content in place.
bool ReplaceDataFile(const char* pszPath, const std::string& strContent, std::string* pstrError) {
    std::string& strError = Why(pstrError);
    if (pszPath == nullptr || pszPath[0] == '\0') {
        strError = "no file named";
        return false;
    }
    const std::string strPath = pszPath, strTemp = strPath + ".new";
    std::string strWhy;
    // A leftover of an earlier attempt is emptied: the new content alone goes over the file.
    Handle hTemp = Native::OpenDataFile(strTemp.c_str(), true, &strWhy);
    if (hTemp == nullptr) {
        strError = "cannot create " + strTemp + ": " + strWhy;
        return false;
    }
    // The chain stops at the first failure, so strWhy keeps that step's reason. Without the cut to
    // 0, 4 new bytes over a 10-byte leftover would keep 6 old ones. The flush precedes the move,
    // so that a machine crash cannot leave the final name on unwritten content.
    const bool bOk = Native::SetDataFileEnd(hTemp, 0, &strWhy) &&
                     (strContent.empty() || Native::WriteDataFileAt(hTemp, strContent.data(), strContent.size(), 0, &strWhy)) &&
                     Native::FlushDataFile(hTemp, &strWhy);
    // Closed on success and failure alike, before the file is moved or removed.
    Native::CloseHandle(hTemp);
    if (!bOk) {
        strError = "cannot write " + strTemp + ": " + strWhy;
        Native::RemoveFile(strTemp);  // a full disk stays no fuller for the attempt
        return false;
    }
    // When the move fails, the complete .new file stays, and the next attempt reuses it.
    if (!Native::MoveFileOver(strTemp, strPath, &strWhy)) {
        strError = "cannot rename over " + strPath + ": " + strWhy;
        return false;
    }
    return true;
}

FolderState CheckFolder(const char* pszPath, std::string* pstrWhy) {
    // A null or empty path counts as Missing, with its own reason.
    if (pszPath == nullptr || pszPath[0] == '\0') {
        Why(pstrWhy) = "no folder named";
        return FolderState::Missing;
    }
    return Native::CheckFolder(pszPath, &Why(pstrWhy));
}

void KillThisProcess() { Native::KillThisProcess(); }

}  // namespace QorPlatform
