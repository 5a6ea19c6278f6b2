// The endpoints from several threads at once, as hosts may call them: two threads publishing
// through one operator endpoint while a third drains the real-time side, and acknowledgements
// added on one thread while another takes them in batches.
#include "test_endpoints_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace EndpointTest;

namespace {

class EndpointThreads : public EndpointFixture {};

TEST_F(EndpointThreads, TwoPublishingThreadsAndADrainingThreadLoseAndMixNothing) {
    InitBoth();
    const uint32_t nLists = 200, nLen = 30;
    std::vector<std::vector<uint8_t>> status(2, std::vector<uint8_t>(nLists * nLen, kStatusUntried));
    std::atomic<int> nPublishing{2};
    std::atomic<bool> bBadResult{false};
    auto publish = [&](uint32_t nProducer) {
        uint32_t nSeq = 0;
        for (uint32_t l = 0; l < nLists; ++l) {
            const std::vector<NetAlmItem> list = SeqList(nProducer, nSeq, nLen);
            uint32_t dwReSize = 0;
            const int n = m_pOP->AddNetAlmList(list.data(), nLen * 16, &dwReSize, 0);
            if (n < 0 || static_cast<uint32_t>(n) != dwReSize || n % 16 != 0) bBadResult = true;
            const uint32_t nAccepted = n < 0 ? 0 : static_cast<uint32_t>(n) / 16;
            for (uint32_t i = 0; i < nLen; ++i) status[nProducer][nSeq + i] = i < nAccepted ? kStatusAccepted : kStatusRefused;
            nSeq += nLen;
            if (nAccepted < nLen) std::this_thread::yield();
        }
        --nPublishing;
    };
    std::vector<std::vector<uint32_t>> received(2);
    std::atomic<bool> bBadRecord{false};
    std::thread drain([&] {
        NetAlmItem list[24];
        for (;;) {
            const bool bDone = nPublishing.load() == 0;
            uint32_t dwReSize = 0;
            const int n = m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0);
            if (n < 0 || static_cast<uint32_t>(n) != dwReSize) bBadRecord = true;
            for (int i = 0; i < n / 16; ++i) {
                uint32_t nProducer = 0, nSeq = 0;
                if (!CheckSeqItem(list[i], &nProducer, &nSeq) || nProducer > 1) {
                    bBadRecord = true;
                    continue;
                }
                received[nProducer].push_back(nSeq);
            }
            if (n <= 0 && bDone) break;
            if (n <= 0) std::this_thread::yield();
        }
    });
    std::thread a(publish, 0), b(publish, 1);
    a.join();
    b.join();
    drain.join();
    EXPECT_FALSE(bBadResult);
    EXPECT_FALSE(bBadRecord);
    for (uint32_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        uint32_t nAccepted = 0;
        for (uint8_t byStatus : status[p]) nAccepted += byStatus == kStatusAccepted ? 1 : 0;
        ASSERT_EQ(nAccepted, received[p].size());
        for (size_t i = 0; i < received[p].size(); ++i) {
            ASSERT_EQ(kStatusAccepted, status[p][received[p][i]]);
            if (i > 0) {
                ASSERT_LT(received[p][i - 1], received[p][i]);
            }
        }
    }
}

