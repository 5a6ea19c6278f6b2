// The stand-in data client as the adapter's users see it: area alarm lists, acknowledgements,
// tag values, and the alarm table seeded from a file.
#include "test_dataclient_fixture.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace DataClientTest;

// Fields of the packed records are compared as copies (+field): a reference to one may be
// misaligned.

namespace {

// The two-argument CMsTime(0, 0) default stands for "not acknowledged": the tests below compare
// tmAckTime with it to tell whether an acknowledgement has arrived.
QorStandInAlarm Alarm(uint32_t dwArea, uint32_t dwTag, uint16_t wType, CMsTime tmOccur, CMsTime tmAck = CMsTime(0, 0)) {
    return QorStandInAlarm{dwArea, dwTag, wType, tmOccur, tmAck};
}

// Both times take part, so a row whose acknowledgement time alone has changed counts as different.
// The acknowledgement test relies on this to catch a write to the wrong row.
bool SameAlarm(const QorStandInAlarm& a, const QorStandInAlarm& b) {
    return a.dwArea == b.dwArea && a.TagID == b.TagID && a.Type == b.Type && a.tmOccurTime == b.tmOccurTime &&
           a.tmAckTime == b.tmAckTime;
}

// Tests refer to these rows by index and count, so adding or reordering rows changes their
// expected numbers. Area 7 holds rows 0, 2 and 3, with an area 8 row between them that its list
// must skip. Row 0 alone starts acknowledged, and its tag and type are wider than a net record
// holds: tag 0x01000007 cut to 24 bits is 7, type 0x0102 cut to 8 bits is 2, which together give
// 0x02000007.
const std::vector<QorStandInAlarm> kTable = {
    Alarm(7, 0x01000007u, 0x0102, CMsTime(1700000001, 1), CMsTime(1700000002, 999)),
    Alarm(8, 55, 1, CMsTime(1700000003, 3)),
    Alarm(7, 24042, 3, CMsTime(1700000004, 250)),
    Alarm(7, 12, 2, CMsTime(1700000005, 0)),
};

// Adds a list buffer with more slots than kTable has rows, so there are always slots behind the
// results whose fill pattern can be checked for stray writes.
class StandInTest : public Fixture {
protected:
    // The area list call as the operator side makes it.
    int32_t AreaList(uint32_t dwArea, uint32_t* pdwCount, uint32_t dwFilter = 0xFFFF, uint32_t dwStart = 0) {
        // The count is read as the capacity and written back as the number of records returned, so
        // callers must set it again before each call. The total lands in m_dwTotal.
        return m_pClient->GetRegionRTAlarmList(dwArea, dwFilter, dwStart, pdwCount, m_aList, &m_dwTotal);
    }
    // Call this before a list call whose writes are to be checked with Untouched; 0xAB differs
    // from the zeros expected in reserved fields and empty times. The cast to void* keeps
    // compilers from warning about memset on a class type.
    void FillList() { std::memset(static_cast<void*>(m_aList), 0xAB, sizeof m_aList); }
    // Checks the raw bytes, not the fields, so even a cleared reserved byte counts as a write.
    static bool Untouched(const AreaRTAlmItem& item) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&item);
        for (size_t i = 0; i < sizeof item; ++i)
            if (p[i] != 0xAB) return false;
        return true;
    }

    AreaRTAlmItem m_aList[8];
    uint32_t m_dwTotal = 0;
};

