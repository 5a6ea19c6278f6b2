// qornetalm-bridge: carries net alarms between machines through an MQTT broker, a host program
// of the library like netalm (through IQorNetAlm).
//
//   qornetalm-bridge uplink    on a station: be its real-time host and publish what it drains
//   qornetalm-bridge downlink  beside the real-time host: feed every station's alarms into its ring
//   qornetalm-bridge status    list the bridges the broker knows, up or down
//   qornetalm-bridge acl       print the broker's access list for a plant's logins
//   qornetalm-bridge service   (Windows) install or remove uplink or downlink as a service
#include "Bridge.h"
#include "Interrupt.h"
#include "Lines.h"
#include "Numbers.h"
#include "Service.h"

#include <qornetalm/platform/files.h>
#include <qornetalm/platform/services.h>

#include <CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace QorBridge {

std::string StatusTopic(const Options& o, const char* pszRole) {
    return o.strRoot + "/bridge/" + pszRole + "/" + std::to_string(o.wStation) + "/status";
}

}  // namespace QorBridge

using namespace QorBridge;

namespace {

// Exit codes of the service command, beside those of Bridge.h.
constexpr int kExitNotAllowed = 6;
constexpr int kExitServiceInstalled = 7;
constexpr int kExitServiceMissing = 8;

constexpr int kContinue = -1;
// Long enough for an uplink's last batches and its "down" to go out (Mqtt::Stop waits 1 s).
constexpr int kServiceStopWaitMs = 30000;

// The options whose values are paths: a service starts in the system's folder, so they are
// stored absolute.
const char* const kPathOptions[] = {"--config", "--password-file", "--cafile", "--cert", "--key",
                                    "--spool", "--state", "--ack-state", "--state-dir", "--log"};

int WindowsOnly() {
    Err("qornetalm-bridge: service is for Windows only; on Linux systemd runs the bridge from the units "
        "qornetalm-bridge-uplink@N.service (station N) and qornetalm-bridge-downlink.service (see "
        "qornetalm-bridge(1))\n");
    return kExitUsage;
}

// A command line as CLI11 reads it: every option's variable, and the commands.
struct Cli {
    CLI::App app{"qornetalm-bridge: net alarms between machines through an MQTT broker", "qornetalm-bridge"};
    CLI::Option* pConfig = nullptr;
    Options o;
    std::string strBroker, strStation = "0", strKeepAlive = std::to_string(o.broker.nKeepAliveSeconds), strWait = "5";
    std::string strStations, strStateDir, strLog, strRole;
    bool bJson = false;
    long long nWaitMs = 0;
    std::vector<std::string> skips;
    CLI::App *pUp, *pDown, *pStatus, *pAcl, *pService, *pInstall, *pRemove, *pRun;
    CLI::Option* pRemoveStation = nullptr;

