// qornetalm-bridge uplink: the station's real-time host. What it drains is numbered, written to
// the spool, and only then published; the spool lets go of a batch once the downlink says it
// is applied (ROOT/station/N/applied), not when the broker has it. When that mark stands still,
// and after every connection, whatever is pending is sent again: the downlink skips copies.
#include "AckReceiver.h"
#include "Bridge.h"
#include "Clock.h"
#include "Files.h"
#include "Interrupt.h"
#include "Lines.h"
#include "Mqtt.h"
#include "Sequence.h"

#include <qornetalm/IQorNetAlm.h>
#include <qornetalm/inspect.h>
#include <qornetalm/platform/files.h>

#include <mosquitto.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace QorBridge {
namespace {

// How long an applied batch may stay in the spool (it would only be sent again).
constexpr uint32_t kSpoolTrimMs = 250;
// How often appends are flushed: a process kill loses none of them anyway, a machine crash
// the last of them at most (as it loses the ring).
constexpr uint32_t kSpoolSyncMs = 100;
// The applied mark standing still this long sends the pending batches again; each time in
// vain the wait doubles, up to the last.
constexpr uint32_t kResendFirstMs = 1000;
constexpr uint32_t kResendLastMs = 8000;
// Batches sent again go out this many at a time at first, the next ones as the mark passes
// them, twice as many each time it does (new batches wait behind them). Sent all at once by
// every station after a stall, they would crowd the downlink's queue at the broker past its
// limit, the broker would drop some, and the stall would come round again. A resend in vain
// doubles it too: the downlink may have them all and only its mark have been lost.
constexpr size_t kResendBurstFirst = 8;
// The wait on the broker connection between two looks at the ring: what an alarm waits at most
// in the ring while nothing else wakes the uplink (at 10 ms this was the whole median latency).
constexpr int kPumpMs = 1;
// While records flow (some came within kFlowingMs), the ring is looked at every kFlowingLookUs
// instead, the broker connection served between looks without waiting on it: a look is a read
// of the ring's header, no system call, and at 1 ms it was most of an alarm's way.
constexpr uint32_t kFlowingMs = 100;
constexpr auto kFlowingLook = std::chrono::microseconds(100);
// A take of this many records or more (a ring filled faster than the broker confirms) lets the
// next gather in the ring while its batch is on its way.
constexpr uint32_t kGatherFrom = 256;
// How often the lag (ROOT/bridge/up/N/lag) is told at most, while it changes.
constexpr uint32_t kLagEveryMs = 1000;
// A probe not back by then is said: till it is, nothing new is numbered.
constexpr uint32_t kProbeLateMs = 10000;
// How often a take that the spool could not write (a full disk) is tried again.
constexpr uint32_t kHeldRetryMs = 1000;

// A test's way to kill the uplink inside the window between the ring and the spool:
// QORNETALM_BRIDGE_TEST_KILL=taken (the records out of the ring, their count not yet said) or
// counted (said, not yet in the spool), at the first take with records.
enum class KillAt { kNever, kTaken, kCounted };
KillAt TestKillAt() {
    const char* psz = std::getenv("QORNETALM_BRIDGE_TEST_KILL");
    if (psz == nullptr) return KillAt::kNever;
    if (std::strcmp(psz, "taken") == 0) return KillAt::kTaken;
    if (std::strcmp(psz, "counted") == 0) return KillAt::kCounted;
    return KillAt::kNever;
}

struct Pending {
    uint64_t qwFirst = 0;
    uint64_t qwLast = 0;
    std::vector<uint8_t> bytes;
    bool bSent = false;  // published at least once (those from the spool: by an earlier run)
};

class Uplink {
public:
    explicit Uplink(const Options& o) : m_o(o), m_strTopic(StationTopic(o.strRoot, o.wStation, kTopicAlarms)),
          m_strAppliedTopic(StationTopic(o.strRoot, o.wStation, kTopicApplied)),
          m_strProbeTopic(StatusTopic(o, "up") + "/probe"),
          m_strLagTopic(o.strRoot + "/bridge/up/" + std::to_string(o.wStation) + "/lag"),
          m_strDownPrefix(o.strRoot + "/bridge/down/") {}

