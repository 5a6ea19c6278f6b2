// The stand-in data client: a client state moved along by the start-up calls, an alarm
// database, a table of tag values, and the call log and switches of the control interface.
// The client state, tag values and call log are the process's own, behind one lock; every
// call is short.
//
// The alarm database (alarms per data area, and which areas have their lists switched off) is
// one for the whole machine, as a real-time database is: a named section that every process
// loading the client maps ("QorClientD_DB", or the name in QORCLIENTD_DB), with a lock word
// that names its holder so that one who dies holding it cannot stop the others. The first
// process to use it seeds it; it lives while any process holds it. A test process may take a
// private table instead (QorStandIn_UseDatabase).
//
// Seed file (named by the environment variable QORCLIENTD_ALARMS, read when the database is
// first used): one alarm per line, fields separated by blanks,
//     area  tag  type  occurred  [acknowledged]
// area and tag unsigned 32-bit, type 0 to 65535 (decimal or 0x hex), the times calendar
// seconds since 1970-01-01 UTC with an optional fraction of up to three digits
// (1700000000.250); a missing or 0 acknowledgement means not acknowledged. '#' starts a
// comment; blank lines are skipped. Any other line makes the whole file invalid: a message
// on standard error and an empty table. Without the variable a built-in sample is used.
//
// An acknowledgement (SetAlmAckTimeLocal) names an alarm by tag, type and occurrence time:
// with milliseconds it must match to the millisecond; with milliseconds 0 (as a relayed
// acknowledgement of whole seconds carries) it matches the alarm of that tag and type in that
// whole second.
#include "QorClientD.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <memory>
#include <vector>

#include "QorNetAlm/platform/QorPlatform.h"

