// The alarm queue, one record at a time, in both storage modes; then what only the shared
// mode has: sections, their failures, and a header that another process wrote.
#include "support/SeamTest.h"
#include "support/TestSupport.h"
#include "test_queue_common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

using QorTestSupport::UniqueName;

namespace {

using PrivQ = CZikQueue<AlmAckItem, ZikPrivate>;

template <typename Q>
struct Kind;

template <>
struct Kind<SharedQ> {
    using Item = NetAlmItem;
    static int32_t Create(SharedQ& q, int32_t lCap) { return q.Create(lCap, UniqueName("qtest")); }
    static Item Make(uint32_t n) { return MakeSeqItem(5, n); }
    static uint32_t Seq(const Item& item) {
        uint32_t nProducer = 0;
        const uint32_t nSeq = SeqOf(item, &nProducer);
        EXPECT_EQ(nProducer, 5u);
        return nSeq;
    }
};

template <>
struct Kind<PrivQ> {
    using Item = AlmAckItem;
    static int32_t Create(PrivQ& q, int32_t lCap) { return q.Create(lCap); }
    static Item Make(uint32_t n) {
        AlmAckItem item;
        item.dwAlmTagID = n;
        item.tmOccurTime = CMsTime(static_cast<int32_t>(n * 7919u), static_cast<int16_t>(n % 1000));
        return item;
    }
    static uint32_t Seq(const Item& item) {
        EXPECT_TRUE(item.tmOccurTime == Make(item.dwAlmTagID).tmOccurTime) << "record bytes mixed up";
        return item.dwAlmTagID;
    }
};

template <typename Q>
class QueueBoth : public QorTestSupport::CSeamTest {
protected:
    using K = Kind<Q>;
    using Item = typename K::Item;

