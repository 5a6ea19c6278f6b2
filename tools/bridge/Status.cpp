// qornetalm-bridge status: what the broker keeps of every bridge's presence, the retained
// "up" or "down" on ROOT/bridge/ROLE/N/status (a bridge killed is "down" by its last will).
#include "QorNetAlm/platform/QorPlatform.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/Mqtt.h"
#include "tools/netalm/Interrupt.h"
#include "tools/netalm/Numbers.h"

#include <mosquitto.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>

namespace QorBridge {
namespace {

constexpr int kPumpMs = 10;

using Key = std::pair<uint16_t, std::string>;  // station, role

// ROOT/bridge/up/N/status or ROOT/bridge/down/N/status as station and role; false otherwise.
bool BridgeOfTopic(const Options& o, const std::string& strTopic, Key* pKey) {
    const std::string strPrefix = o.strRoot + "/bridge/";
    if (strTopic.compare(0, strPrefix.size(), strPrefix) != 0) return false;
    const std::string strRest = strTopic.substr(strPrefix.size());
    const size_t nSlash = strRest.find('/');
    if (nSlash == std::string::npos) return false;
    const std::string strRole = strRest.substr(0, nSlash);
    const std::string strTail = strRest.substr(nSlash + 1);
    const size_t nEnd = strTail.find('/');
    if (nEnd == std::string::npos || strTail.substr(nEnd) != "/status") return false;
    long long nStation = 0;
    if (!NetAlmTool::ParseDecimal(strTail.substr(0, nEnd), 0, 65535, &nStation)) return false;
    if (strRole != "up" && strRole != "down") return false;
    *pKey = Key(static_cast<uint16_t>(nStation), strRole == "up" ? "uplink" : "downlink");
    return true;
}

struct State {
    std::string strWord;    // "up", "down" or "unknown"
    std::string strDetail;  // what an "up" bridge says is wrong (a gap, a refused mark)
};

// The payload's first word when it is "up" or "down", anything else "unknown"; what follows "up".
State StateOf(const mosquitto_message& m) {
    const std::string strPayload(static_cast<const char*>(m.payload), static_cast<size_t>(m.payloadlen));
    const size_t nSpace = strPayload.find(' ');
    const std::string strWord = strPayload.substr(0, nSpace);
    if (strWord != "up" && strWord != "down") return {"unknown", ""};
    std::string strDetail = strWord == "up" && nSpace != std::string::npos ? strPayload.substr(nSpace + 1) : "";
    // Shown as it is, so only printable ASCII of it.
    for (char& c : strDetail) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') c = '?';
    }
    return {strWord, strDetail};
}

}  // namespace

int RunStatus(const Options& o, long long nWaitMs, bool bJson) {
    // The broker sends the retained statuses as it takes the subscription, and only then our
    // own message on a topic of this run's: when that comes back, the list is complete.
    const std::string strPattern = o.strRoot + "/bridge/+/+/status";
    const std::string strMarker = o.strRoot + "/status-query/" + std::to_string(std::random_device()());
    std::map<Key, State> bridges;
    bool bComplete = false;
    Mqtt mqtt;
    mqtt.onNote = [](const std::string& strText) { std::fprintf(stderr, "qornetalm-bridge status: %s\n", strText.c_str()); };
    mqtt.onConnected = [&] {
        bridges.clear();
        if (!mqtt.Subscribe(strPattern) || !mqtt.Subscribe(strMarker) || mqtt.Publish(strMarker, "?", 1) < 0) {
            std::fprintf(stderr, "qornetalm-bridge status: cannot ask the broker\n");
        }
    };
    mqtt.onMessage = [&](const mosquitto_message& m) {
        Key key;
        if (strMarker == m.topic) {
            bComplete = true;
        } else if (BridgeOfTopic(o, m.topic, &key)) {
            bridges[key] = StateOf(m);
        }
    };
    std::string strError;
    if (!mqtt.Start(std::string(), o.broker, std::string(), &strError)) {
        std::fprintf(stderr, "qornetalm-bridge status: %s\n", strError.c_str());
        return kExitCannotStart;
    }
    const uint32_t dwStart = QorPlatform::TickCount();
    while (!bComplete) {
        if (const int nSignal = NetAlmTool::InterruptArrived()) return nSignal;
        if (mqtt.Refused()) return kExitCannotStart;
        if (QorPlatform::TickCount() - dwStart >= static_cast<uint32_t>(nWaitMs)) {
            std::fprintf(stderr, "qornetalm-bridge status: no answer from the broker %s:%d within %.1f s\n",
                         o.broker.strHost.c_str(), o.broker.nPort, static_cast<double>(nWaitMs) / 1000.0);
            return kExitCannotStart;
        }
        mqtt.Pump(kPumpMs);
    }
    mqtt.Stop(1000);
    if (bridges.empty()) std::fprintf(stderr, "qornetalm-bridge status: no bridge has a status under %s\n", o.strRoot.c_str());
    for (const auto& bridge : bridges) {
        const unsigned uStation = bridge.first.first;
        const char* const pszRole = bridge.first.second.c_str();
        const char* const pszState = bridge.second.strWord.c_str();
        const std::string& strDetail = bridge.second.strDetail;
        if (bJson) {
            std::printf("{\"station\":%u,\"role\":\"%s\",\"status\":\"%s\"%s}\n", uStation, pszRole, pszState,
                        strDetail.empty() ? "" : (",\"trouble\":\"" + strDetail + "\"").c_str());
        } else {
            std::printf("station %u %s %s%s\n", uStation, pszRole, pszState,
                        strDetail.empty() ? "" : (" (" + strDetail + ")").c_str());
        }
    }
    return kExitOk;
}

}  // namespace QorBridge
