// qornetalm-bridge downlink: an operator on the real-time host's machine. Each station's
// batches go into the real ring in order; a record at or below the station's high-water mark
// came before and is skipped, so a batch delivered again is applied once. A batch that starts
// beyond mark + 1 is dropped: the records between were lost on the way (the client library
// acknowledges before it hands a message over), and the station sends them again once it sees
// the mark, told on ROOT/station/N/applied, stand still.
#include "AckReceiver.h"
#include "Bridge.h"
#include "Clock.h"
#include "Files.h"
#include "Interrupt.h"
#include "Lines.h"
#include "Mqtt.h"
#include "Sequence.h"

#include <qornetalm/IQorNetAlm.h>

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

namespace QorBridge {
namespace {

constexpr int kPumpMs = 10;
constexpr uint32_t kHostPollMs = 100;
// A full ring is tried again after this long: a real-time host that keeps up empties the whole
// ring in microseconds, and at 1 ms this wait capped the bridge at one ring (2000 records) a ms.
constexpr auto kFullPause = std::chrono::microseconds(50);
// Records offered to one AddNetAlmList. A list call commits its records to the ring a run of 64
// at a time and reports only at its end, so a kill after an early run's commit would leave
// those records in the ring unmarked (and applied again after the restart); offered a run at a
// time, a call's records are committed at its very end, just before the mark is written.
constexpr size_t kAddRecords = 64;
// How often new marks are flushed to the disk, and then told: a station lets go only of what
// a machine crash here cannot take back.
constexpr uint32_t kMarkSyncMs = 50;
// A station with this many records, or batches, applied since its mark was last flushed has
// them flushed and told at once: its uplink would otherwise soon stop at its window.
constexpr uint64_t kMarkSoonRecords = kWindowRecords / 2;
constexpr size_t kMarkSoonBatches = kWindowBatches / 2;

class Downlink {
public:
    explicit Downlink(const Options& o) : m_o(o) {}

    int Run() {
        std::string strError;
        if (!m_file.Open(m_o.strFile, &m_marks, &strError)) return Fail(strError);
        if (!Skip(&strError)) return Fail(strError);
        m_synced = m_marks;  // on the disk already
        if (!m_lib.Load()) return Fail(m_lib.LoadError());
        // The operator side answers 1 only while a real-time host lives: wait for one.
        bool bSaid = false;
        while (m_lib.InitOPNetAlm() != 1) {
            if (const int nSignal = NetAlmTool::InterruptArrived()) return nSignal;
            if (!bSaid) Out("downlink: waiting for a real-time host\n");
            bSaid = true;
            NetAlmTool::SleepMs(kHostPollMs);
        }
        const std::string strPattern = EveryStationTopic(m_o.strRoot, kTopicAlarms);
        m_mqtt.onConnected = [this, strPattern] {
            if (!m_mqtt.Subscribe(strPattern)) Err("qornetalm-bridge downlink: cannot subscribe\n");
            m_told.clear();  // the broker may have lost the retained marks
        };
        m_mqtt.onMessage = [this](const mosquitto_message& m) { Take(m); };
        m_mqtt.LimitPayload(kWireMaxBatchBytes);
        if (!m_acks.Attach(m_mqtt, &strError)) {
            m_lib.CloseOPNetAlm();
            return Fail(strError);
        }
        if (!m_mqtt.Start("qornetalm-bridge-down-" + std::to_string(m_o.wStation), m_o.broker,
                          StatusTopic(m_o, "down"), &strError)) {
            m_lib.CloseOPNetAlm();
            return Fail(strError);
        }
        Out("downlink: operator up; taking %s\n", strPattern.c_str());
        int nExit = kExitOk;
        while ((nExit = NetAlmTool::InterruptArrived()) == 0 && !m_bFailed && !m_acks.Failed() && !m_mqtt.Refused()) {
            m_mqtt.Pump(kPumpMs);
            Settle();
        }
        if (m_bFailed || m_acks.Failed() || m_mqtt.Refused()) nExit = kExitCannotStart;
        if (!m_file.Sync(&strError)) Err("qornetalm-bridge downlink: %s\n", strError.c_str());
        m_mqtt.Stop(1000);
        m_lib.CloseOPNetAlm();
        m_acks.PrintSummary("downlink");
        Out("downlink: ended; %llu records applied, %llu skipped as already applied, %llu batches dropped "
                    "as ahead of the mark\n",
                    static_cast<unsigned long long>(m_nApplied), static_cast<unsigned long long>(m_nSkipped),
                    static_cast<unsigned long long>(m_nAhead));
        return nExit;
    }

private:
    int Fail(const std::string& strWhy) {
        Err("qornetalm-bridge downlink: %s\n", strWhy.c_str());
        return kExitCannotStart;
    }