    int Run() {
        std::string strError;
        // Beside a real-time host the two would split the ring's records between them.
        if (QorInspect::RealTimeHostUp()) {
            Err("qornetalm-bridge uplink: a real-time host is already up on this machine (%s exists and "
                                 "is held); the uplink would split the station's alarms with it. Stop it first, or run "
                                 "the uplink on a station's machine that has none\n", QorInspect::kEventName);
            return kExitHostAlreadyUp;
        }
        if (!m_spool.Open(m_o.strFile, &strError)) return Fail(strError);
        for (const std::string& str : m_spool.Notes()) Err("qornetalm-bridge uplink: %s\n", str.c_str());
        m_qwNext = m_spool.NextSequence();
        for (const Batch& batch : m_spool.Loaded()) {
            m_pending.push_back({batch.qwFirst, batch.qwFirst + batch.records.size() - 1, EncodeBatch(batch), true});
            m_nPendingRecords += batch.records.size();
        }
        if (!m_pending.empty()) {
            Out("uplink: %zu batches from the spool to publish again\n", m_pending.size());
            // Taken before this start, when is not known: from now, at least.
            m_bornAt.push_back({m_pending.back().qwLast, NetAlmTool::CalendarNow()});
            m_qwBornUpTo = m_pending.back().qwLast;
        }
        if (!m_take.Open(m_o.strFile + ".take", QorInspect::kRingSlots - 1, &strError)) return Fail(strError);
        // Before the ring is opened again, while its read position is the one the last run left.
        Recover();
        if (!m_lib.Load()) return Fail(m_lib.LoadError());
        if (m_lib.InitRTNetAlm() != 1) return Fail("InitRTNetAlm failed");
        if (!m_ring.Open()) {
            Close();
            return Fail(std::string("cannot look at the ring's header in ") + QorInspect::kSectionName);
        }
        m_mqtt.onConnected = [this] {
            // The retained mark comes as the broker takes the subscription, before the probe's echo.
            m_qwProbe = (uint64_t{std::random_device()()} << 32) | std::random_device()();
            m_dwProbedAt = NetAlmTool::TickCount();
            const std::vector<uint8_t> probe = ProbeBytes(m_qwProbe);
            if (!m_mqtt.Subscribe(m_strAppliedTopic) || !m_mqtt.Subscribe(m_strDownPrefix + "+/status") ||
                !m_mqtt.Subscribe(m_strProbeTopic) ||
                m_mqtt.Publish(m_strProbeTopic, probe.data(), probe.size()) < 0) {
                Err("qornetalm-bridge uplink: cannot subscribe\n");
            }
            m_unconfirmed.clear();  // the client library sends those again itself
            m_strLagSaid.clear();   // the broker may have lost it
            SendAll("on connecting");
        };
        m_mqtt.onPublished = [this](int nMid) { m_unconfirmed.erase(nMid); };
        m_mqtt.onMessage = [this](const mosquitto_message& m) {
            if (m_strProbeTopic == m.topic) {
                TakeProbe(m);
            } else if (std::string(m.topic).compare(0, m_strDownPrefix.size(), m_strDownPrefix) == 0) {
                TakeDownlinkStatus(m);
            } else {
                Take(m);
            }
        };
        // The other stations' acknowledgements, through an operator side of this process. Without
        // one (no data client here) the alarms still go: a station's alarms do not wait on that.
        m_bOperator = m_lib.InitOPNetAlm() == 1;
        if (!m_bOperator) {
            Err("qornetalm-bridge uplink: InitOPNetAlm failed beside the real-time host (is the data "
                                 "client library installed?); other stations' acknowledgements are not applied here\n");
        } else if (!m_acks.Attach(m_mqtt, &strError)) {
            Close();
            return Fail(strError);
        }
        m_mqtt.LimitPayload(kWireMaxBatchBytes);
        if (!m_mqtt.Start("qornetalm-bridge-up-" + std::to_string(m_o.wStation), m_o.broker,
                          StatusTopic(m_o, "up"), &strError)) {
            Close();
            return Fail(strError);
        }
        Out("uplink: station %u real-time host up; publishing to %s, next sequence %llu once the broker has "
                    "told the applied mark\n",
                    unsigned{m_o.wStation}, m_strTopic.c_str(), static_cast<unsigned long long>(m_qwNext));

        int nExit = kExitOk;
        uint32_t dwDirtySince = 0;
        m_dwProgressAt = NetAlmTool::TickCount();
        while ((nExit = NetAlmTool::InterruptArrived()) == 0 && !m_acks.Failed()) {
            if (m_mqtt.Refused()) {
                nExit = kExitCannotStart;
                break;
            }
            // Flat out, a batch taken while the last one is still on its way to the broker would
            // only wait behind it (one in flight): the records gather in the ring meanwhile, into
            // one batch. At lower rates, whose takes are small, each list goes out as it comes.
            const bool bInFlight = m_mqtt.Connected() && !m_unconfirmed.empty() && m_nLastTake >= kGatherFrom &&
                                   RingFill() < QorInspect::kRingSlots / 2;
            m_bTookRecords = false;
            if (m_bMarkKnown && !m_bHeld && m_nPendingRecords < kWindowRecords &&
                m_pending.size() < kWindowBatches && !bInFlight && !Drain(&strError)) {
                nExit = kExitCannotStart;
                Err("qornetalm-bridge uplink: %s\n", strError.c_str());
                break;
            }
            NoteNewBatch();
            if (NetAlmTool::TickCount() - m_dwRecordsAt < kFlowingMs) {
                if (bInFlight) {
                    m_mqtt.Pump(kPumpMs);  // the broker's confirmation ends the wait
                } else {
                    m_mqtt.Pump(0);
                    if (!m_bTookRecords) std::this_thread::sleep_for(kFlowingLook);
                }
            } else {
                m_mqtt.Pump(kPumpMs);
            }
            const uint32_t dwNow = NetAlmTool::TickCount();
            if (m_bHeld && dwNow - m_dwHeldAt >= kHeldRetryMs) Keep();
            TellLag(dwNow);
            if (m_bUnsynced && dwNow - m_dwSyncedAt >= kSpoolSyncMs) {
                if (!m_spool.Sync(&strError)) Err("qornetalm-bridge uplink: %s\n", strError.c_str());
                m_bUnsynced = false;
                m_dwSyncedAt = dwNow;
            }
            ResendIfStalled(dwNow);
            if (!m_bMarkKnown && !m_bProbeLateSaid && m_mqtt.Connected() && dwNow - m_dwProbedAt >= kProbeLateMs) {
                Err("qornetalm-bridge uplink: the broker has not sent back this uplink's probe on %s "
                             "within %u s (does an ACL forbid the topic?); nothing new is numbered before the station's "
                             "applied mark is known, so the station's ring fills\n",
                             m_strProbeTopic.c_str(), kProbeLateMs / 1000);
                m_bProbeLateSaid = true;
            }
            if (m_bDirty && dwDirtySince == 0) dwDirtySince = dwNow | 1;
            if (m_bDirty && (m_pending.empty() || dwNow - dwDirtySince >= kSpoolTrimMs)) {
                if (!TrimSpool(&strError)) Err("qornetalm-bridge uplink: %s\n", strError.c_str());
                dwDirtySince = 0;
            }
        }
        if (m_bDirty && !TrimSpool(&strError)) Err("qornetalm-bridge uplink: %s\n", strError.c_str());
        if (m_bUnsynced && !m_spool.Sync(&strError)) Err("qornetalm-bridge uplink: %s\n", strError.c_str());
        m_mqtt.Stop(1000);
        Close();
        if (m_bOperator) m_acks.PrintSummary("uplink");
        Out("uplink: ended; %llu records applied, %zu batches left in the spool, %llu resends after a "
                    "stall, %llu batches sent again in all\n",
                    static_cast<unsigned long long>(m_nAppliedRecords), m_pending.size(),
                    static_cast<unsigned long long>(m_nStallResends), static_cast<unsigned long long>(m_nResentBatches));
        return nExit;
    }

private:
    int Fail(const std::string& strWhy) {
        Err("qornetalm-bridge uplink: %s\n", strWhy.c_str());
        return kExitCannotStart;
    }

