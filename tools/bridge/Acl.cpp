// qornetalm-bridge acl: the broker's access list (mosquitto's acl_file) for a plant of stations
// 1 to N. Each login writes only the topics of its own role, so a login that is taken, or
// misconfigured, cannot put records into another station's numbering or move its marks.
//   station-S  the uplink of station S      ackpump-S  the acknowledgement pumps of station S
//   downlink   the downlink                 status     the status command
#include "Bridge.h"
#include "Lines.h"
#include "Numbers.h"
#include "Wire.h"

#include <cstdio>
#include <string>

namespace QorBridge {

std::string RootError(const std::string& strRoot) {
    if (strRoot.empty()) return "--root must not be empty";
    for (const char c : strRoot) {
        // Wildcards would widen every subscription and ACL line; a control character (a line
        // break above all) would write lines of its own into the ACL.
        if (c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "--root must not hold '+', '#' or control characters, not '" + strRoot + "'";
        }
    }
    if (strRoot.front() == ' ' || strRoot.back() == ' ') return "--root must not begin or end with a space";
    return std::string();
}

std::string AclText(const std::string& strRoot, unsigned nStations) {
    const std::string& r = strRoot;
    const std::string strN = std::to_string(nStations);
    std::string s = "# mosquitto acl_file for qornetalm-bridge: stations 1 to " + strN + " under the topic root " + r +
                    ".\n# Made by: qornetalm-bridge acl --stations " + strN + " --root " + r +
                    "\n# Each bridge's --username: station-S the uplink of station S; ackpump-S the acknowledgement "
                    "pumps\n# of station S (netalm ack --broker); downlink the downlink; status the status command.\n"
                    "# An anonymous client, or a login not named here, may read and write nothing.\n";
    s += "\nuser downlink\n";
    s += "topic read " + EveryStationTopic(r, kTopicAlarms) + "\n";
    s += "topic read " + EveryStationTopic(r, kTopicAcks) + "\n";
    s += "topic write " + EveryStationTopic(r, kTopicApplied) + "\n";
    s += "topic write " + r + "/bridge/down/+/status\n";
    s += "\nuser status\n";
    s += "topic read " + r + "/bridge/+/+/status\n";
    s += "topic readwrite " + r + "/status-query/+\n";
    for (unsigned n = 1; n <= nStations; ++n) {
        const uint16_t w = static_cast<uint16_t>(n);
        const std::string strS = std::to_string(n), strUp = r + "/bridge/up/" + strS + "/status";
        s += "\nuser station-" + strS + "\n";
        s += "topic write " + StationTopic(r, w, kTopicAlarms) + "\n";
        s += "topic read " + StationTopic(r, w, kTopicApplied) + "\n";
        s += "topic read " + EveryStationTopic(r, kTopicAcks) + "\n";
        s += "topic write " + strUp + "\n";
        s += "topic readwrite " + strUp + "/probe\n";
        s += "\nuser ackpump-" + strS + "\n";
        s += "topic write " + StationTopic(r, w, kTopicAcks) + "\n";
        s += "topic write " + r + "/ackpump/" + strS + "/status\n";
    }
    return s;
}

int RunAcl(const Options& o, const std::string& strStations) {
    long long nStations = 0;
    if (!NetAlmTool::ParseDecimal(strStations, 1, 65535, &nStations)) {
        Err("qornetalm-bridge: --stations must be a whole decimal number from 1 to 65535, not '%s'\n",
                     strStations.c_str());
        return kExitUsage;
    }
    const std::string strText = AclText(o.strRoot, static_cast<unsigned>(nStations));
    return std::fwrite(strText.data(), 1, strText.size(), stdout) == strText.size() && std::fflush(stdout) == 0
               ? kExitOk
               : kExitCannotStart;
}

}  // namespace QorBridge
