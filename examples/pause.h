/* The example hosts' pause between two tries of InitOPNetAlm, which answers 0 until a real-time
 * host is up: a host asks again after a pause, never in a tight loop. */
#ifndef QORNETALM_EXAMPLES_PAUSE_H
#define QORNETALM_EXAMPLES_PAUSE_H

#ifdef _WIN32
#include <windows.h>
static void PauseMs(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void PauseMs(unsigned ms) {
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}
#endif

#endif
