// netalm demo: a real-time host and two operator hosts as separate processes, then an area list
// and an acknowledgement relayed between two stations.
#include "Commands.h"
#include "NetAlmTool.h"
#include "QorSpawn.h"

#include <qornetalm/inspect.h>

#include <cstdio>
#include <initializer_list>

namespace NetAlmTool {
namespace {

// How long a stopped child has to write its summary and close before it is killed.
constexpr uint32_t kChildStopMs = 10000;

// The demo's processes watch its stop event (--stop-with): while the demo holds it they run;
// when it goes (the demo is interrupted, or killed) they end as if interrupted.
class DemoRun {
public:
    DemoRun() : m_strStop("netalm-demo-" + std::to_string(TickCount())), m_stop(m_strStop) {}
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;
    bool Ready() const { return m_stop.Held(); }

    bool Start(QorSpawn::CChild& child, std::vector<std::string> args) const {
        args.push_back("--stop-with");
        args.push_back(m_strStop);
        return child.Start(QorSpawn::SelfPath(), args);
    }
    // Waits up to dwMs for the child to end; false when it did not, or a stop came first.
    static bool Wait(QorSpawn::CChild& child, uint32_t dwMs, int* pnExit) {
        const uint32_t dwStart = TickCount();
        for (;;) {
            if (child.Wait(50, pnExit)) return true;
            if (StopRequested() != 0 || TickCount() - dwStart >= dwMs) return false;
        }
    }
    // Lets the stop event go, so that every child ends with its summary; kills one that does not.
    void Stop(std::initializer_list<QorSpawn::CChild*> children) {
        m_stop.Release();
        for (QorSpawn::CChild* pChild : children) {
            int nExit = 0;
            if (pChild->Started() && !pChild->Wait(kChildStopMs, &nExit)) pChild->Kill();
        }
    }

private:
    std::string m_strStop;
    QorInspect::PresenceMark m_stop;
};

int Interrupted(DemoRun& run, std::initializer_list<QorSpawn::CChild*> children) {
    run.Stop(children);
    std::printf("demo: interrupted: stopped by %s; its processes have ended\n", StopText().c_str());
    return StopRequested();
}

}  // namespace

int CommandDemo(const DemoOptions& o) {
    if (RealTimeHostUp()) {
        std::fprintf(stderr,
                     "netalm demo: a real-time host is already up (%s is held): the demo needs the shared "
                     "queue to itself, or that host takes part of its alarms. Stop it first\n",
                     QorInspect::kEventName);
        return kHostAlreadyUp;
    }
    DemoRun run;
    if (!run.Ready()) {
        std::fprintf(stderr, "netalm demo: cannot create the event that its processes watch\n");
        return kCannotStart;
    }
    const long long nRate = (o.nCount * 1000 + o.nSecondsMs - 1) / o.nSecondsMs;
    const uint32_t dwDeadlineMs = static_cast<uint32_t>(o.nSecondsMs + 30000);
    std::printf("demo: one real-time host and two operator hosts, %s each at %lld/s\n",
                Count(static_cast<uint64_t>(o.nCount), "alarm").c_str(), nRate);
    std::fflush(stdout);

    QorSpawn::CChild rt;
    if (!run.Start(rt, {"rt", "--quiet", "--for", SecondsText(dwDeadlineMs), "--expect", std::to_string(2 * o.nCount)})) {
        std::fprintf(stderr, "netalm demo: cannot start the real-time host process\n");
        return kCannotStart;
    }
    QorSpawn::CChild op[2];
    for (int i = 0; i < 2; ++i) {
        if (!run.Start(op[i], {"publish", "--id", std::to_string(i + 1), "--count", std::to_string(o.nCount), "--rate",
                               std::to_string(nRate), "--wait", "30000"})) {
            std::fprintf(stderr, "netalm demo: cannot start operator host %d\n", i + 1);
            return kCannotStart;
        }
    }
    int nOpExit[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        if (!DemoRun::Wait(op[i], dwDeadlineMs, &nOpExit[i])) {
            if (StopRequested() != 0) return Interrupted(run, {&op[0], &op[1], &rt});
            std::fprintf(stderr, "netalm demo: operator host %d did not finish\n", i + 1);
            return kCheckFailed;
        }
    }
    int nRtExit = -1;
    if (!DemoRun::Wait(rt, dwDeadlineMs, &nRtExit)) {
        if (StopRequested() != 0) return Interrupted(run, {&rt});
        std::fprintf(stderr, "netalm demo: the real-time host did not finish\n");
        return kCheckFailed;
    }
    if (StopRequested() != 0) return Interrupted(run, {});

    // The area list and the acknowledgement relay need a real-time host up; be one here.
    IQorNetAlm lib;
    if (!LoadQorNetAlm(&lib, "demo")) return kCannotStart;
    // The stand-in's database lives while some process maps it: keep it mapped across the
    // stations' processes, as a real-time database server stays up. A plant's data client
    // has no such export and needs none.
    const QorInspect::Library client("QorClientD");
    using PfnGetAlarms = uint32_t (*)(void*, uint32_t);
    if (auto pfnGetAlarms = reinterpret_cast<PfnGetAlarms>(client.Symbol("QorStandIn_GetAlarms"))) {
        pfnGetAlarms(nullptr, 0);
    }
    int nExtra = kOk;
    int nStopped = 0;
    if (lib.InitRTNetAlm() == 1) {
        std::vector<std::string> utc;
        if (o.bUtc) utc.push_back("--utc");
        // A step that cannot be started or does not end counts as failed.
        auto RunStep = [&](const char* pszWhat, std::vector<std::string> stepArgs) {
            if (nStopped != 0 || (nStopped = StopRequested()) != 0) return nStopped;
            stepArgs.insert(stepArgs.end(), utc.begin(), utc.end());
            QorSpawn::CChild step;
            int nExit = -1;
            if (!run.Start(step, stepArgs)) {
                std::fprintf(stderr, "netalm demo: cannot start the %s process\n", pszWhat);
                return static_cast<int>(kCannotStart);
            }
            if (!DemoRun::Wait(step, 30000, &nExit)) {
                if ((nStopped = StopRequested()) != 0) {
                    run.Stop({&step});
                    return nStopped;
                }
                std::fprintf(stderr, "netalm demo: the %s process did not finish\n", pszWhat);
                return static_cast<int>(kCheckFailed);
            }
            return nExit;
        };
        const int nAreaExit = RunStep("area list", {"area", "1"});
        // Two stations: A reports the acknowledgement of two alarms of the database's sample
        // (occurred with milliseconds; A reports whole seconds) and broadcasts it; B applies what
        // it received and reads the area back.
        const std::string strRelay = "netalm-demo-acks-" + std::to_string(TickCount()) + ".txt";
        if (nStopped == 0) {
            std::printf("demo: station A acknowledges two alarms of area 1 and broadcasts them to station B\n");
            std::fflush(stdout);
        }
        int nAckExit = RunStep("station A", {"ack", "24042:3:1700000000", "1002:2:1700000007", "--relay-out", strRelay});
        if (nAckExit == kOk) nAckExit = RunStep("station B", {"ack", "--relay-in", strRelay, "--area", "1"});
        std::remove(strRelay.c_str());
        // A third process sees the same database.
        if (nAckExit == kOk) nAckExit = RunStep("area list", {"area", "1"});
        if (nAreaExit != kOk) nExtra = nAreaExit;
        if (nAckExit != kOk) nExtra = nAckExit;
        lib.CloseRTNetAlm();
    } else {
        std::fprintf(stderr, "netalm demo: InitRTNetAlm failed for the area list and acknowledgement steps\n");
        nExtra = kCannotStart;
    }
    if (StopRequested() != 0) return Interrupted(run, {});

    const bool bOk = nRtExit == kOk && nOpExit[0] == kOk && nOpExit[1] == kOk && nExtra == kOk;
    if (bOk) {
        std::printf("demo: OK: every alarm published arrived once and in order; area list and acknowledgement "
                    "round trip done\n");
    } else {
        std::printf("demo: FAILED: exit codes rt %d, op1 %d, op2 %d, area/ack %d (see the lines above)\n", nRtExit,
                    nOpExit[0], nOpExit[1], nExtra);
    }
    return bOk ? kOk : kCheckFailed;
}

}  // namespace NetAlmTool