    void Close() {
        m_ring.Close();
        if (m_bOperator) m_lib.CloseOPNetAlm();
        m_lib.CloseRTNetAlm();
    }

    // One take from the ring, straight into the take file's view: from the moment the ring lets
    // go of a record it is in a file, and then in the spool, before it is sent.
    bool Drain(std::string* pError) {
        static_assert(std::endian::native == std::endian::little, "the ring's records are taken as the wire's bytes");
        // Only this process takes from the ring, so the read position cannot move under us.
        const int32_t r = m_ring.ReadPos();
        if (r == m_ring.WritePos()) return true;  // nothing waits
        m_take.Begin(m_qwNext, r, m_ring.Capacity());
        // No more than the window has room for.
        const uint32_t dwRoom = static_cast<uint32_t>(std::min<uint64_t>(m_take.Room(), kWindowRecords - m_nPendingRecords));
        uint32_t dwReSize = 0;
        const int nResult =
            m_lib.GetNetAlmList(m_take.Records(), dwRoom * static_cast<uint32_t>(sizeof(NetAlmItem)), &dwReSize, 0);
        if (nResult < 0) {
            *pError = "GetNetAlmList failed with " + std::to_string(nResult);
            return false;
        }
        const uint32_t nRecords = static_cast<uint32_t>(nResult) / sizeof(NetAlmItem);
        if (nRecords > 0 && m_eKillAt == KillAt::kTaken) QorPlatform::KillThisProcess();
        m_take.Took(m_qwNext, nRecords);
        if (nRecords == 0) return true;
        if (m_eKillAt == KillAt::kCounted) QorPlatform::KillThisProcess();
        m_bTookRecords = true;
        m_nLastTake = nRecords;
        m_dwRecordsAt = NetAlmTool::TickCount();
        Taken(m_qwNext, nRecords);
        return true;
    }

