// Win32 side of the platform layer: each operation is the Win32 call of the same purpose.
// Kernel objects die with their last handle, which is the behaviour the library relies on.
#include "QorPlatform.h"
#include "QorPlatformShared.h"

#include <windows.h>

#include <cstring>
#include <ctime>
#include <new>

namespace QorPlatform {

struct HandleRep {
    enum class Kind { Section, Event, Library, LogFile } eKind;
    HANDLE hObject = nullptr;   // sections, events and log files
    HMODULE hModule = nullptr;  // libraries
};

namespace {

using Test::Call;

Handle Wrap(HandleRep::Kind eKind, HANDLE hObject) {
    HandleRep* p = new (std::nothrow) HandleRep;
    if (p == nullptr) {
        ::CloseHandle(hObject);
        return nullptr;
    }
    p->eKind = eKind;
    p->hObject = hObject;
    return p;
}

const void* MapWhole(Handle hSection, uint32_t* pdwSize, DWORD dwAccess) {
    if (hSection == nullptr || hSection->eKind != HandleRep::Kind::Section) return nullptr;
    if (Seams::ShouldFail(Call::MapSection)) return nullptr;
    void* pView = ::MapViewOfFile(hSection->hObject, dwAccess, 0, 0, 0);
    if (pView == nullptr) return nullptr;
    if (pdwSize != nullptr) {
        // The view covers the section rounded up to whole pages.
        MEMORY_BASIC_INFORMATION mbi;
        SIZE_T n = ::VirtualQuery(pView, &mbi, sizeof mbi);
        *pdwSize = n == sizeof mbi ? static_cast<uint32_t>(mbi.RegionSize) : 0;
    }
    return pView;
}

}  // namespace

// ---- Named shared memory ------------------------------------------------------------------

Handle CreateSection(const char* pszName, uint32_t dwSize) {
    if (pszName == nullptr || dwSize == 0 || Seams::ShouldFail(Call::CreateSection)) return nullptr;
    // Backed by the paging file, committed at creation; an existing section is returned as is.
    HANDLE h = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, dwSize, pszName);
    return h == nullptr ? nullptr : Wrap(HandleRep::Kind::Section, h);
}

Handle OpenSection(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenSection)) return nullptr;
    HANDLE h = ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, pszName);
    return h == nullptr ? nullptr : Wrap(HandleRep::Kind::Section, h);
}

void* MapSection(Handle hSection, uint32_t* pdwSize) {
    return const_cast<void*>(MapWhole(hSection, pdwSize, FILE_MAP_ALL_ACCESS));
}

const void* MapSectionReadOnly(Handle hSection, uint32_t* pdwSize) {
    return MapWhole(hSection, pdwSize, FILE_MAP_READ);
}

bool UnmapSection(const void* pView) {
    return pView != nullptr && ::UnmapViewOfFile(pView) != FALSE;
}

// ---- Named events -------------------------------------------------------------------------

Handle CreatePresenceEvent(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::CreatePresenceEvent)) return nullptr;
    // Manual reset, created signalled; an existing event keeps its state.
    HANDLE h = ::CreateEventA(nullptr, TRUE, TRUE, pszName);
    return h == nullptr ? nullptr : Wrap(HandleRep::Kind::Event, h);
}

Handle OpenPresenceEvent(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenPresenceEvent)) return nullptr;
    HANDLE h = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, pszName);
    return h == nullptr ? nullptr : Wrap(HandleRep::Kind::Event, h);
}

