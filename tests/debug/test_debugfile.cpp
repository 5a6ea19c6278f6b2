// The debug log file: switch, open modes, exact line bytes, failure messages, whole lines
// under concurrent writers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QorNetAlm/ZikDebugFile.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/SeamTest.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;
namespace Seam = QorTest;

// The two failure messages as the library must show them, in code page 936. Produced
// independently of the compiler with
//   echo -n "文件创建失败！" | iconv -f UTF-8 -t CP936 | xxd -p
//   echo -n "文件打开失败！" | iconv -f UTF-8 -t CP936 | xxd -p
const std::string kCreateFailed = "\xce\xc4\xbc\xfe\xb4\xb4\xbd\xa8\xca\xa7\xb0\xdc\xa3\xa1";
const std::string kOpenFailed = "\xce\xc4\xbc\xfe\xb4\xf2\xbf\xaa\xca\xa7\xb0\xdc\xa3\xa1";

// 2026-12-18 09:05:03 at UTC+8 (the tests run with TZ=CST-8).
constexpr int64_t kCalendar = 1797555903;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

class DebugFileTest : public QorTestSupport::CSeamTest {
protected:
    void SetUp() override {
        CSeamTest::SetUp();
        PinClocks(0, 7, kCalendar);
    }
    void TearDown() override {
        for (const std::string& s : m_files) QorTestSupport::RemoveFile(s);
        CSeamTest::TearDown();
    }
    // A fresh file name in the working directory, removed after the test.
    std::string NewFile() {
        std::string s = QorTestSupport::UniqueName("ZikDbgTest") + ".txt";
        QorTestSupport::RemoveFile(s);
        m_files.push_back(s);
        return s;
    }
    // The usual start: switched on, created on strFile and, unless null, a first line written.
    static void Open(CZikDebugFile& log, const std::string& strFile, const char* pszFirstLine = nullptr) {
        log.Enable(TRUE);
        ASSERT_EQ(log.Create(strFile), TRUE);
        if (pszFirstLine != nullptr) {
            ASSERT_EQ(log.WriteLine(pszFirstLine), TRUE);
        }
    }
    static Bytes Read(const std::string& s) { return QorTestSupport::ReadFileBytes(s); }

    std::vector<std::string> m_files;
};

TEST_F(DebugFileTest, SwitchedOffDoesNothingAndTouchesNoFile) {
    const std::string strFile = NewFile();
    CZikDebugFile log;
    EXPECT_EQ(log.Create(strFile), FALSE);
    EXPECT_EQ(log.Open(), FALSE);
    EXPECT_EQ(log.WriteLine("x"), FALSE);
    EXPECT_EQ(log.WriteDatedLine("x", TRUE), FALSE);
    EXPECT_EQ(log.SetFileName(strFile), FALSE);
    EXPECT_FALSE(QorTestSupport::FileExists(strFile));
    EXPECT_TRUE(Boxes().empty());

    // Enable answers TRUE either way and opens nothing.
    EXPECT_EQ(log.Enable(TRUE), TRUE);
    EXPECT_EQ(log.Enable(FALSE), TRUE);
    EXPECT_FALSE(QorTestSupport::FileExists(strFile));
}

TEST_F(DebugFileTest, SwitchedOffLeavesAnOpenFileOpenButWritesNothing) {
    const std::string strFile = NewFile();
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strFile, "a"));
    log.Enable(FALSE);
    EXPECT_EQ(log.WriteLine("b"), FALSE);
    EXPECT_EQ(log.WriteDatedLine("b", FALSE), FALSE);
    log.Enable(TRUE);
    EXPECT_EQ(log.WriteLine("c"), TRUE);  // still open
    EXPECT_EQ(Read(strFile), B("09:05:03 007ms a\r\n09:05:03 007ms c\r\n"));
}

TEST_F(DebugFileTest, OnButNeverOpenedWritesNothing) {
    CZikDebugFile log;
    log.Enable(TRUE);
    EXPECT_EQ(log.WriteLine("x"), FALSE);
    EXPECT_EQ(log.WriteDatedLine("x", FALSE), FALSE);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DebugFileTest, CreateWithEmptyNameOpensTheStoredName) {
    const std::string strFirst = NewFile();
    const std::string strSecond = NewFile();
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strFirst, "one"));
    ASSERT_EQ(log.Create(""), TRUE);  // the same file again, emptied
    EXPECT_EQ(Read(strFirst), Bytes());

    ASSERT_EQ(log.SetFileName(strSecond), TRUE);
    EXPECT_EQ(log.WriteLine("still first"), TRUE);  // SetFileName does not reopen
    ASSERT_EQ(log.Create(""), TRUE);
    ASSERT_EQ(log.WriteLine("two"), TRUE);
    EXPECT_EQ(Read(strFirst), B("09:05:03 007ms still first\r\n"));
    EXPECT_EQ(Read(strSecond), B("09:05:03 007ms two\r\n"));
}

