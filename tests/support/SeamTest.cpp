/*
 * Sends the platform's message boxes, debug lines and clock reads through globals that the
 * fixture's static methods read and set. SetUp resets the seams and then installs the two
 * captures; PinClocks replaces the clocks, and PinTick and PinUtcMs move them afterwards. One
 * mutex guards the captured texts, and the clock values are atomics, since other threads may come
 * through the sinks and sources during a test.
 */
#include "support/SeamTest.h"

#include <atomic>
#include <mutex>

#include "QorNetAlm/platform/QorPlatform.h"

namespace QorTestSupport {

namespace {

namespace Seam = QorTest;

std::mutex g_mutex;
std::vector<std::string> g_boxes;
std::vector<std::string> g_debugLines;

void CaptureBox(const char* pszText, const char* pszCaption) {
    // EXPECT rather than ASSERT, so the text is still recorded when the caption is missing.
    EXPECT_NE(pszCaption, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_boxes.emplace_back(pszText);
}

void CaptureDebugLine(const char* pszText, const char*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_debugLines.emplace_back(pszText);
}

std::atomic<uint32_t> g_dwTick{0};
std::atomic<uint16_t> g_wUtcMs{0};
std::atomic<int64_t> g_nCalendar{0};
uint32_t PinnedTick() { return g_dwTick.load(); }
uint16_t PinnedUtcMs() { return g_wUtcMs.load(); }
int64_t PinnedCalendar() { return g_nCalendar.load(); }

}  // namespace

void CSeamTest::SetUp() {
    Seam::Reset();
    CaptureChannels();
}

void CSeamTest::TearDown() { Seam::Reset(); }

void CSeamTest::CaptureChannels() {
    Seam::SetMessageBoxSink(&CaptureBox);
    Seam::SetDebugOutputSink(&CaptureDebugLine);
    ClearCaptured();
}

void CSeamTest::ClearCaptured() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_boxes.clear();
    g_debugLines.clear();
}

std::vector<std::string> CSeamTest::Boxes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_boxes;
}

std::vector<std::string> CSeamTest::DebugLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_debugLines;
}

void CSeamTest::PinClocks(uint32_t dwTick, uint16_t wUtcMs, int64_t nCalendar) {
    // The values are stored before the sources go in, so no thread reads an older value through
    // them.
    PinTick(dwTick);
    PinUtcMs(wUtcMs);
    g_nCalendar = nCalendar;
    Seam::SetTickSource(&PinnedTick);
    Seam::SetUtcMillisecondsSource(&PinnedUtcMs);
    Seam::SetCalendarSource(&PinnedCalendar);
}

void CSeamTest::PinTick(uint32_t dwTick) { g_dwTick = dwTick; }

void CSeamTest::PinUtcMs(uint16_t wUtcMs) { g_wUtcMs = wUtcMs; }

}  // namespace QorTestSupport
