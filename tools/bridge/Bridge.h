// qornetalm-bridge: carries net alarms between machines through an MQTT broker.
#ifndef QORNETALM_TOOLS_BRIDGE_BRIDGE_H
#define QORNETALM_TOOLS_BRIDGE_BRIDGE_H

#include "Mqtt.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QorBridge {

// Exit codes, as netalm's: 0 success, 2 usage, 3 cannot start, 5 a real-time host already up
// (beside the uplink), 128 + signal when ended by one.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitCannotStart = 3;
constexpr int kExitHostAlreadyUp = 5;

// What the uplink keeps of a station that the downlink has not yet told applied: beyond either
// bound the station's ring is left to fill. The batches stay bounded: each is a message queued
// at the broker for a slow downlink and sent again after a stall (the broker recipe's queue
// limit counts on 64 a station); with takes of at most one ring (2000 records) they bound
// first. The downlink tells a station's mark as soon as half of either is applied and not yet
// told, so that the mark travels while the other half is sent.
constexpr uint64_t kWindowRecords = uint64_t{1} << 18;
constexpr size_t kWindowBatches = 64;

struct Options {
    BrokerOptions broker;
    std::string strRoot = "qornetalm";
    uint16_t wStation = 0;
    std::string strFile;  // the uplink's spool, the downlink's state
    std::string strAckState;  // the acknowledgement marks of both (AckReceiver)
    std::vector<std::pair<uint16_t, uint64_t>> skips;  // the downlink's --skip STATION:TO
};

// Topics under the root.
std::string StatusTopic(const Options& o, const char* pszRole);

// Empty, or why strRoot cannot be a topic root.
std::string RootError(const std::string& strRoot);
// Prints the broker's acl_file for stations 1 to strStations (a decimal number).
int RunAcl(const Options& o, const std::string& strStations);

int RunUplink(const Options& o);
int RunDownlink(const Options& o);
// Lists the bridges whose status the broker keeps, waiting up to nWaitMs for its answer.
int RunStatus(const Options& o, long long nWaitMs, bool bJson);

}  // namespace QorBridge

#endif
