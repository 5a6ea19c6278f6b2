// bridge-bench: the two measuring ends of the bridge's benchmark; bench/bridge_bench.sh starts
// the broker, the machines and both bridges around them and prints the table.
//
//   bridge-bench publish --run K --count N [--rate R] [--batch B] [--wait MS]
//       an operator host on a station's machine: N records in lists of B, R a second (0: as
//       fast as the ring takes them); prints one "publish ..." line
//   bridge-bench drain --counts N1,N2,... [--idle S] [--poll US] [--together G]
//       the real-time host on the other machine: takes runs 1, 2, ... in turn and prints one
//       "run ..." line as each is complete, or has been idle S seconds; with --together it takes
//       them G at a time (runs of concurrent publishers, each in order on its own) and after
//       each such group prints one "group ..." line over all of its records
//   bridge-bench bare --broker HOST:PORT --run K --count N [--rate R] [--batch B]
//       the same records without the bridge: one MQTT client publishes them QoS 1 in messages of a
//       bridge batch's size (its 20-byte header and B records of 16 bytes), R records a second (0: as
//       fast as they are taken, at most 64 messages on their way), another client of the same
//       process takes them (QoS 1); prints one "bare ..." line like the drainer's run line
//
// Each record carries its run, its sequence number in the run, and the monotonic time at which
// its list was first offered (steady_clock, which reads CLOCK_MONOTONIC on Linux: one clock for
// every mount namespace of the box):
//   dwAlmTagID     tag = run, type = kBenchType
//   tmOccurTime    seconds = stamp in ns, bits 32..63;  milliseconds = sequence, bits 0..15
//   tmAckTime      seconds = stamp in ns, bits 0..31;   milliseconds = sequence, bits 16..31
// The latency of a record is the drainer's clock right after the GetNetAlmList that returned it,
// less that stamp: the operator's list, the station's ring, the uplink, the broker, the downlink,
// the real ring and the drainer's own poll.
#include "QorNetAlm/NetAlmNames.h"
#include "pubclass/IQorNetAlm.h"
#include "ackpump/Wire.h"
#include "tools/common/Interrupt.h"
#include "tools/common/Numbers.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBenchType = 0xBE;
constexpr int kExitOk = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCannotStart = 3;
// A full ring is tried again after this long.
constexpr auto kFullPause = std::chrono::microseconds(100);
constexpr auto kHostPoll = std::chrono::milliseconds(20);

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

NetAlmItem Stamped(uint32_t dwRun, uint32_t dwSequence, int64_t nStampNs) {
    const uint64_t qw = static_cast<uint64_t>(nStampNs);
    NetAlmItem item{};
    item.dwAlmTagID = MakeAlmTagID(dwRun, kBenchType);
    item.tmOccurTime = CMsTime(static_cast<int32_t>(qw >> 32), static_cast<int16_t>(dwSequence & 0xFFFFu));
    item.tmAckTime = CMsTime(static_cast<int32_t>(qw & 0xFFFFFFFFu), static_cast<int16_t>(dwSequence >> 16));
    return item;
}
uint32_t SequenceOf(const NetAlmItem& item) {
    return uint32_t{static_cast<uint16_t>(item.tmOccurTime.m_nMilliSec)} |
           uint32_t{static_cast<uint16_t>(item.tmAckTime.m_nMilliSec)} << 16;
}
int64_t StampOf(const NetAlmItem& item) {
    const uint64_t qw = uint64_t{static_cast<uint32_t>(item.tmOccurTime.m_tSeconds)} << 32 |
                        uint64_t{static_cast<uint32_t>(item.tmAckTime.m_tSeconds)};
    return static_cast<int64_t>(qw);
}

