// netalm: a host program of the QorNetAlm library, using it exactly as a third-party host does
// (through IQorNetAlm, which loads the library at run time).
//
//   netalm rt       be the real-time host: drain net alarms and print them
//   netalm publish  be an operator host: publish net alarms
//   netalm area N   the active alarms of data area N, through the data client
//   netalm ack ...  the acknowledgement relay: add, take out, write back
//   netalm stat     the live shared queue's header, read only
//   netalm demo     a real-time host and two operator hosts as separate processes
//
// Exit codes: 0 success; 1 a check failed (records lost, out of order, a round trip that did
// not come back); 2 usage error; 3 the library could not be loaded or a side could not start;
// 4 no real-time host is up.
#include "IQorNetAlm.h"
#include "QorNetAlm/NetAlmNames.h"
#include "QorNetAlm/zikqueuetempl.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "spawn/QorSpawn.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

enum ExitCode { kOk = 0, kCheckFailed = 1, kUsage = 2, kCannotStart = 3, kNoHost = 4 };

std::atomic<bool> g_bStop{false};
extern "C" void OnInterrupt(int) { g_bStop = true; }

// ---- Small helpers ------------------------------------------------------------------------

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // --name value, or --flag ""
    bool Has(const char* pszName) const { return options.count(pszName) != 0; }
    std::string Get(const char* pszName, const std::string& strDefault) const {
        auto it = options.find(pszName);
        return it == options.end() ? strDefault : it->second;
    }
};

// Options that take a value; every other --word is a flag.
bool TakesValue(const std::string& strName) {
    static const char* const kValued[] = {"for", "interval", "count", "rate", "id", "wait", "expect", "seconds",
                                          "publishers", "batch", "area", "relay-out", "relay-in"};
    for (const char* psz : kValued) {
        if (strName == psz) return true;
    }
    return false;
}

bool ParseArgs(int argc, char** argv, int nFirst, Args* pArgs, std::string* pstrError) {
    for (int i = nFirst; i < argc; ++i) {
        std::string str = argv[i];
        if (str.size() > 2 && str.compare(0, 2, "--") == 0) {
            std::string strName = str.substr(2);
            if (TakesValue(strName)) {
                if (i + 1 >= argc) {
                    *pstrError = "option --" + strName + " needs a value";
                    return false;
                }
                pArgs->options[strName] = argv[++i];
            } else {
                pArgs->options[strName] = "";
            }
        } else {
            pArgs->positional.push_back(str);
        }
    }
    return true;
}

bool ToNumber(const std::string& str, long long nMin, long long nMax, long long* pn) {
    if (str.empty()) return false;
    char* pEnd = nullptr;
    long long n = std::strtoll(str.c_str(), &pEnd, 0);
    if (*pEnd != '\0' || n < nMin || n > nMax) return false;
    *pn = n;
    return true;
}

// Reads a numeric option or fails the command with one clear line.
bool NumberOption(const Args& args, const char* pszName, long long nDefault, long long nMin, long long nMax,
                  long long* pn) {
    if (!args.Has(pszName)) {
        *pn = nDefault;
        return true;
    }
    if (ToNumber(args.Get(pszName, ""), nMin, nMax, pn)) return true;
    std::fprintf(stderr, "netalm: --%s must be a number from %lld to %lld\n", pszName, nMin, nMax);
    return false;
}

std::string TimeText(const CMsTime& t) {
    if (t.m_tSeconds == 0 && t.m_nMilliSec == 0) return "-";
    std::string str = t.FormatLocal("%Y-%m-%d %H:%M:%S");
    char szMs[8];
    std::snprintf(szMs, sizeof szMs, ".%03d", static_cast<int>(t.m_nMilliSec));
    return str + szMs;
}

void PrintAlarm(const char* pszPrefix, const NetAlmItem& item) {
    std::printf("%stag %u type %u occurred %s acknowledged %s\n", pszPrefix, AlmTagIDTag(item.dwAlmTagID),
                AlmTagIDType(item.dwAlmTagID), TimeText(item.tmOccurTime).c_str(), TimeText(item.tmAckTime).c_str());
}

bool LoadLibrary(IQorNetAlm* pLib) {
    if (pLib->Load()) return true;
    std::fprintf(stderr, "netalm: cannot load %s (or it lacks one of its ten exports)\n",
                 QorPlatform::LibraryFileName("QorNetAlm").c_str());
    return false;
}

// Polls InitOPNetAlm until the operator side is ready or the wait is over.
bool StartOperator(IQorNetAlm* pLib, long long nWaitMs) {
    uint32_t dwStart = QorPlatform::TickCount();
    for (;;) {
        if (pLib->InitOPNetAlm() == 1) return true;
        if (g_bStop || QorPlatform::TickCount() - dwStart >= static_cast<uint64_t>(nWaitMs)) return false;
        QorPlatform::Sleep(50);
    }
}

// ---- netalm rt ----------------------------------------------------------------------------

const char kRtHelp[] =
    "usage: netalm rt [--for SECONDS] [--interval MS] [--quiet] [--expect N]\n"
    "Be the real-time host: create the shared queue and the presence event, then take net\n"
    "alarms out every MS milliseconds (default 20) and print each one. Stops on Ctrl-C or after\n"
    "SECONDS, then prints a summary. Records published by 'netalm publish' carry the publisher\n"
    "in the alarm type and a sequence number in the tag; rt checks that each publisher's records\n"
    "arrive once and in order. With --expect N it also checks that N records arrived in all, and\n"
    "stops soon after they have (or after SECONDS, when some never come).\n";