TEST_F(StandInTest, AreaListFillsRecordsFromTheStartWithinTheCapacity) {
    m_pStandIn->SetAlarms(kTable);
    ConnectWorking();
    FillList();
    // Room for two of the three area 7 alarms: the result and the count are then 2, while the
    // total still reports 3.
    uint32_t dwCount = 2;
    EXPECT_EQ(2, AreaList(7, &dwCount));
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(m_dwTotal, 3u);
    EXPECT_EQ(+m_aList[0].TagID, 0x01000007u);
    EXPECT_EQ(+m_aList[0].Type, 0x0102);
    EXPECT_TRUE(m_aList[0].tmOccurTime == CMsTime(1700000001, 1));
    EXPECT_TRUE(m_aList[0].tmAckTime == CMsTime(1700000002, 999));
    EXPECT_EQ(+m_aList[1].TagID, 24042u);
    EXPECT_TRUE(m_aList[1].tmOccurTime == CMsTime(1700000004, 250));
    EXPECT_TRUE(m_aList[1].tmAckTime == CMsTime(0, 0));
    // The buffer held 0xAB before the call, so zeros here show that the reserved fields were
    // really written.
    for (int i = 0; i < 2; ++i) {
        const AreaRTAlmItem& item = m_aList[i];
        for (uint8_t by : item.byReserved1) EXPECT_EQ(by, 0);
        for (uint8_t by : item.byReserved2) EXPECT_EQ(by, 0);
        EXPECT_TRUE(item.tmReserved == CMsTime(0, 0));
    }
    for (int i = 2; i < 8; ++i) EXPECT_TRUE(Untouched(m_aList[i])) << i;
    // The net record that the operator side makes of it.
    EXPECT_EQ(ToNetAlmItem(m_aList[0]).dwAlmTagID, 0x02000007u);
}

TEST_F(StandInTest, AreaListCountsFiltersAndSkips) {
    m_pStandIn->SetAlarms(kTable);
    ConnectWorking();
    struct Case {
        uint32_t dwArea, dwCapacity, dwFilter, dwStart;
        int32_t nResult;
        uint32_t dwTotal;
    };
    // The total counts the rows that match area and filter, before start and capacity cut the
    // list: start 2 leaves one of three, start 5 leaves none, and both still total 3. Filter
    // 0xFFFF lets every type through; another value must equal the whole 16-bit type. Filter 2
    // thus finds tag 12 but neither type 3 nor 0x0102, whose low byte is also 2.
    const Case cases[] = {
        {7, 8, 0xFFFF, 0, 3, 3},  {7, 0, 0xFFFF, 0, 0, 3}, {8, 8, 0xFFFF, 0, 1, 1}, {9, 8, 0xFFFF, 0, 0, 0},
        {7, 8, 0x0102, 0, 1, 1},  {7, 8, 2, 0, 1, 1},      {7, 8, 0xFFFF, 2, 1, 3}, {7, 8, 0xFFFF, 5, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwArea << " cap " << c.dwCapacity << " filter " << c.dwFilter);
        FillList();
        uint32_t dwCount = c.dwCapacity;
        EXPECT_EQ(c.nResult, AreaList(c.dwArea, &dwCount, c.dwFilter, c.dwStart));
        EXPECT_EQ(dwCount, static_cast<uint32_t>(c.nResult));
        EXPECT_EQ(m_dwTotal, c.dwTotal);
        // The slots from the result onwards must keep their pattern, which for a result of 0 means
        // the whole buffer.
        for (uint32_t i = static_cast<uint32_t>(c.nResult); i < 8; ++i) EXPECT_TRUE(Untouched(m_aList[i])) << i;
    }
    // The table above checks counts alone; this repeats the start 2 case to see which record
    // comes. Skipping rows 0 and 2 leaves row 3, tag 12, and it goes into slot 0, not slot 2.
    FillList();
    uint32_t dwCount = 8;
    EXPECT_EQ(1, AreaList(7, &dwCount, 0xFFFF, 2));
    EXPECT_EQ(+m_aList[0].TagID, 12u);
}

TEST_F(StandInTest, AreaListNeverWritesBeyondTheCapacity) {
    std::vector<QorStandInAlarm> many;
    // Each tag equals its position, so list[999] holding tag 999 shows that the order is kept and
    // nothing is skipped.
    for (uint32_t i = 0; i < 1200; ++i) many.push_back(Alarm(3, i, 1, CMsTime(static_cast<int32_t>(1700000000 + i), 0)));
    m_pStandIn->SetAlarms(many);
    ConnectWorking();
    // One element more than the capacity passed in: the last is a guard that must keep its pattern
    // although 200 more alarms match.
    std::vector<AreaRTAlmItem> list(1001);
    std::memset(static_cast<void*>(&list[1000]), 0xAB, sizeof list[1000]);
    uint32_t dwCount = 1000, dwTotal = 0;
    EXPECT_EQ(1000, m_pClient->GetRegionRTAlarmList(3, 0xFFFF, 0, &dwCount, list.data(), &dwTotal));
    EXPECT_EQ(dwCount, 1000u);
    EXPECT_EQ(dwTotal, 1200u);
    EXPECT_EQ(+list[999].TagID, 999u);
    EXPECT_TRUE(Untouched(list[1000]));
}

