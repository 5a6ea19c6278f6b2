// What both platform sources share: the test seams' state and the probe's per-thread memory.
// Not part of the platform interface.
#ifndef QORNETALM_PLATFORM_QORPLATFORMSHARED_H
#define QORNETALM_PLATFORM_QORPLATFORMSHARED_H

#include "QorPlatform.h"

#include <string>

namespace QorPlatform::Seams {

// true when a test asked this call to fail now.
bool ShouldFail(Test::Call call);

Test::TextSink MessageBoxSink();
Test::TextSink DebugOutputSink();
Test::SleepHook SleepHook();
Test::TickSource TickSource();
Test::UtcMsSource UtcMsSource();
Test::CalendarSource CalendarSource();
// The file name to load for a plain library name, or empty when not redirected.
std::string LibraryRedirect(const char* pszPlainName);

}  // namespace QorPlatform::Seams

namespace QorPlatform::Detail {

// The system's own probe of nBytes at p (p not null, no wrap-around), without memory:
// readable and, with bWrite, writable too.
bool ProbeUncached(void* p, size_t nBytes, bool bWrite);
// The same for a word that is written and a range, at one cost where the system allows it.
void ProbeWordAndRange(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord,
                       bool* pbRange);
// The page size, a power of two.
uintptr_t PageSize();

// Holder marks a process tries, in turn, until one is free. Candidate k of a call is the
// process's key (below 2^22 for a live process) plus a multiple of 2^22 that moves on with every
// mark this process takes, so that marks of live processes rarely meet and a closed or dead
// holder's mark is rarely handed out again soon. fTake(mark) is 1 when it took that mark, 0 when
// another holds it, -1 to give up. Returns the mark taken, or 0.
constexpr uint32_t kHolderMarkTries = 4096;
uint32_t NextHolderMarkRound();
int32_t HolderMarkCandidate(uint32_t uKey, uint32_t uTry);
template <typename F>
int32_t TakeHolderMark(uint32_t uKey, F fTake) {
    const uint32_t uFirst = NextHolderMarkRound();
    for (uint32_t k = 0; k < kHolderMarkTries; ++k) {
        const int32_t lMark = HolderMarkCandidate(uKey, uFirst + k);
        const int nTaken = fTake(lMark);
        if (nTaken > 0) return lMark;
        if (nTaken < 0) return 0;
    }
    return 0;
}

}  // namespace QorPlatform::Detail

#endif