    // Records waiting in the ring.
    int32_t RingFill() const {
        const int32_t lCapacity = m_ring.Capacity();
        if (lCapacity <= 0) return 0;
        const int32_t lFill = (m_ring.WritePos() - m_ring.ReadPos()) % lCapacity;
        return lFill < 0 ? lFill + lCapacity : lFill;
    }

    // nRecords from qwFirst on are in the take file: they become a batch, go to the spool and out.
    void Taken(uint64_t qwFirst, uint32_t nRecords) {
        m_qwNext = qwFirst + nRecords;
        uint8_t* const pBatch = m_take.Frame() + kSpoolFrameBytes;
        PutNetAlarmHeader(pBatch, m_o.wStation, qwFirst, nRecords);
        m_nHeldBytes = kWireHeaderBytes + size_t{nRecords} * sizeof(NetAlmItem);
        m_qwHeldFirst = qwFirst;
        m_pending.push_back({qwFirst, m_qwNext - 1, std::vector<uint8_t>(pBatch, pBatch + m_nHeldBytes)});
        m_nPendingRecords += nRecords;
        Keep();
        // Sent at once even when the spool could not take it: the take file keeps it meanwhile.
        // Behind a resend it waits its turn.
        if (m_mqtt.Connected() && !m_bResending) Send(m_pending.back());
    }

    // The take file's batch into the spool. A spool that cannot take it (a full disk) holds the
    // ring: nothing more is taken till it can, and the batch waits in the take file.
    void Keep() {
        std::string strError;
        // The batch may have been applied meanwhile: written all the same, the spool lets go of it.
        const unsigned long long qwFirst = m_qwHeldFirst;
        const unsigned long long qwLast = qwFirst + (m_nHeldBytes - kWireHeaderBytes) / sizeof(NetAlmItem) - 1;
        if (m_spool.AppendInPlace(m_take.Frame(), m_nHeldBytes, &strError)) {
            m_bUnsynced = true;
            if (m_bHeld) {
                Out("uplink: the spool takes batches again: records %llu to %llu written to it; taking from the "
                            "ring again\n", qwFirst, qwLast);
            }
            m_bHeld = false;
            return;
        }
        if (!m_bHeld) {
            Err("qornetalm-bridge uplink: %s: records %llu to %llu stay in %s.take and are sent; "
                         "nothing more is taken from the ring till the spool can be written (tried every %u s), so the "
                         "station's ring fills meanwhile\n", strError.c_str(), qwFirst, qwLast, m_o.strFile.c_str(),
                         kHeldRetryMs / 1000);
        }
        m_bHeld = true;
        m_dwHeldAt = NetAlmTool::TickCount();
    }

