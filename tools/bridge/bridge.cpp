// qornetalm-bridge: carries net alarms between machines through an MQTT broker, a host program
// of the library like netalm (through IQorNetAlm).
//
//   qornetalm-bridge uplink    on a station: be its real-time host and publish what it drains
//   qornetalm-bridge downlink  beside the real-time host: feed every station's alarms into its ring
//   qornetalm-bridge status    list the bridges the broker knows, up or down
//   qornetalm-bridge acl       print the broker's access list for a plant's logins
#include "tools/bridge/Bridge.h"
#include "tools/bridge/Service.h"
#include "tools/common/Interrupt.h"
#include "tools/common/Numbers.h"
#include "tools/bridge/Lines.h"

#include <CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace QorBridge {

std::string StatusTopic(const Options& o, const char* pszRole) {
    return o.strRoot + "/bridge/" + pszRole + "/" + std::to_string(o.wStation) + "/status";
}

}  // namespace QorBridge

using namespace QorBridge;

int main(int argc, char** argv) {
    CLI::App app("qornetalm-bridge: net alarms between machines through an MQTT broker", "qornetalm-bridge");
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", std::string("qornetalm-bridge ") + QORNETALM_VERSION);
    CLI::Option* const pConfig = app.set_config("--config", "", "FILE of options, KEY = VALUE a line, KEY the long "
                                                "option; the command line wins over it");
    app.config_formatter(std::make_shared<RoleConfig>(app));
    app.allow_config_extras(CLI::config_extras_mode::error);
    Options o;
    std::string strBroker, strStation = "0", strKeepAlive = std::to_string(o.broker.nKeepAliveSeconds), strWait = "5";
    bool bJson = false;
    CLI::App* pUp = app.add_subcommand("uplink", "be this station's real-time host and publish what it drains");
    CLI::App* pDown = app.add_subcommand("downlink", "feed every station's alarms into this machine's ring");
    CLI::App* pStatus = app.add_subcommand("status", "list every bridge whose status the broker keeps, up or down");
    CLI::App* pAcl = app.add_subcommand("acl", "print a mosquitto acl_file: each login writes only its own topics");
    std::string strStations;
    pAcl->add_option("--stations", strStations, "N: the plant's stations are 1 to N, at most 65535")->required();
    pAcl->add_option("--root", o.strRoot, "the topic root (qornetalm)");
    for (CLI::App* pSub : {pUp, pDown, pStatus}) {
        pSub->fallthrough();  // --config after the command too
        pSub->add_option("--broker", strBroker, "the broker, HOST:PORT")->required();
        pSub->add_option("--root", o.strRoot, "the topic root (qornetalm)");
        pSub->add_option("--keepalive", strKeepAlive,
                         "SECONDS, 5 to 3600 (10): a bridge gone silent is 'down' after about 1.5 times this");
        CLI::Option* const pUser = pSub->add_option("--username", o.broker.strUsername, "the user name at the broker");
        pSub->add_option("--password-file", o.broker.strPasswordFile, "a file whose first line is the password")
            ->needs(pUser);
        CLI::Option* const pCa = pSub->add_option("--cafile", o.broker.strCaFile,
                                                  "TLS to the broker, its certificate checked against this CA (PEM)");
        CLI::Option* const pCert = pSub->add_option("--cert", o.broker.strCertFile, "a client certificate (PEM)");
        CLI::Option* const pKey = pSub->add_option("--key", o.broker.strKeyFile, "the client certificate's key (PEM)");
        pCert->needs(pCa)->needs(pKey);
        pKey->needs(pCert);
    }
    // Taken as text: CLI11 would read 010 as octal and 0x0b as hexadecimal.
    pUp->add_option("--station", strStation, "this station's number, 0 to 65535")->required();
    pUp->add_option("--spool", o.strFile, "batches not yet applied on the far side (qornetalm-uplink-N.spool in the state folder)");
    pDown->add_option("--station", strStation, "this bridge's number in its client id and status topic (0)");
    pDown->add_option("--state", o.strFile, "each station's last applied sequence (qornetalm-downlink.state in the state folder)");
    std::vector<std::string> skips;
    pDown->add_option("--skip", skips,
                      "STATION:TO, give up that station's records up to TO, which can never come (said when a gap "
                      "stands); repeatable");
    pStatus->add_option("--wait", strWait, "SECONDS to wait for the broker's answer, 0.1 to 3600 (5)");
    pStatus->add_flag("--json", bJson, "one JSON object a line, one for each bridge");
    std::string strStateDir;
    for (CLI::App* pSub : {pUp, pDown}) {
        pSub->add_option("--ack-state", o.strAckState,
                         "each station's last applied acknowledgement sequence (qornetalm-acks-N.state in the state "
                         "folder)");
        pSub->add_option("--state-dir", strStateDir,
                         std::string("DIR, the state folder (the service manager's $STATE_DIRECTORY, else ") +
                             kDefaultStateFolder + ")");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (ReportConfigError(e, *pConfig)) return kExitUsage;
        const int nRc = app.exit(e);
        return nRc == 0 ? kExitOk : kExitUsage;
    }
    if (const std::string strRoot = RootError(o.strRoot); !strRoot.empty()) {
        Err("qornetalm-bridge: %s\n", strRoot.c_str());
        return kExitUsage;
    }
    if (pAcl->parsed()) return RunAcl(o, strStations);
    long long nStation = 0;
    if (!NetAlmTool::ParseDecimal(strStation, 0, 65535, &nStation)) {
        Err("qornetalm-bridge: --station must be a whole decimal number from 0 to 65535, not '%s'\n",
                     strStation.c_str());
        return kExitUsage;
    }
    o.wStation = static_cast<uint16_t>(nStation);
    for (const std::string& strSkip : skips) {
        const size_t nColon = strSkip.find(':');
        long long nSkipStation = 0, nTo = 0;
        if (nColon == std::string::npos || !NetAlmTool::ParseDecimal(strSkip.substr(0, nColon), 0, 65535, &nSkipStation) ||
            !NetAlmTool::ParseDecimal(strSkip.substr(nColon + 1), 1, INT64_MAX, &nTo)) {
            Err("qornetalm-bridge: --skip takes STATION:TO, decimal, the station from 0 to 65535 and TO "
                                 "from 1, not '%s'\n", strSkip.c_str());
            return kExitUsage;
        }
        o.skips.emplace_back(static_cast<uint16_t>(nSkipStation), static_cast<uint64_t>(nTo));
    }
    const std::string strError = NetAlmTool::ParseBroker(strBroker, &o.broker.strHost, &o.broker.nPort);
    if (!strError.empty()) {
        Err("qornetalm-bridge: %s\n", strError.c_str());
        return kExitUsage;
    }
    long long nKeepAlive = 0;
    if (!NetAlmTool::ParseDecimal(strKeepAlive, 5, 3600, &nKeepAlive)) {
        Err("qornetalm-bridge: --keepalive must be a whole decimal number of seconds from 5 to 3600, not '%s'\n",
                     strKeepAlive.c_str());
        return kExitUsage;
    }
    o.broker.nKeepAliveSeconds = static_cast<int>(nKeepAlive);
    long long nWaitMs = 0;
    if (!NetAlmTool::ParseSecondsMs(strWait, 100, 3600000, &nWaitMs)) {
        Err("qornetalm-bridge: --wait must be seconds from 0.1 to 3600, not '%s'\n", strWait.c_str());
        return kExitUsage;
    }
    std::string strFiles;
    if (!CheckBrokerFiles(o.broker, &strFiles)) {
        Err("qornetalm-bridge: %s\n", strFiles.c_str());
        return kExitCannotStart;
    }
    NetAlmTool::InstallInterruptHandlers();
    if (pStatus->parsed()) return RunStatus(o, nWaitMs, bJson);
    StampOutputLines();
    if (o.strFile.empty() || o.strAckState.empty()) {
        const std::string strFolder = StateFolder(strStateDir);
        std::string strWhy;
        if (!CheckStateFolder(strFolder, &strWhy)) {
            Err("qornetalm-bridge: %s\n", strWhy.c_str());
            return kExitCannotStart;
        }
        if (o.strFile.empty()) {
            o.strFile = strFolder + (pUp->parsed() ? "/qornetalm-uplink-" + std::to_string(o.wStation) + ".spool"
                                                   : "/qornetalm-downlink.state");
        }
        if (o.strAckState.empty()) o.strAckState = strFolder + "/qornetalm-acks-" + std::to_string(o.wStation) + ".state";
    }
    return pUp->parsed() ? RunUplink(o) : RunDownlink(o);
}
