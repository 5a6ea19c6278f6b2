// netalm: a host program of the QorNetAlm library, using it exactly as a third-party host does
// (through IQorNetAlm, which loads the library at run time).
//
//   netalm rt       be the real-time host: drain net alarms and print them
//   netalm publish  be an operator host: publish net alarms
//   netalm area N   the active alarms of data area N, through the data client
//   netalm ack ...  the acknowledgement relay: add, take out, write back
//   netalm stat     the live shared queue's header, looked at without changing anything
//   netalm demo     a real-time host and two operator hosts as separate processes
//
// The exit codes are kHelpExitCodes below. This file reads the command line; the commands live
// in the Command*.cpp files beside it.
#include "Commands.h"
#include "Interrupt.h"
#include "NetAlmTool.h"

#include <qornetalm/qornetalm_version.h>

#include <CLI.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace NetAlmTool;

// Reads the command line, picks one command and ends with its exit code. DefineCommands binds the
// options to fields of one Parsed object and pairs each subcommand with a function that runs it;
// main lets CLI11 parse, turns parse errors and leftover arguments into exit 2, and only then
// calls the chosen function. The options and the functions refer into Parsed, so that object has
// to outlive both the parse and the run. Numeric options are checked while parsing, but the area
// number and the lower limit of --watch only when their command runs.
const char kHelpExitCodes[] =
    "exit codes: 0 success; 1 a check failed (alarms lost or out of order, a round trip\n"
    "incomplete); 2 usage error; 3 the library or the data client library cannot be loaded, or a\n"
    "side cannot start; 4 no real-time host is up; 5 a real-time host is already up; 130 ended by\n"
    "Ctrl-C, 143 by SIGTERM, 129 by SIGHUP (128 + the signal number).\n";

// Help as netalm writes it: the usage line first, then what the command does, its options, and
// the longer explanation.
class HelpFormatter : public CLI::Formatter {
public:
    // The program itself gets a fixed line, a subcommand one built from its positionals: optional
    // ones stand in brackets and those that take several values get dots, so area shows [N] and
    // ack [TAG:TYPE:SECONDS ...].
    std::string make_usage(const CLI::App* pApp, std::string strName) const override {
        std::string str = "usage: " + strName;
        if (pApp->get_parent() == nullptr) return str + " COMMAND [OPTIONS]   (netalm COMMAND --help for each)\n";
        str += " [OPTIONS]";
        for (const CLI::Option* pOpt : pApp->get_options([](const CLI::Option* p) { return p->get_positional(); })) {
            const std::string strArg = pOpt->get_name(true) + (pOpt->get_expected_max() > 1 ? " ..." : "");
            str += pOpt->get_required() ? " " + strArg : " [" + strArg + "]";
        }
        return str + "\n";
    }
    // Calls the inherited builders in netalm's order; only make_usage is replaced here. The
    // program's own help gets an extra line break between the command list and the exit codes.
    std::string make_help(const CLI::App* pApp, std::string strName, CLI::AppFormatMode eMode) const override {
        return make_usage(pApp, strName) + make_description(pApp) + make_positionals(pApp) + make_groups(pApp, eMode) +
               make_subcommands(pApp, eMode) + (pApp->get_parent() == nullptr ? "\n" : "") + make_footer(pApp);
    }
};

// The option's long name, as errors name it.
std::string LongName(const std::string& strNames) {
    // Relies on the long name standing last: "-f,--for" gives "--for", and "--station" without a
    // comma stays whole.
    const size_t nComma = strNames.rfind(',');
    return nComma == std::string::npos ? strNames : strNames.substr(nComma + 1);
}

