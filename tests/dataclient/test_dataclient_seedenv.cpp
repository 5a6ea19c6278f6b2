// The stand-in data client's database seeded at its first use from the file that
// QORCLIENTD_ALARMS names (set for this executable by its test registration).
#include "test_dataclient_fixture.h"

#include <cstdlib>

using namespace DataClientTest;

namespace {

using SeedFromEnvironmentTest = Fixture;

TEST_F(SeedFromEnvironmentTest, FirstUseLoadsTheNamedFile) {
    ASSERT_NE(std::getenv("QORCLIENTD_ALARMS"), nullptr) << "registered without QORCLIENTD_ALARMS";
    ConnectWorking();
    const std::vector<QorStandInAlarm> table = m_pStandIn->GetAlarms();
    ASSERT_EQ(table.size(), 4u) << m_pStandIn->SeedMessage();
    EXPECT_EQ(+table[3].dwArea, 2u);
    EXPECT_EQ(+table[3].TagID, 0x7D2u);
    EXPECT_EQ(+table[3].Type, 0x0102);
    EXPECT_TRUE(table[3].tmOccurTime == CMsTime(1700000030, 999));
    EXPECT_TRUE(table[1].tmAckTime == CMsTime(1700000010, 0));

    AreaRTAlmItem aList[4];
    uint32_t dwCount = 4, dwTotal = 0;
    EXPECT_EQ(2, m_pClient->GetRegionRTAlarmList(1, 0xFFFF, 0, &dwCount, aList, &dwTotal));
    EXPECT_EQ(+aList[0].TagID, 24042u);
    EXPECT_TRUE(aList[0].tmOccurTime == CMsTime(1700000000, 125));
    EXPECT_EQ(+aList[1].TagID, 1001u);
}

}  // namespace
