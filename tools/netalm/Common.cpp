// What the netalm commands share.
#include "NetAlmTool.h"

#include "Interrupt.h"

#include <qornetalm/inspect.h>

#include <chrono>
#include <ctime>
#include <mutex>

namespace NetAlmTool {

// Turns numbers and times into text, builds one-line JSON summaries, stamps and recognises
// generated alarms, decides when a command must stop, and starts the operator side or says why it
// cannot. Times share one path: seconds are split into calendar parts, local or UTC, then printed
// with their zone. The stop state lives in file-level variables that WatchStopEvent arms and
// StopRequested updates; the sleeps, the summary and the wait for a host ask StopRequested.
// WatchStopEvent has to come before the first wait if a command is to end with its demo.
std::string SecondsText(long long nMs) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lld.%03lld", nMs / 1000, (nMs < 0 ? -nMs : nMs) % 1000);
    std::string str = sz;
    while (str.back() == '0') str.pop_back();
    // The point ends the stripping of zeros, so whole numbers keep theirs: 10000 gives "10.000",
    // then "10." and here "10".
    if (str.back() == '.') str.pop_back();
    return str;
}

// ---- Text ---------------------------------------------------------------------------------

std::string Count(uint64_t n, const char* pszOne, const char* pszMany) {
    std::string str = std::to_string(n) + " ";
    if (n == 1) return str + pszOne;
    return pszMany != nullptr ? str + pszMany : str + pszOne + "s";
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t nYear, int nMonth, int nDay) {
    // January and February count to the year before, which puts the leap day last in the year.
    // 1970-01-01 becomes day 306 of 1969, and the sum 719468 minus the constant gives 0.
    nYear -= nMonth <= 2;
    // Rounds down for negative years too: -1 gives -400 / 400 = -1, so nYearOfEra stays within 0
    // to 399.
    const int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    const int64_t nYearOfEra = nYear - nEra * 400;
    const int64_t nDayOfYear = (153 * (nMonth > 2 ? nMonth - 3 : nMonth + 9) + 2) / 5 + nDay - 1;
    const int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    return nEra * 146097 + nDayOfEra - 719468;
}

struct Civil {
    int64_t nYear;
    int nMonth, nDay, nHour, nMinute, nSecond;
};

Civil CivilFromSeconds(int64_t nSeconds) {
    // Rounds down, so that the second of the day is never negative: -1 gives day -1 and second
    // 86399, which is 23:59:59.
    int64_t nDays = nSeconds >= 0 ? nSeconds / 86400 : -((-nSeconds + 86399) / 86400);
    const int64_t nOfDay = nSeconds - nDays * 86400;
    nDays += 719468;
    const int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const int64_t nDayOfEra = nDays - nEra * 146097;
    // Takes the leap days out before dividing by 365. The era's last day, 146096, gives (146096 -
    // 100 + 4 - 1) / 365 = 399 and not 400.
    const int64_t nYearOfEra = (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const int64_t nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    // Month 0 is March: day 306 of the year gives (1530 + 2) / 153 = 10, which is January, and day
    // 1 of it.
    const int64_t nMonthIndex = (5 * nDayOfYear + 2) / 153;
    Civil c;
    c.nDay = static_cast<int>(nDayOfYear - (153 * nMonthIndex + 2) / 5 + 1);
    c.nMonth = static_cast<int>(nMonthIndex < 10 ? nMonthIndex + 3 : nMonthIndex - 9);
    c.nYear = nYearOfEra + nEra * 400 + (c.nMonth <= 2);
    c.nHour = static_cast<int>(nOfDay / 3600);
    c.nMinute = static_cast<int>(nOfDay / 60 % 60);
    c.nSecond = static_cast<int>(nOfDay % 60);
    return c;
}

// The local calendar components of nSeconds and the zone's offset from UTC then, in seconds.
bool LocalCivil(int64_t nSeconds, Civil* pCivil, int64_t* pnOffset) {
    std::string str;
    {
        // localtime's result is shared by its callers; netalm's own are the only ones.
        static std::mutex s_mutex;
        // Held until strftime has copied the components into sz, because pLocal points at the
        // shared result.
        const std::lock_guard<std::mutex> lock(s_mutex);
        const std::time_t t = static_cast<std::time_t>(nSeconds);
        const std::tm* pLocal = static_cast<int64_t>(t) == nSeconds ? std::localtime(&t) : nullptr;
        char sz[64];
        if (pLocal == nullptr || std::strftime(sz, sizeof sz, "%Y %m %d %H %M %S", pLocal) == 0) return false;
        str = sz;
    }
    long long nYear = 0;
    Civil c{};
    if (std::sscanf(str.c_str(), "%lld %d %d %d %d %d", &nYear, &c.nMonth, &c.nDay, &c.nHour, &c.nMinute,
                    &c.nSecond) != 6) {
        return false;
    }
    c.nYear = nYear;
    *pCivil = c;
    *pnOffset = DaysFromCivil(c.nYear, c.nMonth, c.nDay) * 86400 + c.nHour * 3600 + c.nMinute * 60 + c.nSecond -
                nSeconds;
    return true;
}

std::string CivilText(const Civil& c, int nMilliseconds, bool bIso) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%04lld-%02d-%02d%c%02d:%02d:%02d.%03d", static_cast<long long>(c.nYear), c.nMonth,
                  c.nDay, bIso ? 'T' : ' ', c.nHour, c.nMinute, c.nSecond, nMilliseconds);
    return sz;
}