    static int32_t Add(Q& q, uint32_t n) {
        const Item item = K::Make(n);
        return q.Add(&item);
    }
    // The next record's sequence number, or the negative result of Get.
    static int64_t Take(Q& q, int32_t* plSlot = nullptr) {
        Item item{};
        const int32_t l = q.Get(&item);
        if (plSlot != nullptr) *plSlot = l;
        return l < 0 ? l : static_cast<int64_t>(K::Seq(item));
    }
    // The next records, each with its sequence number and the slot it came from.
    static void ExpectTaken(Q& q, std::initializer_list<std::pair<int64_t, int32_t>> seqsAndSlots) {
        for (const auto& [nSeq, lSlot] : seqsAndSlots) {
            int32_t lGot = -100;
            EXPECT_EQ(Take(q, &lGot), nSeq);
            EXPECT_EQ(lGot, lSlot) << "the slot of record " << nSeq;
        }
    }
};

using BothModes = ::testing::Types<SharedQ, PrivQ>;
TYPED_TEST_SUITE(QueueBoth, BothModes);

TYPED_TEST(QueueBoth, CapacityDecidesHowManyRecordsFit) {
    struct Case {
        int32_t lCap;
        int32_t lCreate;  // result of Create
    };
    const Case cases[] = {{-7, -5}, {0, -5}, {1, -5}, {2, 2}, {3, 3}, {17, 17}, {2001, 2001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lCap);
        TypeParam q;
        ASSERT_EQ(TestFixture::K::Create(q, c.lCap), c.lCreate);
        if (c.lCreate < 0) {
            EXPECT_EQ(this->Add(q, 1), -1) << "a refused Create leaves the queue closed";
            continue;
        }
        for (int32_t i = 0; i < c.lCap - 1; ++i) ASSERT_EQ(this->Add(q, static_cast<uint32_t>(i)), i);
        EXPECT_EQ(this->Add(q, 999999), -6) << "cap - 1 records fill the ring";
        for (int32_t i = 0; i < c.lCap - 1; ++i) ASSERT_EQ(this->Take(q), i);
        EXPECT_EQ(this->Take(q), -7) << "the refused record was not stored";
    }
}

TYPED_TEST(QueueBoth, SlotsCountFromZeroAndWrapAfter2000Pairs) {
    TypeParam q;
    ASSERT_EQ(TestFixture::K::Create(q, 2001), 2001);
    EXPECT_EQ(this->Add(q, 10), 0);
    EXPECT_EQ(this->Add(q, 11), 1);
    this->ExpectTaken(q, {{10, 0}, {11, 1}});
    int32_t lSlot = -100;
    for (uint32_t i = 2; i < 2000; ++i) {
        ASSERT_EQ(this->Add(q, 100 + i), static_cast<int32_t>(i));
        ASSERT_EQ(this->Take(q, &lSlot), 100 + i);
        ASSERT_EQ(lSlot, static_cast<int32_t>(i));
    }
    // Both positions stand at 2000, the last slot.
    EXPECT_EQ(this->Add(q, 7000), 2000);
    EXPECT_EQ(this->Add(q, 7001), 0);
    EXPECT_EQ(this->Add(q, 7002), 1);
    this->ExpectTaken(q, {{7000, 2000}, {7001, 0}, {7002, 1}});
    EXPECT_EQ(this->Take(q), -7);
}

TYPED_TEST(QueueBoth, EmptyGetChangesNothing) {
    TypeParam q;
    ASSERT_EQ(TestFixture::K::Create(q, 5), 5);
    EXPECT_EQ(this->Take(q), -7);
    EXPECT_EQ(this->Add(q, 1), 0);
    EXPECT_EQ(this->Take(q), 1);
    EXPECT_EQ(this->Take(q), -7);
    EXPECT_EQ(this->Take(q), -7);
    EXPECT_EQ(this->Add(q, 2), 1) << "the failed Gets did not move the positions";
    this->ExpectTaken(q, {{2, 1}});
}

TYPED_TEST(QueueBoth, BadDestinationIsRefusedAndTheRecordWaits) {
    using Item = typename TestFixture::Item;
    TypeParam q;
    ASSERT_EQ(TestFixture::K::Create(q, 5), 5);
    EXPECT_EQ(q.Get(nullptr), -7) << "an empty queue answers empty before it looks at pItem";
    ASSERT_EQ(this->Add(q, 41), 0);
    ASSERT_EQ(this->Add(q, 42), 1);
    Item* const apBad[] = {nullptr, reinterpret_cast<Item*>(uintptr_t{16})};  // page 0 is never mapped
    for (Item* pBad : apBad) EXPECT_EQ(q.Get(pBad), -9) << pBad;
    EXPECT_EQ(this->Take(q), 41);
    EXPECT_EQ(this->Take(q), 42);
    EXPECT_EQ(q.Add(nullptr), -9) << "Add has nothing to copy";
    EXPECT_EQ(this->Take(q), -7);
    EXPECT_EQ(this->Add(q, 43), 2);
}

TYPED_TEST(QueueBoth, NotReadyBeforeCreateAndAfterRelease) {
    TypeParam q;
    EXPECT_EQ(this->Add(q, 1), -1);
    EXPECT_EQ(this->Take(q), -1);
    q.Release();
    ASSERT_EQ(TestFixture::K::Create(q, 3), 3);
    ASSERT_EQ(this->Add(q, 1), 0);
    q.Release();
    q.Release();
    EXPECT_EQ(this->Add(q, 2), -1);
    EXPECT_EQ(this->Take(q), -1);
    EXPECT_EQ(TestFixture::K::Create(q, 4), 4) << "a released queue can be built again";
    EXPECT_EQ(this->Take(q), -7);
}

TYPED_TEST(QueueBoth, SecondCreateIsRefusedAndKeepsTheStorage) {
    TypeParam q;
    ASSERT_EQ(TestFixture::K::Create(q, 4), 4);
    ASSERT_EQ(this->Add(q, 8), 0);
    EXPECT_EQ(TestFixture::K::Create(q, 9), -2);
    EXPECT_EQ(TestFixture::K::Create(q, 1), -2) << "-2 comes before the capacity test";
    EXPECT_EQ(this->Add(q, 9), 1);
    EXPECT_EQ(this->Add(q, 10), 2);
    EXPECT_EQ(this->Add(q, 11), -6) << "still the old capacity of 4";
    EXPECT_EQ(this->Take(q), 8);
}

// ---- Shared mode only ---------------------------------------------------------------------

using QueueShared = QueueBoth<SharedQ>;

TEST_F(QueueShared, LockCounterHeldMeansBusyFreeBelowOne) {
    QueueAndView qv;
    ASSERT_NO_FATAL_FAILURE(qv.Create("qlock", 4));
    SharedQ& q = qv.q;
    QueueHeader* pH = qv.view.Get();
    struct Case {
        bool bWrite;
        int32_t lCounter;
        bool bBusy;
    };
    const Case cases[] = {{true, 1, true},   {true, 7, true},   {true, 0, false}, {true, -3, false},
                          {false, 1, true},  {false, 2, true},  {false, 0, false}, {false, -1, false}};
    QorTest::SetSleepHook(CountSleep);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.bWrite ? "write" : "read") << " counter " << c.lCounter);
        ASSERT_GE(Add(q, 1), 0);
        const int32_t r0 = ZikQueueDetail::Load(pH->lReadPos), w0 = ZikQueueDetail::Load(pH->lWritePos);
        int32_t& lCounter = c.bWrite ? pH->lWriteLock : pH->lReadLock;
        ZikQueueDetail::Exchange(lCounter, c.lCounter);
        g_nSleeps = 0;
        const int32_t l = c.bWrite ? Add(q, 2) : static_cast<int32_t>(Take(q));
        if (c.bBusy) {
            EXPECT_EQ(l, -8);
            EXPECT_EQ(g_nSleeps.load(), 5) << "five attempts, a yield after each";
            EXPECT_EQ(ZikQueueDetail::Load(pH->lReadPos), r0);
            EXPECT_EQ(ZikQueueDetail::Load(pH->lWritePos), w0);
        } else {
            EXPECT_GE(l, 0);
            EXPECT_EQ(g_nSleeps.load(), 0);
        }
        // A busy counter is left alone; a free one is taken and given back as 0, never below.
        EXPECT_EQ(ZikQueueDetail::Load(lCounter), c.bBusy ? c.lCounter : 0);
        ZikQueueDetail::Exchange(lCounter, 0);
        while (Take(q) >= 0) {
        }
    }
}

