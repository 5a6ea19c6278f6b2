// netalm rt: the real-time host.
#include "Commands.h"
#include "NetAlmTool.h"

#include <map>

namespace NetAlmTool {
namespace {

// What rt learns of one publisher's stamped alarms.
struct PublisherOrder {
    bool bSeen = false;
    // Has no meaning until bSeen is set.
    uint32_t dwNext = 0;      // the number expected next
    uint64_t nAlarms = 0;
    uint64_t nGaps = 0;       // jumps forward
    uint64_t nMissing = 0;    // numbers jumped over: lost, or taken by another real-time host
    uint64_t nBackwards = 0;  // alarms that came again or after a later one

    // Compares each number with the one expected next. For 0, 1, 4, 2, 5: the 4 comes where 2 was
    // expected, which is one gap with two missing numbers (2 and 3); the late 2 counts as
    // backwards; the 5 is in order again. A late arrival is not taken off nMissing again, so the
    // same number can show up in both counts.
    void Take(uint32_t dwNumber) {
        // The first number seen is taken as it is. A host that comes up when a publisher is
        // already at 500 therefore reports no gap for the numbers before it.
        if (bSeen && dwNumber > dwNext) {
            ++nGaps;
            nMissing += dwNumber - dwNext;
        } else if (bSeen && dwNumber < dwNext) {
            ++nBackwards;
        }
        // The expected number only moves forward. If the late 2 in the example set it back to 3,
        // the 5 after it would count as a second gap.
        if (!bSeen || dwNumber >= dwNext) dwNext = dwNumber + 1;
        bSeen = true;
        ++nAlarms;
    }
};

}  // namespace

int CommandRt(const RtOptions& o) {
    FILE* const pHuman = o.bJson ? stderr : stdout;
    // Asked before InitRTNetAlm, because from then on this process is itself a real-time host.
    if (!o.bSecond && RealTimeHostUp()) {
        std::fprintf(stderr,
                     "netalm rt: a real-time host is already up (%s is held); a second one would split the "
                     "records with it, each taking a part. Stop it first, or run beside it with --second\n",
                     QorInspect::kEventName);
        return kHostAlreadyUp;
    }
    IQorNetAlm lib;
    if (!LoadQorNetAlm(&lib, "rt")) return kCannotStart;
    if (lib.InitRTNetAlm() != 1) {
        std::fprintf(stderr, "netalm rt: InitRTNetAlm failed: the shared queue or the event could not be created\n");
        ExplainNames("rt");
        return kCannotStart;
    }
    // Each part begins with its own space, since the text is appended straight after the interval.
    // With both limits set it reads: until so many alarms are in, for at most so many seconds.
    std::string strUntil = o.nForMs > 0 ? " for at most " + SecondsText(o.nForMs) + " s" : " until Ctrl-C";
    if (o.nExpect >= 0) strUntil = " until " + Count(static_cast<uint64_t>(o.nExpect), "alarm") + " are in," + strUntil;
    std::fprintf(pHuman, "rt: real-time host up%s; draining every %lld ms%s\n",
                 o.bSecond ? " (--second: it shares the records with any other real-time host)" : "", o.nIntervalMs,
                 strUntil.c_str());
    std::fflush(pHuman);

    std::vector<NetAlmItem> buffer(QorInspect::kRingSlots - 1);  // the most one call can take
    // Keyed by publisher number, so the summaries list the publishers in ascending order.
    std::map<uint32_t, PublisherOrder> publishers;
    uint64_t nTotal = 0, nOthers = 0, nBatches = 0, nShown = 0;
    const uint32_t dwStart = TickCount();
    uint32_t dwLastProgress = dwStart;
    uint32_t dwExpectedAt = 0;  // when the expected count was reached (0: not yet)
    for (;;) {
        uint32_t dwReSize = 0;
        // Both the room offered and the result are in bytes. 0 means that nothing was waiting; a
        // negative result ends the command without a summary.
        const int nResult = lib.GetNetAlmList(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(NetAlmItem)),
                                              &dwReSize, 0);
        if (nResult < 0) {
            std::fprintf(stderr, "netalm rt: GetNetAlmList failed with %d\n", nResult);
            lib.CloseRTNetAlm();
            return kCannotStart;
        }
        const uint32_t nRecords = static_cast<uint32_t>(nResult) / sizeof(NetAlmItem);
        // Empty looks are not batches: at a 20 ms interval an idle host makes dozens of them each
        // second.
        if (nRecords > 0) ++nBatches;
        for (uint32_t i = 0; i < nRecords; ++i) {
            const NetAlmItem& item = buffer[i];
            if (IsStamped(item)) {
                // In a stamped alarm the type field carries the publisher and the tag field its
                // running number. The map makes a fresh PublisherOrder when a publisher is first
                // seen.
                publishers[AlmTagIDType(item.dwAlmTagID)].Take(AlmTagIDTag(item.dwAlmTagID));
            } else {
                ++nOthers;
            }
            ++nTotal;
            if (!o.bQuiet) std::fprintf(pHuman, "rt: %s\n", AlarmText(item, o.bUtc).c_str());
        }
        const uint32_t dwNow = TickCount();
        // Quiet while idle: a progress line only when something came.
        if (o.bQuiet && dwNow - dwLastProgress >= 1000 && nTotal != nShown) {
            std::fprintf(pHuman, "rt: %s received so far\n", Count(nTotal, "alarm").c_str());
            std::fflush(pHuman);
            dwLastProgress = dwNow;
            nShown = nTotal;
        }
        // Tested after the batch has been counted: its records have already left the queue, and
        // leaving earlier would drop them from the summary.
        if (StopRequested() != 0 || (o.nForMs > 0 && dwNow - dwStart >= static_cast<uint64_t>(o.nForMs))) break;
        // The total can go past the expected count, as a batch is taken whole. The loop ends the
        // same way then, and the exact comparison for bAll turns the surplus into a failure.
        if (o.nExpect >= 0 && nTotal >= static_cast<uint64_t>(o.nExpect)) {
            // All expected alarms are in: one more look after a pause catches any extra.
            if (dwExpectedAt == 0) {
                // 0 stands for not yet reached, so the low bit is set to keep a tick count of 0
                // from being stored as that.
                dwExpectedAt = dwNow | 1;
            } else if (dwNow - dwExpectedAt >= 300) {
                break;
            }
        }
        // Once all expected alarms are in, the last look comes soon, whatever the interval.
        const uint32_t dwPause = static_cast<uint32_t>(dwExpectedAt != 0 && o.nIntervalMs > 300 ? 300 : o.nIntervalMs);
        // A full buffer suggests that more is waiting, so the next look follows without a pause.
        // Sleeping there would let a fast publisher fill the queue.
        if (nRecords < buffer.size() && !SleepUnlessStopped(dwPause)) break;
    }
    const double dSeconds = (TickCount() - dwStart) / 1000.0;
    lib.CloseRTNetAlm();

