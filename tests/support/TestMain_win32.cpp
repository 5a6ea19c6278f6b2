// The Windows test executables' main: googletest's, and then, before the process ends, a wait
// until every other thread of the process has started.
//
// googletest starts a watcher thread for each thread that first uses one of its thread-local
// values (SCOPED_TRACE, a failed assertion). Under wine, a process that ends while such a thread
// is still being set up can die of SIGSEGV inside wine's own thread start-up (the termination
// signal reaches a thread that has no TEB yet), after every test passed: seen about once in 60
// runs of a short test on two loaded cores. A thread that has reached its DLL_THREAD_ATTACH
// notification is past that point, so the exit waits for that, and for nothing else.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace {

SRWLOCK g_lockStarted = SRWLOCK_INIT;

// Threads that have started and not yet ended. Never destroyed: threads may still end while
// the process tears down its statics.
std::set<DWORD>& Started() {
    static std::set<DWORD>* s_pStarted = new std::set<DWORD>();
    return *s_pStarted;
}

void NTAPI OnThreadNotice(PVOID, DWORD dwReason, PVOID) {
    if (dwReason != DLL_THREAD_ATTACH && dwReason != DLL_THREAD_DETACH) return;
    ::AcquireSRWLockExclusive(&g_lockStarted);
    if (dwReason == DLL_THREAD_ATTACH) {
        Started().insert(::GetCurrentThreadId());
    } else {
        Started().erase(::GetCurrentThreadId());
    }
    ::ReleaseSRWLockExclusive(&g_lockStarted);
}

// True when every other thread of this process has reached its attach notice.
bool AllOthersStarted() {
    HANDLE hSnapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) return true;  // nothing to wait for that we can see
    const DWORD dwProcess = ::GetCurrentProcessId();
    const DWORD dwSelf = ::GetCurrentThreadId();
    bool bAll = true;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    ::AcquireSRWLockShared(&g_lockStarted);
    for (BOOL bMore = ::Thread32First(hSnapshot, &entry); bMore && bAll; bMore = ::Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID == dwProcess && entry.th32ThreadID != dwSelf &&
            Started().count(entry.th32ThreadID) == 0) {
            bAll = false;
        }
    }
    ::ReleaseSRWLockShared(&g_lockStarted);
    ::CloseHandle(hSnapshot);
    return bAll;
}

}  // namespace

// The loader calls this in each new thread once the thread is set up, and as it ends.
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK g_pfnQnaThreadNotice = OnThreadNotice;

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int nResult = RUN_ALL_TESTS();
    // Bounded: a thread that never starts must not hang the run (10 s, far beyond any start).
    for (int nTry = 0;; ++nTry) {
        if (AllOthersStarted()) break;
        if (nTry == 10000) {
            std::fprintf(stderr, "test main: a thread of this process had not started after 10 s; ending anyway\n");
            break;
        }
        ::Sleep(1);
    }
    return nResult;
}
