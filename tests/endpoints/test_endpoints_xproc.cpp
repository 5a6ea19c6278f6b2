// The two endpoints in separate processes (endpoints_child, started next to this test): an
// operator that polls until the real-time side is up, two publishers against a draining
// real-time host, a full queue, a real-time restart under a holding operator, and a real-time
// host that dies while an operator goes on.
#include "test_endpoints_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "spawn/QorSpawn.h"

using namespace EndpointTest;
using QorSpawn::CChild;

namespace {

const uint32_t kChildWaitMs = 120000;

std::string Child() { return QorSpawn::SiblingExecutable("endpoints_child"); }

class EndpointXProc : public EndpointFixture {
protected:
    void SetUp() override {
        EndpointFixture::SetUp();
        QorTest::SetSleepHook(nullptr);  // real pauses while other processes run
        m_strCtl = QorTestSupport::UniqueName("epctl");
        ASSERT_TRUE(m_ctl.Create(m_strCtl));
    }
    int Finish(CChild& child) {
        int nExit = -1;
        EXPECT_TRUE(child.Wait(kChildWaitMs, &nExit)) << "the child did not end";
        return nExit;
    }

    std::string m_strCtl;
    CCtlSection m_ctl;
};

TEST_F(EndpointXProc, OperatorPollsZeroUntilTheRealTimeSideIsUpThenOne) {
    CChild child;
    ASSERT_TRUE(child.Start(Child(), {"op-poll", m_strCtl})) << Child();
    ASSERT_TRUE(WaitAtLeast(m_ctl->lZeroes, 3)) << "the operator's InitOPNetAlm should keep returning 0";
    CtlStore(m_ctl->lRtStarting, 1);
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ(0, Finish(child));
    EXPECT_EQ(0, CtlLoad(m_ctl->lEarlyOne)) << "InitOPNetAlm returned 1 before InitRTNetAlm";
    EXPECT_EQ(16, CtlLoad(m_ctl->alResult[0]));
    EXPECT_EQ(16, CtlLoad(m_ctl->alResult[1]));
    const std::vector<NetAlmItem> got = Drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(SameBytes(MakeSeqItem(3, 1), got[0]));
}

TEST_F(EndpointXProc, TwoPublishersAgainstADrainingHostLoseNothingAndMixNothingUp) {
    const uint32_t nLists = 300, nLen = 40;
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    CChild a, b;
    ASSERT_TRUE(a.Start(Child(), {"op-publish", m_strCtl, "0", std::to_string(nLists), std::to_string(nLen)}));
    ASSERT_TRUE(b.Start(Child(), {"op-publish", m_strCtl, "1", std::to_string(nLists), std::to_string(nLen)}));
    ASSERT_TRUE(WaitAtLeast(m_ctl->lReady, 2));
    CtlStore(m_ctl->lGo, 1);

    std::vector<std::vector<uint32_t>> received(2);
    NetAlmItem list[24];
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    uint32_t nBatches = 0;
    while (std::chrono::steady_clock::now() < tEnd) {
        const bool bAllDone = CtlLoad(m_ctl->alDone[0]) == static_cast<int32_t>(nLists * nLen) &&
                              CtlLoad(m_ctl->alDone[1]) == static_cast<int32_t>(nLists * nLen);
        uint32_t dwReSize = 0;
        const int n = m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0);
        ASSERT_GE(n, 0);
        ASSERT_EQ(static_cast<uint32_t>(n), dwReSize);
        for (int i = 0; i < n / 16; ++i) {
            uint32_t nProducer = 0, nSeq = 0;
            ASSERT_TRUE(CheckSeqItem(list[i], &nProducer, &nSeq)) << "a record changed on its way";
            ASSERT_LT(nProducer, 2u);
            received[nProducer].push_back(nSeq);
        }
        ++nBatches;
        if (n == 0) {
            if (bAllDone) break;  // both finished before this empty take
            QorPlatform::Sleep(1);
        }
    }
    EXPECT_EQ(0, Finish(a));
    EXPECT_EQ(0, Finish(b));
    uint32_t nRefusedTotal = 0;
    for (uint32_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        uint32_t nAccepted = 0;
        for (uint32_t s = 0; s < nLists * nLen; ++s) {
            const uint8_t byStatus = m_ctl->abyStatus[p][s];
            ASSERT_TRUE(byStatus == kStatusAccepted || byStatus == kStatusRefused) << s;
            if (byStatus == kStatusAccepted) ++nAccepted;
        }
        nRefusedTotal += nLists * nLen - nAccepted;
        ASSERT_EQ(nAccepted, received[p].size()) << "each accepted record arrives, once";
        for (size_t i = 0; i < received[p].size(); ++i) {
            ASSERT_EQ(kStatusAccepted, m_ctl->abyStatus[p][received[p][i]]) << "a refused record arrived";
            if (i > 0) {
                ASSERT_LT(received[p][i - 1], received[p][i]) << "out of its publisher's order";
            }
        }
    }
    RecordProperty("refused", static_cast<int>(nRefusedTotal));
    RecordProperty("batches", static_cast<int>(nBatches));
}