WaitResult WaitEvent(Handle hEvent, uint32_t dwMilliseconds) {
    if (hEvent == nullptr || hEvent->eKind != HandleRep::Kind::Event ||
        Seams::ShouldFail(Call::WaitEvent)) {
        return WaitResult::Failed;
    }
    switch (::WaitForSingleObject(hEvent->hObject, dwMilliseconds)) {
        case WAIT_OBJECT_0:
            return WaitResult::Signalled;
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

void CloseHandle(Handle h) {
    if (h == nullptr) return;
    if (h->eKind == HandleRep::Kind::Library) {
        if (h->hModule != nullptr) ::FreeLibrary(h->hModule);
    } else if (h->hObject != nullptr) {
        ::CloseHandle(h->hObject);
    }
    delete h;
}

// ---- Run-time loading ---------------------------------------------------------------------

std::string LibraryFileName(const char* pszPlainName) {
    return pszPlainName == nullptr ? std::string() : std::string(pszPlainName) + ".dll";
}

Handle LoadLibraryByName(const char* pszPlainName) {
    if (pszPlainName == nullptr || Seams::ShouldFail(Call::LoadLibraryByName)) return nullptr;
    std::string strFile = Seams::LibraryRedirect(pszPlainName);
    if (strFile.empty()) strFile = LibraryFileName(pszPlainName);
    HMODULE hModule = ::LoadLibraryA(strFile.c_str());
    if (hModule == nullptr) return nullptr;
    HandleRep* p = new (std::nothrow) HandleRep;
    if (p == nullptr) {
        ::FreeLibrary(hModule);
        return nullptr;
    }
    p->eKind = HandleRep::Kind::Library;
    p->hModule = hModule;
    return p;
}

void* FindSymbol(Handle hLibrary, const char* pszSymbol) {
    if (hLibrary == nullptr || hLibrary->eKind != HandleRep::Kind::Library) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(hLibrary->hModule, pszSymbol));
}

void FreeLibrary(Handle hLibrary) {
    if (hLibrary != nullptr && hLibrary->eKind == HandleRep::Kind::Library) CloseHandle(hLibrary);
}

// ---- Time ---------------------------------------------------------------------------------

void Sleep(uint32_t dwMilliseconds) {
    if (Test::SleepHook pfnHook = Seams::SleepHook()) {
        pfnHook(dwMilliseconds);
        return;
    }
    ::Sleep(dwMilliseconds);
}

uint32_t TickCount() {
    if (Test::TickSource pfnSource = Seams::TickSource()) return pfnSource();
    return ::GetTickCount();
}

LocalTime LocalNow() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

uint16_t UtcMilliseconds() {
    if (Test::UtcMsSource pfnSource = Seams::UtcMsSource()) return pfnSource();
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    return st.wMilliseconds;
}

int64_t CalendarNow() {
    if (Test::CalendarSource pfnSource = Seams::CalendarSource()) return pfnSource();
    return static_cast<int64_t>(time(nullptr));
}

bool MakeLocalCalendar(int32_t nYear, int32_t nMonth, int32_t nDay, int32_t nHour,
                       int32_t nMinute, int32_t nSecond, int64_t* pSeconds) {
    struct tm tmLocal;
    std::memset(&tmLocal, 0, sizeof tmLocal);
    tmLocal.tm_year = nYear - 1900;
    tmLocal.tm_mon = nMonth - 1;
    tmLocal.tm_mday = nDay;
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
    tmLocal.tm_isdst = -1;
    _tzset();
    time_t t = mktime(&tmLocal);
    // The runtime knows no time before the epoch: -1 is always its failure.
    if (t == static_cast<time_t>(-1)) return false;
    *pSeconds = static_cast<int64_t>(t);
    return true;
}

bool FormatLocalCalendar(int64_t nSeconds, const char* pszPattern, std::string* pstrOut) {
    pstrOut->clear();
    _tzset();
    time_t t = static_cast<time_t>(nSeconds);
    // The runtime keeps localtime's result per thread.
    struct tm* pLocal = localtime(&t);
    if (pLocal == nullptr) return false;
    char szBuf[256];
    size_t n = strftime(szBuf, sizeof szBuf, pszPattern, pLocal);
    pstrOut->assign(szBuf, n);
    return true;
}

// ---- Log files ----------------------------------------------------------------------------

std::string LogFilePath(const char* pszName) { return pszName == nullptr ? std::string() : std::string(pszName); }

Handle OpenLogFile(const char* pszName, bool bAppend) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenLogFile)) return nullptr;
    // Others may read but not write: a second writer's open fails with a sharing violation
    // before it could empty the file.
    HANDLE h = ::CreateFileA(pszName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             bAppend ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return Wrap(HandleRep::Kind::LogFile, h);
}

bool WriteLogFile(Handle hFile, const void* pData, size_t nBytes) {
    if (hFile == nullptr || hFile->eKind != HandleRep::Kind::LogFile) return false;
    if (::SetFilePointer(hFile->hObject, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        ::GetLastError() != NO_ERROR) {
        return false;
    }
    const char* p = static_cast<const char*>(pData);
    while (nBytes > 0) {
        DWORD dwWritten = 0;
        DWORD dwChunk = nBytes > 0x10000000u ? 0x10000000u : static_cast<DWORD>(nBytes);
        if (!::WriteFile(hFile->hObject, p, dwChunk, &dwWritten, nullptr) || dwWritten == 0) return false;
        p += dwWritten;
        nBytes -= dwWritten;
    }
    return true;
}

void CloseLogFile(Handle hFile) {
    if (hFile != nullptr && hFile->eKind == HandleRep::Kind::LogFile) CloseHandle(hFile);
}

// ---- User-facing channels -----------------------------------------------------------------

void ShowMessageBox(const char* pszText, const char* pszCaption) {
    if (Test::TextSink pfnSink = Seams::MessageBoxSink()) {
        pfnSink(pszText, pszCaption);
        return;
    }
    ::MessageBoxA(nullptr, pszText, pszCaption, MB_OK);
}

void WriteDebugOutput(const char* pszText) {
    if (Test::TextSink pfnSink = Seams::DebugOutputSink()) {
        pfnSink(pszText, "");
        return;
    }
    ::OutputDebugStringA(pszText);
}

// ---- Memory probe -------------------------------------------------------------------------

namespace Detail {

uintptr_t PageSize() {
    static const uintptr_t uPage = [] {
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        return static_cast<uintptr_t>(si.dwPageSize);
    }();
    return uPage;
}

bool ProbeUncached(void* p, size_t nBytes, bool bWrite) {
    return !::IsBadReadPtr(p, nBytes) && (!bWrite || !::IsBadWritePtr(p, nBytes));
}

}  // namespace Detail
}  // namespace QorPlatform