// --name value pairs, each name at most once, numbers decimal.
class Args {
public:
    bool Read(int argc, char** argv, const std::vector<std::string>& names) {
        for (int i = 2; i < argc; i += 2) {
            const std::string strName = argv[i];
            if (std::find(names.begin(), names.end(), strName) == names.end() || i + 1 >= argc ||
                m_values.count(strName) != 0) {
                std::fprintf(stderr, "bridge-bench: unknown, repeated or valueless option '%s'\n", strName.c_str());
                return false;
            }
            m_values[strName] = argv[i + 1];
        }
        return true;
    }
    bool Number(const std::string& strName, long long nMin, long long nMax, long long nDefault, long long* pn) const {
        const auto it = m_values.find(strName);
        if (it == m_values.end()) {
            *pn = nDefault;
            return nDefault >= nMin;  // a required option has a default below its range
        }
        if (NetAlmTool::ParseDecimal(it->second, nMin, nMax, pn)) return true;
        std::fprintf(stderr, "bridge-bench: %s takes a whole number from %lld to %lld, not '%s'\n", strName.c_str(),
                     nMin, nMax, it->second.c_str());
        return false;
    }
    std::string Text(const std::string& strName) const {
        const auto it = m_values.find(strName);
        return it == m_values.end() ? std::string() : it->second;
    }

private:
    std::map<std::string, std::string> m_values;
};

bool Load(IQorNetAlm* pLib) {
    if (pLib->Load()) return true;
    std::fprintf(stderr, "bridge-bench: cannot load the library: %s\n", pLib->LoadError().c_str());
    return false;
}

int Publish(const Args& args) {
    long long nRun = 0, nCount = 0, nRate = 0, nBatch = 0, nWaitMs = 0;
    if (!args.Number("--run", 1, 0xFFFFFF, 0, &nRun) || !args.Number("--count", 1, 0xFFFFFFFF, 0, &nCount) ||
        !args.Number("--rate", 0, 100000000, 0, &nRate) || !args.Number("--batch", 1, kNetAlmSlots - 1, 100, &nBatch) ||
        !args.Number("--wait", 0, 600000, 10000, &nWaitMs)) {
        std::fprintf(stderr, "usage: bridge-bench publish --run K --count N [--rate R] [--batch B] [--wait MS]\n");
        return kExitUsage;
    }
    IQorNetAlm lib;
    if (!Load(&lib)) return kExitCannotStart;
    const auto waitUntil = Clock::now() + std::chrono::milliseconds(nWaitMs);
    while (lib.InitOPNetAlm() != 1) {
        if (NetAlmTool::InterruptArrived() != 0 || Clock::now() >= waitUntil) {
            std::fprintf(stderr, "bridge-bench publish: no real-time host came up\n");
            return kExitCannotStart;
        }
        std::this_thread::sleep_for(kHostPoll);
    }

    std::vector<NetAlmItem> list;
    long long nSent = 0, nFull = 0;
    const Clock::time_point start = Clock::now();
    while (nSent < nCount && NetAlmTool::InterruptArrived() == 0) {
        if (nRate > 0) {
            // Paced on the total so far, so that no rounding drifts.
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(nSent * 1000000000LL / nRate));
        }
        const long long n = std::min(nBatch, nCount - nSent);
        const int64_t nStamp = NowNs();
        list.clear();
        for (long long i = 0; i < n; ++i) {
            list.push_back(Stamped(static_cast<uint32_t>(nRun), static_cast<uint32_t>(nSent + i), nStamp));
        }
        size_t nDone = 0;
        while (nDone < list.size() && NetAlmTool::InterruptArrived() == 0) {
            uint32_t dwReSize = 0;
            const int nResult = lib.AddNetAlmList(&list[nDone], static_cast<uint32_t>((list.size() - nDone) * sizeof(NetAlmItem)),
                                                  &dwReSize, 0);
            if (nResult < 0) {
                std::fprintf(stderr, "bridge-bench publish: AddNetAlmList failed with %d\n", nResult);
                lib.CloseOPNetAlm();
                return kExitCannotStart;
            }
            nDone += static_cast<size_t>(nResult) / sizeof(NetAlmItem);
            if (nDone < list.size()) {
                ++nFull;
                std::this_thread::sleep_for(kFullPause);
            }
        }
        nSent += static_cast<long long>(nDone);
    }
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    lib.CloseOPNetAlm();
    std::printf("publish run=%lld sent=%lld seconds=%.3f per_second=%.0f full_waits=%lld\n", nRun, nSent, dSeconds,
                dSeconds > 0 ? nSent / dSeconds : 0.0, nFull);
    return nSent == nCount ? kExitOk : kExitIncomplete;
}

