// The endpoints' debug logs, byte for byte: code-page-936 texts with their blanks and
// full-width marks, each line stamped by the (fixed) log clocks, in the files the settings
// open; and with the settings at 0, no file at all.
#include "test_endpoints_fixture.h"
#include "support/QorPages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "QorNetAlm/zikqueuetempl.h"

using namespace EndpointTest;

namespace {

using SharedQ = CZikQueue<NetAlmItem, ZikShared>;

// 22:13:20 UTC and 22:15:25 UTC: "13:20" and "15:25" as minutes and seconds.
constexpr int32_t kOccur = 1700000000;
// Lies 125 seconds after kOccur, so 13:20 plus 2:05 gives 15:25, and a log line that printed the
// wrong one of the two times would differ. CST-8 shifts the clock by whole hours only, which
// leaves minutes and seconds as they are in UTC.
constexpr int32_t kAck = 1700000125;

// The tag takes the low 24 bits of the packed word and the type the top 8: tag 101 with type 0x80
// becomes 0x80000065.
NetAlmItem Item(uint32_t dwTagID, uint32_t dwType, int16_t nOccurMs = 250) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(dwTagID, dwType);
    item.tmOccurTime = CMsTime(kOccur, nOccurMs);
    // With 999 ms the logs must still say 15:25, so the times are cut to whole seconds and not
    // rounded up.
    item.tmAckTime = CMsTime(kAck, 999);
    return item;
}

// Call it before Init: an empty file afterwards then proves that Init truncated it, which a file
// that had not existed could not show.
void WriteJunk(const char* pszName) {
    std::ofstream out(LogPath(pszName), std::ios::binary);
    out << "left over from before\r\n";
}

