// <qornetalm/inspect.h>: what a look at the host's objects reports, from headers written here.
#include "QorNetAlm/platform/QorPlatform.h"
#include "support/TestSupport.h"

#include <qornetalm/inspect.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using QorInspect::Host;
using QorInspect::LockState;

// The host's section, made here with a header of the test's choosing.
class InspectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first 20 bytes are the five 32-bit words that Write fills; the tests leave the 64
        // bytes behind them alone.
        m_hSection = QorPlatform::CreateSection(QorInspect::kSectionName, 20 + 16 * 4);
        ASSERT_NE(m_hSection, nullptr);
        m_pHeader = static_cast<int32_t*>(QorPlatform::MapSection(m_hSection, nullptr));
        ASSERT_NE(m_pHeader, nullptr);
    }
    void TearDown() override {
        // A test that releases the view or the section itself must null the member, or it would be
        // released twice here.
        if (m_pHeader != nullptr) QorPlatform::UnmapSection(m_pHeader);
        QorPlatform::CloseHandle(m_hSection);
        QorTest::Reset();
    }
    void Write(int32_t lRead, int32_t lWrite, int32_t lReadLock, int32_t lWriteLock, int32_t lCapacity) {
        // The order is the layout of the header: read position, write position, read lock, write
        // lock, capacity.
        const int32_t words[5] = {lRead, lWrite, lReadLock, lWriteLock, lCapacity};
        std::memcpy(m_pHeader, words, sizeof words);
    }
    QorPlatform::Handle m_hSection = nullptr;
    int32_t* m_pHeader = nullptr;
};

TEST_F(InspectTest, TheHeaderAndEachLockCounterAsTheyAre) {
    const int32_t lOwnMark = QorPlatform::SectionHolderMark(m_hSection);
    ASSERT_TRUE(QorPlatform::IsHolderMark(lOwnMark));
    // A mark next to our own, which no holder of this section has. It steps down only when our own
    // is the maximum, so that it does not run past the range of marks.
    const int32_t lNobodysMark = lOwnMark == QorPlatform::kHolderMarkMax ? lOwnMark - 1 : lOwnMark + 1;
    const struct {
        int32_t lLock;
        LockState eState;
        const char* pszName;
    } cases[] = {
        {0, LockState::Free, "free"},
        {-1, LockState::BelowZero, "below_zero"},
        {7, LockState::StaysHeld, "stays_held"},  // outside the mark protocol, and it does not move
        {lOwnMark, LockState::HeldLive, "held_live"},
        {lNobodysMark, LockState::HolderGone, "holder_gone"},
    };
    // Only the read lock changes from row to row. The write lock stays 0 and must read as free
    // each time, so a look that mixed up the two words would fail. The positions stay at 5 and 8,
    // which makes 8 - 5 = 3 records waiting whatever the lock says.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Write(5, 8, c.lLock, 0, 2001);
        const QorInspect::Look look = QorInspect::LookAtHost(20);
        ASSERT_EQ(look.ring.eAccess, QorInspect::Ring::Access::Read);
        EXPECT_EQ(look.ring.readLock.lValue, c.lLock);
        EXPECT_EQ(look.ring.readLock.eState, c.eState);
        EXPECT_STREQ(QorInspect::LockStateName(look.ring.readLock.eState), c.pszName);
        EXPECT_EQ(look.ring.writeLock.eState, LockState::Free);
        EXPECT_EQ(look.ring.lCapacity, 2001);
        EXPECT_EQ(look.ring.lReadPos, 5);
        EXPECT_EQ(look.ring.lWritePos, 8);
        EXPECT_TRUE(look.ring.bConsistent);
        EXPECT_EQ(look.ring.lWaiting, 3);
    }
    // Positions across the end of the ring, and a header that is not consistent.
    Write(1999, 2, 0, 0, 2001);
    // The write position has wrapped: 2 - 1999 + 2001 = 4, the slots 1999, 2000, 0 and 1.
    EXPECT_EQ(QorInspect::LookAtHost(0).ring.lWaiting, 4);
    // With a capacity of 2001 the last valid position is 2000, so a write position of 2001 is one
    // too far. The count is then reported as -1 instead of a number worked out from bad positions.
    Write(5, 2001, 0, 0, 2001);
    const QorInspect::Look bad = QorInspect::LookAtHost(0);
    EXPECT_FALSE(bad.ring.bConsistent);
    EXPECT_EQ(bad.ring.lWaiting, -1);
}

