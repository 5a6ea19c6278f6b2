// The stand-in real-time data client "QorClientD": the 27 functions that the data client
// adapter binds, served from a small simulated real-time database, plus a control interface
// for tests (the QorStandIn_ functions). In a plant the real data client library of the
// real-time database takes its place under the same file name.
//
// Every argument is a 32-bit value on the 32-bit target (numbers, or addresses typed as
// pointers); every function is a plain caller-cleans function exported under its plain name.
#ifndef QORNETALM_STANDIN_QORCLIENTD_H
#define QORNETALM_STANDIN_QORCLIENTD_H

#include <cstdint>

#include "QorNetAlm/MsTime.h"
#include "QorNetAlm/NetAlmRecords.h"

// The export decoration: on Windows the .def file names the exports, elsewhere they are the
// only symbols of default visibility.
#if defined(_WIN32)
#define QORCLIENTD_API extern "C"
#else
#define QORCLIENTD_API extern "C" __attribute__((visibility("default")))
#endif

// ---- Client state (start-up sequence) ------------------------------------------------------

QORCLIENTD_API int32_t InitClient(const char* pszClientName);
QORCLIENTD_API int32_t IsInitOK();
QORCLIENTD_API int32_t LinkMain();
QORCLIENTD_API int32_t IsLinkOK();
QORCLIENTD_API int32_t WorkStart();
QORCLIENTD_API int32_t IsRunning();
QORCLIENTD_API int32_t WorkClose();
// 0 idle, 1 initialised, 2 linked, 3 working.
QORCLIENTD_API int32_t GetWorkState();

// ---- Data functions ------------------------------------------------------------------------
//
// Tag value record (12 bytes): a 32-bit type code, then 8 value bytes (types 1 and 2: a
// signed 32-bit integer in the first four; other types: an IEEE 754 double).
// Tag alarm record (18 bytes): TagID (32), Type (16), occurrence CMsTime, acknowledgement CMsTime.
// Real-time alarm record (26 bytes): area (32), TagID (32), Type (16), the two times, 4 zero bytes.

QORCLIENTD_API int32_t ReadTagData(uint32_t dwTagID, void* pValue, uint32_t dwOption, uint32_t* pdwQuality);
QORCLIENTD_API int32_t WriteTagData(uint32_t dwTagID, const void* pValue, uint32_t dwOption);
QORCLIENTD_API int32_t GetEventData(uint32_t dwEventID, void* pEvent);
QORCLIENTD_API int32_t ReadTagAlm(uint32_t dwTagID, void* pAlarms, uint32_t dwCount, uint32_t dwOption);
QORCLIENTD_API int32_t GetRTAlmList(uint32_t dwCount, void* pAlarms);
QORCLIENTD_API int32_t ReadTagDataFromCache(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, void* pData,
                                            uint32_t dwArg5, uint32_t dwArg6);
QORCLIENTD_API int32_t GetTagRTInfo(uint32_t dwTagID, void* pInfo);
QORCLIENTD_API int32_t SetTagBitSwitch(uint32_t dwTagID, uint32_t dwBits);
QORCLIENTD_API int32_t EnableEvent(uint32_t dwEventID, uint32_t bEnable);
QORCLIENTD_API int32_t GetTaskRTInfo(uint32_t dwTaskID, void* pInfo);
QORCLIENTD_API int32_t EnableTask(uint32_t dwTaskID, uint32_t bEnable);
QORCLIENTD_API int32_t GetRegionRTAlarmState(uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwOption,
                                             uint32_t* pdwUnacked);
QORCLIENTD_API int32_t GetRegionAlarmList(uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwFrom, uint32_t dwTo,
                                          uint32_t dwStart, uint32_t* pdwCount, void* pList, uint32_t* pdwTotal);
// dwTypeFilter 0xFFFF: every type; dwStart: matches to skip; *pdwCount: capacity in, filled out.
QORCLIENTD_API int32_t GetRegionRTAlarmList(uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwStart,
                                            uint32_t* pdwCount, AreaRTAlmItem* pList, uint32_t* pdwTotal);
QORCLIENTD_API int32_t SetRegionRTAlarmEnable(uint32_t dwArea, uint32_t bEnable, uint32_t dwOption);
QORCLIENTD_API int32_t GetRegionRTAlarmEnable(uint32_t dwArea, uint32_t* pbEnable, uint32_t dwOption);
QORCLIENTD_API int32_t GetTagBasicInfoByID(uint32_t dwTagID, void* pInfo);
QORCLIENTD_API int32_t GetTagSpecInfoByID(uint32_t dwTagID, uint32_t dwKind, void* pInfo);
// 1 when an alarm of that tag, type and occurrence time was found and acknowledged now; an
// occurrence time with milliseconds 0 stands for any in its whole second.
QORCLIENTD_API int32_t SetAlmAckTimeLocal(uint32_t dwTagID, uint32_t dwType, const CMsTime* ptmOccurTime);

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