// What stands in the way of the named objects, if anything: another user's object, or one of
// another kind, under our names. True when something was said.
bool ExplainNames(const char* pszCommand) {
    bool bSaid = false;
    for (const auto& name : {std::pair<const char*, bool>{kNetAlmSection, true}, {kNetAlmEvent, false}}) {
        const std::string strWhat = QorPlatform::NamedObjectProblem(name.first, name.second);
        if (strWhat.empty()) continue;
        std::fprintf(stderr, "netalm %s: %s: it cannot be used by this user\n", pszCommand, strWhat.c_str());
        bSaid = true;
    }
    return bSaid;
}

int CommandRt(const Args& args) {
    long long nSeconds = 0, nIntervalMs = 0, nExpect = 0;
    if (!NumberOption(args, "for", 0, 0, 86400, &nSeconds) ||
        !NumberOption(args, "interval", 20, 1, 60000, &nIntervalMs) ||
        !NumberOption(args, "expect", -1, -1, 0x7FFFFFFF, &nExpect)) {
        return kUsage;
    }
    const bool bQuiet = args.Has("quiet");
    IQorNetAlm lib;
    if (!LoadLibrary(&lib)) return kCannotStart;
    if (lib.InitRTNetAlm() != 1) {
        std::fprintf(stderr, "netalm rt: InitRTNetAlm failed: the shared queue or the event could not be created\n");
        ExplainNames("rt");
        return kCannotStart;
    }
    std::string strUntil = nSeconds > 0 ? " for at most " + std::to_string(nSeconds) + " s" : " until Ctrl-C";
    if (nExpect >= 0) strUntil = " until " + std::to_string(nExpect) + " alarms are in," + strUntil;
    std::printf("rt: real-time host up; draining every %lld ms%s\n", nIntervalMs, strUntil.c_str());
    std::fflush(stdout);

    std::vector<NetAlmItem> buffer(kNetAlmSlots - 1);  // the most one call can take
    std::map<uint32_t, uint32_t> nextSeq;    // publisher -> next expected sequence number
    std::map<uint32_t, uint64_t> received;   // publisher -> records
    uint64_t nTotal = 0, nOutOfOrder = 0, nBatches = 0;
    const uint32_t dwStart = QorPlatform::TickCount();
    uint32_t dwLastProgress = dwStart;
    uint32_t dwExpectedAt = 0;  // when the expected count was reached (0: not yet)
    for (;;) {
        uint32_t dwReSize = 0;
        int nResult = lib.GetNetAlmList(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(NetAlmItem)),
                                        &dwReSize, 0);
        if (nResult < 0) {
            std::fprintf(stderr, "netalm rt: GetNetAlmList failed with %d\n", nResult);
            lib.CloseRTNetAlm();
            return kCannotStart;
        }
        const uint32_t nRecords = static_cast<uint32_t>(nResult) / sizeof(NetAlmItem);
        if (nRecords > 0) ++nBatches;
        for (uint32_t i = 0; i < nRecords; ++i) {
            const NetAlmItem& item = buffer[i];
            const uint32_t dwPublisher = AlmTagIDType(item.dwAlmTagID);
            const uint32_t dwSeq = AlmTagIDTag(item.dwAlmTagID);
            auto it = nextSeq.find(dwPublisher);
            if (it != nextSeq.end() && dwSeq != it->second) ++nOutOfOrder;
            nextSeq[dwPublisher] = dwSeq + 1;
            ++received[dwPublisher];
            ++nTotal;
            if (!bQuiet) PrintAlarm("rt: ", item);
        }
        const uint32_t dwNow = QorPlatform::TickCount();
        if (bQuiet && dwNow - dwLastProgress >= 1000) {
            std::printf("rt: %llu alarms received so far\n", static_cast<unsigned long long>(nTotal));
            std::fflush(stdout);
            dwLastProgress = dwNow;
        }
        if (g_bStop || (nSeconds > 0 && dwNow - dwStart >= nSeconds * 1000)) break;
        if (nExpect >= 0 && nTotal >= static_cast<uint64_t>(nExpect)) {
            // All expected alarms are in: one more look after a pause catches any extra.
            if (dwExpectedAt == 0) {
                dwExpectedAt = dwNow | 1;
            } else if (dwNow - dwExpectedAt >= 300) {
                break;
            }
        }
        if (nRecords < buffer.size()) QorPlatform::Sleep(static_cast<uint32_t>(nIntervalMs));
    }
    const double dSeconds = (QorPlatform::TickCount() - dwStart) / 1000.0;
    lib.CloseRTNetAlm();

    std::printf("rt: summary: %llu alarms in %llu batches over %.1f s\n", static_cast<unsigned long long>(nTotal),
                static_cast<unsigned long long>(nBatches), dSeconds);
    for (const auto& [dwPublisher, n] : received) {
        std::printf("rt:   publisher %u: %llu alarms\n", dwPublisher, static_cast<unsigned long long>(n));
    }
    bool bOk = nOutOfOrder == 0;
    std::printf("rt:   order: %s\n", bOk ? "every publisher's alarms in order, none lost between them"
                                         : (std::to_string(nOutOfOrder) + " gaps or reorderings").c_str());
    if (nExpect >= 0) {
        const bool bAll = nTotal == static_cast<uint64_t>(nExpect);
        std::printf("rt:   expected %lld: %s\n", nExpect, bAll ? "all arrived" : "MISSING OR EXTRA ALARMS");
        bOk = bOk && bAll;
    }
    return bOk ? kOk : kCheckFailed;
}