std::string ZoneText(int64_t nOffset, bool bIso) {
    char sz[16];
    // The sign is printed on its own, since -1800 / 3600 is 0 and would lose it: -1800 gives
    // -00:30.
    const int64_t nAbs = nOffset < 0 ? -nOffset : nOffset;
    std::snprintf(sz, sizeof sz, "%s%c%02d:%02d", bIso ? "" : " ", nOffset < 0 ? '-' : '+',
                  static_cast<int>(nAbs / 3600), static_cast<int>(nAbs / 60 % 60));
    return sz;
}

std::string CalendarText(int64_t nSeconds, int nMilliseconds, bool bUtc, bool bIso) {
    Civil c{};
    int64_t nOffset = 0;
    if (!bUtc && LocalCivil(nSeconds, &c, &nOffset)) return CivilText(c, nMilliseconds, bIso) + ZoneText(nOffset, bIso);
    // UTC, also when the local zone cannot convert this time.
    return CivilText(CivilFromSeconds(nSeconds), nMilliseconds, bIso) + (bIso ? "Z" : " UTC");
}

}  // namespace

std::string TimeText(const CMsTime& t, bool bUtc, bool bIso) {
    if (t.m_tSeconds == 0 && t.m_nMilliSec == 0) return "-";
    return CalendarText(t.m_tSeconds, t.m_nMilliSec, bUtc, bIso);
}

std::string NowText(bool bUtc, bool bIso) {
    const long long nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Rounds down so that the milliseconds stay within 0 to 999: -1 ms gives second -1 and 999 ms.
    const long long nSeconds = nMs >= 0 ? nMs / 1000 : -((-nMs + 999) / 1000);
    return CalendarText(nSeconds, static_cast<int>(nMs - nSeconds * 1000), bUtc, bIso);
}

namespace {

// Bytes from 0x80 up pass unchanged, so the result is valid JSON only if str is UTF-8. The
// unsigned cast below keeps those bytes from turning negative and being escaped as control
// characters.
std::string Quoted(const std::string& str) {
    std::string strOut = "\"";
    for (const char c : str) {
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", static_cast<unsigned>(c));
            strOut += sz;
        } else {
            strOut += c;
        }
    }
    return strOut + "\"";
}

}  // namespace

// Each Add ends here. strValue goes in as it is, so it must already be JSON; keys are not checked
// for repeats.
Json& Json::Raw(const char* pszKey, const std::string& strValue) {
    if (!m_strMembers.empty()) m_strMembers += ",";
    m_strMembers += Quoted(pszKey) + ":" + strValue;
    return *this;
}

Json& Json::Add(const char* pszKey, const std::string& strValue) { return Raw(pszKey, Quoted(strValue)); }
Json& Json::Add(const char* pszKey, bool bValue) { return Raw(pszKey, bValue ? "true" : "false"); }
Json& Json::Add(const char* pszKey, long long nValue) { return Raw(pszKey, std::to_string(nValue)); }
Json& Json::Add(const char* pszKey, unsigned long long nValue) { return Raw(pszKey, std::to_string(nValue)); }
Json& Json::Add(const char* pszKey, const Json& object) { return Raw(pszKey, object.Text()); }
Json& Json::AddNull(const char* pszKey) { return Raw(pszKey, "null"); }

Json& Json::Add(const char* pszKey, double dValue, int nDecimals) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.*f", nDecimals, dValue);
    return Raw(pszKey, sz);
}

// ---- Alarms -------------------------------------------------------------------------------

namespace {
// Milliseconds of a real time lie within 0 to 999, so -1000 and below cannot be mistaken for one.
// The negated sum must fit int16_t, which holds for types up to 31768.
constexpr int kStampBase = 1000;
}  // namespace

