// The shared queue between real processes (queue_child, started next to this test): records
// cross in order, a counter held elsewhere means busy, and many producers, single and list,
// deliver every accepted record exactly once, each producer's in its own order.
#include "spawn/QorSpawn.h"
#include "support/SeamTest.h"
#include "support/TestSupport.h"
#include "test_queue_common.h"

#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

using QorSpawn::CChild;
using QorTestSupport::UniqueName;

namespace {

// This is the upper limit for a child to end, not a delay: a child that hangs fails the test
// instead of blocking it.
const uint32_t kChildWaitMs = 120000;

std::string Child() { return QorSpawn::SiblingExecutable("queue_child"); }

using QueueXProc = QorTestSupport::CSeamTest;

// A queue of 10 slots holding record 1 of producer 0, and a queue_child (ROLE hold-lock or
// hold-mark) holding its write or read counter until killed.
struct HeldCounter {
    std::string strName = UniqueName("qxheld");
    std::string strCtl = UniqueName("qxctl");
    SharedQ q;
    CSectionOf<QueueChildCtl> ctl;
    CChild child;
};
// The ASSERTs need a void function, so the result goes through a pointer and callers test
// HasFatalFailure. With one record queued in ten slots there is both something to take and room to
// add, so a -8 afterwards can only come from the held counter.
void HoldCounter(HeldCounter* p, const char* pszRole, const char* pszWhich) {
    ASSERT_EQ(p->q.Create(10, p->strName), 10);
    const NetAlmItem first = MakeSeqItem(0, 1);
    ASSERT_EQ(p->q.Add(&first), 0);
    // The control section has to exist before the child starts, since the child is given its name.
    // lReady then tells that the child is in position.
    ASSERT_TRUE(p->ctl.Create(p->strCtl, 4096));
    ASSERT_TRUE(p->child.Start(Child(), {pszRole, p->strName, p->strCtl, pszWhich}));
    ASSERT_TRUE(WaitAtLeast(p->ctl->lReady, 1));
}

TEST_F(QueueXProc, RecordsAddedInAnotherProcessComeOutHereInOrder) {
    const std::string strName = UniqueName("qxadd");
    SharedQ q;
    ASSERT_EQ(q.Create(61, strName), 61);  // small: the child meets a full ring many times
    const uint32_t nCount = 5000;
    CChild child;
    ASSERT_TRUE(child.Start(Child(), {"add", strName, "1000", std::to_string(nCount)})) << Child();
    uint32_t nNext = 1000;
    NetAlmItem item;
    // The time limit ends the loop if the child stalls, and the count check after it then fails.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (nNext < 1000 + nCount && std::chrono::steady_clock::now() < tEnd) {
        const int32_t l = q.Get(&item);
        if (l < 0) {
            // Empty and busy are normal while the other process is adding. Another code ends the
            // test.
            ASSERT_TRUE(l == -7 || l == -8) << l;
            QorPlatform::Sleep(0);
            continue;
        }
        uint32_t nProducer = 0, nSeq = 0;
        ASSERT_TRUE(CheckSeqItem(item, &nProducer, &nSeq)) << "torn record at " << nNext;
        // Numbers start at 1000 and must come without a gap, so a record lost, doubled or
        // overtaken shows up here at once.
        ASSERT_EQ(nSeq, nNext);
        ++nNext;
    }
    EXPECT_EQ(nNext, 1000 + nCount);
    int nExit = -1;
    ASSERT_TRUE(child.Wait(kChildWaitMs, &nExit));
    EXPECT_EQ(nExit, 0);
    // The child has ended, so an empty ring shows that it added nothing beyond the 5000 records.
    EXPECT_EQ(q.Get(&item), -7);
}