    uint64_t nGaps = 0, nMissing = 0, nBackwards = 0, nStamped = 0;
    Json jsonPublishers;
    for (const auto& [dwPublisher, p] : publishers) {
        nGaps += p.nGaps;
        nMissing += p.nMissing;
        nBackwards += p.nBackwards;
        nStamped += p.nAlarms;
        jsonPublishers.Add(std::to_string(dwPublisher).c_str(), Json()
                                                                     .Add("alarms", static_cast<unsigned long long>(p.nAlarms))
                                                                     .Add("missing", static_cast<unsigned long long>(p.nMissing))
                                                                     .Add("out_of_order", static_cast<unsigned long long>(p.nBackwards)));
    }
    // Beside another real-time host the numbers the other one took are missing here: only their
    // order counts.
    const bool bOrderOk = nBackwards == 0 && (o.bSecond || nGaps == 0);
    // Without an expectation this is true and does not affect the exit code. With one the count
    // must match exactly: if 40000 are expected, 40001 fails just as 39999 does.
    const bool bAll = o.nExpect < 0 || nTotal == static_cast<uint64_t>(o.nExpect);
    const int nStop = StopRequested();
    // A stop outranks the checks: an interrupted run returns the stop's code whatever order and
    // count say.
    const int nExit = nStop != 0 ? nStop : bOrderOk && bAll ? kOk : kCheckFailed;

    if (o.bJson) {
        Json json;
        json.Add("command", "rt").Add("alarms", static_cast<unsigned long long>(nTotal))
            .Add("batches", static_cast<unsigned long long>(nBatches)).Add("seconds", dSeconds, 1)
            .Add("publishers", jsonPublishers).Add("missing", static_cast<unsigned long long>(nMissing))
            .Add("out_of_order", static_cast<unsigned long long>(nBackwards))
            .Add("unstamped", static_cast<unsigned long long>(nOthers)).Add("order_ok", bOrderOk)
            .Add("second", o.bSecond);
        // Both keys are written in either case, as null when there is no expectation, so a reader
        // of the JSON finds the same set of keys each time.
        if (o.nExpect >= 0) {
            json.Add("expected", o.nExpect).Add("all_expected", bAll);
        } else {
            json.AddNull("expected").AddNull("all_expected");
        }
        return PrintSummary(json, nExit);
    }
    std::printf("rt: summary: %s in %s over %.1f s\n", Count(nTotal, "alarm").c_str(),
                Count(nBatches, "batch", "batches").c_str(), dSeconds);
    for (const auto& [dwPublisher, p] : publishers) {
        std::printf("rt:   publisher %u: %s\n", dwPublisher, Count(p.nAlarms, "alarm").c_str());
    }
    std::string strOrder;
    // Only when all that came was unstamped is there nothing to judge. In a mixed run the stamped
    // alarms are judged here and the rest are named in the line for others below.
    if (nStamped == 0 && nOthers > 0) {
        strOrder = "no alarms with netalm's sequence stamp to check";
    } else if (bOrderOk && nMissing == 0) {
        strOrder = "every publisher's alarms in order, none lost between them";
    } else if (bOrderOk) {
        // Reached only with --second: otherwise a missing number means a gap, and a gap makes
        // bOrderOk false.
        strOrder = "every publisher's alarms in order; " + Count(nMissing, "number") +
                   " taken by the other real-time host (--second)";
    } else {
        strOrder = Count(nGaps, "gap") + " (" + Count(nMissing, "number") + " missing), " +
                   Count(nBackwards, "alarm") + " repeated or out of order";
    }
    std::printf("rt:   order: %s\n", strOrder.c_str());
    if (nOthers > 0) {
        std::printf("rt:   others: %s without netalm's sequence stamp (typed in, or from other hosts), not "
                    "order-checked\n",
                    Count(nOthers, "alarm").c_str());
    }
    if (o.nExpect >= 0) {
        std::printf("rt:   expected %lld: %s\n", o.nExpect, bAll ? "all arrived" : "MISSING OR EXTRA ALARMS");
    }
    if (nStop != 0) std::printf("rt:   stopped by %s\n", StopText().c_str());
    return nExit;
}

}  // namespace NetAlmTool
