// The stand-in real-time data client "QorClientD": the 27 functions that the data client
// adapter binds (the list in QorNetAlm/QorClientFunctions.h), served from a small simulated
// real-time database, plus a control interface for tests (the QorStandIn_ functions). In a
// plant the real data client library of the real-time database takes its place under the same
// file name.
#ifndef QORNETALM_STANDIN_QORCLIENTD_H
#define QORNETALM_STANDIN_QORCLIENTD_H

#include <cstdint>

#include "QorNetAlm/MsTime.h"
#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/QorClientFunctions.h"

// The export decoration: on Windows the .def file names the exports, elsewhere they are the
// only symbols of default visibility.
#if defined(_WIN32)
#define QORCLIENTD_API extern "C"
#else
#define QORCLIENTD_API extern "C" __attribute__((visibility("default")))
#endif

// The 27 functions of the data client, as the list declares them.
#define QORCLIENTD_DECLARE(name, ret, params) QORCLIENTD_API ret name params;
QOR_CLIENT_FUNCTIONS(QORCLIENTD_DECLARE)
#undef QORCLIENTD_DECLARE

// ---- Control interface for tests -----------------------------------------------------------

#pragma pack(push, 1)
// One active alarm of the simulated database.
struct QorStandInAlarm {
    uint32_t dwArea;
    uint32_t TagID;
    uint16_t Type;
    CMsTime tmOccurTime;
    CMsTime tmAckTime;  // 0.000: not acknowledged
};
#pragma pack(pop)
static_assert(sizeof(QorStandInAlarm) == 22, "QorStandInAlarm is 22 bytes");

enum QorStandInStep : int32_t { QORSTANDIN_INIT = 1, QORSTANDIN_LINK = 2, QORSTANDIN_WORK = 3 };

// Back to a freshly loaded client: idle, no pending failure or result, empty call log; the
// alarm database in use is seeded again at its next use, from QORCLIENTD_ALARMS (or the
// built-in sample).
QORCLIENTD_API void QorStandIn_Reset();
// This process uses the machine's alarm database of that name from now on (a process starts on
// QORCLIENTD_DB's, or "QorClientD_DB"); null: a private table of its own, as a test needs that
// runs beside others.
QORCLIENTD_API void QorStandIn_UseDatabase(const char* pszName);
// The next nTimes calls of that start-up step leave the state as it is and return 0.
QORCLIENTD_API void QorStandIn_FailNext(int32_t nStep, uint32_t nTimes);
// Puts the client straight into a state (0 idle to 3 working), as if the database moved it.
QORCLIENTD_API void QorStandIn_SetState(int32_t nState);
QORCLIENTD_API int32_t QorStandIn_GetState();
// The named function of the 27 returns nResult and does nothing else, for the next nTimes
// calls (0: until cleared). 0 for a name that is not one of the 27.
QORCLIENTD_API int32_t QorStandIn_SetResult(const char* pszName, int32_t nResult, uint32_t nTimes);
QORCLIENTD_API void QorStandIn_ClearResults();
// Replaces the alarm table of the database in use (areas all switched on again).
QORCLIENTD_API int32_t QorStandIn_SetAlarms(const QorStandInAlarm* pAlarms, uint32_t nCount);
// Copies up to nCapacity alarms of the table; returns how many it holds.
QORCLIENTD_API uint32_t QorStandIn_GetAlarms(QorStandInAlarm* pAlarms, uint32_t nCapacity);
// Seeds the database in use from a file, as its first use does from QORCLIENTD_ALARMS. The
// number of alarms, or -1 (message on standard error, empty table).
QORCLIENTD_API int32_t QorStandIn_SeedFromFile(const char* pszPath);
// The last seeding message ("" when the last seeding went well); returns its length.
QORCLIENTD_API uint32_t QorStandIn_SeedMessage(char* pszBuf, uint32_t nSize);
// The calls received, one line each: Name(arg,arg,...). Numbers in decimal, addresses as @hex
// or null, the client name in quotes, the count of GetRegionRTAlarmList and the time of
// SetAlmAckTimeLocal followed by the value read there in braces. Returns the full length;
// copies at most nSize - 1 bytes and a terminating zero.
QORCLIENTD_API uint32_t QorStandIn_CallLog(char* pszBuf, uint32_t nSize);
QORCLIENTD_API void QorStandIn_ClearLog();
// Adds a line of the caller's own to the call log (a test marks its own events in order).
QORCLIENTD_API void QorStandIn_Note(const char* pszText);

#endif