    // What the last run took from the ring and did not live to write to the spool.
    void Recover() {
        const TakeFile::Found& left = m_take.Left();
        if (!left.bBegun || left.qwFirst < m_qwNext) return;  // none, or in the spool
        uint32_t nRecords = left.nRecords;
        if (!left.bCounted) {
            // Killed inside the take: the ring's read position says how far it got.
            QorInspect::RingPositions ring;
            int32_t r = -1, lCap = -1;
            if (ring.Open()) {
                r = ring.ReadPos();
                lCap = ring.Capacity();
            }
            const int64_t nTook =
                lCap == left.lCapacity && lCap > 0 && r >= 0 && r < lCap ? (int64_t{r} - left.lReadPos + lCap) % lCap : -1;
            if (nTook < 0 || nTook > m_take.Room()) {
                Err("qornetalm-bridge uplink: the last run ended inside a take from the ring (numbers "
                             "from %llu), and the ring %s: how many records it took cannot be told, and they are lost\n",
                             static_cast<unsigned long long>(left.qwFirst),
                             !ring.IsOpen() ? "is gone (the machine restarted?)" : "was made anew since");
                return;
            }
            nRecords = static_cast<uint32_t>(nTook);
        }
        if (nRecords == 0) return;
        Out("uplink: %u records the last run took from the ring just before it ended were in %s.take, not yet "
                    "in the spool: kept as numbers %llu to %llu\n", nRecords, m_o.strFile.c_str(),
                    static_cast<unsigned long long>(left.qwFirst),
                    static_cast<unsigned long long>(left.qwFirst + nRecords - 1));
        Taken(left.qwFirst, nRecords);
    }

    void Send(Pending& p) {
        const int nMid = m_mqtt.Publish(m_strTopic, p.bytes.data(), p.bytes.size());
        if (nMid >= 0) m_unconfirmed.insert(nMid);
        if (p.bSent) ++m_nResentBatches;
        p.bSent = true;
    }

    // Everything not yet applied, in order, a burst at a time (SendBurst); the downlink skips
    // what it has.
    void SendAll(const char* pszWhen) {
        m_dwProgressAt = NetAlmTool::TickCount();
        if (m_pending.empty()) return;
        Out("uplink: %s, sending %zu batches again from %llu (applied: %llu)\n", pszWhen, m_pending.size(),
                    static_cast<unsigned long long>(m_pending.front().qwFirst),
                    static_cast<unsigned long long>(m_qwApplied));
        m_bResending = true;
        m_qwResendNext = m_pending.front().qwFirst;
        SendBurst();
    }

    // The resend's next batches, while fewer than m_nResendBurst of those it sent wait to be
    // applied. Once all pending ones are out, new batches go out as they are taken again.
    // Batches at or below the mark (kept while it is beyond the spool's numbers) are neither
    // sent nor waited for: no news would come of them.
    void SendBurst() {
        if (!m_bResending || !m_mqtt.Connected()) return;
        size_t nOut = 0;
        for (Pending& p : m_pending) {
            if (p.qwLast <= m_qwApplied) continue;
            if (p.qwFirst < m_qwResendNext) {
                ++nOut;
                continue;
            }
            if (nOut >= m_nResendBurst) return;
            Send(p);
            ++nOut;
            m_qwResendNext = p.qwLast + 1;
        }
        m_bResending = false;
    }

    // A downlink's retained "up" or "down" (its last will when it died). While none is up, what
    // is pending waits in the downlinks' sessions at the broker: sent again, it would only crowd
    // them, until the broker drops messages (acknowledgements too). One that comes up is sent
    // everything once.
    void TakeDownlinkStatus(const mosquitto_message& m) {
        const std::string strPayload(static_cast<const char*>(m.payload), static_cast<size_t>(m.payloadlen));
        const bool bWasUp = !m_downlinksUp.empty();
        if (strPayload == "up" || strPayload.compare(0, 3, "up ") == 0) {
            m_downlinksUp.insert(m.topic);
        } else {
            m_downlinksUp.erase(m.topic);
        }
        if (bWasUp == !m_downlinksUp.empty()) return;
        if (bWasUp) {
            Out("uplink: no downlink is up; nothing is sent again until one is\n");
            return;
        }
        m_dwResendWaitMs = kResendFirstMs;
        if (m_bMarkKnown) SendAll("a downlink is up");
    }