TEST_F(InspectTest, WhetherAHostDrainsTheRing) {
    Write(0, 0, 0, 0, 2001);
    // Held (here) but without a host: nothing drains it.
    QorInspect::Look look = QorInspect::LookAtHost(0);
    EXPECT_TRUE(look.ring.bHeld);
    // Gone means that the section is there without a host; once the section has vanished too, the
    // answer below is Down.
    EXPECT_EQ(look.eHost, Host::Gone);
    EXPECT_EQ(look.event.State(), QorInspect::EventState::Absent);
    EXPECT_FALSE(QorInspect::RealTimeHostUp());
    {
        // Holding the mark under the host's event name is enough to count as a host that is up.
        // The mark goes at the end of this block, and the answer must turn back at once although
        // the section is still there.
        const QorInspect::PresenceMark host(QorInspect::kEventName);
        ASSERT_TRUE(host.Held());
        look = QorInspect::LookAtHost(0);
        EXPECT_EQ(look.eHost, Host::Up);
        EXPECT_TRUE(look.event.bCreatorAlive);
        EXPECT_STREQ(QorInspect::EventStateName(look.event.State()), "present");
        EXPECT_TRUE(QorInspect::RealTimeHostUp());
    }
    EXPECT_FALSE(QorInspect::RealTimeHostUp());
    // The section gone, nothing is up; a look leaves nothing behind.
    QorPlatform::UnmapSection(m_pHeader);
    // Nulled, like the handle below, so that TearDown does not release it again.
    m_pHeader = nullptr;
    QorPlatform::CloseHandle(m_hSection);
    m_hSection = nullptr;
    look = QorInspect::LookAtHost(0);
    EXPECT_EQ(look.ring.eAccess, QorInspect::Ring::Access::Absent);
    EXPECT_EQ(look.eHost, Host::Down);
    EXPECT_STREQ(QorInspect::HostName(look.eHost), "down");
    // Had one of the looks above kept a handle, the name could still be opened here.
    EXPECT_EQ(QorPlatform::OpenSectionReadOnly(QorInspect::kSectionName), nullptr);
}

// The uplink's live look: each read sees the header as it is now, the mapping outlasts the
// section's last holder, and a closed look leaves nothing behind.
TEST_F(InspectTest, RingPositionsFollowTheHeaderWhileOpen) {
    Write(5, 8, 0, 0, 2001);
    QorInspect::RingPositions ring;
    ASSERT_TRUE(ring.Open());
    EXPECT_EQ(ring.ReadPos(), 5);
    EXPECT_EQ(ring.WritePos(), 8);
    EXPECT_EQ(ring.Capacity(), 2001);
    // Rewritten through the fixture's view without opening the ring again, so the reads below must
    // come from shared memory and not from values kept by Open.
    Write(2000, 3, 0, 0, 2001);
    EXPECT_EQ(ring.ReadPos(), 2000);
    EXPECT_EQ(ring.WritePos(), 3);
    QorPlatform::UnmapSection(m_pHeader);
    m_pHeader = nullptr;
    QorPlatform::CloseHandle(m_hSection);
    m_hSection = nullptr;
    // The fixture has let go of both its view and its handle, and the last values written can
    // still be read through the ring's own mapping.
    EXPECT_EQ(ring.ReadPos(), 2000);
    ring.Close();
    EXPECT_FALSE(ring.IsOpen());
    EXPECT_EQ(QorPlatform::OpenSectionReadOnly(QorInspect::kSectionName), nullptr);
    // A closed ring may be asked to open again; it fails here because the section no longer
    // exists.
    EXPECT_FALSE(ring.Open());
}

