// The bytes that every build writes into the shared section, spelled out byte by byte rather
// than through the record types: a queue of 8 slots that wrapped once, with records whose
// fields sit at their limits, and a logged session of both endpoints. The tests of each build
// hold them against what its own queue writes; across bitnesses a child of the other build
// writes or reads the same. Header-only: the child process uses it without the test support
// library.
#ifndef QORNETALM_TESTS_BITNESS_BITNESSIMAGE_H
#define QORNETALM_TESTS_BITNESS_BITNESSIMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/zikqueuetempl.h"

namespace BitnessImage {

struct RecordFields {
    uint32_t dwTag, dwType;
    int32_t tOccur;
    int16_t nOccurMs;
    int32_t tAck;
    int16_t nAckMs;
};

// Every field at zero, at both ends of its range and with four distinct bytes, so that a field
// that moved, widened or swapped its bytes shows.
inline constexpr RecordFields kRecords[] = {
    {0, 0, 0, 0, 0, 0},
    {1, 1, 1700000000, 125, 0, 0},
    {0xFFFFFF, 0xFF, -1, -1, -1, -1},
    {24042, 3, INT32_MAX, 999, INT32_MIN, INT16_MIN},
    {1001, 1, 1700000005, 500, 1700000010, 0},
    {0x123456, 0x78, 0x0A0B0C0D, 0x0E0F, 0x11223344, 0x5566},
    {2, 200, -2147483647, INT16_MAX, 86399, 1},
    {0x800000, 0x80, 0x7F000001, -999, 0x00010000, 0x0100},
    {1002, 2, 1700000007, 42, 1797555903, 0},
    {0xABCDEF, 0x01, 0x40000000, 0x7F00, -0x40000000, -0x0100},
};
// How a test names a row.
inline void PrintTo(const RecordFields& f, std::ostream* pOut) {
    *pOut << "tag " << f.dwTag << " type " << f.dwType << " occurred " << f.tOccur << "." << f.nOccurMs << " acked "
          << f.tAck << "." << f.nAckMs;
}
inline constexpr int32_t kRecordCount = static_cast<int32_t>(sizeof kRecords / sizeof kRecords[0]);

inline NetAlmItem Item(const RecordFields& f) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(f.dwTag, f.dwType);
    item.tmOccurTime = CMsTime(f.tOccur, f.nOccurMs);
    item.tmAckTime = CMsTime(f.tAck, f.nAckMs);
    return item;
}
inline std::vector<NetAlmItem> Items() {
    std::vector<NetAlmItem> items;
    for (const RecordFields& f : kRecords) items.push_back(Item(f));
    return items;
}

// Little-endian, low byte first.
inline void Put(std::vector<unsigned char>& v, uint32_t dw, int nBytes) {
    for (int i = 0; i < nBytes; ++i) v.push_back(static_cast<unsigned char>(dw >> (8 * i)));
}
// The 16 bytes of a net alarm: tag word, then each time as 4 bytes of seconds and 2 of
// milliseconds.
inline std::vector<unsigned char> NetAlmBytes(const RecordFields& f) {
    std::vector<unsigned char> v;
    Put(v, (f.dwType << 24) | f.dwTag, 4);
    Put(v, static_cast<uint32_t>(f.tOccur), 4);
    Put(v, static_cast<uint16_t>(f.nOccurMs), 2);
    Put(v, static_cast<uint32_t>(f.tAck), 4);
    Put(v, static_cast<uint16_t>(f.nAckMs), 2);
    return v;
}
// The 10 bytes of an acknowledgement of that alarm's occurrence.
inline std::vector<unsigned char> AckBytes(const RecordFields& f) {
    std::vector<unsigned char> v = NetAlmBytes(f);
    v.resize(10);
    return v;
}

// The queue: 8 slots; 6 records added, 3 taken, 4 more added, so the write position wrapped.
inline constexpr int32_t kCapacity = 8;
inline constexpr int32_t kFirstAdd = 6, kTaken = 3, kSecondAdd = 4;
inline constexpr uint32_t kSectionBytes = 20 + 16 * kCapacity;

// Runs that sequence on a queue built with kCapacity slots; false when any step fails.
template <typename Queue>
bool WriteSequence(Queue& q) {
    const std::vector<NetAlmItem> items = Items();
    NetAlmItem taken[kTaken];
    int32_t lStop = -1;
    if (q.AddList(items.data(), kFirstAdd, &lStop) != kFirstAdd || lStop != 0) return false;
    if (q.GetList(taken, kTaken, &lStop) != kTaken || lStop != 0) return false;
    if (q.AddList(items.data() + kFirstAdd, kSecondAdd, &lStop) != kSecondAdd || lStop != 0) return false;
    for (int32_t i = 0; i < kTaken; ++i) {
        if (std::memcmp(&taken[i], &items[static_cast<size_t>(i)], sizeof(NetAlmItem)) != 0) return false;
    }
    return true;
}

// The section after WriteSequence: lReadPos 3, lWritePos 2, both counters free, capacity 8;
// slots 0 and 1 hold records 8 and 9, slots 2 to 7 records 2 to 7 (taken slots keep their bytes).
inline std::vector<unsigned char> SectionBytes() {
    std::vector<unsigned char> v;
    Put(v, kTaken, 4);
    Put(v, (kFirstAdd + kSecondAdd) % kCapacity, 4);
    Put(v, 0, 4);
    Put(v, 0, 4);
    Put(v, kCapacity, 4);
    for (int32_t nSlot = 0; nSlot < kCapacity; ++nSlot) {
        const int32_t nRecord = nSlot < (kFirstAdd + kSecondAdd) % kCapacity ? nSlot + kCapacity : nSlot;
        const std::vector<unsigned char> r = NetAlmBytes(kRecords[nRecord]);
        v.insert(v.end(), r.begin(), r.end());
    }
    return v;
}

// The records still waiting after WriteSequence, in order: 3 to 9.
inline std::vector<NetAlmItem> Waiting() {
    const std::vector<NetAlmItem> items = Items();
    return std::vector<NetAlmItem>(items.begin() + kTaken, items.end());
}

// The first offset at which two images differ, or -1 when they are the same length and equal.
inline int64_t FirstDifference(const std::vector<unsigned char>& a, const unsigned char* b, size_t nB) {
    const size_t n = a.size() < nB ? a.size() : nB;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    }
    return a.size() == nB ? -1 : static_cast<int64_t>(n);
}

}  // namespace BitnessImage

#endif