// Nearest rank: the smallest value that p of all are at or below.
double PercentileMs(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    size_t nRank = static_cast<size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    nRank = std::clamp<size_t>(nRank, 1, sorted.size());
    return static_cast<double>(sorted[nRank - 1]) / 1e6;
}

// What arrived of one run.
struct Run {
    uint32_t dwRun = 0;
    uint32_t dwCount = 0;
    std::vector<uint8_t> seen;
    std::vector<int64_t> latencies;  // ns, one per distinct record
    int64_t nFirstStamp = INT64_MAX;
    int64_t nLastArrival = 0;
    long long nRepeated = 0, nDisordered = 0, nForeign = 0;
    long long nLastSequence = -1;

    void Take(const NetAlmItem& item, int64_t nNow) {
        const uint32_t dwSequence = SequenceOf(item);
        if (AlmTagIDType(item.dwAlmTagID) != kBenchType || AlmTagIDTag(item.dwAlmTagID) != dwRun ||
            dwSequence >= dwCount) {
            ++nForeign;  // late from an earlier run, or not ours
            return;
        }
        if (seen[dwSequence] != 0) {
            ++nRepeated;
            return;
        }
        seen[dwSequence] = 1;
        if (static_cast<long long>(dwSequence) < nLastSequence) ++nDisordered;
        nLastSequence = dwSequence;
        const int64_t nStamp = StampOf(item);
        nFirstStamp = std::min(nFirstStamp, nStamp);
        nLastArrival = nNow;
        latencies.push_back(nNow - nStamp);
    }
    bool Complete() const { return latencies.size() == dwCount; }

    void Print(const char* pszWhat = "run run") {
        std::sort(latencies.begin(), latencies.end());
        const double dSeconds = latencies.empty() ? 0.0 : static_cast<double>(nLastArrival - nFirstStamp) / 1e9;
        std::printf(
            "%s=%u count=%u received=%zu lost=%zu repeated=%lld disordered=%lld foreign=%lld seconds=%.3f "
            "per_second=%.0f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
            pszWhat, dwRun, dwCount, latencies.size(), dwCount - latencies.size(), nRepeated, nDisordered, nForeign,
            dSeconds, dSeconds > 0 ? static_cast<double>(latencies.size()) / dSeconds : 0.0,
            PercentileMs(latencies, 0.50), PercentileMs(latencies, 0.99),
            latencies.empty() ? 0.0 : static_cast<double>(latencies.back()) / 1e6);
        std::fflush(stdout);
    }
};

// All runs of a group as one: a "group ..." line whose first field is the group's first run.
void PrintGroup(std::vector<Run>& runs) {
    Run all;
    all.dwRun = runs.front().dwRun;
    for (Run& run : runs) {
        all.dwCount += run.dwCount;
        all.latencies.insert(all.latencies.end(), run.latencies.begin(), run.latencies.end());
        all.nFirstStamp = std::min(all.nFirstStamp, run.nFirstStamp);
        all.nLastArrival = std::max(all.nLastArrival, run.nLastArrival);
        all.nRepeated += run.nRepeated;
        all.nDisordered += run.nDisordered;
        all.nForeign += run.nForeign;
    }
    all.Print("group first");
}

bool ParseCounts(const std::string& strList, std::vector<uint32_t>* pCounts) {
    size_t nAt = 0;
    while (nAt <= strList.size()) {
        const size_t nComma = std::min(strList.find(',', nAt), strList.size());
        long long n = 0;
        if (!NetAlmTool::ParseDecimal(strList.substr(nAt, nComma - nAt), 1, 0xFFFFFFFF, &n)) return false;
        pCounts->push_back(static_cast<uint32_t>(n));
        nAt = nComma + 1;
    }
    return !pCounts->empty() && pCounts->size() <= 0xFFFFFF;
}

