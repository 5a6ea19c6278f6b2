// qornetalm-bridge status: what the broker keeps of every bridge's presence, the retained
// "up" or "down" on ROOT/bridge/ROLE/N/status (a bridge killed is "down" by its last will), and
// of each station's lag, the retained ROOT/bridge/up/N/lag of its uplink.
#include "Bridge.h"
#include "Clock.h"
#include "Interrupt.h"
#include "Lines.h"
#include "Mqtt.h"
#include "Numbers.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>

namespace QorBridge {
namespace {

constexpr int kPumpMs = 10;

using Key = std::pair<uint16_t, std::string>;  // station, role

// ROOT/bridge/up/N/LEAF or ROOT/bridge/down/N/LEAF as station and role; false otherwise.
bool BridgeOfTopic(const Options& o, const std::string& strTopic, const std::string& strLeaf, Key* pKey) {
    const std::string strPrefix = o.strRoot + "/bridge/";
    if (strTopic.compare(0, strPrefix.size(), strPrefix) != 0) return false;
    const std::string strRest = strTopic.substr(strPrefix.size());
    const size_t nSlash = strRest.find('/');
    if (nSlash == std::string::npos) return false;
    const std::string strRole = strRest.substr(0, nSlash);
    const std::string strTail = strRest.substr(nSlash + 1);
    const size_t nEnd = strTail.find('/');
    if (nEnd == std::string::npos || strTail.substr(nEnd) != "/" + strLeaf) return false;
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

// An uplink's lag as it last told it: "next N applied M pending B records R [oldest T]".
struct Lag {
    bool bKnown = false;
    long long nNext = 0, nApplied = 0, nBatches = 0, nRecords = 0;
    long long nOldest = -1;  // the wall-clock second the oldest pending batch was taken in; -1: none
};

Lag LagOf(const mosquitto_message& m) {
    std::istringstream in(std::string(static_cast<const char*>(m.payload), static_cast<size_t>(m.payloadlen)));
    Lag lag;
    std::string strKey, strValue;
    bool bAll = true;
    int nSeen = 0;
    while (in >> strKey >> strValue) {
        long long n = 0;
        if (!NetAlmTool::ParseDecimal(strValue, 0, INT64_MAX, &n)) bAll = false;
        if (strKey == "next") lag.nNext = n, ++nSeen;
        else if (strKey == "applied") lag.nApplied = n, ++nSeen;
        else if (strKey == "pending") lag.nBatches = n, ++nSeen;
        else if (strKey == "records") lag.nRecords = n, ++nSeen;
        else if (strKey == "oldest") lag.nOldest = n;
    }
    lag.bKnown = bAll && nSeen == 4;
    return lag;
}

// The oldest pending batch's age now: it grows while a frozen uplink tells nothing. Between
// machines the clocks' difference adds to it (never below 0).
long long AgeOf(const Lag& lag, long long nNow) { return lag.nOldest < 0 ? -1 : std::max(0LL, nNow - lag.nOldest); }

std::string LagText(const Lag& lag, long long nNow) {
    std::string str = "next " + std::to_string(lag.nNext) + ", applied " + std::to_string(lag.nApplied) + ", ";
    if (lag.nBatches == 0) return str + "nothing pending";
    str += std::to_string(lag.nRecords) + " records pending in " + std::to_string(lag.nBatches) + " batches";
    const long long nAge = AgeOf(lag, nNow);
    return nAge < 0 ? str : str + ", the oldest for " + std::to_string(nAge) + " s";
}

std::string LagJson(const Lag& lag, long long nNow) {
    const long long nAge = AgeOf(lag, nNow);
    return ",\"next\":" + std::to_string(lag.nNext) + ",\"applied\":" + std::to_string(lag.nApplied) +
           ",\"pending_batches\":" + std::to_string(lag.nBatches) + ",\"pending_records\":" +
           std::to_string(lag.nRecords) + ",\"oldest_pending_s\":" + (nAge < 0 ? "null" : std::to_string(nAge));
}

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
    const std::string strLagPattern = o.strRoot + "/bridge/up/+/lag";
    const std::string strMarker = o.strRoot + "/status-query/" + std::to_string(std::random_device()());
    std::map<Key, State> bridges;
    std::map<Key, Lag> lags;
    bool bComplete = false;
    Mqtt mqtt;
    mqtt.onNote = [](const std::string& strText) { Err("qornetalm-bridge status: %s\n", strText.c_str()); };
    mqtt.onConnected = [&] {
        bridges.clear();
        lags.clear();
        if (!mqtt.Subscribe(strPattern) || !mqtt.Subscribe(strLagPattern) || !mqtt.Subscribe(strMarker) ||
            mqtt.Publish(strMarker, "?", 1) < 0) {
            Err("qornetalm-bridge status: cannot ask the broker\n");
        }
    };
    mqtt.onMessage = [&](const mosquitto_message& m) {
        Key key;
        if (strMarker == m.topic) {
            bComplete = true;
        } else if (BridgeOfTopic(o, m.topic, "status", &key)) {
            bridges[key] = StateOf(m);
        } else if (BridgeOfTopic(o, m.topic, "lag", &key)) {
            lags[key] = LagOf(m);
        }
    };
    std::string strError;
    if (!mqtt.Start(std::string(), o.broker, std::string(), &strError)) {
        Err("qornetalm-bridge status: %s\n", strError.c_str());
        return kExitCannotStart;
    }
    const uint32_t dwStart = NetAlmTool::TickCount();
    while (!bComplete) {
        if (const int nSignal = NetAlmTool::InterruptArrived()) return nSignal;
        if (mqtt.Refused()) return kExitCannotStart;
        if (NetAlmTool::TickCount() - dwStart >= static_cast<uint32_t>(nWaitMs)) {
            Err("qornetalm-bridge status: no answer from the broker %s:%d within %.1f s\n",
                         o.broker.strHost.c_str(), o.broker.nPort, static_cast<double>(nWaitMs) / 1000.0);
            return kExitCannotStart;
        }
        mqtt.Pump(kPumpMs);
    }
    mqtt.Stop(1000);
    if (bridges.empty()) Err("qornetalm-bridge status: no bridge has a status under %s\n", o.strRoot.c_str());
    const long long nNow = NetAlmTool::CalendarNow();
    for (const auto& bridge : bridges) {
        const unsigned uStation = bridge.first.first;
        const char* const pszRole = bridge.first.second.c_str();
        const char* const pszState = bridge.second.strWord.c_str();
        const std::string& strDetail = bridge.second.strDetail;
        const auto itLag = lags.find(bridge.first);
        const bool bLag = itLag != lags.end() && itLag->second.bKnown;
        if (bJson) {
            Out("{\"station\":%u,\"role\":\"%s\",\"status\":\"%s\"%s%s}\n", uStation, pszRole, pszState,
                        strDetail.empty() ? "" : (",\"trouble\":\"" + strDetail + "\"").c_str(),
                        bLag ? LagJson(itLag->second, nNow).c_str() : "");
        } else {
            std::string strMore = strDetail;
            if (bLag) strMore += (strMore.empty() ? "" : "; ") + LagText(itLag->second, nNow);
            Out("station %u %s %s%s\n", uStation, pszRole, pszState, strMore.empty() ? "" : (" (" + strMore + ")").c_str());
        }
    }
    return kExitOk;
}

}  // namespace QorBridge
