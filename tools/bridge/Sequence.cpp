/*
 * Compares sequence numbers with what is expected, in two stateless functions and a small state
 * machine that remembers batch starts between calls.
 */
#include "Sequence.h"

#include <algorithm>

namespace QorBridge {

MarkVerdict JudgeMark(bool bNumbering, uint64_t qwNext, uint64_t qwBelieved, uint64_t qwMark) {
    if (qwMark >= qwNext) return bNumbering ? MarkVerdict::kRefused : MarkVerdict::kAheadOfSpool;
    return qwMark <= qwBelieved ? MarkVerdict::kOld : MarkVerdict::kNews;
}

// Heard 10 with the oldest at 15 gives 11; with the oldest at 11 nothing is missing, so 0.
uint64_t UplinkGapFrom(uint64_t qwHeard, uint64_t qwOldest) { return qwHeard + 1 < qwOldest ? qwHeard + 1 : 0; }

// While 5 is due, batches from 8, 12 and 8 again give kNew, kWaiting and kForGood; a 6 in place of
// the last 8 would lower m_qwLowest and keep waiting. A changed qwDue starts afresh.
GapWatch::Seen GapWatch::Take(uint64_t qwDue, uint64_t qwFirst) {
    if (qwDue != m_qwDue || m_qwLowest == 0) {
        *this = GapWatch();
        m_qwDue = qwDue;
        m_qwLowest = m_qwLast = qwFirst;
        return Seen::kNew;
    }
    if (m_bForGood) return Seen::kSaid;
    const bool bStartedOver = qwFirst <= m_qwLast;
    m_qwLast = qwFirst;
    if (bStartedOver && qwFirst >= m_qwLowest) {
        m_bForGood = true;
        return Seen::kForGood;
    }
    m_qwLowest = std::min(m_qwLowest, qwFirst);
    return Seen::kWaiting;
}

}  // namespace QorBridge
