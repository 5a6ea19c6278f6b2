// What the crash test and its children share: the layout of a child's control region and
// records whose 16 bytes say who made them, in what order, and whether they are whole.
#ifndef QORNETALM_TESTS_CRASH_COMMON_H
#define QORNETALM_TESTS_CRASH_COMMON_H

#include <atomic>
#include <cstdint>
#include <cstring>

#include "QorNetAlm/platform/QorPlatform.h"
#include "support/MappedSection.h"

namespace CrashTest {

inline constexpr uint32_t kMagic = 0x51434331u;
inline constexpr uint32_t kRecordBytes = 16;

enum : uint32_t { kRolePublisher = 1, kRoleHost = 2 };

// How a fork child ends.
enum : int32_t {
    kForkCloseExit = 1,       // Close, then exit (destructors and exit handlers run)
    kForkExit = 2,            // exit without Close
    kForkQuickExit = 3,       // _exit without Close
    kForkCloseQuickExit = 4,  // Close, then _exit
    kForkVariants = 4,
};

// One child's region: written by the parent before the start (the settings), then words each
// side writes, then (host only) the log its GetNetAlmList calls fill.
struct ChildCtl {
    // Settings.
    uint32_t dwMagic;
    uint32_t dwRole;
    uint32_t dwProducer;     // publisher: its producer id
    uint32_t dwMaxList;      // records per call at most (publisher) or per take (host)
    uint32_t dwSeed;
    uint32_t dwLogCapacity;  // host: records the log holds
    // Parent to child.
    int32_t lBeat;          // changes while the parent lives
    int32_t lStop;          // publisher: finish, close, end; host: drain, report, wait for lRelease
    int32_t lRelease;       // host: close and end
    int32_t lForkRequests;  // forks asked for so far
    int32_t lForkVariant;   // how the fork child of the latest request ends
    // Child to parent.
    int32_t lUp;              // Init returned 1
    int32_t lCallsStarted;    // number of the call in progress (or the last one)
    int32_t lCallsDone;       // number of the last call that returned
    int32_t lLastFilledCall;  // number of the latest call that moved records
    uint32_t dwDone;          // publisher: records accepted (the next sequence number); host: records in the log
    uint32_t dwEnd;           // publisher: end of the records offered; host: end of what the current call may fill
    int32_t lErrors;          // negative results (other than -101 on the operator side)
    int32_t lLastError;
    int32_t lBadResults;      // results that break the contract: not whole records, more than offered, *dwReSize differs
    int32_t lReinits;         // -101 answered by InitOPNetAlm again
    int32_t lForksDone;
    int32_t lForksReaped;
    int32_t lForksBad;        // fork children that did not end with 0, or forks that failed
    int32_t lLastForkStatus;
    int32_t lDrained;         // host: found nothing to take after lStop
    int32_t lExitCode;        // the code the child is about to end with
    int32_t lPid;             // its process id
};
inline constexpr uint32_t kLogOffset = 256;
static_assert(sizeof(ChildCtl) <= kLogOffset, "the log starts after the control words");

inline int32_t Load(const int32_t& l) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(l)).load(std::memory_order_acquire);
}
inline uint32_t Load(const uint32_t& l) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(l)).load(std::memory_order_acquire);
}
inline void Store(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).store(v, std::memory_order_seq_cst); }
inline void Store(uint32_t& l, uint32_t v) { std::atomic_ref<uint32_t>(l).store(v, std::memory_order_seq_cst); }
inline void Add(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).fetch_add(v, std::memory_order_seq_cst); }

inline unsigned char* LogOf(ChildCtl* p) { return reinterpret_cast<unsigned char*>(p) + kLogOffset; }

// ---- Records ----------------------------------------------------------------------------------
//
// 16 bytes of 7 payload bits each with the top bit set, so no byte of a whole record is 0:
// bits 0-20 the producer, 21-52 the sequence number, 53-111 a check of both. A copy cut short
// into zeroed memory shows zero bytes; bytes of two records mixed fail the check.

inline uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
inline uint64_t CheckOf(uint32_t dwProducer, uint32_t dwSeq) {
    return Mix((static_cast<uint64_t>(dwProducer) << 32) ^ dwSeq ^ 0x5AC3D1E2F0000000ull) & ((uint64_t{1} << 59) - 1);
}
inline constexpr uint32_t kMaxProducer = (1u << 21) - 1;

inline void Put7(uint64_t v, unsigned char* p, int n) {
    for (int k = 0; k < n; ++k) p[k] = static_cast<unsigned char>(0x80u | ((v >> (7 * k)) & 0x7Fu));
}
inline bool Get7(const unsigned char* p, int n, uint64_t* pv) {
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
        if ((p[k] & 0x80u) == 0) return false;
        v |= static_cast<uint64_t>(p[k] & 0x7Fu) << (7 * k);
    }
    *pv = v;
    return true;
}

inline void EncodeRecord(uint32_t dwProducer, uint32_t dwSeq, unsigned char* p) {
    const uint64_t qwCheck = CheckOf(dwProducer, dwSeq);
    Put7(static_cast<uint64_t>(dwProducer) | (static_cast<uint64_t>(dwSeq) << 21) | ((qwCheck & 7u) << 53), p, 8);
    Put7(qwCheck >> 3, p + 8, 8);
}

enum class RecordKind { Empty, Partial, Whole, Torn };

// Empty: all zero (never written). Partial: some bytes zero (a copy cut short). Whole: a record
// as EncodeRecord made it. Torn: no zero byte, yet no such record.
inline RecordKind Classify(const unsigned char* p, uint32_t* pdwProducer, uint32_t* pdwSeq) {
    int nZero = 0;
    for (uint32_t k = 0; k < kRecordBytes; ++k) nZero += p[k] == 0 ? 1 : 0;
    if (nZero == static_cast<int>(kRecordBytes)) return RecordKind::Empty;
    if (nZero > 0) return RecordKind::Partial;
    uint64_t lo = 0, hi = 0;
    if (!Get7(p, 8, &lo) || !Get7(p + 8, 8, &hi)) return RecordKind::Torn;
    const uint32_t dwProducer = static_cast<uint32_t>(lo & kMaxProducer);
    const uint32_t dwSeq = static_cast<uint32_t>(lo >> 21);
    if (((hi << 3) | (lo >> 53)) != CheckOf(dwProducer, dwSeq)) return RecordKind::Torn;
    *pdwProducer = dwProducer;
    *pdwSeq = dwSeq;
    return RecordKind::Whole;
}

// A child's region, mapped read-write: created by the parent, opened by the child.
using CRegion = QorTestSupport::CSectionOf<ChildCtl>;

}  // namespace CrashTest

#endif