    // Flushes the marks now and then, and tells each station its flushed mark (retained).
    void Settle() {
        std::string strError;
        const uint32_t dwNow = NetAlmTool::TickCount();
        if (m_bUnsynced && (m_bSyncSoon || dwNow - m_dwSyncedAt >= kMarkSyncMs)) {
            if (!m_file.Sync(&strError)) {
                Err("qornetalm-bridge downlink: %s\n", strError.c_str());
                m_bFailed = true;
                return;
            }
            m_synced = m_marks;
            m_bUnsynced = false;
            m_bSyncSoon = false;
            m_unsyncedBatches.clear();
            m_dwSyncedAt = dwNow;
        }
        if (!m_mqtt.Connected()) return;
        for (const auto& [wStation, qwMark] : m_synced) {
            const auto it = m_told.find(wStation);
            if (it != m_told.end() && it->second == qwMark) continue;
            const std::vector<uint8_t> bytes = EncodeApplied({wStation, qwMark});
            if (m_mqtt.Publish(StationTopic(m_o.strRoot, wStation, kTopicApplied), bytes.data(), bytes.size(), true) >= 0) {
                m_told[wStation] = qwMark;
            }
        }
    }

    // --skip STATION:TO: the operator gives up the records up to TO of a station that can never
    // come (its spool lost them, or this state file is older than the station's numbering).
    bool Skip(std::string* pError) {
        for (const auto& [wStation, qwTo] : m_o.skips) {
            const auto it = m_marks.find(wStation);
            const uint64_t qwMark = it != m_marks.end() ? it->second : 0;
            if (it != m_marks.end() && qwMark >= qwTo) {
                Out("downlink: station %u: --skip %u:%llu skips nothing, the mark is %llu\n", unsigned{wStation},
                            unsigned{wStation}, static_cast<unsigned long long>(qwTo), static_cast<unsigned long long>(qwMark));
                continue;
            }
            if (!m_file.Reserve(wStation, pError) || !m_file.Set(wStation, qwTo, pError)) return false;
            m_marks[wStation] = qwTo;
            Out("downlink: station %u: --skip: records %llu to %llu skipped at the operator's word, never "
                        "applied; the mark is now %llu\n", unsigned{wStation}, static_cast<unsigned long long>(qwMark + 1),
                        static_cast<unsigned long long>(qwTo), static_cast<unsigned long long>(qwTo));
        }
        return m_o.skips.empty() || m_file.Sync(pError);
    }

