// What netalm asks of the platform layer and the loader: opens that only look, whether a
// section is held, and why a library did not load.
#include "pubclass/IQorNetAlm.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using QorTestSupport::UniqueName;

class LookOnlyTest : public ::testing::Test {
protected:
    // Puts the seams back even when an assertion ended the test early.
    void TearDown() override { QorTest::Reset(); }
};

TEST_F(LookOnlyTest, AbsentNamesGiveNoHandle) {
    const std::string strName = UniqueName("QnaLook");
    // A look-only open never creates: an absent name and a null name both give null, for sections
    // and for events.
    EXPECT_EQ(QorPlatform::OpenSectionReadOnly(strName.c_str()), nullptr);
    EXPECT_EQ(QorPlatform::OpenPresenceEventReadOnly(strName.c_str()), nullptr);
    EXPECT_EQ(QorPlatform::OpenSectionReadOnly(nullptr), nullptr);
    EXPECT_EQ(QorPlatform::OpenPresenceEventReadOnly(nullptr), nullptr);
}

TEST_F(LookOnlyTest, ASectionIsSeenAsItIsAndCannotBeWritten) {
    const std::string strName = UniqueName("QnaLook");
    QorPlatform::Handle hOwner = QorPlatform::CreateSection(strName.c_str(), 4096);
    ASSERT_NE(hOwner, nullptr);
    uint32_t dwSize = 0;
    auto* pOwner = static_cast<uint32_t*>(QorPlatform::MapSection(hOwner, &dwSize));
    ASSERT_NE(pOwner, nullptr);
    pOwner[0] = 0x12345678u;

    QorPlatform::Handle hLook = QorPlatform::OpenSectionReadOnly(strName.c_str());
    ASSERT_NE(hLook, nullptr);
    EXPECT_EQ(QorPlatform::SectionHolderMark(hLook), 0) << "a look carries no holder mark";
    EXPECT_TRUE(QorPlatform::SectionHeldByOthers(hLook));
    // The look has no mark of its own, but it can still be used to ask about the holder behind
    // another mark, here the owner's.
    EXPECT_EQ(QorPlatform::SectionHolderState(hLook, QorPlatform::SectionHolderMark(hOwner)),
              QorPlatform::HolderState::Alive);
    EXPECT_EQ(QorPlatform::MapSection(hLook, nullptr), nullptr) << "a look maps read only";
    uint32_t dwSeen = 0;
    const auto* pSeen = static_cast<const uint32_t*>(QorPlatform::MapSectionReadOnly(hLook, &dwSeen));
    ASSERT_NE(pSeen, nullptr);
    // Compared with the size the owner's mapping reported and not with 4096, since a system may
    // map more than was asked for.
    EXPECT_EQ(dwSeen, dwSize);
    EXPECT_EQ(pSeen[0], 0x12345678u);
    // Written after the look was mapped, so a view that had copied the bytes would still show the
    // first value.
    pOwner[0] = 0x9ABCDEF0u;
    EXPECT_EQ(pSeen[0], 0x9ABCDEF0u) << "the same memory, not a copy";

    // The owner lets go first, while the look still has its handle and its view; the order is what
    // the next check is about.
    QorPlatform::UnmapSection(pOwner);
    QorPlatform::CloseHandle(hOwner);
    EXPECT_EQ(pSeen[0], 0x9ABCDEF0u) << "the view outlives the owner's handle";
    EXPECT_TRUE(QorPlatform::UnmapSection(pSeen));
    QorPlatform::CloseHandle(hLook);
    // Nothing stays behind a look, and the next owner makes the section anew.
    EXPECT_EQ(QorPlatform::OpenSectionReadOnly(strName.c_str()), nullptr);
    // OpenSection must not find the section either, which rules out a leftover that only the
    // read-only open would miss.
    EXPECT_EQ(QorPlatform::OpenSection(strName.c_str()), nullptr);
}

