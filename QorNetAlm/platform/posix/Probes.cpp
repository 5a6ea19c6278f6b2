// POSIX memory probes: process_vm_readv on the process itself copies one byte of each page, so
// a page that cannot be read (or written) fails the call instead of faulting. Where that call
// is refused (a seccomp profile's EPERM, a kernel without it), a pipe does the same page by
// page: write(2) from a byte that cannot be read and read(2) into one that cannot be written
// fail with EFAULT.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

}  // namespace

bool ProbeUncached(void* p, size_t nBytes, bool bWrite) {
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
    if (g_bVmRefused.load(std::memory_order_relaxed)) return separately();
    struct iovec local[kProbeBatch];
    struct iovec remote[kProbeBatch];
    unsigned char abyScratch[kProbeBatch];
    size_t nWordPages = 0;
    AddPages(pWord, nWordBytes, true, local, remote, abyScratch, kProbeBatch, &nWordPages);
    // The list's pages that the word shares need no second look.
    const uintptr_t uPage = PageSize();
    const uintptr_t uWordLo = reinterpret_cast<uintptr_t>(pWord) & ~(uPage - 1);
    const uintptr_t uWordHi = (reinterpret_cast<uintptr_t>(pWord) + nWordBytes + uPage - 1) & ~(uPage - 1);
    size_t n = nWordPages;
    if (!AddPages(p, nBytes, bWrite, local, remote, abyScratch, kProbeBatch, &n, uWordLo, uWordHi)) return separately();
    // The transfer stops at the first byte that fails: the word's pages come first.
    const ssize_t nDone = process_vm_readv(g_nSelf, local, n, remote, n, 0);
    if (VmRefused(nDone)) return separately();
    *pbWord = nDone >= static_cast<ssize_t>(nWordPages);
    *pbRange = nDone == static_cast<ssize_t>(n);
}

}  // namespace QorPlatform::Native