    // A batch ahead of the mark: said once per number due, and again once it is clear that the
    // station has nothing older to send (GapWatch).
    void Ahead(const Batch& batch, uint64_t qwDue) {
        ++m_nAhead;
        GapWatch& gap = m_gaps[batch.wStation];
        switch (gap.Take(qwDue, batch.qwFirst)) {
            case GapWatch::Seen::kNew:
                Err("qornetalm-bridge downlink: station %u: a batch from %llu came while %llu is due; "
                             "waiting for the station to send again\n", unsigned{batch.wStation},
                             static_cast<unsigned long long>(batch.qwFirst), static_cast<unsigned long long>(qwDue));
                return;
            case GapWatch::Seen::kWaiting:
            case GapWatch::Seen::kSaid:
                return;
            case GapWatch::Seen::kForGood:
                break;
        }
        const std::string strRange = std::to_string(qwDue) + " to " + std::to_string(gap.Lowest() - 1);
        Err("qornetalm-bridge downlink: station %u: GAP: records %s can never come: the station sends "
                     "again from %llu, the oldest it has (this state file is older than the station's numbering, or its "
                     "spool lost them), so station %u stands still. To go on without them, start the downlink again "
                     "with --skip %u:%llu\n", unsigned{batch.wStation}, strRange.c_str(),
                     static_cast<unsigned long long>(gap.Lowest()), unsigned{batch.wStation}, unsigned{batch.wStation},
                     static_cast<unsigned long long>(gap.Lowest() - 1));
        SayGaps();
    }

    // The stations that stand still, in the retained status.
    void SayGaps() {
        std::string str;
        for (const auto& [wStation, gap] : m_gaps) {
            if (!gap.ForGood()) continue;
            str += (str.empty() ? "gap: " : "; ") + std::string("station ") + std::to_string(wStation) + " records " +
                   std::to_string(gap.Due()) + " to " + std::to_string(gap.Lowest() - 1) + " can never come";
        }
        m_mqtt.SetStatusDetail(str);
    }

    // Records of [qwFrom, qwTo] are in the ring: the mark moves, with one write in place.
    void Applied(uint16_t wStation, uint64_t qwTo) {
        m_marks[wStation] = qwTo;
        m_bUnsynced = true;
        const auto itSynced = m_synced.find(wStation);
        if (qwTo - (itSynced != m_synced.end() ? itSynced->second : 0) >= kMarkSoonRecords) m_bSyncSoon = true;
        if (const auto it = m_gaps.find(wStation); it != m_gaps.end()) {
            const bool bSaid = it->second.ForGood();
            m_gaps.erase(it);
            if (bSaid) SayGaps();
        }
        std::string strError;
        if (!m_file.Set(wStation, qwTo, &strError)) {
            Err("qornetalm-bridge downlink: %s\n", strError.c_str());
            m_bFailed = true;
        }
    }

    // A station's mark needs room on the disk before its first record goes into the ring: a
    // mark that could not be written then would have the records applied again after a restart.
    // Without room the station waits (it sends again) and the others go on.
    bool Reserved(uint16_t wStation) {
        if (m_reserved.count(wStation) != 0) return true;
        std::string strError;
        if (!m_file.Reserve(wStation, &strError)) {
            if (m_unreserved.insert(wStation).second) {
                Err("qornetalm-bridge downlink: station %u: %s: its batches are not applied till there "
                             "is room (the station sends them again); the other stations go on\n", unsigned{wStation},
                             strError.c_str());
            }
            return false;
        }
        if (m_unreserved.erase(wStation) != 0) {
            Out("downlink: station %u: its mark has room in %s now; applying its batches\n", unsigned{wStation},
                        m_o.strFile.c_str());
        }
        m_reserved.insert(wStation);
        return true;
    }

