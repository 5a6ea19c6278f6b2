// The timing trace: exact reports on the debug output channel, with pinned clocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorNetAlm/ZikDebugTrace.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/SeamTest.h"

namespace {

using Reports = std::vector<std::string>;

// The clocks stand still unless a test moves them, so whole report strings can be compared. The
// tick and the milliseconds are pinned separately: the first gives the cost, the second the time
// shown after begin and end.
class DebugTraceTest : public QorTestSupport::CSeamTest {
protected:
    void SetUp() override {
        CSeamTest::SetUp();
        // Each test starts from the same pinned clocks, whatever the one before left.
        PinClocks(0, 0, 0);
    }
};

TEST_F(DebugTraceTest, ReportsBeginEndAndCost) {
    PinTick(1000);
    PinUtcMs(42);
    {
        CZikDebugTrace trace("Scan");
        // Checked while the trace is still alive: the begin line must be out before the destructor
        // adds the end line.
        ASSERT_EQ(DebugLines(), Reports{"\nScan begin: 42 ms."});
        PinTick(1850);
        PinUtcMs(892);
    }
    EXPECT_EQ(DebugLines(), (Reports{"\nScan begin: 42 ms.", "\nScan end: 892 ms. cost: 850 ms."}));
}

struct CostCase {
    const char* pszWhat;
    uint32_t dwBegin;
    uint32_t dwEnd;
    const char* pszCost;
};

// The subtraction is modulo 2^32: from 0xFFFFFF00 to 0x00000100 is 256 + 256 = 512. 0x80000010 is
// above the signed 32-bit maximum, so a signed result would print as negative.
TEST_F(DebugTraceTest, CostIsTheUnsignedTickDifference) {
    const CostCase aCases[] = {
        {"shorter than a tick", 5000, 5000, "0"},
        {"across the 32-bit wrap", 0xFFFFFF00u, 0x00000100u, "512"},
        {"ends exactly at the wrap", 0xFFFFFFFFu, 0, "1"},
        {"longer than 24.8 days", 0, 0x80000010u, "2147483664"},
    };
    for (const CostCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        // Drops the previous case's two lines, which the size check below would otherwise count.
        ClearCaptured();
        PinUtcMs(0);
        PinTick(c.dwBegin);
        { CZikDebugTrace trace("W"); PinTick(c.dwEnd); PinUtcMs(999); }
        const Reports reports = DebugLines();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], "\nW begin: 0 ms.");
        EXPECT_EQ(reports[1], std::string("\nW end: 999 ms. cost: ") + c.pszCost + " ms.");
    }
}

TEST_F(DebugTraceTest, DefaultLabelIsEmpty) {
    PinTick(7);
    PinUtcMs(3);
    { CZikDebugTrace trace; }
    // An empty label still leaves the newline and the space before the word.
    EXPECT_EQ(DebugLines(), (Reports{"\n begin: 3 ms.", "\n end: 3 ms. cost: 0 ms."}));
}

TEST_F(DebugTraceTest, LabelIsLiteralText) {
    PinTick(10);
    PinUtcMs(1);
    // Were the label a format, %n would write through a garbage pointer and %s read one.
    { CZikDebugTrace trace("100% %d %s %n %%"); PinTick(25); }
    // The doubled percent sign stays doubled, where formatting would reduce it to one.
    EXPECT_EQ(DebugLines(), (Reports{"\n100% %d %s %n %% begin: 1 ms.",
                                                   "\n100% %d %s %n %% end: 1 ms. cost: 15 ms."}));
}

// Each trace keeps its own begin tick: inner costs 130 - 110 = 20, outer 200 - 100 = 100, inner's
// time included.
TEST_F(DebugTraceTest, NestedStretchesReportInOrder) {
    PinTick(100);
    {
        CZikDebugTrace outer("outer");
        PinTick(110);
        {
            CZikDebugTrace inner("inner");
            PinTick(130);
        }
        PinTick(200);
    }
    EXPECT_EQ(DebugLines(), (Reports{"\nouter begin: 0 ms.", "\ninner begin: 0 ms.",
                                                   "\ninner end: 0 ms. cost: 20 ms.",
                                                   "\nouter end: 0 ms. cost: 100 ms."}));
}

}  // namespace
