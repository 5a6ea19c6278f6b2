// One logged session of both endpoints in this process, the same steps in every build: every
// debug log on, the log clocks fixed, the real-time side up, the operator side publishing the
// image's records and the real-time side taking them. What it leaves in the log files is to be
// the same bytes whichever build ran it.
#ifndef QORNETALM_TESTS_BITNESS_BITNESSSESSION_H
#define QORNETALM_TESTS_BITNESS_BITNESSSESSION_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/OPNetAlm.h"
#include "QorNetAlm/RTNetAlm.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "bitness/BitnessImage.h"
#include "support/TestSupport.h"

namespace BitnessImage {

// The logs the session writes: the endpoints' (at c:\) and their queues' (current directory).
inline constexpr const char* kSessionLogs[] = {"c:\\ZikNetAlmRtdcT.txt", "c:\\ZikNetAlmOPT.txt", "ZikMemRTNetD.txt",
                                               "ZikMemOPNetD.txt"};

inline void RemoveSessionLogs() {
    for (const char* pszName : kSessionLogs) QorTestSupport::RemoveFile(QorPlatform::LogFilePath(pszName));
}

// Every line stamped 2023-11-15 01:05:03 UTC, 7 ms.
inline int64_t SessionCalendar() { return 1700010303; }
inline uint16_t SessionMs() { return 7; }

// False when a step did not give what it should.
inline bool RunLoggedSession() {
    QorTest::SetCalendarSource(SessionCalendar);
    QorTest::SetUtcMillisecondsSource(SessionMs);
    QorTest::SetDebugSettings(1, 0);
    bool bOk = false;
    {
        CRTNetAlm rt;
        COPNetAlm op;
        const std::vector<NetAlmItem> items = Items();
        const uint32_t dwBytes = static_cast<uint32_t>(items.size() * sizeof(NetAlmItem));
        NetAlmItem out[kRecordCount + 4];
        uint32_t dwAdded = 0, dwTaken = 0;
        bOk = rt.InitRTNetAlm() == 1 && op.InitOPNetAlm() == 1 &&
              op.AddNetAlmList(items.data(), dwBytes, &dwAdded, 0) == static_cast<int>(dwBytes) &&
              rt.GetNetAlmList(out, sizeof out, &dwTaken, 0) == static_cast<int>(dwBytes) && dwAdded == dwBytes &&
              dwTaken == dwBytes && std::memcmp(out, items.data(), dwBytes) == 0;
        op.CloseOPNetAlm();
        rt.CloseRTNetAlm();
    }
    QorTest::SetDebugSettings(0, 0);
    QorTest::Reset();
    return bOk;
}

}  // namespace BitnessImage

#endif
