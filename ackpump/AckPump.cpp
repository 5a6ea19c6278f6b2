// The host's thread takes, numbers and spools; the pump's thread owns the broker connection,
// publishes, hears the confirmations and trims the spool. One lock covers what both touch.
#include "AckPump.h"

#include "Clock.h"
#include "Files.h"
#include "Mqtt.h"

#include <qornetalm/IQorNetAlm.h>

#include <mosquitto.h>

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace QorBridge {
namespace {

// Records one Pump takes at most: one message of 10 KB.
constexpr size_t kTakeRecords = 1000;
// Batches awaiting the broker before the pump leaves the queue to fill: memory and spool bounded.
constexpr size_t kMaxPendingBatches = 64;
// How long a confirmed batch may stay in the spool (it would only be sent again).
constexpr uint32_t kSpoolTrimMs = 250;
// How long an append may stay in the page cache only: what a machine crash can take back.
constexpr uint32_t kSpoolSyncMs = 100;
// Passed to mqtt.Pump on each round of Run. A batch the host queues is published, and a stop is
// noticed, only after that call returns.
constexpr int kLoopMs = 10;
constexpr size_t kMaxNotes = 32;

// One encoded batch. The same bytes serve the spool append, each publish and each rewrite of the
// spool, and qwFirst ties a confirmation back to it.
struct Pending {
    uint64_t qwFirst = 0;
    size_t nRecords = 0;
    std::vector<uint8_t> bytes;
    bool bSent = false;  // on this connection
};

}  // namespace

// Shared by the host's thread and the worker. The fields above the mutex need no lock: they are
// atomic, set before the worker starts, or, like take and buffer, used by the host's thread alone.
struct AckPump::State {
    AckPumpOptions o;
    std::string strTopic;
    TakeFn take;
    std::vector<AlmAckItem> buffer;
    std::thread worker;
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> dwStopWaitMs{0};
    std::atomic<bool> bConnected{false};
    // Nothing sets this back, so Pump returns kAckPumpRefused until Stop and a new Start make a
    // fresh State.
    std::atomic<bool> bRefused{false};

    mutable std::mutex mutex;  // everything below
    AckSpool spool;
    std::list<Pending> pending;
    std::map<int, uint64_t> mids;  // message id to the first sequence number of its batch
    uint64_t qwNext = 1;
    // The sum of nRecords over pending; whoever adds or erases a batch must change both under the
    // same lock.
    size_t nUnconfirmed = 0;
    bool bDirty = false;
    uint32_t dwDirtySince = 0;
    bool bUnsynced = false;
    uint32_t dwSyncedAt = 0;
    std::deque<std::string> notes;
    // Kept apart from notes because DeliverNotes empties that queue, while LastNote must still
    // have an answer.
    std::string strLastNote;
    std::map<std::pair<std::string, uint16_t>, AckReceiverMark> receivers;
    bool bReceiversKnown = false;
    std::string strQuery;  // comes back after the retained statuses and marks

    void Note(const std::string& strText) {
        std::lock_guard<std::mutex> lock(mutex);
        NoteLocked(strText);
    }
    // For callers already holding the mutex, which is not recursive: Note would deadlock there.
    // When the queue is full the oldest note is dropped.
    void NoteLocked(const std::string& strText) {
        if (notes.size() == kMaxNotes) notes.pop_front();
        notes.push_back(strText);
        strLastNote = strText;
    }

    // Publishes in list order, which is sequence order. The first failure ends the round instead
    // of skipping ahead, so no later batch overtakes an earlier one.
    void SendUnsentLocked(Mqtt& mqtt) {
        for (Pending& p : pending) {
            if (p.bSent) continue;
            const int nMid = mqtt.Publish(strTopic, p.bytes.data(), p.bytes.size());
            if (nMid < 0) return;  // tried again on the next round
            mids[nMid] = p.qwFirst;
            p.bSent = true;
        }
    }

    // ROOT/bridge/ROLE/N/status or ROOT/bridge/ROLE/N/acked/STATION of this station.
    void TakeLocked(const mosquitto_message& m) {
        if (strQuery == m.topic) {
            bReceiversKnown = true;
            return;
        }
        const std::string strPrefix = o.strRoot + "/bridge/";
        std::string strTopic = m.topic;
        if (strTopic.compare(0, strPrefix.size(), strPrefix) != 0) return;
        std::vector<std::string> parts;
        // Splits what follows the prefix: "up/12/acked/7" gives up, 12, acked and 7. At the last
        // part nSlash is npos, and the huge count makes substr take all that remains.
        for (size_t nAt = strPrefix.size();;) {
            const size_t nSlash = strTopic.find('/', nAt);
            parts.push_back(strTopic.substr(nAt, nSlash - nAt));
            if (nSlash == std::string::npos) break;
            nAt = nSlash + 1;
        }
        // The checks run from left to right: the count protects the indexing, and at most five
        // digits keep stoul within its range. "70000" passes the digit test and fails the last
        // one.
        if (parts.size() < 3 || (parts[0] != "up" && parts[0] != "down") || parts[1].empty() || parts[1].size() > 5 ||
            parts[1].find_first_not_of("0123456789") != std::string::npos || std::stoul(parts[1]) > 65535) {
            return;
        }
        const uint16_t wStation = static_cast<uint16_t>(std::stoul(parts[1]));
        if (parts[0] == "up" && wStation == o.wStation) return;  // this station's own applies none
        const std::string strPayload(static_cast<const char*>(m.payload), static_cast<size_t>(m.payloadlen));
        // Status and mark are separate messages and may come in either order, so each fills its
        // own part of one entry, and the other part keeps its default.
        AckReceiverMark& r = receivers[{parts[0], wStation}];
        r.strRole = parts[0];
        r.wStation = wStation;
        if (parts.size() == 3 && parts[2] == "status") {
            // Accepts "up" alone or followed by a space and more text; "upper" or an empty payload
            // counts as down.
            r.bUp = strPayload == "up" || strPayload.compare(0, 3, "up ") == 0;
        } else if (parts.size() == 4 && parts[2] == "acked" && parts[3] == std::to_string(o.wStation) &&
                   !strPayload.empty() && strPayload.size() <= 20 &&
                   strPayload.find_first_not_of("0123456789") == std::string::npos) {
            r.qwMark = std::stoull(strPayload);
        }
    }

    // Goes from message id to first sequence number to pending batch. The batch leaves memory
    // here, but its frame stays in the spool until TrimLocked, so a crash in between only sends it
    // again.
    void ConfirmedLocked(int nMid) {
        const auto it = mids.find(nMid);
        if (it == mids.end()) return;  // the status message, or a copy from an earlier connection
        const uint64_t qwFirst = it->second;
        mids.erase(it);
        for (auto p = pending.begin(); p != pending.end(); ++p) {
            if (p->qwFirst != qwFirst) continue;
            nUnconfirmed -= p->nRecords;
            pending.erase(p);
            bDirty = true;
            return;
        }
    }

    void SyncLocked(uint32_t dwNow) {
        std::string strError;
        if (!spool.Sync(&strError)) NoteLocked(strError);
        bUnsynced = false;
        dwSyncedAt = dwNow;
    }

    // Rewrites the spool from what is still pending. The pointers into the list stay valid because
    // the caller holds the lock. Passing qwNext along keeps the numbering even when no batch is
    // left.
    void TrimLocked() {
        std::vector<const std::vector<uint8_t>*> left;
        for (const Pending& p : pending) left.push_back(&p.bytes);
        std::string strError;
        if (!spool.Rewrite(left, qwNext, o.wStation, &strError)) NoteLocked(strError);
        bDirty = false;
        dwDirtySince = 0;
    }

    void Run() {
        Mqtt mqtt;
        mqtt.onNote = [this](const std::string& strText) { Note(strText); };
        mqtt.onConnected = [this, &mqtt] {
            bConnected = true;
            // After a (re)connection everything unconfirmed goes again, in order; a copy that
            // the client library resends as well is applied once by the receivers.
            std::lock_guard<std::mutex> lock(mutex);
            // The sends below enter new ids, so the old ones must go first; clearing afterwards
            // would lose the ids just given.
            mids.clear();
            for (Pending& p : pending) p.bSent = false;
            SendUnsentLocked(mqtt);
            receivers.clear();
            bReceiversKnown = false;
            // The order matters: the query topic is subscribed and published last, so its return
            // marks the end of the retained messages asked for before it. A failure skips the
            // remaining steps and leaves bReceiversKnown false for this connection.
            if (!mqtt.Subscribe(o.strRoot + "/bridge/+/+/status") ||
                !mqtt.Subscribe(o.strRoot + "/bridge/+/+/acked/" + std::to_string(o.wStation)) ||
                !mqtt.Subscribe(strQuery) || mqtt.Publish(strQuery, "?", 1) < 0) {
                NoteLocked("cannot ask the broker which bridges apply the acknowledgements");
            }
        };
        mqtt.onMessage = [this](const mosquitto_message& m) {
            std::lock_guard<std::mutex> lock(mutex);
            TakeLocked(m);
        };
        mqtt.onPublished = [this](int nMid) {
            std::lock_guard<std::mutex> lock(mutex);
            ConfirmedLocked(nMid);
        };
        std::string strError;
        if (!mqtt.Start("qornetalm-ackpump-" + std::to_string(o.wStation), o.broker,
                        o.strRoot + "/ackpump/" + std::to_string(o.wStation) + "/status", &strError)) {
            Note(strError);
            return;
        }
        uint32_t dwStopAt = 0;
        bool bStopping = false;
        for (;;) {
            // Called without the lock, because the callbacks set above take it themselves.
            mqtt.Pump(kLoopMs);
            bConnected = mqtt.Connected();
            if (mqtt.Refused()) bRefused = true;
            const uint32_t dwNow = NetAlmTool::TickCount();
            std::lock_guard<std::mutex> lock(mutex);
            if (bConnected) SendUnsentLocked(mqtt);
            if (bDirty && dwDirtySince == 0) dwDirtySince = dwNow | 1;
            if (bDirty && (pending.empty() || dwNow - dwDirtySince >= kSpoolTrimMs)) TrimLocked();
            // Unsigned subtraction survives the tick counter's wrap: synced at 4294967290 and now
            // at 94 gives 100, which is due.
            if (bUnsynced && dwNow - dwSyncedAt >= kSpoolSyncMs) SyncLocked(dwNow);
            if (!bStopping && bStop) {
                bStopping = true;
                dwStopAt = dwNow;
            }
            // The wait counts from the round that first saw bStop. With a wait of 0 the difference
            // 0 >= 0 ends the loop in that same round; with 2000 it ends after 2 seconds, or
            // earlier once nothing is pending.
            if (bStopping && (pending.empty() || dwNow - dwStopAt >= dwStopWaitMs)) break;
        }
        {
            // Leaves the spool with just the unconfirmed batches and flushed. The block ends
            // before mqtt.Stop so that a callback during the disconnect can still take the lock.
            std::lock_guard<std::mutex> lock(mutex);
            if (bDirty) TrimLocked();
            if (bUnsynced) SyncLocked(NetAlmTool::TickCount());
        }
        mqtt.Stop(500);
        bConnected = false;
    }
};

// Defined here, as the destructor is, because unique_ptr needs the complete State to delete it.
AckPump::AckPump() = default;

AckPump::~AckPump() { Stop(0); }

bool AckPump::Start(IQorNetAlm& lib, const AckPumpOptions& options) {
    IQorNetAlm* pLib = &lib;
    return Start([pLib](AlmAckItem* pList, uint32_t dwSize, uint32_t* pdwReSize) {
        return pLib->GetAlmAckList(pList, dwSize, pdwReSize);
    }, options);
}

bool AckPump::Start(TakeFn take, const AckPumpOptions& options) {
    if (m_p) return false;
    // Built aside and moved to m_p only after the spool is open, so a failed Start leaves the pump
    // not running and can be repeated.
    auto p = std::make_unique<State>();
    p->o = options;
    p->strTopic = StationTopic(options.strRoot, options.wStation, kTopicAcks);
    // The random number gives each Start its own query topic, so an answer to another run's query
    // is not taken for this one's.
    p->strQuery = options.strRoot + "/ackpump/" + std::to_string(options.wStation) + "/receivers/" +
                  std::to_string(std::random_device()());
    p->take = std::move(take);
    p->buffer.resize(kTakeRecords);
    std::string strError;
    if (!CheckBrokerFiles(options.broker, &strError) || !p->spool.Open(options.strSpool, &strError)) {
        m_strStoppedNote = strError;
        // Told directly, since DeliverNotes reads m_p, which is not set yet.
        if (onNote) onNote(strError);
        return false;
    }
    p->qwNext = p->spool.NextSequence();
    // Damage found in the spool, and what was kept of it.
    for (const std::string& str : p->spool.Notes()) {
        if (onNote) onNote(str);
    }
    // What the last run left unconfirmed is queued ahead of anything new and under its old
    // numbers. No lock is needed before the worker exists.
    for (const AckBatch& batch : p->spool.Loaded()) {
        p->pending.push_back({batch.qwFirst, batch.records.size(), EncodeBatch(batch), false});
        p->nUnconfirmed += batch.records.size();
    }
    m_p = std::move(p);
    m_strStoppedNote.clear();
    // The raw pointer stays valid because Stop joins the worker before it resets m_p.
    State* pState = m_p.get();
    m_p->worker = std::thread([pState] { pState->Run(); });
    return true;
}

int AckPump::Pump() {
    if (!m_p) return kAckPumpNotStarted;
    DeliverNotes();
    State& s = *m_p;
    if (s.bRefused) return kAckPumpRefused;
    {
        // Checked before taking: once taken, records must be kept, while untaken ones can wait at
        // the host. The lock is released before take, so a slow source does not hold up the
        // worker.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.pending.size() >= kMaxPendingBatches) return 0;
    }
    uint32_t dwReSize = 0;
    const int nResult =
        s.take(s.buffer.data(), static_cast<uint32_t>(s.buffer.size() * sizeof(AlmAckItem)), &dwReSize);
    if (nResult <= 0) return nResult;
    const size_t nRecords = static_cast<size_t>(nResult) / sizeof(AlmAckItem);
    AckBatch batch;
    batch.wStation = s.o.wStation;
    batch.records.assign(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(nRecords));
    std::string strError;
    bool bSpooled = false;
    {
        // Numbering, append and queueing share one lock. Were it released after the append, a trim
        // could rewrite the spool without this batch. With qwNext at 41, three records become 41
        // to 43 and the next batch starts at 44.
        std::lock_guard<std::mutex> lock(s.mutex);
        batch.qwFirst = s.qwNext;
        s.qwNext += nRecords;
        Pending p{batch.qwFirst, nRecords, EncodeBatch(batch), false};
        bSpooled = s.spool.Append(p.bytes, &strError);
        // A failed append does not lose the batch: it keeps its numbers, is queued and published,
        // and the next successful trim writes it if it is still pending.
        if (!bSpooled) s.NoteLocked(strError);
        s.bUnsynced = s.bUnsynced || bSpooled;
        s.pending.push_back(std::move(p));
        s.nUnconfirmed += nRecords;
    }
    DeliverNotes();
    return bSpooled ? static_cast<int>(nRecords) : kAckPumpSpoolFailed;
}

size_t AckPump::Unconfirmed() const {
    if (!m_p) return 0;
    std::lock_guard<std::mutex> lock(m_p->mutex);
    return m_p->nUnconfirmed;
}

uint64_t AckPump::NextSequence() const {
    if (!m_p) return 0;
    std::lock_guard<std::mutex> lock(m_p->mutex);
    return m_p->qwNext;
}

bool AckPump::Connected() const { return m_p && m_p->bConnected; }

// Fills the list even when it returns false; it may then be incomplete. After a lost connection
// the last answer stands until the next one clears it.
bool AckPump::Receivers(std::vector<AckReceiverMark>* pList) const {
    pList->clear();
    if (!m_p) return false;
    std::lock_guard<std::mutex> lock(m_p->mutex);
    for (const auto& entry : m_p->receivers) pList->push_back(entry.second);
    return m_p->bReceiversKnown;
}

void AckPump::Stop(int nWaitMs) {
    if (!m_p) return;
    // Stored before bStop, so the worker that sees the flag also sees the wait that belongs to it.
    m_p->dwStopWaitMs = nWaitMs > 0 ? static_cast<uint32_t>(nWaitMs) : 0;
    m_p->bStop = true;
    if (m_p->worker.joinable()) m_p->worker.join();
    // After the join, so the worker's last notes are delivered too, and before the reset that
    // would discard them.
    DeliverNotes();
    m_strStoppedNote = m_p->strLastNote;
    m_p.reset();
}

std::string AckPump::LastNote() const {
    if (!m_p) return m_strStoppedNote;
    std::lock_guard<std::mutex> lock(m_p->mutex);
    return m_p->strLastNote;
}

// Swaps the queue out under the lock and calls onNote without it, so a handler may call LastNote
// or Unconfirmed without deadlock. Without a handler the notes are dropped. Needs m_p set.
void AckPump::DeliverNotes() {
    std::deque<std::string> notes;
    {
        std::lock_guard<std::mutex> lock(m_p->mutex);
        notes.swap(m_p->notes);
    }
    if (onNote) {
        for (const std::string& str : notes) onNote(str);
    }
}

}  // namespace QorBridge
