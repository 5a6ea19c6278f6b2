// Time as the tools measure it: intervals on the steady clock, which no change of the system's
// time moves, and the wall clock only for what is stored as calendar time.
#ifndef QORNETALM_TOOLS_COMMON_CLOCK_H
#define QORNETALM_TOOLS_COMMON_CLOCK_H

#include <chrono>
#include <cstdint>
#include <thread>

namespace NetAlmTool {

// Milliseconds since an arbitrary start, wrapping at 32 bits: differences of two readings are
// right across a wrap.
inline uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// SleepMs(0) gives up the rest of the time slice.
inline void SleepMs(uint32_t dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    }
}

// The present calendar time in whole seconds since the epoch.
inline int64_t CalendarNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace NetAlmTool

#endif