// ---- netalm publish -----------------------------------------------------------------------

const char kPublishHelp[] =
    "usage: netalm publish [--id P] [--count N] [--rate R] [--batch B] [--wait MS] [TAG:TYPE ...]\n"
    "Be an operator host: wait up to MS milliseconds (default 5000) for a real-time host, then\n"
    "publish net alarms. With TAG:TYPE arguments, those alarms once. Otherwise N generated\n"
    "alarms (default 1000) at R per second (default 0: as fast as the queue takes them) in lists\n"
    "of B (default 100), tagged with publisher P (1 to 255, default 1) and a sequence number, so\n"
    "that 'netalm rt' can check their order. Lists the queue takes only in part are offered again\n"
    "from the first record refused. Prints bytes accepted against bytes offered.\n";

int CommandPublish(const Args& args) {
    long long nId = 0, nCount = 0, nRate = 0, nBatch = 0, nWait = 0;
    if (!NumberOption(args, "id", 1, 1, 255, &nId) || !NumberOption(args, "count", 1000, 0, 0xFFFFFF, &nCount) ||
        !NumberOption(args, "rate", 0, 0, 10000000, &nRate) ||
        !NumberOption(args, "batch", 100, 1, kNetAlmSlots - 1, &nBatch) ||
        !NumberOption(args, "wait", 5000, 0, 3600000, &nWait)) {
        return kUsage;
    }
    std::vector<NetAlmItem> items;
    for (const std::string& str : args.positional) {
        long long nTag = 0, nType = 0;
        const size_t nColon = str.find(':');
        if (nColon == std::string::npos || !ToNumber(str.substr(0, nColon), 0, 0xFFFFFF, &nTag) ||
            !ToNumber(str.substr(nColon + 1), 0, 255, &nType)) {
            std::fprintf(stderr, "netalm publish: '%s' is not TAG:TYPE (tag 0 to 16777215, type 0 to 255)\n",
                         str.c_str());
            return kUsage;
        }
        NetAlmItem item{};
        item.dwAlmTagID = MakeAlmTagID(static_cast<uint32_t>(nTag), static_cast<uint32_t>(nType));
        item.tmOccurTime.SetNow();
        items.push_back(item);
    }
    const bool bGenerated = items.empty();

    IQorNetAlm lib;
    if (!LoadLibrary(&lib)) return kCannotStart;
    if (!StartOperator(&lib, nWait)) {
        std::fprintf(stderr,
                     "netalm publish: no real-time host is up (InitOPNetAlm kept returning 0 for %lld ms; start "
                     "'netalm rt' first)\n",
                     nWait);
        ExplainNames("publish");
        return kNoHost;
    }
    std::printf("op%lld: operator host up; publishing %lld alarms\n", nId,
                bGenerated ? nCount : static_cast<long long>(items.size()));
    std::fflush(stdout);

    uint64_t nOffered = 0, nAccepted = 0, nCalls = 0;
    const uint32_t dwStart = QorPlatform::TickCount();
    uint32_t dwLastProgress = dwStart;
    long long nSent = 0;
    const long long nTotal = bGenerated ? nCount : static_cast<long long>(items.size());
    std::vector<NetAlmItem> list;
    while (nSent < nTotal && !g_bStop) {
        const long long n = std::min<long long>(nBatch, nTotal - nSent);
        list.clear();
        for (long long i = 0; i < n; ++i) {
            if (bGenerated) {
                NetAlmItem item{};
                item.dwAlmTagID = MakeAlmTagID(static_cast<uint32_t>(nSent + i), static_cast<uint32_t>(nId));
                item.tmOccurTime.SetNow();
                list.push_back(item);
            } else {
                list.push_back(items[static_cast<size_t>(nSent + i)]);
            }
        }
        size_t nDone = 0;
        while (nDone < list.size() && !g_bStop) {
            const uint32_t dwSize = static_cast<uint32_t>((list.size() - nDone) * sizeof(NetAlmItem));
            uint32_t dwReSize = 0;
            const int nResult = lib.AddNetAlmList(&list[nDone], dwSize, &dwReSize, 0);
            ++nCalls;
            nOffered += dwSize;
            if (nResult < 0) {
                std::fprintf(stderr, "netalm publish: AddNetAlmList failed with %d\n", nResult);
                lib.CloseOPNetAlm();
                return kCannotStart;
            }
            nAccepted += static_cast<uint32_t>(nResult);
            nDone += static_cast<uint32_t>(nResult) / sizeof(NetAlmItem);
            if (nDone < list.size()) QorPlatform::Sleep(1);  // full: let the real-time host drain
        }
        nSent += static_cast<long long>(nDone);
        if (nRate > 0) {
            // Pace on the total so far, not per list, so rounding does not drift.
            const uint64_t qwDueMs = static_cast<uint64_t>(nSent) * 1000u / static_cast<uint64_t>(nRate);
            const uint32_t dwElapsed = QorPlatform::TickCount() - dwStart;
            if (qwDueMs > dwElapsed) QorPlatform::Sleep(static_cast<uint32_t>(qwDueMs - dwElapsed));
        }
        const uint32_t dwNow = QorPlatform::TickCount();
        if (dwNow - dwLastProgress >= 1000) {
            std::printf("op%lld: %lld of %lld published\n", nId, nSent, nTotal);
            std::fflush(stdout);
            dwLastProgress = dwNow;
        }
    }
    const double dSeconds = (QorPlatform::TickCount() - dwStart) / 1000.0;
    lib.CloseOPNetAlm();
    std::printf("op%lld: summary: %lld alarms published in %.2f s (%.0f/s); %llu bytes accepted of %llu offered "
                "in %llu calls\n",
                nId, nSent, dSeconds, dSeconds > 0 ? nSent / dSeconds : 0.0, static_cast<unsigned long long>(nAccepted),
                static_cast<unsigned long long>(nOffered), static_cast<unsigned long long>(nCalls));
    return nSent == nTotal ? kOk : kCheckFailed;
}

