// Millisecond time values: ordering, carry and borrow, text forms, local-time conversion.
// The test environment sets TZ=CST-8 (UTC+8, no daylight saving) on both targets.
#include "QorNetAlm/MsTime.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

::testing::AssertionResult SpanIs(const CMsTimeSpan& span, int32_t lSeconds, int16_t nMs) {
    if (span.m_lSeconds == lSeconds && span.m_nMilliSec == nMs) return ::testing::AssertionSuccess();
    // Unary plus turns each packed field into a promoted temporary, because the stream operators
    // take references and a reference cannot bind to a packed field.
    return ::testing::AssertionFailure() << "(" << +span.m_lSeconds << " s, " << +span.m_nMilliSec
                                         << " ms), expected (" << lSeconds << " s, " << nMs << " ms)";
}

::testing::AssertionResult TimeIs(const CMsTime& t, int32_t tSeconds, int16_t nMs) {
    if (t.m_tSeconds == tSeconds && t.m_nMilliSec == nMs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << +t.m_tSeconds << " s, " << +t.m_nMilliSec << " ms), expected ("
                                         << tSeconds << " s, " << nMs << " ms)";
}

}  // namespace

TEST(MsTime, ByteImageIsSecondsThenMilliseconds) {
    const CMsTime t(0x12345678, 0x0102);
    // The vector compare checks size as well as order: four bytes of seconds and two of
    // milliseconds, low byte first, with no padding after them.
    EXPECT_EQ(QorTestSupport::BytesOf(t), (std::vector<unsigned char>{0x78, 0x56, 0x34, 0x12, 0x02, 0x01}));
}

TEST(MsTime, Construction) {
    EXPECT_TRUE(TimeIs(CMsTime(), 0, 0));
    EXPECT_TRUE(TimeIs(CMsTime(77), 77, 0));
    CMsTime t(5, 500);
    t = 9;  // whole seconds drop the milliseconds
    EXPECT_TRUE(TimeIs(t, 9, 0));
    EXPECT_EQ(CMsTime(123, 4).CalendarSeconds(), 123);
}

TEST(MsTime, OrderingComparesSecondsBeforeMilliseconds) {
    struct Case {
        CMsTime a, b;
        int eq, ne, lt, gt, le, ge;
    };
    // Columns after the two times are ==, !=, <, >, <= and >=, with 1 for true. The first two rows
    // fail if milliseconds are compared before seconds, since 999 > 0 while 10 < 11.
    const Case cases[] = {
        {CMsTime(10, 999), CMsTime(11, 0), 0, 1, 1, 0, 1, 0},
        {CMsTime(11, 0), CMsTime(10, 999), 0, 1, 0, 1, 0, 1},
        {CMsTime(10, 500), CMsTime(10, 500), 1, 0, 0, 0, 1, 1},
        {CMsTime(10, 1), CMsTime(10, 2), 0, 1, 1, 0, 1, 0},
        {CMsTime(10, -5), CMsTime(10, 2), 0, 1, 1, 0, 1, 0},  // milliseconds are signed
        {CMsTime(-1, 0), CMsTime(0, 0), 0, 1, 1, 0, 1, 0},    // so are the seconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << +c.a.m_tSeconds << "." << +c.a.m_nMilliSec << " vs "
                                          << +c.b.m_tSeconds << "." << +c.b.m_nMilliSec);
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, c.ne);
        EXPECT_EQ(c.a < c.b, c.lt);
        EXPECT_EQ(c.a > c.b, c.gt);
        EXPECT_EQ(c.a <= c.b, c.le);
        EXPECT_EQ(c.a >= c.b, c.ge);
        // The same number pairs as spans, so both types are held to one ordering table.
        const CMsTimeSpan sa(c.a.m_tSeconds, c.a.m_nMilliSec), sb(c.b.m_tSeconds, c.b.m_nMilliSec);
        EXPECT_EQ(sa == sb, c.eq);
        EXPECT_EQ(sa != sb, c.ne);
        EXPECT_EQ(sa < sb, c.lt);
        EXPECT_EQ(sa > sb, c.gt);
        EXPECT_EQ(sa <= sb, c.le);
        EXPECT_EQ(sa >= sb, c.ge);
    }
}

