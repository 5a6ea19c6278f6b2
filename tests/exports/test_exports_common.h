// What the tests through the exports share with loader_child: the records whose bytes say who
// made them, and the log files that no export may create at the default settings.
#ifndef QORNETALM_TESTS_TEST_EXPORTS_COMMON_H
#define QORNETALM_TESTS_TEST_EXPORTS_COMMON_H

#include <cstdint>
#include <cstring>

#include "QorNetAlm/NetAlmRecords.h"
#include "support/ChildExit.h"
#include "support/SeqItems.h"

namespace ExportsTest {

// Record seq of a producer: the producer in the type, seq in the tag, and times whose
// milliseconds run through 0 to 999 (the acknowledgement time sometimes 0.000).
inline NetAlmItem MakeRecord(uint32_t dwProducer, uint32_t dwSeq) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(dwSeq & 0xFFFFFFu, dwProducer);
    item.tmOccurTime = CMsTime(static_cast<int32_t>(1700000000u + dwSeq), static_cast<int16_t>(dwSeq % 1000u));
    item.tmAckTime = dwSeq % 3u == 0
                         ? CMsTime(0, 0)
                         : CMsTime(static_cast<int32_t>(1800000000u + dwSeq), static_cast<int16_t>((dwSeq * 7u + 1u) % 1000u));
    return item;
}

using QorTestSupport::SameBytes;

// Every debug log the library can write: the first four at c:\ (on POSIX, the build's log
// directory), the last three in the host's current directory.
inline constexpr const char* kLogNames[] = {
    "c:\\ZikNetAlmOPT.txt",       "c:\\ZikNetAlmOPAckT.txt", "c:\\ZikNetAlmRtdcT.txt",
    "c:\\ZikNetAlmRtdcCountT.txt", "ZikMemOPNetD.txt",        "ZikMqOPNetD.txt",
    "ZikMemRTNetD.txt",
};

// Exit codes of loader_child.
using enum QorTestSupport::ChildExit;

}  // namespace ExportsTest

#endif