TEST_F(QueueXProc, OpenFindsRecordsQueuedByTheCreatingProcess) {
    const std::string strName = UniqueName("qxopen");
    const std::string strCtl = UniqueName("qxctl");
    CSectionOf<QueueChildCtl> ctl;
    ASSERT_TRUE(ctl.Create(strCtl, 4096));
    QueueChildCtl* pCtl = ctl.Get();
    CChild child;
    ASSERT_TRUE(child.Start(Child(), {"fill-and-hold", strName, "2001", "25", strCtl}));
    // Only after this signal is the child's queue there to be opened and its 25 records in place.
    ASSERT_TRUE(WaitAtLeast(pCtl->lReady, 1));
    SharedQ q;
    // Open is given no capacity, so the 2001 it answers comes from what the child created.
    ASSERT_EQ(q.Open(strName), 2001);
    NetAlmItem a[40];
    int32_t lStop = 0;
    ASSERT_EQ(q.GetList(a, 40, &lStop), 25);
    EXPECT_EQ(lStop, -7);
    for (uint32_t i = 0; i < 25; ++i) {
        uint32_t nProducer = 0, nSeq = 0;
        EXPECT_TRUE(CheckSeqItem(a[i], &nProducer, &nSeq));
        EXPECT_EQ(nSeq, i);
    }
    // The child stays until the records have been read, so the section cannot vanish before Open
    // has reached it.
    CtlStore(pCtl->lRelease, 1);
    int nExit = -1;
    ASSERT_TRUE(child.Wait(kChildWaitMs, &nExit));
    EXPECT_EQ(nExit, 0);
    // The creator has exited by now, yet the write position goes on at 25 after records 0 to 24.
    EXPECT_EQ(q.Add(&a[0]), 25) << "this process keeps the section alive";
}

TEST_F(QueueXProc, CounterHeldByAnotherProcessMeansBusyAndNothingChanges) {
    for (const char* pszWhich : {"write", "read"}) {
        SCOPED_TRACE(pszWhich);
        const bool bWrite = std::string(pszWhich) == "write";
        const std::string strName = UniqueName("qxlock");
        const std::string strCtl = UniqueName("qxctl");
        SharedQ q;
        ASSERT_EQ(q.Create(10, strName), 10);
        const NetAlmItem item = MakeSeqItem(0, 1);
        ASSERT_EQ(q.Add(&item), 0);
        CSectionOf<QueueChildCtl> ctl;
        // A second view of the section lets the test read positions and counters without going
        // through the queue under test.
        CSectionOf<QueueHeader> raw;
        ASSERT_TRUE(ctl.Create(strCtl, 4096));
        ASSERT_TRUE(raw.Open(strName));
        QueueChildCtl* pCtl = ctl.Get();
        const QueueHeader* pH = raw.Get();
        CChild child;
        ASSERT_TRUE(child.Start(Child(), {"hold-lock", strName, strCtl, pszWhich}));
        ASSERT_TRUE(WaitAtLeast(pCtl->lReady, 1));
        QorTest::SetSleepHook(CountSleep);
        g_nSleeps = 0;
        NetAlmItem out;
        EXPECT_EQ(bWrite ? q.Add(&item) : q.Get(&out), -8);
        // The count is taken before the list call, which may pause as well.
        EXPECT_EQ(g_nSleeps.load(), 5) << "five attempts, then the answer";
        int32_t lStop = 0;
        EXPECT_EQ(bWrite ? q.AddList(&item, 1, &lStop) : q.GetList(&out, 1, &lStop), 0);
        EXPECT_EQ(lStop, -8);
        QorTest::Reset();
        EXPECT_EQ(ZikQueueDetail::Load(pH->lReadPos), 0);
        EXPECT_EQ(ZikQueueDetail::Load(pH->lWritePos), 1);
        // A caller that gave up must leave the counter as it found it. Clearing it would let two
        // parties into the same operation.
        EXPECT_EQ(ZikQueueDetail::Load(bWrite ? pH->lWriteLock : pH->lReadLock), 1) << "still the child's";
        CtlStore(pCtl->lRelease, 1);
        int nExit = -1;
        ASSERT_TRUE(child.Wait(kChildWaitMs, &nExit));
        EXPECT_EQ(nExit, 0);
        // The slots show that the busy calls moved nothing: the new record goes into slot 1, or
        // the first one comes out of slot 0.
        EXPECT_EQ(bWrite ? q.Add(&item) : q.Get(&out), bWrite ? 1 : 0) << "free again";
    }
}

