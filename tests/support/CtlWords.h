// Words of a section that a test and its child processes share to line up: who is ready, when
// to go, when to let go, and what became of each record a producer offered. Header-only: the
// child processes use it without the test support library.
#ifndef QORNETALM_TESTS_CTLWORDS_H
#define QORNETALM_TESTS_CTLWORDS_H

#include <atomic>
#include <chrono>
#include <cstdint>

#include "QorNetAlm/platform/QorPlatform.h"

namespace QorTestSupport {

inline int32_t CtlLoad(const int32_t& l) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(l)).load(std::memory_order_acquire);
}
inline void CtlStore(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).store(v, std::memory_order_seq_cst); }
inline void CtlAdd(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).fetch_add(v, std::memory_order_seq_cst); }

// Waits until lWord reaches at least nValue; false after nSeconds.
inline bool WaitAtLeast(const int32_t& lWord, int32_t nValue, int nSeconds = 60) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (CtlLoad(lWord) < nValue) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        QorPlatform::Sleep(1);
    }
    return true;
}

// Status of one record a producer offered.
enum : uint8_t { kStatusUntried = 0, kStatusAccepted = 1, kStatusRefused = 2, kStatusOther = 3 };

}  // namespace QorTestSupport

#endif