    Cli();
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;
    // Reads args (without the program's name); kContinue, or the exit code of a usage error.
    int Parse(const std::vector<std::string>& args);
    // The values' own checks, as every run makes them; kContinue or the exit code.
    int Check();
    // The files uplink and downlink are not given, in the state folder; kContinue or the exit code.
    int PlaceFiles();
    // Where a service writes its lines: --log, else a file of its own in the state folder.
    std::string LogFile() const;
    // The name of the service of uplink (with o.wStation) or downlink, as the systemd units.
    std::string ServiceName() const;
};

Cli::Cli() {
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", std::string("qornetalm-bridge ") + QORNETALM_VERSION);
    pConfig = app.set_config("--config", "", "FILE of options, KEY = VALUE a line, KEY the long option; the command "
                             "line wins over it");
    app.config_formatter(std::make_shared<RoleConfig>(app));
    app.allow_config_extras(CLI::config_extras_mode::error);
    pUp = app.add_subcommand("uplink", "be this station's real-time host and publish what it drains");
    pDown = app.add_subcommand("downlink", "feed every station's alarms into this machine's ring");
    pStatus = app.add_subcommand("status", "list every bridge whose status the broker keeps, up or down");
    pAcl = app.add_subcommand("acl", "print a mosquitto acl_file: each login writes only its own topics");
    pService = app.add_subcommand("service", "Windows: install uplink or downlink as a service of the service "
                                             "manager, or remove it");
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
    pDown->add_option("--skip", skips,
                      "STATION:TO, give up that station's records up to TO, which can never come (said when a gap "
                      "stands); repeatable");
    pStatus->add_option("--wait", strWait, "SECONDS to wait for the broker's answer, 0.1 to 3600 (5)");
    pStatus->add_flag("--json", bJson, "one JSON object a line, one for each bridge");
    for (CLI::App* pSub : {pUp, pDown}) {
        pSub->add_option("--ack-state", o.strAckState,
                         "each station's last applied acknowledgement sequence (qornetalm-acks-N.state in the state "
                         "folder)");
        pSub->add_option("--state-dir", strStateDir,
                         "DIR, the state folder (the service manager's $STATE_DIRECTORY, else " +
                             QorPlatform::DefaultStateFolder() + ")");
        pSub->add_option("--log", strLog,
                         "FILE to append the log lines to instead of standard output and error (a Windows service's "
                         "default: qornetalm-uplink-N.log or qornetalm-downlink.log in the state folder)");
    }
    // The role's options follow the role as they would follow the command: CLI11 leaves them to
    // a second reading.
    pService->require_subcommand(0, 1);
    pInstall = pService->add_subcommand("install", "register uplink or downlink with its options to start with the "
                                                   "machine: qornetalm-bridge-uplink-N (station N) or "
                                                   "qornetalm-bridge-downlink");
    pInstall->add_option("ROLE", strRole, "uplink or downlink, then that command's options or --config FILE, checked "
                                          "now as a run checks them")
        ->required()
        ->check(CLI::IsMember({"uplink", "downlink"}));
    pInstall->prefix_command();
    pRemove = pService->add_subcommand("remove", "stop the service of uplink --station N or of downlink when it runs, "
                                                 "and delete it");
    pRemove->add_option("ROLE", strRole, "uplink or downlink")->required()->check(CLI::IsMember({"uplink", "downlink"}));
    pRemoveStation = pRemove->add_option("--station", strStation, "the uplink's station");
    // What the service manager starts; not for people.
    pRun = pService->add_subcommand("run", "");
    pRun->group("");
    pRun->add_option("ROLE", strRole)->required()->check(CLI::IsMember({"uplink", "downlink"}));
    pRun->prefix_command();
}

int Cli::Parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"qornetalm-bridge"};
    for (const std::string& strArg : args) argv.push_back(strArg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() != 0 && pService->parsed() && !QorPlatform::ServicesSupported()) return WindowsOnly();
        if (ReportConfigError(e, *pConfig)) return kExitUsage;
        const int nRc = app.exit(e);
        return nRc == 0 ? kExitOk : kExitUsage;
    }
    return kContinue;
}

int Cli::Check() {
    if (const std::string strRoot = RootError(o.strRoot); !strRoot.empty()) {
        Err("qornetalm-bridge: %s\n", strRoot.c_str());
        return kExitUsage;
    }
    if (pAcl->parsed()) return kContinue;
    long long nStation = 0;
    if (!NetAlmTool::ParseDecimal(strStation, 0, 65535, &nStation)) {
        Err("qornetalm-bridge: --station must be a whole decimal number from 0 to 65535, not '%s'\n",
                     strStation.c_str());
        return kExitUsage;
    }
    o.wStation = static_cast<uint16_t>(nStation);
    if (pService->parsed()) return kContinue;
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
    if (!NetAlmTool::ParseSecondsMs(strWait, 100, 3600000, &nWaitMs)) {
        Err("qornetalm-bridge: --wait must be seconds from 0.1 to 3600, not '%s'\n", strWait.c_str());
        return kExitUsage;
    }
    std::string strFiles;
    if (!CheckBrokerFiles(o.broker, &strFiles)) {
        Err("qornetalm-bridge: %s\n", strFiles.c_str());
        return kExitCannotStart;
    }
    return kContinue;
}