TEST_F(QueueShared, OpenFindsTheCreatorsRecordsInOrder) {
    const std::string strName = UniqueName("qopen");
    SharedQ creator, opener;
    EXPECT_EQ(opener.Open(strName), -3) << "nobody created it yet";
    ASSERT_EQ(creator.Create(2001, strName), 2001);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(Add(creator, i), static_cast<int32_t>(i));
    ASSERT_EQ(opener.Open(strName), 2001);
    EXPECT_EQ(opener.Open(strName), -2);
    EXPECT_EQ(opener.Create(2001, strName), -2);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Take(opener), i);
    EXPECT_EQ(Take(creator), -7) << "one ring seen through two views";
    EXPECT_EQ(Add(opener, 77), 5);
    EXPECT_EQ(Take(creator), 77);
}

TEST_F(QueueShared, SectionLivesWhileAnyQueueHoldsIt) {
    const std::string strName = UniqueName("qlife");
    SharedQ creator, opener, late;
    ASSERT_EQ(creator.Create(10, strName), 10);
    ASSERT_EQ(opener.Open(strName), 10);
    creator.Release();
    EXPECT_EQ(late.Open(strName), 10) << "the opener still holds it";
    late.Release();
    opener.Release();
    EXPECT_EQ(late.Open(strName), -3) << "the last holder let go";
}