TEST_F(DebugFileTest, CreateAndOpenEmptyAnExistingFile) {
    const std::string strFile = NewFile();
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strFile, "old 1"));
    ASSERT_EQ(log.WriteLine("old 2"), TRUE);
    ASSERT_EQ(log.Create(strFile), TRUE);
    EXPECT_EQ(Read(strFile), Bytes());
    ASSERT_EQ(log.WriteLine("new"), TRUE);
    ASSERT_EQ(log.Open(), TRUE);
    EXPECT_EQ(Read(strFile), Bytes());
    ASSERT_EQ(log.WriteLine("newer"), TRUE);
    EXPECT_EQ(Read(strFile), B("09:05:03 007ms newer\r\n"));
}

// Lines written to a freshly created file, and the file's bytes afterwards.
struct WriteStep {
    uint16_t wMs;  // the clock's milliseconds at the write
    bool bDated;   // WriteDatedLine (bOpenClose FALSE) rather than WriteLine
    std::string strText;
};
struct WriteCase {
    const char* pszName;
    std::vector<WriteStep> steps;
    std::string strExpected;
};
void PrintTo(const WriteCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class DebugFileLines : public DebugFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(DebugFileLines, ReachTheFileAsTheseBytes) {
    const WriteCase& c = GetParam();
    const std::string strFile = NewFile();
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strFile));
    for (const WriteStep& step : c.steps) {
        SCOPED_TRACE(step.strText);
        PinUtcMs(step.wMs);
        ASSERT_EQ(step.bDated ? log.WriteDatedLine(step.strText, FALSE) : log.WriteLine(step.strText), TRUE);
    }
    EXPECT_EQ(Read(strFile), B(c.strExpected));
}

// "中文日志" in code page 936 (iconv -t CP936), and bytes that a translating writer would touch.
const std::string kCp936Text = "\xd6\xd0\xce\xc4\xc8\xd5\xd6\xbe";
const std::string kOddBytes = std::string("\x01\x7f\x80\xff\\\t", 6);

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugFileLines,
    ::testing::Values(
        WriteCase{"QueueText", {{7, false, "Add lWritePos=3, lReadPos=1, "}},
                  "09:05:03 007ms Add lWritePos=3, lReadPos=1, \r\n"},
        WriteCase{"ZeroMilliseconds", {{0, false, "zero"}}, "09:05:03 000ms zero\r\n"},
        WriteCase{"TopMilliseconds", {{999, false, "top"}}, "09:05:03 999ms top\r\n"},
        WriteCase{"EmptyText", {{42, false, ""}}, "09:05:03 042ms \r\n"},
        // Literal text: never a format string.
        WriteCase{"PercentSignsAreText", {{7, false, "100% %d %s %n %%"}}, "09:05:03 007ms 100% %d %s %n %%\r\n"},
        // An embedded line feed starts an unstamped physical line; both end in CR LF.
        WriteCase{"EmbeddedLineFeed", {{7, false, "first\nsecond"}}, "09:05:03 007ms first\r\nsecond\r\n"},
        WriteCase{"TextBytesUnchanged", {{7, false, kCp936Text}, {7, false, kOddBytes}},
                  "09:05:03 007ms " + kCp936Text + "\r\n09:05:03 007ms " + kOddBytes + "\r\n"},
        WriteCase{"LinesAppendInOrder", {{1, false, "a"}, {20, false, "b"}}, "09:05:03 001ms a\r\n09:05:03 020ms b\r\n"},
        // bOpenClose FALSE leaves the file open for the plain line after it.
        WriteCase{"DatedLineLayout", {{7, false, "plain"}, {5, true, "dated 50%"}, {5, false, "after"}},
                  "09:05:03 007ms plain\r\n2026-12-18 09:05:03 005  dated 50%\r\n09:05:03 005ms after\r\n"}),
    QorTestSupport::CaseName<WriteCase>);

