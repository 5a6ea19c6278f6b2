// Win32 mapped files.
#include "QorNetAlm/platform/win32/NativeObject.h"

namespace QorPlatform {

void* Native::MapFile(const char* pszPath, uint32_t dwSize, std::string* pstrError) {
    const auto fail = [&](const char* pszWhat, HANDLE hFile) -> void* {
        const DWORD dwErr = ::GetLastError();
        if (hFile != INVALID_HANDLE_VALUE) ::CloseHandle(hFile);
        *pstrError = std::string(pszWhat) + " " + pszPath + " (error " + std::to_string(dwErr) + ")";
        return nullptr;
    };
    HANDLE hFile = ::CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return fail("cannot open", hFile);
    // The end set here is allocated, not sparse: later stores never meet a full disk.
    LARGE_INTEGER size;
    size.QuadPart = dwSize;
    if (!::SetFilePointerEx(hFile, size, nullptr, FILE_BEGIN) || !::SetEndOfFile(hFile)) {
        return fail("cannot give its room to", hFile);
    }
    HANDLE hMapping = ::CreateFileMappingA(hFile, nullptr, PAGE_READWRITE, 0, dwSize, nullptr);
    if (hMapping == nullptr) return fail("cannot map", hFile);
    void* pView = ::MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, dwSize);
    const DWORD dwErr = ::GetLastError();
    ::CloseHandle(hMapping);  // the view keeps the mapping
    ::CloseHandle(hFile);
    if (pView == nullptr) {
        ::SetLastError(dwErr);
        return fail("cannot map", INVALID_HANDLE_VALUE);
    }
    return pView;
}

bool Native::UnmapFile(void* pView, uint32_t) { return ::UnmapViewOfFile(pView) != 0; }

}  // namespace QorPlatform
