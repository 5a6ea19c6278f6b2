// The platform layer between processes: named objects live as long as some process holds
// them, a killed holder lets go, and a log file has one writer at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QorNetAlm/ZikDebugFile.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "spawn/QorSpawn.h"
#include "support/SeamTest.h"
#include "support/TestSupport.h"

namespace {

using namespace QorPlatform;
namespace Seam = QorTest;
using QorTestSupport::UniqueName;

class CrossProcessTest : public QorTestSupport::CSeamTest {
protected:
    void SetUp() override {
        CSeamTest::SetUp();
        m_strReady = UniqueName("QnaChildReady") + ".txt";
        QorTestSupport::RemoveFile(m_strReady);
    }
    void TearDown() override {
        m_child.Kill();
        QorTestSupport::RemoveFile(m_strReady);
        CSeamTest::TearDown();
    }
    // Starts the child and waits until it has taken hold of what it was asked to.
    void StartChild(const std::string& strCommand, const std::string& strName) {
        ASSERT_TRUE(m_child.Start(QorSpawn::SiblingExecutable("platform_child"), {strCommand, strName, m_strReady}));
        for (int i = 0; i < 2000 && !QorTestSupport::FileExists(m_strReady); ++i) {
            int nCode = 0;
            ASSERT_FALSE(m_child.Wait(0, &nCode)) << "child ended early with " << nCode;
            Sleep(5);
        }
        ASSERT_TRUE(QorTestSupport::FileExists(m_strReady)) << "child never got ready";
    }
    // A child that holds a section (m_strMem, its text "child") and an event (m_strEvt).
    void StartHolder(const std::string& strPrefix) {
        const std::string strName = UniqueName(strPrefix);
        m_strMem = strName + "_MEM";
        m_strEvt = strName + "_EVT";
        StartChild("hold-objects", strName);
    }
    // What the section says, seen through a read-only view of our own.
    static void ExpectChildText(Handle hSection) {
        const char* pView = static_cast<const char*>(MapSectionReadOnly(hSection, nullptr));
        ASSERT_NE(pView, nullptr);
        EXPECT_STREQ(pView, "child");
        UnmapSection(pView);
    }

