// qornetalm-bridge uplink: the station's real-time host. What it drains is numbered, written to
// the spool, and only then published; the spool lets go of a batch once the downlink says it
// is applied (ROOT/station/N/applied), not when the broker has it. When that mark stands still,
// and after every connection, whatever is pending is sent again: the downlink skips copies.
#include "QorNetAlm/NetAlmNames.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "pubclass/IQorNetAlm.h"
#include "tools/bridge/AckReceiver.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/Files.h"
#include "tools/bridge/Mqtt.h"
#include "tools/netalm/Interrupt.h"

#include <mosquitto.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <deque>
#include <set>

namespace QorBridge {
namespace {

// Batches awaiting the downlink before the ring is left to fill: memory and the spool stay bounded.
constexpr size_t kMaxPendingBatches = 64;
// How long an applied batch may stay in the spool (it would only be sent again).
constexpr uint32_t kSpoolTrimMs = 250;
// How often appends are flushed: a process kill loses none of them anyway, a machine crash
// the last of them at most (as it loses the ring).
constexpr uint32_t kSpoolSyncMs = 100;
// The applied mark standing still this long sends the pending batches again; each time in
// vain the wait doubles, up to the last.
constexpr uint32_t kResendFirstMs = 1000;
constexpr uint32_t kResendLastMs = 8000;
// The wait on the broker connection between two looks at the ring: what an alarm waits at most
// in the ring while nothing else wakes the uplink (at 10 ms this was the whole median latency).
constexpr int kPumpMs = 1;
// Where a spool frame's records begin: after its length and the batch header.
constexpr size_t kRecordsAt = kSpoolFrameBytes + kWireHeaderBytes;

struct Pending {
    uint64_t qwFirst = 0;
    uint64_t qwLast = 0;
    std::vector<uint8_t> bytes;
};

class Uplink {
public:
    explicit Uplink(const Options& o) : m_o(o), m_strTopic(StationTopic(o.strRoot, o.wStation, kTopicAlarms)),
          m_strAppliedTopic(StationTopic(o.strRoot, o.wStation, kTopicApplied)) {}