// ---- netalm area --------------------------------------------------------------------------

const char kAreaHelp[] =
    "usage: netalm area N [--wait MS]\n"
    "Print the alarms active now in data area N, as the data client reports them. Waits up to\n"
    "MS milliseconds (default 5000) for the operator side to start (it needs a real-time host).\n";

int CommandArea(const Args& args) {
    long long nArea = 0, nWait = 0;
    if (args.positional.size() != 1 || !ToNumber(args.positional[0], 0, 0xFFFFFFFFll, &nArea)) {
        std::fprintf(stderr, "netalm area: give one data area number\n");
        return kUsage;
    }
    if (!NumberOption(args, "wait", 5000, 0, 3600000, &nWait)) return kUsage;
    IQorNetAlm lib;
    if (!LoadLibrary(&lib)) return kCannotStart;
    if (!StartOperator(&lib, nWait)) {
        std::fprintf(stderr, "netalm area: the operator side did not start within %lld ms (no real-time host, or "
                             "no data client)\n",
                     nWait);
        return kNoHost;
    }
    std::vector<NetAlmItem> list(1000);
    uint32_t dwReSize = 0;
    const int nResult = lib.GetAreaRTAlmList(static_cast<uint32_t>(nArea), list.data(),
                                             static_cast<uint32_t>(list.size() * sizeof(NetAlmItem)), &dwReSize, 0);
    lib.CloseOPNetAlm();
    if (nResult < 0) {
        std::fprintf(stderr, "netalm area: GetAreaRTAlmList failed with %d%s\n", nResult,
                     nResult == kResultAreaListFailed ? " (the data client call failed)" : "");
        return kCannotStart;
    }
    const uint32_t n = static_cast<uint32_t>(nResult) / sizeof(NetAlmItem);
    std::printf("area %lld: %u active alarms\n", nArea, n);
    for (uint32_t i = 0; i < n; ++i) PrintAlarm("  ", list[i]);
    return kOk;
}

// ---- netalm ack ---------------------------------------------------------------------------

const char kAckHelp[] =
    "usage: netalm ack TAG:TYPE:SECONDS[.MMM] ... [--area N] [--wait MS]\n"
    "       netalm ack TAG:TYPE:SECONDS ... --relay-out FILE      (station A)\n"
    "       netalm ack --relay-in FILE [--area N]                 (station B)\n"
    "The acknowledgement relay: report each acknowledgement (AddAlmAck, whole seconds), take them\n"
    "out as a broadcast would (GetAlmAckList), write them into the real-time database (SetAlmAck),\n"
    "then read data area N (default 1) back (GetAreaRTAlmList) and say for each whether its alarm\n"
    "now carries an acknowledgement time. SECONDS is the alarm's occurrence time in calendar\n"
    "seconds. Across stations: --relay-out writes what was taken out to FILE instead of applying\n"
    "it; --relay-in applies what FILE holds, as the receiving station does. Exit code 1 unless\n"
    "every acknowledgement arrived.\n";

// TAG:TYPE:SECONDS[.MMM] as an acknowledgement record.
bool ParseAck(const std::string& str, AlmAckItem* pAck) {
    long long nTag = 0, nType = 0, nSeconds = 0, nMs = 0;
    const size_t n1 = str.find(':');
    const size_t n2 = n1 == std::string::npos ? n1 : str.find(':', n1 + 1);
    if (n2 == std::string::npos) return false;
    std::string strSeconds = str.substr(n2 + 1);
    const size_t nDot = strSeconds.find('.');
    if (nDot != std::string::npos) {
        const std::string strMs = strSeconds.substr(nDot + 1);
        if (strMs.size() != 3 || strMs.find_first_not_of("0123456789") != std::string::npos ||
            !ToNumber("1" + strMs, 1000, 1999, &nMs)) {
            return false;
        }
        nMs -= 1000;
        strSeconds.erase(nDot);
    }
    if (!ToNumber(str.substr(0, n1), 0, 0xFFFFFF, &nTag) || !ToNumber(str.substr(n1 + 1, n2 - n1 - 1), 0, 255, &nType) ||
        !ToNumber(strSeconds, -0x80000000ll, 0x7FFFFFFF, &nSeconds)) {
        return false;
    }
    pAck->dwAlmTagID = MakeAlmTagID(static_cast<uint32_t>(nTag), static_cast<uint32_t>(nType));
    pAck->tmOccurTime = CMsTime(static_cast<int32_t>(nSeconds), static_cast<int16_t>(nMs));
    return true;
}

