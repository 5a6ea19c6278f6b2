// The default log name: opened only when an object is opened without a name of its own. A
// fixed name, so this runs alone.
#include <gtest/gtest.h>

#include <string>

#include "QorNetAlm/ZikDebugFile.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/TestSupport.h"

namespace {

namespace Seam = QorTest;

int64_t PinnedCalendar() { return 1797555903; }  // 09:05:03 at UTC+8
uint16_t PinnedUtcMs() { return 30; }
void IgnoreBox(const char*, const char*) {}

TEST(DebugFileDefaultName, CreateWithoutANameOpensTheDefault) {
    Seam::Reset();
    Seam::SetCalendarSource(&PinnedCalendar);
    Seam::SetUtcMillisecondsSource(&PinnedUtcMs);
    Seam::SetMessageBoxSink(&IgnoreBox);
    const std::string strPath = QorPlatform::LogFilePath("c:\\ZikAlmDebug.txt");
    QorTestSupport::RemoveFile(strPath);
    {
        CZikDebugFile log;
        log.Enable(TRUE);
        ASSERT_EQ(log.Create(""), TRUE);
        ASSERT_EQ(log.WriteLine("default"), TRUE);
    }
    const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strPath);
    const std::string expected = "09:05:03 030ms default\r\n";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    QorTestSupport::RemoveFile(strPath);
    Seam::Reset();
}

}  // namespace
