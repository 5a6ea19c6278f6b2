// AddList and GetList against a model of the ring, their edge results, and the -10 path of
// every operation (a record type whose copy or construction throws).
#include "support/TestSupport.h"
#include "test_queue_common.h"

#include <gtest/gtest.h>

#include <deque>
#include <new>
#include <random>
#include <vector>

using QorTestSupport::UniqueName;

namespace {

using PrivQ = CZikQueue<NetAlmItem, ZikPrivate>;

// Random single and list operations; every result must be what a ring of cap - 1 places
// gives. Lists longer than one run, runs that meet the full or empty ring mid-way, and
// wrap-around all occur.
template <typename Q>
void RunModel(Q& q, int32_t lCap, uint32_t uSeed) {
    // The seed is fixed, so a failing step number can be reached again with the same build.
    std::mt19937 rng(uSeed);
    std::deque<uint32_t> model;
    uint32_t nNext = 0;
    // These mirror the slots the queue should use next. Both start at 0, so the queue handed in
    // must be freshly built.
    int32_t lWrite = 0, lRead = 0;
    // The longest list below is 2 * lCap + 499 records, which this buffer covers with room to
    // spare.
    std::vector<NetAlmItem> buf(2 * static_cast<size_t>(lCap) + 600);
    for (int step = 0; step < 3000; ++step) {
        const int nOp = static_cast<int>(rng() % 4);
        // About one list in four may be far longer than the ring; the others have 0 to 69 records,
        // so empty lists occur too.
        const int32_t nLen = static_cast<int32_t>(rng() % (rng() % 4 == 0 ? 2 * lCap + 500 : 70));
        // One slot less than the capacity can be filled: with lCap 7 and four records queued there
        // is room for two more.
        const int32_t nRoom = lCap - 1 - static_cast<int32_t>(model.size());
        if (nOp == 0) {
            const NetAlmItem item = MakeSeqItem(1, nNext);
            const int32_t l = q.Add(&item);
            if (nRoom > 0) {
                // Add answers with the slot it filled, which is the write position before it moves
                // on.
                ASSERT_EQ(l, lWrite) << "step " << step;
                model.push_back(nNext++);
                lWrite = (lWrite + 1) % lCap;
            } else {
                ASSERT_EQ(l, -6) << "step " << step;
            }
        } else if (nOp == 1) {
            NetAlmItem item{};
            const int32_t l = q.Get(&item);
            if (!model.empty()) {
                ASSERT_EQ(l, lRead) << "step " << step;
                ASSERT_EQ(SeqOf(item), model.front());
                model.pop_front();
                lRead = (lRead + 1) % lCap;
            } else {
                ASSERT_EQ(l, -7) << "step " << step;
            }
        } else if (nOp == 2) {
            for (int32_t k = 0; k < nLen; ++k) buf[static_cast<size_t>(k)] = MakeSeqItem(1, nNext + static_cast<uint32_t>(k));
            // No call answers 99, so a stop code left unwritten fails the check below.
            int32_t lStop = 99;
            const int32_t nAdded = q.AddList(buf.data(), nLen, &lStop);
            const int32_t nExpect = nLen < nRoom ? nLen : nRoom;
            ASSERT_EQ(nAdded, nExpect) << "step " << step;
            // A list that fits exactly is not cut short. With room for two, a list of five adds
            // two and stops with -6, while a list of two adds two and stops with 0.
            ASSERT_EQ(lStop, nAdded < nLen ? -6 : 0) << "step " << step;
            for (int32_t k = 0; k < nAdded; ++k) model.push_back(nNext++);
            // The refused record keeps its number: the producer would offer it again.
            lWrite = (lWrite + nAdded) % lCap;
        } else {
            int32_t lStop = 99;
            const int32_t nTaken = q.GetList(buf.data(), nLen, &lStop);
            const int32_t nHeld = static_cast<int32_t>(model.size());
            // The same rule holds for taking: asking for exactly what is held gives stop code 0,
            // and only asking for more gives -7.
            ASSERT_EQ(nTaken, nLen < nHeld ? nLen : nHeld) << "step " << step;
            ASSERT_EQ(lStop, nTaken < nLen ? -7 : 0) << "step " << step;
            for (int32_t k = 0; k < nTaken; ++k) {
                ASSERT_EQ(SeqOf(buf[static_cast<size_t>(k)]), model.front()) << "step " << step;
                model.pop_front();
            }
            lRead = (lRead + nTaken) % lCap;
        }
    }
}

TEST(QueueList, AgreesWithARingModelInBothModes) {
    // Capacity 2 is the smallest ring here, with a single usable place, so it is full after one
    // Add. Capacities 65 and 66 hold 64 and 65 records.
    for (int32_t lCap : {2, 3, 7, 65, 66, 300, 2001}) {
        for (uint32_t uSeed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "capacity " << lCap << ", seed " << uSeed);
            SharedQ shared;
            ASSERT_EQ(shared.Create(lCap, UniqueName("qmodel")), lCap);
            RunModel(shared, lCap, uSeed);
            PrivQ priv;
            ASSERT_EQ(priv.Create(lCap), lCap);
            // The other seed gives the private queue a different series of operations from the
            // shared one.
            RunModel(priv, lCap, uSeed + 100);
        }
    }
}

