// Mixed plants: our hosts beside hosts that follow only the queue's counter protocol and the
// plain named objects (literal_peer), one row per pairing. Each row publishes sequence records
// from every producer, drains them with every drainer, and counts what was lost, duplicated,
// torn or reordered and the longest time between two takes; one line per row gives the figures.
// The rows use the fixed names "QORNETALM_MEM" and "QORNETALM_EVT": they run one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LitCtl.h"
#include "spawn/QorSpawn.h"
#include "support/MappedSection.h"
#include "support/TestSupport.h"

using namespace QorTestSupport;

namespace {

#ifndef QNA_LITERAL_TARGET
#define QNA_LITERAL_TARGET "?"
#endif
// The hold rows and the restart row act once a quarter of this, 25000 records, has been accepted,
// so it must be large enough to leave traffic afterwards.
constexpr int32_t kTarget = 100000;  // records per producer

enum class Side { Literal, Ours };
struct Party {
    Side side;
    const char* pszRole;
    int nSlot;
};
enum class Event {
    None,
    HoldWrite,  // a literal publisher killed inside lWriteLock, then our real-time host restarted
    HoldRead,   // a literal drainer killed inside lReadLock, then the same
    Restart,    // our real-time host closed while records pile up, then initialised again
    Services,   // the operator services of slot 0 checked
};
// The first drainer must be an "rt" party in slot 4, because Moved, Print and RestartUnderLoad
// read S(4) directly. Producer slots must lie below LitCtl::kProducers, or the host exits with a
// usage code; they also index abySeen in Count.
struct Row {
    const char* pszName;
    std::vector<Party> drainers;  // the first one is the real-time host, started first
    std::vector<Party> producers;
    Event event;
};

// Outside the slots used in kRows (0, 1, 4 and 5), so the holder's figures do not mix with a
// party's.
constexpr int kHolderSlot = 7;

// Rows that kill a holder or restart the real-time host use our rt: the literal one clears the
// whole section in Create, so records still waiting there would come out as lost. The Services row
// needs its operator in slot 0, where the test reads the results.
const Row kRows[] = {
    {"literal_to_literal", {{Side::Literal, "rt", 4}}, {{Side::Literal, "op", 0}, {Side::Literal, "op", 1}}, Event::None},
    {"literal_publishers_to_our_rt", {{Side::Ours, "rt", 4}}, {{Side::Literal, "op", 0}, {Side::Literal, "op", 1}},
     Event::None},
    {"our_publishers_to_literal_rt", {{Side::Literal, "rt", 4}}, {{Side::Ours, "op", 0}, {Side::Ours, "op", 1}},
     Event::None},
    {"mixed_publishers_mixed_drainers", {{Side::Ours, "rt", 4}, {Side::Literal, "drain", 5}},
     {{Side::Literal, "op", 0}, {Side::Ours, "op", 1}}, Event::None},
    {"literal_killed_in_write_lock", {{Side::Ours, "rt", 4}}, {{Side::Ours, "op", 0}}, Event::HoldWrite},
    {"literal_killed_in_read_lock", {{Side::Ours, "rt", 4}}, {{Side::Ours, "op", 0}}, Event::HoldRead},
    {"literal_rt_our_operator_services", {{Side::Literal, "rt", 4}}, {{Side::Ours, "op-services", 0}}, Event::Services},
    {"our_rt_restarted_under_literal_publishers", {{Side::Ours, "rt", 4}},
     {{Side::Literal, "op", 0}, {Side::Literal, "op", 1}}, Event::Restart},
};

// A row is named by its pairing in gtest's output.
void PrintTo(const Row& row, std::ostream* pOut) { *pOut << row.pszName; }

const char* SideName(Side side) { return side == Side::Literal ? "literal" : "ours"; }

// The figures of one row.
struct Figures {
    int64_t nRecords = 0, nTaken = 0, nLost = 0, nDup = 0, nTorn = 0, nReordered = 0;
    int32_t lStallMs = 0, lBusy = 0;
};

// Runs the hosts as child processes that share one control section with the fixture. The fixture
// sets the go, pause, restart and stop words, and the hosts store counts and states in their own
// slots. The waiting helpers return a failure as text, empty meaning success, so the test can
// still stop the hosts and print its line.
class LiteralPlant : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        m_strCtl = UniqueName("QNA_LIT");
        ASSERT_TRUE(m_ctl.Create(m_strCtl)) << "control section " << m_strCtl;
        std::memset(m_ctl.Get(), 0, sizeof(LitCtl::Ctl));
        m_ctl->lTarget = kTarget;
        m_ctl->lListLen = 50;
        m_ctl->lBufLen = 100;
        // Stored after the other settings, since both host programs refuse a section whose lMagic
        // does not match.
        LitCtl::Store(m_ctl->lMagic, LitCtl::kMagic);
    }
    void TearDown() override {
        // Get() is null when SetUp could not create the section. lStop ends the drain loops, so
        // the hosts get 30 seconds to leave by themselves before they are killed.
        if (m_ctl.Get() != nullptr) LitCtl::Store(m_ctl->lStop, 1);
        for (auto& child : m_children) {
            int nExit = 0;
            if (!child->Wait(30000, &nExit)) child->Kill();
        }
    }

    LitCtl::Slot& S(int nSlot) { return m_ctl->aSlot[nSlot]; }

    // The child is held by unique_ptr, so the returned reference stays valid when a later Start
    // makes the vector grow. A failed start is recorded without ending the test, which then fails
    // in a later wait.
    QorSpawn::CChild& Start(const Party& party) {
        m_children.push_back(std::make_unique<QorSpawn::CChild>());
        const std::string strExe =
            QorSpawn::SiblingExecutable(party.side == Side::Literal ? "literal_peer" : "literal_ours");
        EXPECT_TRUE(m_children.back()->Start(strExe, {party.pszRole, m_strCtl, std::to_string(party.nSlot)}))
            << strExe;
        return *m_children.back();
    }

    // Why a party stopped early, or empty while it works.
    std::string Trouble(const Party& party) {
        LitCtl::Slot& s = S(party.nSlot);
        const int32_t lError = LitCtl::Load(s.lError);
        if (lError == LitCtl::kErrNone) return std::string();
        // Indexed by the slot's lError, so the order of these texts must follow the kErr values,
        // and a new error code needs its text here.
        static const char* const apsz[] = {"", "Init never answered 1", "a call returned a wrong result",
                                           "the restart's Init did not answer 1", "a wait ran out",
                                           "the counter could not be taken", "too many records"};
        return std::string(SideName(party.side)) + " " + party.pszRole + " (slot " + std::to_string(party.nSlot) +
               "): " + apsz[lError] + ", result " + std::to_string(LitCtl::Load(s.lErrorCode)) + " (Init answered " +
               std::to_string(LitCtl::Load(s.lInit)) + " after " + std::to_string(LitCtl::Load(s.lInitPolls)) +
               " calls)";
    }
    std::string AnyTrouble() {
        std::string str;
        for (const auto* pList : {&GetParam().drainers, &GetParam().producers}) {
            for (const Party& party : *pList) {
                const std::string strOne = Trouble(party);
                if (!strOne.empty()) str += (str.empty() ? "" : "; ") + strOne;
            }
        }
        return str;
    }

    // Waits until done() holds; gives up when what moves (progress()) stayed the same for
    // kIdleTimeoutS, or a party reports trouble. The reason, or empty.
    template <typename DoneFn, typename ProgressFn>
    std::string WaitUntil(const char* pszWhat, DoneFn done, ProgressFn progress) {
        // The idle time runs from the last change, not from the start, so a slow but moving run
        // may take as long as it needs. done() is tested before trouble and idleness, so a
        // condition that already holds wins over both.
        int64_t nLast = progress();
        auto tMoved = LitCtl::Clock::now();
        while (!done()) {
            const std::string strTrouble = AnyTrouble();
            if (!strTrouble.empty()) return std::string(pszWhat) + ": " + strTrouble;
            const int64_t nNow = progress();
            if (nNow != nLast) {
                nLast = nNow;
                tMoved = LitCtl::Clock::now();
            } else if (LitCtl::Clock::now() - tMoved > std::chrono::seconds(LitCtl::kIdleTimeoutS)) {
                return std::string(pszWhat) + ": nothing moved for " + std::to_string(LitCtl::kIdleTimeoutS) + " s";
            }
            QorPlatform::Sleep(1);
        }
        return std::string();
    }
    bool AllReady(const std::vector<Party>& parties) {
        return std::all_of(parties.begin(), parties.end(), [&](const Party& p) { return LitCtl::Load(S(p.nSlot).lReady) == 1; });
    }
    bool AllDone(const std::vector<Party>& parties) {
        return std::all_of(parties.begin(), parties.end(), [&](const Party& p) { return LitCtl::Load(S(p.nSlot).lDone) == 1; });
    }
    int64_t Sum(const std::vector<Party>& parties) {
        int64_t n = 0;
        for (const Party& p : parties) n += LitCtl::Load(S(p.nSlot).lCount);
        return n;
    }
    // Compared only for change, so the number itself has no meaning: 200 records put, 150 taken
    // and step 0 give 750. lStep is included so that a restart counts as movement while no records
    // flow.
    int64_t Moved() { return Sum(GetParam().producers) * 3 + Sum(GetParam().drainers) + LitCtl::Load(S(4).lStep); }
    int64_t Idle(const std::vector<Party>& parties) {
        int64_t n = 0;
        for (const Party& p : parties) n += LitCtl::Load(S(p.nSlot).lIdle);
        return n;
    }

    // The counter a killed literal left: read from the section's header.
    int32_t HeaderWord(size_t nOffset) {
        // Offsets follow the header's word order: 0 read position, 4 write position, 8 read lock,
        // 12 write lock, 16 capacity. When the section cannot be opened the result is -1000, which
        // cannot be mistaken for a held counter's 1.
        CMappedSection mem;
        if (!mem.Open("QORNETALM_MEM", 20)) return -1000;
        int32_t l = 0;
        std::memcpy(&l, mem.Bytes() + nOffset, sizeof l);
        return l;
    }

    // Leaves a counter taken by a dead process, then has our real-time host restart to recover
    // from it. The order matters: the producers pause, the holder takes the counter and is killed,
    // the stuck value is confirmed, the producers resume and run into it, and only then is the
    // restart requested.
    std::string KillInsideLock(bool bWrite) {
        const Row& row = GetParam();
        // The producers stop at lPauseAt until the literal holds the counter and is killed.
        std::string str = WaitUntil(
            "publishing before the kill", [&] { return Sum(row.producers) >= m_ctl->lPauseAt; }, [&] { return Moved(); });
        if (!str.empty()) return str;
        QorSpawn::CChild& holder = Start(Party{Side::Literal, bWrite ? "hold-write" : "hold-read", kHolderSlot});
        str = WaitUntil(
            "the literal taking the counter", [&] { return LitCtl::Load(S(kHolderSlot).lReady) == 1; },
            [&] { return LitCtl::Load(S(kHolderSlot).lInitPolls); });
        if (!str.empty()) return str;
        EXPECT_EQ(1, LitCtl::Load(S(kHolderSlot).alResult[0])) << "the literal's hold is a 1";
        holder.Kill();
        // The counter is a plain word in shared memory, so the system does not give it back when
        // its holder dies, and the hosts still running keep the section alive.
        EXPECT_EQ(1, HeaderWord(bWrite ? 12 : 8)) << "the killed literal's 1 stays in the counter";
        LitCtl::Store(m_ctl->lGo, 2);
        // Our side meets the stuck counter: its publisher's calls move nothing (the lock is
        // busy, or the queue fills up behind a drainer that cannot take anything).
        const int64_t nIdle = Idle(row.producers);
        // Waits for twenty further fruitless calls: with nIdle at 3 it ends at 23. Idle calls are
        // also the progress measure, because accepted records are expected to stop here.
        str = WaitUntil(
            "our publisher meeting the stuck counter", [&] { return Idle(row.producers) >= nIdle + 20; },
            [&] { return Idle(row.producers); });
        if (!str.empty()) return str;
        m_lStuckAt = static_cast<int32_t>(Sum(row.producers));
        // lReinit goes first: the host closes on lRestart and initialises again on lReinit, so
        // with both set it need not stay closed in between.
        LitCtl::Store(m_ctl->lReinit, 1);
        LitCtl::Store(m_ctl->lRestart, 1);
        return std::string();
    }

    // Unlike KillInsideLock, this holds lReinit back, which keeps the real-time host closed until
    // at least 1000 records have gathered. They must survive its Init, since Count would report
    // them as lost.
    std::string RestartUnderLoad() {
        const Row& row = GetParam();
        std::string str = WaitUntil(
            "publishing before the restart", [&] { return Sum(row.producers) >= kTarget / 4; }, [&] { return Moved(); });
        if (!str.empty()) return str;
        LitCtl::Store(m_ctl->lRestart, 1);
        str = WaitUntil(
            "our real-time host closing", [&] { return LitCtl::Load(S(4).lStep) >= 1; }, [&] { return Moved(); });
        if (!str.empty()) return str;
        // No real-time host now: what the publishers put in waits in the section.
        str = WaitUntil(
            "records piling up while closed",
            [&] { return Sum(row.producers) - LitCtl::Load(S(4).lCountAtStep) >= 1000; }, [&] { return Moved(); });
        if (!str.empty()) return str;
        // A snapshot, as the publishers are still running: with 26500 put and 25200 taken at the
        // close, it is 1300.
        m_lWaiting = static_cast<int32_t>(Sum(row.producers) - LitCtl::Load(S(4).lCountAtStep));
        LitCtl::Store(m_ctl->lReinit, 1);
        return WaitUntil(
            "our real-time host initialising again", [&] { return LitCtl::Load(S(4).lStep) >= 2; },
            [&] { return Moved(); });
    }

    Figures Count() {
        const Row& row = GetParam();
        Figures f;
        for (const Party& p : row.producers) {
            const int32_t lPut = LitCtl::Load(S(p.nSlot).lCount);
            f.nRecords += lPut;
            for (uint32_t nSeq = 0; nSeq < LitCtl::kMaxSeq; ++nSeq) {
                // With lPut at 100000, a sequence number below it seen 0 times adds one lost, and
                // one seen 3 times adds two duplicates. Number 100000 itself seen once adds one
                // duplicate.
                const int nSeen = LitCtl::LoadSeen(m_ctl->abySeen[p.nSlot][nSeq]);
                if (static_cast<int32_t>(nSeq) < lPut) {
                    if (nSeen == 0) ++f.nLost;
                    if (nSeen > 1) f.nDup += nSeen - 1;
                } else {
                    f.nDup += nSeen;  // taken, but never accepted
                }
            }
        }
        for (const Party& p : row.drainers) {
            f.nTaken += LitCtl::Load(S(p.nSlot).lCount);
            f.nTorn += LitCtl::Load(S(p.nSlot).lTorn);
            f.nReordered += LitCtl::Load(S(p.nSlot).lReordered);
            // The drainers run side by side, so the longest single stall is kept while the other
            // figures are added up.
            f.lStallMs = std::max(f.lStallMs, LitCtl::Load(S(p.nSlot).lStallMs));
            f.lBusy += LitCtl::Load(S(p.nSlot).lBusy);
        }
        for (const Party& p : row.producers) f.lBusy += LitCtl::Load(S(p.nSlot).lBusy);
        return f;
    }

    void Print(const Figures& f, const std::string& strFailure) {
        std::string strExtra;
        const LitCtl::Slot& rt = S(4);
        // lStep reaches 1 at the close and 2 after the new Init, so a row without a restart prints
        // no restart figures.
        if (LitCtl::Load(rt.lStep) >= 1) {
            const int32_t lResume = LitCtl::Load(rt.lResumeMs);
            strExtra = " | restart Init " + std::to_string(LitCtl::Load(rt.lReinitMs)) + " ms, records again " +
                       (lResume < 0 ? std::string("never") : "after " + std::to_string(lResume) + " ms");
        }
        if (GetParam().event == Event::Restart) strExtra += ", " + std::to_string(m_lWaiting) + " waiting at Init";
        if (GetParam().drainers.size() > 1) {
            strExtra += " | taken:";
            for (const Party& p : GetParam().drainers) {
                strExtra += std::string(" ") + SideName(p.side) + " " + std::to_string(LitCtl::Load(S(p.nSlot).lCount));
            }
        }
        // The temporary string behind the FAILED text lives until the printf statement ends, so
        // its c_str() is still valid inside the call.
        std::printf("LITERAL-ROW | %-42s | %-10s | records %7lld | lost %lld | dup %lld | torn %lld | reordered %lld | "
                    "longest stall %d ms%s%s\n",
                    GetParam().pszName, QNA_LITERAL_TARGET, static_cast<long long>(f.nRecords),
                    static_cast<long long>(f.nLost), static_cast<long long>(f.nDup), static_cast<long long>(f.nTorn),
                    static_cast<long long>(f.nReordered), f.lStallMs, strExtra.c_str(),
                    strFailure.empty() ? "" : (" | FAILED: " + strFailure).c_str());
        std::fflush(stdout);
    }

    std::string m_strCtl;
    CSectionOf<LitCtl::Ctl> m_ctl;
    std::vector<std::unique_ptr<QorSpawn::CChild>> m_children;
    int32_t m_lStuckAt = 0;
    int32_t m_lWaiting = 0;
};