// A whole decimal number into *pn: "010" is ten, "0x0b" is refused.
CLI::Option* AddDecimal(CLI::App* pApp, const std::string& strNames, long long* pn, long long nMin, long long nMax,
                        const std::string& strType, const std::string& strHelp) {
    // Copied into the lambda, as are the limits, since the callback runs during the parse, after
    // this function has returned. pn is copied as a pointer, so its target must still exist then.
    const std::string strName = LongName(strNames);
    CLI::Option* pOpt = pApp->add_option_function<std::string>(
        strNames,
        [=](const std::string& str) {
            if (!ParseDecimal(str, nMin, nMax, pn)) {
                throw CLI::ValidationError(strName + " must be a whole decimal number from " + std::to_string(nMin) +
                                           " to " + std::to_string(nMax) + ", not '" + str + "'");
            }
        },
        strHelp);
    // The default in the help is read from *pn now, so the field must hold its default before the
    // option is added.
    return pOpt->type_name(strType)->default_str(std::to_string(*pn));
}

// Seconds with up to three decimals, into *pnMs as milliseconds.
CLI::Option* AddSeconds(CLI::App* pApp, const std::string& strNames, long long* pnMs, long long nMinMs,
                        long long nMaxMs, const std::string& strHelp) {
    const std::string strName = LongName(strNames);
    CLI::Option* pOpt = pApp->add_option_function<std::string>(
        strNames,
        [=](const std::string& str) {
            // The limits and the result are milliseconds while the user types seconds: 1.5 gives
            // 1500, and a limit of 100 is named as 0.1 in the message.
            if (!ParseSecondsMs(str, nMinMs, nMaxMs, pnMs)) {
                throw CLI::ValidationError(strName + " must be a number of seconds from " + SecondsText(nMinMs) +
                                           " to " + SecondsText(nMaxMs) + " with at most three decimals, not '" +
                                           str + "'");
            }
        },
        strHelp);
    return pOpt->type_name("SECONDS")->default_str(SecondsText(*pnMs));
}

// Options that several commands share.
void AddJson(CLI::App* pApp, bool* pb) {
    pApp->add_flag("-j,--json", *pb, "the summary as one JSON object on standard output, the rest on standard error");
}
void AddUtc(CLI::App* pApp, bool* pb) { pApp->add_flag("-u,--utc", *pb, "times in UTC, not in the local zone"); }
void AddWait(CLI::App* pApp, long long* pnMs) {
    AddDecimal(pApp, "-w,--wait", pnMs, 0, 3600000, "MS", "wait up to MS milliseconds for a real-time host");
}

// What 'netalm demo' gives the processes it starts: the event they stop with. Not for users.
void AddStopWith(CLI::App* pApp, std::string* pstrName) {
    // An empty group name keeps the option out of the help while it still parses. The name lands
    // in one string shared by the commands, which main hands to WatchStopEvent.
    pApp->add_option("--stop-with", *pstrName, "end as if interrupted when this event loses its creator")->group("");
}

// What the number of a data area is, for a user who gave something else.
constexpr char kAreaNumberText[] =
    "the real-time database groups its tags into data areas, each known by a number from 0 to 4294967295 "
    "(the unsigned 32-bit dwArea that GetAreaRTAlmList takes), written as a whole decimal number";

// Holds the options of every command although one runs, because all subcommands are defined before
// the parse tells which is meant. areaArgs keeps the text of N unread until the area command runs.
struct Parsed {
    RtOptions rt;
    PublishOptions publish;
    AreaOptions area;
    std::vector<std::string> areaArgs;
    AckOptions ack;
    StatOptions stat;
    DemoOptions demo;
    std::string strStopWith;
};

struct Command {
    CLI::App* pApp;
    std::function<int()> fnRun;
};

