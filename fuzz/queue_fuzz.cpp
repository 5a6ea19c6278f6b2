// The shared queue over a section whose bytes are the fuzzer's: Open, then a script of Add,
// Get, AddList, GetList and header pokes (another process writing the header meanwhile).
//
// Input: byte 0 = number of script bytes n (mod 64), bit 6 of byte 0 = section size rounded
// up to whole pages (then any access past the section's end faults at once); then n script
// bytes; the rest is the section's initial contents.
//
// Every result must be a code or a slot the section can hold; GetList must write no record
// past the count it was given (the destination is a heap array of exactly that length).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/zikqueuetempl.h"

namespace {

using SharedQ = CZikQueue<NetAlmItem, ZikShared>;

void Require(bool b) {
    if (!b) std::abort();
}

bool IsCode(int32_t l, std::initializer_list<int32_t> codes) {
    for (int32_t c : codes) {
        if (l == c) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) return 0;
    static uint32_t s_nCounter = 0;
    static const uint32_t s_uRun = static_cast<uint32_t>(std::random_device{}());
    const size_t nScript = pData[0] & 63u;
    const bool bWholePages = (pData[0] & 64u) != 0;
    if (nSize < 1 + nScript + 1) return 0;
    const uint8_t* pScript = pData + 1;
    const uint8_t* pImage = pScript + nScript;
    size_t nImage = nSize - 1 - nScript;
    size_t nSection = bWholePages ? (nImage + 4095) / 4096 * 4096 : nImage;

    const std::string strName = "qfuzz_" + std::to_string(s_uRun) + "_" +
                                std::to_string(s_nCounter++);
    QorPlatform::Handle h = QorPlatform::CreateSection(strName.c_str(), static_cast<uint32_t>(nSection));
    if (h == nullptr) return 0;
    uint32_t dwMapped = 0;
    unsigned char* pView = static_cast<unsigned char*>(QorPlatform::MapSection(h, &dwMapped));
    Require(pView != nullptr && dwMapped == nSection);
    std::memcpy(pView, pImage, nImage);

    {
        SharedQ q;
        const int32_t lOpen = q.Open(strName);
        const int32_t lSlots = nSection < 20 ? 0 : static_cast<int32_t>((nSection - 20) / 16);
        Require(IsCode(lOpen, {-3, -4}) || (lOpen >= 2 && lOpen <= lSlots));
        std::vector<NetAlmItem> in(64);
        for (size_t i = 0; i < in.size(); ++i) {
            std::memset(&in[i], static_cast<int>(i), sizeof in[i]);
        }
        for (size_t i = 0; i < nScript; ++i) {
            const uint8_t op = pScript[i];
            if (op & 0x80u) {
                // Another process writes a header word.
                if (nSection < 20) continue;  // no header of ours to poke
                const size_t nWord = ((op >> 4) & 7u) % 5u;
                const uint8_t by = i + 1 < nScript ? pScript[i + 1] : 0;
                int32_t lValue = static_cast<int8_t>(by);
                if (by & 1u) lValue *= 1000003;
                ZikQueueDetail::Exchange(reinterpret_cast<int32_t*>(pView)[nWord], lValue);
                continue;
            }
            const int32_t nLen = static_cast<int32_t>(op >> 2) + 1;
            int32_t lStop = 0;
            switch (op & 3u) {
                case 0: {
                    const int32_t l = q.Add(&in[0]);
                    Require(IsCode(l, {-1, -6, -8}) || (l >= 0 && l < lSlots));
                    break;
                }
                case 1: {
                    NetAlmItem out;
                    const int32_t l = q.Get(&out);
                    Require(IsCode(l, {-1, -7, -8}) || (l >= 0 && l < lSlots));
                    break;
                }
                case 2: {
                    const int32_t n = q.AddList(in.data(), nLen > 64 ? 64 : nLen, &lStop);
                    Require(n >= 0 && n <= nLen && IsCode(lStop, {0, -1, -6, -8}));
                    break;
                }
                default: {
                    std::vector<NetAlmItem> out(static_cast<size_t>(nLen) * 4);
                    const int32_t n = q.GetList(out.data(), nLen * 4, &lStop);
                    Require(n >= 0 && n <= nLen * 4 && IsCode(lStop, {0, -1, -7, -8}));
                    break;
                }
            }
        }
    }
    QorPlatform::UnmapSection(pView);
    QorPlatform::CloseHandle(h);
    return 0;
}
