// Net alarm records whose bytes say who made them and in what order, for the tests and their
// child processes alike: a record that arrives torn, mixed up with another or cut short fails
// CheckSeqItem. Header-only: the child processes use it without the test support library.
#ifndef QORNETALM_TESTS_SEQITEMS_H
#define QORNETALM_TESTS_SEQITEMS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "QorNetAlm/NetAlmRecords.h"

namespace QorTestSupport {

// 1700000000 is 22:13:20 UTC: "%M:%S" gives "13:20" in every whole-hour zone.
inline constexpr int32_t kBaseSeconds = 1700000000;

// Record nSeq (below 2^24) of producer nProducer (below 256): the producer in the type, nSeq in
// the tag, and both times with their milliseconds derived from both.
inline NetAlmItem MakeSeqItem(uint32_t nProducer, uint32_t nSeq) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(nSeq, nProducer);
    item.tmOccurTime = CMsTime(kBaseSeconds + static_cast<int32_t>(nSeq), static_cast<int16_t>((nSeq * 7 + nProducer) % 1000));
    item.tmAckTime = CMsTime(kBaseSeconds + 100000 + static_cast<int32_t>(nSeq ^ (nProducer << 20)),
                             static_cast<int16_t>((nSeq * 13 + 500 + nProducer) % 1000));
    return item;
}
// Reads producer and sequence number from the tag word; true when the rest of the bytes are
// what MakeSeqItem makes of them.
inline bool CheckSeqItem(const NetAlmItem& item, uint32_t* pnProducer, uint32_t* pnSeq) {
    *pnSeq = AlmTagIDTag(item.dwAlmTagID);
    *pnProducer = AlmTagIDType(item.dwAlmTagID);
    const NetAlmItem expect = MakeSeqItem(*pnProducer, *pnSeq);
    return expect.dwAlmTagID == item.dwAlmTagID && expect.tmOccurTime == item.tmOccurTime &&
           expect.tmAckTime == item.tmAckTime;
}
// nCount records of producer nProducer, numbered from nFirst.
inline std::vector<NetAlmItem> SeqList(uint32_t nProducer, uint32_t nFirst, uint32_t nCount) {
    std::vector<NetAlmItem> v;
    for (uint32_t i = 0; i < nCount; ++i) v.push_back(MakeSeqItem(nProducer, nFirst + i));
    return v;
}
inline bool SameBytes(const NetAlmItem& a, const NetAlmItem& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace QorTestSupport

#endif
