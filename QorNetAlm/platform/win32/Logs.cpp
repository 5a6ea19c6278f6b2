// Win32 log files, the message box and the debugger's output channel.
#include "QorNetAlm/platform/win32/NativeObject.h"

namespace QorPlatform {

std::string Native::LogFilePath(const char* pszName) { return std::string(pszName); }

Handle Native::OpenLogFile(const char* pszName, bool bAppend) {
    // Others may read but not write: a second writer's open fails with a sharing violation
    // before it could empty the file.
    HANDLE h = ::CreateFileA(pszName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             bAppend ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return Win32::Wrap(HandleRep::Kind::LogFile, h);
}

bool Native::WriteLogFile(Handle hFile, const void* pData, size_t nBytes) {
    const HANDLE h = Win32::As(hFile)->hObject;
    if (::SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) {
        return false;
    }
    const char* p = static_cast<const char*>(pData);
    while (nBytes > 0) {
        DWORD dwWritten = 0;
        DWORD dwChunk = nBytes > 0x10000000u ? 0x10000000u : static_cast<DWORD>(nBytes);
        if (!::WriteFile(h, p, dwChunk, &dwWritten, nullptr) || dwWritten == 0) return false;
        p += dwWritten;
        nBytes -= dwWritten;
    }
    return true;
}

void Native::ShowMessageBox(const char* pszText, const char* pszCaption) {
    ::MessageBoxA(nullptr, pszText, pszCaption, MB_OK);
}

void Native::WriteDebugOutput(const char* pszText) { ::OutputDebugStringA(pszText); }

}  // namespace QorPlatform
