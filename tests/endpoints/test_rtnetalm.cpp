// The real-time endpoint in one process: the section and the event it makes, the -101 guard,
// and the batches GetNetAlmList takes, with their byte counts and what stays queued. An
// operator side is played by a queue of our own opened on the same section.
#include "QorNetAlm/zikqueuetempl.h"
#include "support/MappedSection.h"
#include "support/SeamTest.h"
#include "test_endpoints_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

using namespace EndpointTest;

namespace {

using SharedQ = CZikQueue<NetAlmItem, ZikShared>;

// The operator endpoint of the fixture stays idle: our queue plays that side.
class RTNetAlmTest : public EndpointFixture {
protected:
    // Releases our view before the base teardown runs. As a member, m_op is destroyed only after
    // TearDown, so without this call it would still hold the section while the fixture cleans up.
    void TearDown() override {
        m_op.Release();
        EndpointFixture::TearDown();
    }
    // The endpoint up, and our own operator-side queue on its section.
    void InitAndOpen() {
        // The endpoint must go first, because it creates the section and our queue only opens an
        // existing one. An ASSERT here leaves just this helper, so the calling test still runs on
        // after a failure.
        ASSERT_EQ(1, m_pRT->InitRTNetAlm());
        ASSERT_EQ(2001, m_op.Open("QORNETALM_MEM"));
    }
    // Adds nCount records of producer 1 with consecutive sequence numbers from nFirst, so
    // Queue(100, 1) adds the single number 100. A negative result from Add, such as -6 on a full
    // queue, stops the loop.
    void Queue(uint32_t nFirst, uint32_t nCount) {
        for (uint32_t i = 0; i < nCount; ++i) {
            const NetAlmItem item = MakeSeqItem(1, nFirst + i);
            ASSERT_GE(m_op.Add(&item), 0) << i;
        }
    }
    // What is still queued, taken out through our own queue.
    std::vector<uint32_t> Remaining() {
        std::vector<uint32_t> seqs;
        NetAlmItem item;
        while (m_op.Get(&item) >= 0) seqs.push_back(AlmTagIDTag(item.dwAlmTagID));
        return seqs;
    }

