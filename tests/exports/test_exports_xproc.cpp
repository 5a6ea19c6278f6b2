// The exports end to end, each side a separate host process (loader_child) that reaches the
// library only through IQorNetAlm: the routing of each export to its side, results passed
// through unchanged, and no log file at the default settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "standin/QorClientD.h"
#include "QorNetAlm/RTNetAlm.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "spawn/QorSpawn.h"
#include "support/TestSupport.h"
#include "test_exports_common.h"

using namespace ExportsTest;
using QorSpawn::CChild;

namespace {

const uint32_t kChildWaitMs = 120000;
const char kWaitForRt[] = "60000";

std::string Child() { return QorSpawn::SiblingExecutable("loader_child"); }

// One report file per child, in the working directory the children share with the test.
class ExportsXProc : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& str : m_reports) QorTestSupport::RemoveFile(str);
    }
    std::string Report() {
        m_reports.push_back(QorTestSupport::UniqueName("loader_child_report") + ".bin");
        QorTestSupport::RemoveFile(m_reports.back());
        return m_reports.back();
    }
    static int Finish(CChild& child) {
        int nExit = -1;
        EXPECT_TRUE(child.Wait(kChildWaitMs, &nExit)) << "a child did not end";
        return nExit;
    }
    static std::vector<NetAlmItem> Records(const std::string& strPath) {
        bool bExists = false;
        const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strPath, &bExists);
        EXPECT_TRUE(bExists) << strPath;
        EXPECT_EQ(0u, bytes.size() % sizeof(NetAlmItem));
        std::vector<NetAlmItem> items(bytes.size() / sizeof(NetAlmItem));
        if (!items.empty()) std::memcpy(items.data(), bytes.data(), items.size() * sizeof(NetAlmItem));
        return items;
    }
    // The report's lines, each split into words.
    static std::vector<std::vector<std::string>> Lines(const std::string& strPath) {
        const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strPath);
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::vector<std::vector<std::string>> lines;
        for (std::string strLine; std::getline(in, strLine);) {
            std::istringstream words(strLine);
            std::vector<std::string> line;
            for (std::string str; words >> str;) line.push_back(str);
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> m_reports;
};

TEST_F(ExportsXProc, TwoOperatorHostsReachTheRealTimeHostInOrderWithMillisecondsIntact) {
    // 3000 records each against 2000 free slots: both publishers meet a full queue and offer
    // the refused rest again.
    const uint32_t nEach = 3000;
    const std::string strRt = Report(), strOp1 = Report(), strOp2 = Report();
    CChild rt, op1, op2;
    ASSERT_TRUE(rt.Start(Child(), {"rt", strRt, std::to_string(2 * nEach), "90000"})) << Child();
    ASSERT_TRUE(op1.Start(Child(), {"op-publish", strOp1, "1", std::to_string(nEach), "37", kWaitForRt}));
    ASSERT_TRUE(op2.Start(Child(), {"op-publish", strOp2, "2", std::to_string(nEach), "250", kWaitForRt}));
    EXPECT_EQ(kChildOk, Finish(op1));
    EXPECT_EQ(kChildOk, Finish(op2));
    ASSERT_EQ(kChildOk, Finish(rt));

    const std::vector<NetAlmItem> got = Records(strRt);
    EXPECT_EQ(2 * nEach, got.size());
    std::map<uint32_t, uint32_t> next;  // producer -> next sequence number
    for (size_t i = 0; i < got.size(); ++i) {
        const uint32_t dwProducer = AlmTagIDType(got[i].dwAlmTagID);
        ASSERT_TRUE(dwProducer == 1 || dwProducer == 2) << "record " << i << " is no one's";
        const uint32_t dwSeq = next[dwProducer]++;
        ASSERT_TRUE(SameBytes(MakeRecord(dwProducer, dwSeq), got[i]))
            << "record " << i << ": producer " << dwProducer << " expected sequence " << dwSeq << ", got tag "
            << AlmTagIDTag(got[i].dwAlmTagID) << " ms " << got[i].tmOccurTime.m_nMilliSec << "/"
            << got[i].tmAckTime.m_nMilliSec;
    }
    EXPECT_EQ(nEach, next[1]);
    EXPECT_EQ(nEach, next[2]);
}

