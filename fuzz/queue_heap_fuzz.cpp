// The queue's script of QueueScript.h over one heap block instead of a named section: the
// same Open, Add, Get, AddList and GetList code on the same header bytes, without the system
// calls of a section's name, lock file and holder marks, and with the lock retries' yields
// hooked out. The section calls of QorPlatform.h that the queue makes are defined here, over
// that block, in place of the platform's (whose object the linker then leaves out); the rest
// of the platform is the real one.
//
// Holder marks: this handle carries kOwnMark; kLiveMark is another holder's that lives (never
// to be taken over); every other mark is a gone holder's.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "QorNetAlm/platform/QorPlatform.h"
#include "fuzz/QueueScript.h"

namespace {

constexpr int32_t kOwnMark = QorPlatform::kHolderMarkMin + 0x2A5;
constexpr int32_t kLiveMark = QorPlatform::kHolderMarkMin + 0x13;
constexpr char kName[] = "qfuzz_heap";

struct HeapSection {
    unsigned char* pBytes = nullptr;
    uint32_t dwBytes = 0;
    int nHandles = 0;  // open now
    int nViews = 0;    // mapped now
};
HeapSection g_section;

QorPlatform::Handle TheHandle() { return reinterpret_cast<QorPlatform::Handle>(&g_section); }

}  // namespace

namespace QorPlatform {

Handle OpenSection(const char* pszName) {
    if (pszName == nullptr || std::strcmp(pszName, kName) != 0 || g_section.pBytes == nullptr) return nullptr;
    ++g_section.nHandles;
    return TheHandle();
}

void* MapSection(Handle hSection, uint32_t* pdwSize) {
    FUZZ_REQUIRE(hSection == TheHandle() && g_section.nHandles > 0);
    ++g_section.nViews;
    if (pdwSize != nullptr) *pdwSize = g_section.dwBytes;
    return g_section.pBytes;
}

bool UnmapSection(const void* pView) {
    FUZZ_REQUIRE(pView == g_section.pBytes && g_section.nViews > 0);
    --g_section.nViews;
    return true;
}

void CloseHandle(Handle h) {
    if (h == nullptr) return;
    FUZZ_REQUIRE(h == TheHandle() && g_section.nHandles > 0);
    --g_section.nHandles;
}

int32_t SectionHolderMark(Handle hSection) { return hSection == TheHandle() ? kOwnMark : 0; }

bool WithGoneHolderMark(Handle hSection, int32_t lMark, bool (*pfnStep)(void*), void* pContext) {
    if (hSection != TheHandle() || !IsHolderMark(lMark) || lMark == kOwnMark || lMark == kLiveMark) return false;
    return pfnStep(pContext);
}

}  // namespace QorPlatform

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QorTest::SetSleepHook([](uint32_t) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    QueueFuzz::Input in;
    if (!QueueFuzz::Parse(pData, nSize, &in)) return 0;
    // Exactly the section's size: the sanitizer faults any access past its end.
    std::unique_ptr<unsigned char[]> block(new unsigned char[in.nSection]);
    std::memcpy(block.get(), in.pImage, in.nImage);
    std::memset(block.get() + in.nImage, 0, in.nSection - in.nImage);
    g_section.pBytes = block.get();
    g_section.dwBytes = static_cast<uint32_t>(in.nSection);
    QueueFuzz::Run(in, kName, block.get(), kLiveMark);
    // The queue let go of all it took.
    FUZZ_REQUIRE(g_section.nHandles == 0 && g_section.nViews == 0);
    g_section = HeapSection{};
    return 0;
}