// Only defines; no command runs here. The returned functions hold a reference to p and the
// subcommands belong to app, so both must outlive the result. A new command needs its push_back as
// well as its add_subcommand, since main finds commands through the returned list.
std::vector<Command> DefineCommands(CLI::App& app, Parsed& p) {
    std::vector<Command> commands;
    const auto fmt = std::make_shared<HelpFormatter>();
    fmt->label("Positionals", "Arguments");

    CLI::App* rt = app.add_subcommand("rt", "be the real-time host: drain net alarms and print them");
    AddSeconds(rt, "-f,--for", &p.rt.nForMs, 0, 86400000, "stop after SECONDS (0: only on Ctrl-C)");
    AddDecimal(rt, "-i,--interval", &p.rt.nIntervalMs, 1, 60000, "MS", "take alarms out every MS milliseconds");
    rt->add_flag("-q,--quiet", p.rt.bQuiet, "print no alarm, only a count each second while alarms come");
    AddDecimal(rt, "-e,--expect", &p.rt.nExpect, -1, 0x7FFFFFFF, "N",
               "check that N alarms arrive in all; stop soon after they have (-1: no check)");
    rt->add_flag("--second", p.rt.bSecond, "run although a real-time host is up: the two split the records");
    AddJson(rt, &p.rt.bJson);
    AddUtc(rt, &p.rt.bUtc);
    AddStopWith(rt, &p.strStopWith);
    rt->footer(
        "Creates the shared queue and the presence event, then takes net alarms out every MS\n"
        "milliseconds and prints each one. Stops on Ctrl-C or SIGTERM (then exit 130 or 143) or\n"
        "after SECONDS, then prints a summary and closes. Alarms generated by 'netalm publish' carry\n"
        "the publisher in the alarm type, a sequence number in the tag and netalm's sequence stamp\n"
        "(in the acknowledgement time); rt checks that each publisher's stamped alarms arrive once\n"
        "and in order, and counts the others (typed in, or from other hosts) without checking them.\n"
        "Refuses to start (exit 5) while another real-time host is up: several hosts may drain the\n"
        "one queue, but they split the records, each getting a part. --second runs beside one\n"
        "anyway; then numbers taken by the other host are not counted as lost, only order is\n"
        "checked.\n");
    // p is taken by reference, so the command sees the values the parse wrote after this line; a
    // copy would hold the defaults.
    commands.push_back({rt, [&p] { return CommandRt(p.rt); }});

    CLI::App* pub = app.add_subcommand("publish", "be an operator host: publish net alarms");
    // The number goes into the alarm type, where the stamp adds it to 1000: 255 gives -1255
    // milliseconds, well within int16_t.
    AddDecimal(pub, "-p,--id", &p.publish.nId, 1, 255, "P", "publisher number of generated alarms");
    AddDecimal(pub, "-n,--count", &p.publish.nCount, 0, 0xFFFFFF, "N", "how many alarms to generate");
    AddDecimal(pub, "-r,--rate", &p.publish.nRate, 0, 10000000, "R",
               "alarms per second (0: as fast as the queue takes them)");
    AddDecimal(pub, "-b,--batch", &p.publish.nBatch, 1, 2000, "B", "alarms per AddNetAlmList call");
    AddWait(pub, &p.publish.nWaitMs);
    AddJson(pub, &p.publish.bJson);
    pub->add_option("TAG:TYPE", p.publish.alarms, "publish these alarms once instead of generated ones")
        ->type_name("");
    AddStopWith(pub, &p.strStopWith);
    pub->footer(
        "Waits up to MS milliseconds for a real-time host ('netalm rt'), saying so while it waits,\n"
        "then publishes net alarms: with TAG:TYPE arguments those alarms once; otherwise N generated\n"
        "alarms at R per second in lists of B, stamped with publisher P and a sequence number, so\n"
        "that 'netalm rt' can check their order. Lists the queue takes only in part are offered\n"
        "again from the first alarm refused; a queue that stays full is reported every 5 s (the\n"
        "real-time host is not draining, or is gone), and again when it drains. Prints the bytes\n"
        "accepted against the bytes of the distinct alarms offered. Publishing needs the data client\n"
        "library: the operator side connects it before anything else, so without it publish fails\n"
        "at once (exit 3) and says so, whether a real-time host is up or not.\n");
    commands.push_back({pub, [&p] { return CommandPublish(p.publish); }});

    CLI::App* area = app.add_subcommand("area", "the alarms active now in data area N");
    // N may be missing as far as CLI11 is concerned, so that the function below can say so in
    // netalm's words. A second number does not fit and is left over, and main reports it as an
    // unexpected argument.
    area->add_option("N", p.areaArgs, "the data area")->expected(0, 1)->type_name("");
    AddWait(area, &p.area.nWaitMs);
    AddUtc(area, &p.area.bUtc);
    AddStopWith(area, &p.strStopWith);
    area->footer(
        "Prints the alarms active now in data area N, as the data client reports them. The operator\n"
        "side needs a real-time host ('netalm rt') up and the data client library; area waits up to\n"
        "MS milliseconds for the host and says which of the two is missing.\n");
    commands.push_back({area, [&p] {
                            if (p.areaArgs.size() != 1) {
                                std::fprintf(stderr, "netalm area: give one data area number\n");
                                // The cast makes each return in the lambda an int; with the bare
                                // enumerator the deduced return types would differ and not
                                // compile.
                                return static_cast<int>(kUsage);
                            }
                            // Read here and not by AddDecimal so that the message can explain what
                            // an area number is. 4294967295 passes, 4294967296 does not.
                            if (!ParseDecimal(p.areaArgs[0], 0, 0xFFFFFFFFll, &p.area.nArea)) {
                                std::fprintf(stderr, "netalm area: '%s' is not a data area number: %s\n",
                                             p.areaArgs[0].c_str(), kAreaNumberText);
                                return static_cast<int>(kUsage);
                            }
                            return CommandArea(p.area);
                        }});

    CLI::App* ack = app.add_subcommand("ack", "the acknowledgement relay");
    ack->add_option("TAG:TYPE:SECONDS", p.ack.acks,
                    "acknowledge the alarm of that tag and type that occurred at SECONDS (calendar seconds, up to "
                    "three decimals)")
        ->type_name("");
    AddDecimal(ack, "-a,--area", &p.ack.nArea, 0, 0xFFFFFFFFll, "N", "the data area read back");
    AddWait(ack, &p.ack.nWaitMs);
    ack->add_option("--relay-out", p.ack.strRelayOut, "station A: write what was taken out to FILE")
        ->type_name("FILE");
    ack->add_option("--relay-in", p.ack.strRelayIn, "station B: apply the acknowledgements in FILE")
        ->type_name("FILE");
    ack->add_option("--broker", p.ack.strBroker, "publish through the broker at HOST:PORT")
        ->type_name("HOST:PORT");
    // AddDecimal has put the field's present value into the help as the default; the empty text
    // takes it out again.
    AddDecimal(ack, "--station", &p.ack.nStation, 0, 65535, "N", "with --broker: this station's number")->default_str("");
    // default_str changes the help alone. The value used when --root is absent is the one strRoot
    // starts with, so the two have to be kept the same.
    ack->add_option("--root", p.ack.strRoot, "with --broker: the topic root")->type_name("R")->default_str("qornetalm");
    ack->add_option("--spool", p.ack.strSpool, "with --broker: what the broker has not confirmed yet (netalm-acks-N.spool)")
        ->type_name("FILE");
    CLI::Option* const pUser = ack->add_option("--username", p.ack.strUsername, "with --broker: the user name at the broker")
                                   ->type_name("U");
    ack->add_option("--password-file", p.ack.strPasswordFile, "with --username: a file whose first line is the password")
        ->type_name("FILE")
        ->needs(pUser);
    CLI::Option* const pCa =
        ack->add_option("--cafile", p.ack.strCaFile, "with --broker: TLS, the broker's certificate checked against this CA")
            ->type_name("FILE");
    CLI::Option* const pCert =
        ack->add_option("--cert", p.ack.strCertFile, "with --cafile: a client certificate (PEM)")->type_name("FILE");
    CLI::Option* const pKey =
        ack->add_option("--key", p.ack.strKeyFile, "with --cert: the client certificate's key (PEM)")->type_name("FILE");
    // Certificate and key need each other, and the certificate needs the CA. So --cafile may stand
    // alone, while --key without --cert, or both without --cafile, is a usage error before
    // anything starts.
    pCert->needs(pCa)->needs(pKey);
    pKey->needs(pCert);
    AddUtc(ack, &p.ack.bUtc);
    AddStopWith(ack, &p.strStopWith);
    ack->footer(
        "Reports each acknowledgement (AddAlmAck, whole seconds), takes them out as a broadcast\n"
        "would (GetAlmAckList), writes them into the real-time database (SetAlmAck), then reads data\n"
        "area N back (GetAreaRTAlmList) and says for each whether its alarm now carries an\n"
        "acknowledgement time (exit 1 if not). Across stations: --relay-out writes what was taken\n"
        "out to FILE instead of applying it; --relay-in applies what FILE holds, as the receiving\n"
        "station does. Like area it needs a real-time host up (waiting up to MS milliseconds) and\n"
        "the data client library.\n"
        "--broker HOST:PORT --station N: after AddAlmAck the acknowledgement pump takes them out,\n"
        "numbers them in station N's sequence, keeps them in the spool FILE and publishes them on\n"
        "R/station/N/acks, where every other station's qornetalm-bridge applies them once. It waits\n"
        "up to MS milliseconds in all for the broker to confirm every one (exit 1 if it has not; the\n"
        "rest stays in FILE and goes with the next run). Nothing is applied here. --username,\n"
        "--password-file, --cafile, --cert and --key are the bridge's broker options (the password\n"
        "is never printed; a broker that refuses them ends it with exit 3). A build without the\n"
        "pump refuses --broker (exit 2).\n");
    commands.push_back({ack, [&p] { return CommandAck(p.ack); }});

    CLI::App* stat = app.add_subcommand("stat", "the live shared queue's header, read only");
    stat->add_flag("-j,--json", p.stat.bJson, "one JSON object (with --watch, one per view, one a line)");
    AddDecimal(stat, "-W,--watch", &p.stat.nWatchMs, 0, 3600000, "MS",
               "a live view, drawn again every MS milliseconds until Ctrl-C (0: once)");
    AddUtc(stat, &p.stat.bUtc);
    stat->footer(
        "Shows the shared queue's header (positions, records waiting, capacity, lock counters) and\n"
        "changes nothing: it opens the objects read only, takes no lock or mark and removes no\n"
        "leftover. For each lock counter: free, or who holds it and whether that holder still lives;\n"
        "a counter below 0 is flagged. Says whether a real-time host is up, or only its objects\n"
        "are left: held by operators still, or by nobody (a host that was killed). Exit 4 when\n"
        "nothing drains the ring: no section, or only its objects left (the view is still shown);\n"
        "exit 3 when they are another user's, which this one cannot open. --watch ends with\n"
        "Ctrl-C (exit 130).\n");
    commands.push_back({stat, [&p] {
                            // Leaves 0 alone, which means once, and refuses 1 to 99: a gap that
                            // AddDecimal's single range cannot express. 50 ends with kUsage, 100
                            // runs.
                            if (p.stat.nWatchMs > 0 && p.stat.nWatchMs < 100) {
                                std::fprintf(stderr, "netalm stat: --watch takes 100 milliseconds or more\n");
                                return static_cast<int>(kUsage);
                            }
                            return CommandStat(p.stat);
                        }});

    CLI::App* demo = app.add_subcommand("demo", "a real-time host and two operator hosts, as separate processes");
    AddSeconds(demo, "-s,--seconds", &p.demo.nSecondsMs, 100, 3600000, "publish over about SECONDS");
    AddDecimal(demo, "-n,--count", &p.demo.nCount, 1, 0xFFFFFF, "N", "alarms from each operator host");
    AddUtc(demo, &p.demo.bUtc);
    demo->footer(
        "The demonstration: starts a real-time host ('netalm rt') and two operator hosts ('netalm\n"
        "publish') as separate processes; each operator publishes N alarms over about SECONDS.\n"
        "The real-time host checks that every alarm arrived once and in its publisher's order.\n"
        "Then shows an area list and an acknowledgement round trip through the data client. Refuses\n"
        "to run (exit 5) while a real-time host is up. On Ctrl-C or SIGTERM it stops its processes,\n"
        "each with its summary, and ends with 'interrupted' (exit 130 or 143).\n");
    commands.push_back({demo, [&p] { return CommandDemo(p.demo); }});

    // Applied in one place so that no command is left out. allow_extras makes CLI11 collect what
    // it does not know instead of throwing; main reads it back with remaining().
    for (Command& c : commands) {
        c.pApp->formatter(fmt);
        c.pApp->group("Commands");
        // Unknown options and arguments are said by main, in netalm's words.
        c.pApp->allow_extras();
    }
    return commands;
}