// A process that dies holding a counter: with its holder mark in it, the next Add or Get takes
// the counter over and nothing queued is lost; while the holder lives (however long it sits
// there) it is never robbed. A counter-only holder's 1 is another protocol's and stays.
TEST_F(QueueXProc, CounterOfAKilledHolderIsTakenOverAndOfALiveOneNever) {
    // bTakenOver is the outcome expected after the kill; before it, all four cases must answer -8.
    struct Case {
        const char* pszRole;
        const char* pszWhich;
        bool bTakenOver;
    };
    const Case cases[] = {{"hold-mark", "write", true},
                          {"hold-mark", "read", true},
                          {"hold-lock", "write", false},
                          {"hold-lock", "read", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pszRole << " " << c.pszWhich);
        const bool bWrite = std::string(c.pszWhich) == "write";
        HeldCounter held;
        HoldCounter(&held, c.pszRole, c.pszWhich);
        // A failed ASSERT in HoldCounter returns only from there, so the test has to stop by
        // itself.
        if (HasFatalFailure()) return;
        SharedQ& q = held.q;
        CChild& child = held.child;
        const NetAlmItem first = MakeSeqItem(0, 1), second = MakeSeqItem(0, 2);
        NetAlmItem out;
        // Twenty attempts with 5 ms between them keep asking for at least 100 ms while the holder
        // lives. Each is refused, so second is not queued yet.
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(bWrite ? q.Add(&second) : q.Get(&out), -8) << "a live holder is robbed";
            QorPlatform::Sleep(5);
        }
        // A killed process gets no chance to give the counter back, so the value it wrote stays in
        // the section.
        child.Kill();
        const int32_t l = bWrite ? q.Add(&second) : q.Get(&out);
        if (!c.bTakenOver) {
            EXPECT_EQ(l, -8);
            continue;
        }
        EXPECT_EQ(l, bWrite ? 1 : 0) << "taken over from the dead holder";
        std::vector<NetAlmItem> rest;
        // In the read case the takeover already brought the first record out, so it is put in
        // front of what the loop drains. That makes one record in all, against two when the
        // takeover was an Add.
        if (!bWrite) rest.push_back(out);
        int32_t lSlot = 0;
        while ((lSlot = q.Get(&out)) >= 0) rest.push_back(out);
        ASSERT_EQ(rest.size(), bWrite ? 2u : 1u);
        EXPECT_TRUE(QorTestSupport::SameBytes(rest[0], first));
        if (bWrite) {
            EXPECT_TRUE(QorTestSupport::SameBytes(rest[1], second));
        }
        // The drain has to end on empty. A -8 here would mean that the read counter was stuck and
        // records might remain.
        EXPECT_EQ(lSlot, -7);
    }
}