TEST(QueueList, EdgeResults) {
    SharedQ q;
    NetAlmItem a[4] = {MakeSeqItem(1, 0), MakeSeqItem(1, 1), MakeSeqItem(1, 2), MakeSeqItem(1, 3)};
    int32_t lStop = 99;
    EXPECT_EQ(q.AddList(a, 2, &lStop), 0);
    EXPECT_EQ(lStop, -1) << "closed";
    EXPECT_EQ(q.GetList(a, 2, &lStop), 0);
    EXPECT_EQ(lStop, -1);
    ASSERT_EQ(q.Create(4, UniqueName("qedge")), 4);

    struct Case {
        const char* pszWhat;
        int32_t nCount;
        int32_t nResult, lStop;
    };
    // The calls above left -1 in lStop, so the 0 expected here also shows that an empty request
    // writes the stop code.
    for (const Case& c : {Case{"no records", 0, 0, 0}, Case{"negative count", -5, 0, 0}}) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(q.AddList(a, c.nCount, &lStop), c.nResult);
        EXPECT_EQ(lStop, c.lStop);
        EXPECT_EQ(q.GetList(a, c.nCount, &lStop), c.nResult);
        EXPECT_EQ(lStop, c.lStop);
    }
    EXPECT_EQ(q.GetList(nullptr, 3, &lStop), 0);
    EXPECT_EQ(lStop, -7) << "empty comes before the destination test, as in Get";
    EXPECT_EQ(q.AddList(nullptr, 3, &lStop), 0);
    EXPECT_EQ(lStop, -9);
    // Capacity 4 has three places, so the fourth record is refused and the ring is full for the
    // next check.
    EXPECT_EQ(q.AddList(a, 4, &lStop), 3);
    EXPECT_EQ(lStop, -6);
    EXPECT_EQ(q.AddList(nullptr, 3, &lStop), 0);
    EXPECT_EQ(lStop, -6) << "full comes first, as in Add";
    EXPECT_EQ(q.GetList(nullptr, 3, &lStop), 0);
    EXPECT_EQ(lStop, -9);
    // This address is not null, yet it is no usable destination either: the call has to answer -9
    // instead of writing there.
    EXPECT_EQ(q.GetList(reinterpret_cast<NetAlmItem*>(uintptr_t{16}), 3, &lStop), 0);
    EXPECT_EQ(lStop, -9);
    NetAlmItem out[4] = {};
    EXPECT_EQ(q.GetList(out, 4, nullptr), 3) << "the stop code is optional";
    // Records 0 to 2 come out complete, so the refused GetList calls above took nothing.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(SeqOf(out[i]), i);
}

// Three records in a ring of seven places leave something to take and room to add, so only the
// held counter can stop the lists.
TEST(QueueList, HeldCounterStopsAListAtOnce) {
    QueueAndView qv;
    ASSERT_NO_FATAL_FAILURE(qv.Create("qlistlock", 8));
    SharedQ& q = qv.q;
    QueueHeader* pH = qv.view.Get();
    NetAlmItem a[3] = {MakeSeqItem(1, 0), MakeSeqItem(1, 1), MakeSeqItem(1, 2)};
    ASSERT_EQ(q.AddList(a, 3, nullptr), 3);
    QorTest::SetSleepHook(CountSleep);
    int32_t lStop = 0;
    // The counter is set through the view, as another party holding it would leave it.
    ZikQueueDetail::Exchange(pH->lWriteLock, 1);
    g_nSleeps = 0;
    EXPECT_EQ(q.AddList(a, 3, &lStop), 0);
    EXPECT_EQ(lStop, -8);
    // The five pauses are for the whole list, not for each of its three records.
    EXPECT_EQ(g_nSleeps.load(), 5);
    // The write counter is freed before the read counter is taken, so each call meets just one
    // held counter.
    ZikQueueDetail::Exchange(pH->lWriteLock, 0);
    ZikQueueDetail::Exchange(pH->lReadLock, 1);
    g_nSleeps = 0;
    EXPECT_EQ(q.GetList(a, 3, &lStop), 0);
    EXPECT_EQ(lStop, -8);
    EXPECT_EQ(g_nSleeps.load(), 5);
    EXPECT_EQ(ZikQueueDetail::Load(pH->lReadPos), 0);
    EXPECT_EQ(ZikQueueDetail::Load(pH->lWritePos), 3);
    ZikQueueDetail::Exchange(pH->lReadLock, 0);
    QorTest::Reset();
    EXPECT_EQ(q.GetList(a, 3, &lStop), 3);
    // Both counters are back at 0, so the finished operations gave back what they took.
    EXPECT_EQ(ZikQueueDetail::Load(pH->lReadLock), 0);
    EXPECT_EQ(ZikQueueDetail::Load(pH->lWriteLock), 0);
}

