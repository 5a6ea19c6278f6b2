// The netalm commands, each with the options that main() has read and checked.
#ifndef QORNETALM_TOOLS_NETALM_COMMANDS_H
#define QORNETALM_TOOLS_NETALM_COMMANDS_H

#include <string>
#include <vector>

class IQorNetAlm;

namespace NetAlmTool {

struct RtOptions {
    long long nForMs = 0;  // 0: until interrupted
    long long nIntervalMs = 20;
    bool bQuiet = false;
    long long nExpect = -1;  // -1: no expectation
    bool bSecond = false;    // run beside a real-time host that is already up
    bool bJson = false;
    bool bUtc = false;
};
int CommandRt(const RtOptions& o);

struct PublishOptions {
    long long nId = 1;
    long long nCount = 1000;
    long long nRate = 0;  // 0: as fast as the queue takes them
    long long nBatch = 100;
    long long nWaitMs = 5000;
    bool bJson = false;
    std::vector<std::string> alarms;  // TAG:TYPE; none: generated
};
int CommandPublish(const PublishOptions& o);

// What an operator station's commands (area, ack) have in common.
struct StationOptions {
    long long nArea = 1;
    long long nWaitMs = 5000;
    bool bUtc = false;
};
using AreaOptions = StationOptions;
int CommandArea(const AreaOptions& o);

struct AckOptions : StationOptions {
    std::vector<std::string> acks;  // TAG:TYPE:SECONDS[.FFF]
    std::string strRelayOut, strRelayIn;
    // Through the broker: the acknowledgement pump of station nStation (-1: none given).
    std::string strBroker, strRoot = "qornetalm", strSpool;
    long long nStation = -1;
    // The broker's user name, password file, CA file and client certificate, as the bridge's.
    std::string strUsername, strPasswordFile, strCaFile, strCertFile, strKeyFile;
};
int CommandAck(const AckOptions& o);
// Whether this netalm has the pump (builds with the broker client library).
bool AckBrokerBuiltIn();
// Pumps what AddAlmAck reported until the broker has confirmed it all, within o.nWaitMs.
int AckThroughBroker(IQorNetAlm& lib, const AckOptions& o, size_t nAdded);

struct StatOptions {
    bool bJson = false;
    long long nWatchMs = 0;  // 0: once
    bool bUtc = false;
};
int CommandStat(const StatOptions& o);

struct DemoOptions {
    long long nSecondsMs = 3000;
    long long nCount = 20000;
    bool bUtc = false;
};
int CommandDemo(const DemoOptions& o);

}  // namespace NetAlmTool

#endif
