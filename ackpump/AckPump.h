// The acknowledgement pump: carries an operator host's alarm acknowledgements to the other
// stations through an MQTT broker (Linux, libmosquitto). The host calls Pump on its own timer
// where it would call GetAlmAckList to broadcast: the pump takes the batch, numbers it with the
// station's sequence, writes it to its spool and publishes it (QoS 1) on ROOT/station/N/acks;
// the broker's confirmation lets it go from the spool, and a restart publishes again what the
// spool still holds. The network work runs on a thread of the pump's own, so Pump returns
// after one take and one append to the disk.
// Installed as <qornetalm/ackpump.h>: it includes only its installed neighbours.
#ifndef QORNETALM_ACKPUMP_H
#define QORNETALM_ACKPUMP_H

#include "BrokerOptions.h"
#include "NetAlmRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IQorNetAlm;

namespace QorBridge {

struct AckPumpOptions {
    BrokerOptions broker;
    std::string strRoot = "qornetalm";
    uint16_t wStation = 0;
    std::string strSpool;  // the batches not yet confirmed and the next sequence number
};

// Pump's own negative results, apart from the library's (GetAlmAckList's are passed on).
constexpr int kAckPumpNotStarted = -2001;
constexpr int kAckPumpSpoolFailed = -2002;  // taken and kept for publishing, but not on the disk
constexpr int kAckPumpRefused = -2003;      // the broker refused the credentials: nothing more is taken

// A bridge that applies acknowledgements, as the broker keeps it: its retained status and its
// retained mark for this station (ROOT/bridge/ROLE/N/acked/STATION), the last applied sequence.
struct AckReceiverMark {
    std::string strRole;  // "up" or "down"
    uint16_t wStation = 0;
    bool bUp = false;
    uint64_t qwMark = 0;  // 0: none told
};

class AckPump {
public:
    // Takes acknowledgements as GetAlmAckList does: bytes taken, or a negative code.
    using TakeFn = std::function<int(AlmAckItem* pList, uint32_t dwSize, uint32_t* pdwReSize)>;

    // What the pump and its broker connection have to say (broker lost, spool trouble, ...).
    // Called on the host's thread, from inside Pump and Stop; without it, only LastNote keeps it.
    std::function<void(const std::string&)> onNote;

    AckPump();
    ~AckPump();  // Stop(0) if still running
    AckPump(const AckPump&) = delete;
    AckPump& operator=(const AckPump&) = delete;

    // lib is the host's, InitOPNetAlm'd already, and outlives the pump. False with LastNote
    // when the spool or a file the broker options name cannot be read; a broker that is not
    // there yet is no error.
    bool Start(IQorNetAlm& lib, const AckPumpOptions& options);
    // The same for a host that takes its acknowledgements some other way.
    bool Start(TakeFn take, const AckPumpOptions& options);

    // One take: the records taken (0 also while too many wait for the broker), or a negative
    // code. Never waits for the network.
    int Pump();
    // Records taken but not yet confirmed by the broker (those from the spool included).
    size_t Unconfirmed() const;
    // The sequence number the next record taken gets (from 1, kept across restarts).
    uint64_t NextSequence() const;
    bool Connected() const;
    // The bridges the broker knows of, this station's own uplink left out (it applies none of
    // its own), with their marks; false until the broker has told them all on this connection.
    bool Receivers(std::vector<AckReceiverMark>* pList) const;
    // Waits up to nWaitMs for the broker to confirm what is unconfirmed, then disconnects;
    // what is still unconfirmed stays in the spool for the next Start.
    void Stop(int nWaitMs);
    // The last thing the pump had to say; empty while nothing was.
    std::string LastNote() const;

private:
    struct State;
    void DeliverNotes();
    std::unique_ptr<State> m_p;
    std::string m_strStoppedNote;  // LastNote while not running
};

}  // namespace QorBridge

#endif