TEST(MsTime, ArithmeticCarriesAndBorrowsOnce) {
    // 600 + 500 = 1100 ms, so 1000 ms become one second: 10 + 0 + 1 = 11 s and 100 ms.
    EXPECT_TRUE(TimeIs(CMsTime(10, 600) + CMsTimeSpan(0, 500), 11, 100));
    // 100 - 900 = -800 ms borrows a second and becomes 200 ms; the seconds are 10 - 11 - 1 = -2. A
    // negative span from a subtraction can thus hold positive milliseconds.
    EXPECT_TRUE(SpanIs(CMsTime(10, 100) - CMsTime(11, 900), -2, 200));  // -1.8 s
    EXPECT_TRUE(SpanIs(CMsTime(10, 500) - CMsTime(10, 500), 0, 0));
    EXPECT_TRUE(TimeIs(CMsTime(10, 100) - CMsTimeSpan(1, 200), 8, 900));
    EXPECT_TRUE(SpanIs(CMsTimeSpan(0, -500) + CMsTimeSpan(0, 200), 0, -300));  // no borrow on a sum
    // 1500 + 700 = 2200 ms gives up 1000 once and keeps 1200, so a sum of operands with 1000 ms or
    // more need not end below 1000.
    EXPECT_TRUE(SpanIs(CMsTimeSpan(0, 1500) + CMsTimeSpan(0, 700), 1, 1200));  // one carry only
    EXPECT_TRUE(SpanIs(CMsTimeSpan(5, 100) - CMsTimeSpan(1, 300), 3, 800));
    // 0 - 2500 = -2500 ms gets 1000 back once, which leaves -1500 ms and -1 s.
    EXPECT_TRUE(SpanIs(CMsTimeSpan(0, 0) - CMsTimeSpan(0, 2500), -1, -1500));  // one borrow only
    // Operands are left unchanged.
    const CMsTime a(10, 600);
    const CMsTime b = a + CMsTimeSpan(3, 3);
    EXPECT_TRUE(TimeIs(a, 10, 600));
    EXPECT_TRUE(TimeIs(b, 13, 603));
}

TEST(MsTime, SpanFromTotalMilliseconds) {
    EXPECT_TRUE(SpanIs(CMsTimeSpan(1500), 1, 500));
    // The split truncates toward zero, so both parts carry the sign: -1 s and -500 ms, not the -2
    // s and 500 ms that a borrow would give.
    EXPECT_TRUE(SpanIs(CMsTimeSpan(-1500), -1, -500));
    EXPECT_TRUE(SpanIs(CMsTimeSpan(999), 0, 999));
    EXPECT_EQ(CMsTimeSpan(-1500).TotalSeconds(), -1);
}

TEST(MsTime, MsTextIsUnpaddedDecimal) {
    // The digits are the millisecond count, not a decimal fraction: ".5" is 5 ms and ".50" is 50
    // ms.
    EXPECT_EQ(CMsTime(0, 5).MsText(), ".5");
    EXPECT_EQ(CMsTime(0, 50).MsText(), ".50");
    EXPECT_EQ(CMsTime(0, 0).MsText(), ".0");
    // The sign comes from the number itself, so it follows the dot.
    EXPECT_EQ(CMsTime(0, -5).MsText(), ".-5");
    EXPECT_EQ(CMsTimeSpan(0, 999).MsText(), ".999");
}

TEST(MsTime, LocalConversionFollowsTheZone) {
    // 2026-12-18 09:05:03 at UTC+8 is 01:05:03 UTC.
    const CMsTime t(2026, 12, 18, 9, 5, 3, 7);
    // 20805 whole days of 86400 s make 1797552000; 01:05:03 adds 3903.
    EXPECT_TRUE(TimeIs(t, 1797555903, 7));
    EXPECT_EQ(t.FormatLocal("%H:%M:%S"), "09:05:03");
    EXPECT_EQ(t.FormatLocal("%M:%S"), "05:03");
    EXPECT_EQ(CMsTime(0).FormatLocal("%Y-%m-%d %H:%M"), "1970-01-01 08:00");
}

TEST(MsTime, UnrepresentableLocalTimeGivesMinusOne) {
    // Signed 32-bit seconds end at 2147483647, in January 2038. The cast makes a copy, as
    // EXPECT_EQ takes its arguments by reference.
    EXPECT_EQ(static_cast<int32_t>(CMsTime(2100, 1, 1, 0, 0, 0, 0).m_tSeconds), -1);  // past 2038
}

TEST(MsTime, SetNowTakesBothFieldsFromOneReading) {
    CMsTime t;
    // Two clock readings bracket SetNow. Seconds and milliseconds taken from different readings
    // could put t outside them when a second turns over in between.
    const QorPlatform::LocalTime before = QorPlatform::LocalNow();
    t.SetNow();
    const QorPlatform::LocalTime after = QorPlatform::LocalNow();
    // Both readings go through the local-time constructor, so all three values count from the same
    // epoch; this relies on a zone without daylight saving.
    const CMsTime tBefore(before.nYear, before.nMonth, before.nDay, before.nHour, before.nMinute, before.nSecond,
                          static_cast<int16_t>(before.nMilliseconds));
    const CMsTime tAfter(after.nYear, after.nMonth, after.nDay, after.nHour, after.nMinute, after.nSecond,
                         static_cast<int16_t>(after.nMilliseconds));
    EXPECT_TRUE(tBefore <= t);
    EXPECT_TRUE(t <= tAfter);
    const int nMs = t.m_nMilliSec;  // a copy: the packed field may sit at an odd address
    EXPECT_GE(nMs, 0);
    EXPECT_LE(nMs, 999);
}