TEST_F(ExportsXProc, EveryListOperationAnswersMinus101BeforeInitAndWritesNothing) {
    const std::string strReport = Report();
    CChild child;
    ASSERT_TRUE(child.Start(Child(), {"before-init", strReport}));
    ASSERT_EQ(kChildOk, Finish(child));
    const std::vector<std::vector<std::string>> lines = Lines(strReport);
    const char* const apszExpected[] = {"GetNetAlmList", "AddNetAlmList", "GetAreaRTAlmList",
                                        "AddAlmAck",     "GetAlmAckList", "SetAlmAck"};
    ASSERT_EQ(std::size(apszExpected), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(apszExpected[i]);
        ASSERT_EQ(4u, lines[i].size());
        EXPECT_EQ(apszExpected[i], lines[i][0]);
        EXPECT_EQ("-101", lines[i][1]) << "the endpoint's code, not the loader's";
        EXPECT_EQ(std::to_string(0xCDCDCDCDu), lines[i][2]) << "dwReSize was written";
        EXPECT_EQ("1", lines[i][3]) << "the list was written";
    }
}

// The operator tour (area list, acknowledgements, two net alarms) beside a real-time host that
// expects those two alarms. Returns the tour's report lines; *pRtGot receives what the
// real-time host drained.
class ExportsTour : public ExportsXProc {
protected:
    std::vector<std::vector<std::string>> RunTour(std::vector<NetAlmItem>* pRtGot) {
        const std::string strRt = Report(), strTour = Report();
        CChild rt, tour;
        EXPECT_TRUE(rt.Start(Child(), {"rt", strRt, "2", "60000"}));
        EXPECT_TRUE(tour.Start(Child(), {"op-tour", strTour, kWaitForRt}));
        EXPECT_EQ(kChildOk, Finish(tour));
        EXPECT_EQ(kChildOk, Finish(rt));
        *pRtGot = Records(strRt);
        return Lines(strTour);
    }
    static const std::vector<std::string>* Find(const std::vector<std::vector<std::string>>& lines,
                                                const std::string& strKey, size_t nFrom = 0, size_t* pnAt = nullptr) {
        for (size_t i = nFrom; i < lines.size(); ++i) {
            if (lines[i][0] == strKey) {
                if (pnAt != nullptr) *pnAt = i;
                return &lines[i];
            }
        }
        return nullptr;
    }
};

std::string AlarmLine(uint32_t dwTag, uint32_t dwType, int32_t tOccur, int nOccurMs, int32_t tAck, int nAckMs) {
    return std::to_string(MakeAlmTagID(dwTag, dwType)) + " " + std::to_string(tOccur) + " " +
           std::to_string(nOccurMs) + " " + std::to_string(tAck) + " " + std::to_string(nAckMs);
}

std::string Join(const std::vector<std::string>& words, size_t nFrom) {
    std::string str;
    for (size_t i = nFrom; i < words.size(); ++i) str += (i > nFrom ? " " : "") + words[i];
    return str;
}