// ---- -10: an exception inside an operation ------------------------------------------------

// A record whose copy or construction throws when the countdown reaches zero, as an
// allocation inside the framework's record types would.
struct FragileItem {
    // A value k lets k assignments pass and makes the next one throw. The throw leaves -1 behind,
    // so it happens once and the following call works without resetting anything.
    static int s_nCopiesLeft;  // -1: never throw
    static int s_nBuildsLeft;
    uint32_t n = 0;
    FragileItem() {
        if (s_nBuildsLeft >= 0 && s_nBuildsLeft-- == 0) throw std::bad_alloc();
    }
    // Copy construction neither counts nor throws; only default construction and assignment use
    // the countdowns.
    FragileItem(const FragileItem&) = default;
    FragileItem& operator=(const FragileItem& o) {
        if (s_nCopiesLeft >= 0 && s_nCopiesLeft-- == 0) throw std::bad_alloc();
        n = o.n;
        return *this;
    }
};
int FragileItem::s_nCopiesLeft = -1;
int FragileItem::s_nBuildsLeft = -1;

class QueueException : public ::testing::Test {
protected:
    // The countdowns are static and outlive a test, so they are disarmed on both sides of it.
    void SetUp() override { FragileItem::s_nCopiesLeft = FragileItem::s_nBuildsLeft = -1; }
    void TearDown() override { SetUp(); }
    // The default constructor used here counts as a build, so records are made while s_nBuildsLeft
    // is -1.
    static FragileItem Item(uint32_t n) {
        FragileItem item;
        item.n = n;
        return item;
    }
};

TEST_F(QueueException, CreateThatThrowsLeavesTheQueueClosed) {
    CZikQueue<FragileItem, ZikPrivate> q;
    // Three slots are built and the fourth throws, so Create fails with part of its ring already
    // made.
    FragileItem::s_nBuildsLeft = 3;  // the fourth slot cannot be built
    EXPECT_EQ(q.Create(10), -10);
    FragileItem::s_nBuildsLeft = -1;
    const FragileItem item = Item(1);
    EXPECT_EQ(q.Add(&item), -1);
    EXPECT_EQ(q.Create(10), 10) << "and buildable again";
}

TEST_F(QueueException, AddAndGetThatThrowGiveTheCounterBack) {
    CZikQueue<FragileItem, ZikPrivate> q;
    ASSERT_EQ(q.Create(5), 5);
    const FragileItem a = Item(1), b = Item(2);
    FragileItem::s_nCopiesLeft = 0;
    EXPECT_EQ(q.Add(&a), -10);
    EXPECT_EQ(q.Add(&a), 0) << "counter given back, position not moved";
    EXPECT_EQ(q.Add(&b), 1);
    FragileItem out;
    FragileItem::s_nCopiesLeft = 0;
    EXPECT_EQ(q.Get(&out), -10);
    // Slot 0 again, so the failed Get did not move the read position.
    EXPECT_EQ(q.Get(&out), 0) << "the record is still there";
    EXPECT_EQ(out.n, 1u);
    EXPECT_EQ(q.Get(&out), 1);
    EXPECT_EQ(out.n, 2u);
}

TEST_F(QueueException, ListsStopAtTheRecordThatThrew) {
    CZikQueue<FragileItem, ZikPrivate> q;
    ASSERT_EQ(q.Create(300), 300);
    std::vector<FragileItem> in(200);
    for (uint32_t i = 0; i < in.size(); ++i) in[i].n = i;
    int32_t lStop = 0;
    // Records 0 to 129 are copied and number 130 throws. What was copied before it stays queued,
    // so the caller goes on at in.data() + 130.
    FragileItem::s_nCopiesLeft = 130;  // record 130, in the third run
    EXPECT_EQ(q.AddList(in.data(), 200, &lStop), 130);
    EXPECT_EQ(lStop, -10);
    EXPECT_EQ(q.AddList(in.data() + 130, 70, &lStop), 70) << "counter given back";
    EXPECT_EQ(lStop, 0);
    std::vector<FragileItem> out(200);
    FragileItem::s_nCopiesLeft = 77;
    EXPECT_EQ(q.GetList(out.data(), 200, &lStop), 77);
    EXPECT_EQ(lStop, -10);
    // Of the 200 records 77 are gone, so 123 are left. They fill the rest of out, and the empty
    // ring ends the list with -7.
    EXPECT_EQ(q.GetList(out.data() + 77, 200, &lStop), 123);
    EXPECT_EQ(lStop, -7);
    for (uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].n, i) << "each record once, in order";
}

}  // namespace
