// POSIX: signals set the flag; nothing else runs in a handler.
#include "Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace NetAlmTool {
namespace {

volatile sig_atomic_t g_nSignal = 0;

extern "C" void OnSignal(int nSignal) {
    if (g_nSignal == 0) g_nSignal = nSignal;
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = SA_RESTART;  // output in progress goes on; the loops look at the flag
    sigemptyset(&sa.sa_mask);
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) sigaction(nSignal, &sa, nullptr);
}

void RequestEnd() {
    if (g_nSignal == 0) g_nSignal = SIGTERM;
}

int InterruptArrived() { return g_nSignal == 0 ? 0 : 128 + g_nSignal; }

bool PrepareLiveView() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace NetAlmTool
