// How the tools meet the console: Ctrl-C and requests to end, and a terminal for live views.
// One of Interrupt_posix.cpp and Interrupt_win32.cpp gives these.
#ifndef QORNETALM_TOOLS_COMMON_INTERRUPT_H
#define QORNETALM_TOOLS_COMMON_INTERRUPT_H

namespace NetAlmTool {

// From here on Ctrl-C and requests to end (SIGINT, SIGTERM, SIGHUP; on Windows the console's
// control events) only set a flag that the commands' loops look at, so that each ends with its
// summary and its Close calls.
void InstallInterruptHandlers();
// The exit code of the first interrupt that arrived, 128 + its signal number (130 Ctrl-C, 143
// SIGTERM, 129 SIGHUP; on Windows 130 for Ctrl-C and Ctrl-Break, 143 when the console closes);
// 0 while none has.
int InterruptArrived();
// A request to end from inside the process (the service manager's stop, heard on a thread of
// its own): from here on the commands see it as they see SIGTERM, exit code 143, unless an
// interrupt came first.
void RequestEnd();
// Whether standard output is a terminal that takes the escape sequences that redraw a live
// view (on Windows, switched on for the console when it can be).
bool PrepareLiveView();

}  // namespace NetAlmTool

#endif