TEST_F(StandInTest, AreaListOfAClientThatIsNotWorkingFailsWithoutWriting) {
    m_pStandIn->SetAlarms(kTable);
    // The client connects fully first and is then put back to state 1, so the failure comes from
    // the state and not from a library that is not loaded.
    ConnectThenState(1);
    FillList();
    uint32_t dwCount = 8;
    EXPECT_EQ(-1, AreaList(7, &dwCount));
    // A failed call leaves the count at the capacity passed in, so it must not be read as a number
    // of records.
    EXPECT_EQ(dwCount, 8u);
    EXPECT_TRUE(Untouched(m_aList[0]));
    // Bad arguments are refused, not followed.
    ConnectWorking();
    EXPECT_EQ(-1, m_pClient->GetRegionRTAlarmList(7, 0xFFFF, 0, nullptr, m_aList, nullptr));
    dwCount = 1;
    EXPECT_EQ(-1, m_pClient->GetRegionRTAlarmList(7, 0xFFFF, 0, &dwCount, nullptr, nullptr));
    // A null list is accepted when the capacity is 0, since there is nothing to write; with
    // capacity 1 the same call is refused.
    dwCount = 0;
    EXPECT_EQ(0, m_pClient->GetRegionRTAlarmList(7, 0xFFFF, 0, &dwCount, nullptr, nullptr));
}

TEST_F(StandInTest, AreaSwitchedOffReportsNoAlarms) {
    m_pStandIn->SetAlarms(kTable);
    ConnectWorking();
    // Starts at a value that is neither 0 nor 1, so reading 1 shows that the call wrote it.
    uint32_t dwEnabled = 7;
    EXPECT_EQ(1, m_pClient->GetRegionRTAlarmEnable(7, &dwEnabled, 0));
    EXPECT_EQ(dwEnabled, 1u);
    EXPECT_EQ(1, m_pClient->SetRegionRTAlarmEnable(7, 0, 0));
    EXPECT_EQ(1, m_pClient->GetRegionRTAlarmEnable(7, &dwEnabled, 0));
    EXPECT_EQ(dwEnabled, 0u);
    uint32_t dwCount = 8;
    EXPECT_EQ(0, AreaList(7, &dwCount));
    EXPECT_EQ(1, m_pClient->SetRegionRTAlarmEnable(7, 1, 0));
    // The count is set back to 8 because the call before may have changed it; a leftover 0 would
    // be taken as a capacity of 0 and hide the three alarms.
    dwCount = 8;
    EXPECT_EQ(3, AreaList(7, &dwCount));
}

TEST_F(StandInTest, AreaStateCountsActiveAndUnacknowledgedAlarms) {
    m_pStandIn->SetAlarms(kTable);
    ConnectWorking();
    // Area 7 has three active alarms, of which row 0 is acknowledged, so two remain. The odd start
    // value shows that the output is written.
    uint32_t dwUnacked = 99;
    EXPECT_EQ(3, m_pClient->GetRegionRTAlarmState(7, 0xFFFF, 0, &dwUnacked));
    EXPECT_EQ(dwUnacked, 2u);
    EXPECT_EQ(0, m_pClient->GetRegionRTAlarmState(9, 0xFFFF, 0, &dwUnacked));
    EXPECT_EQ(dwUnacked, 0u);
    // The history list comes back empty even though area 7 has current alarms. Both outputs start
    // at 5, so the zeros must come from the call.
    uint32_t adwHistory[2] = {5, 5};
    EXPECT_EQ(0, m_pClient->GetRegionAlarmList(7, 0xFFFF, 0, 0, 0, &adwHistory[0], m_aList, &adwHistory[1]));
    EXPECT_EQ(adwHistory[0], 0u);
    EXPECT_EQ(adwHistory[1], 0u);
}