TEST_F(DebugFileTest, DatedLineWithOpenCloseKeepsOldLinesAndLeavesTheFileClosed) {
    const std::string strFile = NewFile();
    {
        CZikDebugFile first;
        ASSERT_NO_FATAL_FAILURE(Open(first, strFile, "kept"));
    }
    CZikDebugFile log;
    log.Enable(TRUE);
    ASSERT_EQ(log.SetFileName(strFile), TRUE);
    ASSERT_EQ(log.WriteDatedLine("added", TRUE), TRUE);
    EXPECT_EQ(Read(strFile), B("09:05:03 007ms kept\r\n2026-12-18 09:05:03 007  added\r\n"));

    // Closed: plain writes fail, and another writer may open the file.
    EXPECT_EQ(log.WriteLine("lost"), FALSE);
    CZikDebugFile other;
    other.Enable(TRUE);
    ASSERT_EQ(other.SetFileName(strFile), TRUE);
    EXPECT_EQ(other.WriteDatedLine("other", TRUE), TRUE);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Read(strFile),
              B("09:05:03 007ms kept\r\n2026-12-18 09:05:03 007  added\r\n2026-12-18 09:05:03 007  other\r\n"));

    // A missing file is created.
    const std::string strNew = NewFile();
    ASSERT_EQ(log.SetFileName(strNew), TRUE);
    ASSERT_EQ(log.WriteDatedLine("fresh", TRUE), TRUE);
    EXPECT_EQ(Read(strNew), B("2026-12-18 09:05:03 007  fresh\r\n"));
}

TEST_F(DebugFileTest, SetFileNameWhileOffChangesNothing) {
    const std::string strKept = NewFile();
    const std::string strIgnored = NewFile();
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strKept));
    log.Enable(FALSE);
    EXPECT_EQ(log.SetFileName(strIgnored), FALSE);
    log.Enable(TRUE);
    ASSERT_EQ(log.Create(""), TRUE);
    ASSERT_EQ(log.WriteLine("here"), TRUE);
    EXPECT_EQ(Read(strKept), B("09:05:03 007ms here\r\n"));
    EXPECT_FALSE(QorTestSupport::FileExists(strIgnored));
}

// Which operation fails, and the message it must show.
struct FailCase {
    const char* pszName;
    BOOL (*pfnRun)(CZikDebugFile&, const std::string&);
    const std::string* pMessage;
};
const FailCase kFailCases[] = {
    {"Create", [](CZikDebugFile& f, const std::string& s) { return f.Create(s); }, &kCreateFailed},
    {"Open", [](CZikDebugFile& f, const std::string& s) { f.SetFileName(s); return f.Open(); }, &kOpenFailed},
    {"WriteDatedLine",
     [](CZikDebugFile& f, const std::string& s) { f.SetFileName(s); return f.WriteDatedLine("x", TRUE); },
     &kOpenFailed},
};
void PrintTo(const FailCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class DebugFileFailure : public DebugFileTest, public ::testing::WithParamInterface<FailCase> {
protected:
    // The operation fails on strFile and shows its message, once.
    static void ExpectFailsWithItsMessage(CZikDebugFile& log, const std::string& strFile) {
        EXPECT_EQ(GetParam().pfnRun(log, strFile), FALSE);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0], *GetParam().pMessage);
    }
};

TEST_P(DebugFileFailure, OpenFailureShowsItsMessageAndLeavesTheObjectOnAndClosed) {
    const std::string strFile = NewFile();
    CZikDebugFile log;
    log.Enable(TRUE);
    Seam::FailNext(Seam::Call::OpenLogFile);
    ASSERT_NO_FATAL_FAILURE(ExpectFailsWithItsMessage(log, strFile));
    EXPECT_EQ(log.WriteLine("x"), FALSE);
    EXPECT_EQ(log.WriteDatedLine("x", FALSE), FALSE);
    // Still on, and the name stays stored: the next open of the stored name works.
    ASSERT_EQ(log.Create(""), TRUE);
    ASSERT_EQ(log.WriteLine("ok"), TRUE);
    EXPECT_EQ(Read(strFile), B("09:05:03 007ms ok\r\n"));
    EXPECT_EQ(Boxes().size(), 1u);
}

// Two writers of one file: the second is refused, through the system's own sharing rules,
// and the first one's lines survive.
TEST_P(DebugFileFailure, SecondWriterOfAFileIsRefused) {
    const std::string strFile = NewFile();
    CZikDebugFile first;
    ASSERT_NO_FATAL_FAILURE(Open(first, strFile, "first"));

    CZikDebugFile second;
    second.Enable(TRUE);
    ASSERT_NO_FATAL_FAILURE(ExpectFailsWithItsMessage(second, strFile));
    EXPECT_EQ(second.WriteLine("second"), FALSE);

    ASSERT_EQ(first.WriteLine("first again"), TRUE);
    EXPECT_EQ(Read(strFile), B("09:05:03 007ms first\r\n09:05:03 007ms first again\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Operations, DebugFileFailure, ::testing::ValuesIn(kFailCases),
                         QorTestSupport::CaseName<FailCase>);

TEST_F(DebugFileTest, FailedReopenClosesTheOldFile) {
    const std::string strFile = NewFile();
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strFile, "before"));
    Seam::FailNext(Seam::Call::OpenLogFile);
    EXPECT_EQ(log.Open(), FALSE);
    EXPECT_EQ(log.WriteLine("after"), FALSE);
    EXPECT_EQ(Read(strFile), B("09:05:03 007ms before\r\n"));
}

