// What the bridges make of sequence numbers that do not follow on: the uplink of an applied
// mark it hears, the downlink of batches from beyond a station's mark. Pure logic, no I/O.
#ifndef QORNETALM_TOOLS_BRIDGE_SEQUENCE_H
#define QORNETALM_TOOLS_BRIDGE_SEQUENCE_H

#include <cstddef>
#include <cstdint>

namespace QorBridge {

// The largest sequence number a station reaches (2^63 - 1: at a million records a second, after
// 290000 years). A batch or mark beyond it is forged or damaged, and taken it would leave the
// station no numbers to go on with; --skip stops there too.
constexpr uint64_t kMaxSequence = INT64_MAX;
// Whether a batch of nCount records from qwFirst stays within kMaxSequence.
constexpr bool WithinNumbering(uint64_t qwFirst, size_t nCount) {
    return qwFirst <= kMaxSequence && nCount <= kMaxSequence - qwFirst + 1;
}

// An applied mark heard by the uplink, which numbers from qwNext and believes qwBelieved.
enum class MarkVerdict {
    kOld,          // at or below what is believed: nothing to let go
    kNews,         // covers more of what was numbered
    kAheadOfSpool, // before anything new is numbered: the spool is behind it (lost, damaged,
                   // older), so numbering goes on above it
    kRefused       // while numbering: at or beyond the next number, so covering what was never sent
};
MarkVerdict JudgeMark(bool bNumbering, uint64_t qwNext, uint64_t qwBelieved, uint64_t qwMark);

// The first record of the uplink's gap, the records after the mark heard that it no longer has
// (its oldest pending batch starts at qwOldest, or it has none and numbers from qwNext); 0:
// none, the downlink can get everything it waits for.
uint64_t UplinkGapFrom(uint64_t qwHeard, uint64_t qwOldest);

// The downlink's watch over one station whose batches come from beyond the record it waits for.
// A station sends again from its oldest batch (after a connection, or when the mark stands
// still): a batch at or below the last one seen starts such a round, and one that starts no
// lower than the lowest seen since says the station has nothing older: the gap stays for good.
class GapWatch {
public:
    enum class Seen {
        kNew,      // the first batch ahead while qwDue is waited for
        kWaiting,  // more of the same; the station may still send what is due
        kForGood,  // just now found to stay: say it
        kSaid      // stays, already said
    };
    Seen Take(uint64_t qwDue, uint64_t qwFirst);
    uint64_t Due() const { return m_qwDue; }
    // The first record the station still has: the gap is Due() to Lowest() - 1.
    uint64_t Lowest() const { return m_qwLowest; }
    bool ForGood() const { return m_bForGood; }

private:
    uint64_t m_qwDue = 0;
    uint64_t m_qwLowest = 0;
    uint64_t m_qwLast = 0;
    bool m_bForGood = false;
};

}  // namespace QorBridge

#endif
