// The exports on a 64-bit target, where there is one calling convention and every argument
// takes a 64-bit register or stack slot: a 32-bit argument's upper half is whatever the caller
// left there. Each export is called here through a type of five 64-bit arguments whose upper
// halves are set, so an export that read more than the 32 bits of a size, area, tag or time
// (or read an argument it does not have) answers otherwise than the 32-bit interface says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "QorNetAlm/platform/QorPlatform.h"
#include "standin/QorStandInControl.h"
#include "exports/test_exports_common.h"

using namespace ExportsTest;

namespace {

static_assert(sizeof(void*) == 8, "a 64-bit target");

using AnyExport = int (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// A 32-bit argument with a set upper half, as a register can hold it.
uint64_t Dirty(uint32_t dw) { return 0xDEADBEEF00000000ull | dw; }
uint64_t Ptr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// The stand-in with its sample, and the library loaded by its plain name; the steps end with
// both Close calls.
class ExportsX64 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_standIn.IsBound());
        m_standIn.Reset();
        ASSERT_NE(nullptr, m_hLibrary = QorPlatform::LoadLibraryByName("QorNetAlm"));
    }
    void TearDown() override { QorPlatform::FreeLibrary(m_hLibrary); }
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
    // The result each call must give; none for the two void exports.
    struct Step {
        const char* pszName;
        std::vector<uint64_t> args;
        std::optional<int> nResult;
    };
    const std::vector<Step> steps = {
        {"AddNetAlmList", {Ptr(net), Dirty(sizeof net), Ptr(&dwReSize), Dirty(0xFFFFFFFFu)}, -101},
        {"GetAreaRTAlmList", {Dirty(1), Ptr(area), Dirty(sizeof area), Ptr(&dwReSize), Dirty(0xFFFFFFFFu)}, -101},
        {"AddAlmAck", {Dirty(MakeAlmTagID(5, 1)), Dirty(1700000000u)}, -101},
        {"GetAlmAckList", {Ptr(acks), Dirty(sizeof acks), Ptr(&dwReSize)}, -101},
        {"SetAlmAck", {Ptr(acks), Dirty(sizeof acks), Ptr(&dwReSize)}, -101},
        {"CloseOPNetAlm", {}, std::nullopt},
        {"CloseRTNetAlm", {}, std::nullopt},
        {"InitRTNetAlm", {}, 1},
        {"InitOPNetAlm", {}, 1},
        {"AddNetAlmList", {Ptr(net), Dirty(sizeof net), Ptr(&dwReSize), Dirty(0xDEADBEEFu)}, 64},
        {"GetNetAlmList", {Ptr(out), Dirty(sizeof out), Ptr(&dwReSize), Dirty(0x80000000u)}, 64},
        {"GetAreaRTAlmList", {Dirty(2), Ptr(area), Dirty(sizeof area), Ptr(&dwReSize), Dirty(0xDEADBEEFu)}, 32},
        {"AddAlmAck", {Dirty(MakeAlmTagID(5, 1)), Dirty(1700000000u)}, 0},
        {"GetAlmAckList", {Ptr(acks), Dirty(sizeof acks), Ptr(&dwReSize)}, 10},
        {"SetAlmAck", {Ptr(acks), Dirty(10), Ptr(&dwReSize)}, 10},
        {"CloseOPNetAlm", {}, std::nullopt},
        {"CloseRTNetAlm", {}, std::nullopt},
        {"AddNetAlmList", {Ptr(net), Dirty(sizeof net), Ptr(&dwReSize), Dirty(0)}, -101},
        {"GetNetAlmList", {Ptr(out), Dirty(sizeof out), Ptr(&dwReSize), Dirty(0)}, -101},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pszName);
        const int nResult = Call(s.pszName, s.args);
        if (s.nResult) {
            EXPECT_EQ(*s.nResult, nResult);
        }
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBytes(net[i], out[i])) << "net alarm " << i;
    EXPECT_EQ(MakeAlmTagID(5, 1), +acks[0].dwAlmTagID);
    EXPECT_TRUE(acks[0].tmOccurTime == CMsTime(1700000000, 0));
}

}  // namespace
