// The exports on a 64-bit target, where there is one calling convention and every argument
// takes a 64-bit register or stack slot: a 32-bit argument's upper half is whatever the caller
// left there. Each export is called here through a type of five 64-bit arguments whose upper
// halves are set, so an export that read more than the 32 bits of a size, area, tag or time
// (or read an argument it does not have) answers otherwise than the 32-bit interface says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QorNetAlm/platform/QorPlatform.h"
#include "standin/QorStandInControl.h"
#include "test_exports_common.h"

using namespace ExportsTest;

namespace {

static_assert(sizeof(void*) == 8, "a 64-bit target");

using AnyExport = int (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// A 32-bit argument with a set upper half, as a register can hold it.
uint64_t Dirty(uint32_t dw) { return 0xDEADBEEF00000000ull | dw; }
uint64_t Ptr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

class ExportsX64 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_standIn.IsBound());
        m_standIn.Reset();
        m_hLibrary = QorPlatform::LoadLibraryByName("QorNetAlm");
        ASSERT_NE(nullptr, m_hLibrary);
    }
    void TearDown() override {
        if (m_hLibrary != nullptr) {
            Call("CloseOPNetAlm", {});
            Call("CloseRTNetAlm", {});
        }
        QorPlatform::FreeLibrary(m_hLibrary);
    }
    // Five slots whatever the export takes: the ones it does not have are the caller's to
    // remove, and hold garbage too.
    int Call(const char* pszName, const std::vector<uint64_t>& args) {
        const AnyExport pfn = reinterpret_cast<AnyExport>(QorPlatform::FindSymbol(m_hLibrary, pszName));
        EXPECT_NE(nullptr, pfn) << pszName;
        if (pfn == nullptr) return -99999;
        uint64_t a[5] = {Dirty(0x11111111u), Dirty(0x22222222u), Dirty(0x33333333u), Dirty(0x44444444u),
                         Dirty(0x55555555u)};
        size_t i = 0;
        for (uint64_t v : args) a[i++] = v;
        return pfn(a[0], a[1], a[2], a[3], a[4]);
    }

    CQorStandInControl m_standIn;
    QorPlatform::Handle m_hLibrary = nullptr;
};

TEST_F(ExportsX64, EveryExportReadsItsNumbersAsThirtyTwoBitsWhateverTheUpperHalves) {
    NetAlmItem net[4] = {MakeRecord(3, 0), MakeRecord(3, 1), MakeRecord(3, 2), MakeRecord(3, 3)};
    NetAlmItem out[8], area[8];
    AlmAckItem acks[4];
    uint32_t dwReSize = 0;
    struct Step {
        const char* pszName;
        std::vector<uint64_t> args;
        bool bVoid;
        int nResult;
    };
    const std::vector<Step> steps = {
        {"AddNetAlmList", {Ptr(net), Dirty(sizeof net), Ptr(&dwReSize), Dirty(0xFFFFFFFFu)}, false, -101},
        {"GetAreaRTAlmList", {Dirty(1), Ptr(area), Dirty(sizeof area), Ptr(&dwReSize), Dirty(0xFFFFFFFFu)}, false, -101},
        {"AddAlmAck", {Dirty(MakeAlmTagID(5, 1)), Dirty(1700000000u)}, false, -101},
        {"GetAlmAckList", {Ptr(acks), Dirty(sizeof acks), Ptr(&dwReSize)}, false, -101},
        {"SetAlmAck", {Ptr(acks), Dirty(sizeof acks), Ptr(&dwReSize)}, false, -101},
        {"CloseOPNetAlm", {}, true, 0},
        {"CloseRTNetAlm", {}, true, 0},
        {"InitRTNetAlm", {}, false, 1},
        {"InitOPNetAlm", {}, false, 1},
        {"AddNetAlmList", {Ptr(net), Dirty(sizeof net), Ptr(&dwReSize), Dirty(0xDEADBEEFu)}, false, 64},
        {"GetNetAlmList", {Ptr(out), Dirty(sizeof out), Ptr(&dwReSize), Dirty(0x80000000u)}, false, 64},
        {"GetAreaRTAlmList", {Dirty(2), Ptr(area), Dirty(sizeof area), Ptr(&dwReSize), Dirty(0xDEADBEEFu)}, false, 32},
        {"AddAlmAck", {Dirty(MakeAlmTagID(5, 1)), Dirty(1700000000u)}, false, 0},
        {"GetAlmAckList", {Ptr(acks), Dirty(sizeof acks), Ptr(&dwReSize)}, false, 10},
        {"SetAlmAck", {Ptr(acks), Dirty(10), Ptr(&dwReSize)}, false, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pszName);
        const int nResult = Call(s.pszName, s.args);
        if (!s.bVoid) {
            EXPECT_EQ(s.nResult, nResult);
        }
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBytes(net[i], out[i])) << "net alarm " << i;
    EXPECT_EQ(MakeAlmTagID(5, 1), +acks[0].dwAlmTagID);
    EXPECT_TRUE(acks[0].tmOccurTime == CMsTime(1700000000, 0));
}

}  // namespace
