// POSIX memory probes: a system call that touches a page fails with EFAULT where the host's
// own access would fault. A few pages cost one cheap call each (PageCalls); more go through
// process_vm_readv on the process itself, one byte of each page in one call. Where neither is
// allowed (a seccomp profile's EPERM, a kernel without them), a pipe does the same page by
// page: write(2) from a byte that cannot be read and read(2) into one that cannot be written
// fail with EFAULT.
//
// A host may instead ask, with QORNETALM_FAULT_GUARD=1 in its environment, for probes without
// system calls (on x86-64): one byte of each page is touched, and a fault there is caught by
// SIGSEGV and SIGBUS handlers of ours that pass every other fault on to the handlers they
// replaced. Only on request: the handlers are the process's, not the library's, so the host
// promises that its calling threads do not block these signals (the kernel ends a process
// whose thread faults with the signal blocked, without calling any handler) and that a handler
// it installs later passes on faults that are not its own.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace QorPlatform::Native {

uintptr_t PageSize() {
    static const uintptr_t uPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return uPage;
}

namespace {

// One byte of each page of [p, p + nBytes) into the batch from *pn on, but for the pages of
// [uSkipLo, uSkipHi), probed already for writing; false when they do not fit.
bool AddPages(void* p, size_t nBytes, bool bWrite, struct iovec* local, struct iovec* remote,
              unsigned char* abyScratch, size_t nBatch, size_t* pn, uintptr_t uSkipLo = 0, uintptr_t uSkipHi = 0) {
    const uintptr_t uPage = PageSize();
    uintptr_t uAt = reinterpret_cast<uintptr_t>(p);
    const uintptr_t uEnd = uAt + nBytes;
    for (; uAt < uEnd; uAt = (uAt & ~(uPage - 1)) + uPage) {
        if (uAt >= uSkipLo && uAt < uSkipHi) continue;
        if (*pn == nBatch) return false;
        void* pByte = reinterpret_cast<void*>(uAt);
        remote[*pn] = {pByte, 1};
        local[*pn] = {bWrite ? pByte : &abyScratch[*pn], 1};
        ++*pn;
    }
    return true;
}

// The process probes itself: the id is read once, and again in a fork child.
pid_t g_nSelf = getpid();
void RefreshSelf() { g_nSelf = getpid(); }
[[maybe_unused]] const int g_nSelfRefreshed = pthread_atfork(nullptr, nullptr, RefreshSelf);

constexpr size_t kProbeBatch = 256;  // pages per call, well under IOV_MAX

// Set once process_vm_readv has been refused: a sandbox does not change its mind. Relaxed: a
// thread that has not seen it yet is refused once more and sets it again.
std::atomic<bool> g_bVmRefused{false};

bool VmRefused(ssize_t nDone) {
    if (nDone >= 0 || (errno != ENOSYS && errno != EPERM)) return false;
    g_bVmRefused.store(true, std::memory_order_relaxed);
    return true;
}

// One byte of each page through a pipe of this call's own: out of the page, and back into it
// when probing for writing (so its contents stay as they were). A pipe that cannot be made
// (no descriptors left) cannot tell, and the range counts as bad: -9, nothing moved.
bool PipeProbe(void* p, size_t nBytes, bool bWrite) {
    int anFd[2];
    if (pipe2(anFd, O_CLOEXEC) != 0) return false;
    const uintptr_t uPage = PageSize();
    bool bGood = true;
    for (uintptr_t uAt = reinterpret_cast<uintptr_t>(p), uEnd = uAt + nBytes; uAt < uEnd && bGood;
         uAt = (uAt & ~(uPage - 1)) + uPage) {
        unsigned char byScratch = 0;
        void* pByte = reinterpret_cast<void*>(uAt);
        ssize_t nMoved;
        do nMoved = write(anFd[1], pByte, 1);
        while (nMoved < 0 && errno == EINTR);
        if (nMoved == 1) {
            do nMoved = read(anFd[0], bWrite ? pByte : &byScratch, 1);
            while (nMoved < 0 && errno == EINTR);
        }
        bGood = nMoved == 1;
    }
    close(anFd[0]);
    close(anFd[1]);
    return bGood;
}

// ---- One call per page ----
// Reading: rt_sigprocmask copies its 8-byte set in before it looks at `how`, so an invalid
// `how` answers EFAULT for a page that cannot be read and EINVAL, changing nothing, for one
// that can. Writing: futex's FUTEX_WAKE_OP adds 0 to a word of the page with one atomic
// instruction of the kernel's, so the word keeps its value whoever else writes it, and wakes no
// one (both counts are 0, and nobody waits on the word it is given first).
constexpr int kNoSuchHow = -1;
int g_nNobodyWaits = 0;
constexpr size_t kPageCallsAtMost = 4;  // beyond that, one process_vm_readv is cheaper

// 0: the page can be touched; EFAULT: it cannot; anything else: the call cannot tell.
int PageCall(uintptr_t uAt, bool bWrite) {
    long nResult;
    if (bWrite) {
        nResult = syscall(SYS_futex, &g_nNobodyWaits, FUTEX_WAKE_OP_PRIVATE, 0, 0,
                          reinterpret_cast<void*>(uAt & ~uintptr_t{3}), FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0));
        if (nResult >= 0) return 0;
    } else {
        nResult = syscall(SYS_rt_sigprocmask, kNoSuchHow, reinterpret_cast<void*>(uAt & ~uintptr_t{7}), nullptr,
                          size_t{8});
        if (nResult < 0 && errno == EINVAL) return 0;
    }
    return nResult < 0 ? errno : -1;
}