// A plain counter's 1 whose holder was killed inside its hold is never robbed by Add or Get
// (it carries no mark), but a shared Create on the live section (a real-time host's start)
// that watched it stay the same frees it and says so; what was queued stays queued.
TEST_F(QueueXProc, PlainHoldOfAKilledPartyIsFreedByTheNextCreateOnTheLiveSection) {
    for (const char* pszWhich : {"write", "read"}) {
        SCOPED_TRACE(pszWhich);
        // Captured lines from the pass before would otherwise satisfy the search for the message
        // below.
        ClearCaptured();
        const bool bWrite = std::string(pszWhich) == "write";
        HeldCounter held;
        HoldCounter(&held, "hold-lock", pszWhich);
        if (HasFatalFailure()) return;
        SharedQ& q = held.q;
        const std::string& strName = held.strName;
        const NetAlmItem first = MakeSeqItem(0, 1), second = MakeSeqItem(0, 2);
        held.child.Kill();
        NetAlmItem out;
        ASSERT_EQ(bWrite ? q.Add(&second) : q.Get(&out), -8) << "a plain hold is not robbed by Add or Get";

        // The queue q still has the section open, so this Create meets a live ring and not a fresh
        // one.
        SharedQ restarted;
        ASSERT_EQ(restarted.Create(10, strName), 10);
        // One record is waiting, the one HoldCounter queued. The refused Add above left nothing
        // behind.
        EXPECT_EQ(restarted.WaitingAtCreate(), 1);
        bool bSaid = false;
        for (const std::string& str : DebugLines()) {
            // The text names the counter, so a message about the other one does not count.
            bSaid = bSaid || str.find(std::string(bWrite ? "lWriteLock" : "lReadLock") + " stayed 1 for 2000 ms") !=
                                 std::string::npos;
        }
        EXPECT_TRUE(bSaid) << "the freed counter is named on the debug channel";
        // The old queue object adds and the new one takes, which shows that both work on the same
        // ring.
        ASSERT_EQ(q.Add(&second), 1) << "traffic moves again";
        ASSERT_EQ(restarted.Get(&out), 0);
        EXPECT_TRUE(QorTestSupport::SameBytes(out, first));
        ASSERT_EQ(restarted.Get(&out), 1);
        EXPECT_TRUE(QorTestSupport::SameBytes(out, second));
    }
}

