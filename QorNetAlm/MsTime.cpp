/*
 * Converts local wall-clock components to 32-bit calendar seconds and formats such seconds as
 * text, with QorPlatform doing the calendar work.
 */
#include "QorNetAlm/MsTime.h"

#include "QorNetAlm/platform/QorPlatform.h"

#include <limits>

namespace {

int32_t ToCalendarSeconds(int64_t nSeconds) {
    // Checked before the cast, which would wrap: 2147483648 would become -2147483648, a date in
    // 1901.
    if (nSeconds < std::numeric_limits<int32_t>::min() || nSeconds > std::numeric_limits<int32_t>::max()) {
        return -1;
    }
    return static_cast<int32_t>(nSeconds);
}

int32_t LocalToCalendar(int32_t nYear, int32_t nMonth, int32_t nDay, int32_t nHour, int32_t nMinute,
                        int32_t nSecond) {
    int64_t nSeconds = 0;
    if (!QorPlatform::MakeLocalCalendar(nYear, nMonth, nDay, nHour, nMinute, nSecond, &nSeconds)) return -1;
    return ToCalendarSeconds(nSeconds);
}

}  // namespace

// nMilliSec is stored as given, even when the seconds became -1.
CMsTime::CMsTime(int32_t nYear, int32_t nMonth, int32_t nDay, int32_t nHour, int32_t nMinute,
                 int32_t nSecond, int16_t nMilliSec)
    : m_tSeconds(LocalToCalendar(nYear, nMonth, nDay, nHour, nMinute, nSecond)), m_nMilliSec(nMilliSec) {}

void CMsTime::SetNow() {
    // Separate readings could straddle a second: 12.999 then 13.001 would combine as 12.001.
    QorPlatform::LocalTime lt = QorPlatform::LocalNow();
    m_tSeconds = LocalToCalendar(lt.nYear, lt.nMonth, lt.nDay, lt.nHour, lt.nMinute, lt.nSecond);
    m_nMilliSec = static_cast<int16_t>(lt.nMilliseconds);
}

std::string CMsTime::FormatLocal(const char* pszPattern) const {
    std::string strOut;
    // The call's result is not examined; strOut starts empty.
    QorPlatform::FormatLocalCalendar(m_tSeconds, pszPattern, &strOut);
    return strOut;
}