// A host that creates the section again while others hold it (a restart) keeps what waits in
// an intact ring, and rebuilds one whose header no longer describes it.
TEST_F(QueueShared, CreateOverALiveSectionKeepsAnIntactRingAndRebuildsABrokenOne) {
    struct Case {
        const char* pszWhat;
        size_t nWord;  // header word forged before the new Create, as offsetof / 4
        int32_t lForged;
        bool bKept;
    };
    const Case cases[] = {
        {"intact", 0, 1, true},  // read position 1 of 0..3: in range
        {"other capacity", 4, 1000, false},
        {"read position past the ring", 0, 2001, false},
        {"negative write position", 1, -4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const std::string strName = UniqueName("qrecreate");
        SharedQ creator, holder;
        ASSERT_EQ(creator.Create(2001, strName), 2001);
        for (uint32_t i = 0; i < 4; ++i) ASSERT_GE(Add(creator, i), 0);
        ASSERT_EQ(holder.Open(strName), 2001);
        creator.Release();
        CMappedSection raw;
        ASSERT_TRUE(raw.Open(strName));
        ZikQueueDetail::Exchange(reinterpret_cast<int32_t*>(raw.View())[c.nWord], c.lForged);
        SharedQ again;
        EXPECT_EQ(again.Create(2001, strName), 2001);
        if (c.bKept) {
            EXPECT_EQ(again.WaitingAtCreate(), 3);
            for (int64_t i = 1; i < 4; ++i) EXPECT_EQ(Take(again), i) << "kept in order";
        } else {
            EXPECT_EQ(again.WaitingAtCreate(), 0);
        }
        EXPECT_EQ(Take(again), -7);
        EXPECT_EQ(Take(holder), -7) << "the holder sees the same ring";
        EXPECT_GE(Add(holder, 9), 0);
        EXPECT_EQ(Take(again), 9);
    }
}

// The counters of a section found alive: what no live holder has is freed, what a live holder
// or another protocol may have stays, so a restart never lets a second holder in.
// The watch's looks, through the sleep hook: on the third, a live plain-counter party moves
// the counters (takes them again) to g_lMovesTo, when that is not 0.
QueueHeader* g_pWatched = nullptr;
int32_t g_lMovesTo = 0;
int g_nLooks = 0;
void MoveOnThirdLook(uint32_t) {
    if (++g_nLooks == 3 && g_lMovesTo != 0) {
        ZikQueueDetail::Exchange(g_pWatched->lWriteLock, g_lMovesTo);
        ZikQueueDetail::Exchange(g_pWatched->lReadLock, g_lMovesTo);
    }
}

TEST_F(QueueShared, CreateOverALiveSectionFreesOnlyCountersNoLiveHolderHas) {
    const std::string strName = UniqueName("qrecounter");
    SharedQ creator, holder;
    ASSERT_EQ(creator.Create(2001, strName), 2001);
    ASSERT_EQ(holder.Open(strName), 2001);
    CMappedSection gone;
    ASSERT_TRUE(gone.Open(strName));
    const int32_t lGoneMark = QorPlatform::SectionHolderMark(gone.Section());
    ASSERT_TRUE(QorPlatform::IsHolderMark(lGoneMark));
    gone.Close();
    CMappedSection live;
    ASSERT_TRUE(live.Open(strName));
    const int32_t lLiveMark = QorPlatform::SectionHolderMark(live.Section());
    struct Case {
        int32_t lCounter;
        int32_t lMovesTo;  // a plain value that moves during the watch: a live party's
        int32_t lAfter;
    };
    // A plain 1 that stays the same over the whole watch is a dead counter-only party's.
    const Case cases[] = {{lGoneMark, 0, 0}, {-1, 0, 0}, {lLiveMark, 0, lLiveMark}, {1, 0, 0}, {1, 2, 2}};
    QueueHeader* pH = static_cast<QueueHeader*>(live.View());
    g_pWatched = pH;
    QorTest::SetSleepHook(&MoveOnThirdLook);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lCounter << " moving to " << c.lMovesTo);
        creator.Release();
        g_lMovesTo = c.lMovesTo;
        g_nLooks = 0;
        ZikQueueDetail::Exchange(pH->lWriteLock, c.lCounter);
        ZikQueueDetail::Exchange(pH->lReadLock, c.lCounter);
        ASSERT_EQ(creator.Create(2001, strName), 2001);
        EXPECT_EQ(ZikQueueDetail::Load(pH->lWriteLock), c.lAfter);
        EXPECT_EQ(ZikQueueDetail::Load(pH->lReadLock), c.lAfter);
        EXPECT_EQ(g_nLooks > 0, c.lCounter == 1) << "only a plain hold is watched";
    }
}