// The stamp is taken from the packed dwAlmTagID, not from the arguments, because IsStamped has
// only that to compare with. Publisher 3 and sequence 24042 give 24042 seconds and -1003
// milliseconds.
NetAlmItem StampedAlarm(uint32_t dwPublisher, uint32_t dwSequence) {
    NetAlmItem item{};
    item.dwAlmTagID = MakeAlmTagID(dwSequence, dwPublisher);
    item.tmOccurTime.SetNow();
    item.tmAckTime = CMsTime(static_cast<int32_t>(AlmTagIDTag(item.dwAlmTagID)),
                             static_cast<int16_t>(-(kStampBase + static_cast<int>(AlmTagIDType(item.dwAlmTagID)))));
    return item;
}

bool IsStamped(const NetAlmItem& item) {
    return item.tmAckTime.m_nMilliSec == -(kStampBase + static_cast<int>(AlmTagIDType(item.dwAlmTagID))) &&
           item.tmAckTime.m_tSeconds == static_cast<int32_t>(AlmTagIDTag(item.dwAlmTagID));
}

std::string AlarmText(const NetAlmItem& item, bool bUtc) {
    const uint32_t dwTag = AlmTagIDTag(item.dwAlmTagID), dwType = AlmTagIDType(item.dwAlmTagID);
    std::string str = "tag " + std::to_string(dwTag) + " type " + std::to_string(dwType) + " occurred " +
                      TimeText(item.tmOccurTime, bUtc);
    if (IsStamped(item)) return str + " (op" + std::to_string(dwType) + " number " + std::to_string(dwTag) + ")";
    return str + " acknowledged " + TimeText(item.tmAckTime, bUtc);
}

// ---- Stopping -----------------------------------------------------------------------------

namespace {

std::string g_strStopEvent;
uint32_t g_dwStopLookedAt = 0;
int g_nStopped = 0;

// How often a command started by the demo looks whether the demo still wants it.
constexpr uint32_t kStopLookMs = 100;

}  // namespace

void WatchStopEvent(const std::string& strName) { g_strStopEvent = strName; }

// An interrupt wins over the demo's end and is asked for anew on each call; the demo's end is
// remembered in g_nStopped, so once seen it stays.
int StopRequested() {
    if (const int nInterrupt = InterruptArrived()) return nInterrupt;
    if (g_nStopped != 0 || g_strStopEvent.empty()) return g_nStopped;
    const uint32_t dwNow = TickCount();
    // Limits the looks at the event to one per kStopLookMs; the unsigned difference stays right
    // when the tick count wraps.
    if (dwNow - g_dwStopLookedAt < kStopLookMs) return 0;
    g_dwStopLookedAt = dwNow;
    if (!QorInspect::LookAtPresence(g_strStopEvent.c_str()).bCreatorAlive) {
        g_nStopped = kInterrupted;
        // A demo that was killed left its event behind.
        QorInspect::PresenceMark::RemoveLeftBehind(g_strStopEvent.c_str());
    }
    return g_nStopped;
}

std::string StopText() {
    switch (InterruptArrived()) {
        case 0:
            return g_nStopped != 0 ? "the end of the demo that started it" : "";
        case 129:
            return "a hang-up (SIGHUP)";
        case 130:
            return "an interrupt (Ctrl-C)";
        case 143:
            return "a request to end (SIGTERM, or the console closing)";
        default:
            return "a signal (exit " + std::to_string(InterruptArrived()) + ")";
    }
}

// Asks for a stop once more, so stopped_by can name one that came after nExit was chosen; the exit
// code stays the caller's. json is changed, so a second call would repeat both members.
int PrintSummary(Json& json, int nExit) {
    if (StopRequested() != 0) {
        json.Add("stopped_by", StopText());
    } else {
        json.AddNull("stopped_by");
    }
    std::printf("%s\n", json.Add("exit", nExit).Text().c_str());
    return nExit;
}

// A pending stop wins even with dwMilliseconds 0. 50 ms is slept as about 20, 20 and 10, so an
// interrupt is noticed within a step.
bool SleepUnlessStopped(uint32_t dwMilliseconds) {
    constexpr uint32_t kStepMs = 20;
    const uint32_t dwStart = TickCount();
    for (;;) {
        if (StopRequested() != 0) return false;
        const uint32_t dwElapsed = TickCount() - dwStart;
        if (dwElapsed >= dwMilliseconds) return true;
        const uint32_t dwLeft = dwMilliseconds - dwElapsed;
        SleepMs(dwLeft < kStepMs ? dwLeft : kStepMs);
    }
}

// ---- Sides --------------------------------------------------------------------------------

bool LoadQorNetAlm(IQorNetAlm* pLib, const char* pszCommand) {
    if (pLib->Load()) return true;
    std::fprintf(stderr, "netalm %s: cannot load %s: %s\n", pszCommand, QorInspect::Library::FileName("QorNetAlm").c_str(),
                 pLib->LoadError().c_str());
    return false;
}

bool RealTimeHostUp() { return QorInspect::RealTimeHostUp(); }

