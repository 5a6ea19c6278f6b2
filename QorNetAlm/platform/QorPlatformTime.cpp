// Time, once for every system: the tests' hooks and clocks first, then the system's own.
#include "QorNetAlm/platform/QorPlatformShared.h"

#include <cstring>
#include <ctime>

namespace QorPlatform {

void Sleep(uint32_t dwMilliseconds) {
    // The hook stands in for the whole wait. It is read once into a local, so clearing it
    // meanwhile cannot leave a null call here.
    if (QorTest::SleepHook pfnHook = Seams::SleepHook()) {
        pfnHook(dwMilliseconds);
        return;
    }
    Native::Sleep(dwMilliseconds);
}

uint32_t TickCount() {
    if (QorTest::TickSource pfnSource = Seams::TickSource()) return pfnSource();
    return Native::TickCount();
}

// Has no hook: a test's calendar source does not change this time.
LocalTime LocalNow() { return Native::LocalNow(); }

uint16_t UtcMilliseconds() {
    if (QorTest::UtcMsSource pfnSource = Seams::UtcMsSource()) return pfnSource();
    return Native::UtcMilliseconds();
}

int64_t CalendarNow() {
    if (QorTest::CalendarSource pfnSource = Seams::CalendarSource()) return pfnSource();
    return static_cast<int64_t>(std::time(nullptr));
}

void CalendarNowWithMilliseconds(int64_t* pnSeconds, uint16_t* pwMilliseconds) {
    int64_t nSeconds = 0;
    uint16_t wMilliseconds = 0;
    // One reading supplies both parts, so they belong to the same instant. Two readings around
    // 10.999 and 11.000 could pair second 10 with millisecond 0. Each hook then replaces only its
    // own part.
    Native::ReadCalendarClock(&nSeconds, &wMilliseconds);
    QorTest::CalendarSource pfnCalendar = Seams::CalendarSource();
    QorTest::UtcMsSource pfnMs = Seams::UtcMsSource();
    *pnSeconds = pfnCalendar != nullptr ? pfnCalendar() : nSeconds;
    *pwMilliseconds = pfnMs != nullptr ? pfnMs() : wMilliseconds;
}

bool MakeLocalCalendar(int32_t nYear, int32_t nMonth, int32_t nDay, int32_t nHour,
                       int32_t nMinute, int32_t nSecond, int64_t* pSeconds) {
    std::tm tmLocal;
    std::memset(&tmLocal, 0, sizeof tmLocal);
    // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    tmLocal.tm_year = nYear - 1900;
    tmLocal.tm_mon = nMonth - 1;
    tmLocal.tm_mday = nDay;
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
    // A negative value leaves it to the conversion to find out whether daylight saving time
    // applies.
    tmLocal.tm_isdst = -1;
    std::time_t t = 0;
    // On failure *pSeconds keeps its old value.
    if (!Native::MakeLocalTime(&tmLocal, &t)) return false;
    *pSeconds = static_cast<int64_t>(t);
    return true;
}

bool FormatLocalCalendar(int64_t nSeconds, const char* pszPattern, std::string* pstrOut) {
    pstrOut->clear();
    std::tm tmLocal;
    if (!Native::ToLocalTime(static_cast<std::time_t>(nSeconds), &tmLocal)) return false;
    char szBuf[256];
    // strftime returns 0 when the text and its terminator exceed the buffer, so the output is then
    // empty although the result is true.
    size_t n = std::strftime(szBuf, sizeof szBuf, pszPattern, &tmLocal);
    pstrOut->assign(szBuf, n);
    return true;
}

}  // namespace QorPlatform
