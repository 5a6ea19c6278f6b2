// The private queue between threads of one process (run under ThreadSanitizer): producers
// adding singly and in lists, consumers taking singly and in lists; every accepted record
// arrives once, each producer's in its own order, no refused record arrives.
#include "QorNetAlm/zikqueuetempl.h"
#include "queue_child_ctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using PrivQ = CZikQueue<NetAlmItem, ZikPrivate>;

// Byte i of status tells what became of record i. Only the producer's own thread writes it, and
// the checks read it after the join, so it needs no lock.
struct Producer {
    bool bList;
    std::vector<uint8_t> status;
};

// Each record is offered once. A refused one is marked and skipped, never offered again, so
// consumers may see gaps in a producer's numbers but never a step back.
void Produce(PrivQ& q, uint32_t nIndex, Producer& p, const std::atomic<bool>& bGo) {
    while (!bGo.load()) std::this_thread::yield();
    const uint32_t nCount = static_cast<uint32_t>(p.status.size());
    std::vector<NetAlmItem> list(150);
    // A start value of its own gives each producer a different series of list lengths.
    uint32_t uRand = 77u * (nIndex + 1);
    uint32_t i = 0;
    while (i < nCount) {
        if (!p.bList) {
            const NetAlmItem item = MakeSeqItem(nIndex, i);
            const int32_t l = q.Add(&item);
            p.status[i++] = l >= 0 ? kStatusAccepted : (l == -6 || l == -8) ? kStatusRefused : kStatusOther;
            if (l < 0) std::this_thread::yield();
            continue;
        }
        uRand = uRand * 1664525u + 1013904223u;
        // The shift drops the low bits, which repeat after short periods in a generator of this
        // kind. Lengths run from 1 to 150, the size of list.
        uint32_t nLen = 1 + (uRand >> 8) % 150;
        if (nLen > nCount - i) nLen = nCount - i;
        for (uint32_t k = 0; k < nLen; ++k) list[k] = MakeSeqItem(nIndex, i + k);
        int32_t lStop = 0;
        const int32_t n = q.AddList(list.data(), static_cast<int32_t>(nLen), &lStop);
        for (int32_t k = 0; k < n; ++k) p.status[i++] = kStatusAccepted;
        // The stop code belongs to the first record not added. If a list starting at 500 adds 30
        // and stops with -6, records 500 to 529 are accepted, 530 is refused and the next list
        // starts at 531.
        if (lStop != 0 && i < nCount) {
            p.status[i++] = (lStop == -6 || lStop == -8) ? kStatusRefused : kStatusOther;
            std::this_thread::yield();
        }
    }
}

void RunThreads(const std::vector<bool>& producerLists, const std::vector<bool>& consumerLists, uint32_t nPer,
                int32_t lCap) {
    PrivQ q;
    ASSERT_EQ(q.Create(lCap), lCap);
    const uint32_t nK = static_cast<uint32_t>(producerLists.size());
    std::vector<Producer> producers(nK);
    for (uint32_t k = 0; k < nK; ++k) producers[k] = Producer{producerLists[k], std::vector<uint8_t>(nPer, kStatusUntried)};
    std::atomic<bool> bGo{false};
    std::atomic<uint32_t> nRunning{nK};
    // Indexed by consumer, then producer. A consumer thread touches only its own first index, so
    // the vectors need no lock, while the shared nTorn has to be atomic.
    std::vector<std::vector<std::vector<uint32_t>>> perConsumer(consumerLists.size(),
                                                                std::vector<std::vector<uint32_t>>(nK));
    std::atomic<uint32_t> nTorn{0};

    std::vector<std::thread> threads;
    for (uint32_t k = 0; k < nK; ++k) {
        // The index is captured by value because the loop changes it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, k] {
            Produce(q, k, producers[k], bGo);
            --nRunning;
        });
    }
    for (size_t c = 0; c < consumerLists.size(); ++c) {
        threads.emplace_back([&, c] {
            while (!bGo.load()) std::this_thread::yield();
            std::vector<NetAlmItem> buf(500);
            auto Note = [&](const NetAlmItem& item) {
                uint32_t nProducer = 0, nSeq = 0;
                if (!CheckSeqItem(item, &nProducer, &nSeq) || nProducer >= nK) {
                    ++nTorn;
                } else {
                    perConsumer[c][nProducer].push_back(nSeq);
                }
            };
            for (;;) {
                // This has to be read before taking. Read after an empty Get, it could miss a
                // producer that added its last record and ended in between, and that record would
                // stay in the ring.
                const bool bLast = nRunning.load() == 0;
                int32_t n = 0;
                if (consumerLists[c]) {
                    n = q.GetList(buf.data(), 1 + static_cast<int32_t>(buf.size() / 2 + c), nullptr);
                    for (int32_t i = 0; i < n; ++i) Note(buf[static_cast<size_t>(i)]);
                } else {
                    const int32_t l = q.Get(buf.data());
                    if (l >= 0) {
                        Note(buf[0]);
                        n = 1;
                    } else if (l == -8) {
                        // Busy says nothing about the ring being empty, so it must not lead to the
                        // exit below.
                        continue;  // another consumer holds the counter
                    }
                }
                if (n == 0) {
                    if (bLast) break;
                    std::this_thread::yield();
                }
            }
        });
    }
    bGo = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nTorn.load(), 0u);
    for (uint32_t k = 0; k < nK; ++k) {
        SCOPED_TRACE(testing::Message() << "producer " << k);
        uint32_t nAccepted = 0, nOther = 0;
        for (uint8_t by : producers[k].status) {
            nAccepted += by == kStatusAccepted;
            nOther += by != kStatusAccepted && by != kStatusRefused;
        }
        EXPECT_EQ(nOther, 0u);
        size_t nDelivered = 0;
        for (size_t c = 0; c < consumerLists.size(); ++c) {
            const std::vector<uint32_t>& seen = perConsumer[c][k];
            nDelivered += seen.size();
            for (size_t i = 0; i < seen.size(); ++i) {
                // What one consumer sees of one producer is in order (several consumers split it).
                if (i > 0) {
                    // Strictly rising numbers also rule out a record reaching the same consumer
                    // twice.
                    ASSERT_LT(seen[i - 1], seen[i]);
                }
                ASSERT_EQ(producers[k].status[seen[i]], kStatusAccepted) << "refused record " << seen[i] << " arrived";
            }
        }
        EXPECT_EQ(nDelivered, nAccepted) << "each accepted record exactly once";
    }
}

TEST(QueueThreads, ListAndSingleProducersOneListConsumer) {
    // The ring has 128 places, so the longest lists, of up to 150 records, cannot fit even when it
    // is empty.
    RunThreads({true, false, true, false}, {true}, 20000, 129);
}

TEST(QueueThreads, TwoConsumersShareTheRing) { RunThreads({true, true}, {true, false}, 20000, 2001); }

}  // namespace