std::string AckText(const AlmAckItem& ack) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%u:%u:%d.%03d", AlmTagIDTag(ack.dwAlmTagID), AlmTagIDType(ack.dwAlmTagID),
                  static_cast<int>(ack.tmOccurTime.m_tSeconds), static_cast<int>(ack.tmOccurTime.m_nMilliSec));
    return sz;
}

// Applies the acknowledgements (SetAlmAck, the rest offered again while the client takes some),
// then reads the area back: true when every one's alarm carries an acknowledgement time.
bool ApplyAndCheck(IQorNetAlm& lib, std::vector<AlmAckItem> acks, uint32_t dwArea) {
    uint32_t nApplied = 0;
    for (int nTry = 0; nTry < 50 && nApplied < acks.size(); ++nTry) {
        uint32_t dwSet = 0;
        const uint32_t dwOffer = static_cast<uint32_t>((acks.size() - nApplied) * sizeof(AlmAckItem));
        const int nSet = lib.SetAlmAck(acks.data() + nApplied, dwOffer, &dwSet);
        if (nSet < 0) {
            std::fprintf(stderr, "netalm ack: SetAlmAck failed with %d\n", nSet);
            break;
        }
        nApplied += static_cast<uint32_t>(nSet) / sizeof(AlmAckItem);
        if (nApplied < acks.size()) QorPlatform::Sleep(100);  // the client is coming back
    }
    std::printf("ack: SetAlmAck passed %u of %zu acknowledgements to the real-time database\n", nApplied, acks.size());
    std::vector<NetAlmItem> list(1000);
    uint32_t dwReSize = 0;
    const int nList = lib.GetAreaRTAlmList(dwArea, list.data(), static_cast<uint32_t>(list.size() * sizeof(NetAlmItem)),
                                           &dwReSize, 0);
    if (nList < 0) {
        std::fprintf(stderr, "netalm ack: GetAreaRTAlmList of area %u failed with %d\n", dwArea, nList);
        return false;
    }
    const uint32_t nItems = static_cast<uint32_t>(nList) / sizeof(NetAlmItem);
    bool bAll = true;
    for (const AlmAckItem& ack : acks) {
        const NetAlmItem* pFound = nullptr;
        for (uint32_t i = 0; i < nItems && pFound == nullptr; ++i) {
            const CMsTime& t = list[i].tmOccurTime;
            const bool bTime = ack.tmOccurTime.m_nMilliSec == 0 ? t.m_tSeconds == ack.tmOccurTime.m_tSeconds
                                                               : t == ack.tmOccurTime;
            if (list[i].dwAlmTagID == ack.dwAlmTagID && bTime) pFound = &list[i];
        }
        const bool bAcked = pFound != nullptr && !(pFound->tmAckTime == CMsTime());
        bAll = bAll && bAcked;
        std::printf("ack: tag %u type %u occurred %s: %s\n", AlmTagIDTag(ack.dwAlmTagID), AlmTagIDType(ack.dwAlmTagID),
                    TimeText(pFound != nullptr ? pFound->tmOccurTime : ack.tmOccurTime).c_str(),
                    pFound == nullptr ? "NO SUCH ALARM in the area"
                    : bAcked          ? ("acknowledged at " + TimeText(pFound->tmAckTime)).c_str()
                                      : "NOT ACKNOWLEDGED");
    }
    return bAll;
}