int Cli::PlaceFiles() {
    if (!o.strFile.empty() && !o.strAckState.empty()) return kContinue;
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
    return kContinue;
}

std::string Cli::LogFile() const {
    if (!strLog.empty()) return strLog;
    return StateFolder(strStateDir) +
           (pUp->parsed() ? "/qornetalm-uplink-" + std::to_string(o.wStation) + ".log" : "/qornetalm-downlink.log");
}

std::string Cli::ServiceName() const {
    return strRole == "uplink" ? "qornetalm-bridge-uplink-" + std::to_string(o.wStation) : "qornetalm-bridge-downlink";
}

// The role's command line as the service command got it: the role, then what followed it.
std::vector<std::string> RoleArguments(Cli& c, CLI::App* pCommand) {
    std::vector<std::string> args = {c.strRole};
    for (const std::string& strArg : pCommand->remaining()) args.push_back(strArg);
    return args;
}

bool IsPathOption(const std::string& strOption) {
    for (const char* pszOption : kPathOptions) {
        if (strOption == pszOption) return true;
    }
    return false;
}

std::string Absolute(const std::string& strPath) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(strPath, error).lexically_normal();
    if (error) return strPath;
    // "DIR/." is DIR, without the separator that normalising leaves.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path.string();
}

// Every path value of the command line made absolute, as --option VALUE or --option=VALUE.
void MakePathsAbsolute(std::vector<std::string>* pArgs) {
    std::vector<std::string>& args = *pArgs;
    for (size_t i = 0; i < args.size(); ++i) {
        const size_t nEquals = args[i].find('=');
        if (nEquals != std::string::npos && IsPathOption(args[i].substr(0, nEquals))) {
            args[i] = args[i].substr(0, nEquals + 1) + Absolute(args[i].substr(nEquals + 1));
        } else if (IsPathOption(args[i]) && i + 1 < args.size()) {
            args[i + 1] = Absolute(args[i + 1]);
            ++i;
        }
    }
}

int SaidServiceResult(const char* pszCommand, QorPlatform::ServiceResult result, const Cli& c,
                      const std::string& strWhy) {
    const std::string strName = c.ServiceName();
    switch (result) {
        case QorPlatform::ServiceResult::Done:
            return kExitOk;
        case QorPlatform::ServiceResult::NotAllowed:
            Err("qornetalm-bridge service %s: not allowed to change the services (%s): run it with administrator "
                "rights\n", pszCommand, strWhy.c_str());
            return kExitNotAllowed;
        case QorPlatform::ServiceResult::AlreadyInstalled:
            Err("qornetalm-bridge service %s: the service %s is already installed; remove it first\n", pszCommand,
                strName.c_str());
            return kExitServiceInstalled;
        case QorPlatform::ServiceResult::NotInstalled:
            Err("qornetalm-bridge service %s: the service %s is not installed\n", pszCommand, strName.c_str());
            return kExitServiceMissing;
        case QorPlatform::ServiceResult::Unsupported:
            return WindowsOnly();
        case QorPlatform::ServiceResult::Failed:
            break;
    }
    Err("qornetalm-bridge service %s: %s: %s\n", pszCommand, strName.c_str(), strWhy.c_str());
    return kExitCannotStart;
}