    int Run() {
        std::string strError;
        if (!m_spool.Open(m_o.strFile, &strError)) return Fail(strError);
        m_qwNext = m_spool.NextSequence();
        for (const Batch& batch : m_spool.Loaded()) {
            m_pending.push_back({batch.qwFirst, batch.qwFirst + batch.records.size() - 1, EncodeBatch(batch)});
        }
        if (!m_pending.empty()) {
            std::printf("uplink: %zu batches from the spool to publish again\n", m_pending.size());
        }
        if (!m_lib.Load()) return Fail(m_lib.LoadError());
        if (m_lib.InitRTNetAlm() != 1) return Fail("InitRTNetAlm failed");
        m_mqtt.onConnected = [this] {
            if (!m_mqtt.Subscribe(m_strAppliedTopic)) std::fprintf(stderr, "qornetalm-bridge uplink: cannot subscribe\n");
            m_unconfirmed.clear();  // the client library sends those again itself
            SendAll("on connecting");
        };
        m_mqtt.onPublished = [this](int nMid) { m_unconfirmed.erase(nMid); };
        m_mqtt.onMessage = [this](const mosquitto_message& m) { Take(m); };
        // The other stations' acknowledgements, through an operator side of this process. Without
        // one (no data client here) the alarms still go: a station's alarms do not wait on that.
        m_bOperator = m_lib.InitOPNetAlm() == 1;
        if (!m_bOperator) {
            std::fprintf(stderr, "qornetalm-bridge uplink: InitOPNetAlm failed beside the real-time host (is the data "
                                 "client library installed?); other stations' acknowledgements are not applied here\n");
        } else if (!m_acks.Attach(m_mqtt, &strError)) {
            Close();
            return Fail(strError);
        }
        if (!m_mqtt.Start("qornetalm-bridge-up-" + std::to_string(m_o.wStation), m_o.broker,
                          StatusTopic(m_o, "up"), &strError)) {
            Close();
            return Fail(strError);
        }
        std::printf("uplink: station %u real-time host up; publishing to %s, next sequence %llu\n",
                    unsigned{m_o.wStation}, m_strTopic.c_str(), static_cast<unsigned long long>(m_qwNext));
        std::fflush(stdout);

        std::vector<uint8_t> frame(kRecordsAt + (kNetAlmSlots - 1) * sizeof(NetAlmItem));
        int nExit = kExitOk;
        uint32_t dwDirtySince = 0;
        m_dwProgressAt = QorPlatform::TickCount();
        while ((nExit = NetAlmTool::InterruptArrived()) == 0 && !m_acks.Failed()) {
            if (m_mqtt.Refused()) {
                nExit = kExitCannotStart;
                break;
            }
            if (m_pending.size() < kMaxPendingBatches && !Drain(frame, &strError)) {
                nExit = kExitCannotStart;
                std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
                break;
            }
            m_mqtt.Pump(kPumpMs);
            const uint32_t dwNow = QorPlatform::TickCount();
            if (m_bUnsynced && dwNow - m_dwSyncedAt >= kSpoolSyncMs) {
                if (!m_spool.Sync(&strError)) std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
                m_bUnsynced = false;
                m_dwSyncedAt = dwNow;
            }
            ResendIfStalled(dwNow);
            if (m_bDirty && dwDirtySince == 0) dwDirtySince = dwNow | 1;
            if (m_bDirty && (m_pending.empty() || dwNow - dwDirtySince >= kSpoolTrimMs)) {
                if (!TrimSpool(&strError)) std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
                dwDirtySince = 0;
            }
        }
        if (m_bDirty && !TrimSpool(&strError)) std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
        if (m_bUnsynced && !m_spool.Sync(&strError)) std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
        m_mqtt.Stop(1000);
        Close();
        if (m_bOperator) m_acks.PrintSummary("uplink");
        std::printf("uplink: ended; %llu records applied, %zu batches left in the spool, %llu resends after a "
                    "stall, %llu batches sent again in all\n",
                    static_cast<unsigned long long>(m_nAppliedRecords), m_pending.size(),
                    static_cast<unsigned long long>(m_nStallResends), static_cast<unsigned long long>(m_nResentBatches));
        return nExit;
    }

private:
    int Fail(const std::string& strWhy) {
        std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strWhy.c_str());
        return kExitCannotStart;
    }

    void Close() {
        if (m_bOperator) m_lib.CloseOPNetAlm();
        m_lib.CloseRTNetAlm();
    }

    // One take from the ring; a batch taken is on the disk before anything else happens.
    bool Drain(std::vector<uint8_t>& frame, std::string* pError) {
        // The ring's records go straight into the spool frame, which then needs only its
        // header: what was taken is on its way to the file within a few instructions, as a kill
        // in between loses it.
        static_assert(std::endian::native == std::endian::little, "the ring's records are taken as the wire's bytes");
        NetAlmItem* const pRecords = reinterpret_cast<NetAlmItem*>(frame.data() + kRecordsAt);
        const uint32_t dwRoom = static_cast<uint32_t>(frame.size() - kRecordsAt);
        uint32_t dwReSize = 0;
        const int nResult = m_lib.GetNetAlmList(pRecords, dwRoom, &dwReSize, 0);
        if (nResult < 0) {
            *pError = "GetNetAlmList failed with " + std::to_string(nResult);
            return false;
        }
        const size_t nRecords = static_cast<size_t>(nResult) / sizeof(NetAlmItem);
        if (nRecords == 0) return true;
        const uint64_t qwFirst = m_qwNext;
        m_qwNext += nRecords;
        PutNetAlarmHeader(frame.data() + kSpoolFrameBytes, m_o.wStation, qwFirst, static_cast<uint32_t>(nRecords));
        const size_t nBytes = kWireHeaderBytes + nRecords * sizeof(NetAlmItem);
        if (!m_spool.AppendInPlace(frame.data(), nBytes, pError)) return false;
        m_bUnsynced = true;
        const uint8_t* const pBatch = frame.data() + kSpoolFrameBytes;
        m_pending.push_back({qwFirst, m_qwNext - 1, std::vector<uint8_t>(pBatch, pBatch + nBytes)});
        if (m_mqtt.Connected()) Send(m_pending.back());
        return true;
    }

