// The shared queue over a named section whose bytes are the fuzzer's (see QueueScript.h): the
// section's naming, its lock file and the holder marks are the system's, made and released for
// every input. The same script over a heap block, faster, is queue_heap_fuzz.cpp.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "QorNetAlm/platform/QorPlatform.h"
#include "fuzz/QueueScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    QueueFuzz::Input in;
    if (!QueueFuzz::Parse(pData, nSize, &in)) return 0;
    static uint32_t s_nCounter = 0;
    static const uint32_t s_uRun = static_cast<uint32_t>(std::random_device{}());
    const std::string strName = "qfuzz_" + std::to_string(s_uRun) + "_" + std::to_string(s_nCounter++);
    QorPlatform::Handle h = QorPlatform::CreateSection(strName.c_str(), static_cast<uint32_t>(in.nSection));
    if (h == nullptr) return 0;
    uint32_t dwMapped = 0;
    unsigned char* pView = static_cast<unsigned char*>(QorPlatform::MapSection(h, &dwMapped));
    FUZZ_REQUIRE(pView != nullptr && dwMapped == in.nSection);
    std::memcpy(pView, in.pImage, in.nImage);
    QueueFuzz::Run(in, strName, pView, 0);
    QorPlatform::UnmapSection(pView);
    QorPlatform::CloseHandle(h);
    return 0;
}
