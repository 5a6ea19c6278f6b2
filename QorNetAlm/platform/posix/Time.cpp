// POSIX time: the monotonic clock for ticks, the real-time clock for the calendar.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace QorPlatform {

// Supplies ticks, sleeping and calendar time. Ticks come from the monotonic clock, so setting the
// system time doesn't move them, while calendar readings come from the real-time clock and pass
// through the local-time conversion where fields are needed. The tick is cut to 32 bits and wraps
// after about 49.7 days, so compare ticks by unsigned subtraction.
uint32_t Posix::MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t nMs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(nMs);
}

void Native::Sleep(uint32_t dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = dwMilliseconds / 1000;
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    // An interrupted nanosleep writes the time left back into ts, so the loop sleeps only the
    // rest; any other error ends it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t Native::TickCount() { return Posix::MonotonicMs(); }

LocalTime Native::LocalNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmLocal;
    LocalTime lt{};
    if (!ToLocalTime(ts.tv_sec, &tmLocal)) return lt;
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 mean January 2025.
    lt.nYear = tmLocal.tm_year + 1900;
    lt.nMonth = tmLocal.tm_mon + 1;
    lt.nDay = tmLocal.tm_mday;
    lt.nHour = tmLocal.tm_hour;
    lt.nMinute = tmLocal.tm_min;
    lt.nSecond = tmLocal.tm_sec;
    lt.nMilliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000L);
    return lt;
}

uint16_t Native::UtcMilliseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint16_t>(ts.tv_nsec / 1000000L);
}

// Both parts come from one reading, so the milliseconds belong to the second returned.
void Native::ReadCalendarClock(int64_t* pnSeconds, uint16_t* pwMilliseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *pnSeconds = static_cast<int64_t>(ts.tv_sec);
    *pwMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000L);
}

bool Native::MakeLocalTime(std::tm* ptmLocal, std::time_t* pt) {
    // A stale errno would make a valid -1 look like a failure.
    errno = 0;
    *pt = mktime(ptmLocal);
    // -1 is also a valid time (one second before the epoch); errno tells them apart.
    return !(*pt == static_cast<time_t>(-1) && errno != 0);
}

bool Native::ToLocalTime(std::time_t t, std::tm* ptmLocal) {
    // localtime_r need not read the time zone setting itself.
    tzset();
    return localtime_r(&t, ptmLocal) != nullptr;
}

}  // namespace QorPlatform