    // Only once the broker has everything sent: till then a stall is the broker's, not a loss.
    // Only while a downlink is up: till then the mark cannot move.
    void ResendIfStalled(uint32_t dwNow) {
        if (m_pending.empty() || m_downlinksUp.empty()) m_dwProgressAt = dwNow;
        if (m_pending.empty() || m_downlinksUp.empty() || !m_mqtt.Connected() || !m_unconfirmed.empty()) return;
        if (dwNow - m_dwProgressAt < m_dwResendWaitMs) return;
        ++m_nStallResends;
        SendAll("the applied mark stood still");
        m_nResendBurst = std::min(2 * m_nResendBurst, kWindowBatches);
        m_dwResendWaitMs = std::min(2 * m_dwResendWaitMs, kResendLastMs);
    }

    // When the newest batch was taken, for the age of the oldest pending one.
    void NoteNewBatch() {
        if (m_pending.empty() || m_pending.back().qwLast <= m_qwBornUpTo) return;
        m_qwBornUpTo = m_pending.back().qwLast;
        m_bornAt.push_back({m_qwBornUpTo, NetAlmTool::CalendarNow()});
    }

    // The station's lag, retained: what 'qornetalm-bridge status' shows beside "up". The oldest
    // pending batch goes by the wall-clock time it was taken, so that its age still grows there
    // while this uplink is frozen and tells nothing.
    void TellLag(uint32_t dwNow) {
        if (!m_mqtt.Connected() || dwNow - m_dwLagSaidAt < kLagEveryMs) return;
        while (!m_bornAt.empty() && (m_pending.empty() || m_bornAt.front().first < m_pending.front().qwLast)) {
            m_bornAt.pop_front();
        }
        // The downlink's mark as heard: an older one, that this uplink cannot serve, shows as such.
        std::string strLag = "next " + std::to_string(m_qwNext) + " applied " + std::to_string(m_qwHeard) +
                             " pending " + std::to_string(m_pending.size()) + " records " + std::to_string(m_nPendingRecords);
        if (!m_pending.empty() && !m_bornAt.empty()) strLag += " oldest " + std::to_string(m_bornAt.front().second);
        if (strLag == m_strLagSaid) return;
        if (m_mqtt.Publish(m_strLagTopic, strLag.data(), strLag.size(), true) < 0) return;
        m_strLagSaid = strLag;
        m_dwLagSaidAt = dwNow;
    }

    static std::vector<uint8_t> ProbeBytes(uint64_t qwProbe) {
        std::vector<uint8_t> bytes(8);
        for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(qwProbe >> (8 * i));
        return bytes;
    }

    // This connection's probe came back: the retained mark, if the broker keeps one, came
    // before it. Only now is anything new numbered, and never at or below that mark.
    void TakeProbe(const mosquitto_message& m) {
        if (m_bMarkKnown || ProbeBytes(m_qwProbe) != std::vector<uint8_t>(static_cast<const uint8_t*>(m.payload),
                                                                          static_cast<const uint8_t*>(m.payload) + m.payloadlen)) {
            return;  // an earlier connection's
        }
        m_bMarkKnown = true;
        if (m_qwHeard >= m_qwNext) {
            Err("qornetalm-bridge uplink: station %u: the downlink has applied up to %llu, at or beyond "
                         "this spool's next number %llu: %s; numbering from %llu (the spool's batches are sent again)\n",
                         unsigned{m_o.wStation}, static_cast<unsigned long long>(m_qwHeard),
                         static_cast<unsigned long long>(m_qwNext),
                         m_spool.Lost() ? "the spool is new, was lost or is damaged (or another machine numbers "
                                          "this station too)"
                                        : "the spool is an older copy (or another machine numbers this station too, "
                                          "or the mark is forged)",
                         static_cast<unsigned long long>(m_qwHeard + 1));
            m_qwNext = m_qwHeard + 1;
            m_bDirty = true;  // the next number goes into the spool
        }
        Out("uplink: station %u: applied mark %llu; numbering from %llu\n", unsigned{m_o.wStation},
                    static_cast<unsigned long long>(m_qwHeard), static_cast<unsigned long long>(m_qwNext));
        CheckGap();
        SayTrouble();
    }