TEST_F(DebugFileTest, FileIsFreeAgainAfterItsWriterIsDestroyed) {
    const std::string strFile = NewFile();
    CZikDebugFile second;
    second.Enable(TRUE);
    {
        CZikDebugFile first;
        ASSERT_NO_FATAL_FAILURE(Open(first, strFile));
        ASSERT_EQ(second.Create(strFile), FALSE);
    }
    ASSERT_EQ(second.Create(strFile), TRUE);
    ASSERT_EQ(second.WriteLine("mine"), TRUE);
    EXPECT_EQ(Read(strFile), B("09:05:03 007ms mine\r\n"));
}

TEST_F(DebugFileTest, ADriveNameIsTheSameNameInTheLogDirectory) {
    const std::string strBase = QorTestSupport::UniqueName("ZikDbgDrive") + ".txt";
    const std::string strName = "c:\\" + strBase;
    const std::string strPath = QorPlatform::LogFilePath(strName.c_str());
    QorTestSupport::RemoveFile(strPath);
    m_files.push_back(strPath);
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strName, "drive"));
    EXPECT_EQ(Read(strPath), B("09:05:03 007ms drive\r\n"));
    EXPECT_NE(strPath.find(strBase), std::string::npos);
}

TEST_F(DebugFileTest, MissingDirectoryIsAFailedCreate) {
    const std::string strFile = QorTestSupport::UniqueName("NoSuchDir") + "/x.txt";
    CZikDebugFile log;
    log.Enable(TRUE);
    EXPECT_EQ(log.Create(strFile), FALSE);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], kCreateFailed);
}

// Several threads on one object: every line arrives whole, each thread's lines in its order.
TEST_F(DebugFileTest, ConcurrentWritersGiveWholeLines) {
    Seam::Reset();  // the real clocks, so that stamps vary between lines
    CaptureChannels();
    const std::string strFile = NewFile();
    CZikDebugFile log;
    ASSERT_NO_FATAL_FAILURE(Open(log, strFile));

    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    std::atomic<bool> bGo{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, &bGo, t] {
            while (!bGo.load()) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) {
                // Long enough that a torn write would show.
                std::string s = "T" + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'a' + t);
                if (i % 50 == 0) {
                    log.Enable(TRUE);  // the switch may be set while others write
                    EXPECT_EQ(log.WriteDatedLine(s, FALSE), TRUE);
                } else {
                    EXPECT_EQ(log.WriteLine(s), TRUE);
                }
            }
        });
    }
    bGo = true;
    for (std::thread& th : threads) th.join();

    const Bytes all = Read(strFile);
    const std::string text(all.begin(), all.end());
    int aNext[kThreads] = {};
    size_t nPos = 0;
    int nLines = 0;
    while (nPos < text.size()) {
        size_t nEnd = text.find("\r\n", nPos);
        ASSERT_NE(nEnd, std::string::npos) << "unterminated tail at " << nPos;
        const std::string line = text.substr(nPos, nEnd - nPos);
        nPos = nEnd + 2;
        ++nLines;
        // "HH:MM:SS mmmms " or "YYYY-MM-DD HH:MM:SS mmm  "
        size_t nText = line.find(" T");
        ASSERT_NE(nText, std::string::npos) << line;
        const std::string stamp = line.substr(0, nText + 1);
        const bool bPlain = stamp.size() == 15 && stamp[2] == ':' && stamp[5] == ':' && stamp.substr(12) == "ms ";
        const bool bDated = stamp.size() == 25 && stamp[4] == '-' && stamp[13] == ':' && stamp.substr(23) == "  ";
        ASSERT_TRUE(bPlain || bDated) << line;
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + nText, " T%d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, aNext[t]) << line;
        aNext[t] = i + 1;
        EXPECT_EQ(line.substr(line.size() - 100), std::string(100, 'a' + t)) << line;
        EXPECT_EQ(bDated, i % 50 == 0) << line;
    }
    EXPECT_EQ(nLines, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(aNext[t], kLines);
}

}  // namespace
