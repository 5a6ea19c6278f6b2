// netalm ack --broker: the acknowledgement pump, as an operator host would run it on its timer.
#include "Commands.h"
#include "NetAlmTool.h"

#include <qornetalm/ackpump.h>


namespace NetAlmTool {
namespace {

// The pause between two calls of the pump, and between two looks at the bridges' marks.
constexpr uint32_t kTimerMs = 20;

std::string ReceiverName(const QorBridge::AckReceiverMark& r) {
    return (r.strRole == "up" ? "uplink " : "downlink ") + std::to_string(r.wStation);
}

// Which bridges have applied up to qwLast, said on standard output. Those that are up are waited
// for while TimeLeft; those that are down apply them when back, unless the broker dropped them
// meanwhile (its queue for them full). True when every one has.
template <typename F>
bool SayReceivers(const QorBridge::AckPump& pump, uint64_t qwLast, F TimeLeft) {
    std::vector<QorBridge::AckReceiverMark> receivers;
    for (;;) {
        // Asked at least once, even with no time left, so the report has something to go on. While
        // the receivers are not known the loop keeps waiting.
        const bool bKnown = pump.Receivers(&receivers);
        bool bWaiting = !bKnown;
        // With qwLast 12, a bridge that is up at mark 10 prolongs the wait, while one that is down
        // at 10 does not and is just listed as behind.
        for (const auto& r : receivers) bWaiting = bWaiting || (r.bUp && r.qwMark < qwLast);
        if (!bWaiting || !TimeLeft() || !SleepUnlessStopped(kTimerMs)) break;
    }
    std::string strDone, strNot;
    for (const auto& r : receivers) {
        if (r.qwMark >= qwLast) {
            strDone += (strDone.empty() ? "" : ", ") + ReceiverName(r);
        } else {
            // A mark of 0 is shown as nothing applied yet.
            strNot += (strNot.empty() ? "" : ", ") + ReceiverName(r) + " (" + (r.bUp ? "up" : "down") +
                      (r.qwMark == 0 ? ", none applied" : ", applied up to " + std::to_string(r.qwMark)) + ")";
        }
    }
    if (strNot.empty()) {
        std::printf("ack: applied at every bridge the broker knows%s%s\n", strDone.empty() ? "" : ": ", strDone.c_str());
        return true;
    }
    std::printf("ack: NOT YET APPLIED up to %llu at %s; a bridge that is down applies them once back, unless the broker "
                "dropped them meanwhile (its queue for that bridge full)%s%s\n",
                static_cast<unsigned long long>(qwLast), strNot.c_str(), strDone.empty() ? "" : "; applied at ",
                strDone.c_str());
    return false;
}

}  // namespace

bool AckBrokerBuiltIn() { return true; }

// Runs the pump until the nAdded records are taken out and the broker has confirmed everything, or
// until the time is over. The caller keeps ownership of lib and closes it afterwards.
int AckThroughBroker(IQorNetAlm& lib, const AckOptions& o, size_t nAdded) {
    QorBridge::AckPumpOptions options;
    const std::string strError = ParseBroker(o.strBroker, &options.broker.strHost, &options.broker.nPort);
    if (!strError.empty()) {
        std::fprintf(stderr, "netalm ack: %s\n", strError.c_str());
        return kUsage;
    }
    options.broker.strUsername = o.strUsername;
    options.broker.strPasswordFile = o.strPasswordFile;
    options.broker.strCaFile = o.strCaFile;
    options.broker.strCertFile = o.strCertFile;
    options.broker.strKeyFile = o.strKeyFile;
    options.strRoot = o.strRoot;
    options.wStation = static_cast<uint16_t>(o.nStation);
    // Without --spool the name comes from the station, so station 3 uses netalm-acks-3.spool in
    // the current directory and two stations there do not share a file.
    options.strSpool = o.strSpool.empty() ? "netalm-acks-" + std::to_string(o.nStation) + ".spool" : o.strSpool;
    QorBridge::AckPump pump;
    pump.onNote = [](const std::string& strText) { std::fprintf(stderr, "netalm ack: %s\n", strText.c_str()); };
    if (!pump.Start(lib, options)) return kCannotStart;
    if (const size_t nOld = pump.Unconfirmed(); nOld > 0) {
        std::printf("ack: %s from an earlier run still to be confirmed\n", Count(nOld, "acknowledgement").c_str());
    }
    // Read before the first Pump call, as the reported range is counted from it: first 41 with
    // three taken gives 41 to 43.
    const uint64_t qwFirst = pump.NextSequence();
    const uint32_t dwStart = TickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. Pumping and waiting for the bridges share this one limit.
    const auto TimeLeft = [&] { return TickCount() - dwStart < static_cast<uint32_t>(o.nWaitMs); };
    size_t nTaken = 0;
    int nExit = kOk;
    // Taking the records out is not enough: the loop goes on until none is unconfirmed, and that
    // includes those left from an earlier run.
    while ((nTaken < nAdded || pump.Unconfirmed() > 0) && TimeLeft()) {
        const int n = pump.Pump();
        if (n < 0) {
            std::fprintf(stderr, "netalm ack: the pump failed with %d\n", n);
            nExit = kCannotStart;
            break;
        }
        nTaken += static_cast<size_t>(n);
        if (!SleepUnlessStopped(kTimerMs)) break;
    }
    // Read before the pump is stopped, so the verdict below rests on the state at the end of the
    // loop.
    const size_t nLeft = pump.Unconfirmed();
    // The broker has them; the bridges that apply them say so with their marks.
    if (nExit == kOk && nTaken > 0 && nTaken == nAdded && nLeft == 0) SayReceivers(pump, qwFirst + nTaken - 1, TimeLeft);
    pump.Stop(0);
    // A stop takes precedence over the other results, including a failure of the pump.
    if (const int nStop = StopRequested(); nStop != 0) {
        std::printf("ack: stopped by %s\n", StopText().c_str());
        return nStop;
    }
    // With nothing taken there is no range to print, and qwFirst + nTaken - 1 would name a number
    // before the first.
    if (nTaken > 0) {
        std::printf("ack: %s taken out as station %lld's sequence %llu to %llu\n", Count(nTaken, "acknowledgement").c_str(),
                    o.nStation, static_cast<unsigned long long>(qwFirst),
                    static_cast<unsigned long long>(qwFirst + nTaken - 1));
    }
    if (nExit != kOk) return nExit;
    // Success means the broker's confirmation. A bridge that has not applied the records yet is
    // reported by SayReceivers but does not change the exit code.
    if (nTaken == nAdded && nLeft == 0) {
        std::printf("ack: the broker confirmed every acknowledgement\n");
        return kOk;
    }
    std::printf("ack: INCOMPLETE: %zu of %zu taken; %s not confirmed by the broker within %s s, kept in %s\n", nTaken,
                nAdded, Count(nLeft, "acknowledgement").c_str(), SecondsText(o.nWaitMs).c_str(),
                options.strSpool.c_str());
    return kCheckFailed;
}

}  // namespace NetAlmTool