// K producer processes, each offering its own numbered records once, one consumer (this
// process) draining in lists. Every accepted record arrives once, in its producer's order;
// a refused one never arrives.
void RunProducers(const std::vector<const char*>& modes, uint32_t nPerProducer, int32_t lCap) {
    const std::string strName = UniqueName("qxstress");
    const std::string strCtl = UniqueName("qxctl");
    const uint32_t nK = static_cast<uint32_t>(modes.size());
    SharedQ q;
    ASSERT_EQ(q.Create(lCap, strName), lCap);
    CSectionOf<QueueChildCtl> ctl;
    // One status byte per record follows the control block, nPerProducer for each producer in
    // turn. With 40000 records each, record 5 of producer 2 is byte 80005.
    ASSERT_TRUE(ctl.Create(strCtl, static_cast<uint32_t>(sizeof(QueueChildCtl) + nK * nPerProducer)));
    QueueChildCtl* pCtl = ctl.Get();
    const uint8_t* pStatus = reinterpret_cast<const uint8_t*>(pCtl + 1);
    std::vector<std::unique_ptr<CChild>> children;
    for (uint32_t k = 0; k < nK; ++k) {
        children.push_back(std::make_unique<CChild>());
        ASSERT_TRUE(children.back()->Start(
            Child(), {"producer", strName, strCtl, std::to_string(k), std::to_string(nPerProducer), modes[k]}));
    }
    // All producers are ready before the go, so they start together instead of the first one
    // running alone.
    ASSERT_TRUE(WaitAtLeast(pCtl->lReady, static_cast<int32_t>(nK)));
    CtlStore(pCtl->lGo, 1);

    std::vector<std::vector<uint32_t>> delivered(nK);
    std::vector<NetAlmItem> buf(2000);
    uint32_t nTorn = 0, nStrangers = 0, nBadStops = 0;
    uint32_t nRand = 12345;
    std::vector<bool> done(nK, false);
    uint32_t nDone = 0;
    std::vector<int> exits(nK, -1);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    for (;;) {
        nRand = nRand * 1664525u + 1013904223u;
        // The wanted count runs from 1 to 2000, and buf holds exactly 2000.
        const int32_t nWant = 1 + static_cast<int32_t>((nRand >> 8) % 2000);
        int32_t lStop = 0;
        const int32_t n = q.GetList(buf.data(), nWant, &lStop);
        if (lStop != 0 && lStop != -7 && lStop != -8) ++nBadStops;
        for (int32_t i = 0; i < n; ++i) {
            uint32_t nProducer = 0, nSeq = 0;
            if (!CheckSeqItem(buf[static_cast<size_t>(i)], &nProducer, &nSeq)) {
                ++nTorn;
            } else if (nProducer >= nK || nSeq >= nPerProducer) {
                ++nStrangers;
            } else {
                delivered[nProducer].push_back(nSeq);
            }
        }
        if (n == 0) {
            // The last producer is counted further down, in a pass that took nothing. At least one
            // more GetList follows before this test can succeed, so records added just before that
            // producer ended are still collected.
            if (nDone == nK) break;  // all producers ended and the ring is empty
            for (uint32_t k = 0; k < nK; ++k) {
                // A timeout of 0 only asks whether the child has ended. Children already seen to
                // end are not asked again, which keeps their exit code and the count right.
                if (!done[k] && children[k]->Wait(0, &exits[k])) {
                    done[k] = true;
                    ++nDone;
                }
            }
            if (std::chrono::steady_clock::now() > tEnd) break;
            QorPlatform::Sleep(0);
        }
    }
    ASSERT_EQ(nDone, nK) << "producers did not finish in time";
    EXPECT_EQ(nTorn, 0u);
    EXPECT_EQ(nStrangers, 0u);
    EXPECT_EQ(nBadStops, 0u);
    uint64_t nAcceptedAll = 0, nRefusedAll = 0;
    for (uint32_t k = 0; k < nK; ++k) {
        SCOPED_TRACE(testing::Message() << "producer " << k << " (" << modes[k] << ")");
        EXPECT_EQ(exits[k], 0);
        uint32_t nAccepted = 0, nRefused = 0, nOther = 0;
        for (uint32_t i = 0; i < nPerProducer; ++i) {
            // The children have ended, so these bytes no longer change.
            const uint8_t by = pStatus[k * nPerProducer + i];
            nAccepted += by == kStatusAccepted;
            nRefused += by == kStatusRefused;
            // A byte that still says untried counts as other too, so a producer that skipped a
            // record is noticed.
            nOther += by != kStatusAccepted && by != kStatusRefused;
        }
        EXPECT_EQ(nOther, 0u) << "every record offered, only -6 and -8 as refusals";
        // Together with the two checks below this proves exact delivery: numbers that strictly
        // rise hold no duplicate, none of them was refused, and their count equals that of the
        // accepted ones.
        EXPECT_EQ(delivered[k].size(), nAccepted) << "each accepted record exactly once";
        uint32_t nOutOfOrder = 0, nRefusedSeen = 0;
        for (size_t i = 0; i < delivered[k].size(); ++i) {
            if (i > 0 && delivered[k][i] <= delivered[k][i - 1]) ++nOutOfOrder;
            if (pStatus[k * nPerProducer + delivered[k][i]] != kStatusAccepted) ++nRefusedSeen;
        }
        EXPECT_EQ(nOutOfOrder, 0u);
        EXPECT_EQ(nRefusedSeen, 0u) << "a refused record came out";
        nAcceptedAll += nAccepted;
        nRefusedAll += nRefused;
    }
    // Without this a run in which every record was refused would pass, since zero accepted equals
    // zero delivered.
    EXPECT_GT(nAcceptedAll, 0u);
    std::printf("[ stress   ] %u producers: %llu accepted, %llu refused\n", nK,
                static_cast<unsigned long long>(nAcceptedAll), static_cast<unsigned long long>(nRefusedAll));
}

TEST_F(QueueXProc, SingleAndListProducersInterleave) { RunProducers({"single", "batch"}, 30000, 101); }

// This offers 160000 records in all to a ring of 2000 places.
TEST_F(QueueXProc, FourListProducersStress) { RunProducers({"batch", "batch", "batch", "batch"}, 40000, 2001); }

TEST_F(QueueXProc, FourMixedProducersOnASmallRing) {
    // Only 66 places are shared by four producers, so single records and lists often compete for
    // the last free slots.
    RunProducers({"single", "batch", "single", "batch"}, 20000, 67);
}

}  // namespace
