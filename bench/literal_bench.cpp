// literal-bench: how often a literal peer (a host that follows only the queue's counter
// protocol: one counter take per record, 5 attempts with Sleep(0)) finds a counter busy (-8)
// beside our hosts, which hold it for runs of up to kAddRunMax adds or kGetRunMax takes,
// compared with beside another literal peer; and what each party moves meanwhile.
// Run: literal-bench [SECONDS] (10 by default), once with hosts that sleep 1 ms after a call
// that moved nothing (queue full or empty, or busy), once with hosts that only yield. The hosts are tests/literal's literal_peer and
// literal_ours, each a process of its own; they use the fixed names, so nothing else on the
// machine may use them while it runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LitCtl.h"
#include "spawn/QorSpawn.h"
#include "support/MappedSection.h"

namespace {

struct Party {
    bool bLiteral;
    const char* pszRole;
    int nSlot;
};
struct Case {
    const char* pszName;
    std::vector<Party> parties;  // the first is the real-time host
    int nWatched;                // the literal party whose -8 are counted
};

struct Snapshot {
    int32_t alCount[LitCtl::kSlots], alCalls[LitCtl::kSlots], alBusy[LitCtl::kSlots];
};

Snapshot Take(LitCtl::Ctl* p) {
    Snapshot s;
    for (int i = 0; i < LitCtl::kSlots; ++i) {
        s.alCount[i] = LitCtl::Load(p->aSlot[i].lCount);
        s.alCalls[i] = LitCtl::Load(p->aSlot[i].lCalls);
        s.alBusy[i] = LitCtl::Load(p->aSlot[i].lBusy);
    }
    return s;
}

bool WaitReady(LitCtl::Ctl* p, const Party& party) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LitCtl::Load(p->aSlot[party.nSlot].lReady) != 1) {
        if (LitCtl::Load(p->aSlot[party.nSlot].lDone) == 1 || std::chrono::steady_clock::now() > tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool Run(const Case& c, int nSeconds, bool bSpin) {
    const std::string strCtl = "QNA_LITBENCH_" + std::to_string(static_cast<long long>(
                                                     std::chrono::steady_clock::now().time_since_epoch().count()));
    QorTestSupport::CSectionOf<LitCtl::Ctl> ctl;
    if (!ctl.Create(strCtl)) {
        std::fprintf(stderr, "no control section\n");
        return false;
    }
    std::memset(ctl.Get(), 0, sizeof(LitCtl::Ctl));
    ctl->lTarget = 0;  // until stopped
    ctl->lListLen = 50;
    ctl->lBufLen = 100;
    ctl->lSpin = bSpin ? 1 : 0;
    LitCtl::Store(ctl->lMagic, LitCtl::kMagic);
    std::vector<std::unique_ptr<QorSpawn::CChild>> children;
    for (const Party& party : c.parties) {
        children.push_back(std::make_unique<QorSpawn::CChild>());
        const std::string strExe = QorSpawn::SiblingExecutable(party.bLiteral ? "literal_peer" : "literal_ours");
        if (!children.back()->Start(strExe, {party.pszRole, strCtl, std::to_string(party.nSlot)}) ||
            !WaitReady(ctl.Get(), party)) {
            std::fprintf(stderr, "%s: %s %s did not start\n", c.pszName, party.bLiteral ? "literal" : "ours", party.pszRole);
            LitCtl::Store(ctl->lStop, 1);
            return false;
        }
    }
    LitCtl::Store(ctl->lGo, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start
    const Snapshot a = Take(ctl.Get());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    const Snapshot b = Take(ctl.Get());
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    LitCtl::Store(ctl->lStop, 1);
    for (auto& child : children) {
        int nExit = 0;
        if (!child->Wait(30000, &nExit)) child->Kill();
    }
    const int w = c.nWatched;
    const double dCalls = b.alCalls[w] - a.alCalls[w];
    const double dBusy = b.alBusy[w] - a.alBusy[w];
    std::printf("%-44s literal %-5s: %9.0f calls/s, -8 in %6.0f/s = %5.2f%% of its calls\n", c.pszName,
                c.parties[0].nSlot == w || w >= LitCtl::kProducers ? "drain" : "op", dCalls / dSeconds, dBusy / dSeconds,
                dCalls > 0 ? 100.0 * dBusy / dCalls : 0.0);
    for (const Party& party : c.parties) {
        std::printf("%-44s   %-7s %-5s slot %d: %10.0f records/s\n", "", party.bLiteral ? "literal" : "ours", party.pszRole,
                    party.nSlot, (b.alCount[party.nSlot] - a.alCount[party.nSlot]) / dSeconds);
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int nSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (nSeconds <= 0) {
        std::fprintf(stderr, "usage: literal-bench [SECONDS]\n");
        return 2;
    }
    // Publishers: a literal one beside ours, then beside another literal; a literal real-time
    // host drains, taking one counter per record for either.
    // Drainers: a literal one (opening the section as an operator does) beside our real-time
    // host, then beside a literal real-time host; our publishers keep the queue fed.
    const Case cases[] = {
        {"publishers: literal beside ours", {{true, "rt", 4}, {true, "op", 0}, {false, "op", 1}}, 0},
        {"publishers: literal beside literal", {{true, "rt", 4}, {true, "op", 0}, {true, "op", 1}}, 0},
        {"drainers: literal beside our rt", {{false, "rt", 4}, {true, "drain", 5}, {false, "op", 0}, {false, "op", 1}}, 5},
        {"drainers: literal beside literal rt", {{true, "rt", 4}, {true, "drain", 5}, {false, "op", 0}, {false, "op", 1}}, 5},
    };
    std::printf("literal-bench: %d s per case\n", nSeconds);
    bool bAll = true;
    for (const bool bSpin : {false, true}) {
        std::printf("-- hosts %s after a call that moved nothing\n", bSpin ? "yield (Sleep(0))" : "sleep 1 ms");
        for (const Case& c : cases) bAll = Run(c, nSeconds, bSpin) && bAll;
    }
    return bAll ? 0 : 1;
}