int Drain(const Args& args) {
    std::vector<uint32_t> counts;
    long long nIdleS = 0, nPollUs = 0, nTogether = 0;
    if (!ParseCounts(args.Text("--counts"), &counts) || !args.Number("--idle", 1, 3600, 15, &nIdleS) ||
        !args.Number("--poll", 0, 1000000, 200, &nPollUs) || !args.Number("--together", 1, 65535, 1, &nTogether)) {
        std::fprintf(stderr, "usage: bridge-bench drain --counts N1,N2,... [--idle S] [--poll US] [--together G]\n");
        return kExitUsage;
    }
    IQorNetAlm lib;
    if (!Load(&lib)) return kExitCannotStart;
    if (lib.InitRTNetAlm() != 1) {
        std::fprintf(stderr, "bridge-bench drain: InitRTNetAlm failed\n");
        return kExitCannotStart;
    }
    std::printf("drain: real-time host up\n");
    std::fflush(stdout);

    std::vector<NetAlmItem> buffer(kNetAlmSlots - 1);
    const size_t nGroup = static_cast<size_t>(nTogether);
    const bool bGroups = !args.Text("--together").empty();
    int nExit = kExitOk;
    for (size_t k = 0; k < counts.size() && NetAlmTool::InterruptArrived() == 0; k += nGroup) {
        std::vector<Run> runs(std::min(nGroup, counts.size() - k));
        for (size_t i = 0; i < runs.size(); ++i) {
            runs[i].dwRun = static_cast<uint32_t>(k + i + 1);
            runs[i].dwCount = counts[k + i];
            runs[i].seen.assign(counts[k + i], 0);
            runs[i].latencies.reserve(counts[k + i]);
        }
        size_t nComplete = 0;
        int64_t nLastActivity = NowNs();
        while (nComplete < runs.size() && NetAlmTool::InterruptArrived() == 0) {
            uint32_t dwReSize = 0;
            const int nResult =
                lib.GetNetAlmList(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(NetAlmItem)), &dwReSize, 0);
            const int64_t nNow = NowNs();
            if (nResult < 0) {
                std::fprintf(stderr, "bridge-bench drain: GetNetAlmList failed with %d\n", nResult);
                lib.CloseRTNetAlm();
                return kExitCannotStart;
            }
            const size_t nRecords = static_cast<size_t>(nResult) / sizeof(NetAlmItem);
            for (size_t i = 0; i < nRecords; ++i) {
                // A record of no run in this group is counted as foreign by the group's first.
                const size_t nTag = AlmTagIDTag(buffer[i].dwAlmTagID);
                Run& run = nTag > k && nTag <= k + runs.size() ? runs[nTag - k - 1] : runs.front();
                const bool bWasComplete = run.Complete();
                run.Take(buffer[i], nNow);
                if (!bWasComplete && run.Complete()) {
                    ++nComplete;
                    if (bGroups) run.Print();  // as it completes: the script waits for each
                }
            }
            if (nRecords > 0) {
                nLastActivity = nNow;
                continue;
            }
            if (nNow - nLastActivity > nIdleS * 1000000000LL) break;
            std::this_thread::sleep_for(std::chrono::microseconds(nPollUs));
        }
        for (Run& run : runs) {
            if (!bGroups || !run.Complete()) run.Print();
            if (!run.Complete() || run.nRepeated != 0 || run.nDisordered != 0) nExit = kExitIncomplete;
        }
        if (bGroups) PrintGroup(runs);
    }
    lib.CloseRTNetAlm();
    return NetAlmTool::InterruptArrived() != 0 ? NetAlmTool::InterruptArrived() : nExit;
}

