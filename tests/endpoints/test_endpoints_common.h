// What the endpoint tests share: the log texts as the files hold them, the fixed log clocks,
// log file reading, a control section for child processes, and records whose bytes say who
// made them (those from support/SeqItems.h).
#ifndef QORNETALM_TESTS_TEST_ENDPOINTS_COMMON_H
#define QORNETALM_TESTS_TEST_ENDPOINTS_COMMON_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/CtlWords.h"
#include "support/MappedSection.h"
#include "support/SeqItems.h"
#include "support/TestSupport.h"

namespace EndpointTest {

// ---- Log texts ------------------------------------------------------------------------------
//
// The log formats as code-page-936 bytes, produced with `iconv -f UTF-8 -t CP936` from the
// UTF-8 text in the comment above each (this file is compiled with the default UTF-8 execution
// character set, so the bytes are spelled out). No GBK byte equals '%', so they are printf
// formats as they stand.
// 得到网络实时报警列表 TagID = %d , tmOccurTime %s ,tmAckTime %s 
inline constexpr char kRtGot[] = "\xb5\xc3\xb5\xbd\xcd\xf8\xc2\xe7\xca\xb5\xca\xb1\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed TagID = %d , tmOccurTime %s ,tmAckTime %s ";
// Err 得到网络实时报警列表  Get空了/读超时 ！i=%d ,*dwReSize=%d 
inline constexpr char kRtEmpty[] = "Err \xb5\xc3\xb5\xbd\xcd\xf8\xc2\xe7\xca\xb5\xca\xb1\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed  Get\xbf\xd5\xc1\xcb/\xb6\xc1\xb3\xac\xca\xb1 \xa3\xa1i=%d ,*dwReSize=%d ";
// Err 得到网络实时报警列表 Get异常 ！lReturn=%d 
inline constexpr char kRtFault[] = "Err \xb5\xc3\xb5\xbd\xcd\xf8\xc2\xe7\xca\xb5\xca\xb1\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed Get\xd2\xec\xb3\xa3 \xa3\xa1lReturn=%d ";
// 得到的网络实时报警列表总数发生变化 i=%d ,*dwReSize=%d 
inline constexpr char kRtCount[] = "\xb5\xc3\xb5\xbd\xb5\xc4\xcd\xf8\xc2\xe7\xca\xb5\xca\xb1\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed\xd7\xdc\xca\xfd\xb7\xa2\xc9\xfa\xb1\xe4\xbb\xaf i=%d ,*dwReSize=%d ";
// "InitRTNetAlm 保留队列中等待的网络报警 i=%d "
inline constexpr char kRtKept[] = "InitRTNetAlm \xb1\xa3\xc1\xf4\xb6\xd3\xc1\xd0\xd6\xd0\xb5\xc8\xb4\xfd\xb5\xc4\xcd\xf8\xc2\xe7\xb1\xa8\xbe\xaf i=%d ";
// 添加网络报警列表 Pos: %d, TagID: %d, Type : %d, tmOccurTime: %s 
inline constexpr char kOpAdded[] = "\xcc\xed\xbc\xd3\xcd\xf8\xc2\xe7\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed Pos: %d, TagID: %d, Type : %d, tmOccurTime: %s ";
// Err 添加网络报警列表 Add队列满/写超时！i=%d ,*dwReSize=%d 
inline constexpr char kOpFull[] = "Err \xcc\xed\xbc\xd3\xcd\xf8\xc2\xe7\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed Add\xb6\xd3\xc1\xd0\xc2\xfa/\xd0\xb4\xb3\xac\xca\xb1\xa3\xa1i=%d ,*dwReSize=%d ";
// Err 添加网络报警列表 Add异常！lReturn=%d 
inline constexpr char kOpAddFault[] = "Err \xcc\xed\xbc\xd3\xcd\xf8\xc2\xe7\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed Add\xd2\xec\xb3\xa3\xa3\xa1lReturn=%d ";
// 添加网络报警列表完成 共添加 i=%d ,*dwReSize=%d 
inline constexpr char kOpAddDone[] = "\xcc\xed\xbc\xd3\xcd\xf8\xc2\xe7\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed\xcd\xea\xb3\xc9 \xb9\xb2\xcc\xed\xbc\xd3 i=%d ,*dwReSize=%d ";
// 得到数据域的实时报警列表 dwArea: %d 
inline constexpr char kOpArea[] = "\xb5\xc3\xb5\xbd\xca\xfd\xbe\xdd\xd3\xf2\xb5\xc4\xca\xb5\xca\xb1\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed dwArea: %d ";
// 添加网络报警列表 TagID: %d, Type : %d, tmOccurTime: %s, tmAckTime: %s 
inline constexpr char kOpTrace[] = "\xcc\xed\xbc\xd3\xcd\xf8\xc2\xe7\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed TagID: %d, Type : %d, tmOccurTime: %s, tmAckTime: %s ";
// 添加报警确认列表 Pos: %d, dwAlmTagID: %d, tmOccurTime: %s 
inline constexpr char kAckAdded[] = "\xcc\xed\xbc\xd3\xb1\xa8\xbe\xaf\xc8\xb7\xc8\xcf\xc1\xd0\xb1\xed Pos: %d, dwAlmTagID: %d, tmOccurTime: %s ";
// Err 添加报警确认列表 %d 
inline constexpr char kAckAddFault[] = "Err \xcc\xed\xbc\xd3\xb1\xa8\xbe\xaf\xc8\xb7\xc8\xcf\xc1\xd0\xb1\xed %d ";
// 得到报警确认列表 OnTimer广播 Pos: %d, TagID: %d, Type : %d, tmOccurTime: %s 
inline constexpr char kAckGot[] = "\xb5\xc3\xb5\xbd\xb1\xa8\xbe\xaf\xc8\xb7\xc8\xcf\xc1\xd0\xb1\xed OnTimer\xb9\xe3\xb2\xa5 Pos: %d, TagID: %d, Type : %d, tmOccurTime: %s ";
// Err 得到报警确认列表 OnTimer广播  Get空了/读超时 ！i=%d ,*dwReSize=%d 
inline constexpr char kAckEmpty[] = "Err \xb5\xc3\xb5\xbd\xb1\xa8\xbe\xaf\xc8\xb7\xc8\xcf\xc1\xd0\xb1\xed OnTimer\xb9\xe3\xb2\xa5  Get\xbf\xd5\xc1\xcb/\xb6\xc1\xb3\xac\xca\xb1 \xa3\xa1i=%d ,*dwReSize=%d ";
// Err 得到报警确认列表 OnTimer广播 Get异常 ！lReturn=%d 
inline constexpr char kAckFault[] = "Err \xb5\xc3\xb5\xbd\xb1\xa8\xbe\xaf\xc8\xb7\xc8\xcf\xc1\xd0\xb1\xed OnTimer\xb9\xe3\xb2\xa5 Get\xd2\xec\xb3\xa3 \xa3\xa1lReturn=%d ";

inline std::string Fmt(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* pszFormat, ...) {
    char szBuf[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szBuf, sizeof szBuf, pszFormat, args);
    va_end(args);
    return szBuf;
}

// ---- Log files ------------------------------------------------------------------------------

inline const char* const kRtLog = "c:\\ZikNetAlmRtdcT.txt";
inline const char* const kRtCountLog = "c:\\ZikNetAlmRtdcCountT.txt";
inline const char* const kOpLog = "c:\\ZikNetAlmOPT.txt";
inline const char* const kOpAckLog = "c:\\ZikNetAlmOPAckT.txt";
inline const char* const kRtQueueLog = "ZikMemRTNetD.txt";
inline const char* const kOpQueueLog = "ZikMemOPNetD.txt";
inline const char* const kAckQueueLog = "ZikMqOPNetD.txt";
inline const std::vector<const char*>& AllLogs() {
    static const std::vector<const char*> kLogs = {kRtLog,      kRtCountLog, kOpLog,      kOpAckLog,
                                                    kRtQueueLog, kOpQueueLog, kAckQueueLog};
    return kLogs;
}

inline std::string LogPath(const char* pszName) { return QorPlatform::LogFilePath(pszName); }
inline bool LogExists(const char* pszName) { return QorTestSupport::FileExists(LogPath(pszName)); }
inline void RemoveLogs() {
    for (const char* pszName : AllLogs()) QorTestSupport::RemoveFile(LogPath(pszName));
}

// The whole file as bytes in a string.
inline std::string LogBytes(const char* pszName) {
    const std::vector<unsigned char> v = QorTestSupport::ReadFileBytes(LogPath(pszName));
    return std::string(v.begin(), v.end());
}

// The log clocks, fixed: every line is stamped 09:05:03 007ms local time (TZ=CST-8).
inline constexpr int64_t kStampCalendar = 1700010303;  // 2023-11-15 01:05:03 UTC
inline uint16_t StampMs() { return 7; }
inline int64_t StampCalendar() { return kStampCalendar; }
inline void FixLogClocks() {
    QorTest::SetUtcMillisecondsSource(StampMs);
    QorTest::SetCalendarSource(StampCalendar);
}
inline std::string Line(const std::string& strText) { return "09:05:03 007ms " + strText + "\r\n"; }
inline std::string Lines(const std::vector<std::string>& texts) {
    std::string s;
    for (const std::string& t : texts) s += Line(t);
    return s;
}

// ---- Records and the control section for child processes -----------------------------------

using QorTestSupport::CheckSeqItem;
using QorTestSupport::CtlAdd;
using QorTestSupport::CtlLoad;
using QorTestSupport::CtlStore;
using QorTestSupport::kStatusAccepted;
using QorTestSupport::kStatusRefused;
using QorTestSupport::kStatusUntried;
using QorTestSupport::MakeSeqItem;
using QorTestSupport::SameBytes;
using QorTestSupport::SeqList;
using QorTestSupport::WaitAtLeast;

inline constexpr uint32_t kMaxProducers = 4;
inline constexpr uint32_t kMaxRecords = 60000;  // per producer

struct EndpointCtl {
    int32_t lReady;        // children that are set up (each adds 1)
    int32_t lGo;           // parent: start now
    int32_t lRelease;      // parent: let go and end
    int32_t lRtStarting;   // parent: set before it calls InitRTNetAlm
    int32_t lZeroes;       // child: InitOPNetAlm calls that returned 0
    int32_t lEarlyOne;     // child: an InitOPNetAlm returned 1 before lRtStarting was set
    int32_t lStep;         // child: how far a scripted role got
    int32_t alResult[16];  // child: results of its operations, in order
    int32_t alDone[kMaxProducers];  // producers: records offered so far
    uint8_t abyStatus[kMaxProducers][kMaxRecords];
};

using CCtlSection = QorTestSupport::CSectionOf<EndpointCtl>;

}  // namespace EndpointTest

#endif
