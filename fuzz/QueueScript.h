// The queue's fuzz script, shared by the target over a named section and the one over a heap
// block: Open, then a script of Add, Get, AddList, GetList and header pokes (another process
// writing the header meanwhile).
//
// Input: byte 0 = number of script bytes n (mod 64), bit 6 of byte 0 = section size rounded
// up to whole pages (then any access past the section's end faults at once); then n script
// bytes; the rest is the section's initial contents.
//
// Every result must be a code or a slot the section can hold; GetList must write no record
// past the count it was given (the destination ends where the heap array it lies in ends).
#ifndef QORNETALM_FUZZ_QUEUESCRIPT_H
#define QORNETALM_FUZZ_QUEUESCRIPT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "QorNetAlm/zikqueuetempl.h"
#include "fuzz/FuzzRequire.h"

namespace QueueFuzz {

using SharedQ = CZikQueue<NetAlmItem, ZikShared>;

inline bool IsCode(int32_t l, std::initializer_list<int32_t> codes) {
    for (int32_t c : codes) {
        if (l == c) return true;
    }
    return false;
}

struct Input {
    const uint8_t* pScript = nullptr;
    size_t nScript = 0;
    const uint8_t* pImage = nullptr;
    size_t nImage = 0;
    size_t nSection = 0;  // at least nImage; the bytes past the image are zeros
};

// False for an input too short for its own script and one byte of section.
inline bool Parse(const uint8_t* pData, size_t nSize, Input* pIn) {
    if (nSize < 1) return false;
    const size_t nScript = pData[0] & 63u;
    const bool bWholePages = (pData[0] & 64u) != 0;
    if (nSize < 1 + nScript + 1) return false;
    pIn->pScript = pData + 1;
    pIn->nScript = nScript;
    pIn->pImage = pIn->pScript + nScript;
    pIn->nImage = nSize - 1 - nScript;
    pIn->nSection = bWholePages ? (pIn->nImage + 4095) / 4096 * 4096 : pIn->nImage;
    return true;
}

// Opens strName, whose nSection bytes are mapped at pView too, and runs the script. A counter
// that holds lLiveMark (0: none) belongs to a holder that lives: the operations on it must
// answer ZIKQ_BUSY (or ZIKQ_NOT_READY) and leave it as it is.
inline void Run(const Input& in, const std::string& strName, unsigned char* pView, int32_t lLiveMark) {
    static const std::vector<NetAlmItem> s_records = [] {
        std::vector<NetAlmItem> v(64);
        for (size_t i = 0; i < v.size(); ++i) std::memset(&v[i], static_cast<int>(i), sizeof v[i]);
        return v;
    }();
    // GetList's destinations: the last nCount records of one array, made once.
    constexpr int32_t kOutMax = 32 * 4;
    static const std::unique_ptr<NetAlmItem[]> s_out(new NetAlmItem[kOutMax]);
    SharedQ q;
    const int32_t lOpen = q.Open(strName);
    const int32_t lSlots = in.nSection < 20 ? 0 : static_cast<int32_t>((in.nSection - 20) / 16);
    FUZZ_REQUIRE(IsCode(lOpen, {-3, -4}) || (lOpen >= 2 && lOpen <= lSlots));
    QueueHeader* const pHeader = reinterpret_cast<QueueHeader*>(pView);
    for (size_t i = 0; i < in.nScript; ++i) {
        const uint8_t op = in.pScript[i];
        if (op & 0x80u) {
            // Another process writes a header word.
            if (in.nSection < 20) continue;  // no header of ours to poke
            const size_t nWord = ((op >> 4) & 7u) % 5u;
            const uint8_t by = i + 1 < in.nScript ? in.pScript[i + 1] : 0;
            int32_t lValue = static_cast<int8_t>(by);
            if (by & 1u) lValue *= 1000003;
            ZikQueueDetail::Exchange(reinterpret_cast<int32_t*>(pView)[nWord], lValue);
            continue;
        }
        const int32_t nLen = static_cast<int32_t>(op >> 2) + 1;
        const bool bWrite = (op & 3u) == 0 || (op & 3u) == 2;
        int32_t* const plLock = in.nSection < 20 ? nullptr : bWrite ? &pHeader->lWriteLock : &pHeader->lReadLock;
        const bool bLiveHeld = lLiveMark != 0 && plLock != nullptr && ZikQueueDetail::Load(*plLock) == lLiveMark;
        int32_t lStop = 0;
        switch (op & 3u) {
            case 0: {
                const int32_t l = q.Add(&s_records[0]);
                FUZZ_REQUIRE(IsCode(l, {-1, -6, -8}) || (l >= 0 && l < lSlots));
                if (bLiveHeld) FUZZ_REQUIRE(IsCode(l, {-1, -8}));
                break;
            }
            case 1: {
                NetAlmItem out;
                const int32_t l = q.Get(&out);
                FUZZ_REQUIRE(IsCode(l, {-1, -7, -8}) || (l >= 0 && l < lSlots));
                if (bLiveHeld) FUZZ_REQUIRE(IsCode(l, {-1, -8}));
                break;
            }
            case 2: {
                const int32_t n = q.AddList(s_records.data(), nLen > 64 ? 64 : nLen, &lStop);
                FUZZ_REQUIRE(n >= 0 && n <= nLen && IsCode(lStop, {0, -1, -6, -8}));
                if (bLiveHeld) FUZZ_REQUIRE(n == 0 && IsCode(lStop, {-1, -8}));
                break;
            }
            default: {
                NetAlmItem* const pOut = s_out.get() + (kOutMax - nLen * 4);
                const int32_t n = q.GetList(pOut, nLen * 4, &lStop);
                FUZZ_REQUIRE(n >= 0 && n <= nLen * 4 && IsCode(lStop, {0, -1, -7, -8}));
                if (bLiveHeld) FUZZ_REQUIRE(n == 0 && IsCode(lStop, {-1, -8}));
                break;
            }
        }
        if (bLiveHeld) FUZZ_REQUIRE(ZikQueueDetail::Load(*plLock) == lLiveMark);
    }
}

}  // namespace QueueFuzz

#endif
