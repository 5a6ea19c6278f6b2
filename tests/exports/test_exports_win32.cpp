// The calling convention of the 32-bit DLL's exports, seen from a caller written by hand: it
// pushes every argument as one 32-bit slot, calls, and removes the arguments itself. A
// caller-cleans export leaves ESP where the caller's own removal expects it; an export that
// popped its arguments itself would leave ESP off by the bytes pushed. i686 only.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "QorNetAlm/platform/QorPlatform.h"
#include "standin/QorStandInControl.h"
#include "test_exports_common.h"

using namespace ExportsTest;

namespace {

struct CallBlock {
    uint32_t adwArgs[5];  // adwArgs[0] is the first argument, pushed last
    uint32_t nArgs;       // offset 20
    const void* pfn;      // offset 24
};
static_assert(offsetof(CallBlock, nArgs) == 20 && offsetof(CallBlock, pfn) == 24, "offsets used by the thunk");

struct CallResult {
    int32_t nResult;
    int32_t nSkew;  // ESP after the caller's own removal minus ESP before the pushes: 0 when balanced
};

// Everything the thunk touches on the stack is addressed through ESI and EDI, never through
// ESP, so the compiler's own ESP-relative operands cannot be thrown off by the pushes. ESP is
// put back from EDI at the end in any case, so an unbalanced callee is reported, not fatal.
CallResult CallCallerCleans(const CallBlock& block) {
    CallResult r;
    __asm__ __volatile__(
        "movl %%esp, %%edi\n\t"
        "movl 20(%%esi), %%ecx\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n"
        "1:\n\t"
        "pushl -4(%%esi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jnz 1b\n"
        "2:\n\t"
        "call *24(%%esi)\n\t"
        "movl 20(%%esi), %%ecx\n\t"
        "leal (%%esp,%%ecx,4), %%esp\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%edi, %%ecx\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(r.nResult), "=c"(r.nSkew)
        : "S"(&block)
        : "edx", "edi", "memory", "cc");
    return r;
}

CallBlock Block(const void* pfn, std::initializer_list<uint32_t> args) {
    CallBlock block{};
    block.pfn = pfn;
    for (uint32_t dw : args) block.adwArgs[block.nArgs++] = dw;
    return block;
}

uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A callee that removes its own arguments: what the thunk must tell apart from the exports.
extern "C" __attribute__((stdcall, noinline)) int CalleeCleansFour(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return static_cast<int>(a + b + c + d);
}
extern "C" __attribute__((cdecl, noinline)) int CallerCleansFour(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return static_cast<int>(a + b + c + d);
}

TEST(ExportsWin32Thunk, TellsACalleeThatPopsItsArgumentsFromOneThatDoesNot) {
    const CallResult caller = CallCallerCleans(Block(reinterpret_cast<const void*>(&CallerCleansFour), {1, 2, 3, 4}));
    EXPECT_EQ(10, caller.nResult);
    EXPECT_EQ(0, caller.nSkew);
    const CallResult callee = CallCallerCleans(Block(reinterpret_cast<const void*>(&CalleeCleansFour), {1, 2, 3, 40}));
    EXPECT_EQ(46, callee.nResult);
    EXPECT_EQ(16, callee.nSkew) << "a callee that removes its arguments leaves ESP 16 bytes high";
}

class ExportsWin32 : public ::testing::Test {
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
    const void* Export(const char* pszName) { return QorPlatform::FindSymbol(m_hLibrary, pszName); }
    CallResult Call(const char* pszName, std::initializer_list<uint32_t> args) {
        const void* pfn = Export(pszName);
        EXPECT_NE(nullptr, pfn) << pszName;
        if (pfn == nullptr) return CallResult{-99999, -99999};
        return CallCallerCleans(Block(pfn, args));
    }

    CQorStandInControl m_standIn;
    QorPlatform::Handle m_hLibrary = nullptr;
};

TEST_F(ExportsWin32, GetNetAlmListWithFourPushedArgumentsLeavesTheStackBalancedWhateverTheFourth) {
    NetAlmItem list[4];
    for (uint32_t dwFourth : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(dwFourth);
        uint32_t dwReSize = 0xCDCDCDCDu;
        const CallResult r = Call("GetNetAlmList", {Arg(list), sizeof list, Arg(&dwReSize), dwFourth});
        EXPECT_EQ(0, r.nSkew);
        EXPECT_EQ(-101, r.nResult) << "before InitRTNetAlm";
        EXPECT_EQ(0xCDCDCDCDu, dwReSize);
    }
}

// Every export, each with its own number of slots, before and after its side is up.
TEST_F(ExportsWin32, EveryExportIsCallerCleansWithOneSlotPerArgument) {
    NetAlmItem net[4] = {MakeRecord(3, 0), MakeRecord(3, 1), MakeRecord(3, 2), MakeRecord(3, 3)};
    NetAlmItem out[8], area[8];
    AlmAckItem acks[4];
    uint32_t dwReSize = 0;
    struct Step {
        const char* pszName;
        std::vector<uint32_t> args;
        bool bVoid;
        int nResult;
    };
    const std::vector<Step> steps = {
        {"AddNetAlmList", {Arg(net), sizeof net, Arg(&dwReSize), 0xFFFFFFFFu}, false, -101},
        {"GetAreaRTAlmList", {1, Arg(area), sizeof area, Arg(&dwReSize), 0xFFFFFFFFu}, false, -101},
        {"AddAlmAck", {MakeAlmTagID(5, 1), 1700000000u}, false, -101},
        {"GetAlmAckList", {Arg(acks), sizeof acks, Arg(&dwReSize)}, false, -101},
        {"SetAlmAck", {Arg(acks), sizeof acks, Arg(&dwReSize)}, false, -101},
        {"CloseOPNetAlm", {}, true, 0},
        {"CloseRTNetAlm", {}, true, 0},
        {"InitRTNetAlm", {}, false, 1},
        {"InitOPNetAlm", {}, false, 1},
        {"AddNetAlmList", {Arg(net), sizeof net, Arg(&dwReSize), 0xDEADBEEFu}, false, 64},
        {"GetNetAlmList", {Arg(out), sizeof out, Arg(&dwReSize), 0x80000000u}, false, 64},
        {"GetAreaRTAlmList", {2, Arg(area), sizeof area, Arg(&dwReSize), 0xDEADBEEFu}, false, 32},
        {"AddAlmAck", {MakeAlmTagID(5, 1), 1700000000u}, false, 0},
        {"GetAlmAckList", {Arg(acks), sizeof acks, Arg(&dwReSize)}, false, 10},
        {"SetAlmAck", {Arg(acks), 10, Arg(&dwReSize)}, false, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pszName);
        CallBlock block = Block(Export(s.pszName), {});
        ASSERT_NE(nullptr, block.pfn);
        for (uint32_t dw : s.args) block.adwArgs[block.nArgs++] = dw;
        const CallResult r = CallCallerCleans(block);
        EXPECT_EQ(0, r.nSkew) << s.args.size() << " slots pushed";
        if (!s.bVoid) {
            EXPECT_EQ(s.nResult, r.nResult);
        }
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBytes(net[i], out[i])) << "net alarm " << i;
}

}  // namespace
