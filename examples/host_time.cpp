// A host in C++ that links the library and stamps its alarms with CMsTime::SetNow: the archive
// that defines the time values' out-of-line members comes with QorNetAlm::QorNetAlm (and with
// pkg-config qornetalm). It is the real-time host and an operator in one process: it publishes
// two alarms, takes them out again and checks that they came back as sent.
//   c++ host_time.cpp $(pkg-config --cflags --libs qornetalm) -o host_time
#include <qornetalm/qornetalm.h>
#include "pause.h"

#include <cstdio>
#include <ctime>
#include <string>

// The include root is the folder above the headers, so their own names stay off a host's path.
#if __has_include(<QorTypes.h>) || __has_include(<MsTime.h>)
#error "the installed headers' own folder is on the include path: include them as <qornetalm/...>"
#endif

namespace {

constexpr int kAlarmCount = 2;
constexpr int kInitTries = 20;

// SetNow reads the local clock and converts it back to calendar seconds.
bool IsNow(const CMsTime& tm) {
    const long long llNow = static_cast<long long>(std::time(nullptr));
    return tm.m_tSeconds >= llNow - 2 && tm.m_tSeconds <= llNow + 2 && tm.m_nMilliSec >= 0 && tm.m_nMilliSec <= 999;
}

}  // namespace

int main() {
    std::printf("host_time: compiled against QorNetAlm %s\n", QORNETALM_VERSION_STRING);
    NetAlmItem sent[kAlarmCount] = {};
    for (int i = 0; i < kAlarmCount; ++i) {
        sent[i].dwAlmTagID = MakeAlmTagID(24042u + static_cast<uint32_t>(i), 3);
        sent[i].tmOccurTime.SetNow();
        if (!IsNow(sent[i].tmOccurTime)) {
            std::fprintf(stderr, "host_time: SetNow gave %d.%03d, not the present time\n",
                         static_cast<int>(sent[i].tmOccurTime.m_tSeconds),
                         static_cast<int>(sent[i].tmOccurTime.m_nMilliSec));
            return 1;
        }
    }

    if (InitRTNetAlm() != 1) {
        std::fprintf(stderr, "host_time: InitRTNetAlm failed\n");
        return 3;
    }
    for (int nTries = 0; InitOPNetAlm() != 1; ++nTries) {
        if (nTries == kInitTries) {
            std::fprintf(stderr, "host_time: InitOPNetAlm kept returning 0 (is the data client library installed?)\n");
            CloseRTNetAlm();
            return 3;
        }
        PauseMs(100);  // no real-time host or data client yet: ask again after a pause
    }
    uint32_t dwReSize = 0;
    const int nAdded = AddNetAlmList(sent, sizeof sent, &dwReSize, 0);
    NetAlmItem got[8] = {};
    const int nTaken = GetNetAlmList(got, sizeof got, &dwReSize, 0);
    CloseOPNetAlm();
    CloseRTNetAlm();

    std::printf("host_time: added %d bytes, took %d bytes\n", nAdded, nTaken);
    bool bAsSent = nAdded == static_cast<int>(sizeof sent) && nTaken == static_cast<int>(sizeof sent);
    for (int i = 0; bAsSent && i < kAlarmCount; ++i) {
        const std::string strLocal = got[i].tmOccurTime.FormatLocal("%Y-%m-%d %H:%M:%S");
        std::printf("host_time: tag %u type %u occurred %s.%03d\n", AlmTagIDTag(got[i].dwAlmTagID),
                    AlmTagIDType(got[i].dwAlmTagID), strLocal.c_str(), static_cast<int>(got[i].tmOccurTime.m_nMilliSec));
        bAsSent = got[i].dwAlmTagID == sent[i].dwAlmTagID && got[i].tmOccurTime == sent[i].tmOccurTime &&
                  !strLocal.empty();
    }
    return bAsSent ? 0 : 1;
}