    // While this queue is open it also keeps the section alive after the endpoint closes its own
    // side.
    SharedQ m_op;
};

TEST_F(RTNetAlmTest, RuntimeClassIsNamedAndNotCreatableByName) { ExpectNamedAndNotCreatable(*m_pRT, "CRTNetAlm"); }

TEST_F(RTNetAlmTest, ConstructionTouchesNoKernelObject) {
    EXPECT_EQ(0, m_pRT->m_bInit);
    EXPECT_EQ(nullptr, m_pRT->m_hNetAlmEvent);
    EXPECT_EQ(nullptr, QorPlatform::OpenSection("QORNETALM_MEM"));
    EXPECT_EQ(nullptr, QorPlatform::OpenPresenceEvent("QORNETALM_EVT"));
}

TEST_F(RTNetAlmTest, GuardReturnsMinus101AndLeavesReSizeBeforeInitAndAfterClose) {
    NetAlmItem list[4];
    for (int nPhase = 0; nPhase < 2; ++nPhase) {
        SCOPED_TRACE(nPhase == 0 ? "before init" : "after close");
        if (nPhase == 1) {
            ASSERT_EQ(1, m_pRT->InitRTNetAlm());
            m_pRT->CloseRTNetAlm();
        }
        // The marker shows whether the call wrote anything: even a written 0 would fail the
        // comparison below.
        uint32_t dwReSize = kUntouched;
        EXPECT_EQ(-101, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
        EXPECT_EQ(kUntouched, dwReSize);
        // Still -101 with nothing but null and zero arguments, so the guard decides before the
        // arguments matter.
        EXPECT_EQ(-101, m_pRT->GetNetAlmList(nullptr, 0, nullptr, 0));
    }
}

TEST_F(RTNetAlmTest, InitCreatesTheEmptySectionOf2001SlotsAndASignalledEvent) {
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ(1, m_pRT->m_bInit);
    EXPECT_NE(nullptr, m_pRT->m_hNetAlmEvent);

    QorPlatform::Handle hSection = QorPlatform::OpenSection("QORNETALM_MEM");
    ASSERT_NE(nullptr, hSection);
    uint32_t dwMapped = 0;
    const void* pView = QorPlatform::MapSectionReadOnly(hSection, &dwMapped);
    ASSERT_NE(nullptr, pView);
    // A 20-byte header plus 2001 slots of 16 bytes is 32036. It is a lower bound because a mapping
    // may be rounded up to whole pages.
    EXPECT_GE(dwMapped, 32036u);
    QueueHeader header;
    std::memcpy(&header, pView, sizeof header);
    // 2001 slots take 2000 records: the full-queue test below gets -6 for the next one.
    EXPECT_EQ(2001, header.lCapacity);
    EXPECT_EQ(0, header.lReadPos);
    EXPECT_EQ(0, header.lWritePos);
    const unsigned char* pSlots = static_cast<const unsigned char*>(pView) + 20;
    EXPECT_EQ(std::vector<unsigned char>(16 * 2001, 0), std::vector<unsigned char>(pSlots, pSlots + 16 * 2001));
    QorPlatform::UnmapSection(pView);
    QorPlatform::CloseHandle(hSection);

    QorPlatform::Handle hEvent = QorPlatform::OpenPresenceEvent("QORNETALM_EVT");
    ASSERT_NE(nullptr, hEvent);
    EXPECT_EQ(QorPlatform::WaitResult::Signalled, QorPlatform::WaitEvent(hEvent, 0));
    // A second wait with no timeout would fail on an auto-reset event, since the first wait would
    // have used up the signal.
    EXPECT_EQ(QorPlatform::WaitResult::Signalled, QorPlatform::WaitEvent(hEvent, 0)) << "never reset";
    QorPlatform::CloseHandle(hEvent);
}

TEST_F(RTNetAlmTest, SectionThatCannotBeCreatedMeansNoEventEither) {
    // Only the next creation fails, which is why the second Init in this test can succeed.
    QorTest::FailNext(QorTest::Call::CreateSection);
    EXPECT_EQ(0, m_pRT->InitRTNetAlm());
    EXPECT_EQ(0, m_pRT->m_bInit);
    EXPECT_EQ(nullptr, QorPlatform::OpenPresenceEvent("QORNETALM_EVT")) << "the event comes after the queue";
    EXPECT_EQ(1, m_pRT->InitRTNetAlm()) << "a later call tries again";
}

// An Init that fails part-way leaves nothing behind: the next one can succeed.
TEST_F(RTNetAlmTest, EventThatCannotBeCreatedLeavesNothingAndTheNextInitSucceeds) {
    QorTest::FailNext(QorTest::Call::CreatePresenceEvent);
    EXPECT_EQ(0, m_pRT->InitRTNetAlm());
    EXPECT_EQ(0, m_pRT->m_bInit);
    EXPECT_EQ(nullptr, m_pRT->m_hNetAlmEvent);
    // With no holder left the name is gone and Open gives -3. A queue still held by the endpoint
    // would let this Open succeed.
    EXPECT_EQ(-3, m_op.Open("QORNETALM_MEM")) << "the queue built before the event failed was let go";
    NetAlmItem list[2];
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(-101, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    EXPECT_EQ(1, m_pRT->InitRTNetAlm()) << "a host that polls Init gets there";
}

TEST_F(RTNetAlmTest, SecondInitKeepsTheQueueAndItsRecords) {
    InitAndOpen();
    Queue(0, 3);
    QorPlatform::Handle hFirst = m_pRT->m_hNetAlmEvent;
    EXPECT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ(hFirst, m_pRT->m_hNetAlmEvent);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Remaining());
}

// A restart behind an operator side that held the section: what was accepted is still there.
TEST_F(RTNetAlmTest, CloseAndInitKeepTheRecordsThatAnotherHolderKeptAlive) {
    InitAndOpen();
    Queue(0, 7);
    m_pRT->CloseRTNetAlm();
    EXPECT_EQ(0, m_pRT->m_bInit);
    EXPECT_EQ(nullptr, m_pRT->m_hNetAlmEvent);
    m_pRT->CloseRTNetAlm();  // again: harmless
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    // Our open queue kept the section in existence through the close, so Init attaches to it and
    // finds the 7 records waiting instead of starting empty.
    EXPECT_EQ(7, m_pRT->m_NetAlmQueue.WaitingAtCreate());
    Queue(100, 1);  // our view is still the very section the endpoint drains
    NetAlmItem list[10];
    uint32_t dwReSize = kUntouched;
    // Seven old records and the new one make 8 * 16 = 128 bytes, with room for 160.
    ASSERT_EQ(128, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(i, AlmTagIDTag(list[i].dwAlmTagID));
    EXPECT_EQ(100u, AlmTagIDTag(list[7].dwAlmTagID));
}

// One row of the batch table. When the list fills up, nResult is dwSize itself, remainder
// included: 95 bytes take 5 records and report 95. When the queue runs empty first, it is nTaken *
// 16.
struct BatchCase {
    const char* pszName;
    uint32_t nQueued;
    uint32_t dwSize;
    int nResult;          // also the word at dwReSize
    uint32_t nTaken;      // records written to the list, from the oldest
    uint32_t nRemaining;  // still queued afterwards
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const BatchCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class RTNetAlmBatch : public RTNetAlmTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(RTNetAlmBatch, TakesWhatFitsAndReportsTheBytes) {
    const BatchCase& c = GetParam();
    InitAndOpen();
    Queue(0, c.nQueued);
    // At least two places lie beyond what dwSize covers: 40 bytes give 40 / 16 + 2 = 4 places, of
    // which 2 are filled.
    std::vector<NetAlmItem> list(c.dwSize / 16 + 2);
    // Producer 9 never appears in the queue, so a guard place can't be mistaken for a copied
    // record.
    const NetAlmItem guard = MakeSeqItem(9, 999);
    for (NetAlmItem& item : list) item = guard;
    uint32_t dwReSize = kUntouched;
    // The last argument is nonzero here and 0 in the other tests; the expected results don't
    // depend on it.
    EXPECT_EQ(c.nResult, m_pRT->GetNetAlmList(list.data(), c.dwSize, &dwReSize, 0x12345678));
    EXPECT_EQ(static_cast<uint32_t>(c.nResult), dwReSize);
    for (uint32_t i = 0; i < c.nTaken; ++i) {
        EXPECT_TRUE(SameBytes(MakeSeqItem(1, i), list[i])) << "record " << i;
    }
    // This also catches a partly written record: with 40 bytes, the 8 left over must stay unused.
    for (size_t i = c.nTaken; i < list.size(); ++i) EXPECT_TRUE(SameBytes(guard, list[i])) << "place " << i;
    EXPECT_EQ(c.nRemaining, Remaining().size());
}

// Rows cover both ways a batch ends. 40000 bytes have room for 2500 records, but the queue runs
// empty at 2000 and reports 32000; 700 queued into 4800 bytes fills 300 places and leaves 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, RTNetAlmBatch,
    ::testing::Values(BatchCase{"EmptyQueue", 0, 160, 0, 0, 0},
                      BatchCase{"FiveIntoRoomForTen", 5, 160, 80, 5, 0},
                      BatchCase{"FiveIntoRoomForTwoAndAHalf", 5, 40, 40, 2, 3},
                      BatchCase{"ExactlyFive", 5, 80, 80, 5, 0},
                      BatchCase{"FiveWholeAndARemainder", 5, 95, 95, 5, 0},
                      BatchCase{"SizeZero", 5, 0, 0, 0, 5},
                      BatchCase{"SizeBelowOneRecord", 5, 15, 15, 0, 5},
                      BatchCase{"FullQueueAtOnce", 2000, 32000, 32000, 2000, 0},
                      BatchCase{"FullQueueIntoMoreRoom", 2000, 40000, 32000, 2000, 0},
                      BatchCase{"MoreThanOneLockRun", 700, 16 * 300, 16 * 300, 300, 400}),
    QorTestSupport::CaseName<BatchCase>);

TEST_F(RTNetAlmTest, FullQueueDrainsInOneCallThenTheNextReturnsZero) {
    InitAndOpen();
    Queue(0, 2000);
    const NetAlmItem extra = MakeSeqItem(1, 5000);
    // The refused record must not disturb the 2000 already queued, which the loop below compares
    // byte for byte.
    EXPECT_EQ(-6, m_op.Add(&extra));
    std::vector<NetAlmItem> list(2000);
    uint32_t dwReSize = 0;
    EXPECT_EQ(32000, m_pRT->GetNetAlmList(list.data(), 32000, &dwReSize, 0));
    for (uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(SameBytes(MakeSeqItem(1, i), list[i])) << i;
    EXPECT_EQ(0, m_pRT->GetNetAlmList(list.data(), 32000, &dwReSize, 0));
    EXPECT_EQ(0u, dwReSize);
}

// 200 rounds of 29 make 5800 records through 2001 slots, so the positions pass the end of the ring
// more than once. Room for 37 exceeds the 29 added, so each call can empty the queue.
TEST_F(RTNetAlmTest, SuccessiveBatchesKeepTheOrderAcrossTheRingsWrap) {
    InitAndOpen();
    uint32_t nNextIn = 0, nNextOut = 0;
    NetAlmItem list[37];
    for (int nRound = 0; nRound < 200; ++nRound) {
        Queue(nNextIn, 29);
        nNextIn += 29;
        uint32_t dwReSize = 0;
        const int n = m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0);
        // An error code fails here too, as dwReSize starts at 0 and a negative result would not
        // match it.
        ASSERT_EQ(static_cast<uint32_t>(n), dwReSize);
        ASSERT_EQ(0, n % 16);
        for (int i = 0; i < n / 16; ++i) {
            uint32_t nProducer = 0, nSeq = 0;
            ASSERT_TRUE(CheckSeqItem(list[i], &nProducer, &nSeq));
            ASSERT_EQ(nNextOut, nSeq);
            ++nNextOut;
        }
    }
    // Equal counters mean that nothing was lost; the check inside the loop has already ruled out
    // gaps, repeats and reordering.
    EXPECT_EQ(nNextIn, nNextOut);
}

TEST_F(RTNetAlmTest, NullReSizeIsSkippedAndTheResultStillComes) {
    InitAndOpen();
    Queue(0, 3);
    NetAlmItem list[8];
    // Three records are taken as one, then two, then none, so the null pointer is passed through
    // both the full-list and the empty-queue ending.
    EXPECT_EQ(16, m_pRT->GetNetAlmList(list, 16, nullptr, 0));  // all places filled
    EXPECT_EQ(32, m_pRT->GetNetAlmList(list, sizeof list, nullptr, 0));  // ran empty
    EXPECT_EQ(0, m_pRT->GetNetAlmList(list, sizeof list, nullptr, 0));
}

TEST_F(RTNetAlmTest, NullListEndsWithMinus9AndLosesNothing) {
    InitAndOpen();
    Queue(0, 2);
    uint32_t dwReSize = kUntouched;
    // The size has to cover at least one record, so that a copy to the list is really due. Both
    // records must still be queued after it fails.
    EXPECT_EQ(-9, m_pRT->GetNetAlmList(nullptr, 32, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), Remaining());
}

TEST_F(RTNetAlmTest, UnwritableListEndsWithMinus9AndLosesNothing) {
    InitAndOpen();
    Queue(0, 2);
    // A read-only view: readable, not writable.
    const QorTestSupport::CReadOnlyPage page(QorTestSupport::UniqueName("rtro"));
    ASSERT_NE(nullptr, page.Section());
    ASSERT_NE(nullptr, page.ReadOnly());
    uint32_t dwReSize = kUntouched;
    // The pointer is neither null nor unreadable, so only a write to it can fail. As with a null
    // list, no record may leave the queue and dwReSize stays as it was.
    EXPECT_EQ(-9, m_pRT->GetNetAlmList(page.As<NetAlmItem>(), 32, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), Remaining());
}

}  // namespace
