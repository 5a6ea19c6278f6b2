// Windows: the console's control events set the flag. They arrive on a thread of their own.
#include "Interrupt.h"

#include <windows.h>

#include <atomic>

namespace NetAlmTool {
namespace {

std::atomic<int> g_nExitCode{0};

BOOL WINAPI OnConsoleEvent(DWORD dwEvent) {
    const bool bBreak = dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT;
    int nNone = 0;
    g_nExitCode.compare_exchange_strong(nNone, bBreak ? 130 : 143);
    // Closing the console ends the process once this returns: give the command the few seconds
    // the system allows to write its summary and close.
    if (!bBreak) ::Sleep(4000);
    return TRUE;
}

}  // namespace

void InstallInterruptHandlers() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void RequestEnd() {
    int nNone = 0;
    g_nExitCode.compare_exchange_strong(nNone, 143);
}

int InterruptArrived() { return g_nExitCode.load(); }

bool PrepareLiveView() {
    // Not every SDK header names it.
    constexpr DWORD kVirtualTerminalProcessing = 0x0004;
    HANDLE hOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD dwMode = 0;
    if (hOut == INVALID_HANDLE_VALUE || !::GetConsoleMode(hOut, &dwMode)) return false;
    return ::SetConsoleMode(hOut, dwMode | kVirtualTerminalProcessing) != FALSE;
}

}  // namespace NetAlmTool
