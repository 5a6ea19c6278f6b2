// The acknowledgement pump without a broker: what it takes is numbered, on the disk and
// numbered on after a restart; it stops taking while too much waits; it says what happens to
// the host, not to standard error.
#include "tests/bridge/TestFolder.h"
#include "ackpump/AckPump.h"
#include "ackpump/Files.h"

#include "QorNetAlm/platform/QorPlatform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace QorBridge;

// The time follows from the tag, 1700000003 for tag 3, so records of different tags differ in both
// fields and a byte comparison tells which one it is.
AlmAckItem Ack(uint32_t dwTag) {
    AlmAckItem a;
    a.dwAlmTagID = MakeAlmTagID(dwTag, 1);
    a.tmOccurTime = CMsTime(static_cast<int32_t>(1700000000 + dwTag), 0);
    return a;
}

// A queue of acknowledgements the pump takes from as from GetAlmAckList.
struct FakeQueue {
    std::vector<AlmAckItem> items;
    int nCalls = 0;
    // The function returned holds a pointer to this queue, so the queue must outlive the pump that
    // uses it; the tests declare it first.
    AckPump::TakeFn Taker() {
        return [this](AlmAckItem* pList, uint32_t dwSize, uint32_t* pdwReSize) {
            ++nCalls;
            // Whole records only: room for 25 bytes takes two of 10 bytes and leaves the rest for
            // the next call. An empty queue gives 0, not an error.
            const size_t n = std::min<size_t>(items.size(), dwSize / sizeof(AlmAckItem));
            if (n > 0) std::memcpy(pList, items.data(), n * sizeof(AlmAckItem));
            items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
            *pdwReSize = static_cast<uint32_t>(n * sizeof(AlmAckItem));
            return static_cast<int>(*pdwReSize);
        };
    }
};

class AckPumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new folder for each test, so no spool carries over from one test to the next.
        m_pFolder = std::make_unique<QorBridgeTest::TestFolder>("qna-ackpump");
        m_strDir = m_pFolder->Path();
        ASSERT_FALSE(m_strDir.empty()) << "no folder of the test's own";
        m_o.broker.strHost = "127.0.0.1";
        m_o.broker.nPort = 1;  // nothing listens: every confirmation stays out
        m_o.wStation = 7;
        m_o.strSpool = m_strDir + "/acks.spool";
    }
    // Removes the spool with the folder. The pumps are locals of the test bodies and so already
    // gone by now.
    void TearDown() override { m_pFolder.reset(); }

    std::unique_ptr<QorBridgeTest::TestFolder> m_pFolder;
    std::string m_strDir;
    AckPumpOptions m_o;
};

TEST_F(AckPumpTest, WhatItTakesIsSpooledAndNumberedOnAfterARestart) {
    FakeQueue q;
    q.items = {Ack(1), Ack(2), Ack(3)};
    {
        AckPump pump;
        ASSERT_TRUE(pump.Start(q.Taker(), m_o)) << pump.LastNote();
        EXPECT_EQ(pump.NextSequence(), 1u);
        // Pump counts acknowledgements, not bytes: 3 here, though the queue handed over 30 bytes.
        EXPECT_EQ(pump.Pump(), 3);
        EXPECT_EQ(pump.Pump(), 0) << "the queue is empty";
        EXPECT_EQ(pump.NextSequence(), 4u);
        EXPECT_EQ(pump.Unconfirmed(), 3u);
        pump.Stop(0);
        EXPECT_EQ(pump.Pump(), kAckPumpNotStarted);
    }
    q.items = {Ack(4), Ack(5)};
    {
        AckPump pump;
        ASSERT_TRUE(pump.Start(q.Taker(), m_o)) << pump.LastNote();
        EXPECT_EQ(pump.Unconfirmed(), 3u) << "the first run's, from the spool";
        // Numbering goes on from the spool: 1 to 3 are used and still unconfirmed, so the next is
        // 4.
        EXPECT_EQ(pump.NextSequence(), 4u);
        EXPECT_EQ(pump.Pump(), 2);
        EXPECT_EQ(pump.Unconfirmed(), 5u);
    }  // the destructor stops it
    // Opened directly once both pumps are gone, to check what is on the disk rather than what a
    // pump remembers.
    AckSpool spool;
    std::string strError;
    ASSERT_TRUE(spool.Open(m_o.strSpool, &strError)) << strError;
    // One batch for each Pump call that took something; the call on the empty queue left none.
    ASSERT_EQ(spool.Loaded().size(), 2u);
    EXPECT_EQ(spool.NextSequence(), 6u);
    // The last 0 only fills the row; the second batch has two records, so it is not read.
    const uint32_t adwTags[2][3] = {{1, 2, 3}, {4, 5, 0}};
    for (size_t b = 0; b < 2; ++b) {
        const AckBatch& batch = spool.Loaded()[b];
        EXPECT_EQ(batch.wStation, 7u);
        EXPECT_EQ(batch.qwFirst, b == 0 ? 1u : 4u);
        ASSERT_EQ(batch.records.size(), b == 0 ? 3u : 2u);
        for (size_t i = 0; i < batch.records.size(); ++i) {
            const AlmAckItem want = Ack(adwTags[b][i]);
            EXPECT_EQ(std::memcmp(&batch.records[i], &want, sizeof want), 0) << b << "/" << i;
        }
    }
}

