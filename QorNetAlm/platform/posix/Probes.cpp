// POSIX memory probes: a system call that touches a page fails with EFAULT where the host's
// own access would fault. A few pages cost one cheap call each (PageCalls); more go through
// process_vm_readv on the process itself, one byte of each page in one call. Where neither is
// allowed (a seccomp profile's EPERM, a kernel without them), a pipe does the same page by
// page: write(2) from a byte that cannot be read and read(2) into one that cannot be written
// fail with EFAULT.
//
// A host may instead ask, with QORNETALM_FAULT_GUARD=1 in its environment, for probes without
// system calls: one byte of each page is touched, and a fault there is caught by SIGSEGV and
// SIGBUS handlers of ours that pass every other fault on to the handlers they replaced. Only
// on request: the handlers are the process's, not the library's, so the host promises that its
// calling threads do not block these signals and that a handler it installs later passes on
// faults that are not its own.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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
// Where the probing thread jumps back to from a fault inside its touch; null outside one.
__attribute__((tls_model("initial-exec"))) thread_local constinit sigjmp_buf* t_pTouching = nullptr;
// The host's handlers that ours replaced, written once before ours are installed.
struct sigaction g_aPrevious[2];
constexpr int kGuarded[2] = {SIGSEGV, SIGBUS};

// A fault that is not a probe's goes where it went before: to the host's handler, as the
// kernel would call it (its mask, its SA_RESETHAND), or, when that was the default, back to
// the default, and the faulting access runs again and ends the process as it would have.
void OnFault(int nSignal, siginfo_t* pInfo, void* pContext) {
    if (t_pTouching != nullptr) siglongjmp(*t_pTouching, 1);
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

// Whether the host asked for the guard and our handlers are in place; installed at the first
// probe that asks, once per process.
bool GuardInForce() {
    static const bool s_bInForce = [] {
#if defined(__SANITIZE_THREAD__)
        return false;  // its own signal handling does not let our jump out of a fault through
#endif
        const char* psz = getenv("QORNETALM_FAULT_GUARD");
        if (psz == nullptr || strcmp(psz, "1") != 0) return false;
        struct sigaction ours;
        memset(&ours, 0, sizeof ours);
        ours.sa_sigaction = OnFault;
        // No deferring: the jump out of the handler leaves the thread's mask as it was.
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
    return s_bInForce;
}

// One byte of each page, read, or written back with the value read: the bytes are the
// caller's to write. Unseen by the sanitizers: the page may be one that faults.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void TouchPages(uintptr_t uAt, uintptr_t uEnd,
                                                                                        bool bWrite) {
    const uintptr_t uPage = PageSize();
    for (; uAt < uEnd; uAt = (uAt & ~(uPage - 1)) + uPage) {
        volatile unsigned char* pby = reinterpret_cast<volatile unsigned char*>(uAt);
        const unsigned char by = *pby;
        if (bWrite) *pby = by;
    }
}

// The word's pages for writing, then the range's, under one jump point: *pbWord and *pbRange
// say which got through (a word that cannot be written leaves the range unprobed, and bad).
void GuardedTouch(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord, bool* pbRange) {
    sigjmp_buf back;
    // volatile: read again after the jump back
    volatile int nDone = 0;
    if (sigsetjmp(back, 0) == 0) {
        t_pTouching = &back;
        const uintptr_t uWord = reinterpret_cast<uintptr_t>(pWord);
        TouchPages(uWord, uWord + nWordBytes, true);
        nDone = 1;
        const uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
        TouchPages(uLo, uLo + nBytes, bWrite);
        nDone = 2;
    }
    t_pTouching = nullptr;
    *pbWord = nDone >= 1;
    *pbRange = nDone == 2;
}

}  // namespace

bool ProbeUncached(void* p, size_t nBytes, bool bWrite) {
    if (GuardInForce()) {
        bool bNone, bGood;
        GuardedTouch(nullptr, 0, p, nBytes, bWrite, &bNone, &bGood);
        return bGood;
    }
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

void ProbeWordAndRange(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord,
                       bool* pbRange) {
    // One after the other: where process_vm_readv is refused (ProbeUncached then goes through a
    // pipe), and for more pages than one call takes.
    auto separately = [&] {
        *pbWord = ProbeUncached(pWord, nWordBytes, true);
        *pbRange = ProbeUncached(p, nBytes, bWrite);
    };
    if (GuardInForce()) return GuardedTouch(pWord, nWordBytes, p, nBytes, bWrite, pbWord, pbRange);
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

}  // namespace QorPlatform::Native