int CommandAck(const Args& args) {
    long long nWait = 0, nArea = 0;
    if (!NumberOption(args, "wait", 5000, 0, 3600000, &nWait) || !NumberOption(args, "area", 1, 0, 0xFFFFFFFFll, &nArea)) {
        return kUsage;
    }
    const bool bRelayIn = args.Has("relay-in"), bRelayOut = args.Has("relay-out");
    if (bRelayIn && (bRelayOut || !args.positional.empty())) {
        std::fprintf(stderr, "netalm ack: --relay-in takes its acknowledgements from its file alone\n");
        return kUsage;
    }
    std::vector<AlmAckItem> acks;
    std::vector<std::string> items = args.positional;
    if (bRelayIn) {
        const std::string strPath = args.Get("relay-in", "");
        FILE* f = std::fopen(strPath.c_str(), "r");
        if (f == nullptr) {
            std::fprintf(stderr, "netalm ack: cannot read '%s'\n", strPath.c_str());
            return kUsage;
        }
        char szLine[128];
        while (std::fgets(szLine, sizeof szLine, f) != nullptr) {
            std::string str(szLine);
            while (!str.empty() && (str.back() == '\n' || str.back() == '\r')) str.pop_back();
            if (!str.empty()) items.push_back(str);
        }
        std::fclose(f);
    }
    for (const std::string& str : items) {
        AlmAckItem ack;
        if (!ParseAck(str, &ack)) {
            std::fprintf(stderr, "netalm ack: '%s' is not TAG:TYPE:SECONDS\n", str.c_str());
            return kUsage;
        }
        acks.push_back(ack);
    }
    if (acks.empty()) {
        std::fprintf(stderr, "netalm ack: give at least one TAG:TYPE:SECONDS\n");
        return kUsage;
    }
    IQorNetAlm lib;
    if (!LoadLibrary(&lib)) return kCannotStart;
    if (!StartOperator(&lib, nWait)) {
        std::fprintf(stderr, "netalm ack: the operator side did not start within %lld ms\n", nWait);
        return kNoHost;
    }
    std::vector<AlmAckItem> taken;
    if (bRelayIn) {
        taken = acks;
        std::printf("ack: received %zu acknowledgements from another station\n", taken.size());
    } else {
        for (const AlmAckItem& ack : acks) {
            // AddAlmAck takes whole seconds: what a station relays carries no milliseconds.
            const int nSlot = lib.AddAlmAck(ack.dwAlmTagID, ack.tmOccurTime.m_tSeconds);
            std::printf("ack: added tag %u type %u occurred %s -> %d\n", AlmTagIDTag(ack.dwAlmTagID),
                        AlmTagIDType(ack.dwAlmTagID), TimeText(CMsTime(ack.tmOccurTime.m_tSeconds)).c_str(), nSlot);
        }
        taken.resize(acks.size() + 1);
        uint32_t dwReSize = 0;
        const int nTaken = lib.GetAlmAckList(taken.data(), static_cast<uint32_t>(taken.size() * sizeof(AlmAckItem)),
                                             &dwReSize);
        taken.resize(nTaken > 0 ? static_cast<uint32_t>(nTaken) / sizeof(AlmAckItem) : 0);
        std::printf("ack: %zu acknowledgements taken out for broadcast\n", taken.size());
        bool bSame = taken.size() == acks.size();
        for (size_t i = 0; bSame && i < taken.size(); ++i) {
            bSame = taken[i].dwAlmTagID == acks[i].dwAlmTagID &&
                    taken[i].tmOccurTime.m_tSeconds == acks[i].tmOccurTime.m_tSeconds;
        }
        if (!bSame) {
            lib.CloseOPNetAlm();
            std::printf("ack: round trip INCOMPLETE: the broadcast list is not what was reported\n");
            return kCheckFailed;
        }
    }
    if (bRelayOut) {
        const std::string strPath = args.Get("relay-out", "");
        FILE* f = std::fopen(strPath.c_str(), "w");
        bool bWritten = f != nullptr;
        for (const AlmAckItem& ack : taken) bWritten = bWritten && std::fprintf(f, "%s\n", AckText(ack).c_str()) > 0;
        if (f != nullptr) bWritten = std::fclose(f) == 0 && bWritten;
        lib.CloseOPNetAlm();
        if (!bWritten) {
            std::fprintf(stderr, "netalm ack: cannot write '%s'\n", strPath.c_str());
            return kCannotStart;
        }
        std::printf("ack: %zu acknowledgements broadcast to %s\n", taken.size(), strPath.c_str());
        return kOk;
    }
    const bool bAll = ApplyAndCheck(lib, taken, static_cast<uint32_t>(nArea));
    lib.CloseOPNetAlm();
    std::printf("ack: round trip %s\n", bAll ? "complete: every acknowledgement reached the real-time database"
                                             : "INCOMPLETE: not every alarm is acknowledged");
    return bAll ? kOk : kCheckFailed;
}

// ---- netalm stat --------------------------------------------------------------------------

const char kStatHelp[] =
    "usage: netalm stat\n"
    "Show the live shared queue's header (positions, records waiting, capacity, lock counters)\n"
    "without taking anything: for each lock counter, whether it is free or who holds it and\n"
    "whether that holder still lives; a counter below 0 is flagged. Says whether a real-time\n"
    "host is up, or only objects left behind by one that is gone.\n";

// What a lock counter's value says about its holder. pszOp names the operation a dead holder
// died in.
std::string DescribeCounter(QorPlatform::Handle hSection, int32_t lValue, bool bStaysHeld, const char* pszOp) {
    char szMark[32];
    std::snprintf(szMark, sizeof szMark, "0x%08x", static_cast<unsigned>(lValue));
    if (lValue < 0) return "  BELOW 0: given back more often than taken (a counter-only party did)";
    if (lValue == 0) return "  free";
    if (QorPlatform::IsHolderMark(lValue)) {
        if (QorPlatform::SectionHolderState(hSection, lValue) == QorPlatform::HolderState::Alive) {
            return std::string("  held by a live holder (mark ") + szMark + ")";
        }
        return std::string("  HOLDER GONE: mark ") + szMark + " died inside " + pszOp + "; the next " + pszOp +
               " takes the counter over";
    }
    return bStaysHeld ? std::string("  STAYS HELD outside the mark protocol: its holder may have died inside ") + pszOp
                      : "  held outside the mark protocol";
}

