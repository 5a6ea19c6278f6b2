// qornetalm-bridge downlink: an operator on the real-time host's machine. Each station's
// batches go into the real ring in order; a record at or below the station's high-water mark
// came before and is skipped, so a batch delivered again is applied once.
#include "QorNetAlm/platform/QorPlatform.h"
#include "pubclass/IQorNetAlm.h"
#include "tools/bridge/AckReceiver.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/Files.h"
#include "tools/bridge/Mqtt.h"
#include "tools/netalm/Interrupt.h"

#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QorBridge {
namespace {

constexpr int kPumpMs = 10;
constexpr uint32_t kHostPollMs = 100;
constexpr uint32_t kFullPauseMs = 1;

// The station number in ROOT/station/N/alarms; false when the topic is not of that form.
bool StationOfTopic(const Options& o, const char* pszTopic, uint16_t* pwStation) {
    const std::string strPrefix = o.strRoot + "/station/";
    const std::string strTopic = pszTopic;
    if (strTopic.compare(0, strPrefix.size(), strPrefix) != 0) return false;
    const std::string strRest = strTopic.substr(strPrefix.size());
    const size_t nSlash = strRest.find('/');
    if (nSlash == 0 || nSlash == std::string::npos || strRest.substr(nSlash) != "/alarms") return false;
    const std::string strNumber = strRest.substr(0, nSlash);
    if (strNumber.size() > 5 || strNumber.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long ul = std::strtoul(strNumber.c_str(), nullptr, 10);
    if (ul > UINT16_MAX) return false;
    *pwStation = static_cast<uint16_t>(ul);
    return true;
}

class Downlink {
public:
    explicit Downlink(const Options& o) : m_o(o) {}

    int Run() {
        std::string strError;
        if (!LoadMarks(m_o.strFile, &m_marks, &strError)) return Fail(strError);
        if (!m_lib.Load()) return Fail(m_lib.LoadError());
        // The operator side answers 1 only while a real-time host lives: wait for one.
        bool bSaid = false;
        while (m_lib.InitOPNetAlm() != 1) {
            if (const int nSignal = NetAlmTool::InterruptArrived()) return nSignal;
            if (!bSaid) std::printf("downlink: waiting for a real-time host\n");
            bSaid = true;
            std::fflush(stdout);
            QorPlatform::Sleep(kHostPollMs);
        }
        const std::string strPattern = m_o.strRoot + "/station/+/alarms";
        m_mqtt.onConnected = [this, strPattern] {
            if (!m_mqtt.Subscribe(strPattern)) std::fprintf(stderr, "qornetalm-bridge downlink: cannot subscribe\n");
        };
        m_mqtt.onMessage = [this](const mosquitto_message& m) { Take(m); };
        if (!m_acks.Attach(m_mqtt, &strError)) {
            m_lib.CloseOPNetAlm();
            return Fail(strError);
        }
        if (!m_mqtt.Start("qornetalm-bridge-down-" + std::to_string(m_o.wStation), m_o.broker,
                          StatusTopic(m_o, "down"), &strError)) {
            m_lib.CloseOPNetAlm();
            return Fail(strError);
        }
        std::printf("downlink: operator up; taking %s\n", strPattern.c_str());
        std::fflush(stdout);
        int nExit = kExitOk;
        while ((nExit = NetAlmTool::InterruptArrived()) == 0 && !m_bFailed && !m_acks.Failed() && !m_mqtt.Refused()) {
            m_mqtt.Pump(kPumpMs);
        }
        if (m_bFailed || m_acks.Failed() || m_mqtt.Refused()) nExit = kExitCannotStart;
        m_mqtt.Stop(1000);
        m_lib.CloseOPNetAlm();
        m_acks.PrintSummary("downlink");
        std::printf("downlink: ended; %llu records applied, %llu skipped as already applied\n",
                    static_cast<unsigned long long>(m_nApplied), static_cast<unsigned long long>(m_nSkipped));
        return nExit;
    }

private:
    int Fail(const std::string& strWhy) {
        std::fprintf(stderr, "qornetalm-bridge downlink: %s\n", strWhy.c_str());
        return kExitCannotStart;
    }

    // One message. It returns only once its new records are in the ring (or the bridge is
    // asked to end), so no further message is read meanwhile: the wait holds the broker back.
    void Take(const mosquitto_message& m) {
        uint16_t wTopicStation = 0;
        if (!StationOfTopic(m_o, m.topic, &wTopicStation)) return;
        Batch batch;
        const WireError e = DecodeBatch(static_cast<const uint8_t*>(m.payload), static_cast<size_t>(m.payloadlen), &batch);
        if (e != WireError::kNone) {
            std::fprintf(stderr, "qornetalm-bridge downlink: dropped a message on %s: %s\n", m.topic, WireErrorText(e));
            return;
        }
        if (batch.wStation != wTopicStation) {
            std::fprintf(stderr, "qornetalm-bridge downlink: dropped a batch of station %u sent on %s\n",
                         unsigned{batch.wStation}, m.topic);
            return;
        }
        uint64_t& qwMark = m_marks[batch.wStation];
        const uint64_t qwLast = batch.qwFirst + batch.records.size() - 1;
        if (batch.records.empty() || qwLast <= qwMark) {
            m_nSkipped += batch.records.size();
            return;
        }
        if (batch.qwFirst > qwMark + 1) {
            std::fprintf(stderr, "qornetalm-bridge downlink: station %u: records %llu to %llu never arrived\n",
                         unsigned{batch.wStation}, static_cast<unsigned long long>(qwMark + 1),
                         static_cast<unsigned long long>(batch.qwFirst - 1));
        }
        const size_t nPrefix = batch.qwFirst > qwMark ? 0 : static_cast<size_t>(qwMark + 1 - batch.qwFirst);
        m_nSkipped += nPrefix;
        size_t nDone = nPrefix;
        while (nDone < batch.records.size()) {
            uint32_t dwReSize = 0;
            const uint32_t dwBytes = static_cast<uint32_t>((batch.records.size() - nDone) * sizeof(NetAlmItem));
            const int nResult = m_lib.AddNetAlmList(&batch.records[nDone], dwBytes, &dwReSize, 0);
            if (nResult < 0) {
                std::fprintf(stderr, "qornetalm-bridge downlink: AddNetAlmList failed with %d\n", nResult);
                m_bFailed = true;
                break;
            }
            nDone += static_cast<size_t>(nResult) / sizeof(NetAlmItem);
            if (nResult == 0) {
                if (NetAlmTool::InterruptArrived() != 0) break;
                QorPlatform::Sleep(kFullPauseMs);  // full: the real-time host drains it
            }
        }
        if (nDone == nPrefix) return;
        m_nApplied += nDone - nPrefix;
        qwMark = batch.qwFirst + nDone - 1;
        std::string strError;
        if (!SaveMarks(m_o.strFile, m_marks, &strError)) {
            std::fprintf(stderr, "qornetalm-bridge downlink: %s\n", strError.c_str());
            m_bFailed = true;
        }
    }

    const Options& m_o;
    IQorNetAlm m_lib;
    Mqtt m_mqtt;
    AckReceiver m_acks{m_o, m_lib};
    Marks m_marks;
    uint64_t m_nApplied = 0;
    uint64_t m_nSkipped = 0;
    bool m_bFailed = false;
};

}  // namespace

int RunDownlink(const Options& o) { return Downlink(o).Run(); }

}  // namespace QorBridge