// Narrowed to 32 bits to compare directly with m_tSeconds.
int32_t NowSeconds() {
    using namespace std::chrono;
    return static_cast<int32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

TEST_F(StandInTest, AcknowledgementSetsTheAckTimeOfTheMatchingOccurrenceOnly) {
    m_pStandIn->SetAlarms(kTable);
    ConnectWorking();
    struct Case {
        uint32_t dwTag, dwType;
        CMsTime tmOccur;
        int32_t nResult;
        int nIndex;  // the alarm acknowledged, or -1
    };
    // The cases share one table and run in order, so acknowledgements build up; each is judged
    // against a snapshot taken just before it. The first three differ from row 2 in one part each
    // and must change nothing. Row 0 is already acknowledged, and its old time is replaced.
    const Case cases[] = {
        {24042, 3, CMsTime(1700000004, 251), 0, -1},  // milliseconds differ
        {24042, 4, CMsTime(1700000004, 250), 0, -1},  // type differs
        {24043, 3, CMsTime(1700000004, 250), 0, -1},  // tag differs
        {24042, 3, CMsTime(1700000004, 250), 1, 2},
        {7, 2, CMsTime(1700000001, 1), 1, 0},  // a net record's 24-bit tag and 8-bit type
        {55, 1, CMsTime(1700000003, 3), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwTag << "/" << c.dwType);
        const std::vector<QorStandInAlarm> before = m_pStandIn->GetAlarms();
        // The acknowledgement time comes from the clock during the call, so it is checked against
        // the seconds read before and after, not against a fixed value.
        const int32_t nFrom = NowSeconds();
        EXPECT_EQ(c.nResult, m_pClient->SetAlmAckTimeLocal(c.dwTag, c.dwType, &c.tmOccur));
        const int32_t nTo = NowSeconds();
        const std::vector<QorStandInAlarm> after = m_pStandIn->GetAlarms();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            // With index -1 no row is exempt, so a refused acknowledgement must leave the whole
            // table as it was.
            if (static_cast<int>(i) != c.nIndex) {
                EXPECT_TRUE(SameAlarm(after[i], before[i])) << i;
                continue;
            }
            EXPECT_GE(+after[i].tmAckTime.m_tSeconds, nFrom);
            EXPECT_LE(+after[i].tmAckTime.m_tSeconds, nTo);
            EXPECT_GE(+after[i].tmAckTime.m_nMilliSec, 0);
            EXPECT_LE(+after[i].tmAckTime.m_nMilliSec, 999);
            EXPECT_TRUE(after[i].tmOccurTime == before[i].tmOccurTime);
        }
    }
}

TEST_F(StandInTest, TagValuesWrittenAreReadBack) {
    ConnectWorking();
    // A tag value is 12 bytes: a 4-byte type, then the value from offset 4. Here type 2 carries a
    // 32-bit integer, and the unused last 4 bytes are zeroed so that the comparison below is
    // exact.
    unsigned char abyValue[12];
    const uint32_t dwType = 2;
    const int32_t lValue = -7;
    std::memcpy(abyValue, &dwType, 4);
    std::memcpy(abyValue + 4, &lValue, 4);
    std::memset(abyValue + 8, 0, 4);
    EXPECT_EQ(1, m_pClient->WriteTagData(40, abyValue));

    // Four bytes longer than a value, so that byte 12 can show that the read stops after 12 bytes.
    unsigned char abyRead[16];
    std::memset(abyRead, 0xAB, sizeof abyRead);
    uint32_t dwQuality = 77;
    EXPECT_EQ(1, m_pClient->ReadTagData(40, abyRead, 0, &dwQuality));
    EXPECT_EQ(0, std::memcmp(abyRead, abyValue, 12));
    EXPECT_EQ(abyRead[12], 0xAB);
    EXPECT_EQ(dwQuality, 0u);
    uint32_t dwReadType;
    std::memcpy(&dwReadType, abyRead, 4);
    EXPECT_EQ(CQorRTDataClient::TagValueToDouble(static_cast<int32_t>(dwReadType), abyRead + 4), -7.0);

    // The buffer still holds the -7 read above, so zeros show that a read without a value clears
    // it instead of leaving old data.
    EXPECT_EQ(0, m_pClient->ReadTagData(41, abyRead, 0));  // never written
    for (int i = 0; i < 12; ++i) EXPECT_EQ(abyRead[i], 0) << i;
}

