#include "support/SeamTest.h"

#include <mutex>

#include "QorNetAlm/platform/QorPlatform.h"

namespace QorTestSupport {

namespace {

namespace Seam = QorPlatform::Test;

std::mutex g_mutex;
std::vector<std::string> g_boxes;
std::vector<std::string> g_debugLines;

void CaptureBox(const char* pszText, const char* pszCaption) {
    EXPECT_NE(pszCaption, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_boxes.emplace_back(pszText);
}

void CaptureDebugLine(const char* pszText, const char*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_debugLines.emplace_back(pszText);
}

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

}  // namespace QorTestSupport
