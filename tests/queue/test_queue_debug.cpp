// The queue's debug file: which file each way of building opens, the bytes of its lines, and
// no file at all while the diagnostic switch is 0. Fixed file names: runs serially.
#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/zikqueuetempl.h"
#include "queue_child_ctl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using QorTestSupport::FileExists;
using QorTestSupport::ReadFileBytes;
using QorTestSupport::RemoveFile;
using QorTestSupport::UniqueName;

namespace {

const char* const kFiles[] = {"ZikMemRTNetD.txt", "ZikMemOPNetD.txt", "ZikMqOPNetD.txt"};
// The queues follow the module's diagnostic switch, as the endpoints' queues do.
const ZikQueueOptions kModuleSwitch{&QorDebugLog};

class QueueDebug : public ::testing::Test {
protected:
    // Old files go first, because a leftover from an aborted run would spoil the checks that a
    // file does not exist. The switch is on before the test body builds its queues.
    void SetUp() override {
        for (const char* p : kFiles) RemoveFile(p);
        // 1970-01-01 08:00:00 local time (TZ=CST-8) and 7 ms on every line.
        QorTest::SetCalendarSource([] { return int64_t{0}; });
        QorTest::SetUtcMillisecondsSource([] { return uint16_t{7}; });
        QorTest::SetDebugSettings(1, 0);
    }
    void TearDown() override {
        QorTest::SetDebugSettings(0, 0);
        QorTest::Reset();
        for (const char* p : kFiles) RemoveFile(p);
    }
    // The tests read the file while the queue still exists, so a line has to be readable there by
    // the time its operation returns.
    static std::string Text(const char* pszFile) {
        const std::vector<unsigned char> v = ReadFileBytes(pszFile);
        return std::string(v.begin(), v.end());
    }
    static std::string Line(const std::string& strText) { return "08:00:00 007ms " + strText + "\r\n"; }
    // The positions are those from before the record goes in: the first Add on an empty ring logs
    // 0 and 0, the third logs 2 and 0. The comma and the space at the end belong to the line.
    static std::string AddLine(int w, int r) {
        return Line("Add lWritePos=" + std::to_string(w) + ", lReadPos=" + std::to_string(r) + ", ");
    }
    static std::string GetLine(int w, int r) {
        return Line("Get lWritePos=" + std::to_string(w) + ", lReadPos=" + std::to_string(r) + ", ");
    }
    // Each way of building a queue once: a shared creator, an opener of its section, a private queue.
    struct Built {
        CZikQueue<NetAlmItem, ZikShared> creator{kModuleSwitch}, opener{kModuleSwitch};
        CZikQueue<AlmAckItem, ZikPrivate> priv{kModuleSwitch};
    };
    // The creator has to come before the opener, which finds the section by name. A failed ASSERT
    // leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    static void Build(Built& b, const std::string& strName) {
        ASSERT_EQ(b.creator.Create(5, strName), 5);
        ASSERT_EQ(b.opener.Open(strName), 5);
        ASSERT_EQ(b.priv.Create(5), 5);
    }
};

TEST_F(QueueDebug, SharedCreateWritesOneLinePerAddAndGet) {
    CZikQueue<NetAlmItem, ZikShared> q(kModuleSwitch);
    ASSERT_EQ(q.Create(2001, UniqueName("qdbg")), 2001);
    ASSERT_TRUE(FileExists("ZikMemRTNetD.txt"));
    EXPECT_EQ(Text("ZikMemRTNetD.txt"), "") << "opened empty, nothing logged by building";
    const NetAlmItem item = MakeSeqItem(1, 1);
    NetAlmItem out;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.Add(&item), i);
    ASSERT_EQ(q.Get(&out), 0);
    ASSERT_EQ(q.Add(&item), 3);
    // Three records are queued here, so -9 is about the null destination and not about an empty
    // ring.
    EXPECT_EQ(q.Get(nullptr), -9);
    EXPECT_EQ(Text("ZikMemRTNetD.txt"),
              AddLine(0, 0) + AddLine(1, 0) + AddLine(2, 0) + GetLine(3, 0) + AddLine(3, 1))
        << "failures log nothing";
    EXPECT_FALSE(FileExists("ZikMemOPNetD.txt"));
    EXPECT_FALSE(FileExists("ZikMqOPNetD.txt"));
}