namespace {

std::string Joined(const std::vector<std::string>& items) {
    std::string str;
    for (const std::string& strItem : items) str += (str.empty() ? "" : "; ") + strItem;
    return str;
}

}  // namespace

bool ExplainNames(const char* pszCommand) { return ExplainNames(pszCommand, QorInspect::WhyInitRefused()); }

bool ExplainNames(const char* pszCommand, const QorInspect::InitProblems& why) {
    for (const std::string& strWhat : why.objects) {
        std::fprintf(stderr, "netalm %s: %s: it cannot be used by this user\n", pszCommand, strWhat.c_str());
    }
    if (!why.guards.empty()) {
        std::fprintf(stderr, "netalm %s: %s: every Init and Close of that name waits for it\n", pszCommand,
                     Joined(why.guards).c_str());
    }
    return !why.objects.empty() || !why.guards.empty();
}

// Tries first and looks for reasons only after a failure, then tries again about every 50 ms. With
// nWaitMs 0 the loop is skipped and the verdict follows at once; a negative value would become a
// huge limit in the cast, so callers must keep it at 0 or more.
int StartOperatorSide(IQorNetAlm& lib, const char* pszCommand, long long nWaitMs, const std::string& strRole,
                      FILE* pHuman) {
    if (lib.InitOPNetAlm() == 1) return kOk;
    // The operator side connects the data client before it looks for a real-time host: without
    // one, no wait can help.
    QorInspect::InitProblems why = QorInspect::WhyInitRefused();
    if (!why.strDataClient.empty()) {
        std::fprintf(stderr,
                     "netalm %s: the data client library cannot be loaded, and the operator side connects it before "
                     "anything else (%s): %s\n",
                     pszCommand, why.bHostUp ? "a real-time host is up" : "no real-time host is up either",
                     why.strDataClient.c_str());
        return kCannotStart;
    }
    if (nWaitMs > 0) {
        std::fprintf(pHuman, "%s: waiting up to %s s for a real-time host ('netalm rt') to come up\n", strRole.c_str(),
                     SecondsText(nWaitMs).c_str());
        std::fflush(pHuman);
    }
    const uint32_t dwStart = TickCount();
    while (TickCount() - dwStart < static_cast<uint64_t>(nWaitMs)) {
        if (!SleepUnlessStopped(50)) {
            std::fprintf(pHuman, "%s: stopped by %s while waiting for a real-time host\n", strRole.c_str(),
                         StopText().c_str());
            return StopRequested();
        }
        if (lib.InitOPNetAlm() == 1) return kOk;
    }
    // Asked again because the first answer predates the wait. Guards are checked before the
    // no-host verdict, which a held guard would leave unfounded.
    why = QorInspect::WhyInitRefused();
    if (why.bHostUp) {
        std::fprintf(stderr,
                     "netalm %s: a real-time host is up and the data client library loads, but InitOPNetAlm kept "
                     "returning 0 for %lld ms: the data client did not connect, or the shared queue cannot be opened\n",
                     pszCommand, nWaitMs);
        ExplainNames(pszCommand, why);
        return kCannotStart;
    }
    // A stopped holder of a name's guard makes every Init fail as for an absent host.
    if (!why.guards.empty()) {
        std::fprintf(stderr,
                     "netalm %s: InitOPNetAlm kept returning 0 for %lld ms, and whether a real-time host is up cannot "
                     "be told: %s: every Init and Close of that name waits for it\n",
                     pszCommand, nWaitMs, Joined(why.guards).c_str());
        return kCannotStart;
    }
    std::fprintf(stderr,
                 "netalm %s: no real-time host is up (InitOPNetAlm kept returning 0 for %lld ms; start 'netalm rt' "
                 "first)\n",
                 pszCommand, nWaitMs);
    ExplainNames(pszCommand, why);
    return kNoHost;
}

// *pList ends up empty for a result of 0 and for a negative one alike, so only the returned value
// tells these apart.
int ReadArea(IQorNetAlm& lib, uint32_t dwArea, std::vector<NetAlmItem>* pList) {
    constexpr size_t kAreaListRecords = 1000;  // as many as one call hands over here
    pList->assign(kAreaListRecords, NetAlmItem{});
    uint32_t dwReSize = 0;
    const int nResult = lib.GetAreaRTAlmList(dwArea, pList->data(),
                                             static_cast<uint32_t>(pList->size() * sizeof(NetAlmItem)), &dwReSize, 0);
    // The result counts bytes: three records give 3 * sizeof(NetAlmItem) and leave three items.
    pList->resize(nResult > 0 ? static_cast<uint32_t>(nResult) / sizeof(NetAlmItem) : 0);
    return nResult;
}

}  // namespace NetAlmTool