TEST_F(ExportsTour, AreaListAndAcknowledgementRelayGoThroughTheOperatorSide) {
    std::vector<NetAlmItem> rtGot;
    const std::vector<std::vector<std::string>> lines = RunTour(&rtGot);
    ASSERT_FALSE(lines.empty()) << "the tour wrote no report";

    // Area 1 of the stand-in's sample database: three active alarms, times to the millisecond.
    size_t nAt = 0;
    const std::vector<std::string>* pArea = Find(lines, "area1", 0, &nAt);
    ASSERT_NE(nullptr, pArea);
    EXPECT_EQ((std::vector<std::string>{"area1", "48", "48", "3"}), *pArea);
    ASSERT_GE(lines.size(), nAt + 4);
    EXPECT_EQ(AlarmLine(24042, 3, 1700000000, 125, 0, 0), Join(lines[nAt + 1], 1));
    EXPECT_EQ(AlarmLine(1001, 1, 1700000005, 500, 1700000010, 0), Join(lines[nAt + 2], 1));
    EXPECT_EQ(AlarmLine(1002, 2, 1700000007, 42, 0, 0), Join(lines[nAt + 3], 1));

    // SetAlmAck answers dwSize whatever the database did with each record ...
    const std::vector<std::string>* pSet = Find(lines, "setack");
    ASSERT_NE(nullptr, pSet);
    EXPECT_EQ((std::vector<std::string>{"setack", "20", "20"}), *pSet);
    // ... and the acknowledgement of 1002 reached the database: it now has an ack time.
    const std::vector<std::string>* pAfter = Find(lines, "area1-after", 0, &nAt);
    ASSERT_NE(nullptr, pAfter);
    ASSERT_EQ("3", (*pAfter)[3]);
    ASSERT_GE(lines.size(), nAt + 4);
    ASSERT_EQ(6u, lines[nAt + 3].size());
    EXPECT_EQ(std::to_string(MakeAlmTagID(1002, 2)), lines[nAt + 3][1]);
    EXPECT_NE("0", lines[nAt + 3][4]) << "the acknowledgement did not reach the database";
    EXPECT_EQ(AlarmLine(24042, 3, 1700000000, 125, 0, 0), Join(lines[nAt + 1], 1)) << "an alarm not named changed";

    // The relay: slots of a fresh queue, then the three out again in order, whole seconds.
    const std::vector<std::string>* pAdd = Find(lines, "addack");
    ASSERT_NE(nullptr, pAdd);
    EXPECT_EQ((std::vector<std::string>{"addack", "0", "1", "2"}), *pAdd);
    const std::vector<std::string>* pGet = Find(lines, "ackget", 0, &nAt);
    ASSERT_NE(nullptr, pGet);
    EXPECT_EQ((std::vector<std::string>{"ackget", "30", "30", "3"}), *pGet);
    ASSERT_GE(lines.size(), nAt + 4);
    EXPECT_EQ(std::to_string(MakeAlmTagID(101, 2)) + " 1797555903 0", Join(lines[nAt + 1], 1));
    EXPECT_EQ(std::to_string(MakeAlmTagID(102, 1)) + " 1797555904 0", Join(lines[nAt + 2], 1));
    EXPECT_EQ(std::to_string(MakeAlmTagID(103, 200)) + " 1797555905 0", Join(lines[nAt + 3], 1));
    const std::vector<std::string>* pEmpty = Find(lines, "ackget-empty");
    ASSERT_NE(nullptr, pEmpty);
    EXPECT_EQ((std::vector<std::string>{"ackget-empty", "0", "0"}), *pEmpty);

    // Net alarms of the same operator side reach the other process's real-time side.
    const std::vector<std::string>* pNet = Find(lines, "addnet");
    ASSERT_NE(nullptr, pNet);
    EXPECT_EQ((std::vector<std::string>{"addnet", "32", "32"}), *pNet);
    ASSERT_EQ(2u, rtGot.size());
    EXPECT_TRUE(SameBytes(MakeRecord(9, 0), rtGot[0]));
    EXPECT_TRUE(SameBytes(MakeRecord(9, 1), rtGot[1]));

    // After CloseOPNetAlm the side answers -101 again and leaves dwReSize alone.
    const std::vector<std::string>* pClosed = Find(lines, "closed");
    ASSERT_NE(nullptr, pClosed);
    EXPECT_EQ((std::vector<std::string>{"closed", "-101", "-101", std::to_string(0xCDCDCDCDu)}), *pClosed);
}

