/*
 * Joins the bridge's Mqtt callbacks and turns other stations' acknowledgement batches into
 * SetAlmAck calls. Attach loads the marks and wraps the callbacks; from then on Take runs for each
 * message, checks it, cuts off what the sender's mark already covers and hands the rest to Apply.
 * The new mark is written and flushed before TellMark publishes it. A mark that cannot be written
 * sets m_bFailed, which the owner polls through Failed.
 */
#include "AckReceiver.h"

#include "Clock.h"
#include "Interrupt.h"
#include "Lines.h"
#include "Sequence.h"

#include <qornetalm/IQorNetAlm.h>

#include <mosquitto.h>

#include <cstdio>
#include <utility>

namespace QorBridge {
namespace {

// A database that takes only part of a batch (its client not ready) is offered the rest again
// for this long; what it still refuses then is reported and left.
constexpr uint32_t kApplyPatienceMs = 3000;
constexpr uint32_t kRetryPauseMs = 20;

}  // namespace

// Options and library are held by reference and must outlive this object. With root "qornetalm",
// role "up" and station 3 the prefix is "qornetalm/bridge/up/3/acked/", to which TellMark adds the
// sender.
AckReceiver::AckReceiver(const Options& o, IQorNetAlm& lib, const char* pszRole)
    : m_o(o), m_lib(lib), m_strPattern(EveryStationTopic(o.strRoot, kTopicAcks)),
      m_strMarkPrefix(o.strRoot + "/bridge/" + pszRole + "/" + std::to_string(o.wStation) + "/acked/") {}

// The marks are opened first, so a failure leaves the callbacks as they were. The new callbacks
// capture this object and mqtt by address, so both must stay in place while messages are pumped.
bool AckReceiver::Attach(Mqtt& mqtt, std::string* pError) {
    if (!m_file.Open(m_o.strAckState, &m_marks, pError)) return false;
    m_pMqtt = &mqtt;
    std::function<void()> onConnected = std::move(mqtt.onConnected);
    std::function<void(const mosquitto_message&)> onMessage = std::move(mqtt.onMessage);
    mqtt.onConnected = [this, &mqtt, onConnected] {
        if (onConnected) onConnected();
        if (!mqtt.Subscribe(m_strPattern)) {
            Err("qornetalm-bridge: cannot subscribe to %s\n", m_strPattern.c_str());
            return;
        }
        Out("acks: taking %s\n", m_strPattern.c_str());
        for (const auto& [wSender, qwMark] : m_marks) TellMark(wSender, qwMark);  // the broker may have lost them
    };
    // Take claims whatever arrives on an acks topic, even a batch it drops; only other topics
    // reach the bridge's own handler.
    mqtt.onMessage = [this, onMessage](const mosquitto_message& m) {
        if (!Take(m) && onMessage) onMessage(m);
    };
    return true;
}

void AckReceiver::PrintSummary(const char* pszRole) const {
    Out("%s: %llu acknowledgements applied, %llu skipped as already applied, %llu of this station's own "
                "left alone, %llu not taken by the database\n",
                pszRole, static_cast<unsigned long long>(m_nApplied), static_cast<unsigned long long>(m_nSkipped),
                static_cast<unsigned long long>(m_nOwn), static_cast<unsigned long long>(m_nNotTaken));
}

bool AckReceiver::Take(const mosquitto_message& m) {
    uint16_t wTopicStation = 0;
    if (!StationOfTopic(m_o.strRoot, m.topic, kTopicAcks, &wTopicStation)) return false;
    AckBatch batch;
    const WireError e = DecodeBatch(static_cast<const uint8_t*>(m.payload), static_cast<size_t>(m.payloadlen), &batch);
    if (e != WireError::kNone) {
        Err("qornetalm-bridge: dropped a message on %s: %s\n", m.topic, WireErrorText(e));
        return true;
    }
    // The broker's access list limits a login by topic, so the station in the payload counts only
    // if it agrees with the topic.
    if (batch.wStation != wTopicStation) {
        Err("qornetalm-bridge: dropped acknowledgements of station %u sent on %s\n",
                     unsigned{batch.wStation}, m.topic);
        return true;
    }
    // Tested before any mark is touched: the mark follows a batch even across a gap, so a number
    // far out would make later genuine batches look already applied.
    if (!WithinNumbering(batch.qwFirst, batch.records.size())) {
        Err("qornetalm-bridge: refused acknowledgements of station %u from %llu: beyond any station's "
                     "numbering (forged?)\n", unsigned{batch.wStation}, static_cast<unsigned long long>(batch.qwFirst));
        return true;
    }
    // This station's own were applied where they were made.
    if (batch.wStation == m_o.wStation) {
        m_nOwn += batch.records.size();
        return true;
    }
    // A sender not heard from before gets mark 0 here, so its first batch may start at any number
    // without a gap being reported. The reference writes through to m_marks.
    uint64_t& qwMark = m_marks[batch.wStation];
    if (batch.records.empty() || batch.qwFirst + batch.records.size() - 1 <= qwMark) {
        m_nSkipped += batch.records.size();
        return true;
    }
    // Acknowledgements wait for nothing: a gap (a broker that dropped them) is said and passed.
    if (qwMark != 0 && batch.qwFirst > qwMark + 1) {
        Err("qornetalm-bridge: station %u: acknowledgements %llu to %llu never arrived\n",
                     unsigned{batch.wStation}, static_cast<unsigned long long>(qwMark + 1),
                     static_cast<unsigned long long>(batch.qwFirst - 1));
    }
    // With mark 10 and a batch of records 8 to 13, nPrefix is 10 + 1 - 8 = 3, and Apply starts at
    // index 3, record 11. The test keeps the unsigned subtraction from wrapping when the batch
    // starts beyond the mark.
    const size_t nPrefix = batch.qwFirst > qwMark ? 0 : static_cast<size_t>(qwMark + 1 - batch.qwFirst);
    m_nSkipped += nPrefix;
    // nDone counts from the start of the batch, prefix included. If it is 5 in that example, two
    // records were applied and record 13 is left.
    const size_t nDone = Apply(batch, nPrefix);
    const size_t nLeft = batch.records.size() - nDone;
    m_nApplied += nDone - nPrefix;
    m_nNotTaken += nLeft;
    if (nLeft > 0) {
        Err("qornetalm-bridge: station %u: the database did not take acknowledgements %llu to %llu\n",
                     unsigned{batch.wStation}, static_cast<unsigned long long>(batch.qwFirst + nDone),
                     static_cast<unsigned long long>(batch.qwFirst + batch.records.size() - 1));
    }
    // Past the whole batch even so: a batch is offered once, and what the database refused
    // would be refused again.
    qwMark = batch.qwFirst + batch.records.size() - 1;
    Out("acks: station %u: %zu applied, %zu already applied, mark %llu\n", unsigned{batch.wStation},
                nDone - nPrefix, nPrefix, static_cast<unsigned long long>(qwMark));
    std::string strError;
    // Written in place at once, and flushed: acknowledgements come seldom.
    if (!m_file.Set(batch.wStation, qwMark, &strError) || !m_file.Sync(&strError)) {
        Err("qornetalm-bridge: %s\n", strError.c_str());
        m_bFailed = true;
        return true;
    }
    // Reached only after the flush, so a sender is not told of a mark that failed to reach the
    // file.
    TellMark(batch.wStation, qwMark);
    return true;
}

// A mark of 0 means nothing was applied and is not told. A failed publish is only reported, since
// the next connection tells all marks again.
void AckReceiver::TellMark(uint16_t wSender, uint64_t qwMark) {
    if (m_pMqtt == nullptr || qwMark == 0) return;
    const std::string strMark = std::to_string(qwMark);
    if (m_pMqtt->Publish(m_strMarkPrefix + std::to_string(wSender), strMark.data(), strMark.size(), true) < 0) {
        Err("qornetalm-bridge: cannot tell station %u's acknowledgement mark %llu\n", unsigned{wSender},
                     static_cast<unsigned long long>(qwMark));
    }
}

// SetAlmAck from record nFrom on; the records it passed to the database, nFrom included.
size_t AckReceiver::Apply(AckBatch& batch, size_t nFrom) {
    // An index into the whole batch, moved on by each partial take, so the next offer begins at
    // the first record not yet taken.
    size_t nDone = nFrom;
    const uint32_t dwStart = NetAlmTool::TickCount();
    while (nDone < batch.records.size()) {
        uint32_t dwReSize = 0;
        const uint32_t dwBytes = static_cast<uint32_t>((batch.records.size() - nDone) * sizeof(AlmAckItem));
        const int nResult = m_lib.SetAlmAck(&batch.records[nDone], dwBytes, &dwReSize);
        if (nResult < 0) {
            Err("qornetalm-bridge: SetAlmAck failed with %d\n", nResult);
            break;
        }
        // SetAlmAck answers in bytes, hence the division.
        nDone += static_cast<size_t>(nResult) / sizeof(AlmAckItem);
        if (nDone == batch.records.size()) break;
        // The patience covers the whole batch and is not renewed by progress. It is checked after
        // an offer, so even during an interrupt the records are offered once.
        if (NetAlmTool::InterruptArrived() != 0 || NetAlmTool::TickCount() - dwStart >= kApplyPatienceMs) break;
        NetAlmTool::SleepMs(kRetryPauseMs);
    }
    return nDone;
}

}  // namespace QorBridge