// A bare client: connected (MQTT 5, TCP_NODELAY as the bridge's), its network served either by
// the caller (mosquitto_loop) or, bThreaded, by a thread of the client library.
mosquitto* BareClient(const std::string& strHost, int nPort, void* pObj, bool bThreaded) {
    mosquitto* const pMosq = mosquitto_new(nullptr, true, pObj);
    if (pMosq == nullptr) return nullptr;
    mosquitto_int_option(pMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(pMosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(pMosq, strHost.c_str(), nPort, 60) != MOSQ_ERR_SUCCESS ||
        (bThreaded && mosquitto_loop_start(pMosq) != MOSQ_ERR_SUCCESS)) {
        mosquitto_destroy(pMosq);
        return nullptr;
    }
    return pMosq;
}

// The receiving client's side: what its thread took, under lock.
struct BareReceiver {
    std::mutex lock;
    Run run;
    uint32_t dwBatch = 1;
    std::atomic<long long> nMessages{0};
    std::atomic<bool> bSubscribed{false};
    std::atomic<bool> bComplete{false};
};

constexpr size_t kBareStampBytes = 12;  // the stamp (ns, u64) and the message's first sequence (u32)

void BareMessage(mosquitto*, void* pObj, const mosquitto_message* pMessage) {
    const int64_t nNow = NowNs();
    BareReceiver& r = *static_cast<BareReceiver*>(pObj);
    if (pMessage->payloadlen < static_cast<int>(QorBridge::kWireHeaderBytes + kBareStampBytes)) return;
    const uint8_t* const p = static_cast<const uint8_t*>(pMessage->payload) + QorBridge::kWireHeaderBytes;
    uint64_t qwStamp = 0;
    uint32_t dwFirst = 0;
    std::memcpy(&qwStamp, p, 8);
    std::memcpy(&dwFirst, p + 8, 4);
    const uint32_t nRecords = static_cast<uint32_t>((pMessage->payloadlen - QorBridge::kWireHeaderBytes) / QorBridge::kWireRecordBytes);
    std::lock_guard<std::mutex> guard(r.lock);
    ++r.nMessages;
    for (uint32_t i = 0; i < nRecords; ++i) {
        r.run.Take(Stamped(r.run.dwRun, dwFirst + i, static_cast<int64_t>(qwStamp)), nNow);
    }
    if (r.run.Complete()) r.bComplete = true;
}

int Bare(const Args& args) {
    long long nRun = 0, nCount = 0, nRate = 0, nBatch = 0;
    std::string strHost;
    int nPort = 0;
    const std::string strBrokerError = NetAlmTool::ParseBroker(args.Text("--broker"), &strHost, &nPort);
    if (!strBrokerError.empty() || !args.Number("--run", 1, 0xFFFFFF, 0, &nRun) ||
        !args.Number("--count", 1, 0xFFFFFFFF, 0, &nCount) || !args.Number("--rate", 0, 100000000, 0, &nRate) ||
        !args.Number("--batch", 1, kNetAlmSlots - 1, 100, &nBatch)) {
        if (!strBrokerError.empty()) std::fprintf(stderr, "bridge-bench bare: %s\n", strBrokerError.c_str());
        std::fprintf(stderr, "usage: bridge-bench bare --broker HOST:PORT --run K --count N [--rate R] [--batch B]\n");
        return kExitUsage;
    }
    mosquitto_lib_init();
    BareReceiver receiver;
    receiver.run.dwRun = static_cast<uint32_t>(nRun);
    receiver.run.dwCount = static_cast<uint32_t>(nCount);
    receiver.run.seen.assign(receiver.run.dwCount, 0);
    receiver.run.latencies.reserve(receiver.run.dwCount);
    const std::string strTopic = "bench/bare/" + std::to_string(nRun);
    std::atomic<long long> nConfirmed{0};
    mosquitto* const pSub = BareClient(strHost, nPort, &receiver, true);
    mosquitto* const pPub = pSub == nullptr ? nullptr : BareClient(strHost, nPort, &nConfirmed, false);
    if (pPub == nullptr) {
        std::fprintf(stderr, "bridge-bench bare: cannot connect to the broker %s\n", args.Text("--broker").c_str());
        if (pSub != nullptr) mosquitto_destroy(pSub);
        mosquitto_lib_cleanup();
        return kExitCannotStart;
    }
    mosquitto_message_callback_set(pSub, BareMessage);
    mosquitto_subscribe_callback_set(pSub, [](mosquitto*, void* pObj, int, int, const int*) {
        static_cast<BareReceiver*>(pObj)->bSubscribed = true;
    });
    mosquitto_publish_callback_set(pPub, [](mosquitto*, void* pObj, int) { ++*static_cast<std::atomic<long long>*>(pObj); });
    mosquitto_subscribe(pSub, nullptr, strTopic.c_str(), 1);
    const auto waitUntil = Clock::now() + std::chrono::seconds(10);
    while (!receiver.bSubscribed && Clock::now() < waitUntil) mosquitto_loop(pPub, 1, 1);

    // Flat out, at most this many messages sent and not yet taken: the broker drops what a slower
    // taker leaves queued beyond its limit, and the bridge's window is end to end too.
    constexpr long long kWindow = 64;
    std::vector<uint8_t> payload(QorBridge::kWireHeaderBytes + static_cast<size_t>(nBatch) * QorBridge::kWireRecordBytes);
    long long nSent = 0, nMessages = 0;
    const Clock::time_point start = Clock::now();
    while (nSent < nCount && receiver.bSubscribed && NetAlmTool::InterruptArrived() == 0) {
        if (nRate > 0) {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(nSent * 1000000000LL / nRate));
        } else {
            while (nMessages - nConfirmed >= kWindow || nMessages - receiver.nMessages >= kWindow) {
                mosquitto_loop(pPub, 0, 1);
                std::this_thread::sleep_for(kFullPause);
            }
        }
        const long long n = std::min(nBatch, nCount - nSent);
        payload.resize(QorBridge::kWireHeaderBytes + static_cast<size_t>(n) * QorBridge::kWireRecordBytes);
        const uint64_t qwStamp = static_cast<uint64_t>(NowNs());
        const uint32_t dwFirst = static_cast<uint32_t>(nSent);
        std::memcpy(payload.data() + QorBridge::kWireHeaderBytes, &qwStamp, 8);
        std::memcpy(payload.data() + QorBridge::kWireHeaderBytes + 8, &dwFirst, 4);
        if (mosquitto_publish(pPub, nullptr, strTopic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                              false) != MOSQ_ERR_SUCCESS) {
            break;
        }
        ++nMessages;
        nSent += n;
        mosquitto_loop(pPub, 0, 1);  // the confirmations that came
    }
    const auto idleUntil = Clock::now() + std::chrono::seconds(15);
    while (!receiver.bComplete && Clock::now() < idleUntil && NetAlmTool::InterruptArrived() == 0) {
        mosquitto_loop(pPub, 1, 1);
    }
    mosquitto_disconnect(pSub);
    mosquitto_loop_stop(pSub, false);
    mosquitto_disconnect(pPub);
    mosquitto_destroy(pSub);
    mosquitto_destroy(pPub);
    mosquitto_lib_cleanup();
    std::lock_guard<std::mutex> guard(receiver.lock);
    std::printf("bare messages=%lld bytes=%zu ", nMessages, QorBridge::kWireHeaderBytes + static_cast<size_t>(nBatch) * QorBridge::kWireRecordBytes);
    receiver.run.Print("run");
    return receiver.run.Complete() && receiver.run.nRepeated == 0 && receiver.run.nDisordered == 0 ? kExitOk
                                                                                                  : kExitIncomplete;
}

}  // namespace

int main(int argc, char** argv) {
    NetAlmTool::InstallInterruptHandlers();
    const std::string strRole = argc > 1 ? argv[1] : "";
    Args args;
    if (strRole == "publish" && args.Read(argc, argv, {"--run", "--count", "--rate", "--batch", "--wait"})) {
        return Publish(args);
    }
    if (strRole == "drain" && args.Read(argc, argv, {"--counts", "--idle", "--poll", "--together"})) return Drain(args);
    if (strRole == "bare" && args.Read(argc, argv, {"--broker", "--run", "--count", "--rate", "--batch"})) return Bare(args);
    std::fprintf(stderr,
                 "usage: bridge-bench publish --run K --count N [--rate R] [--batch B] [--wait MS]\n"
                 "       bridge-bench drain --counts N1,N2,... [--idle S] [--poll US] [--together G]\n"
                 "       bridge-bench bare --broker HOST:PORT --run K --count N [--rate R] [--batch B]\n");
    return kExitUsage;
}