// Whether both calls answer as above, tried once on a page of our own: writable, then
// read-only, then inaccessible. A kernel or a filter that answers otherwise leaves them unused.
bool PageCallsWork() {
    static const bool s_bWork = [] {
        const uintptr_t uPage = PageSize();
        void* p = mmap(nullptr, uPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        const uintptr_t u = reinterpret_cast<uintptr_t>(p);
        bool bWork = PageCall(u, true) == 0 && PageCall(u, false) == 0;
        bWork = bWork && mprotect(p, uPage, PROT_READ) == 0 && PageCall(u, true) == EFAULT && PageCall(u, false) == 0;
        bWork = bWork && mprotect(p, uPage, PROT_NONE) == 0 && PageCall(u, false) == EFAULT;
        munmap(p, uPage);
        return bWork;
    }();
    return s_bWork;
}

// The pages of [uAt, uEnd) one call each, but for those of [uSkipLo, uSkipHi); false when a
// page cannot be touched. *pnLeft counts the calls still allowed: at 0 the probe gives up
// with *pbDone false, and the caller asks process_vm_readv instead.
bool PagesByCalls(uintptr_t uAt, uintptr_t uEnd, bool bWrite, size_t* pnLeft, bool* pbDone, uintptr_t uSkipLo = 0,
                  uintptr_t uSkipHi = 0) {
    const uintptr_t uPage = PageSize();
    for (; uAt < uEnd; uAt = (uAt & ~(uPage - 1)) + uPage) {
        if (uAt >= uSkipLo && uAt < uSkipHi) continue;
        if (*pnLeft == 0) {
            *pbDone = false;
            return false;
        }
        --*pnLeft;
        const int nAnswer = PageCall(uAt, bWrite);
        if (nAnswer != 0) {
            *pbDone = nAnswer == EFAULT;  // any other answer: let the other probes decide
            return false;
        }
    }
    *pbDone = true;
    return true;
}

// How many pages [p, p + nBytes) spans.
size_t PagesIn(const void* p, size_t nBytes) {
    const uintptr_t uPage = PageSize();
    const uintptr_t uLo = reinterpret_cast<uintptr_t>(p) & ~(uPage - 1);
    return (reinterpret_cast<uintptr_t>(p) + nBytes - uLo + uPage - 1) / uPage;
}

// ---- The fault guard ----
// The touch is a routine of its own whose only instructions that can fault are the two
// QnaTouchLoad and QnaTouchStore mark: a fault the kernel raises at one of them is a probe's,
// whatever thread it is on (the program counter is that thread's), and the handler resumes the
// routine at QnaTouchFault, which answers 0. No jump point to set up per probe, and no state
// to read in the handler but the faulting context. x86-64 only: elsewhere the guard is not
// offered and the system-call probes answer.
#if defined(__x86_64__)
// uint64_t QnaTouchPages(uintptr_t uAt, uintptr_t uEnd, uintptr_t uPage, bool bWrite): 1 when
// one byte of each page of [uAt, uEnd) could be read (bWrite: or-ed with 0, so written back as
// it was), 0 at the first that could not.
asm(R"(
    .pushsection .text
    .p2align 4
    .globl QnaTouchPages, QnaTouchLoad, QnaTouchStore, QnaTouchFault
    .hidden QnaTouchPages, QnaTouchLoad, QnaTouchStore, QnaTouchFault
    .type QnaTouchPages, @function
QnaTouchPages:
    .cfi_startproc
    endbr64
    mov    %rdx, %r8
    neg    %r8
    cmp    %rsi, %rdi
    jae    3f
    test   %cl, %cl
    jnz    2f
1:
QnaTouchLoad:
    movzbl (%rdi), %eax
    and    %r8, %rdi
    add    %rdx, %rdi
    cmp    %rsi, %rdi
    jb     1b
    jmp    3f
2:
QnaTouchStore:
    orb    $0, (%rdi)
    and    %r8, %rdi
    add    %rdx, %rdi
    cmp    %rsi, %rdi
    jb     2b
3:
    mov    $1, %eax
    ret
QnaTouchFault:
    xor    %eax, %eax
    ret
    .cfi_endproc
    .size QnaTouchPages, . - QnaTouchPages
    .popsection
)");
extern "C" {
uint64_t QnaTouchPages(uintptr_t uAt, uintptr_t uEnd, uintptr_t uPage, bool bWrite) __attribute__((visibility("hidden")));
extern const char QnaTouchLoad[] __attribute__((visibility("hidden")));
extern const char QnaTouchStore[] __attribute__((visibility("hidden")));
extern const char QnaTouchFault[] __attribute__((visibility("hidden")));
}
constexpr bool kGuardOffered = true;

// Whether the fault is a probe's, and if so the routine goes on at its failure exit when the
// handler returns. Only a fault the kernel raised (si_code > 0, SI_KERNEL for an address that
// is not canonical included): a SIGSEGV sent by kill or tgkill while the thread happens to be
// inside the routine is not one and goes to the host.
bool ResumeProbe(const siginfo_t* pInfo, void* pContext) {
    greg_t& rip = static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_RIP];
    const greg_t at = rip;
    if (pInfo->si_code <= 0 || (at != reinterpret_cast<greg_t>(QnaTouchLoad) &&
                                at != reinterpret_cast<greg_t>(QnaTouchStore))) {
        return false;
    }
    rip = reinterpret_cast<greg_t>(QnaTouchFault);
    return true;
}
#else
constexpr bool kGuardOffered = false;
uint64_t QnaTouchPages(uintptr_t, uintptr_t, uintptr_t, bool) { return 0; }
bool ResumeProbe(const siginfo_t*, void*) { return false; }
#endif

