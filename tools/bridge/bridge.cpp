// qornetalm-bridge: carries net alarms between machines through an MQTT broker, a host program
// of the library like netalm (through IQorNetAlm).
//
//   qornetalm-bridge uplink    on a station: be its real-time host and publish what it drains
//   qornetalm-bridge downlink  beside the real-time host: feed every station's alarms into its ring
#include "tools/bridge/Bridge.h"
#include "tools/netalm/Interrupt.h"
#include "tools/netalm/Numbers.h"

#include <CLI.hpp>

#include <cstdio>
#include <string>

namespace QorBridge {

std::string AlarmTopic(const Options& o, uint16_t wStation) {
    return o.strRoot + "/station/" + std::to_string(wStation) + "/alarms";
}

std::string AppliedTopic(const Options& o, uint16_t wStation) {
    return o.strRoot + "/station/" + std::to_string(wStation) + "/applied";
}

std::string StatusTopic(const Options& o, const char* pszRole) {
    return o.strRoot + "/bridge/" + pszRole + "/" + std::to_string(o.wStation) + "/status";
}

}  // namespace QorBridge

namespace {

using namespace QorBridge;

// HOST:PORT, the port from 1 to 65535.
std::string ParseBroker(const std::string& strText, Options* pOptions) {
    const size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos || nColon == 0) return "--broker takes HOST:PORT";
    long long nPort = 0;
    if (!NetAlmTool::ParseDecimal(strText.substr(nColon + 1), 0, 99999, &nPort)) {
        return "--broker takes HOST:PORT, not '" + strText + "'";
    }
    if (nPort < 1 || nPort > 65535) return "--broker port must be from 1 to 65535";
    pOptions->broker.strHost = strText.substr(0, nColon);
    pOptions->broker.nPort = static_cast<int>(nPort);
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("qornetalm-bridge: net alarms between machines through an MQTT broker", "qornetalm-bridge");
    app.require_subcommand(1);
    Options o;
    std::string strBroker, strStation = "0";
    CLI::App* pUp = app.add_subcommand("uplink", "be this station's real-time host and publish what it drains");
    CLI::App* pDown = app.add_subcommand("downlink", "feed every station's alarms into this machine's ring");
    for (CLI::App* pSub : {pUp, pDown}) {
        pSub->add_option("--broker", strBroker, "the broker, HOST:PORT")->required();
        pSub->add_option("--root", o.strRoot, "the topic root (qornetalm)");
    }
    // Taken as text: CLI11 would read 010 as octal and 0x0b as hexadecimal.
    pUp->add_option("--station", strStation, "this station's number, 0 to 65535")->required();
    pUp->add_option("--spool", o.strFile, "batches not yet applied on the far side (qornetalm-uplink-N.spool)");
    pDown->add_option("--station", strStation, "this bridge's number in its client id and status topic (0)");
    pDown->add_option("--state", o.strFile, "each station's last applied sequence (qornetalm-downlink.state)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int nRc = app.exit(e);
        return nRc == 0 ? kExitOk : kExitUsage;
    }
    long long nStation = 0;
    if (!NetAlmTool::ParseDecimal(strStation, 0, 65535, &nStation)) {
        std::fprintf(stderr, "qornetalm-bridge: --station must be a whole decimal number from 0 to 65535, not '%s'\n",
                     strStation.c_str());
        return kExitUsage;
    }
    o.wStation = static_cast<uint16_t>(nStation);
    const std::string strError = ParseBroker(strBroker, &o);
    if (!strError.empty()) {
        std::fprintf(stderr, "qornetalm-bridge: %s\n", strError.c_str());
        return kExitUsage;
    }
    if (o.strFile.empty()) {
        o.strFile = pUp->parsed() ? "qornetalm-uplink-" + std::to_string(o.wStation) + ".spool" : "qornetalm-downlink.state";
    }
    NetAlmTool::InstallInterruptHandlers();
    return pUp->parsed() ? RunUplink(o) : RunDownlink(o);
}