    QorSpawn::CChild m_child;
    std::string m_strReady;
    std::string m_strMem, m_strEvt;
};

TEST_F(CrossProcessTest, KilledHolderLetsGo) {
    ASSERT_NO_FATAL_FAILURE(StartHolder("QnaXDead"));
    const std::string& strMem = m_strMem;
    const std::string& strEvt = m_strEvt;

    Handle hSection = OpenSection(strMem.c_str());
    ASSERT_NE(hSection, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectChildText(hSection));
    CloseHandle(hSection);
    Handle hEvent = OpenPresenceEvent(strEvt.c_str());
    ASSERT_NE(hEvent, nullptr);
    EXPECT_EQ(WaitEvent(hEvent, 0), WaitResult::Signalled);
    CloseHandle(hEvent);

    m_child.Kill();
    // Nobody holds them now: gone, as if never created.
    EXPECT_EQ(OpenSection(strMem.c_str()), nullptr);
    EXPECT_EQ(OpenPresenceEvent(strEvt.c_str()), nullptr);
}

TEST_F(CrossProcessTest, ObjectOutlivesAKilledCreatorWhileAPeerHoldsIt) {
    ASSERT_NO_FATAL_FAILURE(StartHolder("QnaXPeer"));
    const std::string& strMem = m_strMem;
    const std::string& strEvt = m_strEvt;
    Handle hSection = OpenSection(strMem.c_str());
    Handle hEvent = OpenPresenceEvent(strEvt.c_str());
    ASSERT_NE(hSection, nullptr);
    ASSERT_NE(hEvent, nullptr);
    const char* pMarked = static_cast<const char*>(MapSectionReadOnly(hSection, nullptr));
    ASSERT_NE(pMarked, nullptr);
    int32_t lChildMark = 0;
    std::memcpy(&lChildMark, pMarked + 8, sizeof lChildMark);
    UnmapSection(pMarked);
    ASSERT_TRUE(IsHolderMark(lChildMark));
    EXPECT_NE(lChildMark, SectionHolderMark(hSection));
    EXPECT_EQ(SectionHolderState(hSection, lChildMark), HolderState::Alive);
    EXPECT_TRUE(IsPresenceCreatorAlive(hEvent));

    m_child.Kill();
    // The creator's mark and its presence went with it, whoever holds the objects.
    EXPECT_EQ(SectionHolderState(hSection, lChildMark), HolderState::Gone);
    EXPECT_FALSE(IsPresenceCreatorAlive(hEvent));
    // Still held here: a new opener finds the very object, contents and all.
    Handle hAgain = OpenSection(strMem.c_str());
    ASSERT_NE(hAgain, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectChildText(hAgain));
    Handle hEventAgain = OpenPresenceEvent(strEvt.c_str());
    ASSERT_NE(hEventAgain, nullptr);
    EXPECT_EQ(WaitEvent(hEventAgain, 0), WaitResult::Signalled);
    // A new creator is a live creator again, for every opener.
    Handle hCreatorAgain = CreatePresenceEvent(strEvt.c_str());
    ASSERT_NE(hCreatorAgain, nullptr);
    EXPECT_TRUE(IsPresenceCreatorAlive(hEvent));
    CloseHandle(hCreatorAgain);
    EXPECT_FALSE(IsPresenceCreatorAlive(hEvent));

    CloseHandle(hAgain);
    CloseHandle(hEventAgain);
    CloseHandle(hSection);
    CloseHandle(hEvent);
    EXPECT_EQ(OpenSection(strMem.c_str()), nullptr);
    EXPECT_EQ(OpenPresenceEvent(strEvt.c_str()), nullptr);
}

TEST_F(CrossProcessTest, ReCreatingHostFindsTheObjectItsPeerHolds) {
    const std::string strName = UniqueName("QnaXRecreate");
    const std::string strMem = strName + "_MEM";
    Handle hFirst = CreateSection(strMem.c_str(), 4096);
    ASSERT_NE(hFirst, nullptr);
    char* pView = static_cast<char*>(MapSection(hFirst, nullptr));
    ASSERT_NE(pView, nullptr);
    std::memcpy(pView, "host", 5);
    UnmapSection(pView);
    ASSERT_NO_FATAL_FAILURE(StartChild("open-section", strName));
    CloseHandle(hFirst);  // the peer is now the only holder

    Handle hSecond = CreateSection(strMem.c_str(), 4096);
    ASSERT_NE(hSecond, nullptr);
    pView = static_cast<char*>(MapSection(hSecond, nullptr));
    ASSERT_NE(pView, nullptr);
    EXPECT_STREQ(pView, "host");
    UnmapSection(pView);
    m_child.Kill();
    CloseHandle(hSecond);
    EXPECT_EQ(OpenSection(strMem.c_str()), nullptr);
}

TEST_F(CrossProcessTest, LogFileOfAnotherProcessIsNotOpenedForWriting) {
    const std::string strFile = UniqueName("QnaXLog") + ".txt";
    ASSERT_NO_FATAL_FAILURE(StartChild("hold-log", strFile));

    CZikDebugFile log;
    log.Enable(TRUE);
    EXPECT_EQ(log.Create(strFile), FALSE);
    EXPECT_EQ(log.WriteDatedLine("x", TRUE), FALSE);
    // "文件创建失败！" and "文件打开失败！" in code page 936 (iconv -t CP936).
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"\xce\xc4\xbc\xfe\xb4\xb4\xbd\xa8\xca\xa7\xb0\xdc\xa3\xa1",
                                                 "\xce\xc4\xbc\xfe\xb4\xf2\xbf\xaa\xca\xa7\xb0\xdc\xa3\xa1"}));
    // Readers are welcome, and the child's line is intact.
    const std::vector<unsigned char> bytes = QorTestSupport::ReadFileBytes(strFile);
    const std::string strText(bytes.begin(), bytes.end());
    ASSERT_EQ(strText.size(), 22u) << strText;  // "HH:MM:SS mmmms child" CR LF
    EXPECT_TRUE(strText[2] == ':' && strText[5] == ':' && strText[8] == ' ') << strText;
    EXPECT_EQ(strText.substr(12), "ms child\r\n");

    m_child.Kill();
    {
        CZikDebugFile after;
        after.Enable(TRUE);
        EXPECT_EQ(after.Create(strFile), TRUE);
        EXPECT_EQ(QorTestSupport::ReadFileBytes(strFile).size(), 0u);
        EXPECT_EQ(after.WriteLine("parent"), TRUE);
    }
    QorTestSupport::RemoveFile(strFile);
}

}  // namespace