TEST_F(EndpointXProc, FullQueueMakesPublishingReturnTheBytesAccepted) {
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    CChild child;
    ASSERT_TRUE(child.Start(Child(), {"op-fill", m_strCtl}));
    EXPECT_EQ(0, Finish(child));
    EXPECT_EQ(32000, CtlLoad(m_ctl->alResult[0]));
    EXPECT_EQ(32000, CtlLoad(m_ctl->alResult[1]));
    EXPECT_EQ(0, CtlLoad(m_ctl->alResult[2])) << "a full queue is no error";
    EXPECT_EQ(0, CtlLoad(m_ctl->alResult[3]));
    const std::vector<NetAlmItem> got = Drain();
    ASSERT_EQ(2000u, got.size());
    for (uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(SameBytes(MakeSeqItem(1, i), got[i])) << i;
}

TEST_F(EndpointXProc, RealTimeCloseAndInitKeepTheQueueWhileAnOperatorHoldsIt) {
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    CChild child;
    ASSERT_TRUE(child.Start(Child(), {"op-hold", m_strCtl}));
    ASSERT_TRUE(WaitAtLeast(m_ctl->lStep, 1));
    EXPECT_EQ(160, CtlLoad(m_ctl->alResult[0]));
    m_pRT->CloseRTNetAlm();
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    const std::vector<NetAlmItem> kept = Drain();
    ASSERT_EQ(10u, kept.size()) << "what the operator had published survives the restart";
    for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(SameBytes(MakeSeqItem(1, i), kept[i]));
    CtlStore(m_ctl->lGo, 1);
    ASSERT_TRUE(WaitAtLeast(m_ctl->lStep, 2));
    EXPECT_EQ(80, CtlLoad(m_ctl->alResult[1]));
    const std::vector<NetAlmItem> got = Drain();
    ASSERT_EQ(5u, got.size()) << "the operator's view is the queue the restarted host drains";
    for (uint32_t i = 0; i < 5; ++i) EXPECT_TRUE(SameBytes(MakeSeqItem(1, 100 + i), got[i]));
    CtlStore(m_ctl->lRelease, 1);
    EXPECT_EQ(0, Finish(child));
}

TEST_F(EndpointXProc, OperatorOutlivesADeadRealTimeHostAndARestartedHostGetsWhatItAccepted) {
    CChild rt;
    ASSERT_TRUE(rt.Start(Child(), {"rt-hold", m_strCtl}));
    ASSERT_TRUE(WaitAtLeast(m_ctl->lReady, 1));
    ASSERT_EQ(1, CtlLoad(m_ctl->alResult[0]));
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_pOP->InitOPNetAlm() != 1) ASSERT_LT(std::chrono::steady_clock::now(), tEnd);
    uint32_t dwReSize = 0;
    const std::vector<NetAlmItem> first = SeqList(1, 0, 5);
    ASSERT_EQ(80, m_pOP->AddNetAlmList(first.data(), 80, &dwReSize, 0));

    rt.Kill();  // ends and reaps it: nothing of that process is left
    ASSERT_FALSE(rt.Started());
    // The section and the event live on in this process, as on Windows.
    const std::vector<NetAlmItem> more = SeqList(1, 5, 3);
    EXPECT_EQ(48, m_pOP->AddNetAlmList(more.data(), 48, &dwReSize, 0));
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    COPNetAlm late;
    EXPECT_EQ(0, late.InitOPNetAlm()) << "a new operator does not take the dead host's objects for a host";

    CtlStore(m_ctl->alResult[0], -1);
    CChild rt2;
    ASSERT_TRUE(rt2.Start(Child(), {"rt-drain", m_strCtl}));
    ASSERT_TRUE(WaitAtLeast(m_ctl->lStep, 1));
    EXPECT_EQ(1, CtlLoad(m_ctl->alResult[0]));
    EXPECT_EQ(128, CtlLoad(m_ctl->alResult[1])) << "a restarted host finds the 8 records accepted before";
    const std::vector<NetAlmItem> after = SeqList(1, 200, 3);
    EXPECT_EQ(48, m_pOP->AddNetAlmList(after.data(), 48, &dwReSize, 0));
    CtlStore(m_ctl->lGo, 1);
    EXPECT_EQ(0, Finish(rt2));
    ASSERT_EQ(3, CtlLoad(m_ctl->alResult[12]));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(200 + i, CtlLoad(m_ctl->alResult[2 + i]));
}

}  // namespace