// Failures are gathered in strFailure instead of asserted at once: each phase runs only while it
// is empty, and the stopping, collecting and printing at the end run either way.
TEST_P(LiteralPlant, EveryRecordOnceInOrder) {
    const Row& row = GetParam();
    std::string strFailure;
    // The real-time host first, then everyone else; all set up before the first record.
    Start(row.drainers.front());
    // The other parties can initialise only once the event and the section exist, so this host
    // must be ready first. lInitPolls is the sign of life, as no records move yet.
    strFailure = WaitUntil(
        "the real-time host starting", [&] { return AllReady({row.drainers.front()}); },
        [&] { return LitCtl::Load(S(4).lInitPolls); });
    if (strFailure.empty()) {
        for (size_t i = 1; i < row.drainers.size(); ++i) Start(row.drainers[i]);
        for (const Party& p : row.producers) Start(p);
        strFailure = WaitUntil(
            "everyone starting", [&] { return AllReady(row.drainers) && AllReady(row.producers); },
            [&] { return Moved(); });
    }
    if (strFailure.empty()) {
        // Set before lGo, or a producer could run past the pause point before seeing it.
        if (row.event == Event::HoldWrite || row.event == Event::HoldRead) LitCtl::Store(m_ctl->lPauseAt, kTarget / 4);
        LitCtl::Store(m_ctl->lGo, 1);
        if (row.event == Event::HoldWrite || row.event == Event::HoldRead) strFailure = KillInsideLock(row.event == Event::HoldWrite);
        if (row.event == Event::Restart) strFailure = RestartUnderLoad();
    }
    if (strFailure.empty()) {
        // lDone means that a host has finished, and Finish stores it after an error too; a
        // producer that fell short shows in the record counts below.
        strFailure = WaitUntil(
            "publishing", [&] { return AllDone(row.producers); }, [&] { return Moved(); });
    }
    if (strFailure.empty()) {
        // The drainers must catch up before lStop, or records still in the ring would count as
        // lost. Duplicates can push the taken total past the accepted one, hence >=.
        strFailure = WaitUntil(
            "draining", [&] { return Sum(row.drainers) >= Sum(row.producers); }, [&] { return Moved(); });
    }
    // Stored after a failure too, so that the drainers leave their loops and the children can be
    // collected.
    LitCtl::Store(m_ctl->lStop, 1);
    if (strFailure.empty()) {
        strFailure = WaitUntil(
            "the drainers finishing", [&] { return AllDone(row.drainers); }, [&] { return Moved(); });
    }
    for (auto& child : m_children) {
        if (child.get() == nullptr || !child->Started()) continue;
        int nExit = -1;
        // Counting starts after the hosts have ended or been killed, so their slots no longer
        // change. An earlier failure keeps its text, as it lies nearer the cause.
        if (!child->Wait(60000, &nExit)) {
            child->Kill();
            if (strFailure.empty()) strFailure = "a host did not end";
        }
    }
    const Figures f = Count();
    Print(f, strFailure);
    // A failed ASSERT_EQ returns from the test, so the row's line has to be printed before it.
    ASSERT_EQ("", strFailure);
    EXPECT_EQ(kTarget * static_cast<int64_t>(row.producers.size()), f.nRecords) << "records accepted";
    EXPECT_EQ(f.nRecords, f.nTaken) << "records taken";
    // Needed beside the totals: one lost record and one duplicate cancel out in nTaken, but not in
    // the counts per sequence number.
    EXPECT_EQ(0, f.nLost);
    EXPECT_EQ(0, f.nDup);
    EXPECT_EQ(0, f.nTorn);
    EXPECT_EQ(0, f.nReordered);
    if (row.event == Event::HoldWrite || row.event == Event::HoldRead) {
        EXPECT_GT(f.nRecords, m_lStuckAt) << "traffic moved again after the restart";
    }
    if (row.event == Event::Services) {
        const LitCtl::Slot& s = S(0);
        EXPECT_EQ(48, s.alResult[LitCtl::kSvcArea]) << "GetAreaRTAlmList of area 7";
        EXPECT_EQ(1, s.alResult[LitCtl::kSvcAreaSame]) << "the area's alarms as net alarm records";
        EXPECT_GE(s.alResult[LitCtl::kSvcAck1], 0) << "AddAlmAck";
        EXPECT_GE(s.alResult[LitCtl::kSvcAck2], 0) << "AddAlmAck";
        // The byte count of the two acknowledgements together; the same 20 bytes are then passed
        // to SetAlmAck, which must accept them in full.
        EXPECT_EQ(20, s.alResult[LitCtl::kSvcAckList]) << "GetAlmAckList";
        EXPECT_EQ(1, s.alResult[LitCtl::kSvcAckListSame]) << "the acknowledgements in order";
        EXPECT_EQ(20, s.alResult[LitCtl::kSvcSetAck]) << "SetAlmAck";
        EXPECT_EQ(1, s.alResult[LitCtl::kSvcAcked]) << "the data client's table acknowledged as relayed";
    }
}

// gtest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds pszName in kRows.
INSTANTIATE_TEST_SUITE_P(Rows, LiteralPlant, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.pszName); });

}  // namespace