int InstallService(std::vector<std::string> args) {
    MakePathsAbsolute(&args);
    Cli c;
    if (const int nRc = c.Parse(args); nRc != kContinue) return nRc;
    if (const int nRc = c.Check(); nRc != kContinue) return nRc;
    c.strRole = args.front();
    // What is left relative came from the configuration file, which install does not rewrite.
    for (const std::string* pValue : {&c.o.broker.strPasswordFile, &c.o.broker.strCaFile, &c.o.broker.strCertFile,
                                      &c.o.broker.strKeyFile, &c.o.strFile, &c.o.strAckState, &c.strStateDir, &c.strLog}) {
        if (!pValue->empty() && !std::filesystem::path(*pValue).is_absolute()) {
            Err("qornetalm-bridge service install: the path %s of the configuration file is relative, and a service "
                "starts in the system's folder: write it whole\n", pValue->c_str());
            return kExitUsage;
        }
    }
    // The default folder is the service's to make; one named by an option is the user's.
    std::string strWhy;
    if (c.strStateDir.empty() && StateFolder("") == QorPlatform::DefaultStateFolder() &&
        !QorPlatform::MakeFolder(QorPlatform::DefaultStateFolder(), &strWhy)) {
        Err("qornetalm-bridge service install: cannot make the state folder %s: %s\n",
            QorPlatform::DefaultStateFolder().c_str(), strWhy.c_str());
        return kExitCannotStart;
    }
    if (const int nRc = c.PlaceFiles(); nRc != kContinue) return nRc;
    const std::filesystem::path log(c.LogFile());
    if (log.has_parent_path() && QorPlatform::CheckFolder(log.parent_path().string().c_str(), &strWhy) !=
                                     QorPlatform::FolderState::Usable) {
        Err("qornetalm-bridge service install: the log file's folder %s cannot take it (%s)\n",
            log.parent_path().string().c_str(), strWhy.c_str());
        return kExitCannotStart;
    }
    QorPlatform::ServiceEntry entry;
    entry.strName = c.ServiceName();
    const bool bUp = c.strRole == "uplink";
    entry.strDisplayName = bUp ? "QorNetAlm bridge uplink of station " + std::to_string(c.o.wStation)
                               : std::string("QorNetAlm bridge downlink");
    entry.strDescription = (bUp ? "Publishes the net alarms of station " + std::to_string(c.o.wStation) +
                                      " (this machine's real-time host) to the MQTT broker "
                                : std::string("Feeds every station's net alarms from the MQTT broker ")) +
                           c.strBroker + (bUp ? "" : " into this machine's ring") + "; its log: " + c.LogFile();
    entry.arguments = {"service", "run"};
    entry.arguments.insert(entry.arguments.end(), args.begin(), args.end());
    // The folder made here, named: the service manager's environment may place the default
    // elsewhere (under wine its ProgramData is another folder).
    if (c.strStateDir.empty()) {
        entry.arguments.push_back("--state-dir");
        entry.arguments.push_back(StateFolder(""));
    }
    const QorPlatform::ServiceResult result = QorPlatform::InstallService(entry, &strWhy);
    if (result == QorPlatform::ServiceResult::Done) {
        Out("qornetalm-bridge service install: installed %s (%s), started with the machine; start it now with: "
            "sc start %s; its log: %s\n", entry.strName.c_str(), entry.strDisplayName.c_str(), entry.strName.c_str(),
            c.LogFile().c_str());
    }
    return SaidServiceResult("install", result, c, strWhy);
}

int RemoveService(Cli& c) {
    if (c.strRole == "uplink" && c.pRemoveStation->count() == 0) {
        Err("qornetalm-bridge service remove: uplink needs --station N, the station of its service\n");
        return kExitUsage;
    }
    std::string strWhy;
    const QorPlatform::ServiceResult result = QorPlatform::RemoveService(c.ServiceName(), kServiceStopWaitMs, &strWhy);
    if (result == QorPlatform::ServiceResult::Done) {
        Out("qornetalm-bridge service remove: %s stopped and deleted\n", c.ServiceName().c_str());
    }
    return SaidServiceResult("remove", result, c, strWhy);
}

// The value of --option in args as written there, for where the log goes when the command line
// itself is refused.
std::string Written(const std::vector<std::string>& args, const std::string& strOption) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == strOption && i + 1 < args.size()) return args[i + 1];
        if (args[i].rfind(strOption + "=", 0) == 0) return args[i].substr(strOption.size() + 1);
    }
    return std::string();
}