// Within one process two handles carry two marks: a counter that keeps the mark of a handle
// still open is busy, and is taken over once that handle is closed.
TEST_F(QueueShared, CounterOfAGoneHolderIsTakenOverAndOfALiveOneNever) {
    const std::string strName = UniqueName("qmark");
    SharedQ q;
    ASSERT_EQ(q.Create(8, strName), 8);
    ASSERT_GE(Add(q, 1), 0);
    for (bool bWrite : {true, false}) {
        SCOPED_TRACE(bWrite ? "write" : "read");
        CMappedSection holder;
        ASSERT_TRUE(holder.Open(strName));
        QueueHeader* pH = static_cast<QueueHeader*>(holder.View());
        int32_t& lCounter = bWrite ? pH->lWriteLock : pH->lReadLock;
        const int32_t lMark = QorPlatform::SectionHolderMark(holder.Section());
        ASSERT_TRUE(ZikQueueDetail::CompareSet(lCounter, 0, lMark));
        EXPECT_EQ(bWrite ? Add(q, 2) : static_cast<int32_t>(Take(q)), -8) << "the holder lives";
        EXPECT_EQ(ZikQueueDetail::Load(lCounter), lMark);
        CMappedSection observer;
        ASSERT_TRUE(observer.Open(strName));
        QueueHeader* pSeen = static_cast<QueueHeader*>(observer.View());
        holder.Close();
        EXPECT_GE(bWrite ? Add(q, 2) : static_cast<int32_t>(Take(q)), 0) << "taken over from the gone holder";
        EXPECT_EQ(ZikQueueDetail::Load(bWrite ? pSeen->lWriteLock : pSeen->lReadLock), 0) << "and given back";
    }
}

TEST_F(QueueShared, FailedSystemCallsLeaveTheQueueClosed) {
    using QorTest::Call;
    struct Case {
        Call call;
        bool bOpen;  // Open rather than Create fails
        int32_t lResult;
    };
    const Case cases[] = {{Call::CreateSection, false, -3},
                          {Call::MapSection, false, -4},
                          {Call::OpenSection, true, -3},
                          {Call::MapSection, true, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lResult);
        const std::string strName = UniqueName("qfail");
        SharedQ creator;
        if (c.bOpen) {
            ASSERT_EQ(creator.Create(7, strName), 7);
        }
        SharedQ q;
        QorTest::FailNext(c.call);
        EXPECT_EQ(c.bOpen ? q.Open(strName) : q.Create(7, strName), c.lResult);
        EXPECT_EQ(Add(q, 1), -1);
        EXPECT_EQ(Take(q), -1);
        if (!c.bOpen) {
            SharedQ probe;
            EXPECT_EQ(probe.Open(strName), -3) << "the section handle was closed again";
        }
        EXPECT_EQ(c.bOpen ? q.Open(strName) : q.Create(7, strName), 7) << "nothing was left half-built";
    }
}

TEST_F(QueueShared, CapacityTooLargeForAnySectionIsRefused) {
    SharedQ q;
    EXPECT_EQ(q.Create(0x7FFFFFFF, UniqueName("qhuge")), -3);
    EXPECT_EQ(Add(q, 1), -1);
}

TEST_F(QueueShared, CreateRefusesAForeignSectionTooSmallForItsSlots) {
    const std::string strName = UniqueName("qsmall");
    CMappedSection raw;
    ASSERT_TRUE(raw.Create(strName, 8192));
    std::memset(raw.View(), 0xAB, 8192);
    // 8192 bytes hold 510 slots on every platform (a page-rounded view is no bigger).
    const int32_t lTooMany = static_cast<int32_t>((raw.Size() - 20) / 16) + 1;
    SharedQ q;
    EXPECT_EQ(q.Create(lTooMany, strName), -4);
    EXPECT_EQ(static_cast<unsigned char*>(raw.View())[0], 0xAB) << "nothing written";
    EXPECT_EQ(q.Create(510, strName), 510);
    EXPECT_EQ(Take(q), -7);
}