TEST_F(LookOnlyTest, AnEventLookSeesWhetherItsCreatorLives) {
    const std::string strName = UniqueName("QnaLook");
    QorPlatform::Handle hCreator = QorPlatform::CreatePresenceEvent(strName.c_str());
    ASSERT_NE(hCreator, nullptr);
    // Three handles to one event: its creator, an ordinary opener and a look. They are closed at
    // different times, to show which of them each answer depends on.
    QorPlatform::Handle hOperator = QorPlatform::OpenPresenceEvent(strName.c_str());
    ASSERT_NE(hOperator, nullptr);
    QorPlatform::Handle hLook = QorPlatform::OpenPresenceEventReadOnly(strName.c_str());
    ASSERT_NE(hLook, nullptr);
    EXPECT_TRUE(QorPlatform::IsPresenceCreatorAlive(hLook));
    // A wait of 0 polls without blocking; the event is already signalled although nothing here set
    // it.
    EXPECT_EQ(QorPlatform::WaitEvent(hLook, 0), QorPlatform::WaitResult::Signalled);
    EXPECT_TRUE(QorPlatform::IsPresenceEventHeld(hLook));
    QorPlatform::CloseHandle(hCreator);
    // The same look handle gives the new answer, so the creator's state is asked for at each call
    // and not kept from the open.
    EXPECT_FALSE(QorPlatform::IsPresenceCreatorAlive(hLook));
    EXPECT_TRUE(QorPlatform::IsPresenceEventHeld(hLook)) << "the operator holds it, as a host of another build would";
    // The look's close leaves the operator's hold alone.
    QorPlatform::CloseHandle(hLook);
    // The name can still be opened only because the operator holds the event; the creator and the
    // first look are closed by now.
    QorPlatform::Handle hAgain = QorPlatform::OpenPresenceEventReadOnly(strName.c_str());
    EXPECT_NE(hAgain, nullptr);
    QorPlatform::CloseHandle(hAgain);
    QorPlatform::CloseHandle(hOperator);
}

class LoadErrorTest : public ::testing::Test {
protected:
    void TearDown() override { QorTest::Reset(); }
};

TEST_F(LoadErrorTest, AFailedLoadSaysWhichFileAndWhy) {
    EXPECT_EQ(QorPlatform::LoadLibraryByName("QnaNoSuchLibrary"), nullptr);
    // Fetched before the next load, because the reason belongs to the latest attempt and a load
    // that works clears it.
    const std::string strWhy = QorPlatform::LastLoadError();
    const std::string strFile = QorPlatform::LibraryFileName("QnaNoSuchLibrary");
    EXPECT_NE(strWhy.find(strFile), std::string::npos) << strWhy;
    // The margin of 20 characters makes a message that is little more than the file name fail.
    EXPECT_GT(strWhy.size(), strFile.size() + 20) << "the folders tried and the system's reason: " << strWhy;

    QorPlatform::Handle hLib = QorPlatform::LoadLibraryByName("QnaTestLib");
    ASSERT_NE(hLib, nullptr) << QorPlatform::LastLoadError();
    EXPECT_EQ(QorPlatform::LastLoadError(), "") << "a load that works clears the reason";
    QorPlatform::FreeLibrary(hLib);

    // The same library loaded just above, so this failure can only come from the seam, and the
    // reason must say so.
    QorTest::FailNext(QorTest::Call::LoadLibraryByName);
    EXPECT_EQ(QorPlatform::LoadLibraryByName("QnaTestLib"), nullptr);
    EXPECT_NE(QorPlatform::LastLoadError().find("test seam"), std::string::npos) << QorPlatform::LastLoadError();
}

TEST_F(LoadErrorTest, TheLoaderSaysWhyItDidNotLoad) {
    IQorNetAlm lib;
    const std::string strMissing = QorPlatform::LibraryFileName("QnaNoSuchLibrary");
    // The loader still asks for QorNetAlm, but the redirect sends it to a file that does not
    // exist. The error has to name the file really tried.
    QorTest::SetLibraryRedirect("QorNetAlm", strMissing.c_str());
    EXPECT_FALSE(lib.Load());
    EXPECT_NE(lib.LoadError().find(strMissing), std::string::npos) << lib.LoadError();

    const std::string strVariant = QorPlatform::LibraryFileName("QorNetAlm_NoSetAlmAck");
    // Replaces the redirect above. This file is found but lacks one export, and a single missing
    // export is enough for Load to fail, with its name in the error.
    QorTest::SetLibraryRedirect("QorNetAlm", strVariant.c_str());
    EXPECT_FALSE(lib.Load());
    EXPECT_NE(lib.LoadError().find("lacks the export(s) SetAlmAck"), std::string::npos) << lib.LoadError();

    // A null target takes the redirect away. The same object then loads after two failures, and
    // its error text is cleared.
    QorTest::SetLibraryRedirect("QorNetAlm", nullptr);
    ASSERT_TRUE(lib.Load()) << lib.LoadError();
    EXPECT_EQ(lib.LoadError(), "");
}

}  // namespace