// A CLI11 error in netalm's words.
std::string UsageText(const CLI::ParseError& e) {
    const std::string strWhat = e.what();
    const size_t nColon = strWhat.find(':');
    // CLI11 starts a missing-value error with the option's name and a colon, so "--for: ..."
    // becomes "option --for needs a value". A positional such as TAG:TYPE also holds a colon,
    // which is why the text must begin with two dashes too; other errors keep their own text.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && strWhat.compare(0, 2, "--") == 0 &&
        nColon != std::string::npos) {
        return "option " + strWhat.substr(0, nColon) + " needs a value";
    }
    return strWhat;
}

}  // namespace

// The order matters: the command is found by name, the line is parsed and leftovers are refused
// before the stop event and the signal handlers are set up, so a wrong command line ends before
// any command has acted.
int main(int argc, char** argv) {
    // Line buffering lets each finished line reach a pipe or file at once where the platform
    // supports it, as when another process reads the output. It has to come before anything is
    // written to stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    CLI::App app("The alarm traffic of this machine's processes, seen and made from the command line.", "netalm");
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-V,--version", std::string("netalm ") + QORNETALM_VERSION_STRING);
    app.footer(kHelpExitCodes);
    Parsed parsed;
    std::vector<Command> commands = DefineCommands(app, parsed);

    // No argument is an error, so the help goes to stderr, whereas --help prints it on stdout and
    // ends with 0.
    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return kUsage;
    }
    const Command* pCommand = nullptr;
    for (const Command& c : commands) {
        // Only the first argument can name the command; an option in front, as in 'netalm
        // --version', leaves pCommand null and the parse to decide.
        if (c.pApp->get_name() == argv[1]) pCommand = &c;
    }
    // Checked before the parse, which would otherwise report the word in CLI11's terms. An
    // argument that starts with a dash goes on, as it may be --help or --version.
    if (pCommand == nullptr && argv[1][0] != '-') {
        std::fprintf(stderr, "netalm: unknown command '%s' (see netalm --help)\n", argv[1]);
        return kUsage;
    }
    const std::string strPrefix = pCommand != nullptr ? "netalm " + pCommand->pApp->get_name() : "netalm";
    // The order of the handlers counts: CallForHelp and CallForVersion derive from ParseError too,
    // so placed after it they would not be reached and help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // help() passes on to the subcommand that was parsed, so 'netalm rt --help' prints the
        // help of rt.
        std::fputs(app.help().c_str(), stdout);
        return kOk;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return kOk;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\n", strPrefix.c_str(), UsageText(e).c_str());
        return kUsage;
    }
    // A parse can succeed without a command; nothing is left to run then, so it counts as a usage
    // error.
    if (pCommand == nullptr) {
        std::fputs(app.help().c_str(), stderr);
        return kUsage;
    }
    // What allow_extras let through. It is refused before the command starts, so a mistyped option
    // is not silently ignored; only the first one is named.
    const std::vector<std::string> extras = pCommand->pApp->remaining();
    if (!extras.empty()) {
        const std::string& strFirst = extras.front();
        const std::string strName = pCommand->pApp->get_name();
        // A lone dash is an argument, not an option, hence the length test: '-' is reported as
        // unexpected, '--fast' as unknown.
        if (strFirst.size() > 1 && strFirst[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s (see netalm %s --help)\n", strPrefix.c_str(), strFirst.c_str(),
                         strName.c_str());
        } else {
            std::fprintf(stderr, "%s: unexpected argument '%s' (see netalm %s --help)\n", strPrefix.c_str(),
                         strFirst.c_str(), strName.c_str());
        }
        return kUsage;
    }
    // Both are in place before the command runs, so its first StopRequested already sees the
    // demo's event and an interrupt. Without --stop-with the name stays empty and StopRequested
    // looks at no event.
    if (!parsed.strStopWith.empty()) WatchStopEvent(parsed.strStopWith);
    InstallInterruptHandlers();
    return pCommand->fnRun();
}
