// The timing trace: exact reports on the debug output channel, with pinned clocks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "QorNetAlm/ZikDebugTrace.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/SeamTest.h"

namespace {

namespace Seam = QorPlatform::Test;

std::atomic<uint32_t> g_dwTick{0};
std::atomic<uint16_t> g_wUtcMs{0};
uint32_t PinnedTick() { return g_dwTick.load(); }
uint16_t PinnedUtcMs() { return g_wUtcMs.load(); }

using Reports = std::vector<std::string>;

class DebugTraceTest : public QorTestSupport::CSeamTest {
protected:
    void SetUp() override {
        // The base goes first: its Reset would drop the clock sources set below.
        CSeamTest::SetUp();
        Seam::SetTickSource(&PinnedTick);
        Seam::SetUtcMillisecondsSource(&PinnedUtcMs);
        // Each test starts from the same pinned clocks, whatever the one before left.
        g_dwTick = 0;
        g_wUtcMs = 0;
    }
};

TEST_F(DebugTraceTest, ReportsBeginEndAndCost) {
    g_dwTick = 1000;
    g_wUtcMs = 42;
    {
        CZikDebugTrace trace("Scan");
        // The begin line is out as soon as the constructor returns. ASSERT stops here if it is
        // not, before the clocks move.
        ASSERT_EQ(DebugLines(), Reports{"\nScan begin: 42 ms."});
        // The destructor reads both clocks again at the closing brace: 1850 - 1000 gives the cost
        // of 850.
        g_dwTick = 1850;
        g_wUtcMs = 892;
    }
    EXPECT_EQ(DebugLines(), (Reports{"\nScan begin: 42 ms.", "\nScan end: 892 ms. cost: 850 ms."}));
}

struct CostCase {
    const char* pszWhat;
    uint32_t dwBegin;
    uint32_t dwEnd;
    const char* pszCost;
};

TEST_F(DebugTraceTest, CostIsTheUnsignedTickDifference) {
    // The cost is end minus begin in 32 unsigned bits: 0x00000100 - 0xFFFFFF00 wraps to 0x200,
    // which is 512. The last row is above 2^31 and would print as negative if it were taken as
    // signed.
    const CostCase aCases[] = {
        {"shorter than a tick", 5000, 5000, "0"},
        {"across the 32-bit wrap", 0xFFFFFF00u, 0x00000100u, "512"},
        {"ends exactly at the wrap", 0xFFFFFFFFu, 0, "1"},
        {"longer than 24.8 days", 0, 0x80000010u, "2147483664"},
    };
    for (const CostCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        // SetUp runs once for the whole table, so each row drops the lines of the row before.
        ClearCaptured();
        // The milliseconds go from 0 to 999 in every row, so a cost taken from them instead of the
        // ticks would not match.
        g_wUtcMs = 0;
        g_dwTick = c.dwBegin;
        { CZikDebugTrace trace("W"); g_dwTick = c.dwEnd; g_wUtcMs = 999; }
        const Reports reports = DebugLines();
        // ASSERT, because the next two lines index into the vector.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], "\nW begin: 0 ms.");
        EXPECT_EQ(reports[1], std::string("\nW end: 999 ms. cost: ") + c.pszCost + " ms.");
    }
}

TEST_F(DebugTraceTest, DefaultLabelIsEmpty) {
    g_dwTick = 7;
    g_wUtcMs = 3;
    { CZikDebugTrace trace; }
    EXPECT_EQ(DebugLines(), (Reports{"\n begin: 3 ms.", "\n end: 3 ms. cost: 0 ms."}));
}

TEST_F(DebugTraceTest, LabelIsLiteralText) {
    g_dwTick = 10;
    g_wUtcMs = 1;
    // Were the label a format, %n would write through a garbage pointer and %s read one.
    { CZikDebugTrace trace("100% %d %s %n %%"); g_dwTick = 25; }
    // Even the doubled percent sign comes out doubled, which a formatting pass would have made
    // single.
    EXPECT_EQ(DebugLines(), (Reports{"\n100% %d %s %n %% begin: 1 ms.",
                                                   "\n100% %d %s %n %% end: 1 ms. cost: 15 ms."}));
}

TEST_F(DebugTraceTest, NestedStretchesReportInOrder) {
    g_dwTick = 100;
    {
        CZikDebugTrace outer("outer");
        g_dwTick = 110;
        {
            CZikDebugTrace inner("inner");
            g_dwTick = 130;
        }
        g_dwTick = 200;
    }
    // The inner cost is 130 - 110 = 20. The outer one, 200 - 100 = 100, includes it, and the inner
    // end comes first because destructors run in reverse order.
    EXPECT_EQ(DebugLines(), (Reports{"\nouter begin: 0 ms.", "\ninner begin: 0 ms.",
                                                   "\ninner end: 0 ms. cost: 20 ms.",
                                                   "\nouter end: 0 ms. cost: 100 ms."}));
}

}  // namespace
