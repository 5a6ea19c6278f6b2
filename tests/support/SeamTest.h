// What GoogleTest suites share: the fixture of tests that use the platform's test seams, and
// the names of table rows.
#ifndef QORNETALM_TESTS_SEAMTEST_H
#define QORNETALM_TESTS_SEAMTEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QorTestSupport {

// Every seam is reset before and after each test, and the message box and the debug channel
// are captured instead of shown; threads may show boxes at the same time.
class CSeamTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Both channels to the capture again (after a Reset inside a test), what they held dropped.
    static void CaptureChannels();
    static void ClearCaptured();
    // The texts in the order they came; every box must have had a caption.
    static std::vector<std::string> Boxes();
    static std::vector<std::string> DebugLines();
    // The clocks read the values set here (threads may read them meanwhile) until the next
    // Reset: the tick counter, the UTC milliseconds and the calendar seconds.
    static void PinClocks(uint32_t dwTick, uint16_t wUtcMs, int64_t nCalendar);
    static void PinTick(uint32_t dwTick);
    static void PinUtcMs(uint16_t wUtcMs);
};

// The name of a table row in INSTANTIATE_TEST_SUITE_P: the row's pszName.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.pszName;
}

}  // namespace QorTestSupport

#endif
