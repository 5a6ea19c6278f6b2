// The module-wide diagnostic settings, read by the endpoints, which hand QorDebugLog to their
// queues. They live in the module object (QorNetAlm.h); this header keeps the readers from
// depending on it.
#ifndef QORNETALM_DEBUGSETTINGS_H
#define QORNETALM_DEBUGSETTINGS_H

#include <cstdint>

// g_bDebugLog: non-zero switches the debug logs and lines on.
int32_t QorDebugLog();
// g_nDebugMode: 1 adds the real-time side's count log, 8 traces one tag on the operator side.
int32_t QorDebugMode();

namespace QorTest {
// Sets both settings as a debugger would. No operation of the library calls it.
void SetDebugSettings(int32_t bDebugLog, int32_t nDebugMode);
}  // namespace QorTest

#endif