TEST_F(StandInTest, TagAlarmsAndTheWholeListComeAsFixedRecords) {
    m_pStandIn->SetAlarms(kTable);
    ConnectWorking();
    // Sized for four 26-byte records and one guard byte; the 18-byte tag alarm records of the
    // first half fit as well.
    unsigned char aby[4 * 26 + 1];
    std::memset(aby, 0xAB, sizeof aby);
    // One alarm matches but two slots are offered. Record 0 takes bytes 0 to 17 with the tag at 0,
    // the type at 4 and the occurrence time at 6; the empty second slot is bytes 18 to 35, so byte
    // 36 must stay untouched.
    EXPECT_EQ(1, m_pClient->ReadTagAlm(24042, aby, 2, 0));
    uint32_t dwTag;
    uint16_t wType;
    CMsTime tmOccur;
    std::memcpy(&dwTag, aby, 4);
    std::memcpy(&wType, aby + 4, 2);
    std::memcpy(&tmOccur, aby + 6, 6);
    EXPECT_EQ(dwTag, 24042u);
    EXPECT_EQ(wType, 3);
    EXPECT_TRUE(tmOccur == CMsTime(1700000004, 250));
    for (int i = 18; i < 36; ++i) EXPECT_EQ(aby[i], 0) << i;  // cleared by the adapter
    EXPECT_EQ(aby[36], 0xAB);

    std::memset(aby, 0xAB, sizeof aby);
    // This list is not limited to one area: record 1 starts at byte 26 with its area, followed by
    // the tag at 30, and is the area 8 row. Three of four rows are asked for, so byte 78 must stay
    // untouched.
    EXPECT_EQ(3, m_pClient->GetRTAlmList(3, aby));
    uint32_t dwArea;
    std::memcpy(&dwArea, aby + 26, 4);
    std::memcpy(&dwTag, aby + 30, 4);
    EXPECT_EQ(dwArea, 8u);
    EXPECT_EQ(dwTag, 55u);
    EXPECT_EQ(aby[3 * 26], 0xAB);
}

TEST_F(StandInTest, OtherFunctionsAnswerSafely) {
    ConnectWorking();
    unsigned char aby[400];
    EXPECT_EQ(0, m_pClient->ReadTagDataFromCache(1, 2, 3, aby, 5, 6));
    EXPECT_EQ(0, m_pClient->GetEventData(1, aby));
    EXPECT_EQ(0, m_pClient->GetTagRTInfo(1, aby));
    EXPECT_EQ(0, m_pClient->GetTaskRTInfo(1, aby));
    EXPECT_EQ(1, m_pClient->SetTagBitSwitch(1, 2));
    EXPECT_EQ(1, m_pClient->EnableEvent(1, 1));
    EXPECT_EQ(1, m_pClient->EnableTask(1, 1));
    EXPECT_EQ(0, m_pClient->GetTagBasicInfoByID(1, aby));
    EXPECT_EQ(0, m_pClient->GetTagSpecInfoByID(1, 2, aby));
    // Null pointers are refused with -1, except where the requested count is 0, as in the last
    // ReadTagAlm. The state check at the end shows that none of these calls stopped the client.
    EXPECT_EQ(-1, m_pClient->SetAlmAckTimeLocal(1, 2, nullptr));
    EXPECT_EQ(-1, m_pClient->ReadTagAlm(1, nullptr, 1, 0));
    EXPECT_EQ(-1, m_pClient->GetRTAlmList(1, nullptr));
    EXPECT_EQ(0, m_pClient->ReadTagAlm(1, nullptr, 0, 0));
    EXPECT_EQ(3, m_pStandIn->GetState());
}

TEST_F(StandInTest, UnknownResultNamesAreRefused) {
    EXPECT_FALSE(m_pStandIn->SetResult("NoSuchFunction", 1));
    EXPECT_FALSE(m_pStandIn->SetResult("QorStandIn_Reset", 1));
    EXPECT_TRUE(m_pStandIn->SetResult("GetWorkState", 1));
}

// ---- Seeding ----------------------------------------------------------------------------------

std::string WriteTempFile(const std::string& strText) {
    // The caller removes the file. Binary mode keeps line ends as given, so a "\r\n" in a test's
    // text reaches the reader unchanged on each platform. The stream closes on return, so the text
    // is complete before it is read.
    const std::string strPath = QorTestSupport::UniqueName("qorclientd_alarms") + ".txt";
    std::ofstream out(strPath, std::ios::binary);
    out << strText;
    return strPath;
}