// Capacity 4 holds three records. The first list fills slots 0 to 2, two are taken, and the next
// two go into slots 3 and 0, so the write position wraps from 3 to 0 between two lines. The last
// list then takes slots 2, 3 and 0, all logged with write position 1.
TEST_F(QueueDebug, ListsWriteTheLinesTheSingleOperationsWould) {
    CZikQueue<NetAlmItem, ZikShared> q(kModuleSwitch);
    ASSERT_EQ(q.Create(4, UniqueName("qdbglist")), 4);
    NetAlmItem a[5] = {};
    int32_t lStop = 0;
    ASSERT_EQ(q.AddList(a, 5, &lStop), 3);
    ASSERT_EQ(q.GetList(a, 2, &lStop), 2);
    ASSERT_EQ(q.AddList(a, 2, &lStop), 2);
    ASSERT_EQ(q.GetList(a, 5, &lStop), 3);
    EXPECT_EQ(Text("ZikMemRTNetD.txt"), AddLine(0, 0) + AddLine(1, 0) + AddLine(2, 0) +  //
                                            GetLine(3, 0) + GetLine(3, 1) +              //
                                            AddLine(3, 2) + AddLine(0, 2) +              //
                                            GetLine(1, 2) + GetLine(1, 3) + GetLine(1, 0));
}

TEST_F(QueueDebug, EachWayOfBuildingOpensItsOwnFileEvenWhenRefused) {
    const std::string strName = UniqueName("qdbgfiles");
    Built b;
    ASSERT_NO_FATAL_FAILURE(Build(b, strName));
    const AlmAckItem ack;
    ASSERT_EQ(b.priv.Add(&ack), 0);
    const NetAlmItem item = MakeSeqItem(1, 1);
    // The line goes to the file of the object that did the work, not to one tied to the section:
    // the opener adds, and the creator's file stays empty.
    ASSERT_EQ(b.opener.Add(&item), 0);
    EXPECT_EQ(Text("ZikMqOPNetD.txt"), AddLine(0, 0));
    EXPECT_EQ(Text("ZikMemOPNetD.txt"), AddLine(0, 0));
    EXPECT_EQ(Text("ZikMemRTNetD.txt"), "");
    // A refused second build still reopens, and so empties, the file.
    EXPECT_EQ(b.priv.Create(5), -2);
    EXPECT_EQ(b.opener.Open(strName), -2);
    EXPECT_EQ(Text("ZikMqOPNetD.txt"), "");
    EXPECT_EQ(Text("ZikMemOPNetD.txt"), "");
    // Slot 1 shows that the refused Create emptied only the file. The record added before it still
    // sits in slot 0.
    ASSERT_EQ(b.priv.Add(&ack), 1);
    EXPECT_EQ(Text("ZikMqOPNetD.txt"), AddLine(1, 0));
}

TEST_F(QueueDebug, NoFileWhileTheSwitchIsOff) {
    // SetUp turned the switch on, so it has to go off again before Build, where the files would be
    // opened.
    QorTest::SetDebugSettings(0, 0);
    Built b;
    ASSERT_NO_FATAL_FAILURE(Build(b, UniqueName("qdbgoff")));
    EXPECT_EQ(b.priv.Create(5), -2);
    NetAlmItem item = MakeSeqItem(1, 1);
    ASSERT_EQ(b.opener.Add(&item), 0);
    ASSERT_EQ(b.opener.AddList(&item, 1, nullptr), 1);
    ASSERT_EQ(b.creator.Get(&item), 0);
    ASSERT_EQ(b.creator.GetList(&item, 1, nullptr), 1);
    AlmAckItem ack;
    ASSERT_EQ(b.priv.Add(&ack), 0);
    ASSERT_EQ(b.priv.Get(&ack), 0);
    for (const char* p : kFiles) EXPECT_FALSE(FileExists(p)) << p;
}

}  // namespace
