// A Linux operator host in C++ that broadcasts its acknowledgements through an MQTT broker with
// the acknowledgement pump (QorNetAlm::AckPump; libmosquitto). It is the real-time host and an
// operator in one process, reports one acknowledgement and lets the pump take it on its timer.
// No broker needs to answer: what the broker has not confirmed waits in the spool, and the next
// start of the pump finds it there.
//   host_ackpump [HOST:PORT]      (127.0.0.1:1883)
#include <qornetalm/IQorNetAlm.h>
#include <qornetalm/ackpump.h>
#include "pause.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kInitTries = 20;
constexpr int kTimerTicks = 50;

}  // namespace

int main(int argc, char** argv) {
    QorBridge::AckPumpOptions options;
    const std::string strBroker = argc > 1 ? argv[1] : "127.0.0.1:1883";
    const size_t nColon = strBroker.rfind(':');
    options.broker.strHost = strBroker.substr(0, nColon);
    options.broker.nPort = nColon == std::string::npos ? 1883 : std::atoi(strBroker.c_str() + nColon + 1);
    options.wStation = 7;
    options.strSpool = "host_ackpump-" + std::to_string(getpid()) + ".spool";

    IQorNetAlm lib;
    if (!lib.Load() || lib.InitRTNetAlm() != 1) {
        std::fprintf(stderr, "host_ackpump: the library cannot be loaded or its real-time side not started\n");
        return 3;
    }
    for (int nTries = 0; lib.InitOPNetAlm() != 1; ++nTries) {
        if (nTries == kInitTries) {
            std::fprintf(stderr, "host_ackpump: InitOPNetAlm kept returning 0 (is the data client library installed?)\n");
            lib.CloseRTNetAlm();
            return 3;
        }
        PauseMs(100);  // no real-time host or data client yet: ask again after a pause
    }
    const int nSlot = lib.AddAlmAck(MakeAlmTagID(24042, 3), 1700000000);

    QorBridge::AckPump pump;
    pump.onNote = [](const std::string& strText) { std::printf("host_ackpump: pump: %s\n", strText.c_str()); };
    bool bStarted = pump.Start(lib, options);
    int nTaken = 0;
    for (int i = 0; bStarted && i < kTimerTicks && pump.Unconfirmed() + static_cast<size_t>(nTaken) == 0; ++i) {
        const int n = pump.Pump();  // the host's timer
        if (n > 0) nTaken += n;
        usleep(20000);
    }
    pump.Stop(500);
    // Started again, the pump has what the broker did not confirm, or nothing if it did.
    QorBridge::AckPump again;
    bStarted = bStarted && again.Start(lib, options);
    const size_t nLeft = again.Unconfirmed();
    const uint64_t qwNext = again.NextSequence();
    again.Stop(0);
    std::remove(options.strSpool.c_str());
    lib.CloseOPNetAlm();
    lib.CloseRTNetAlm();

    std::printf("host_ackpump: added at slot %d, the pump took %d; after a restart %zu still to confirm, next "
                "sequence %llu\n",
                nSlot, nTaken, nLeft, static_cast<unsigned long long>(qwNext));
    return bStarted && nSlot >= 0 && nTaken == 1 && qwNext == 2 ? 0 : 1;
}
