// netalm publish: an operator host.
#include "Commands.h"
#include "NetAlmTool.h"

#include <algorithm>

namespace NetAlmTool {
namespace {

// A full queue is said after this long, and again at most this often.
constexpr uint32_t kStallReportMs = 5000;

// Says when the queue stays full and when it takes alarms again.
class StallWatch {
public:
    explicit StallWatch(const std::string& strRole) : m_strRole(strRole) {}
    // Called when a call put at least one byte into the queue, so a partly taken list also ends
    // the stall. It speaks only if Refused has printed a line; a stall shorter than kStallReportMs
    // begins and ends without a word.
    void Accepted(uint32_t dwNow) {
        if (m_bReported) {
            std::fprintf(stderr, "netalm publish: %s: the queue takes alarms again after %.1f s\n", m_strRole.c_str(),
                         (dwNow - m_dwSince) / 1000.0);
        }
        m_bStalled = false;
        m_bReported = false;
    }
    // Called when a call put nothing in. The first refusal only starts the clock, and later ones
    // speak once per kStallReportMs: refused without a break from tick 1000, it prints at about
    // 6000 (full for 5 s) and again at about 11000 (10 s). The differences are unsigned, so they
    // stay right when the tick count wraps past zero.
    void Refused(uint32_t dwNow) {
        if (!m_bStalled) {
            m_bStalled = true;
            m_dwSince = dwNow;
            m_dwReportedAt = dwNow;
            return;
        }
        if (dwNow - m_dwReportedAt < kStallReportMs) return;
        m_dwReportedAt = dwNow;
        m_bReported = true;
        std::fprintf(stderr, "netalm publish: %s: queue full for %u s: %s\n", m_strRole.c_str(),
                     (dwNow - m_dwSince) / 1000,
                     RealTimeHostUp() ? "the real-time host is not draining"
                                      : "no real-time host is up any more (it ended or was killed); waiting for one");
    }

private:
    std::string m_strRole;
    bool m_bStalled = false;  // the queue was full at the last call
    bool m_bReported = false;
    // Both times are meaningful only while m_bStalled is set; Refused writes them together when a
    // stall begins.
    uint32_t m_dwSince = 0;  // when it was first found full
    uint32_t m_dwReportedAt = 0;
};

}  // namespace

int CommandPublish(const PublishOptions& o) {
    // With --json the progress lines go to standard error, so that standard output carries the
    // JSON summary alone.
    FILE* const pHuman = o.bJson ? stderr : stdout;
    std::vector<NetAlmItem> items;
    for (const std::string& str : o.alarms) {
        long long nTag = 0, nType = 0;
        const size_t nColon = str.find(':');
        // The npos test has to come first: npos + 1 wraps to 0, and the second substr would then
        // take the whole string as the type. For '24042:3' the tag is 24042 and the type 3.
        if (nColon == std::string::npos || !ParseDecimal(str.substr(0, nColon), 0, 0xFFFFFF, &nTag) ||
            !ParseDecimal(str.substr(nColon + 1), 0, 255, &nType)) {
            std::fprintf(stderr, "netalm publish: '%s' is not TAG:TYPE (tag 0 to 16777215, type 0 to 255)\n",
                         str.c_str());
            // The whole list is parsed before the library is loaded, so one bad argument means
            // that none of the alarms has been published.
            return kUsage;
        }
        NetAlmItem item{};
        item.dwAlmTagID = MakeAlmTagID(static_cast<uint32_t>(nTag), static_cast<uint32_t>(nType));
        // The occurrence time is that of reading the command line. It stays the same however long
        // the alarm then waits for a host or for room in the queue.
        item.tmOccurTime.SetNow();
        items.push_back(item);
    }
    // Alarms given on the command line replace the generated ones, and o.nCount is then not used.
    const bool bGenerated = items.empty();
    const std::string strRole = "op" + std::to_string(o.nId);
    const long long nTotal = bGenerated ? o.nCount : static_cast<long long>(items.size());

    IQorNetAlm lib;
    if (!LoadQorNetAlm(&lib, "publish")) return kCannotStart;
    if (const int nStart = StartOperatorSide(lib, "publish", o.nWaitMs, strRole, pHuman); nStart != kOk) return nStart;
    std::fprintf(pHuman, "%s: operator host up; publishing %s\n", strRole.c_str(),
                 Count(static_cast<uint64_t>(nTotal), "alarm").c_str());
    std::fflush(pHuman);

    // Offered counts each alarm once, however often the rest of a list is offered again.
    uint64_t nOffered = 0, nAccepted = 0, nCalls = 0;
    // The clock starts after StartOperatorSide has returned, so its waiting for a host does not
    // lower the rate in the summary.
    const uint32_t dwStart = TickCount();
    uint32_t dwLastProgress = dwStart;
    long long nSent = 0;
    StallWatch stall(strRole);
    std::vector<NetAlmItem> list;
    while (nSent < nTotal && StopRequested() == 0) {
        // The last list takes what remains: 250 alarms in batches of 100 go as 100, 100 and 50.
        const long long n = std::min<long long>(o.nBatch, nTotal - nSent);
        list.clear();
        for (long long i = 0; i < n; ++i) {
            // The number nSent + i starts at 0 and runs on across lists without a break. The order
            // check of the rt command counts each jump in it as a gap, so a number must not be
            // skipped or used twice.
            list.push_back(bGenerated ? StampedAlarm(static_cast<uint32_t>(o.nId), static_cast<uint32_t>(nSent + i))
                                      : items[static_cast<size_t>(nSent + i)]);
        }
        size_t nDone = 0;
        bool bOffered = false;
        while (nDone < list.size() && StopRequested() == 0) {
            // AddNetAlmList counts in bytes, not records. Each round offers only the tail that
            // starts at list[nDone]; offering the whole list again would publish its first records
            // twice.
            const uint32_t dwSize = static_cast<uint32_t>((list.size() - nDone) * sizeof(NetAlmItem));
            uint32_t dwReSize = 0;
            const int nResult = lib.AddNetAlmList(&list[nDone], dwSize, &dwReSize, 0);
            ++nCalls;
            if (!bOffered) nOffered += list.size() * sizeof(NetAlmItem);
            bOffered = true;
            // A negative result is an error, unlike 0, which means that nothing fitted and the
            // call is worth repeating. It has to be caught before the casts to unsigned below,
            // which would turn it into a huge count.
            if (nResult < 0) {
                std::fprintf(stderr, "netalm publish: AddNetAlmList failed with %d\n", nResult);
                lib.CloseOPNetAlm();
                return kCannotStart;
            }
            nAccepted += static_cast<uint32_t>(nResult);
            // Bytes back to records: when 40 of 100 records fit, nDone becomes 40 and the next
            // round offers the remaining 60.
            nDone += static_cast<uint32_t>(nResult) / sizeof(NetAlmItem);
            const uint32_t dwNow = TickCount();
            if (nResult > 0) {
                stall.Accepted(dwNow);
            } else {
                stall.Refused(dwNow);
            }
            if (nDone < list.size()) SleepMs(1);  // full: let the real-time host drain
        }
        // Without a stop the inner loop ends only when the whole list is in. After a stop nDone
        // may be smaller, and adding it instead of n keeps nSent at what the queue really took.
        nSent += static_cast<long long>(nDone);
        if (o.nRate > 0) {
            // Pace on the total so far, not per list, so rounding does not drift.
            const uint64_t qwDueMs = static_cast<uint64_t>(nSent) * 1000u / static_cast<uint64_t>(o.nRate);
            // At 500/s, 100 alarms sent are due at 200 ms; if 150 ms have passed, it sleeps 50. A
            // publisher that is behind, after a full queue for instance, does not sleep and so
            // catches up with the total.
            const uint32_t dwElapsed = TickCount() - dwStart;
            if (qwDueMs > dwElapsed) SleepUnlessStopped(static_cast<uint32_t>(qwDueMs - dwElapsed));
        }
        const uint32_t dwNow = TickCount();
        // Looked at only between lists. While a full queue holds the inner loop, StallWatch does
        // the talking instead.
        if (dwNow - dwLastProgress >= 1000) {
            std::fprintf(pHuman, "%s: %lld of %lld published\n", strRole.c_str(), nSent, nTotal);
            std::fflush(pHuman);
            dwLastProgress = dwNow;
        }
    }
    const double dSeconds = (TickCount() - dwStart) / 1000.0;
    lib.CloseOPNetAlm();
    const int nStop = StopRequested();
    // A stop takes precedence, even when it came after the last alarm was accepted, so the caller
    // can tell an interrupted run by its exit code.
    const int nExit = nStop != 0 ? nStop : nSent == nTotal ? kOk : kCheckFailed;
    // A short run can finish within one tick, which gives 0 seconds; the rate is then shown as 0
    // rather than divided by zero.
    const double dRate = dSeconds > 0 ? nSent / dSeconds : 0.0;
    if (o.bJson) {
        Json json;
        json.Add("command", "publish").Add("publisher", o.nId).Add("alarms", nSent).Add("of", nTotal)
            .Add("seconds", dSeconds, 2).Add("per_second", dRate, 0)
            .Add("bytes_accepted", static_cast<unsigned long long>(nAccepted))
            .Add("bytes_offered", static_cast<unsigned long long>(nOffered))
            .Add("calls", static_cast<unsigned long long>(nCalls));
        return PrintSummary(json, nExit);
    }
    const std::string strPublished =
        nSent == nTotal ? Count(static_cast<uint64_t>(nSent), "alarm")
                        : std::to_string(nSent) + " of " + Count(static_cast<uint64_t>(nTotal), "alarm");
    std::printf("%s: summary: %s published in %.2f s (%.0f/s); %llu bytes accepted of %llu offered in %s%s\n",
                strRole.c_str(), strPublished.c_str(), dSeconds, dRate, static_cast<unsigned long long>(nAccepted),
                static_cast<unsigned long long>(nOffered), Count(nCalls, "call").c_str(),
                nStop != 0 ? ("; stopped by " + StopText()).c_str() : "");
    return nExit;
}

}  // namespace NetAlmTool
