// Win32 side of the platform layer: each operation is the Win32 call of the same purpose.
// Kernel objects die with their last handle, which is the behaviour the library relies on.
//
// Marks and presence are named events of their own beside the object: "<section>.h<mark>"
// for a section handle's mark, "<event>.host" for an event's creators. The system closes a
// process's handles when it ends, however it ends, so a name that can no longer be opened
// belongs to nobody alive.
#include "QorPlatform.h"
#include "QorPlatformShared.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace QorPlatform {

struct HandleRep {
    enum class Kind { Section, Event, Library, LogFile } eKind;
    HANDLE hObject = nullptr;   // sections, events and log files
    HMODULE hModule = nullptr;  // libraries
    HANDLE hMarker = nullptr;   // sections: the mark's event; events: the creator's marker
    int32_t lMark = 0;          // sections
    std::string strName;        // sections and events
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

namespace {

std::string MarkName(const std::string& strSection, int32_t lMark) {
    char szMark[16];
    std::snprintf(szMark, sizeof szMark, ".h%08lx", static_cast<unsigned long>(lMark));
    return strSection + szMark;
}

// A mark is an event this process makes anew (Detail::TakeHolderMark says which are tried;
// process ids are multiples of 4).
bool TakeHolderMark(HandleRep* p) {
    p->lMark = Detail::TakeHolderMark(static_cast<uint32_t>(::GetCurrentProcessId()) >> 2, [p](int32_t lMark) {
        HANDLE h = ::CreateEventA(nullptr, TRUE, FALSE, MarkName(p->strName, lMark).c_str());
        if (h == nullptr) return -1;
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(h);
            return 0;
        }
        p->hMarker = h;
        return 1;
    });
    return p->lMark != 0;
}

Handle WrapSection(HANDLE h, const char* pszName) {
    if (h == nullptr) return nullptr;
    Handle p = Wrap(HandleRep::Kind::Section, h);
    if (p == nullptr) return nullptr;
    try {
        p->strName = pszName;
        if (TakeHolderMark(p)) return p;
    } catch (...) {
    }
    CloseHandle(p);
    return nullptr;
}

// Whether a named event exists: some live process holds it. Unsure answers are yes.
bool NamedEventExists(const std::string& strName) {
    HANDLE h = ::OpenEventA(SYNCHRONIZE, FALSE, strName.c_str());
    if (h != nullptr) {
        ::CloseHandle(h);
        return true;
    }
    return ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::string NamedObjectProblem(const char* pszName, bool bSection) {
    if (pszName == nullptr) return std::string();
    HANDLE h = bSection ? ::OpenFileMappingA(FILE_MAP_READ, FALSE, pszName) : ::OpenEventA(SYNCHRONIZE, FALSE, pszName);
    const DWORD dwError = h == nullptr ? ::GetLastError() : ERROR_SUCCESS;
    if (h != nullptr) ::CloseHandle(h);
    if (dwError == ERROR_ACCESS_DENIED) return std::string(pszName) + " is held by another user";
    if (dwError == ERROR_INVALID_HANDLE) return std::string(pszName) + " is an object of another kind";
    return std::string();
}

namespace {

// Says on the debug channel why a create or open of a name was refused, when it was not
// simply absent; not again and again the same, since a host polls its Init.
std::atomic<uint32_t> g_dwLastReportHash{0};

void ReportRefused(const char* pszName, bool bSection) {
    const DWORD dwError = ::GetLastError();
    try {
        const std::string strWhat = NamedObjectProblem(pszName, bSection);
        uint32_t dwHash = 2166136261u;
        for (char c : strWhat) dwHash = (dwHash ^ static_cast<unsigned char>(c)) * 16777619u;
        if (!strWhat.empty() && g_dwLastReportHash.exchange(dwHash) != dwHash) {
            WriteDebugOutput(("QorNetAlm: " + strWhat + ": refused").c_str());
        }
    } catch (...) {
    }
    ::SetLastError(dwError);
}

}  // namespace

Handle CreateSection(const char* pszName, uint32_t dwSize, bool* pbExisted) {
    if (pszName == nullptr || dwSize == 0 || Seams::ShouldFail(Call::CreateSection)) return nullptr;
    // Backed by the paging file, committed at creation; an existing section is returned as is.
    HANDLE h = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, dwSize, pszName);
    if (h == nullptr) ReportRefused(pszName, true);
    if (h != nullptr && pbExisted != nullptr) *pbExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
    return WrapSection(h, pszName);
}

Handle OpenSection(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenSection)) return nullptr;
    return WrapSection(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, pszName), pszName);
}