// The service's work, run by the service manager: the role as from a console, its lines in the
// log. Without a console there is no Ctrl-C: the service manager's stop is the request to end.
int ServiceBody(const std::vector<std::string>& args, const std::function<void()>& running) {
    StampOutputLines();
    Cli c;
    const int nParsed = c.Parse(args);
    std::string strWhy;
    if (nParsed != kContinue) {
        // Its lines went to standard error, which nobody reads: at least the log says the outcome.
        c.strRole = args.front();
        c.strLog = Written(args, "--log");
        c.strStateDir = Written(args, "--state-dir");
        c.strStation = Written(args, "--station");
        long long nStation = 0;
        NetAlmTool::ParseDecimal(c.strStation, 0, 65535, &nStation);
        c.o.wStation = static_cast<uint16_t>(nStation);
    }
    if (!SendLinesToFile(c.LogFile(), &strWhy)) return kExitCannotStart;
    if (nParsed != kContinue) {
        Err("qornetalm-bridge service: its command line is refused now (the configuration file changed since the "
            "install?): exit code %d\n", kExitUsage);
        return kExitUsage;
    }
    c.strRole = args.front();
    int nRc = c.Check();  // reads the station number that names the service
    Out("qornetalm-bridge service: %s started by the service manager\n", c.ServiceName().c_str());
    if (nRc == kContinue) nRc = c.PlaceFiles();
    if (nRc == kContinue) {
        running();
        nRc = c.pUp->parsed() ? RunUplink(c.o) : RunDownlink(c.o);
    }
    Out("qornetalm-bridge service: %s %s; exit code %d\n", c.ServiceName().c_str(),
        NetAlmTool::InterruptArrived() != 0 ? "stopped by the service manager" : "ended by itself", nRc);
    return nRc;
}

int RunService(const std::vector<std::string>& args) {
    QorPlatform::ServiceRun run;
    run.body = [&](const std::function<void()>& running) { return ServiceBody(args, running); };
    run.stop = [] { NetAlmTool::RequestEnd(); };
    run.nStoppedCode = 143;
    int nExit = kExitOk;
    std::string strWhy;
    switch (QorPlatform::RunAsService(run, &nExit, &strWhy)) {
        case QorPlatform::ServiceResult::Done:
            return nExit;
        case QorPlatform::ServiceResult::Unsupported:
            return WindowsOnly();
        default:
            Err("qornetalm-bridge service run: %s\n", strWhy.c_str());
            return kExitUsage;
    }
}

int ServiceCommand(Cli& c) {
    if (!QorPlatform::ServicesSupported()) return WindowsOnly();
    if (c.pConfig->count() > 0) {
        Err("qornetalm-bridge service: --config goes after the role, as one of its options\n");
        return kExitUsage;
    }
    if (c.pInstall->parsed()) return InstallService(RoleArguments(c, c.pInstall));
    if (c.pRun->parsed()) return RunService(RoleArguments(c, c.pRun));
    if (c.pRemove->parsed()) return RemoveService(c);
    Err("qornetalm-bridge service: install or remove? (qornetalm-bridge service --help)\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    Cli c;
    if (const int nRc = c.Parse(std::vector<std::string>(argv + 1, argv + argc)); nRc != kContinue) return nRc;
    if (const int nRc = c.Check(); nRc != kContinue) return nRc;
    if (c.pAcl->parsed()) return RunAcl(c.o, c.strStations);
    if (c.pService->parsed()) return ServiceCommand(c);
    NetAlmTool::InstallInterruptHandlers();
    if (c.pStatus->parsed()) return RunStatus(c.o, c.nWaitMs, c.bJson);
    StampOutputLines();
    std::string strWhy;
    if (!c.strLog.empty() && !SendLinesToFile(c.strLog, &strWhy)) {
        Err("qornetalm-bridge: %s\n", strWhy.c_str());
        return kExitCannotStart;
    }
    if (const int nRc = c.PlaceFiles(); nRc != kContinue) return nRc;
    return c.pUp->parsed() ? RunUplink(c.o) : RunDownlink(c.o);
}