TEST_F(StandInTest, SeedFileIsReadAndUsedByEveryInitClient) {
    const std::string strPath = WriteTempFile(
        "# area tag type occurred [acknowledged]\n"
        "\n"
        "1 24042 3 1700000000.250\n"
        "  2\t0x10 0x0102 1700000001.5 1700000002.05   # trailing comment\r\n"
        "3 4294967295 65535 0 0\n");
    // Comment and blank lines are not counted, which leaves three records. Digits after the point
    // are a decimal fraction, not a count of milliseconds: .5 is 500 ms and .05 is 50 ms. The last
    // row uses the largest 32-bit tag and 16-bit type.
    EXPECT_EQ(3, m_pStandIn->SeedFromFile(strPath));
    EXPECT_EQ(m_pStandIn->SeedMessage(), "");
    const std::vector<QorStandInAlarm> expected = {
        Alarm(1, 24042, 3, CMsTime(1700000000, 250)),
        Alarm(2, 0x10, 0x0102, CMsTime(1700000001, 500), CMsTime(1700000002, 50)),
        Alarm(3, 0xFFFFFFFFu, 0xFFFF, CMsTime(0, 0)),
    };
    // A failed ASSERT leaves this lambda but not the test; here it keeps the loop from indexing
    // past a short table.
    auto expectTable = [&] {
        const std::vector<QorStandInAlarm> table = m_pStandIn->GetAlarms();
        ASSERT_EQ(table.size(), expected.size());
        for (size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(SameAlarm(table[i], expected[i])) << i;
    };
    expectTable();
    ConnectWorking();
    expectTable();
    uint32_t dwCount = 1000;
    std::vector<AreaRTAlmItem> list(1000);
    EXPECT_EQ(1, m_pClient->GetRegionRTAlarmList(2, 0xFFFF, 0, &dwCount, list.data(), nullptr));
    EXPECT_TRUE(list[0].tmAckTime == CMsTime(1700000002, 50));
    QorTestSupport::RemoveFile(strPath);
}

TEST_F(StandInTest, MalformedSeedFileGivesAMessageAndAnEmptyTable) {
    struct Case {
        const char* pszText;
        const char* pszWhere;
    };
    // Each text breaks one rule, such as too few or too many fields, a type above 65535, more than
    // three fraction digits or none after the point, or seconds one above the 32-bit signed
    // maximum. The second shows that a good first line is dropped along with the bad one; the last
    // shows that blank and comment lines count towards the line number.
    const Case cases[] = {
        {"1 2 3\n", "line 1"},
        {"1 2 3 4\nx 2 3 4\n", "line 2"},
        {"1 2 70000 4\n", "line 1"},
        {"1 2 3 4.1234\n", "line 1"},
        {"1 2 3 -4\n", "line 1"},
        {"1 -2 3 4\n", "line 1"},
        {"1 2 3 4 5 6\n", "line 1"},
        {"1 2 3 4.\n", "line 1"},
        {"1 2 3 2147483648\n", "line 1"},
        {"1 99999999999 3 4\n", "line 1"},
        {"\n# ok\n1 2 3 4 junk\n", "line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        const std::string strPath = WriteTempFile(c.pszText);
        // Capturing must start before the file is read, as the message is expected on stderr as
        // well as from SeedMessage.
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, m_pStandIn->SeedFromFile(strPath));
        const std::string strErr = testing::internal::GetCapturedStderr();
        const std::string strMessage = m_pStandIn->SeedMessage();
        EXPECT_NE(strMessage.find(strPath), std::string::npos) << strMessage;
        EXPECT_NE(strMessage.find(c.pszWhere), std::string::npos) << strMessage;
        EXPECT_NE(strMessage.find("the alarm table is empty"), std::string::npos) << strMessage;
        EXPECT_NE(strErr.find(strMessage), std::string::npos) << strErr;
        EXPECT_TRUE(m_pStandIn->GetAlarms().empty());
        QorTestSupport::RemoveFile(strPath);
    }
    // And a client initialised from it has no alarms.
    ConnectWorking();
    EXPECT_TRUE(m_pStandIn->GetAlarms().empty());
    uint32_t dwCount = 8;
    EXPECT_EQ(0, m_pClient->GetRegionRTAlarmList(1, 0xFFFF, 0, &dwCount, m_aList, nullptr));
}

TEST_F(StandInTest, MissingSeedFileGivesAMessageAndAnEmptyTable) {
    // The name is made but no file is written under it, so opening it fails.
    const std::string strPath = QorTestSupport::UniqueName("qorclientd_absent") + ".txt";
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, m_pStandIn->SeedFromFile(strPath));
    const std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(strErr.find("cannot open the alarm file \"" + strPath + "\""), std::string::npos) << strErr;
    EXPECT_TRUE(m_pStandIn->GetAlarms().empty());
}

