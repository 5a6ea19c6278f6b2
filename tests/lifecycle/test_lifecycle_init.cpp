// An Init that fails part-way leaves the module able to start later: through the exports of
// the library's code linked into this test, with one platform call made to fail (real-time
// side) or the operator side's acknowledgement queue unable to get its memory. A host that
// polls Init must get 1 once the cause is gone, and both sides must then work together.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "QorNetAlm/QorNetAlm.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/qornetalm.h"
#include "lifecycle_common.h"

// The acknowledgement queue's slots are its one allocation of this size (2001 records of 10
// bytes): while armed, that allocation fails as a full heap would. Every form of new and
// delete is replaced, so that a pair never mixes this heap with another.
namespace {
constexpr std::size_t kAckSlotBytes = 2001 * sizeof(AlmAckItem);
std::atomic<bool> g_bFailAckSlots{false};
std::atomic<int> g_nAckSlotsRefused{0};

void* Allocate(std::size_t nBytes) {
    if (nBytes >= kAckSlotBytes && nBytes <= kAckSlotBytes + 2 * sizeof(std::size_t) && g_bFailAckSlots.exchange(false)) {
        g_nAckSlotsRefused.fetch_add(1);
        throw std::bad_alloc();
    }
    void* p = std::malloc(nBytes == 0 ? 1 : nBytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t nBytes) { return Allocate(nBytes); }
void* operator new[](std::size_t nBytes) { return Allocate(nBytes); }
void* operator new(std::size_t nBytes, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nBytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t nBytes, const std::nothrow_t& tag) noexcept { return operator new(nBytes, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace Lifecycle;
using QorTest::Call;

namespace {

class LifecycleInit : public ::testing::Test {
protected:
    void SetUp() override { QorTest::Reset(); }
    void TearDown() override {
        g_bFailAckSlots = false;
        CloseOPNetAlm();
        CloseRTNetAlm();
        QorTest::Reset();
    }
    // An operator side of this process publishes, the real-time side of this process gets it.
    static void ExpectBothSidesWork() {
        ASSERT_EQ(1, InitOPNetAlm());
        NetAlmItem item = MakeRecord(9, 1);
        uint32_t dwReSize = 0;
        ASSERT_EQ(16, AddNetAlmList(&item, sizeof item, &dwReSize, 0));
        NetAlmItem got[4];
        ASSERT_EQ(16, GetNetAlmList(got, sizeof got, &dwReSize, 0));
        EXPECT_TRUE(SameBytes(item, got[0]));
    }
};

struct RtStep {
    const char* pszName;
    Call eCall;
};
void PrintTo(const RtStep& c, std::ostream* pOut) { *pOut << c.pszName; }

class LifecycleInitRt : public LifecycleInit, public ::testing::WithParamInterface<RtStep> {};

TEST_P(LifecycleInitRt, FailedStepReturnsZeroAndTheNextInitReturnsOne) {
    QorTest::FailNext(GetParam().eCall);
    EXPECT_EQ(0, InitRTNetAlm());
    NetAlmItem list[2];
    uint32_t dwReSize = 0xA5A5A5A5u;
    EXPECT_EQ(-101, GetNetAlmList(list, sizeof list, &dwReSize, 0)) << "half a real-time side was left up";
    ASSERT_EQ(1, InitRTNetAlm()) << "a host that polls Init never gets there";
    ExpectBothSidesWork();
}

INSTANTIATE_TEST_SUITE_P(Steps, LifecycleInitRt,
                         ::testing::Values(RtStep{"CreateSection", Call::CreateSection},
                                           RtStep{"MapSection", Call::MapSection},
                                           RtStep{"CreatePresenceEvent", Call::CreatePresenceEvent}),
                         [](const ::testing::TestParamInfo<RtStep>& info) { return std::string(info.param.pszName); });

TEST_F(LifecycleInit, OperatorWhoseAcknowledgementQueueCannotBeBuiltReturnsZeroThenOne) {
    ASSERT_EQ(1, InitRTNetAlm());
    // The queue outlives CloseOPNetAlm: one built by an earlier test of this process would
    // never be allocated again.
    theApp.GetOPNetAlm()->m_AlmAckQueue.Release();
    g_nAckSlotsRefused = 0;
    g_bFailAckSlots = true;
    EXPECT_EQ(0, InitOPNetAlm());
    g_bFailAckSlots = false;
    ASSERT_EQ(1, g_nAckSlotsRefused.load()) << "the acknowledgement queue was not built in this Init";
    NetAlmItem item = MakeRecord(9, 2);
    uint32_t dwReSize = 0xA5A5A5A5u;
    EXPECT_EQ(-101, AddNetAlmList(&item, sizeof item, &dwReSize, 0)) << "half an operator side was left up";
    EXPECT_EQ(-101, AddAlmAck(MakeAlmTagID(7, 1), 1700000000));

    ExpectBothSidesWork();
    EXPECT_EQ(0, AddAlmAck(MakeAlmTagID(7, 1), 1700000000)) << "the first slot of a new queue";
    AlmAckItem acks[2];
    EXPECT_EQ(10, GetAlmAckList(acks, sizeof acks, &dwReSize));
    EXPECT_EQ(MakeAlmTagID(7, 1), uint32_t{acks[0].dwAlmTagID});
}

}  // namespace