// Each test starts with no log files, as the LogExists checks need. The clocks are fixed after the
// base SetUp because that calls QorTest::Reset. The tests choose their debug settings before Init,
// since Init is what opens the logs.
class EndpointLogTest : public EndpointFixture {
protected:
    void SetUp() override {
        EndpointFixture::SetUp();
        RemoveLogs();
        FixLogClocks();
    }
    void TearDown() override {
        EndpointFixture::TearDown();  // closes the files
        RemoveLogs();
    }
    // Adds through a queue object of its own, past the operator endpoint, so no publishing lines
    // appear in the logs under test. The tests call it after InitRTNetAlm. A failed ASSERT leaves
    // only this helper, not the calling test.
    void Queue(const std::vector<NetAlmItem>& items) {
        SharedQ q;
        ASSERT_EQ(2001, q.Open("QORNETALM_MEM"));
        for (const NetAlmItem& item : items) ASSERT_GE(q.Add(&item), 0);
    }
    // A take from the empty queue, which the real-time log notes.
    void TakeFromTheEmptyQueue() {
        // Needs an empty queue: the take must return 0, which is a normal result and not a fault.
        NetAlmItem list[2];
        uint32_t dwReSize = 0;
        ASSERT_EQ(0, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    }
    // The logs hold lines; one more Init empties every one of them.
    static void ExpectInitEmpties(std::initializer_list<const char*> logs, const std::function<int()>& fnInit) {
        // Checks first that there is text to lose; without this the emptiness after fnInit would
        // prove nothing.
        for (const char* pszName : logs) EXPECT_NE("", LogBytes(pszName)) << pszName;
        ASSERT_EQ(1, fnInit());
        for (const char* pszName : logs) EXPECT_EQ("", LogBytes(pszName)) << pszName;
    }
};

// ---- Real-time side -------------------------------------------------------------------------

TEST_F(EndpointLogTest, RealTimeLogNamesEachRecordAndHowTheBatchEnded) {
    QorTest::SetDebugSettings(1, 0);
    WriteJunk(kRtLog);
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ("", LogBytes(kRtLog)) << "opening empties the file";
    EXPECT_FALSE(LogExists(kRtCountLog)) << "only mode 1 opens the count log";
    // The second record has the largest tag and type, so its packed word is all ones. The log must
    // show the tag alone, 16777215, without the type bits.
    Queue({Item(1234, 5), Item(0xFFFFFF, 0xFF, 0)});
    NetAlmItem list[4];
    uint32_t dwReSize = 0;
    // Two records go into four places: 2 * 16 = 32 bytes. Because places were left over, the batch
    // ends with the kRtEmpty line carrying 2 and 32.
    ASSERT_EQ(32, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    Queue({Item(77, 1)});
    ASSERT_EQ(16, m_pRT->GetNetAlmList(list, 16, &dwReSize, 0));  // every place filled: no end line
    // A record is queued before the null list is passed, so that there is something to copy to it.
    Queue({Item(78, 1)});
    ASSERT_EQ(-9, m_pRT->GetNetAlmList(nullptr, 16, &dwReSize, 0));
    EXPECT_EQ(Lines({Fmt(kRtGot, 1234, "13:20", "15:25"), Fmt(kRtGot, 16777215, "13:20", "15:25"),
                     Fmt(kRtEmpty, 2, 32), Fmt(kRtGot, 77, "13:20", "15:25"), Fmt(kRtFault, -9)}),
              LogBytes(kRtLog));
    // The queue's own lines, one per record taken, as one Get per record writes them.
    EXPECT_EQ(Lines({"Get lWritePos=2, lReadPos=0, ", "Get lWritePos=2, lReadPos=1, ",
                     "Get lWritePos=3, lReadPos=2, "}),
              LogBytes(kRtQueueLog));
}

// Most expectations here are built with Fmt and Line. This one spells out stamp, text and line end
// as bytes, so a mistake in those helpers or in the kRtEmpty constant would show up.
TEST_F(EndpointLogTest, RepresentativeRealTimeLineIsTheseBytes) {
    QorTest::SetDebugSettings(1, 0);
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    // The helper's own ASSERT would end only the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(TakeFromTheEmptyQueue());
    // "Err 得到网络实时报警列表  Get空了/读超时 ！i=0 ,*dwReSize=0 " in code page 936, from iconv.
    EXPECT_EQ(std::string("09:05:03 007ms Err "
                          "\xb5\xc3\xb5\xbd\xcd\xf8\xc2\xe7\xca\xb5\xca\xb1\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed"
                          "  Get\xbf\xd5\xc1\xcb/\xb6\xc1\xb3\xac\xca\xb1 \xa3\xa1i=0 ,*dwReSize=0 \r\n"),
              LogBytes(kRtLog));
}

TEST_F(EndpointLogTest, CountLogNotesOnlyUnusualBatchSizes) {
    QorTest::SetDebugSettings(0, 1);
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    std::vector<NetAlmItem> list(60);
    uint32_t dwReSize = 0;
    // All four batches are smaller than the 60 places, so each take empties the queue before the
    // next batch. Sizes 24 and 48 leave no line, while 7 (7 * 16 = 112 bytes) and 0 do.
    for (uint32_t nBatch : {7u, 24u, 48u, 0u}) {
        Queue(SeqList(1, 0, nBatch));
        ASSERT_EQ(static_cast<int>(nBatch * 16), m_pRT->GetNetAlmList(list.data(), 60 * 16, &dwReSize, 0));
    }
    Queue(SeqList(1, 0, 60));
    ASSERT_EQ(960, m_pRT->GetNetAlmList(list.data(), 960, &dwReSize, 0));  // all places filled
    EXPECT_EQ(Lines({Fmt(kRtCount, 7, 112), Fmt(kRtCount, 0, 0)}), LogBytes(kRtCountLog));
    EXPECT_TRUE(LogExists(kRtLog));
    EXPECT_EQ("", LogBytes(kRtLog)) << "the per-record and end lines need g_bDebugLog";
    Queue(SeqList(1, 0, 1));
    ASSERT_EQ(-9, m_pRT->GetNetAlmList(nullptr, 16, &dwReSize, 0));
    EXPECT_EQ(Line(Fmt(kRtFault, -9)), LogBytes(kRtLog)) << "a fault is written in mode 1 too";
    EXPECT_FALSE(LogExists(kRtQueueLog)) << "the queue's log follows g_bDebugLog alone";
}

// Runs a take with places left over, an empty take and a fault. Each would write a line with
// g_bDebugLog set, and the fault would do so in mode 1 too.
TEST_F(EndpointLogTest, ModeEightOpensTheRealTimeLogAndWritesNothingToIt) {
    QorTest::SetDebugSettings(0, 8);
    WriteJunk(kRtLog);
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    Queue(SeqList(1, 0, 3));
    NetAlmItem list[8];
    uint32_t dwReSize = 0;
    ASSERT_EQ(48, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    ASSERT_EQ(0, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    Queue(SeqList(1, 0, 1));
    ASSERT_EQ(-9, m_pRT->GetNetAlmList(nullptr, 16, &dwReSize, 0));
    EXPECT_TRUE(LogExists(kRtLog));
    EXPECT_EQ("", LogBytes(kRtLog));
    EXPECT_FALSE(LogExists(kRtCountLog));
}

TEST_F(EndpointLogTest, EveryRealTimeInitEmptiesTheLogsAgain) {
    QorTest::SetDebugSettings(1, 1);
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    // One empty take is enough to fill both files: it writes the end line to the real-time log and
    // a batch size of 0 to the count log.
    ASSERT_NO_FATAL_FAILURE(TakeFromTheEmptyQueue());
    ExpectInitEmpties({kRtLog, kRtCountLog}, [this] { return m_pRT->InitRTNetAlm(); });
}

// A restart behind an operator side that kept the section says how many records it kept.
TEST_F(EndpointLogTest, RealTimeRestartLogsTheRecordsItKept) {
    QorTest::SetDebugSettings(1, 0);
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    // Must be opened before CloseRTNetAlm: this handle plays the operator side and keeps the
    // section, with its three records, alive across the restart.
    SharedQ holder;
    ASSERT_EQ(2001, holder.Open("QORNETALM_MEM"));
    Queue({Item(1, 1), Item(2, 1), Item(3, 1)});
    m_pRT->CloseRTNetAlm();
    ASSERT_EQ(1, m_pRT->InitRTNetAlm());
    // The line stands alone because Init empties the file first and writes the count of kept
    // records after that.
    EXPECT_EQ(Line(Fmt(kRtKept, 3)), LogBytes(kRtLog));
}

// ---- Operator side --------------------------------------------------------------------------

TEST_F(EndpointLogTest, PublishingLogNamesEachSlotAndHowTheListEnded) {
    QorTest::SetDebugSettings(1, 0);
    InitBoth();
    uint32_t dwReSize = 0;
    const NetAlmItem two[2] = {Item(1234, 5), Item(0xFFFFFF, 0xFF)};
    ASSERT_EQ(32, m_pOP->AddNetAlmList(two, sizeof two, &dwReSize, 0));
    // 15 bytes are less than one record, so nothing is published and the end line counts 0
    // records, yet both the result and dwReSize are 15.
    ASSERT_EQ(15, m_pOP->AddNetAlmList(two, 15, &dwReSize, 0));
    ASSERT_EQ(-9, m_pOP->AddNetAlmList(nullptr, 16, &dwReSize, 0));
    EXPECT_EQ(Lines({Fmt(kOpAdded, 0, 1234, 5, "13:20"), Fmt(kOpAdded, 1, 16777215, 255, "13:20"),
                     Fmt(kOpAddDone, 2, 32), Fmt(kOpAddDone, 0, 15), Fmt(kOpAddFault, -9)}),
              LogBytes(kOpLog));
    // Only the two published records reach the queue's log; the 15-byte call and the faulting call
    // add nothing.
    EXPECT_EQ(Lines({"Add lWritePos=0, lReadPos=0, ", "Add lWritePos=1, lReadPos=0, "}), LogBytes(kOpQueueLog));
}

TEST_F(EndpointLogTest, PublishingIntoAFullQueueLogsTheFullLine) {
    QorTest::SetDebugSettings(0, 0);
    InitBoth();
    // The queue takes 2000 records, so 1999 leave exactly one place, slot 1999.
    const std::vector<NetAlmItem> fill = SeqList(1, 0, 1999);
    uint32_t dwReSize = 0;
    ASSERT_EQ(1999 * 16, m_pOP->AddNetAlmList(fill.data(), 1999 * 16, &dwReSize, 0));
    QorTest::SetDebugSettings(1, 0);
    // Initialising again leaves the queued records where they are, so of the three offered next
    // only the first fits: 16 bytes come back and the full line says 1 and 16.
    ASSERT_EQ(1, m_pOP->InitOPNetAlm());  // opens (and empties) the logs
    const NetAlmItem three[3] = {Item(5, 1), Item(6, 1), Item(7, 1)};
    ASSERT_EQ(16, m_pOP->AddNetAlmList(three, sizeof three, &dwReSize, 0));
    EXPECT_EQ(Lines({Fmt(kOpAdded, 1999, 5, 1, "13:20"), Fmt(kOpFull, 1, 16)}), LogBytes(kOpLog));
}

TEST_F(EndpointLogTest, RepresentativePublishingLineIsTheseBytes) {
    QorTest::SetDebugSettings(1, 0);
    InitBoth();
    uint32_t dwReSize = 0;
    // A null list with size 0 is a success, since no record has to be read; with size 16 the same
    // pointer gives -9.
    ASSERT_EQ(0, m_pOP->AddNetAlmList(nullptr, 0, &dwReSize, 0));
    // "添加网络报警列表完成 共添加 i=0 ,*dwReSize=0 " in code page 936, from iconv.
    EXPECT_EQ(std::string("09:05:03 007ms "
                          "\xcc\xed\xbc\xd3\xcd\xf8\xc2\xe7\xb1\xa8\xbe\xaf\xc1\xd0\xb1\xed\xcd\xea\xb3\xc9"
                          " \xb9\xb2\xcc\xed\xbc\xd3 i=0 ,*dwReSize=0 \r\n"),
              LogBytes(kOpLog));
}

// Both modes return all three alarms, 48 bytes; mode 8 only adds a trace line. The second pass
// initialises just the operator side, because the first has already set up the queue and the
// real-time side.
TEST_F(EndpointLogTest, AreaListLogsTheAreaAndInModeEightTracesOneTag) {
    for (int32_t nMode : {0, 8}) {
        SCOPED_TRACE(nMode);
        QorTest::SetDebugSettings(1, nMode);
        if (nMode == 0) {
            InitBoth();
        } else {
            ASSERT_EQ(1, m_pOP->InitOPNetAlm());  // empties the log again
        }
        // Only the first alarm may be traced. The third has the same low 24 bits, so it shows that
        // the whole tag number is compared and not the packed part. Type 0x0103 does not fit in 8
        // bits and must still be logged in full, as 259.
        m_pStandIn->SetAlarms({QorStandInAlarm{5, 24042, 0x0103, CMsTime(kOccur, 1), CMsTime(kAck, 2)},
                               QorStandInAlarm{5, 24043, 1, CMsTime(kOccur, 1), CMsTime(kAck, 2)},
                               QorStandInAlarm{5, 24042 + 0x01000000, 1, CMsTime(kOccur, 1), CMsTime(kAck, 2)}});
        NetAlmItem list[4];
        uint32_t dwReSize = 0;
        ASSERT_EQ(48, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0));
        std::vector<std::string> expect = {Fmt(kOpArea, 5)};
        if (nMode == 8) expect.push_back(Fmt(kOpTrace, 24042, 0x0103, "13:20", "15:25"));
        EXPECT_EQ(Lines(expect), LogBytes(kOpLog));
    }
}

// Mode 8 alone opens the real-time log but not the operator log, so even the matching tag 24042
// creates no file.
TEST_F(EndpointLogTest, TagTraceNeedsTheLogOpenedAtInit) {
    QorTest::SetDebugSettings(0, 8);
    InitBoth();
    m_pStandIn->SetAlarms({QorStandInAlarm{5, 24042, 1, CMsTime(kOccur, 1), CMsTime(kAck, 2)}});
    NetAlmItem list[2];
    uint32_t dwReSize = 0;
    ASSERT_EQ(16, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0));
    EXPECT_FALSE(LogExists(kOpLog));
}

TEST_F(EndpointLogTest, AcknowledgementLogNamesSlotsTagsAndHowEachListEnded) {
    QorTest::SetDebugSettings(1, 0);
    InitBoth();
    // AddAlmAck returns the slot it used, counted from 0, and the same number appears as Pos in
    // the log.
    ASSERT_EQ(0, m_pOP->AddAlmAck(MakeAlmTagID(100, 2), kOccur));
    // Type 0x80 sets the top bit, so the packed word 0x80000065 prints as -2147483547 when it is
    // added. The line for taking it splits the word again, into tag 101 and type 128.
    ASSERT_EQ(1, m_pOP->AddAlmAck(MakeAlmTagID(101, 0x80), kOccur + 125));  // logged as a negative word
    AlmAckItem list[4];
    uint32_t dwReSize = 0;
    // An acknowledgement takes 10 bytes, so two of them give 20 of the 40 offered, and the places
    // left over bring the kAckEmpty line.
    ASSERT_EQ(20, m_pOP->GetAlmAckList(list, sizeof list, &dwReSize));
    ASSERT_EQ(2, m_pOP->AddAlmAck(7, kOccur));
    ASSERT_EQ(10, m_pOP->GetAlmAckList(list, 10, &dwReSize));  // every place filled: no end line
    ASSERT_EQ(3, m_pOP->AddAlmAck(8, kOccur));
    ASSERT_EQ(-9, m_pOP->GetAlmAckList(nullptr, 10, &dwReSize));
    ASSERT_EQ(20, m_pOP->SetAlmAck(list, 20, &dwReSize));  // writes no line
    EXPECT_EQ(Lines({Fmt(kAckAdded, 0, static_cast<int>(MakeAlmTagID(100, 2)), "13:20"),
                     Fmt(kAckAdded, 1, static_cast<int>(MakeAlmTagID(101, 0x80)), "15:25"),
                     Fmt(kAckGot, 0, 100, 2, "13:20"), Fmt(kAckGot, 1, 101, 128, "15:25"), Fmt(kAckEmpty, 2, 20),
                     Fmt(kAckAdded, 2, 7, "13:20"), Fmt(kAckGot, 2, 7, 0, "13:20"), Fmt(kAckAdded, 3, 8, "13:20"),
                     Fmt(kAckFault, -9)}),
              LogBytes(kOpAckLog));
    EXPECT_NE(std::string::npos, LogBytes(kOpAckLog).find("dwAlmTagID: -2147483547, ")) << "the whole word as %d";
    // Four adds and three takes make seven lines; the -9 call and SetAlmAck leave no trace in the
    // queue's log.
    EXPECT_EQ(Lines({"Add lWritePos=0, lReadPos=0, ", "Add lWritePos=1, lReadPos=0, ", "Get lWritePos=2, lReadPos=0, ",
                     "Get lWritePos=2, lReadPos=1, ", "Add lWritePos=2, lReadPos=2, ", "Get lWritePos=3, lReadPos=2, ",
                     "Add lWritePos=3, lReadPos=3, "}),
              LogBytes(kAckQueueLog));
    EXPECT_EQ("", LogBytes(kOpLog)) << "acknowledgements have a log of their own";
}

// A batch that meets a bad place after taking some records returns their bytes, and its
// closing line says so rather than the -9 that stopped it.
TEST_F(EndpointLogTest, BatchStoppedByABadPlaceLogsWhatItReturned) {
    QorTest::SetDebugSettings(1, 0);
    InitBoth();
    QorPages::CPages pages(2);
    ASSERT_NE(nullptr, pages.Base());
    // Page 1 becomes read-only, so a batch that starts shortly before it can write its first
    // records and fails on the one that would cross into the page.
    ASSERT_TRUE(pages.Protect(1, 1, QorPages::Access::Read));
    Queue({Item(1, 1), Item(2, 1), Item(3, 1), Item(4, 1)});
    uint32_t dwReSize = 0;
    // 48 bytes before the page hold three 16-byte records. The fourth faults, and the call returns
    // 48 instead of -9.
    ASSERT_EQ(48, m_pRT->GetNetAlmList(reinterpret_cast<NetAlmItem*>(pages.BeforePage(1, 48)), 64, &dwReSize, 0));
    const std::string strRt = LogBytes(kRtLog);
    // Every line starts with the fixed stamp, so searching for its last occurrence isolates the
    // closing line.
    EXPECT_EQ(Line(Fmt(kRtFault, 48)), strRt.substr(strRt.rfind("09:05:03"))) << strRt;
    for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(i, m_pOP->AddAlmAck(static_cast<uint32_t>(10 + i), kOccur));
    // The same with 10-byte acknowledgements: three fit in the 30 bytes and the fourth faults.
    ASSERT_EQ(30, m_pOP->GetAlmAckList(reinterpret_cast<AlmAckItem*>(pages.BeforePage(1, 30)), 40, &dwReSize));
    const std::string strAck = LogBytes(kOpAckLog);
    EXPECT_EQ(Line(Fmt(kAckFault, 30)), strAck.substr(strAck.rfind("09:05:03"))) << strAck;
    ASSERT_TRUE(pages.Protect(1, 1, QorPages::Access::ReadWrite));
}

TEST_F(EndpointLogTest, RefusedAcknowledgementIsLoggedWithItsCode) {
    QorTest::SetDebugSettings(0, 0);
    InitBoth();
    // Fills all 2000 places, slots 0 to 1999, while logging is off. The next acknowledgement is
    // refused with -6, whereas AddNetAlmList on a full queue returns the bytes it could place.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(i, m_pOP->AddAlmAck(1, kOccur));
    QorTest::SetDebugSettings(1, 0);
    ASSERT_EQ(1, m_pOP->InitOPNetAlm());
    ASSERT_EQ(-6, m_pOP->AddAlmAck(1, kOccur));
    // "Err 添加报警确认列表 -6 " in code page 936, from iconv.
    EXPECT_EQ(std::string("09:05:03 007ms Err \xcc\xed\xbc\xd3\xb1\xa8\xbe\xaf\xc8\xb7\xc8\xcf\xc1\xd0\xb1\xed -6 \r\n"),
              LogBytes(kOpAckLog));
}

TEST_F(EndpointLogTest, SecondOperatorInitEmptiesBothLogs) {
    QorTest::SetDebugSettings(1, 0);
    InitBoth();
    uint32_t dwReSize = 0;
    // An empty list is enough to get an end line into the publishing log, and the acknowledgement
    // below fills the other one, so both files have text to lose.
    ASSERT_EQ(0, m_pOP->AddNetAlmList(nullptr, 0, &dwReSize, 0));
    ASSERT_EQ(0, m_pOP->AddAlmAck(1, kOccur));
    ExpectInitEmpties({kOpLog, kOpAckLog}, [this] { return m_pOP->InitOPNetAlm(); });
}

// Repeats the kinds of call that write lines in the tests above, among them faults, an empty take
// and the traced tag, and then checks every log name.
TEST_F(EndpointLogTest, SettingsAtZeroCreateNoFileWhateverRuns) {
    QorTest::SetDebugSettings(0, 0);
    InitBoth();
    m_pStandIn->SetAlarms({QorStandInAlarm{5, 24042, 1, CMsTime(kOccur, 1), CMsTime(kAck, 2)}});
    const std::vector<NetAlmItem> items = SeqList(1, 0, 3);
    NetAlmItem list[4];
    AlmAckItem acks[4];
    uint32_t dwReSize = 0;
    EXPECT_EQ(48, m_pOP->AddNetAlmList(items.data(), 48, &dwReSize, 0));
    EXPECT_EQ(-9, m_pOP->AddNetAlmList(nullptr, 16, &dwReSize, 0));
    EXPECT_EQ(48, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    EXPECT_EQ(0, m_pRT->GetNetAlmList(list, sizeof list, &dwReSize, 0));
    // Refills the queue emptied above, so that the null take that follows has a record to fail on.
    EXPECT_EQ(16, m_pOP->AddNetAlmList(items.data(), 16, &dwReSize, 0));
    EXPECT_EQ(-9, m_pRT->GetNetAlmList(nullptr, 16, &dwReSize, 0));
    EXPECT_EQ(16, m_pOP->GetAreaRTAlmList(5, list, sizeof list, &dwReSize, 0));
    EXPECT_EQ(0, m_pOP->AddAlmAck(1, kOccur));
    // Must come before SetAlmAck, which passes on the one 10-byte item this call puts into acks.
    EXPECT_EQ(10, m_pOP->GetAlmAckList(acks, sizeof acks, &dwReSize));
    EXPECT_EQ(10, m_pOP->SetAlmAck(acks, 10, &dwReSize));
    // Initialises once while both sides are still open and once after closing them, as either
    // could open a file. After the close the real-time side goes first, the same order as in
    // InitBoth.
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    EXPECT_EQ(1, m_pRT->InitRTNetAlm());
    m_pOP->CloseOPNetAlm();
    m_pRT->CloseRTNetAlm();
    EXPECT_EQ(1, m_pRT->InitRTNetAlm());
    EXPECT_EQ(1, m_pOP->InitOPNetAlm());
    for (const char* pszName : AllLogs()) EXPECT_FALSE(LogExists(pszName)) << pszName;
}

}  // namespace
