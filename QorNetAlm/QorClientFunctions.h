// The 27 functions of the real-time data client library, in the order the adapter looks them
// up: X(name, return type, (parameters)). The adapter binds them from this list, the stand-in
// declares them from it, and the build reads the names of its rows for the stand-in's export
// lists (one row a line, "X(" first on it).
//
// Every argument is a 32-bit value on the 32-bit target (numbers, or addresses typed as
// pointers); every function is a plain caller-cleans function exported under its plain name.
//
// Records of the data functions:
//   tag value (12 bytes): a 32-bit type code, then 8 value bytes (types 1 and 2: a signed
//     32-bit integer in the first four; other types: an IEEE 754 double);
//   tag alarm (18 bytes): TagID (32), Type (16), occurrence CMsTime, acknowledgement CMsTime;
//   real-time alarm (26 bytes): area (32), TagID (32), Type (16), the two times, 4 zero bytes;
//   area alarm: AreaRTAlmItem (36 bytes).
#ifndef QORNETALM_QORCLIENTFUNCTIONS_H
#define QORNETALM_QORCLIENTFUNCTIONS_H

#include <cstdint>

#include "QorNetAlm/MsTime.h"
#include "QorNetAlm/NetAlmRecords.h"

// GetWorkState: 0 idle, 1 initialised, 2 linked, 3 working.
// GetRegionRTAlarmList: dwTypeFilter 0xFFFF for every type; dwStart matches to skip; *pdwCount
//   the capacity in, the number filled out.
// SetAlmAckTimeLocal: 1 when an alarm of that tag, type and occurrence time was found and
//   acknowledged now; an occurrence time with milliseconds 0 stands for any in its whole second.
#define QOR_CLIENT_FUNCTIONS(X)                                                                                 \
    X(InitClient, int32_t, (const char* pszClientName))                                                        \
    X(IsInitOK, int32_t, ())                                                                                   \
    X(LinkMain, int32_t, ())                                                                                   \
    X(IsLinkOK, int32_t, ())                                                                                   \
    X(WorkStart, int32_t, ())                                                                                  \
    X(IsRunning, int32_t, ())                                                                                  \
    X(WorkClose, int32_t, ())                                                                                  \
    X(ReadTagData, int32_t, (uint32_t dwTagID, void* pValue, uint32_t dwOption, uint32_t* pdwQuality))         \
    X(WriteTagData, int32_t, (uint32_t dwTagID, const void* pValue, uint32_t dwOption))                        \
    X(GetWorkState, int32_t, ())                                                                               \
    X(GetEventData, int32_t, (uint32_t dwEventID, void* pEvent))                                               \
    X(ReadTagAlm, int32_t, (uint32_t dwTagID, void* pAlarms, uint32_t dwCount, uint32_t dwOption))             \
    X(GetRTAlmList, int32_t, (uint32_t dwCount, void* pAlarms))                                                \
    X(ReadTagDataFromCache, int32_t,                                                                           \
      (uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, void* pData, uint32_t dwArg5, uint32_t dwArg6))      \
    X(GetTagRTInfo, int32_t, (uint32_t dwTagID, void* pInfo))                                                  \
    X(SetTagBitSwitch, int32_t, (uint32_t dwTagID, uint32_t dwBits))                                           \
    X(EnableEvent, int32_t, (uint32_t dwEventID, uint32_t bEnable))                                            \
    X(GetTaskRTInfo, int32_t, (uint32_t dwTaskID, void* pInfo))                                                \
    X(EnableTask, int32_t, (uint32_t dwTaskID, uint32_t bEnable))                                              \
    X(GetRegionRTAlarmState, int32_t,                                                                          \
      (uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwOption, uint32_t* pdwUnacked))                       \
    X(GetRegionRTAlarmList, int32_t,                                                                           \
      (uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwStart, uint32_t* pdwCount, AreaRTAlmItem* pList,     \
       uint32_t* pdwTotal))                                                                                    \
    X(GetRegionAlarmList, int32_t,                                                                             \
      (uint32_t dwArea, uint32_t dwTypeFilter, uint32_t dwFrom, uint32_t dwTo, uint32_t dwStart,               \
       uint32_t* pdwCount, void* pList, uint32_t* pdwTotal))                                                   \
    X(SetRegionRTAlarmEnable, int32_t, (uint32_t dwArea, uint32_t bEnable, uint32_t dwOption))                 \
    X(GetRegionRTAlarmEnable, int32_t, (uint32_t dwArea, uint32_t* pbEnable, uint32_t dwOption))               \
    X(GetTagBasicInfoByID, int32_t, (uint32_t dwTagID, void* pInfo))                                           \
    X(GetTagSpecInfoByID, int32_t, (uint32_t dwTagID, uint32_t dwKind, void* pInfo))                           \
    X(SetAlmAckTimeLocal, int32_t, (uint32_t dwTagID, uint32_t dwType, const CMsTime* ptmOccurTime))

#endif
