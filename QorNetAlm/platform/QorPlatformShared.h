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
// The page size, a power of two.
uintptr_t PageSize();

}  // namespace QorPlatform::Detail

#endif
