// What GoogleTest suites share: the fixture of tests that use the platform's test seams, and
// the names of table rows.
#ifndef QORNETALM_TESTS_SEAMTEST_H
#define QORNETALM_TESTS_SEAMTEST_H

#include <gtest/gtest.h>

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
};

// The name of a table row in INSTANTIATE_TEST_SUITE_P: the row's pszName.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.pszName;
}

}  // namespace QorTestSupport

#endif