TEST_F(StandInTest, WithoutASeedFileTheDatabaseStartsWithTheBuiltInSample) {
    // With the variable set, the database would be seeded from that file and not from the sample.
    if (std::getenv("QORCLIENTD_ALARMS") != nullptr) GTEST_SKIP() << "QORCLIENTD_ALARMS is set";
    ConnectWorking();
    const std::vector<QorStandInAlarm> table = m_pStandIn->GetAlarms();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(+table[0].TagID, 24042u);
    uint32_t dwCount = 8;
    EXPECT_GT(m_pClient->GetRegionRTAlarmList(1, 0xFFFF, 0, &dwCount, m_aList, nullptr), 0);
}

// The database is not the client's: a fresh start of the client (its tag values go) finds the
// alarms as they were left, acknowledgements included.
TEST_F(StandInTest, InitClientRestartsTheClientNotTheDatabase) {
    m_pStandIn->SetAlarms(kTable);
    ConnectWorking();
    // The exact occurrence time of kTable row 2, which is the row looked at after the restart.
    const CMsTime tmOccur(1700000004, 250);
    EXPECT_EQ(1, m_pClient->SetAlmAckTimeLocal(24042, 3, &tmOccur));
    unsigned char abyValue[12] = {1};
    EXPECT_EQ(1, m_pClient->WriteTagData(40, abyValue));
    m_pClient->Close();
    ASSERT_EQ(1, m_pClient->Connect());
    EXPECT_FALSE(m_pStandIn->GetAlarms()[2].tmAckTime == CMsTime(0, 0)) << "the acknowledgement stays";
    EXPECT_EQ(0, m_pClient->ReadTagData(40, abyValue, 0));
    // The table in use has four rows and the sample five, so the size tells whether the database
    // was really seeded again.
    m_pStandIn->Reset();
    if (std::getenv("QORCLIENTD_ALARMS") == nullptr) {
        EXPECT_EQ(m_pStandIn->GetAlarms().size(), 5u) << "Reset seeds the database again, with the sample";
    }
}

// An acknowledgement with milliseconds names its alarm to the millisecond; one of whole
// seconds (milliseconds 0, as AddAlmAck makes them) names the alarm in that second.
TEST_F(StandInTest, AcknowledgementMatchesToTheMillisecondOrTheWholeSecond) {
    struct Case {
        const char* pszWhat;
        CMsTime tmAck;
        int32_t nResult;
    };
    // Row 2 occurred at 1700000004.250. Time 1700000005.0 is when row 3 occurred, but that row has
    // another tag and type, so nothing matches.
    const Case cases[] = {
        {"exact", CMsTime(1700000004, 250), 1},
        {"whole second", CMsTime(1700000004, 0), 1},
        {"other millisecond", CMsTime(1700000004, 251), 0},
        {"other second", CMsTime(1700000005, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Put back for each case, since an acknowledgement from an earlier one would otherwise
        // still be in row 2 and spoil the check below.
        m_pStandIn->SetAlarms(kTable);
        ConnectWorking();
        EXPECT_EQ(c.nResult, m_pClient->SetAlmAckTimeLocal(24042, 3, &c.tmAck));
        // Checks both directions at once: the time is set when the call returns 1 and stays empty
        // when it returns 0.
        EXPECT_EQ(c.nResult == 1, !(m_pStandIn->GetAlarms()[2].tmAckTime == CMsTime(0, 0)));
    }
}

}  // namespace
