// Win32 mapped files and data files.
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

namespace QorPlatform {
namespace {

bool Failed(std::string* pstrWhy, DWORD dwErr) {
    const std::string strText = Win32::SystemText(dwErr);
    *pstrWhy = (strText.empty() ? std::string("the system gives no text") : strText) + " (error " +
               std::to_string(dwErr) + ")";
    return false;
}

HANDLE H(Handle hFile) { return Win32::As(hFile)->hObject; }

bool SetEnd(HANDLE h, uint64_t qwEnd) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(qwEnd);
    return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

}  // namespace

Handle Native::OpenDataFile(const char* pszPath, bool bCreate, std::string* pstrWhy) {
    // Shared for delete too: the file is replaced by a move over it while this handle is open.
    HANDLE h = ::CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, bCreate ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Failed(pstrWhy, ::GetLastError());
        return nullptr;
    }
    Handle hFile = Win32::Wrap(HandleRep::Kind::DataFile, h);
    if (hFile == nullptr) Failed(pstrWhy, ERROR_NOT_ENOUGH_MEMORY);
    return hFile;
}

bool Native::WriteDataFileAt(Handle hFile, const void* pData, size_t nBytes, uint64_t qwAt, std::string* pstrWhy) {
    const char* pc = static_cast<const char*>(pData);
    while (nBytes > 0) {
        // The offset rides in the OVERLAPPED: no file pointer is moved or shared.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(qwAt);
        at.OffsetHigh = static_cast<DWORD>(qwAt >> 32);
        const DWORD dwChunk = nBytes > 0x10000000u ? 0x10000000u : static_cast<DWORD>(nBytes);
        DWORD dwWritten = 0;
        if (!::WriteFile(H(hFile), pc, dwChunk, &dwWritten, &at)) return Failed(pstrWhy, ::GetLastError());
        if (dwWritten == 0) return Failed(pstrWhy, ERROR_DISK_FULL);
        pc += dwWritten;
        qwAt += dwWritten;
        nBytes -= dwWritten;
    }
    return true;
}

bool Native::SetDataFileEnd(Handle hFile, uint64_t qwEnd, std::string* pstrWhy) {
    return SetEnd(H(hFile), qwEnd) || Failed(pstrWhy, ::GetLastError());
}

bool Native::ReserveDataFile(Handle hFile, uint64_t qwAt, uint64_t qwBytes, std::string* pstrWhy) {
    // What lies before the end is allocated (the file system has no holes unless asked for
    // them): room is taken by moving the end out to the range's end.
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(H(hFile), &size)) return Failed(pstrWhy, ::GetLastError());
    if (static_cast<uint64_t>(size.QuadPart) >= qwAt + qwBytes) return true;
    return SetEnd(H(hFile), qwAt + qwBytes) || Failed(pstrWhy, ::GetLastError());
}

bool Native::FlushDataFile(Handle hFile, std::string* pstrWhy) {
    return ::FlushFileBuffers(H(hFile)) || Failed(pstrWhy, ::GetLastError());
}

bool Native::MoveFileOver(const std::string& strFrom, const std::string& strTo, std::string* pstrWhy) {
    // Write-through: the move is on the disk when the call returns.
    return ::MoveFileExA(strFrom.c_str(), strTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           Failed(pstrWhy, ::GetLastError());
}

void Native::RemoveFile(const std::string& strPath) { ::DeleteFileA(strPath.c_str()); }

FolderState Native::CheckFolder(const char* pszPath, std::string* pstrWhy) {
    const DWORD dwAttributes = ::GetFileAttributesA(pszPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        Failed(pstrWhy, ::GetLastError());
        return FolderState::Missing;
    }
    if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Failed(pstrWhy, ERROR_DIRECTORY);
        return FolderState::NotFolder;
    }
    // The folder's rights are a list the user's token is checked against: a file made and
    // gone again is the one answer that needs no reading of it.
    const std::string strProbe =
        std::string(pszPath) + "\\.qornetalm-probe-" + std::to_string(::GetCurrentProcessId());
    const HANDLE h = ::CreateFileA(strProbe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Failed(pstrWhy, ::GetLastError());
        return FolderState::NotWritable;
    }
    ::CloseHandle(h);
    return FolderState::Usable;
}

void Native::KillThisProcess() {
    ::TerminateProcess(::GetCurrentProcess(), 137);  // 128 + 9, as a kill -9 shows on POSIX
    for (;;) ::Sleep(INFINITE);
}

}  // namespace QorPlatform