// The host's handlers that ours replaced, written once before ours are installed.
struct sigaction g_aPrevious[2];
constexpr int kGuarded[2] = {SIGSEGV, SIGBUS};

// A fault that is not a probe's goes where it went before: to the host's handler, as the
// kernel would call it (its mask, its SA_RESETHAND), or, when that was the default, back to
// the default, and the faulting access runs again and ends the process as it would have.
void OnFault(int nSignal, siginfo_t* pInfo, void* pContext) {
    if (ResumeProbe(pInfo, pContext)) return;
    struct sigaction& previous = g_aPrevious[nSignal == SIGSEGV ? 0 : 1];
    const bool bDefault = !(previous.sa_flags & SA_SIGINFO) &&
                          (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN);
    if (bDefault || (previous.sa_flags & SA_RESETHAND)) {
        struct sigaction fallback;
        memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(nSignal, &fallback, nullptr);
        if (bDefault) return;
    }
    sigset_t mask = previous.sa_mask;
    if (!(previous.sa_flags & SA_NODEFER)) sigaddset(&mask, nSignal);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);  // the kernel's sigreturn puts the old mask back
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(nSignal, pInfo, pContext);
    } else {
        previous.sa_handler(nSignal);
    }
}

// Whether the host asked for the guard and our handlers are in place; decided at the first
// probe, once per process, and kept where every later probe reads it with one load.
// 0: not decided yet; 1: in force; 2: not.
std::atomic<int> g_nGuard{0};
uintptr_t g_uGuardPage = 0;