    // The downlink's mark: the batches it covers leave memory, and the spool soon after.
    void Take(const mosquitto_message& m) {
        Applied applied;
        const WireError e = DecodeApplied(static_cast<const uint8_t*>(m.payload), static_cast<size_t>(m.payloadlen), &applied);
        if (e != WireError::kNone || applied.wStation != m_o.wStation || applied.qwApplied > kMaxSequence) {
            Err("qornetalm-bridge uplink: dropped a message on %s: %s\n", m.topic,
                         e != WireError::kNone                ? WireErrorText(e)
                         : applied.wStation != m_o.wStation   ? "another station's mark"
                                                              : "a mark beyond any station's numbering (forged?)");
            return;
        }
        m_qwHeard = applied.qwApplied;
        switch (JudgeMark(m_bMarkKnown, m_qwNext, m_qwApplied, applied.qwApplied)) {
            case MarkVerdict::kRefused:
                if (m_qwRefused != applied.qwApplied) {
                    Err("qornetalm-bridge uplink: station %u: refused the applied mark %llu: this uplink "
                                 "has numbered only up to %llu. Station %u is numbered by another uplink too (--station "
                                 "used twice), or the mark is forged; the spool is kept\n",
                                 unsigned{m_o.wStation}, static_cast<unsigned long long>(applied.qwApplied),
                                 static_cast<unsigned long long>(m_qwNext - 1), unsigned{m_o.wStation});
                    m_qwRefused = applied.qwApplied;
                    SayTrouble();
                }
                return;
            case MarkVerdict::kAheadOfSpool:
                // TakeProbe numbers on above it; the spool's batches stay until newer ones are applied.
                m_qwApplied = applied.qwApplied;
                SendBurst();
                return;
            case MarkVerdict::kOld:
                break;
            case MarkVerdict::kNews:
                m_qwApplied = applied.qwApplied;
                m_dwProgressAt = NetAlmTool::TickCount();
                m_dwResendWaitMs = kResendFirstMs;
                m_nResendBurst = m_bResending ? std::min(2 * m_nResendBurst, kWindowBatches) : kResendBurstFirst;
                while (!m_pending.empty() && m_pending.front().qwLast <= m_qwApplied) {
                    const uint64_t nRecords = m_pending.front().qwLast - m_pending.front().qwFirst + 1;
                    m_nAppliedRecords += nRecords;
                    m_nPendingRecords -= nRecords;
                    m_pending.pop_front();
                    m_bDirty = true;
                }
                SendBurst();
                break;
        }
        if (m_qwRefused != 0) {
            Out("uplink: station %u: the applied mark is %llu again, within what was numbered\n",
                        unsigned{m_o.wStation}, static_cast<unsigned long long>(applied.qwApplied));
            m_qwRefused = 0;
        }
        CheckGap();
        SayTrouble();
    }

    // Records between the mark heard and the oldest this uplink still has can come from
    // nowhere: the station stands still until the downlink is told to skip them.
    void CheckGap() {
        if (!m_bMarkKnown) return;
        const uint64_t qwOldest = m_pending.empty() ? m_qwNext : m_pending.front().qwFirst;
        const uint64_t qwGap = UplinkGapFrom(m_qwHeard, qwOldest);
        if (qwGap == 0) {
            if (m_qwGapSaid != 0) {
                Out("uplink: station %u: the gap is closed; the applied mark is %llu\n", unsigned{m_o.wStation},
                            static_cast<unsigned long long>(m_qwHeard));
                m_qwGapSaid = 0;
            }
            return;
        }
        if (m_qwGapSaid == qwGap) return;
        m_qwGapSaid = qwGap;
        m_qwGapTo = qwOldest - 1;
        Err("qornetalm-bridge uplink: station %u: GAP: the downlink waits for %llu but the oldest batch "
                     "here starts at %llu: records %llu to %llu are not here to send (the downlink's state is older than "
                     "this station's, or this spool lost them), so station %u stands still. To go on without them, "
                     "start the downlink again with --skip %u:%llu\n",
                     unsigned{m_o.wStation}, static_cast<unsigned long long>(qwGap),
                     static_cast<unsigned long long>(qwOldest), static_cast<unsigned long long>(qwGap),
                     static_cast<unsigned long long>(m_qwGapTo), unsigned{m_o.wStation}, unsigned{m_o.wStation},
                     static_cast<unsigned long long>(m_qwGapTo));
    }

