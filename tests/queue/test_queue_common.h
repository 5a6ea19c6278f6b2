// What the queue test suites share besides what queue_child has too: a count of the pauses the
// queue takes, the sequence number of a record checked whole, and a queue seen from outside.
#ifndef QORNETALM_TESTS_TEST_QUEUE_COMMON_H
#define QORNETALM_TESTS_TEST_QUEUE_COMMON_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "queue_child_ctl.h"
#include "support/TestSupport.h"

// Pauses since the count was last set, through QorTest::SetSleepHook(CountSleep).
inline std::atomic<int> g_nSleeps{0};
inline void CountSleep(uint32_t) { ++g_nSleeps; }

// The record's sequence number; its bytes must be those MakeSeqItem made.
inline uint32_t SeqOf(const NetAlmItem& item, uint32_t* pnProducer = nullptr) {
    uint32_t nProducer = 0, nSeq = 0;
    EXPECT_TRUE(CheckSeqItem(item, &nProducer, &nSeq)) << "record bytes mixed up";
    if (pnProducer != nullptr) *pnProducer = nProducer;
    return nSeq;
}

// A shared queue on a fresh section, and a view of that section of our own: its header read or
// forged as another process would.
struct QueueAndView {
    SharedQ q;
    CSectionOf<QueueHeader> view;
    void Create(const char* pszPrefix, int32_t lCap) {
        const std::string strName = QorTestSupport::UniqueName(pszPrefix);
        ASSERT_EQ(q.Create(lCap, strName), lCap);
        ASSERT_TRUE(view.Open(strName));
    }
};

#endif