// Two operator stations of one machine: A acknowledges two alarms of the data client's sample
// (which occurred with milliseconds; A reports whole seconds) and takes them out for its
// broadcast; B, another process, applies what it received, and its own area list shows both
// alarms acknowledged in the database the machine shares. Nothing else changed.
TEST_F(ExportsXProc, AcknowledgementRelayedFromOneStationToAnotherReachesTheDatabase) {
    // This process maps the machine's database too, as a third station: it keeps the database
    // alive between the stations' processes and reads what they left.
    QorPlatform::Handle hClient = QorPlatform::LoadLibraryByName("QorClientD");
    ASSERT_NE(nullptr, hClient);
    auto pfnGetAlarms = reinterpret_cast<uint32_t (*)(QorStandInAlarm*, uint32_t)>(
        QorPlatform::FindSymbol(hClient, "QorStandIn_GetAlarms"));
    ASSERT_NE(nullptr, pfnGetAlarms);
    std::vector<QorStandInAlarm> table(16);
    table.resize(pfnGetAlarms(table.data(), static_cast<uint32_t>(table.size())));
    ASSERT_EQ(5u, table.size()) << "the sample";
    for (const QorStandInAlarm& alarm : table) {
        if (alarm.TagID == 24042 || alarm.TagID == 1002) {
            EXPECT_TRUE(alarm.tmAckTime == CMsTime()) << +alarm.TagID;
        }
    }
    CRTNetAlm rt;
    ASSERT_EQ(1, rt.InitRTNetAlm());
    const std::string strTaken = Report(), strB = Report();
    CChild a;
    ASSERT_TRUE(a.Start(Child(), {"station-a", strTaken, kWaitForRt}));
    ASSERT_EQ(kChildOk, Finish(a));
    const std::vector<unsigned char> taken = QorTestSupport::ReadFileBytes(strTaken);
    ASSERT_EQ(20u, taken.size());
    AlmAckItem acks[2];
    std::memcpy(acks, taken.data(), sizeof acks);
    EXPECT_EQ(MakeAlmTagID(24042, 3), +acks[0].dwAlmTagID);
    EXPECT_TRUE(acks[0].tmOccurTime == CMsTime(1700000000, 0)) << "whole seconds, as AddAlmAck takes them";
    EXPECT_EQ(MakeAlmTagID(1002, 2), +acks[1].dwAlmTagID);

    CChild b;
    ASSERT_TRUE(b.Start(Child(), {"station-b", strB, strTaken, kWaitForRt}));
    ASSERT_EQ(kChildOk, Finish(b));
    rt.CloseRTNetAlm();
    const std::vector<std::vector<std::string>> lines = Lines(strB);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ((std::vector<std::string>{"setack", "20", "20"}), lines[0]);
    EXPECT_EQ((std::vector<std::string>{"area1", "48", "48", "3"}), lines[1]);
    for (size_t i = 2; i < 5; ++i) {
        ASSERT_EQ(6u, lines[i].size());
        SCOPED_TRACE(lines[i][1]);
        if (lines[i][1] == std::to_string(MakeAlmTagID(1001, 1))) {
            EXPECT_EQ(AlarmLine(1001, 1, 1700000005, 500, 1700000010, 0), Join(lines[i], 1)) << "not named: unchanged";
        } else {
            EXPECT_NE("0", lines[i][4]) << "the acknowledgement did not reach the database";
        }
    }
    table.resize(16);
    table.resize(pfnGetAlarms(table.data(), static_cast<uint32_t>(table.size())));
    for (const QorStandInAlarm& alarm : table) {
        if (alarm.TagID == 24042 || alarm.TagID == 1002) {
            EXPECT_FALSE(alarm.tmAckTime == CMsTime()) << +alarm.TagID << ": not acknowledged as this process sees it";
        }
    }
    QorPlatform::FreeLibrary(hClient);
}

// At the default settings (both 0) no export call creates any debug log, in either host.
TEST_F(ExportsTour, AtTheDefaultSettingsNoExportCreatesALogFile) {
    for (const char* pszName : kLogNames) QorTestSupport::RemoveFile(QorPlatform::LogFilePath(pszName));
    std::vector<NetAlmItem> rtGot;
    RunTour(&rtGot);
    EXPECT_EQ(2u, rtGot.size());
    const std::string strReport = Report();
    CChild before;
    ASSERT_TRUE(before.Start(Child(), {"before-init", strReport}));
    EXPECT_EQ(kChildOk, Finish(before));
    for (const char* pszName : kLogNames) {
        EXPECT_FALSE(QorTestSupport::FileExists(QorPlatform::LogFilePath(pszName)))
            << QorPlatform::LogFilePath(pszName) << " was created";
    }
}

}  // namespace
