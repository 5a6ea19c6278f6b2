// The fault guard a host asks for with QORNETALM_FAULT_GUARD=1: the host's own faults reach the
// host as before, whichever handler it had. Each case is a child process of its own that asks
// for the guard, so that it is installed there, after the host's handler, at the child's first
// probe; this process never probes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "QorNetAlm/platform/QorPlatform.h"

namespace {

constexpr int kHostHandled = 42;   // the host's handler saw its fault
constexpr int kSecondHandled = 43; // the handler ran again after SA_RESETHAND
constexpr int kProbeWrong = 44;    // a probe answered wrongly
constexpr int kSwallowed = 45;     // the host's faulting access went on as if nothing happened

volatile unsigned char* g_pBad = nullptr;
int g_nHandled = 0;

void ExitHandled(int) { _exit(kHostHandled); }
void ExitHandledInfo(int, siginfo_t* pInfo, void*) { _exit(pInfo->si_addr == g_pBad + 8 ? kHostHandled : kProbeWrong); }
// Makes the page good and lets the access run again, once; a second fault finds the default.
void MendOnce(int) {
    if (++g_nHandled > 1) _exit(kSecondHandled);
    mprotect(const_cast<unsigned char*>(g_pBad), static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE);
}

enum class Host { None, Plain, Info, ResetHand };

// In the child: the host's handler, then probes of a bad page (the guard's first use), then a
// fault of the host's own on that page.
[[noreturn]] void RunHost(Host host, int nSignal) {
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * nPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) _exit(kProbeWrong);
    g_pBad = static_cast<unsigned char*>(p);
    if (host != Host::None) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        sigemptyset(&action.sa_mask);
        if (host == Host::Info) {
            action.sa_sigaction = ExitHandledInfo;
            action.sa_flags = SA_SIGINFO;
        } else {
            action.sa_handler = host == Host::Plain ? ExitHandled : MendOnce;
            action.sa_flags = host == Host::ResetHand ? SA_RESETHAND : 0;
        }
        if (sigaction(nSignal, &action, nullptr) != 0) _exit(kProbeWrong);
    }
    uint32_t dwWord = 0;
    unsigned char* pBad = const_cast<unsigned char*>(g_pBad);
    if (QorPlatform::IsReadable(pBad, 16) || !QorPlatform::ProbeCallStart(&dwWord, pBad, 16, true) ||
        QorPlatform::IsReadWritable(pBad, 16) || QorPlatform::ProbeCallStart(reinterpret_cast<uint32_t*>(pBad), &dwWord, 4, false)) {
        _exit(kProbeWrong);
    }
    if (nSignal == SIGBUS) {
        // A fault the kernel reports as SIGBUS: the host's handler sees it; a raise stands in.
        raise(SIGBUS);
        _exit(host == Host::None ? kSwallowed : kProbeWrong);
    }
    g_pBad[8] = 1;  // the host's own fault
    if (host == Host::ResetHand) {
        g_pBad[nPage + 8] = 1;  // the second page is still inaccessible: the default ends us
    }
    _exit(kSwallowed);
}

struct Case {
    const char* pszWhat;
    Host host;
    int nSignal;
    int nExit;    // the child's exit code, or
    int nKilled;  // the signal that ended it (0: it exited)
};

TEST(ProbeGuard, HostFaultsReachTheHostAsBefore) {
    const Case kCases[] = {
        {"no handler: the default ends the host", Host::None, SIGSEGV, 0, SIGSEGV},
        {"plain handler", Host::Plain, SIGSEGV, kHostHandled, 0},
        {"SA_SIGINFO handler, the fault's own address", Host::Info, SIGSEGV, kHostHandled, 0},
        {"SA_RESETHAND: once to the handler, then the default", Host::ResetHand, SIGSEGV, 0, SIGSEGV},
        {"SIGBUS to the host's handler", Host::Plain, SIGBUS, kHostHandled, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        const pid_t nChild = fork();
        ASSERT_GE(nChild, 0);
        if (nChild == 0) {
            setenv("QORNETALM_FAULT_GUARD", "1", 1);
            RunHost(c.host, c.nSignal);
        }
        int nStatus = 0;
        ASSERT_EQ(nChild, waitpid(nChild, &nStatus, 0));
        if (c.nKilled != 0) {
            // A sanitizer's own handler, met first, reports and exits instead.
            const bool bSanitizer = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) != 0 &&
                                    (WEXITSTATUS(nStatus) < kHostHandled || WEXITSTATUS(nStatus) > kSwallowed);
            EXPECT_TRUE(bSanitizer || (WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == c.nKilled)) << "status " << nStatus;
        } else {
            ASSERT_TRUE(WIFEXITED(nStatus)) << "status " << nStatus;
            EXPECT_EQ(c.nExit, WEXITSTATUS(nStatus));
        }
    }
}

}  // namespace