bool DecideGuard() {
    static const bool s_bInForce = [] {
        // Stored once, here: the static's initialisation orders it before every thread that
        // passes it, and g_nGuard's release before every thread that reads 1 there.
        g_uGuardPage = PageSize();
#if defined(__SANITIZE_THREAD__)
        return false;  // its own signal handling sits between the fault and our handler
#endif
        if (!kGuardOffered) return false;
        const char* psz = getenv("QORNETALM_FAULT_GUARD");
        if (psz == nullptr || strcmp(psz, "1") != 0) return false;
        struct sigaction ours;
        memset(&ours, 0, sizeof ours);
        ours.sa_sigaction = OnFault;
        // No deferring: a host's handler we pass a fault on to gets the mask the kernel would
        // have given it, built by OnFault from its own flags.
        ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        for (int i = 0; i < 2; ++i) {
            if (sigaction(kGuarded[i], nullptr, &g_aPrevious[i]) != 0) return false;
        }
        for (int i = 0; i < 2; ++i) {
            if (sigaction(kGuarded[i], &ours, nullptr) != 0) {
                if (i == 1) sigaction(kGuarded[0], &g_aPrevious[0], nullptr);
                return false;
            }
        }
        return true;
    }();
    // Release, paired with GuardInForce's acquire: a thread that sees 1 sees the page size
    // too. Every thread that stores stores the same value; one that does not see it yet comes
    // here and reads the once-made decision.
    g_nGuard.store(s_bInForce ? 1 : 2, std::memory_order_release);
    return s_bInForce;
}

inline bool GuardInForce() {
    const int nGuard = g_nGuard.load(std::memory_order_acquire);
    return nGuard == 0 ? DecideGuard() : nGuard == 1;
}

bool TouchPages(const void* p, size_t nBytes, bool bWrite) {
    const uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    return QnaTouchPages(uLo, uLo + nBytes, g_uGuardPage, bWrite) != 0;
}

// The system calls' probes, out of line: their batches take a large frame, which the guard's
// probes do not pay for.
__attribute__((noinline)) bool ProbeByCalls(void* p, size_t nBytes, bool bWrite) {
    if (PagesIn(p, nBytes) <= kPageCallsAtMost && PageCallsWork()) {
        size_t nLeft = kPageCallsAtMost;
        bool bDone = false;
        const uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
        const bool bGood = PagesByCalls(uLo, uLo + nBytes, bWrite, &nLeft, &bDone);
        if (bDone) return bGood;
    }
    if (g_bVmRefused.load(std::memory_order_relaxed)) return PipeProbe(p, nBytes, bWrite);
    // Protection is per page, so one byte of each page tells. The kernel reads each probed
    // byte; to test writing it copies the byte onto itself, so the contents stay as they were.
    struct iovec local[kProbeBatch];
    struct iovec remote[kProbeBatch];
    unsigned char abyScratch[kProbeBatch];
    const uintptr_t uPage = PageSize();
    uintptr_t uAt = reinterpret_cast<uintptr_t>(p);
    const uintptr_t uEnd = uAt + nBytes;
    while (uAt < uEnd) {
        // At most a batch of pages per call.
        const uintptr_t uStop = (uAt & ~(uPage - 1)) + kProbeBatch * uPage;
        const uintptr_t uTo = uStop < uEnd ? uStop : uEnd;
        size_t n = 0;
        AddPages(reinterpret_cast<void*>(uAt), uTo - uAt, bWrite, local, remote, abyScratch, kProbeBatch, &n);
        ssize_t nDone = process_vm_readv(g_nSelf, local, n, remote, n, 0);
        if (nDone != static_cast<ssize_t>(n)) {
            if (VmRefused(nDone)) return PipeProbe(reinterpret_cast<void*>(uAt), uEnd - uAt, bWrite);
            return false;
        }
        uAt = uTo;
    }
    return true;
}

