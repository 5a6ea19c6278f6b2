// What Win32 sections and events share: their names, and why a name was refused.
#include "QorNetAlm/platform/win32/NativeObject.h"

#include <atomic>

namespace QorPlatform {

bool Win32::NamedEventExists(const std::string& strName) {
    HANDLE h = ::OpenEventA(SYNCHRONIZE, FALSE, strName.c_str());
    if (h != nullptr) {
        ::CloseHandle(h);
        return true;
    }
    return ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

std::string Native::NamedObjectProblem(const char* pszName, bool bSection) {
    HANDLE h = bSection ? ::OpenFileMappingA(FILE_MAP_READ, FALSE, pszName) : ::OpenEventA(SYNCHRONIZE, FALSE, pszName);
    const DWORD dwError = h == nullptr ? ::GetLastError() : ERROR_SUCCESS;
    if (h != nullptr) ::CloseHandle(h);
    if (dwError == ERROR_ACCESS_DENIED) return std::string(pszName) + " is held by another user";
    if (dwError == ERROR_INVALID_HANDLE) return std::string(pszName) + " is an object of another kind";
    return std::string();
}

std::string Native::NamedObjectOwner(const char* pszName, bool bSection) {
    HANDLE h = bSection ? ::OpenFileMappingA(FILE_MAP_READ, FALSE, pszName) : ::OpenEventA(SYNCHRONIZE, FALSE, pszName);
    const DWORD dwError = h == nullptr ? ::GetLastError() : ERROR_SUCCESS;
    if (h != nullptr) ::CloseHandle(h);
    // A refused open names no owner; looking it up would need the object opened first.
    return dwError == ERROR_ACCESS_DENIED ? "another user" : std::string();
}

// Kernel objects are made and opened whole: no guard of ours stands in front of them.
std::string Native::NameGuardHolder(const char*) { return std::string(); }

namespace {

std::atomic<uint32_t> g_dwLastReportHash{0};

}  // namespace

void Win32::ReportRefused(const char* pszName, bool bSection) {
    const DWORD dwError = ::GetLastError();
    try {
        const std::string strWhat = Native::NamedObjectProblem(pszName, bSection);
        uint32_t dwHash = 2166136261u;
        for (char c : strWhat) dwHash = (dwHash ^ static_cast<unsigned char>(c)) * 16777619u;
        if (!strWhat.empty() && g_dwLastReportHash.exchange(dwHash) != dwHash) {
            WriteDebugOutput(("QorNetAlm: " + strWhat + ": refused").c_str());
        }
    } catch (...) {
    }
    ::SetLastError(dwError);
}

}  // namespace QorPlatform