int32_t SectionHolderMark(Handle hSection) {
    return hSection != nullptr && hSection->eKind == HandleRep::Kind::Section ? hSection->lMark : 0;
}

HolderState SectionHolderState(Handle hSection, int32_t lMark) {
    if (hSection == nullptr || hSection->eKind != HandleRep::Kind::Section || !IsHolderMark(lMark) ||
        lMark == hSection->lMark) {
        return HolderState::Alive;
    }
    try {
        return NamedEventExists(MarkName(hSection->strName, lMark)) ? HolderState::Alive : HolderState::Gone;
    } catch (...) {
        return HolderState::Alive;
    }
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
    if (h == nullptr) {
        ReportRefused(pszName, false);
        return nullptr;
    }
    Handle p = Wrap(HandleRep::Kind::Event, h);
    if (p == nullptr) return nullptr;
    try {
        p->strName = pszName;
        p->hMarker = ::CreateEventA(nullptr, TRUE, FALSE, (p->strName + ".host").c_str());
    } catch (...) {
    }
    if (p->hMarker == nullptr) {
        CloseHandle(p);
        return nullptr;
    }
    return p;
}

Handle OpenPresenceEvent(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenPresenceEvent)) return nullptr;
    HANDLE h = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, pszName);
    if (h == nullptr) return nullptr;
    Handle p = Wrap(HandleRep::Kind::Event, h);
    if (p == nullptr) return nullptr;
    try {
        p->strName = pszName;
    } catch (...) {
        CloseHandle(p);
        return nullptr;
    }
    return p;
}

bool IsPresenceCreatorAlive(Handle hEvent) {
    if (hEvent == nullptr || hEvent->eKind != HandleRep::Kind::Event) return false;
    if (hEvent->hMarker != nullptr) return true;
    try {
        return NamedEventExists(hEvent->strName + ".host");
    } catch (...) {
        return true;
    }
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
    if (h->hMarker != nullptr) ::CloseHandle(h->hMarker);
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

void ForgetLibrary(Handle hLibrary) {
    if (hLibrary != nullptr && hLibrary->eKind == HandleRep::Kind::Library) delete hLibrary;
}

// ---- Process life --------------------------------------------------------------------------

namespace {
std::atomic<void (*)()> g_pfnUnload{nullptr};
}  // namespace

void AtUnload(void (*pfnUnload)()) { g_pfnUnload.store(pfnUnload); }

}  // namespace QorPlatform

// FreeLibrary passes no reserved pointer; process exit does, after every other thread has
// gone, and then only the system may release anything: this module calls no other then.
// Runs before the runtime's static destructors.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID pReserved) {
    if (dwReason == DLL_PROCESS_DETACH && pReserved == nullptr) {
        if (void (*pfn)() = QorPlatform::g_pfnUnload.load()) pfn();
    }
    return TRUE;
}

namespace QorPlatform {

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

void CalendarNowWithMilliseconds(int64_t* pnSeconds, uint16_t* pwMilliseconds) {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    // 100 ns units since 1601-01-01 UTC; the epoch is 11644473600 s later.
    const uint64_t qw = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    Test::CalendarSource pfnCalendar = Seams::CalendarSource();
    Test::UtcMsSource pfnMs = Seams::UtcMsSource();
    *pnSeconds = pfnCalendar != nullptr ? pfnCalendar() : static_cast<int64_t>(qw / 10000000u) - 11644473600LL;
    *pwMilliseconds = pfnMs != nullptr ? pfnMs() : static_cast<uint16_t>(qw / 10000u % 1000u);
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

void ProbeWordAndRange(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord,
                       bool* pbRange) {
    // No system call here to share.
    *pbWord = ProbeUncached(pWord, nWordBytes, true);
    *pbRange = ProbeUncached(p, nBytes, bWrite);
}

}  // namespace Detail
}  // namespace QorPlatform