    // What the retained status adds to "up": a refused mark, or a gap.
    void SayTrouble() {
        if (m_qwRefused != 0) {
            m_mqtt.SetStatusDetail("refused applied mark " + std::to_string(m_qwRefused) + " beyond " +
                                   std::to_string(m_qwNext - 1));
        } else if (m_qwGapSaid != 0) {
            m_mqtt.SetStatusDetail("gap: records " + std::to_string(m_qwGapSaid) + " to " + std::to_string(m_qwGapTo) +
                                   " can never be sent");
        } else {
            m_mqtt.SetStatusDetail(std::string());
        }
    }

    bool TrimSpool(std::string* pError) {
        std::vector<const std::vector<uint8_t>*> left;
        for (const Pending& p : m_pending) left.push_back(&p.bytes);
        m_bDirty = false;
        if (!m_spool.Rewrite(left, m_qwNext, m_o.wStation, pError)) return false;
        m_bUnsynced = false;  // the new file went to the disk whole
        if (m_bHeld) {
            // The held batch is among those written.
            Out("uplink: the spool takes batches again; taking from the ring again\n");
            m_bHeld = false;
        }
        return true;
    }

    const Options& m_o;
    const std::string m_strTopic;
    const std::string m_strAppliedTopic;
    const std::string m_strProbeTopic;  // this uplink's own, to learn when the retained mark is in
    const std::string m_strLagTopic;
    const std::string m_strDownPrefix;  // ROOT/bridge/down/
    IQorNetAlm m_lib;
    Spool m_spool;
    TakeFile m_take;
    QorInspect::RingPositions m_ring;  // the ring's header, read-only: where a take begins
    size_t m_nHeldBytes = 0;  // the take file's batch, from m_qwHeldFirst on
    uint64_t m_qwHeldFirst = 0;
    bool m_bHeld = false;     // the spool could not take it: nothing more is taken
    uint32_t m_dwHeldAt = 0;
    const KillAt m_eKillAt = TestKillAt();
    bool m_bTookRecords = false;            // the last look took some: look again at once
    uint32_t m_nLastTake = 0;               // records the last take with some took
    uint32_t m_dwRecordsAt = 0 - kFlowingMs;  // when a look last took some
    Mqtt m_mqtt;
    AckReceiver m_acks{m_o, m_lib, "up"};
    std::deque<Pending> m_pending;
    uint64_t m_nPendingRecords = 0;  // in m_pending, against kWindowRecords
    std::set<std::string> m_downlinksUp;  // the status topics of the downlinks that say "up"
    std::set<int> m_unconfirmed;  // ids of batches sent on this connection that the broker has not confirmed
    uint64_t m_qwNext = 1;
    uint64_t m_qwApplied = 0;  // the downlink's mark, the highest believed
    uint64_t m_qwHeard = 0;    // the downlink's mark as last heard, also when lower or refused
    uint64_t m_qwProbe = 0;
    bool m_bMarkKnown = false;  // the broker has told its retained mark, or that it has none
    uint32_t m_dwProbedAt = 0;
    bool m_bProbeLateSaid = false;
    uint64_t m_qwRefused = 0;   // the last mark refused and said
    uint64_t m_qwGapSaid = 0;   // the first record of the gap last said (0: none)
    uint64_t m_qwGapTo = 0;     // and its last
    uint32_t m_dwProgressAt = 0;  // when the mark last moved, or everything was last sent
    uint32_t m_dwResendWaitMs = kResendFirstMs;
    bool m_bResending = false;                  // SendBurst has pending batches left to send
    uint64_t m_qwResendNext = 0;                // the first number it has not sent yet
    size_t m_nResendBurst = kResendBurstFirst;
    uint64_t m_nAppliedRecords = 0;
    uint64_t m_nStallResends = 0;
    uint64_t m_nResentBatches = 0;
    bool m_bDirty = false;  // the spool holds applied batches
    bool m_bUnsynced = false;
    uint32_t m_dwSyncedAt = 0;
    bool m_bOperator = false;  // the operator side for acknowledgements is up
    // Pending batches by their last record, and the wall-clock second each was taken in.
    std::deque<std::pair<uint64_t, int64_t>> m_bornAt;
    uint64_t m_qwBornUpTo = 0;
    std::string m_strLagSaid;  // the lag last told (empty: tell it again)
    uint32_t m_dwLagSaidAt = 0;
};

}  // namespace

int RunUplink(const Options& o) { return Uplink(o).Run(); }

}  // namespace QorBridge