    void Send(const Pending& p) {
        const int nMid = m_mqtt.Publish(m_strTopic, p.bytes.data(), p.bytes.size());
        if (nMid >= 0) m_unconfirmed.insert(nMid);
    }

    // Everything not yet applied, in order; the downlink skips what it has.
    void SendAll(const char* pszWhen) {
        m_dwProgressAt = QorPlatform::TickCount();
        if (m_pending.empty()) return;
        std::printf("uplink: %s, sending %zu batches again from %llu (applied: %llu)\n", pszWhen, m_pending.size(),
                    static_cast<unsigned long long>(m_pending.front().qwFirst),
                    static_cast<unsigned long long>(m_qwApplied));
        std::fflush(stdout);
        m_nResentBatches += m_pending.size();
        for (const Pending& p : m_pending) Send(p);
    }

    // Only once the broker has everything sent: till then a stall is the broker's, not a loss.
    void ResendIfStalled(uint32_t dwNow) {
        if (m_pending.empty()) m_dwProgressAt = dwNow;
        if (m_pending.empty() || !m_mqtt.Connected() || !m_unconfirmed.empty()) return;
        if (dwNow - m_dwProgressAt < m_dwResendWaitMs) return;
        ++m_nStallResends;
        SendAll("the applied mark stood still");
        m_dwResendWaitMs = std::min(2 * m_dwResendWaitMs, kResendLastMs);
    }

    // The downlink's mark: the batches it covers leave memory, and the spool soon after.
    void Take(const mosquitto_message& m) {
        Applied applied;
        const WireError e = DecodeApplied(static_cast<const uint8_t*>(m.payload), static_cast<size_t>(m.payloadlen), &applied);
        if (e != WireError::kNone || applied.wStation != m_o.wStation) {
            std::fprintf(stderr, "qornetalm-bridge uplink: dropped a message on %s: %s\n", m.topic,
                         e != WireError::kNone ? WireErrorText(e) : "another station's mark");
            return;
        }
        if (applied.qwApplied <= m_qwApplied) return;
        m_qwApplied = applied.qwApplied;
        m_dwProgressAt = QorPlatform::TickCount();
        m_dwResendWaitMs = kResendFirstMs;
        while (!m_pending.empty() && m_pending.front().qwLast <= m_qwApplied) {
            m_nAppliedRecords += m_pending.front().qwLast - m_pending.front().qwFirst + 1;
            m_pending.pop_front();
            m_bDirty = true;
        }
    }

    bool TrimSpool(std::string* pError) {
        std::vector<const std::vector<uint8_t>*> left;
        for (const Pending& p : m_pending) left.push_back(&p.bytes);
        m_bDirty = false;
        if (!m_spool.Rewrite(left, m_qwNext, m_o.wStation, pError)) return false;
        m_bUnsynced = false;  // the new file went to the disk whole
        return true;
    }

    const Options& m_o;
    const std::string m_strTopic;
    const std::string m_strAppliedTopic;
    IQorNetAlm m_lib;
    Spool m_spool;
    Mqtt m_mqtt;
    AckReceiver m_acks{m_o, m_lib};
    std::deque<Pending> m_pending;
    std::set<int> m_unconfirmed;  // ids of batches sent on this connection that the broker has not confirmed
    uint64_t m_qwNext = 1;
    uint64_t m_qwApplied = 0;  // the downlink's mark, as last heard
    uint32_t m_dwProgressAt = 0;  // when the mark last moved, or everything was last sent
    uint32_t m_dwResendWaitMs = kResendFirstMs;
    uint64_t m_nAppliedRecords = 0;
    uint64_t m_nStallResends = 0;
    uint64_t m_nResentBatches = 0;
    bool m_bDirty = false;  // the spool holds applied batches
    bool m_bUnsynced = false;
    uint32_t m_dwSyncedAt = 0;
    bool m_bOperator = false;  // the operator side for acknowledgements is up
};

}  // namespace

int RunUplink(const Options& o) { return Uplink(o).Run(); }

}  // namespace QorBridge
