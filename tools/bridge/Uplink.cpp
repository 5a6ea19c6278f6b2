// qornetalm-bridge uplink: the station's real-time host. What it drains is numbered, on the
// disk in the spool, and only then published; the spool lets go of a batch once the broker
// has confirmed it, and a restart publishes again whatever the spool still holds.
#include "QorNetAlm/NetAlmNames.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "pubclass/IQorNetAlm.h"
#include "tools/bridge/AckReceiver.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/Files.h"
#include "tools/bridge/Mqtt.h"
#include "tools/netalm/Interrupt.h"

#include <mosquitto.h>

#include <cstdio>
#include <list>
#include <map>

namespace QorBridge {
namespace {

// Batches awaiting the broker before the ring is left to fill: memory and the spool stay bounded.
constexpr size_t kMaxPendingBatches = 64;
// How long a confirmed batch may stay in the spool (it would only be sent again).
constexpr uint32_t kSpoolTrimMs = 250;
constexpr int kPumpMs = 10;

struct Pending {
    uint64_t qwFirst = 0;
    std::vector<uint8_t> bytes;
    bool bSent = false;  // on this connection
};

class Uplink {
public:
    explicit Uplink(const Options& o) : m_o(o), m_strTopic(AlarmTopic(o, o.wStation)) {}

    int Run() {
        std::string strError;
        if (!m_spool.Open(m_o.strFile, &strError)) return Fail(strError);
        m_qwNext = m_spool.NextSequence();
        for (const Batch& batch : m_spool.Loaded()) m_pending.push_back({batch.qwFirst, EncodeBatch(batch), false});
        if (!m_pending.empty()) {
            std::printf("uplink: %zu batches from the spool to publish again\n", m_pending.size());
        }
        if (!m_lib.Load()) return Fail(m_lib.LoadError());
        if (m_lib.InitRTNetAlm() != 1) return Fail("InitRTNetAlm failed");
        m_mqtt.onConnected = [this] { SendAll(); };
        m_mqtt.onPublished = [this](int nMid) { Confirmed(nMid); };
        // The other stations' acknowledgements, through an operator side of this process.
        if (m_lib.InitOPNetAlm() != 1 || !m_acks.Attach(m_mqtt, &strError)) {
            m_lib.CloseRTNetAlm();
            return Fail(strError.empty() ? "InitOPNetAlm failed beside the real-time host" : strError);
        }
        if (!m_mqtt.Start("qornetalm-bridge-up-" + std::to_string(m_o.wStation), m_o.broker,
                          StatusTopic(m_o, "up"), &strError)) {
            m_lib.CloseRTNetAlm();
            return Fail(strError);
        }
        std::printf("uplink: station %u real-time host up; publishing to %s, next sequence %llu\n",
                    unsigned{m_o.wStation}, m_strTopic.c_str(), static_cast<unsigned long long>(m_qwNext));
        std::fflush(stdout);

        std::vector<NetAlmItem> buffer(kNetAlmSlots - 1);
        int nExit = kExitOk;
        uint32_t dwDirtySince = 0;
        while ((nExit = NetAlmTool::InterruptArrived()) == 0 && !m_acks.Failed()) {
            if (m_mqtt.Refused()) {
                nExit = kExitCannotStart;
                break;
            }
            if (m_pending.size() < kMaxPendingBatches && !Drain(buffer, &strError)) {
                nExit = kExitCannotStart;
                std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
                break;
            }
            m_mqtt.Pump(kPumpMs);
            const uint32_t dwNow = QorPlatform::TickCount();
            if (m_bDirty && dwDirtySince == 0) dwDirtySince = dwNow | 1;
            if (m_bDirty && (m_pending.empty() || dwNow - dwDirtySince >= kSpoolTrimMs)) {
                if (!TrimSpool(&strError)) std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
                dwDirtySince = 0;
            }
        }
        if (m_bDirty && !TrimSpool(&strError)) std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strError.c_str());
        m_mqtt.Stop(1000);
        m_lib.CloseOPNetAlm();
        m_lib.CloseRTNetAlm();
        m_acks.PrintSummary("uplink");
        std::printf("uplink: ended; %llu records published, %zu batches left in the spool\n",
                    static_cast<unsigned long long>(m_nConfirmedRecords), m_pending.size());
        return nExit;
    }

private:
    int Fail(const std::string& strWhy) {
        std::fprintf(stderr, "qornetalm-bridge uplink: %s\n", strWhy.c_str());
        return kExitCannotStart;
    }

    // One take from the ring; a batch taken is on the disk before anything else happens.
    bool Drain(std::vector<NetAlmItem>& buffer, std::string* pError) {
        uint32_t dwReSize = 0;
        const int nResult = m_lib.GetNetAlmList(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(NetAlmItem)),
                                                &dwReSize, 0);
        if (nResult < 0) {
            *pError = "GetNetAlmList failed with " + std::to_string(nResult);
            return false;
        }
        const size_t nRecords = static_cast<size_t>(nResult) / sizeof(NetAlmItem);
        if (nRecords == 0) return true;
        Batch batch;
        batch.wStation = m_o.wStation;
        batch.qwFirst = m_qwNext;
        batch.records.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(nRecords));
        m_qwNext += nRecords;
        Pending p{batch.qwFirst, EncodeBatch(batch), false};
        if (!m_spool.Append(p.bytes, pError)) return false;
        m_pending.push_back(std::move(p));
        if (m_mqtt.Connected()) Send(m_pending.back());
        return true;
    }

    void Send(Pending& p) {
        const int nMid = m_mqtt.Publish(m_strTopic, p.bytes.data(), p.bytes.size());
        if (nMid < 0) return;
        m_mids[nMid] = p.qwFirst;
        p.bSent = true;
    }

    // After a (re)connection: everything not yet confirmed, in order. A copy that the client
    // library resends as well is applied once by the downlink.
    void SendAll() {
        m_mids.clear();
        for (Pending& p : m_pending) Send(p);
    }

    void Confirmed(int nMid) {
        const auto it = m_mids.find(nMid);
        if (it == m_mids.end()) return;  // the status message, or a copy from an earlier connection
        const uint64_t qwFirst = it->second;
        m_mids.erase(it);
        for (auto p = m_pending.begin(); p != m_pending.end(); ++p) {
            if (p->qwFirst != qwFirst) continue;
            m_nConfirmedRecords += (p->bytes.size() - kWireHeaderBytes) / kWireRecordBytes;
            m_pending.erase(p);
            m_bDirty = true;
            return;
        }
    }

    bool TrimSpool(std::string* pError) {
        std::vector<const std::vector<uint8_t>*> left;
        for (const Pending& p : m_pending) left.push_back(&p.bytes);
        m_bDirty = false;
        return m_spool.Rewrite(left, m_qwNext, m_o.wStation, pError);
    }

    const Options& m_o;
    const std::string m_strTopic;
    IQorNetAlm m_lib;
    Spool m_spool;
    Mqtt m_mqtt;
    AckReceiver m_acks{m_o, m_lib};
    std::list<Pending> m_pending;
    std::map<int, uint64_t> m_mids;  // message id to the first sequence number of its batch
    uint64_t m_qwNext = 1;
    uint64_t m_nConfirmedRecords = 0;
    bool m_bDirty = false;
};

}  // namespace

int RunUplink(const Options& o) { return Uplink(o).Run(); }

}  // namespace QorBridge
