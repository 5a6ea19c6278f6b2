// The operator endpoint in one process, with a real-time endpoint beside it and the stand-in
// data client: initialisation step by step, the -101 guard, publishing into the shared queue,
// area lists through the data client, and the acknowledgement relay.
#include "test_endpoints_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "QorNetAlm/zikqueuetempl.h"
#include "support/MappedSection.h"
#include "support/SeamTest.h"

using namespace EndpointTest;

namespace {

using SharedQ = CZikQueue<NetAlmItem, ZikShared>;
using Call = QorTest::Call;

class OPNetAlmTest : public EndpointFixture {};

// ---- Lifecycle ------------------------------------------------------------------------------

TEST_F(OPNetAlmTest, RuntimeClassIsNamedAndNotCreatableByName) { ExpectNamedAndNotCreatable(*m_pOP, "COPNetAlm"); }

TEST_F(OPNetAlmTest, ConstructionOpensAndLoadsNothing) {
    EXPECT_EQ(0, m_pOP->m_bInit);
    EXPECT_EQ(nullptr, m_pOP->m_hNetAlmEvent);
    EXPECT_EQ(0, m_pOP->m_DataClient.IsLoaded());
    EXPECT_TRUE(m_pStandIn->CallLog().empty());
}

TEST_F(OPNetAlmTest, InitReturnsZeroUntilTheRealTimeSideIsUpThenOne) {
    EXPECT_EQ(0, m_pOP->InitOPNetAlm());
    EXPECT_EQ(0, m_pOP->m_bInit);
    EXPECT_EQ(nullptr, m_pOP->m_hNetAlmEvent);
    EXPECT_EQ(0, m_pOP->InitOPNetAlm());
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    EXPECT_EQ(1, m_pOP->m_bInit);
    EXPECT_EQ(nullptr, m_pOP->m_hNetAlmEvent) << "the event is held only while Init looks at it";
}

TEST_F(OPNetAlmTest, InitWithoutTheClientLibraryReturnsZeroThoughTheRealTimeSideIsUp) {
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    MakeLibraryMissing();
    EXPECT_EQ(0, m_pOP->InitOPNetAlm());
    EXPECT_EQ(0, m_pOP->m_bInit);
    EXPECT_EQ(nullptr, m_pOP->m_hNetAlmEvent) << "nothing after the data client step was tried";
    QorTest::SetLibraryRedirect("QorClientD", nullptr);
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
}

TEST_F(OPNetAlmTest, InitWhoseClientDoesNotComeUpReturnsZero) {
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    m_pStandIn->FailNext(QORSTANDIN_WORK, 1);
    EXPECT_EQ(0, m_pOP->InitOPNetAlm());
    EXPECT_EQ(0, m_pOP->m_bInit);
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
}

struct StepCase {
    const char* pszName;
    Call eCall;
};
void PrintTo(const StepCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class OPNetAlmInitStep : public OPNetAlmTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(OPNetAlmInitStep, FailingStepReturnsZeroAndTheNextCallGoesOn) {
    const StepCase& c = GetParam();
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    QorTest::FailNext(c.eCall);
    EXPECT_EQ(0, m_pOP->InitOPNetAlm());
    EXPECT_EQ(0, m_pOP->m_bInit);
    EXPECT_EQ(nullptr, m_pOP->m_hNetAlmEvent) << "a failed Init keeps no event alive";
    uint32_t dwReSize = kUntouched;
    const NetAlmItem item = MakeSeqItem(1, 1);
    EXPECT_EQ(-101, m_pOP->AddNetAlmList(&item, 16, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    EXPECT_EQ(16, m_pOP->AddNetAlmList(&item, 16, &dwReSize, 0));
}

INSTANTIATE_TEST_SUITE_P(Steps, OPNetAlmInitStep,
                         ::testing::Values(StepCase{"OpenEvent", Call::OpenPresenceEvent},
                                           StepCase{"WaitEvent", Call::WaitEvent}, StepCase{"OpenSection", Call::OpenSection},
                                           StepCase{"MapSection", Call::MapSection}),
                         QorTestSupport::CaseName<StepCase>);

TEST_F(OPNetAlmTest, SecondInitReturnsOneWithoutOpeningAnythingAgain) {
    InitBoth();
    QorPlatform::Handle hEvent = m_pOP->m_hNetAlmEvent;
    // Opens that would fail if they were made:
    QorTest::FailNext(Call::OpenPresenceEvent);
    QorTest::FailNext(Call::OpenSection);
    QorTest::FailNext(Call::WaitEvent);
    m_pStandIn->ClearLog();
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    EXPECT_EQ(hEvent, m_pOP->m_hNetAlmEvent);
    EXPECT_EQ(1u, CallsOf(m_pStandIn->CallLog(), "WorkStart").size()) << "the data client is connected again";
    EXPECT_EQ(0u, CallsOf(m_pStandIn->CallLog(), "InitClient").size());
}

TEST_F(OPNetAlmTest, InitialisedEndpointWhoseClientIsLostStillPublishes) {
    InitBoth();
    m_pStandIn->SetState(0);  // the client lost its initialisation
    m_pStandIn->FailNext(QORSTANDIN_INIT, 1);
    EXPECT_EQ(0, m_pOP->InitOPNetAlm());
    EXPECT_EQ(1, m_pOP->m_bInit);
    const NetAlmItem item = MakeSeqItem(1, 42);
    uint32_t dwReSize = 0;
    EXPECT_EQ(16, m_pOP->AddNetAlmList(&item, 16, &dwReSize, 0));
    const std::vector<NetAlmItem> got = Drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(SameBytes(item, got[0]));
}

TEST_F(OPNetAlmTest, CloseOnAFreshEndpointIsHarmlessAndRepeatable) {
    m_pOP->CloseOPNetAlm();
    m_pOP->CloseOPNetAlm();
    EXPECT_EQ(0, m_pOP->m_bInit);
    EXPECT_EQ(nullptr, m_pOP->m_hNetAlmEvent);
    InitBoth();
}

// Every list and acknowledgement operation, as the guard sees it.
void ExpectGuarded(COPNetAlm& op) {
    NetAlmItem net[4] = {};
    AlmAckItem ack[4];
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(-101, op.AddNetAlmList(net, sizeof net, &dwReSize, 0));
    EXPECT_EQ(-101, op.GetAreaRTAlmList(1, net, sizeof net, &dwReSize, 0));
    EXPECT_EQ(-101, op.AddAlmAck(7, 1700000000));
    EXPECT_EQ(-101, op.GetAlmAckList(ack, sizeof ack, &dwReSize));
    EXPECT_EQ(-101, op.SetAlmAck(ack, sizeof ack, &dwReSize));
    EXPECT_EQ(kUntouched, dwReSize);
    // Arguments are not looked at before the guard.
    EXPECT_EQ(-101, op.AddNetAlmList(nullptr, 1600, nullptr, 0));
    EXPECT_EQ(-101, op.GetAreaRTAlmList(1, nullptr, 1600, nullptr, 0));
    EXPECT_EQ(-101, op.GetAlmAckList(nullptr, 100, nullptr));
    EXPECT_EQ(-101, op.SetAlmAck(nullptr, 100, nullptr));
}

TEST_F(OPNetAlmTest, EveryOperationIsGuardedBeforeInitAndAfterClose) {
    {
        SCOPED_TRACE("before init");
        ExpectGuarded(*m_pOP);
    }
    InitBoth();
    m_pOP->CloseOPNetAlm();
    {
        SCOPED_TRACE("after close");
        ExpectGuarded(*m_pOP);
    }
    EXPECT_TRUE(CallsOf(m_pStandIn->CallLog(), "GetRegionRTAlarmList").empty());
    EXPECT_TRUE(CallsOf(m_pStandIn->CallLog(), "SetAlmAckTimeLocal").empty());
}

TEST_F(OPNetAlmTest, InitAfterCloseSucceedsAndWaitingAcknowledgementsSurvive) {
    InitBoth();
    ASSERT_EQ(0, m_pOP->AddAlmAck(MakeAlmTagID(11, 1), 1700000001));
    ASSERT_EQ(1, m_pOP->AddAlmAck(MakeAlmTagID(12, 2), 1700000002));
    m_pOP->CloseOPNetAlm();
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    AlmAckItem list[4];
    uint32_t dwReSize = 0;
    EXPECT_EQ(20, m_pOP->GetAlmAckList(list, sizeof list, &dwReSize));
    EXPECT_EQ(MakeAlmTagID(11, 1), uint32_t{list[0].dwAlmTagID});
    EXPECT_EQ(MakeAlmTagID(12, 2), uint32_t{list[1].dwAlmTagID});
    EXPECT_EQ(2, m_pOP->AddAlmAck(MakeAlmTagID(13, 3), 1700000003)) << "the same queue goes on";
    const NetAlmItem item = MakeSeqItem(1, 5);
    EXPECT_EQ(16, m_pOP->AddNetAlmList(&item, 16, &dwReSize, 0));
    EXPECT_EQ(1u, Drain().size());
}

TEST_F(OPNetAlmTest, RealTimeRestartBehindAnInitialisedOperatorKeepsWhatItAccepted) {
    InitBoth();
    const std::vector<NetAlmItem> list = SeqList(1, 0, 4);
    uint32_t dwReSize = 0;
    ASSERT_EQ(64, m_pOP->AddNetAlmList(list.data(), 64, &dwReSize, 0));
    m_pRT->CloseRTNetAlm();
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ(4u, Drain().size()) << "accepted before the restart, delivered after it";
    ASSERT_EQ(32, m_pOP->AddNetAlmList(list.data(), 32, &dwReSize, 0));
    EXPECT_EQ(2u, Drain().size()) << "the operator's view is the queue the new host drains";
}

// An initialised operator holds no event: a real-time side that goes takes its event with it,
// and a new operator does not find a real-time side that is up.
TEST_F(OPNetAlmTest, EventLeftByAGoneRealTimeSideIsNoRealTimeSide) {
    InitBoth();
    m_pRT->CloseRTNetAlm();
    COPNetAlm late;
    EXPECT_EQ(0, late.InitOPNetAlm());
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ(1, late.InitOPNetAlm());
    late.CloseOPNetAlm();
}

// ---- AddNetAlmList --------------------------------------------------------------------------

struct AddCase {
    const char* pszName;
    uint32_t nPrefill;  // records already queued
    uint32_t nList;     // records in the caller's list
    uint32_t dwSize;
    int nResult;  // also the word at dwReSize
    uint32_t nAdded;
    bool bNullReSize = false;  // the result comes all the same
};
void PrintTo(const AddCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class OPNetAlmAdd : public OPNetAlmTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(OPNetAlmAdd, AddsWhatFitsInOrderAndReportsTheBytes) {
    const AddCase& c = GetParam();
    InitBoth();
    SharedQ other;
    ASSERT_EQ(2001, other.Open("QORNETALM_MEM"));
    for (uint32_t i = 0; i < c.nPrefill; ++i) {
        const NetAlmItem item = MakeSeqItem(2, i);
        ASSERT_GE(other.Add(&item), 0);
    }
    const std::vector<NetAlmItem> list = SeqList(1, 0, c.nList);
    const std::vector<NetAlmItem> before = list;
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(c.nResult, m_pOP->AddNetAlmList(list.data(), c.dwSize, c.bNullReSize ? nullptr : &dwReSize, 0xDEADBEEF));
    if (!c.bNullReSize) {
        EXPECT_EQ(static_cast<uint32_t>(c.nResult), dwReSize);
    }
    const std::vector<NetAlmItem> got = Drain();
    ASSERT_EQ(c.nPrefill + c.nAdded, got.size());
    for (uint32_t i = 0; i < c.nAdded; ++i) {
        EXPECT_TRUE(SameBytes(list[i], got[c.nPrefill + i])) << "record " << i;
    }
    for (uint32_t i = 0; i < c.nList; ++i) ASSERT_TRUE(SameBytes(before[i], list[i])) << "the list is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OPNetAlmAdd,
    ::testing::Values(AddCase{"SizeZero", 0, 2, 0, 0, 0},
                      AddCase{"TwoRecords", 0, 2, 40, 40, 2},
                      AddCase{"BelowOneRecord", 0, 2, 15, 15, 0},
                      AddCase{"RoomForThreeOfFive", 1997, 5, 80, 48, 3},
                      AddCase{"FullQueueIsZeroNotAnError", 2000, 5, 80, 0, 0},
                      AddCase{"ThousandRecords", 0, 1000, 16000, 16000, 1000},
                      AddCase{"MoreThanTheRing", 0, 2100, 33600, 32000, 2000},
                      AddCase{"MoreThanTheRoomLeft", 1500, 600, 9600, 8000, 500},
                      AddCase{"ThreeRecordsWithNullReSize", 0, 3, 48, 48, 3, true}),
    QorTestSupport::CaseName<AddCase>);

TEST_F(OPNetAlmTest, NullListIsRefusedWithMinus9AndNothingIsAdded) {
    InitBoth();
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(-9, m_pOP->AddNetAlmList(nullptr, 32, &dwReSize, 0));
    EXPECT_EQ(0u, dwReSize);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(0, m_pOP->AddNetAlmList(nullptr, 0, &dwReSize, 0));
}

TEST_F(OPNetAlmTest, NullListOnAFullQueueIsFullNotMinus9) {
    InitBoth();
    const std::vector<NetAlmItem> list = SeqList(1, 0, 2000);
    uint32_t dwReSize = 0;
    ASSERT_EQ(32000, m_pOP->AddNetAlmList(list.data(), 32000, &dwReSize, 0));
    dwReSize = kUntouched;
    EXPECT_EQ(0, m_pOP->AddNetAlmList(nullptr, 32, &dwReSize, 0)) << "as one Add per record answers";
    EXPECT_EQ(0u, dwReSize);
}

// The list is only read: one in read-only memory is published in full.
TEST_F(OPNetAlmTest, ReadOnlyListIsPublished) {
    InitBoth();
    const QorTestSupport::CReadOnlyPage page(QorTestSupport::UniqueName("opro"));
    ASSERT_NE(nullptr, page.Section());
    ASSERT_NE(nullptr, page.Writable());
    ASSERT_NE(nullptr, page.ReadOnly());
    NetAlmItem items[2] = {};
    items[0].dwAlmTagID = MakeAlmTagID(11, 1);
    items[0].tmOccurTime = CMsTime(1700000000, 5);
    items[1].dwAlmTagID = MakeAlmTagID(12, 2);
    items[1].tmAckTime = CMsTime(1700000001, 999);
    std::memcpy(page.Writable(), items, sizeof items);
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(32, m_pOP->AddNetAlmList(static_cast<const NetAlmItem*>(page.ReadOnly()), 32, &dwReSize, 0));
    EXPECT_EQ(32u, dwReSize);
    const std::vector<NetAlmItem> drained = Drain();
    ASSERT_EQ(2u, drained.size());
    EXPECT_EQ(0, std::memcmp(drained.data(), items, sizeof items));
}

// A lock counter held by a party that never lets go: the batch ends as on a full (or empty)
// queue, with the bytes done so far, and nothing is lost.
TEST_F(OPNetAlmTest, LockCounterHeldElsewhereEndsTheBatchWithWhatWasDone) {
    InitBoth();
    QorPlatform::Handle h = QorPlatform::OpenSection("QORNETALM_MEM");
    ASSERT_NE(nullptr, h);
    QueueHeader* pHeader = static_cast<QueueHeader*>(QorPlatform::MapSection(h, nullptr));
    ASSERT_NE(nullptr, pHeader);
    const std::vector<NetAlmItem> list = SeqList(1, 0, 3);
    uint32_t dwReSize = kUntouched;

    std::atomic_ref<int32_t>(pHeader->lWriteLock).store(1);
    EXPECT_EQ(0, m_pOP->AddNetAlmList(list.data(), 48, &dwReSize, 0));
    EXPECT_EQ(0u, dwReSize);
    std::atomic_ref<int32_t>(pHeader->lWriteLock).store(0);
    ASSERT_EQ(48, m_pOP->AddNetAlmList(list.data(), 48, &dwReSize, 0));

    std::atomic_ref<int32_t>(pHeader->lReadLock).store(1);
    NetAlmItem got[4];
    dwReSize = kUntouched;
    EXPECT_EQ(0, m_pRT->GetNetAlmList(got, sizeof got, &dwReSize, 0));
    EXPECT_EQ(0u, dwReSize);
    std::atomic_ref<int32_t>(pHeader->lReadLock).store(0);
    const std::vector<NetAlmItem> drained = Drain();
    ASSERT_EQ(3u, drained.size());
    for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(SameBytes(list[i], drained[i]));
    QorPlatform::UnmapSection(pHeader);
    QorPlatform::CloseHandle(h);
}

// ---- GetAreaRTAlmList -----------------------------------------------------------------------

std::vector<QorStandInAlarm> AreaAlarms(uint32_t dwArea, uint32_t nCount) {
    std::vector<QorStandInAlarm> alarms;
    for (uint32_t i = 0; i < nCount; ++i) {
        alarms.push_back(QorStandInAlarm{dwArea, 5000 + i, static_cast<uint16_t>(i % 7),
                                         CMsTime(1700000000 + static_cast<int32_t>(i), static_cast<int16_t>(i % 1000)),
                                         CMsTime(1700005000 + static_cast<int32_t>(i), static_cast<int16_t>(999 - i % 1000))});
    }
    return alarms;
}

NetAlmItem AsNetAlm(const QorStandInAlarm& a) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(a.TagID, a.Type);
    item.tmOccurTime = a.tmOccurTime;
    item.tmAckTime = a.tmAckTime;
    return item;
}

struct AreaCase {
    const char* pszName;
    uint32_t nAlarms;
    uint32_t dwSize;
    uint32_t nCapacityAsked;
    int nResult;
    bool bNullReSize = false;  // the result comes all the same
};
void PrintTo(const AreaCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class OPNetAlmArea : public OPNetAlmTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(OPNetAlmArea, AsksForWhatFitsAndConvertsWhatComes) {
    const AreaCase& c = GetParam();
    InitBoth();
    std::vector<QorStandInAlarm> alarms = AreaAlarms(5, c.nAlarms);
    const std::vector<QorStandInAlarm> other = AreaAlarms(6, 3);
    alarms.insert(alarms.end(), other.begin(), other.end());
    m_pStandIn->SetAlarms(alarms);
    m_pStandIn->ClearLog();
    std::vector<NetAlmItem> list(c.dwSize / 16 + 1);
    const NetAlmItem guard = MakeSeqItem(9, 9);
    for (NetAlmItem& item : list) item = guard;
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(c.nResult, m_pOP->GetAreaRTAlmList(5, list.data(), c.dwSize, c.bNullReSize ? nullptr : &dwReSize, 0x77));
    if (!c.bNullReSize) {
        EXPECT_EQ(static_cast<uint32_t>(c.nResult), dwReSize);
    }
    const std::vector<std::string> calls = CallsOf(m_pStandIn->CallLog(), "GetRegionRTAlarmList");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0u, calls[0].find("GetRegionRTAlarmList(5,65535,0,@")) << calls[0];
    EXPECT_NE(std::string::npos, calls[0].find("{" + std::to_string(c.nCapacityAsked) + "}")) << calls[0];
    EXPECT_NE(std::string::npos, calls[0].find(CQorStandInControl::Address(m_pOP->m_AreaRTAlmList))) << calls[0];
    const uint32_t n = static_cast<uint32_t>(c.nResult) / 16;
    for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(SameBytes(AsNetAlm(alarms[i]), list[i])) << "record " << i;
    for (size_t i = n; i < list.size(); ++i) EXPECT_TRUE(SameBytes(guard, list[i])) << "place " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, OPNetAlmArea,
                         ::testing::Values(AreaCase{"BelowOneRecordAsksForNone", 3, 15, 0, 0},
                                           AreaCase{"RoomForTwoOfThree", 3, 40, 2, 32},
                                           AreaCase{"AllThree", 3, 160, 10, 48},
                                           AreaCase{"EmptyArea", 0, 160, 10, 0},
                                           AreaCase{"CappedAtThousand", 1200, 20000, 1000, 16000},
                                           AreaCase{"CapReachedAt16016", 1200, 16016, 1000, 16000},
                                           AreaCase{"JustBelowTheCap", 1200, 16015, 1000, 16000},
                                           AreaCase{"NineHundredNinetyNine", 1200, 15999, 999, 15984},
                                           AreaCase{"TwoWithNullReSize", 2, 64, 4, 32, true}),
                         QorTestSupport::CaseName<AreaCase>);

TEST_F(OPNetAlmTest, AreaRecordBecomesANetAlarmWithTheLowTypeByteAndBothMilliseconds) {
    InitBoth();
    m_pStandIn->SetAlarms({QorStandInAlarm{3, 0x01000007, 0x0102, CMsTime(1700000000, 123), CMsTime(1700000100, 987)}});
    NetAlmItem list[2] = {};
    uint32_t dwReSize = 0;
    ASSERT_EQ(16, m_pOP->GetAreaRTAlmList(3, list, sizeof list, &dwReSize, 0));
    EXPECT_EQ(0x02000007u, uint32_t{list[0].dwAlmTagID});
    EXPECT_EQ(CMsTime(1700000000, 123), list[0].tmOccurTime);
    EXPECT_EQ(CMsTime(1700000100, 987), list[0].tmAckTime);
}

TEST_F(OPNetAlmTest, ClientFailureIsMinus103WithListAndReSizeUntouched) {
    InitBoth();
    m_pStandIn->SetAlarms(AreaAlarms(5, 3));
    ASSERT_TRUE(m_pStandIn->SetResult("GetRegionRTAlarmList", -1, 1));
    NetAlmItem list[4];
    const NetAlmItem guard = MakeSeqItem(9, 9);
    for (NetAlmItem& item : list) item = guard;
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(-103, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);
    for (const NetAlmItem& item : list) EXPECT_TRUE(SameBytes(guard, item));
    EXPECT_EQ(48, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0)) << "the next call asks again";
}

TEST_F(OPNetAlmTest, AfterTheAdapterUnloadedItsLibraryNoEarlierListIsHandedOut) {
    InitBoth();
    m_pStandIn->SetAlarms(AreaAlarms(5, 3));
    NetAlmItem list[4];
    uint32_t dwReSize = 0;
    ASSERT_EQ(48, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0));
    // The client loses its initialisation; the next acknowledgement finds that out and the
    // adapter unloads the library.
    m_pStandIn->SetState(0);
    const AlmAckItem ack;
    EXPECT_EQ(0, m_pOP->SetAlmAck(&ack, sizeof ack, &dwReSize)) << "nothing reached the client";
    ASSERT_EQ(0, m_pOP->m_DataClient.IsLoaded());
    const NetAlmItem guard = MakeSeqItem(9, 9);
    for (NetAlmItem& item : list) item = guard;
    dwReSize = kUntouched;
    EXPECT_EQ(-103, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);
    for (const NetAlmItem& item : list) EXPECT_TRUE(SameBytes(guard, item)) << "no stale record";
    // InitOPNetAlm brings the client back.
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    EXPECT_EQ(48, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0));
}

// A client that claims more records than the room it was given.
CQorRTDataClient::PFN_GETREGIONRTALARMLIST g_pfnRealRegionList = nullptr;
int32_t OverReportingRegionList(uint32_t dwArea, uint32_t dwArg2, uint32_t dwArg3, uint32_t* pdwCount,
                                AreaRTAlmItem* pList, uint32_t* pdwArg6) {
    const int32_t lResult = g_pfnRealRegionList(dwArea, dwArg2, dwArg3, pdwCount, pList, pdwArg6);
    *pdwCount += 5;
    return lResult;
}
void* SwapRegionList(const char* pszName, void* pAddress) {
    if (std::strcmp(pszName, "GetRegionRTAlarmList") != 0 || pAddress == nullptr) return pAddress;
    g_pfnRealRegionList = reinterpret_cast<CQorRTDataClient::PFN_GETREGIONRTALARMLIST>(pAddress);
    return reinterpret_cast<void*>(&OverReportingRegionList);
}

TEST_F(OPNetAlmTest, ClientReportingMoreThanItsRoomIsCutToTheRoom) {
    QorTest::SetSymbolFilter(SwapRegionList);
    InitBoth();
    m_pStandIn->SetAlarms(AreaAlarms(5, 10));
    NetAlmItem list[6];
    const NetAlmItem guard = MakeSeqItem(9, 9);
    for (NetAlmItem& item : list) item = guard;
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(64, m_pOP->GetAreaRTAlmList(5, list, 64, &dwReSize, 0));
    EXPECT_EQ(64u, dwReSize);
    EXPECT_TRUE(SameBytes(guard, list[4]));
    EXPECT_TRUE(SameBytes(guard, list[5]));
}

TEST_F(OPNetAlmTest, AreaListIntoNullOrUnwritableListIsMinus9WithoutAskingTheClient) {
    InitBoth();
    m_pStandIn->SetAlarms(AreaAlarms(5, 3));
    m_pStandIn->ClearLog();
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(-9, m_pOP->GetAreaRTAlmList(5, nullptr, 160, &dwReSize, 0));
    const QorTestSupport::CReadOnlyPage page(QorTestSupport::UniqueName("oparea"));
    ASSERT_NE(nullptr, page.Section());
    ASSERT_NE(nullptr, page.ReadOnly());
    EXPECT_EQ(-9, m_pOP->GetAreaRTAlmList(5, page.As<NetAlmItem>(), 160, &dwReSize, 0));
    EXPECT_EQ(kUntouched, dwReSize);
    EXPECT_TRUE(CallsOf(m_pStandIn->CallLog(), "GetRegionRTAlarmList").empty());
    EXPECT_EQ(0, m_pOP->GetAreaRTAlmList(5, nullptr, 15, &dwReSize, 0)) << "no room asked for, none needed";
}

// ---- Acknowledgements -----------------------------------------------------------------------

TEST_F(OPNetAlmTest, AddAlmAckKeepsWholeSecondsAndReturnsTheSlots) {
    InitBoth();
    EXPECT_EQ(0, m_pOP->AddAlmAck(MakeAlmTagID(100, 1), 1700000000));
    EXPECT_EQ(1, m_pOP->AddAlmAck(0xFFFFFFFFu, -5));
    EXPECT_EQ(2, m_pOP->AddAlmAck(0, 0));
    AlmAckItem list[3];
    uint32_t dwReSize = 0;
    ASSERT_EQ(30, m_pOP->GetAlmAckList(list, sizeof list, &dwReSize));
    EXPECT_EQ(MakeAlmTagID(100, 1), uint32_t{list[0].dwAlmTagID});
    EXPECT_EQ(CMsTime(1700000000, 0), list[0].tmOccurTime);
    EXPECT_EQ(0xFFFFFFFFu, uint32_t{list[1].dwAlmTagID});
    EXPECT_EQ(CMsTime(-5, 0), list[1].tmOccurTime);
    EXPECT_EQ(0u, uint32_t{list[2].dwAlmTagID});
    EXPECT_EQ(CMsTime(0, 0), list[2].tmOccurTime);
}

struct AckListCase {
    const char* pszName;
    uint32_t nWaiting;
    uint32_t dwSize;
    int nResult;  // also the word at dwReSize
    uint32_t nTaken;
    bool bNullReSize = false;  // the results come all the same
};
void PrintTo(const AckListCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class OPNetAlmAckList : public OPNetAlmTest, public ::testing::WithParamInterface<AckListCase> {};

TEST_P(OPNetAlmAckList, TakesTheOldestThatFit) {
    const AckListCase& c = GetParam();
    InitBoth();
    for (uint32_t i = 0; i < c.nWaiting; ++i) {
        ASSERT_EQ(static_cast<int>(i), m_pOP->AddAlmAck(MakeAlmTagID(i, 1), 1700000000 + static_cast<int32_t>(i)));
    }
    std::vector<AlmAckItem> list(c.dwSize / 10 + 1);
    for (AlmAckItem& item : list) item.dwAlmTagID = 0xEEEEEEEE;
    uint32_t dwReSize = kUntouched;
    uint32_t* const pdwReSize = c.bNullReSize ? nullptr : &dwReSize;
    EXPECT_EQ(c.nResult, m_pOP->GetAlmAckList(list.data(), c.dwSize, pdwReSize));
    if (!c.bNullReSize) {
        EXPECT_EQ(static_cast<uint32_t>(c.nResult), dwReSize);
    }
    for (uint32_t i = 0; i < c.nTaken; ++i) {
        EXPECT_EQ(MakeAlmTagID(i, 1), uint32_t{list[i].dwAlmTagID}) << i;
        EXPECT_EQ(CMsTime(1700000000 + static_cast<int32_t>(i), 0), list[i].tmOccurTime) << i;
    }
    for (size_t i = c.nTaken; i < list.size(); ++i) EXPECT_EQ(0xEEEEEEEEu, uint32_t{list[i].dwAlmTagID}) << i;
    // What stays waiting comes next, in order.
    std::vector<AlmAckItem> rest(c.nWaiting + 1);
    const int nRest = m_pOP->GetAlmAckList(rest.data(), static_cast<uint32_t>(rest.size() * 10), pdwReSize);
    ASSERT_EQ(static_cast<int>((c.nWaiting - c.nTaken) * 10), nRest);
    for (uint32_t i = 0; i < c.nWaiting - c.nTaken; ++i) EXPECT_EQ(MakeAlmTagID(c.nTaken + i, 1), uint32_t{rest[i].dwAlmTagID});
}

INSTANTIATE_TEST_SUITE_P(Cases, OPNetAlmAckList,
                         ::testing::Values(AckListCase{"Empty", 0, 100, 0, 0},
                                           AckListCase{"ThreeOfFive", 5, 30, 30, 3},
                                           AckListCase{"AllFiveIntoMoreRoom", 5, 100, 50, 5},
                                           AckListCase{"TwoAndARemainder", 3, 25, 25, 2},
                                           AckListCase{"BelowOneRecord", 3, 9, 9, 0},
                                           AckListCase{"SizeZero", 3, 0, 0, 0},
                                           AckListCase{"FullQueue", 2000, 20000, 20000, 2000},
                                           AckListCase{"MoreThanOneLockRun", 600, 5000, 5000, 500},
                                           AckListCase{"OneWithNullReSize", 1, 20, 10, 1, true}),
                         QorTestSupport::CaseName<AckListCase>);

TEST_F(OPNetAlmTest, FiveAcknowledgementsComeOutInTwoBatchesOfThreeAndTwo) {
    InitBoth();
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(static_cast<int>(i), m_pOP->AddAlmAck(MakeAlmTagID(10 + i, 2), 1700000000));
    AlmAckItem list[3];
    uint32_t dwReSize = 0;
    EXPECT_EQ(30, m_pOP->GetAlmAckList(list, 30, &dwReSize));
    EXPECT_EQ(30u, dwReSize);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(MakeAlmTagID(10 + i, 2), uint32_t{list[i].dwAlmTagID});
    EXPECT_EQ(20, m_pOP->GetAlmAckList(list, 30, &dwReSize));
    EXPECT_EQ(20u, dwReSize);
    EXPECT_EQ(MakeAlmTagID(13, 2), uint32_t{list[0].dwAlmTagID});
    EXPECT_EQ(MakeAlmTagID(14, 2), uint32_t{list[1].dwAlmTagID});
}

TEST_F(OPNetAlmTest, The2001stAcknowledgementIsRefusedUntilOneIsTaken) {
    InitBoth();
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(i, m_pOP->AddAlmAck(static_cast<uint32_t>(i), 1700000000));
    EXPECT_EQ(-6, m_pOP->AddAlmAck(5000, 1700000000));
    AlmAckItem item;
    uint32_t dwReSize = 0;
    ASSERT_EQ(10, m_pOP->GetAlmAckList(&item, 10, &dwReSize));
    EXPECT_EQ(0u, uint32_t{item.dwAlmTagID}) << "the oldest stayed";
    EXPECT_EQ(2000, m_pOP->AddAlmAck(5001, 1700000000));
}

TEST_F(OPNetAlmTest, AckListIntoNullOrUnwritableListIsMinus9AndLosesNothing) {
    InitBoth();
    ASSERT_EQ(0, m_pOP->AddAlmAck(77, 1700000000));
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(-9, m_pOP->GetAlmAckList(nullptr, 30, &dwReSize));
    EXPECT_EQ(kUntouched, dwReSize);
    const QorTestSupport::CReadOnlyPage page(QorTestSupport::UniqueName("opack"));
    ASSERT_NE(nullptr, page.Section());
    ASSERT_NE(nullptr, page.ReadOnly());
    EXPECT_EQ(-9, m_pOP->GetAlmAckList(page.As<AlmAckItem>(), 30, &dwReSize));
    EXPECT_EQ(kUntouched, dwReSize);
    AlmAckItem item;
    EXPECT_EQ(10, m_pOP->GetAlmAckList(&item, 10, &dwReSize));
    EXPECT_EQ(77u, uint32_t{item.dwAlmTagID});
}

TEST_F(OPNetAlmTest, SetAlmAckCallsTheClientOncePerRecordInOrder) {
    InitBoth();
    m_pStandIn->ClearLog();
    AlmAckItem list[3];
    list[0].dwAlmTagID = MakeAlmTagID(24042, 3);
    list[0].tmOccurTime = CMsTime(1700000000, 125);
    list[1].dwAlmTagID = 0xFF000001u;
    list[1].tmOccurTime = CMsTime(1700000005, 0);
    list[2].dwAlmTagID = MakeAlmTagID(0xFFFFFF, 0);
    list[2].tmOccurTime = CMsTime(-1, 999);
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(30, m_pOP->SetAlmAck(list, sizeof list, &dwReSize));
    EXPECT_EQ(30u, dwReSize);
    const std::vector<std::string> calls = CallsOf(m_pStandIn->CallLog(), "SetAlmAckTimeLocal");
    ASSERT_EQ(3u, calls.size());
    const char* apszExpect[3][2] = {{"SetAlmAckTimeLocal(24042,3,@", "{1700000000.125})"},
                                    {"SetAlmAckTimeLocal(1,255,@", "{1700000005.000})"},
                                    {"SetAlmAckTimeLocal(16777215,0,@", "{-1.999})"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, calls[i].find(apszExpect[i][0])) << calls[i];
        EXPECT_NE(std::string::npos, calls[i].find(apszExpect[i][1])) << calls[i];
    }
}

// What reaches the client counts, whatever it answers; where the client still refuses a record
// after the call's one recovery step, the list ends there and the count says how far it got.
TEST_F(OPNetAlmTest, SetAlmAckCountsWhatReachedTheClient) {
    InitBoth();
    AlmAckItem list[3];
    uint32_t dwReSize = kUntouched;
    ASSERT_TRUE(m_pStandIn->SetResult("SetAlmAckTimeLocal", -1));
    m_pStandIn->ClearLog();
    EXPECT_EQ(30, m_pOP->SetAlmAck(list, 30, &dwReSize));
    EXPECT_EQ(30u, dwReSize);
    EXPECT_EQ(3u, CallsOf(m_pStandIn->CallLog(), "SetAlmAckTimeLocal").size());
    m_pStandIn->ClearResults();
    // A linked client that is not working: one recovery step, nothing passed, no pause per record.
    m_pStandIn->SetState(2);
    m_pStandIn->FailNext(QORSTANDIN_WORK, 10);
    m_pStandIn->ClearLog();
    dwReSize = kUntouched;
    EXPECT_EQ(0, m_pOP->SetAlmAck(list, 25, &dwReSize));
    EXPECT_EQ(0u, dwReSize);
    EXPECT_TRUE(CallsOf(m_pStandIn->CallLog(), "SetAlmAckTimeLocal").empty());
    EXPECT_EQ(1u, CallsOf(m_pStandIn->CallLog(), "WorkStart").size());
    // A client that stops working after the first record: the list stops at the second.
    ASSERT_TRUE(m_pStandIn->SetResult("IsRunning", 1, 1));
    m_pStandIn->ClearLog();
    EXPECT_EQ(10, m_pOP->SetAlmAck(list, 30, &dwReSize));
    EXPECT_EQ(10u, dwReSize);
    EXPECT_EQ(1u, CallsOf(m_pStandIn->CallLog(), "SetAlmAckTimeLocal").size());
}

// A client still starting up when acknowledgements arrive: the recovery step that the first
// record triggers starts its work, and that record and the rest are applied, so a host that
// never reads the result loses none of them. Either way one step at most per call.
TEST_F(OPNetAlmTest, SetAlmAckAppliesTheWholeListOnceTheRecoveryStepStartsTheClient) {
    struct Case {
        const char* pszWhat;
        int32_t nState;  // the stand-in's: 1 initialised, 2 linked, 3 working
        int nLinkMain, nWorkStart;
    };
    const Case cases[] = {
        {"initialised, not linked: link and start", 1, 1, 1},
        {"linked, not working: start", 2, 0, 1},
        {"working: no step", 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        InitBoth();
        m_pStandIn->SetState(c.nState);
        m_pStandIn->ClearLog();
        AlmAckItem list[3];
        for (uint32_t i = 0; i < 3; ++i) list[i].dwAlmTagID = 0x100 + i;
        uint32_t dwReSize = kUntouched;
        EXPECT_EQ(30, m_pOP->SetAlmAck(list, sizeof list, &dwReSize));
        EXPECT_EQ(30u, dwReSize);
        const std::vector<std::string> log = m_pStandIn->CallLog();
        const std::vector<std::string> calls = CallsOf(log, "SetAlmAckTimeLocal");
        ASSERT_EQ(3u, calls.size());
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(0u, calls[i].find("SetAlmAckTimeLocal(" + std::to_string(0x100 + i) + ",0,@")) << calls[i];
        }
        EXPECT_EQ(static_cast<size_t>(c.nLinkMain), CallsOf(log, "LinkMain").size());
        EXPECT_EQ(static_cast<size_t>(c.nWorkStart), CallsOf(log, "WorkStart").size());
        m_pOP->CloseOPNetAlm();
        m_pRT->CloseRTNetAlm();
    }
}

TEST_F(OPNetAlmTest, SetAlmAckOfNothingCallsNothing) {
    InitBoth();
    m_pStandIn->ClearLog();
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(0, m_pOP->SetAlmAck(nullptr, 0, &dwReSize));
    EXPECT_EQ(0u, dwReSize);
    AlmAckItem item;
    EXPECT_EQ(9, m_pOP->SetAlmAck(&item, 9, &dwReSize));
    EXPECT_EQ(9u, dwReSize);
    EXPECT_TRUE(m_pStandIn->CallLog().empty());
}

TEST_F(OPNetAlmTest, SetAlmAckFromANullListIsMinus9WithoutAClientCall) {
    InitBoth();
    m_pStandIn->ClearLog();
    uint32_t dwReSize = kUntouched;
    EXPECT_EQ(-9, m_pOP->SetAlmAck(nullptr, 20, &dwReSize));
    EXPECT_EQ(0u, dwReSize);
    EXPECT_TRUE(m_pStandIn->CallLog().empty());
    AlmAckItem item;
    EXPECT_EQ(10, m_pOP->SetAlmAck(&item, 10, nullptr)) << "a null dwReSize is skipped";
}

TEST_F(OPNetAlmTest, SetAlmAckAcknowledgesTheAlarmWithTheSameMilliseconds) {
    InitBoth();
    m_pStandIn->SetAlarms({QorStandInAlarm{1, 300, 2, CMsTime(1700000000, 125), CMsTime(0, 0)},
                           QorStandInAlarm{1, 301, 2, CMsTime(1700000000, 125), CMsTime(0, 0)}});
    AlmAckItem list[2];
    list[0].dwAlmTagID = MakeAlmTagID(300, 2);
    list[0].tmOccurTime = CMsTime(1700000000, 125);
    list[1].dwAlmTagID = MakeAlmTagID(301, 2);
    list[1].tmOccurTime = CMsTime(1700000000, 124);  // another occurrence
    uint32_t dwReSize = 0;
    ASSERT_EQ(20, m_pOP->SetAlmAck(list, sizeof list, &dwReSize));
    const std::vector<QorStandInAlarm> alarms = m_pStandIn->GetAlarms();
    ASSERT_EQ(2u, alarms.size());
    EXPECT_NE(CMsTime(0, 0), alarms[0].tmAckTime);
    EXPECT_EQ(CMsTime(0, 0), alarms[1].tmAckTime);
}

// The relay end to end: one station's acknowledgements, taken on its timer in two batches,
// applied through SetAlmAck to the database.
TEST_F(OPNetAlmTest, AcknowledgementsRelayedInTwoBatchesReachTheDatabase) {
    InitBoth();
    std::vector<QorStandInAlarm> alarms;
    for (uint32_t i = 0; i < 6; ++i) {
        alarms.push_back(QorStandInAlarm{2, 700 + i, static_cast<uint16_t>(i + 1),
                                         CMsTime(1700000100 + static_cast<int32_t>(i), 0), CMsTime(0, 0)});
    }
    m_pStandIn->SetAlarms(alarms);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(static_cast<int>(i), m_pOP->AddAlmAck(MakeAlmTagID(700 + i, i + 1), 1700000100 + static_cast<int32_t>(i)));
    }
    AlmAckItem first[3], second[3];
    uint32_t dwReSize = 0;
    ASSERT_EQ(30, m_pOP->GetAlmAckList(first, sizeof first, &dwReSize));
    ASSERT_EQ(20, m_pOP->GetAlmAckList(second, sizeof second, &dwReSize));
    EXPECT_EQ(0, m_pOP->GetAlmAckList(second, sizeof second, &dwReSize));
    m_pStandIn->ClearLog();
    EXPECT_EQ(30, m_pOP->SetAlmAck(first, 30, &dwReSize));
    EXPECT_EQ(20, m_pOP->SetAlmAck(second, 20, &dwReSize));
    const std::vector<std::string> calls = CallsOf(m_pStandIn->CallLog(), "SetAlmAckTimeLocal");
    ASSERT_EQ(5u, calls.size());
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(0u, calls[i].find("SetAlmAckTimeLocal(" + std::to_string(700 + i) + "," + std::to_string(i + 1) + ",@"))
            << calls[i];
        EXPECT_NE(std::string::npos, calls[i].find("{" + std::to_string(1700000100 + i) + ".000})")) << calls[i];
    }
    const std::vector<QorStandInAlarm> after = m_pStandIn->GetAlarms();
    ASSERT_EQ(6u, after.size());
    for (uint32_t i = 0; i < 5; ++i) EXPECT_NE(CMsTime(0, 0), after[i].tmAckTime) << "alarm " << i;
    EXPECT_EQ(CMsTime(0, 0), after[5].tmAckTime) << "the one nobody acknowledged";
}

}  // namespace