// A section that another process built claims a capacity: Open takes it only when the section
// holds the header and every slot claimed, and the capacity makes a ring.
TEST_F(QueueShared, OpenRefusesAHeaderTheSectionCannotHold) {
    struct Case {
        uint32_t dwBytes;  // section size asked for
        int32_t lCap;      // capacity written into the header (when the view has one)
        int32_t lExpect;   // 0: accepted, returns lCap
    };
    // The platform may round the view up to whole pages; slots are counted in what it maps.
    const Case cases[] = {
        {4096, 254, 0},          // 20 + 16 * 254 = 4084 fits
        {4096, 255, -4},         // 4100 does not
        {4096, 0x7FFFFFFF, -4},  // nor anything huge
        {4096, 2, 0},  {4096, 1, -3}, {4096, 0, -3}, {4096, -5, -3},
        {8192, 510, 0},  {8192, 511, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwBytes << " bytes, capacity " << c.lCap);
        const std::string strName = UniqueName("qforeign");
        CMappedSection raw;
        ASSERT_TRUE(raw.Create(strName, c.dwBytes));
        ASSERT_EQ(raw.Size(), c.dwBytes) << "page-sized sections map exactly";
        std::vector<unsigned char> image(raw.Size(), 0x5C);
        QueueHeader h{0, 0, 0, 0, c.lCap};
        std::memcpy(image.data(), &h, sizeof h);
        std::memcpy(raw.View(), image.data(), image.size());
        SharedQ q;
        EXPECT_EQ(q.Open(strName), c.lExpect == 0 ? c.lCap : c.lExpect);
        if (c.lExpect != 0) {
            EXPECT_EQ(Add(q, 1), -1) << "refused: the queue stays closed";
            EXPECT_EQ(std::memcmp(raw.View(), image.data(), image.size()), 0) << "refused: nothing touched";
        }
    }
}

TEST_F(QueueShared, OpenRefusesASectionSmallerThanItsHeader) {
    const std::string strName = UniqueName("qtiny");
    CMappedSection raw;
    ASSERT_TRUE(raw.Create(strName, 8));
    SharedQ q;
    const int32_t l = q.Open(strName);
    if (raw.Size() < 20) {
        EXPECT_EQ(l, -4);
    } else {
        // A page-rounded view: the header reads from the zero-filled rest of the page.
        EXPECT_EQ(l, -3);
    }
    EXPECT_EQ(Add(q, 1), -1);
    EXPECT_EQ(Take(q), -1);
}

// What another process may leave in the header of a live section: each operation must see
// it is out of range before it indexes a slot, answer -1, write nothing and give its counter back.
TEST_F(QueueShared, AddAndGetRefuseAHeaderOutOfRange) {
    QueueAndView qv;
    ASSERT_NO_FATAL_FAILURE(qv.Create("qbadhdr", 8));
    SharedQ& q = qv.q;
    unsigned char* const pView = qv.view.Bytes();
    ASSERT_EQ(Add(q, 1), 0);
    ASSERT_EQ(Add(q, 2), 1);
    struct Case {
        const char* pszWhat;
        QueueHeader h;
    };
    const Case cases[] = {
        {"capacity 0, as while re-created", {1, 2, 0, 0, 0}},
        {"capacity 1", {0, 0, 0, 0, 1}},
        {"capacity negative", {1, 2, 0, 0, -8}},
        {"capacity beyond the mapped slots", {1, 2, 0, 0, 9}},
        {"capacity huge", {1, 2, 0, 0, 0x7FFFFFFF}},
        {"read position negative", {-1, 2, 0, 0, 8}},
        {"read position at capacity", {8, 2, 0, 0, 8}},
        {"write position negative", {1, -2, 0, 0, 8}},
        {"write position beyond capacity", {1, 100, 0, 0, 8}},
        {"both positions beyond a shrunk capacity", {5, 6, 0, 0, 4}},
        {"minimum int positions", {INT32_MIN, INT32_MIN, 0, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::memcpy(pView, &c.h, sizeof c.h);
        std::vector<unsigned char> before(pView, pView + 20 + 16 * 8);
        NetAlmItem item = MakeSeqItem(5, 3);
        EXPECT_EQ(q.Add(&item), -1);
        EXPECT_EQ(q.Get(&item), -1);
        int32_t lStop = 0;
        EXPECT_EQ(q.AddList(&item, 1, &lStop), 0);
        EXPECT_EQ(lStop, -1);
        EXPECT_EQ(q.GetList(&item, 1, &lStop), 0);
        EXPECT_EQ(lStop, -1);
        EXPECT_EQ(std::memcmp(pView, before.data(), before.size()), 0)
            << "no slot or header word written, both counters back at 0";
    }
    // A sound header again: the queue works on.
    const QueueHeader good{0, 2, 0, 0, 8};
    std::memcpy(pView, &good, sizeof good);
    EXPECT_EQ(Take(q), 1);
    EXPECT_EQ(Take(q), 2);
}

}  // namespace