int CommandStat(const Args&) {
    QorPlatform::Handle hSection = QorPlatform::OpenSection(kNetAlmSection);
    if (hSection == nullptr) {
        std::fprintf(stderr, "netalm stat: no real-time host is up (no section %s)\n", kNetAlmSection);
        ExplainNames("stat");
        return kNoHost;
    }
    uint32_t dwSize = 0;
    const void* pView = QorPlatform::MapSectionReadOnly(hSection, &dwSize);
    if (pView == nullptr || dwSize < sizeof(QueueHeader)) {
        std::fprintf(stderr, "netalm stat: the section %s cannot be read\n", kNetAlmSection);
        if (pView != nullptr) QorPlatform::UnmapSection(pView);
        QorPlatform::CloseHandle(hSection);
        return kCannotStart;
    }
    // The words are read as the queue reads them, one aligned load each; nothing is written.
    const QueueHeader& live = *static_cast<const QueueHeader*>(pView);
    const QueueHeader h{ZikQueueDetail::Load(live.lReadPos), ZikQueueDetail::Load(live.lWritePos),
                        ZikQueueDetail::Load(live.lReadLock), ZikQueueDetail::Load(live.lWriteLock),
                        ZikQueueDetail::Load(live.lCapacity)};
    // A counter outside the mark protocol that reads the same value across 100 ms of samples
    // is held by someone who is not coming back, or is very slow.
    int nReadSame = 0, nWriteSame = 0;
    for (int i = 0; i < 20; ++i) {
        nReadSame += ZikQueueDetail::Load(live.lReadLock) == h.lReadLock;
        nWriteSame += ZikQueueDetail::Load(live.lWriteLock) == h.lWriteLock;
        QorPlatform::Sleep(5);
    }
    QorPlatform::Handle hEvent = QorPlatform::OpenPresenceEvent(kNetAlmEvent);
    std::printf("section %s: %u bytes mapped\n", kNetAlmSection, dwSize);
    std::printf("  capacity     %d slots\n", h.lCapacity);
    std::printf("  read pos     %d\n", h.lReadPos);
    std::printf("  write pos    %d\n", h.lWritePos);
    if (h.lCapacity >= 2 && h.lReadPos >= 0 && h.lReadPos < h.lCapacity && h.lWritePos >= 0 &&
        h.lWritePos < h.lCapacity) {
        std::printf("  waiting      %d records\n", (h.lWritePos - h.lReadPos + h.lCapacity) % h.lCapacity);
    } else {
        std::printf("  waiting      ? (the header is not consistent)\n");
    }
    std::printf("  read lock    %d%s\n", h.lReadLock, DescribeCounter(hSection, h.lReadLock, nReadSame == 20, "Get").c_str());
    std::printf("  write lock   %d%s\n", h.lWriteLock,
                DescribeCounter(hSection, h.lWriteLock, nWriteSame == 20, "Add").c_str());
    if (hEvent == nullptr) {
        std::printf("event %s: absent (no real-time host is up)\n", kNetAlmEvent);
    } else if (QorPlatform::IsPresenceCreatorAlive(hEvent)) {
        std::printf("event %s: present (a real-time host is up)\n", kNetAlmEvent);
    } else {
        std::printf("event %s: left behind (no real-time host is up; its operators still hold its objects)\n",
                    kNetAlmEvent);
    }
    QorPlatform::CloseHandle(hEvent);
    QorPlatform::UnmapSection(pView);
    QorPlatform::CloseHandle(hSection);
    return kOk;
}

// ---- netalm demo --------------------------------------------------------------------------

const char kDemoHelp[] =
    "usage: netalm demo [--seconds S] [--count N]\n"
    "The demonstration: starts a real-time host ('netalm rt') and two operator hosts ('netalm\n"
    "publish') as separate processes; each operator publishes N alarms (default 20000) over\n"
    "about S seconds (default 3). The real-time host checks that every alarm arrived once and in\n"
    "its publisher's order. Then shows an area list and an acknowledgement round trip through the\n"
    "data client.\n";