// A host that closes and initialises one side again and again on one thread while another
// thread publishes or drains through the shared queue: each call either finds the side closed
// (-101, nothing moved) or finishes in a queue that is still mapped, and every record accepted
// arrives once and in order (the other side keeps the section alive meanwhile).
TEST_F(EndpointThreads, CloseAndInitOnOneThreadWhileAnotherIsInsideACall) {
    for (const bool bCloseOperator : {true, false}) {
        SCOPED_TRACE(bCloseOperator ? "CloseOPNetAlm under AddNetAlmList" : "CloseRTNetAlm under GetNetAlmList");
        InitBoth();
        const uint32_t nLen = 500;
        std::atomic<bool> bCycling{true};
        std::atomic<bool> bBadResult{false};
        std::atomic<uint32_t> nAccepted{0};
        std::atomic<bool> bPublished{false};
        std::thread publish([&] {
            uint32_t nSeq = 0;
            // Sequence numbers stay below 2^24, what a record's tag holds.
            while ((bCycling.load() || nSeq == 0) && nSeq + nLen < (1u << 24)) {
                const std::vector<NetAlmItem> list = SeqList(1, nSeq, nLen);
                uint32_t dwReSize = 0;
                const int n = m_pOP->AddNetAlmList(list.data(), nLen * 16, &dwReSize, 0);
                if (n == -101) continue;
                if (n < 0 || static_cast<uint32_t>(n) != dwReSize || n % 16 != 0) bBadResult = true;
                if (n <= 0) {
                    std::this_thread::yield();
                    continue;
                }
                nSeq += static_cast<uint32_t>(n) / 16;
                nAccepted = nSeq;
            }
            bPublished = true;
        });
        std::vector<uint32_t> received;
        std::atomic<bool> bBadRecord{false};
        std::thread drain([&] {
            NetAlmItem list[300];
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            for (;;) {
                // A record lost would keep it waiting: the count check below then fails.
                const bool bLast = (bPublished.load() && nAccepted.load() == received.size()) ||
                                   std::chrono::steady_clock::now() > tEnd;
                uint32_t dwReSize = 0;
                const int n = m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0);
                if (n != -101 && (n < 0 || static_cast<uint32_t>(n) != dwReSize)) bBadRecord = true;
                for (int i = 0; i < n / 16; ++i) {
                    uint32_t nProducer = 0, nSeq = 0;
                    if (!CheckSeqItem(list[i], &nProducer, &nSeq)) bBadRecord = true;
                    received.push_back(nSeq);
                }
                if (bLast) break;
                if (n <= 0) std::this_thread::yield();
            }
        });
        int nFailedInits = 0;
        for (int nCycle = 0; nCycle < 300; ++nCycle) {
            if (bCloseOperator) {
                m_pOP->CloseOPNetAlm();
                nFailedInits += m_pOP->InitOPNetAlm() == 1 ? 0 : 1;
            } else {
                m_pRT->CloseRTNetAlm();
                nFailedInits += m_pRT->InitRTNetAlm() == 1 ? 0 : 1;
            }
            std::this_thread::yield();
        }
        if (bCloseOperator) {
            while (m_pOP->InitOPNetAlm() != 1) std::this_thread::yield();
        } else {
            while (m_pRT->InitRTNetAlm() != 1) std::this_thread::yield();
        }
        bCycling = false;
        publish.join();
        drain.join();
        EXPECT_EQ(nFailedInits, 0) << "an Init right after a Close";
        EXPECT_FALSE(bBadResult);
        EXPECT_FALSE(bBadRecord);
        ASSERT_EQ(nAccepted.load(), received.size());
        for (uint32_t i = 0; i < received.size(); ++i) ASSERT_EQ(i, received[i]) << "lost, repeated or out of order";
        m_pOP->CloseOPNetAlm();
        m_pRT->CloseRTNetAlm();
    }
}

TEST_F(EndpointThreads, AcknowledgementsAddedOnOneThreadComeOutOnAnotherInOrder) {
    InitBoth();
    const uint32_t nCount = 20000;
    std::atomic<bool> bAdding{true};
    std::atomic<bool> bBadResult{false};
    std::thread add([&] {
        for (uint32_t i = 0; i < nCount; ++i) {
            int r;
            while ((r = m_pOP->AddAlmAck(MakeAlmTagID(i, i & 0xFF), static_cast<int32_t>(1700000000 + i))) < 0) {
                if (r != -6 && r != -8) {
                    bBadResult = true;
                    break;
                }
                std::this_thread::yield();
            }
        }
        bAdding = false;
    });
    std::vector<AlmAckItem> got;
    AlmAckItem list[50];
    for (;;) {
        const bool bDone = !bAdding.load();
        uint32_t dwReSize = 0;
        const int n = m_pOP->GetAlmAckList(list, sizeof list, &dwReSize);
        ASSERT_GE(n, 0);
        ASSERT_EQ(static_cast<uint32_t>(n), dwReSize);
        got.insert(got.end(), list, list + n / 10);
        if (n == 0 && bDone) break;
        if (n == 0) std::this_thread::yield();
    }
    add.join();
    EXPECT_FALSE(bBadResult);
    ASSERT_EQ(nCount, got.size());
    for (uint32_t i = 0; i < nCount; ++i) {
        ASSERT_EQ(MakeAlmTagID(i, i & 0xFF), uint32_t{got[i].dwAlmTagID}) << i;
        ASSERT_EQ(CMsTime(static_cast<int32_t>(1700000000 + i), 0), got[i].tmOccurTime) << i;
    }
}

}  // namespace
