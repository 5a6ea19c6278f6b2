// The loader class's calls straight to Win32, for a host built with a compiler that cannot
// link this tree's archives: compiled beside IQorNetAlm.cpp (the zip's src/), with no other
// file of the library's.
#include "QorNetAlm/platform/QorPlatformLoader.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace QorLoaderCalls {

void* Open(std::string* pstrWhy) {
    HMODULE hModule = ::LoadLibraryA("QorNetAlm.dll");
    if (hModule != nullptr) return hModule;
    const DWORD dwError = ::GetLastError();
    char szText[512] = "";
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, szText,
                               sizeof szText, nullptr);
    while (n > 0 && (szText[n - 1] == '\n' || szText[n - 1] == '\r' || szText[n - 1] == ' ')) --n;
    *pstrWhy = "QorNetAlm.dll (looked for in the program's folder, the system folders, the current folder and "
               "PATH): " +
               (n > 0 ? std::string(szText, n) : std::string("the system gives no text")) + " (error " +
               std::to_string(dwError) + ")";
    return nullptr;
}

void* Find(void* hLibrary, const char* pszName) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), pszName));
}

void Close(void* hLibrary) { ::FreeLibrary(static_cast<HMODULE>(hLibrary)); }

std::string FileName() { return "QorNetAlm.dll"; }

}  // namespace QorLoaderCalls