namespace {

enum ClientState : int32_t { STATE_IDLE = 0, STATE_INIT = 1, STATE_LINKED = 2, STATE_WORKING = 3 };

const char* const s_apszFunctions[] = {
#define STANDIN_FUNCTION_NAME(name, ret, params) #name,
    QOR_CLIENT_FUNCTIONS(STANDIN_FUNCTION_NAME)
#undef STANDIN_FUNCTION_NAME
};

const uint32_t kMaxSeedAlarms = 100000;
const size_t kTagValueBytes = 12;

struct ResultOverride {
    int32_t nResult;
    uint32_t nRemaining;  // 0: until cleared
};

struct StandIn {
    std::mutex mutex;
    int32_t nState = STATE_IDLE;
    uint32_t anFail[4] = {0, 0, 0, 0};  // by QorStandInStep
    std::map<std::string, ResultOverride> overrides;
    std::vector<std::string> log;
    std::string strSeedMessage;
    std::map<uint32_t, std::vector<unsigned char>> tagValues;
    // The alarm database in use: a private table, or the machine's section by that name.
    bool bPrivateDb = false;
    std::string strDbName;  // empty: QORCLIENTD_DB, else "QorClientD_DB"
    struct AlarmDb* pDb = nullptr;
    QorPlatform::Handle hDb = nullptr;
    std::unique_ptr<struct AlarmDb> privateDb;
};

// ---- The alarm database ----------------------------------------------------------------------

constexpr uint32_t kDbMagic = 0x31424451u;  // "QDB1"
constexpr uint32_t kDbAlarms = kMaxSeedAlarms;
constexpr uint32_t kDbAreasOff = 64;
constexpr uint32_t kDbLockWaitMs = 2000;

struct AlarmDbHeader {
    uint32_t dwMagic;
    int32_t lLock;     // 0 free, else the holder's mark (QorPlatform::SectionHolderMark)
    uint32_t bSeeded;  // 0 until the first user has seeded it
    uint32_t nAlarms;
    uint32_t nAreasOff;
    uint32_t adwAreasOff[kDbAreasOff];  // areas whose alarm lists are switched off
};
struct AlarmDb {
    AlarmDbHeader h;
    QorStandInAlarm aAlarms[kDbAlarms];
};

// The state is never destroyed at exit, so that a caller's own teardown (a host's exit, an
// adapter destroyed late, another thread still calling) finds a valid object; the system takes
// everything back then. What it holds is freed when this library is unloaded while its process
// goes on (see DbUnloadHook). Plain storage: no destructor ends its life early.
alignas(StandIn) unsigned char g_abyStandIn[sizeof(StandIn)];
StandIn* const g_pStandIn = new (g_abyStandIn) StandIn;

StandIn& Instance() { return *g_pStandIn; }

// Lets go of the machine's database when this library is unloaded while its process goes on;
// at exit the system does it.
void ReleaseDb(StandIn& s) {
    if (s.hDb != nullptr) {
        if (s.pDb != nullptr) QorPlatform::UnmapSection(s.pDb);
        QorPlatform::CloseHandle(s.hDb);
    }
    s.hDb = nullptr;
    s.pDb = nullptr;
    s.privateDb.reset();
}

struct DbUnloadHook {
    DbUnloadHook() {
        QorPlatform::AtUnload([] {
            StandIn& s = Instance();
            std::lock_guard<std::mutex> lock(s.mutex);
            ReleaseDb(s);
            decltype(s.overrides)().swap(s.overrides);
            decltype(s.log)().swap(s.log);
            decltype(s.strSeedMessage)().swap(s.strSeedMessage);
            decltype(s.tagValues)().swap(s.tagValues);
            decltype(s.strDbName)().swap(s.strDbName);
        });
    }
};
const DbUnloadHook g_dbUnloadHook;

std::string DbName(const StandIn& s) {
    if (!s.strDbName.empty()) return s.strDbName;
    const char* pszName = std::getenv("QORCLIENTD_DB");
    return pszName != nullptr && *pszName != '\0' ? pszName : "QorClientD_DB";
}

// The database in use, mapped on first use; null when the section cannot be had (then every
// alarm call finds an empty, unusable table and says so by its result).
AlarmDb* Db(StandIn& s) {
    if (s.pDb != nullptr) return s.pDb;
    if (s.bPrivateDb) {
        s.privateDb.reset(new (std::nothrow) AlarmDb());
        s.pDb = s.privateDb.get();
        if (s.pDb != nullptr) s.pDb->h.dwMagic = kDbMagic;
        return s.pDb;
    }
    const std::string strName = DbName(s);
    bool bExisted = false;
    QorPlatform::Handle h = QorPlatform::CreateSection(strName.c_str(), sizeof(AlarmDb), &bExisted);
    if (h == nullptr) return nullptr;
    uint32_t dwMapped = 0;
    void* pView = QorPlatform::MapSection(h, &dwMapped);
    if (pView == nullptr || dwMapped < sizeof(AlarmDb)) {
        if (pView != nullptr) QorPlatform::UnmapSection(pView);
        QorPlatform::CloseHandle(h);
        return nullptr;
    }
    AlarmDb* pDb = static_cast<AlarmDb*>(pView);
    // A new section is all zero: magic 0 until its creator's first lock says what it is.
    s.hDb = h;
    s.pDb = pDb;
    return pDb;
}

std::vector<QorStandInAlarm> SeedAlarms(StandIn& s);

// Holds the database's lock for its life (a private table needs only the process's lock, which
// every call holds already). A holder that died is taken over; one that lives is waited for,
// boundedly. Seeds a database that nobody has seeded yet.
class DbAccess {
public:
    explicit DbAccess(StandIn& s) : m_s(s), m_pDb(Db(s)), m_lMark(0), m_bHeld(false) {
        if (m_pDb == nullptr) return;
        if (s.bPrivateDb) {
            m_bHeld = true;
        } else {
            m_lMark = QorPlatform::SectionHolderMark(s.hDb);
            int32_t& lLock = m_pDb->h.lLock;
            const uint32_t dwStart = QorPlatform::TickCount();
            for (uint32_t n = 0;; ++n) {
                int32_t v = __atomic_load_n(&lLock, __ATOMIC_ACQUIRE);
                if (v == 0 || (QorPlatform::IsHolderMark(v) && v != m_lMark &&
                               QorPlatform::SectionHolderState(s.hDb, v) == QorPlatform::HolderState::Gone)) {
                    if (__atomic_compare_exchange_n(&lLock, &v, m_lMark, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                        m_bHeld = true;
                        break;
                    }
                }
                if (QorPlatform::TickCount() - dwStart >= kDbLockWaitMs) break;
                QorPlatform::Sleep(n < 64 ? 0 : 1);
            }
            if (m_bHeld && m_pDb->h.dwMagic != kDbMagic) {
                std::memset(static_cast<void*>(m_pDb), 0, sizeof(AlarmDbHeader));
                m_pDb->h.lLock = m_lMark;
                m_pDb->h.dwMagic = kDbMagic;
            }
        }
        if (m_bHeld && m_pDb->h.bSeeded == 0) Replace(SeedAlarms(s));
    }
    ~DbAccess() {
        if (m_bHeld && !m_s.bPrivateDb) {
            int32_t lExpected = m_lMark;
            __atomic_compare_exchange_n(&m_pDb->h.lLock, &lExpected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        }
    }
    DbAccess(const DbAccess&) = delete;
    DbAccess& operator=(const DbAccess&) = delete;

    bool Held() const { return m_bHeld; }
    uint32_t Count() const { return m_bHeld ? m_pDb->h.nAlarms : 0; }
    QorStandInAlarm* Alarms() const { return m_bHeld ? m_pDb->aAlarms : nullptr; }
    QorStandInAlarm* begin() const { return Alarms(); }
    QorStandInAlarm* end() const { return Alarms() + Count(); }
    void Replace(const std::vector<QorStandInAlarm>& alarms) {
        if (!m_bHeld) return;
        const uint32_t n = alarms.size() < kDbAlarms ? static_cast<uint32_t>(alarms.size()) : kDbAlarms;
        if (n > 0) std::memcpy(static_cast<void*>(m_pDb->aAlarms), alarms.data(), n * sizeof(QorStandInAlarm));
        m_pDb->h.nAlarms = n;
        m_pDb->h.nAreasOff = 0;
        m_pDb->h.bSeeded = 1;
    }
    // Back to unseeded: the next use seeds it again.
    void Forget() {
        if (!m_bHeld) return;
        m_pDb->h.nAlarms = 0;
        m_pDb->h.nAreasOff = 0;
        m_pDb->h.bSeeded = 0;
    }
    bool AreaEnabled(uint32_t dwArea) const {
        if (!m_bHeld) return false;
        for (uint32_t i = 0; i < m_pDb->h.nAreasOff; ++i) {
            if (m_pDb->h.adwAreasOff[i] == dwArea) return false;
        }
        return true;
    }
    bool SetAreaEnabled(uint32_t dwArea, bool bEnable) {
        if (!m_bHeld) return false;
        AlarmDbHeader& h = m_pDb->h;
        for (uint32_t i = 0; i < h.nAreasOff; ++i) {
            if (h.adwAreasOff[i] != dwArea) continue;
            if (bEnable) h.adwAreasOff[i] = h.adwAreasOff[--h.nAreasOff];
            return true;
        }
        if (bEnable) return true;
        if (h.nAreasOff == kDbAreasOff) return false;
        h.adwAreasOff[h.nAreasOff++] = dwArea;
        return true;
    }

private:
    StandIn& m_s;
    AlarmDb* m_pDb;
    int32_t m_lMark;
    bool m_bHeld;
};

// ---- Call log ------------------------------------------------------------------------------

std::string Num(uint32_t dw) { return std::to_string(dw); }

std::string Addr(const void* p) {
    if (p == nullptr) return "null";
    char szBuf[2 + 2 * sizeof(void*) + 1];
    std::snprintf(szBuf, sizeof szBuf, "@%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return szBuf;
}

// A call's argument as the log writes it, by its type.
std::string Arg(uint32_t dw) { return Num(dw); }
std::string Arg(const void* p) { return Addr(p); }

[[maybe_unused]] std::string TimeText(const CMsTime& tm) {
    char szBuf[32];
    std::snprintf(szBuf, sizeof szBuf, "%ld.%03d", static_cast<long>(tm.m_tSeconds),
                  static_cast<int>(tm.m_nMilliSec));
    return szBuf;
}

void Log(StandIn& s, const char* pszName, std::initializer_list<std::string> args) {
    std::string strLine(pszName);
    strLine += '(';
    bool bFirst = true;
    for (const std::string& strArg : args) {
        if (!bFirst) strLine += ',';
        strLine += strArg;
        bFirst = false;
    }
    strLine += ')';
    s.log.push_back(std::move(strLine));
}

// A test's result for this call, if it set one.
bool TakeOverride(StandIn& s, const char* pszName, int32_t* pnResult) {
    auto it = s.overrides.find(pszName);
    if (it == s.overrides.end()) return false;
    *pnResult = it->second.nResult;
    if (it->second.nRemaining != 0 && --it->second.nRemaining == 0) s.overrides.erase(it);
    return true;
}

// Every client function starts so: the call logged under the function's name, then the result a
// test set for it, if any.
#define STANDIN_CALL_AS(pszName, ...)                                \
    StandIn& s = Instance();                                         \
    std::lock_guard<std::mutex> lock(s.mutex);                       \
    Log(s, pszName, {__VA_ARGS__});                                  \
    {                                                                \
        int32_t nOverride;                                           \
        if (TakeOverride(s, pszName, &nOverride)) return nOverride;  \
    }
#define STANDIN_CALL(...) STANDIN_CALL_AS(__func__ __VA_OPT__(, ) __VA_ARGS__)

// ---- Seeding -------------------------------------------------------------------------------

[[maybe_unused]] CMsTime NowUtc() {
    using namespace std::chrono;
    const int64_t qwMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return CMsTime(static_cast<int32_t>(qwMs / 1000), static_cast<int16_t>(qwMs % 1000));
}

const QorStandInAlarm kSampleAlarms[] = {
    {1, 24042, 3, CMsTime(1700000000, 125), CMsTime(0, 0)},
    {1, 1001, 1, CMsTime(1700000005, 500), CMsTime(1700000010, 0)},
    {1, 1002, 2, CMsTime(1700000007, 42), CMsTime(0, 0)},
    {2, 2001, 2, CMsTime(1700000020, 750), CMsTime(0, 0)},
    {2, 2002, 0x0102, CMsTime(1700000030, 999), CMsTime(0, 0)},
};

bool ParseUnsigned(const std::string& strText, uint32_t dwMax, uint32_t* pdwValue) {
    if (strText.empty() || strText[0] == '-' || strText[0] == '+') return false;
    errno = 0;
    char* pEnd = nullptr;
    const unsigned long long qw = std::strtoull(strText.c_str(), &pEnd, 0);
    if (errno != 0 || *pEnd != '\0' || qw > dwMax) return false;
    *pdwValue = static_cast<uint32_t>(qw);
    return true;
}

bool ParseTime(const std::string& strText, CMsTime* ptm) {
    const size_t nDot = strText.find('.');
    const std::string strSeconds = strText.substr(0, nDot);
    if (strSeconds.empty() || strSeconds.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long qwSeconds = std::strtoull(strSeconds.c_str(), nullptr, 10);
    if (errno != 0 || qwSeconds > 0x7FFFFFFFull) return false;
    int nMs = 0;
    if (nDot != std::string::npos) {
        const std::string strFraction = strText.substr(nDot + 1);
        if (strFraction.empty() || strFraction.size() > 3 ||
            strFraction.find_first_not_of("0123456789") != std::string::npos)
            return false;
        nMs = std::atoi(strFraction.c_str());
        for (size_t i = strFraction.size(); i < 3; ++i) nMs *= 10;
    }
    *ptm = CMsTime(static_cast<int32_t>(qwSeconds), static_cast<int16_t>(nMs));
    return true;
}

// Reads a seed file. On failure *pstrMessage says why and the table is empty.
bool ReadSeedFile(const char* pszPath, std::vector<QorStandInAlarm>* pAlarms, std::string* pstrMessage) {
    pAlarms->clear();
    std::ifstream file(pszPath);
    if (!file) {
        *pstrMessage = std::string("QorClientD: cannot open the alarm file \"") + pszPath + "\"; the alarm table is empty";
        return false;
    }
    std::string strLine;
    uint32_t nLine = 0;
    while (std::getline(file, strLine)) {
        ++nLine;
        const size_t nHash = strLine.find('#');
        if (nHash != std::string::npos) strLine.erase(nHash);
        std::vector<std::string> fields;
        size_t nPos = 0;
        while (true) {
            nPos = strLine.find_first_not_of(" \t\r", nPos);
            if (nPos == std::string::npos) break;
            const size_t nEnd = strLine.find_first_of(" \t\r", nPos);
            fields.push_back(strLine.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos));
            nPos = nEnd;
        }
        if (fields.empty()) continue;
        const char* pszWhat = nullptr;
        QorStandInAlarm alarm{};
        uint32_t dwType = 0;
        if (fields.size() < 4 || fields.size() > 5)
            pszWhat = "expected: area tag type occurred [acknowledged]";
        else if (!ParseUnsigned(fields[0], 0xFFFFFFFFu, &alarm.dwArea))
            pszWhat = "the area is not an unsigned 32-bit number";
        else if (!ParseUnsigned(fields[1], 0xFFFFFFFFu, &alarm.TagID))
            pszWhat = "the tag is not an unsigned 32-bit number";
        else if (!ParseUnsigned(fields[2], 0xFFFFu, &dwType))
            pszWhat = "the type is not a number from 0 to 65535";
        else if (!ParseTime(fields[3], &alarm.tmOccurTime))
            pszWhat = "the occurrence time is not seconds[.mmm]";
        else if (fields.size() == 5 && !ParseTime(fields[4], &alarm.tmAckTime))
            pszWhat = "the acknowledgement time is not seconds[.mmm]";
        else if (pAlarms->size() >= kMaxSeedAlarms)
            pszWhat = "more than 100000 alarms";
        if (pszWhat != nullptr) {
            pAlarms->clear();
            *pstrMessage = std::string("QorClientD: alarm file \"") + pszPath + "\" line " + std::to_string(nLine) +
                           ": " + pszWhat + "; the alarm table is empty";
            return false;
        }
        alarm.Type = static_cast<uint16_t>(dwType);
        pAlarms->push_back(alarm);
    }
    if (file.bad()) {
        pAlarms->clear();
        *pstrMessage = std::string("QorClientD: cannot read the alarm file \"") + pszPath + "\"; the alarm table is empty";
        return false;
    }
    pstrMessage->clear();
    return true;
}

void ReportSeedFailure(const std::string& strMessage) {
    std::fprintf(stderr, "%s\n", strMessage.c_str());
    std::fflush(stderr);
}

// What a database starts from: the seed file QORCLIENTD_ALARMS names, or the built-in sample.
std::vector<QorStandInAlarm> SeedAlarms(StandIn& s) {
    std::vector<QorStandInAlarm> alarms;
    const char* pszPath = std::getenv("QORCLIENTD_ALARMS");
    if (pszPath == nullptr || *pszPath == '\0') {
        alarms.assign(std::begin(kSampleAlarms), std::end(kSampleAlarms));
        s.strSeedMessage.clear();
        return alarms;
    }
    if (!ReadSeedFile(pszPath, &alarms, &s.strSeedMessage)) ReportSeedFailure(s.strSeedMessage);
    return alarms;
}

bool Working(const StandIn& s) { return s.nState == STATE_WORKING; }

[[maybe_unused]] bool TypeMatches(uint16_t wType, uint32_t dwType) {
    // Net records carry only the low byte of a type.
    return wType == dwType || (dwType <= 0xFFu && (wType & 0xFFu) == dwType);
}

[[maybe_unused]] bool TagMatches(uint32_t dwAlarmTag, uint32_t dwTagID) {
    // Net records carry only the low 24 bits of a tag.
    return dwAlarmTag == dwTagID || (dwTagID <= 0xFFFFFFu && (dwAlarmTag & 0xFFFFFFu) == dwTagID);
}

// An acknowledgement's occurrence time names its alarm's: to the millisecond, or, carrying no
// milliseconds, anywhere in that whole second.
[[maybe_unused]] bool OccurrenceMatches(const CMsTime& tmAlarm, const CMsTime& tmAck) {
    if (tmAck.m_nMilliSec == 0) return tmAlarm.m_tSeconds == tmAck.m_tSeconds;
    return tmAlarm == tmAck;
}

// Each alarm of the area of that type (0xFFFF: of every type), while the area's lists are
// switched on.
template <typename Fn>
void ForEachAreaAlarm(const DbAccess& db, uint32_t dwArea, uint32_t dwTypeFilter, Fn fn) {
    if (!db.AreaEnabled(dwArea)) return;
    for (const QorStandInAlarm& alarm : db) {
        if (alarm.dwArea == dwArea && (dwTypeFilter == 0xFFFFu || alarm.Type == dwTypeFilter)) fn(alarm);
    }
}

void PutBytes(unsigned char*& p, const void* pSource, size_t n) {
    std::memcpy(p, pSource, n);
    p += n;
}

uint32_t CopyOut(char* pszBuf, uint32_t nSize, const std::string& strText) {
    if (pszBuf != nullptr && nSize != 0) {
        const size_t n = strText.size() < nSize - 1 ? strText.size() : nSize - 1;
        std::memcpy(pszBuf, strText.data(), n);
        pszBuf[n] = '\0';
    }
    return static_cast<uint32_t>(strText.size());
}

// A failure that a test asked for at this start-up step, used up.
bool TakeFailure(StandIn& s, QorStandInStep step) {
    if (s.anFail[step] == 0) return false;
    --s.anFail[step];
    return true;
}

// LinkMain and WorkStart: from at least the state before the step on to the step's own (a
// step made already stays made), unless a test makes it fail.
int32_t StartUpStep(const char* pszName, QorStandInStep step, int32_t nFrom, int32_t nTo) {
    STANDIN_CALL_AS(pszName);
    if (s.nState < nFrom) return 0;
    if (TakeFailure(s, step)) return 0;
    if (s.nState < nTo) s.nState = nTo;
    return 1;
}

// IsInitOK, IsLinkOK and IsRunning: whether the client has come as far as that state.
int32_t Reached(const char* pszName, int32_t nState) {
    STANDIN_CALL_AS(pszName);
    return s.nState >= nState ? 1 : 0;
}

// The look-ups the simulation keeps no data for (tag and task information, events): nothing
// found, 0.
template <typename... Args>
int32_t NoData(const char* pszName, Args... args) {
    STANDIN_CALL_AS(pszName, Arg(args)...);
    return 0;
}

// SetTagBitSwitch, EnableEvent and EnableTask: accepted (1) while the client works, else 0.
template <typename... Args>
int32_t Accepted(const char* pszName, Args... args) {
    STANDIN_CALL_AS(pszName, Arg(args)...);
    return Working(s) ? 1 : 0;
}

}  // namespace

// ---- Client state ----------------------------------------------------------------------------

QORCLIENTD_API int32_t InitClient(const char* pszClientName) {
    STANDIN_CALL(pszClientName != nullptr ? "\"" + std::string(pszClientName) + "\"" : "null");
    if (pszClientName == nullptr || *pszClientName == '\0') return 0;
    if (TakeFailure(s, QORSTANDIN_INIT)) return 0;
    // A fresh start: whatever the client was doing, it is initialised and nothing more.
    s.nState = STATE_INIT;
    s.tagValues.clear();
    DbAccess db(s);  // the database is the machine's: it stays as the others left it
    return 1;
}

QORCLIENTD_API int32_t IsInitOK() { return Reached(__func__, STATE_INIT); }
QORCLIENTD_API int32_t LinkMain() { return StartUpStep(__func__, QORSTANDIN_LINK, STATE_INIT, STATE_LINKED); }
QORCLIENTD_API int32_t IsLinkOK() { return Reached(__func__, STATE_LINKED); }
QORCLIENTD_API int32_t WorkStart() { return StartUpStep(__func__, QORSTANDIN_WORK, STATE_LINKED, STATE_WORKING); }
QORCLIENTD_API int32_t IsRunning() { return Reached(__func__, STATE_WORKING); }

QORCLIENTD_API int32_t WorkClose() {
    STANDIN_CALL();
    s.nState = STATE_IDLE;
    return 1;
}

QORCLIENTD_API int32_t GetWorkState() {
    STANDIN_CALL();
    return s.nState;
}

// ---- Tag values --------------------------------------------------------------------------------

QORCLIENTD_API int32_t ReadTagData(uint32_t dwTagID, void* pValue, uint32_t dwOption, uint32_t* pdwQuality) {
    STANDIN_CALL(Num(dwTagID), Addr(pValue), Num(dwOption), Addr(pdwQuality));
    if (!Working(s) || pValue == nullptr) return 0;
    auto it = s.tagValues.find(dwTagID);
    if (it == s.tagValues.end()) return 0;
    std::memcpy(pValue, it->second.data(), kTagValueBytes);
    if (pdwQuality != nullptr) *pdwQuality = 0;  // good
    return 1;
}

QORCLIENTD_API int32_t WriteTagData(uint32_t dwTagID, const void* pValue, uint32_t dwOption) {
    STANDIN_CALL(Num(dwTagID), Addr(pValue), Num(dwOption));
    if (!Working(s) || pValue == nullptr) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(pValue);
    s.tagValues[dwTagID].assign(p, p + kTagValueBytes);
    return 1;
}

QORCLIENTD_API int32_t ReadTagDataFromCache(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, void* pData,
                                            uint32_t dwArg5, uint32_t dwArg6) {
    STANDIN_CALL(Num(dwArg1), Num(dwArg2), Num(dwArg3), Addr(pData), Num(dwArg5), Num(dwArg6));
    // The simulation keeps no cache: nothing found.
    return Working(s) ? 0 : -1;
}

QORCLIENTD_API int32_t GetTagRTInfo(uint32_t dwTagID, void* pInfo) { return NoData(__func__, dwTagID, pInfo); }
QORCLIENTD_API int32_t SetTagBitSwitch(uint32_t dwTagID, uint32_t dwBits) {
    return Accepted(__func__, dwTagID, dwBits);
}
QORCLIENTD_API int32_t GetTagBasicInfoByID(uint32_t dwTagID, void* pInfo) { return NoData(__func__, dwTagID, pInfo); }
QORCLIENTD_API int32_t GetTagSpecInfoByID(uint32_t dwTagID, uint32_t dwKind, void* pInfo) {
    return NoData(__func__, dwTagID, dwKind, pInfo);
}

// ---- Events and tasks ----------------------------------------------------------------------

// No event is pending and no task known.
QORCLIENTD_API int32_t GetEventData(uint32_t dwEventID, void* pEvent) { return NoData(__func__, dwEventID, pEvent); }
QORCLIENTD_API int32_t EnableEvent(uint32_t dwEventID, uint32_t bEnable) {
    return Accepted(__func__, dwEventID, bEnable);
}
QORCLIENTD_API int32_t GetTaskRTInfo(uint32_t dwTaskID, void* pInfo) { return NoData(__func__, dwTaskID, pInfo); }
QORCLIENTD_API int32_t EnableTask(uint32_t dwTaskID, uint32_t bEnable) {
    return Accepted(__func__, dwTaskID, bEnable);
}

// ---- Alarms ----------------------------------------------------------------------------------

QORCLIENTD_API int32_t ReadTagAlm(uint32_t dwTagID, void* pAlarms, uint32_t dwCount, uint32_t dwOption) {
    STANDIN_CALL(Num(dwTagID), Addr(pAlarms), Num(dwCount), Num(dwOption));
    if (!Working(s) || (pAlarms == nullptr && dwCount != 0)) return -1;
    DbAccess db(s);
    if (!db.Held()) return -1;
    unsigned char* p = static_cast<unsigned char*>(pAlarms);
    uint32_t n = 0;
    for (const QorStandInAlarm& alarm : db) {
        if (n == dwCount) break;
        if (alarm.TagID != dwTagID) continue;
        PutBytes(p, &alarm.TagID, 4);
        PutBytes(p, &alarm.Type, 2);
        PutBytes(p, &alarm.tmOccurTime, 6);
        PutBytes(p, &alarm.tmAckTime, 6);
        ++n;
    }
    return static_cast<int32_t>(n);
}

QORCLIENTD_API int32_t GetRTAlmList(uint32_t dwCount, void* pAlarms) {
    STANDIN_CALL(Num(dwCount), Addr(pAlarms));
    if (!Working(s) || (pAlarms == nullptr && dwCount != 0)) return -1;
    DbAccess db(s);
    if (!db.Held()) return -1;
    unsigned char* p = static_cast<unsigned char*>(pAlarms);
    uint32_t n = 0;
    static const unsigned char s_abyZero[4] = {0, 0, 0, 0};
    for (const QorStandInAlarm& alarm : db) {
        if (n == dwCount) break;
        if (!db.AreaEnabled(alarm.dwArea)) continue;
        PutBytes(p, &alarm.dwArea, 4);
        PutBytes(p, &alarm.TagID, 4);
        PutBytes(p, &alarm.Type, 2);
        PutBytes(p, &alarm.tmOccurTime, 6);
        PutBytes(p, &alarm.tmAckTime, 6);
        PutBytes(p, s_abyZero, 4);
        ++n;
    }
    return static_cast<int32_t>(n);
}

QORCLIENTD_API int32_t GetRegionRTAlarmState(uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwOption,
                                             uint32_t* pdwUnacked) {
    STANDIN_CALL(Num(dwArea), Num(dwTypeFilter), Num(dwOption), Addr(pdwUnacked));
    if (!Working(s)) return -1;
    DbAccess db(s);
    if (!db.Held()) return -1;
    uint32_t nActive = 0, nUnacked = 0;
    ForEachAreaAlarm(db, dwArea, dwTypeFilter, [&](const QorStandInAlarm& alarm) {
        ++nActive;
        if (alarm.tmAckTime == CMsTime(0, 0)) ++nUnacked;
    });
    if (pdwUnacked != nullptr) *pdwUnacked = nUnacked;
    return static_cast<int32_t>(nActive);
}

QORCLIENTD_API int32_t GetRegionAlarmList(uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwFrom, uint32_t dwTo,
                                          uint32_t dwStart, uint32_t* pdwCount, void* pList, uint32_t* pdwTotal) {
    STANDIN_CALL(Num(dwArea), Num(dwTypeFilter), Num(dwFrom), Num(dwTo), Num(dwStart), Addr(pdwCount), Addr(pList),
                 Addr(pdwTotal));
    if (!Working(s)) return -1;
    // The simulation keeps no alarm history.
    if (pdwCount != nullptr) *pdwCount = 0;
    if (pdwTotal != nullptr) *pdwTotal = 0;
    return 0;
}

QORCLIENTD_API int32_t GetRegionRTAlarmList(uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwStart,
                                            uint32_t* pdwCount, AreaRTAlmItem* pList, uint32_t* pdwTotal) {
    STANDIN_CALL(Num(dwArea), Num(dwTypeFilter), Num(dwStart),
                 Addr(pdwCount) + (pdwCount != nullptr ? "{" + Num(*pdwCount) + "}" : std::string()), Addr(pList),
                 Addr(pdwTotal));
    if (!Working(s) || pdwCount == nullptr) return -1;
    const uint32_t nCapacity = *pdwCount;
    if (pList == nullptr && nCapacity != 0) return -1;
    DbAccess db(s);
    if (!db.Held()) return -1;
    uint32_t nMatch = 0, n = 0;
    ForEachAreaAlarm(db, dwArea, dwTypeFilter, [&](const QorStandInAlarm& alarm) {
        if (nMatch++ < dwStart || n == nCapacity) return;
        AreaRTAlmItem& item = pList[n++];
        std::memset(static_cast<void*>(&item), 0, sizeof item);  // the reserved fields are zero
        item.TagID = alarm.TagID;
        item.Type = alarm.Type;
        item.tmOccurTime = alarm.tmOccurTime;
        item.tmAckTime = alarm.tmAckTime;
    });
    *pdwCount = n;
    if (pdwTotal != nullptr) *pdwTotal = nMatch;
    return static_cast<int32_t>(n);
}

QORCLIENTD_API int32_t SetRegionRTAlarmEnable(uint32_t dwArea, uint32_t bEnable, uint32_t dwOption) {
    STANDIN_CALL(Num(dwArea), Num(bEnable), Num(dwOption));
    if (!Working(s)) return 0;
    DbAccess db(s);
    return db.SetAreaEnabled(dwArea, bEnable != 0) ? 1 : 0;
}

QORCLIENTD_API int32_t GetRegionRTAlarmEnable(uint32_t dwArea, uint32_t* pbEnable, uint32_t dwOption) {
    STANDIN_CALL(Num(dwArea), Addr(pbEnable), Num(dwOption));
    if (!Working(s) || pbEnable == nullptr) return 0;
    DbAccess db(s);
    if (!db.Held()) return 0;
    *pbEnable = db.AreaEnabled(dwArea) ? 1 : 0;
    return 1;
}

#ifndef QORCLIENTD_WITHOUT_ACK
QORCLIENTD_API int32_t SetAlmAckTimeLocal(uint32_t dwTagID, uint32_t dwType, const CMsTime* ptmOccurTime) {
    STANDIN_CALL(Num(dwTagID), Num(dwType),
                 Addr(ptmOccurTime) + (ptmOccurTime != nullptr ? "{" + TimeText(*ptmOccurTime) + "}" : std::string()));
    if (!Working(s) || ptmOccurTime == nullptr) return -1;
    DbAccess db(s);
    if (!db.Held()) return -1;
    for (QorStandInAlarm& alarm : db) {
        if (TagMatches(alarm.TagID, dwTagID) && TypeMatches(alarm.Type, dwType) &&
            OccurrenceMatches(alarm.tmOccurTime, *ptmOccurTime)) {
            alarm.tmAckTime = NowUtc();
            return 1;
        }
    }
    return 0;
}
#endif

// ---- Control interface -------------------------------------------------------------------

QORCLIENTD_API void QorStandIn_Reset() {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nState = STATE_IDLE;
    for (uint32_t& n : s.anFail) n = 0;
    s.overrides.clear();
    s.log.clear();
    s.strSeedMessage.clear();
    s.tagValues.clear();
    // The database in use is seeded again at its next use.
    if (s.pDb != nullptr) {
        DbAccess db(s);
        db.Forget();
    }
}

QORCLIENTD_API void QorStandIn_UseDatabase(const char* pszName) {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    ReleaseDb(s);
    s.bPrivateDb = pszName == nullptr;
    s.strDbName = pszName != nullptr ? pszName : "";
}

QORCLIENTD_API void QorStandIn_FailNext(int32_t nStep, uint32_t nTimes) {
    if (nStep < QORSTANDIN_INIT || nStep > QORSTANDIN_WORK) return;
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.anFail[nStep] = nTimes;
}

QORCLIENTD_API void QorStandIn_SetState(int32_t nState) {
    if (nState < STATE_IDLE || nState > STATE_WORKING) return;
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nState = nState;
}

QORCLIENTD_API int32_t QorStandIn_GetState() {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.nState;
}

QORCLIENTD_API int32_t QorStandIn_SetResult(const char* pszName, int32_t nResult, uint32_t nTimes) {
    if (pszName == nullptr) return 0;
    for (const char* pszFunction : s_apszFunctions) {
        if (std::strcmp(pszFunction, pszName) == 0) {
            StandIn& s = Instance();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.overrides[pszName] = ResultOverride{nResult, nTimes};
            return 1;
        }
    }
    return 0;
}

QORCLIENTD_API void QorStandIn_ClearResults() {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides.clear();
}

QORCLIENTD_API int32_t QorStandIn_SetAlarms(const QorStandInAlarm* pAlarms, uint32_t nCount) {
    if (pAlarms == nullptr && nCount != 0) return 0;
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (nCount > kDbAlarms) return 0;
    DbAccess db(s);
    if (!db.Held()) return 0;
    db.Replace(std::vector<QorStandInAlarm>(pAlarms, pAlarms + nCount));
    s.strSeedMessage.clear();
    return 1;
}

QORCLIENTD_API uint32_t QorStandIn_GetAlarms(QorStandInAlarm* pAlarms, uint32_t nCapacity) {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    DbAccess db(s);
    if (pAlarms != nullptr) {
        for (uint32_t i = 0; i < nCapacity && i < db.Count(); ++i) pAlarms[i] = db.Alarms()[i];
    }
    return db.Count();
}

QORCLIENTD_API int32_t QorStandIn_SeedFromFile(const char* pszPath) {
    if (pszPath == nullptr) return -1;
    std::vector<QorStandInAlarm> alarms;
    std::string strMessage;
    const bool bRead = ReadSeedFile(pszPath, &alarms, &strMessage);
    if (!bRead) ReportSeedFailure(strMessage);
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    DbAccess db(s);
    db.Replace(alarms);
    s.strSeedMessage = strMessage;
    return bRead && db.Held() ? static_cast<int32_t>(db.Count()) : -1;
}

QORCLIENTD_API uint32_t QorStandIn_SeedMessage(char* pszBuf, uint32_t nSize) {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    return CopyOut(pszBuf, nSize, s.strSeedMessage);
}

QORCLIENTD_API uint32_t QorStandIn_CallLog(char* pszBuf, uint32_t nSize) {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string strText;
    for (const std::string& strLine : s.log) {
        strText += strLine;
        strText += '\n';
    }
    return CopyOut(pszBuf, nSize, strText);
}

QORCLIENTD_API void QorStandIn_ClearLog() {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

QORCLIENTD_API void QorStandIn_Note(const char* pszText) {
    StandIn& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.push_back(pszText != nullptr ? pszText : "");
}