TEST(InspectRingPositions, ASectionSmallerThanTheHeaderIsNotOpenedNorKept) {
    QorPlatform::Handle hSection = QorPlatform::CreateSection(QorInspect::kSectionName, 8);
    ASSERT_NE(hSection, nullptr);
    uint32_t dwSize = 0;
    const void* pView = QorPlatform::MapSectionReadOnly(hSection, &dwSize);
    ASSERT_NE(pView, nullptr);
    QorPlatform::UnmapSection(pView);
    // The size is measured rather than assumed: a system that maps whole pages turns the 8 bytes
    // asked for into at least 20, and then the case cannot be set up. The handle is closed first
    // because GTEST_SKIP returns from the test.
    if (dwSize >= 20) {
        QorPlatform::CloseHandle(hSection);
        GTEST_SKIP() << "this system maps whole pages: no section is smaller than the header";
    }
    QorInspect::RingPositions ring;
    EXPECT_FALSE(ring.Open());
    EXPECT_FALSE(ring.IsOpen());
    QorPlatform::CloseHandle(hSection);
    // The test's own handle was the last one meant to exist, so a name that still opens would mean
    // that the refused Open had kept one.
    EXPECT_EQ(QorPlatform::OpenSectionReadOnly(QorInspect::kSectionName), nullptr);
    // A plain TEST has no fixture whose TearDown would do this.
    QorTest::Reset();
}

TEST(InspectPresence, AMarkIsPresentWhileHeldAndAnOpenerAloneKeepsNoCreator) {
    const std::string strName = QorTestSupport::UniqueName("QnaInspect");
    EXPECT_FALSE(QorInspect::LookAtPresence(strName.c_str()).bExists);
    auto mark = std::make_unique<QorInspect::PresenceMark>(strName);
    ASSERT_TRUE(mark->Held());
    // Opened while the mark is still held, so that the event outlives its creator and the two
    // kinds of holder can be told apart.
    QorPlatform::Handle hOpener = QorPlatform::OpenPresenceEvent(strName.c_str());
    ASSERT_NE(hOpener, nullptr);
    EXPECT_TRUE(QorInspect::LookAtPresence(strName.c_str()).bCreatorAlive);
    mark->Release();
    EXPECT_FALSE(mark->Held());
    const QorInspect::Presence p = QorInspect::LookAtPresence(strName.c_str());
    EXPECT_TRUE(p.bExists);
    EXPECT_FALSE(p.bCreatorAlive);
    EXPECT_TRUE(p.bHeld) << "the opener holds it, as a host of another build would";
    // The state stays Present without a creator; whether the creator lives has to be read from
    // bCreatorAlive.
    EXPECT_EQ(p.State(), QorInspect::EventState::Present);
    QorPlatform::CloseHandle(hOpener);
}

TEST(InspectInit, NothingInTheWayOfAnInitHere) {
    // The data client beside the test, the names free and this user's.
    const QorInspect::InitProblems why = QorInspect::WhyInitRefused();
    // Each field stands for one possible obstacle, and false or empty means that it is not in the
    // way. The test therefore needs a machine where no host is up.
    EXPECT_FALSE(why.bHostUp);
    EXPECT_EQ(why.strDataClient, "");
    EXPECT_TRUE(why.objects.empty());
    EXPECT_TRUE(why.guards.empty());
    EXPECT_EQ(why.strOtherOwner, "");
    const QorInspect::Library missing("QnaNoSuchLibrary");
    EXPECT_FALSE(missing.Loaded());
    // Asking a library that did not load for a symbol gives null, so a caller may test the symbol
    // alone.
    EXPECT_EQ(missing.Symbol("Anything"), nullptr);
}

}  // namespace