TEST_F(AckPumpTest, StopsTakingWhileTooManyBatchesWaitForTheBroker) {
    int nCalls = 0;
    AckPump pump;
    ASSERT_TRUE(pump.Start(
        [&nCalls](AlmAckItem* pList, uint32_t, uint32_t* pdwReSize) {
            // Hands out one acknowledgement per call without end, so only the pump itself can stop
            // the taking.
            pList[0] = Ack(static_cast<uint32_t>(++nCalls));
            *pdwReSize = sizeof(AlmAckItem);
            return static_cast<int>(sizeof(AlmAckItem));
        },
        m_o));
    int nTaken = 0;
    // The first 64 calls take one each; the other 136 add nothing and leave the queue alone, as
    // nCalls shows.
    for (int i = 0; i < 200; ++i) nTaken += pump.Pump();
    EXPECT_EQ(nCalls, 64) << "the queue is left to fill once 64 batches wait";
    EXPECT_EQ(nTaken, 64);
    EXPECT_EQ(pump.Unconfirmed(), 64u);
    EXPECT_EQ(pump.NextSequence(), 65u);
}

TEST_F(AckPumpTest, TheQueuesErrorIsPassedOnAndNothingIsNumbered) {
    AckPump pump;
    // The negative result must come back unchanged and use up no sequence number.
    ASSERT_TRUE(pump.Start([](AlmAckItem*, uint32_t, uint32_t*) { return -101; }, m_o));
    EXPECT_EQ(pump.Pump(), -101);
    EXPECT_EQ(pump.NextSequence(), 1u);
    EXPECT_EQ(pump.Unconfirmed(), 0u);
}

TEST_F(AckPumpTest, TheConnectionsNotesGoToTheHostNotToStandardError) {
    std::vector<std::string> notes;
    FakeQueue q;
    AckPump pump;
    // Set before Start, so that notes made while starting are caught too.
    pump.onNote = [&notes](const std::string& str) { notes.push_back(str); };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pump.Start(q.Taker(), m_o));
    const uint32_t dwStart = QorPlatform::TickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. After 5 seconds without a note the loop gives up and the assertion below fails.
    while (notes.empty() && QorPlatform::TickCount() - dwStart < 5000) {
        pump.Pump();
        QorPlatform::Sleep(10);
    }
    pump.Stop(0);
    const std::string strErr = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("127.0.0.1:1"), std::string::npos) << notes[0];
    EXPECT_EQ(pump.LastNote(), notes.back());
    EXPECT_EQ(strErr, "");
}

TEST_F(AckPumpTest, ASpoolThatCannotBeOpenedStopsTheStart) {
    std::vector<std::string> notes;
    FakeQueue q;
    AckPump pump;
    pump.onNote = [&notes](const std::string& str) { notes.push_back(str); };
    // The missing parent folder is what makes the open fail.
    m_o.strSpool = m_strDir + "/no such folder/acks.spool";
    EXPECT_FALSE(pump.Start(q.Taker(), m_o));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("no such folder"), std::string::npos) << notes[0];
    EXPECT_EQ(pump.LastNote(), notes[0]);
    // A failed start leaves the pump as if never started, and it takes nothing.
    EXPECT_EQ(pump.Pump(), kAckPumpNotStarted);
}

}  // namespace