int CommandDemo(const Args& args) {
    long long nSeconds = 0, nCount = 0;
    if (!NumberOption(args, "seconds", 3, 1, 3600, &nSeconds) ||
        !NumberOption(args, "count", 20000, 1, 0xFFFFFF, &nCount)) {
        return kUsage;
    }
    const std::string strSelf = QorSpawn::SelfPath();
    const long long nRate = (nCount + nSeconds - 1) / nSeconds;
    std::printf("demo: one real-time host and two operator hosts, %lld alarms each at %lld/s\n", nCount, nRate);
    std::fflush(stdout);

    QorSpawn::CChild rt;
    if (!rt.Start(strSelf, {"rt", "--quiet", "--for", std::to_string(nSeconds + 30), "--expect",
                            std::to_string(2 * nCount)})) {
        std::fprintf(stderr, "netalm demo: cannot start the real-time host process\n");
        return kCannotStart;
    }
    QorSpawn::CChild op[2];
    for (int i = 0; i < 2; ++i) {
        if (!op[i].Start(strSelf, {"publish", "--id", std::to_string(i + 1), "--count", std::to_string(nCount),
                                   "--rate", std::to_string(nRate), "--wait", "30000"})) {
            std::fprintf(stderr, "netalm demo: cannot start operator host %d\n", i + 1);
            return kCannotStart;
        }
    }
    int nOpExit[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        if (!op[i].Wait(static_cast<uint32_t>((nSeconds + 30) * 1000), &nOpExit[i])) {
            std::fprintf(stderr, "netalm demo: operator host %d did not finish\n", i + 1);
            return kCheckFailed;
        }
    }
    int nRtExit = -1;
    if (!rt.Wait(static_cast<uint32_t>((nSeconds + 30) * 1000), &nRtExit)) {
        std::fprintf(stderr, "netalm demo: the real-time host did not finish\n");
        return kCheckFailed;
    }

    // The area list and the acknowledgement relay need a real-time host up; be one here.
    IQorNetAlm lib;
    if (!LoadLibrary(&lib)) return kCannotStart;
    // The stand-in's database lives while some process maps it: keep it mapped across the
    // stations' processes, as a real-time database server stays up. A plant's data client
    // has no such export and needs none.
    QorPlatform::Handle hClient = QorPlatform::LoadLibraryByName("QorClientD");
    using PfnGetAlarms = uint32_t (*)(void*, uint32_t);
    if (auto pfnGetAlarms = reinterpret_cast<PfnGetAlarms>(QorPlatform::FindSymbol(hClient, "QorStandIn_GetAlarms"))) {
        pfnGetAlarms(nullptr, 0);
    }
    int nExtra = kOk;
    if (lib.InitRTNetAlm() == 1) {
        // A step that cannot be started or does not end counts as failed.
        auto RunStep = [&](const char* pszWhat, const std::vector<std::string>& stepArgs) {
            QorSpawn::CChild step;
            int nExit = -1;
            if (!step.Start(strSelf, stepArgs)) {
                std::fprintf(stderr, "netalm demo: cannot start the %s process\n", pszWhat);
                return static_cast<int>(kCannotStart);
            }
            if (!step.Wait(30000, &nExit)) {
                std::fprintf(stderr, "netalm demo: the %s process did not finish\n", pszWhat);
                return static_cast<int>(kCheckFailed);
            }
            return nExit;
        };
        const int nAreaExit = RunStep("area list", {"area", "1"});
        // Two stations: A reports the acknowledgement of two alarms of the database's sample
        // (occurred with milliseconds; A reports whole seconds) and broadcasts it; B applies what
        // it received and reads the area back.
        const std::string strRelay = "netalm-demo-acks-" + std::to_string(QorPlatform::TickCount()) + ".txt";
        std::printf("demo: station A acknowledges two alarms of area 1 and broadcasts them to station B\n");
        std::fflush(stdout);
        int nAckExit = RunStep("station A", {"ack", "24042:3:1700000000", "1002:2:1700000007", "--relay-out", strRelay});
        if (nAckExit == kOk) nAckExit = RunStep("station B", {"ack", "--relay-in", strRelay, "--area", "1"});
        std::remove(strRelay.c_str());
        // A third process sees the same database.
        if (nAckExit == kOk) nAckExit = RunStep("area list", {"area", "1"});
        if (nAreaExit != kOk) nExtra = nAreaExit;
        if (nAckExit != kOk) nExtra = nAckExit;
        lib.CloseRTNetAlm();
    } else {
        std::fprintf(stderr, "netalm demo: InitRTNetAlm failed for the area list and acknowledgement steps\n");
        nExtra = kCannotStart;
    }

    QorPlatform::FreeLibrary(hClient);
    const bool bOk = nRtExit == kOk && nOpExit[0] == kOk && nOpExit[1] == kOk && nExtra == kOk;
    if (bOk) {
        std::printf("demo: OK: every alarm published arrived once and in order; area list and acknowledgement "
                    "round trip done\n");
    } else {
        std::printf("demo: FAILED: exit codes rt %d, op1 %d, op2 %d, area/ack %d (see the lines above)\n", nRtExit,
                    nOpExit[0], nOpExit[1], nExtra);
    }
    return bOk ? kOk : kCheckFailed;
}

// ---- main ---------------------------------------------------------------------------------

const char kMainHelp[] =
    "usage: netalm COMMAND [OPTIONS]   (netalm COMMAND --help for each)\n"
    "  rt        be the real-time host: drain net alarms and print them\n"
    "  publish   be an operator host: publish net alarms\n"
    "  area N    the active alarms of data area N\n"
    "  ack ...   the acknowledgement relay\n"
    "  stat      the live shared queue's header\n"
    "  demo      a real-time host and two operator hosts, as separate processes\n"
    "exit codes: 0 success, 1 a check failed, 2 usage error, 3 library not loadable or a side\n"
    "could not start, 4 no real-time host is up\n";

struct Command {
    const char* pszName;
    int (*pfnRun)(const Args&);
    const char* pszHelp;
    const char* pszOptions;  // the options it takes, each between blanks
    bool bPositional;        // whether it takes arguments besides options
};

const Command kCommands[] = {
    {"rt", CommandRt, kRtHelp, " for interval quiet expect ", false},
    {"publish", CommandPublish, kPublishHelp, " id count rate batch wait ", true},
    {"area", CommandArea, kAreaHelp, " wait ", true},
    {"ack", CommandAck, kAckHelp, " wait area relay-out relay-in ", true},
    {"stat", CommandStat, kStatHelp, " ", false},
    {"demo", CommandDemo, kDemoHelp, " seconds count ", false},
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kMainHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? kUsage : kOk;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.pszName) != 0) continue;
        Args args;
        std::string strError;
        if (!ParseArgs(argc, argv, 2, &args, &strError)) {
            std::fprintf(stderr, "netalm %s: %s\n", c.pszName, strError.c_str());
            return kUsage;
        }
        if (args.Has("help")) {
            std::fputs(c.pszHelp, stdout);
            return kOk;
        }
        for (const auto& option : args.options) {
            if (std::strstr(c.pszOptions, (" " + option.first + " ").c_str()) == nullptr) {
                std::fprintf(stderr, "netalm %s: unknown option --%s (see netalm %s --help)\n", c.pszName,
                             option.first.c_str(), c.pszName);
                return kUsage;
            }
        }
        if (!c.bPositional && !args.positional.empty()) {
            std::fprintf(stderr, "netalm %s: unexpected argument '%s' (see netalm %s --help)\n", c.pszName,
                         args.positional[0].c_str(), c.pszName);
            return kUsage;
        }
        std::signal(SIGINT, OnInterrupt);
        return c.pfnRun(args);
    }
    std::fprintf(stderr, "netalm: unknown command '%s' (see netalm --help)\n", argv[1]);
    return kUsage;
}
