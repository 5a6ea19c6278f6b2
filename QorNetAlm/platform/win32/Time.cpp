// Win32 time: the system's tick count and clocks; the C runtime for local calendar time.
#include "QorNetAlm/platform/win32/NativeObject.h"

namespace QorPlatform {

void Native::Sleep(uint32_t dwMilliseconds) { ::Sleep(dwMilliseconds); }

uint32_t Native::TickCount() { return ::GetTickCount(); }

LocalTime Native::LocalNow() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

uint16_t Native::UtcMilliseconds() {
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    return st.wMilliseconds;
}

void Native::ReadCalendarClock(int64_t* pnSeconds, uint16_t* pwMilliseconds) {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    // 100 ns units since 1601-01-01 UTC; the epoch is 11644473600 s later.
    const uint64_t qw = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    *pnSeconds = static_cast<int64_t>(qw / 10000000u) - 11644473600LL;
    *pwMilliseconds = static_cast<uint16_t>(qw / 10000u % 1000u);
}

bool Native::MakeLocalTime(std::tm* ptmLocal, std::time_t* pt) {
    _tzset();
    *pt = mktime(ptmLocal);
    // The runtime knows no time before the epoch: -1 is always its failure.
    return *pt != static_cast<time_t>(-1);
}

bool Native::ToLocalTime(std::time_t t, std::tm* ptmLocal) {
    _tzset();
    // The runtime keeps localtime's result per thread.
    const std::tm* pLocal = localtime(&t);
    if (pLocal == nullptr) return false;
    *ptmLocal = *pLocal;
    return true;
}

}  // namespace QorPlatform
