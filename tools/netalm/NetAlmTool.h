// What the netalm commands share: exit codes, numbers and times as a user types and reads
// them, the sequence stamp of generated alarms, stopping, and finding out why a side does not
// start.
#ifndef QORNETALM_TOOLS_NETALM_NETALMTOOL_H
#define QORNETALM_TOOLS_NETALM_NETALMTOOL_H

#include "Clock.h"
#include "Numbers.h"

#include <qornetalm/IQorNetAlm.h>
#include <qornetalm/inspect.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace NetAlmTool {

// 130 and 143 (an interrupt) come from InterruptArrived.
enum ExitCode { kOk = 0, kCheckFailed = 1, kUsage = 2, kCannotStart = 3, kNoHost = 4, kHostAlreadyUp = 5 };
// What a command ends with when the demo that started it went away.
constexpr int kInterrupted = 130;

// ---- Numbers ------------------------------------------------------------------------------

// Milliseconds as seconds for a reader: "3", "0.1", "2.25".
std::string SecondsText(long long nMs);

// ---- Text ---------------------------------------------------------------------------------

// "1 alarm", "2 alarms"; pszMany for words that do not take an s ("batches").
std::string Count(uint64_t n, const char* pszOne, const char* pszMany = nullptr);
// A time with its milliseconds and its zone: "2023-11-14 22:13:20.125 +08:00" in the local zone,
// or "... UTC" with bUtc; "-" for none (0). bIso: "2023-11-14T22:13:20.125+08:00" or "...Z".
std::string TimeText(const CMsTime& t, bool bUtc, bool bIso = false);
// The present time, as TimeText writes it.
std::string NowText(bool bUtc, bool bIso = false);
// One object on one line, its members in the order added.
class Json {
public:
    Json& Add(const char* pszKey, const std::string& strValue);
    Json& Add(const char* pszKey, const char* pszValue) { return Add(pszKey, std::string(pszValue)); }
    Json& Add(const char* pszKey, bool bValue);
    Json& Add(const char* pszKey, long long nValue);
    Json& Add(const char* pszKey, unsigned long long nValue);
    Json& Add(const char* pszKey, int nValue) { return Add(pszKey, static_cast<long long>(nValue)); }
    Json& Add(const char* pszKey, unsigned nValue) { return Add(pszKey, static_cast<unsigned long long>(nValue)); }
    Json& Add(const char* pszKey, double dValue, int nDecimals);
    Json& Add(const char* pszKey, const Json& object);
    Json& AddNull(const char* pszKey);
    std::string Text() const { return "{" + m_strMembers + "}"; }

private:
    Json& Raw(const char* pszKey, const std::string& strValue);
    std::string m_strMembers;
};

// ---- Alarms -------------------------------------------------------------------------------

// Generated alarms carry publisher P in their type and sequence number N in their tag, and a
// stamp in the acknowledgement time that no real time has: N seconds, -(1000 + P)
// milliseconds. Only stamped alarms are order-checked; hand-typed ones are merely counted.
NetAlmItem StampedAlarm(uint32_t dwPublisher, uint32_t dwSequence);
bool IsStamped(const NetAlmItem& item);
// "tag 24042 type 3 occurred ... acknowledged ...", or for a stamped one its publisher and
// sequence number in place of the acknowledgement.
std::string AlarmText(const NetAlmItem& item, bool bUtc);

// ---- Stopping -----------------------------------------------------------------------------

// A command started by 'netalm demo' also stops when the demo's stop event loses its creator.
void WatchStopEvent(const std::string& strName);
// The exit code to stop with (an interrupt's, or kInterrupted when the demo went away), or 0.
int StopRequested();
// What stopped the command: "an interrupt (Ctrl-C)", ...; empty while nothing has.
std::string StopText();
// Ends a command's JSON summary with what stopped it (null: nothing) and its exit code, prints
// it on standard output and answers that exit code.
int PrintSummary(Json& json, int nExit);
// Sleeps in short steps; false when a stop came first.
bool SleepUnlessStopped(uint32_t dwMilliseconds);

// ---- Sides --------------------------------------------------------------------------------

// Loads the library, or says which file was tried where and why it failed.
bool LoadQorNetAlm(IQorNetAlm* pLib, const char* pszCommand);
// Whether a real-time host is up: the presence event is there and its creator lives. Only
// looks; changes nothing.
bool RealTimeHostUp();
// What stands in the way of the named objects: another user's object, one of another kind, a
// stopped holder of a name's guard. True when something was said.
bool ExplainNames(const char* pszCommand);
bool ExplainNames(const char* pszCommand, const QorInspect::InitProblems& why);
// Starts the operator side, waiting up to nWaitMs for a real-time host; strRole names this
// station on pHuman ("op1", "area", "ack"). kOk, or the exit code with the reason said: the
// data client missing (kCannotStart, at once: waiting cannot help), no real-time host
// (kNoHost), a host up but the side still not starting (kCannotStart), or a stop.
int StartOperatorSide(IQorNetAlm& lib, const char* pszCommand, long long nWaitMs, const std::string& strRole,
                      FILE* pHuman);
// Reads data area dwArea's active alarms (as many as one call hands over here) into *pList:
// GetAreaRTAlmList's result.
int ReadArea(IQorNetAlm& lib, uint32_t dwArea, std::vector<NetAlmItem>* pList);

}  // namespace NetAlmTool

#endif