    // One message. It returns only once its new records are in the ring (or the bridge is
    // asked to end), so no further message is read meanwhile: the wait holds the broker back.
    void Take(const mosquitto_message& m) {
        uint16_t wTopicStation = 0;
        if (!StationOfTopic(m_o.strRoot, m.topic, kTopicAlarms, &wTopicStation)) {
            Err("qornetalm-bridge downlink: refused a message on %s: not a station's topic as written "
                         "(%s, N decimal without leading zeros)\n", m.topic,
                         StationTopic(m_o.strRoot, 0, kTopicAlarms).replace(m_o.strRoot.size() + 9, 1, "N").c_str());
            return;
        }
        Batch batch;
        const WireError e = DecodeBatch(static_cast<const uint8_t*>(m.payload), static_cast<size_t>(m.payloadlen), &batch);
        if (e != WireError::kNone) {
            Err("qornetalm-bridge downlink: dropped a message on %s: %s\n", m.topic, WireErrorText(e));
            return;
        }
        if (batch.wStation != wTopicStation) {
            Err("qornetalm-bridge downlink: dropped a batch of station %u sent on %s\n",
                         unsigned{batch.wStation}, m.topic);
            return;
        }
        if (!WithinNumbering(batch.qwFirst, batch.records.size())) {
            Err("qornetalm-bridge downlink: refused a batch of station %u from %llu: beyond any "
                         "station's numbering (forged?)\n", unsigned{batch.wStation},
                         static_cast<unsigned long long>(batch.qwFirst));
            return;
        }
        const auto itMark = m_marks.find(batch.wStation);
        // A station never heard from starts at 1: a batch far beyond would freeze it for good.
        const uint64_t qwMark = itMark != m_marks.end() ? itMark->second : 0;
        const uint64_t qwLast = batch.qwFirst + batch.records.size() - 1;
        if (batch.records.empty() || qwLast <= qwMark) {
            m_nSkipped += batch.records.size();
            return;
        }
        if (batch.qwFirst > qwMark + 1) {
            Ahead(batch, qwMark + 1);
            return;
        }
        if (!Reserved(batch.wStation)) return;
        const size_t nPrefix = batch.qwFirst > qwMark ? 0 : static_cast<size_t>(qwMark + 1 - batch.qwFirst);
        m_nSkipped += nPrefix;
        size_t nDone = nPrefix;
        while (nDone < batch.records.size()) {
            uint32_t dwReSize = 0;
            const size_t nOffer = std::min(batch.records.size() - nDone, kAddRecords);
            const uint32_t dwBytes = static_cast<uint32_t>(nOffer * sizeof(NetAlmItem));
            const int nResult = m_lib.AddNetAlmList(&batch.records[nDone], dwBytes, &dwReSize, 0);
            if (nResult < 0) {
                Err("qornetalm-bridge downlink: AddNetAlmList failed with %d\n", nResult);
                m_bFailed = true;
                break;
            }
            const size_t nTaken = static_cast<size_t>(nResult) / sizeof(NetAlmItem);
            if (nTaken > 0) {
                nDone += nTaken;
                m_nApplied += nTaken;
                Applied(batch.wStation, batch.qwFirst + nDone - 1);
                if (m_bFailed) break;
            } else {
                if (NetAlmTool::InterruptArrived() != 0) break;
                Settle();
                if (m_bFailed) break;
                std::this_thread::sleep_for(kFullPause);  // full: the real-time host drains it
            }
        }
        if (nDone > nPrefix && ++m_unsyncedBatches[batch.wStation] >= kMarkSoonBatches) m_bSyncSoon = true;
    }

    const Options& m_o;
    IQorNetAlm m_lib;
    Mqtt m_mqtt;
    AckReceiver m_acks{m_o, m_lib, "down"};
    MarkFile m_file;
    Marks m_marks;   // in the ring and written
    Marks m_synced;  // of those, flushed to the disk
    Marks m_told;    // of those, published
    std::map<uint16_t, GapWatch> m_gaps;  // stations whose batches come from beyond their mark
    std::set<uint16_t> m_reserved;        // stations whose slot has its room on the disk
    std::set<uint16_t> m_unreserved;      // and those refused it, said once

    bool m_bUnsynced = false;
    bool m_bSyncSoon = false;  // a station nears its uplink's window: flush and tell now
    std::map<uint16_t, size_t> m_unsyncedBatches;  // batches applied since the last flush, a station
    uint32_t m_dwSyncedAt = 0;
    uint64_t m_nApplied = 0;
    uint64_t m_nSkipped = 0;
    uint64_t m_nAhead = 0;
    bool m_bFailed = false;
};

}  // namespace

int RunDownlink(const Options& o) { return Downlink(o).Run(); }

}  // namespace QorBridge