__attribute__((noinline)) void WordAndRangeByCalls(void* pWord, size_t nWordBytes, void* p, size_t nBytes,
                                                  bool bWrite, bool* pbWord, bool* pbRange) {
    // One after the other: where process_vm_readv is refused (ProbeByCalls then goes through a
    // pipe), and for more pages than one call takes.
    auto separately = [&] {
        *pbWord = ProbeByCalls(pWord, nWordBytes, true);
        *pbRange = ProbeByCalls(p, nBytes, bWrite);
    };
    // The list's pages that the word shares need no second look.
    const uintptr_t uPage = PageSize();
    const uintptr_t uWordLo = reinterpret_cast<uintptr_t>(pWord) & ~(uPage - 1);
    const uintptr_t uWordHi = (reinterpret_cast<uintptr_t>(pWord) + nWordBytes + uPage - 1) & ~(uPage - 1);
    if (PageCallsWork()) {
        size_t nLeft = kPageCallsAtMost;
        bool bDone = false;
        const uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
        const uintptr_t uWord = reinterpret_cast<uintptr_t>(pWord);
        *pbWord = PagesByCalls(uWord, uWord + nWordBytes, true, &nLeft, &bDone);
        if (bDone && !*pbWord) {
            *pbRange = false;
            return;
        }
        if (bDone) {
            *pbRange = PagesByCalls(uLo, uLo + nBytes, bWrite, &nLeft, &bDone, uWordLo, uWordHi);
            if (bDone) return;
        }
    }
    if (g_bVmRefused.load(std::memory_order_relaxed)) return separately();
    struct iovec local[kProbeBatch];
    struct iovec remote[kProbeBatch];
    unsigned char abyScratch[kProbeBatch];
    size_t nWordPages = 0;
    AddPages(pWord, nWordBytes, true, local, remote, abyScratch, kProbeBatch, &nWordPages);
    size_t n = nWordPages;
    if (!AddPages(p, nBytes, bWrite, local, remote, abyScratch, kProbeBatch, &n, uWordLo, uWordHi)) return separately();
    // The transfer stops at the first byte that fails: the word's pages come first.
    const ssize_t nDone = process_vm_readv(g_nSelf, local, n, remote, n, 0);
    if (VmRefused(nDone)) return separately();
    *pbWord = nDone >= static_cast<ssize_t>(nWordPages);
    *pbRange = nDone == static_cast<ssize_t>(n);
}

}  // namespace

bool ProbeUncached(void* p, size_t nBytes, bool bWrite) {
    return GuardInForce() ? TouchPages(p, nBytes, bWrite) : ProbeByCalls(p, nBytes, bWrite);
}

void ProbeWordAndRange(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord,
                       bool* pbRange) {
    if (!GuardInForce()) return WordAndRangeByCalls(pWord, nWordBytes, p, nBytes, bWrite, pbWord, pbRange);
    // A word that cannot be written leaves the range unprobed, and bad; the range needs no
    // second look when it lies in the word's page.
    *pbWord = TouchPages(pWord, nWordBytes, true);
    const uintptr_t uMask = ~(g_uGuardPage - 1);
    const uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    const uintptr_t uWordPage = reinterpret_cast<uintptr_t>(pWord) & uMask;
    const bool bSharesPage = (uLo & uMask) == uWordPage && ((uLo + nBytes - 1) & uMask) == uWordPage &&
                             ((reinterpret_cast<uintptr_t>(pWord) + nWordBytes - 1) & uMask) == uWordPage;
    *pbRange = *pbWord && (bSharesPage || TouchPages(p, nBytes, bWrite));
}

}  // namespace QorPlatform::Native
