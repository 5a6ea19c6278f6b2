// POSIX memory probes: process_vm_readv on the process itself copies one byte of each page, so
// a page that cannot be read (or written) fails the call instead of faulting.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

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

}  // namespace

bool ProbeUncached(void* p, size_t nBytes, bool bWrite) {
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
            // Where the call is not allowed at all, only the null test is left.
            return nDone < 0 && (errno == ENOSYS || errno == EPERM);
        }
        uAt = uTo;
    }
    return true;
}

void ProbeWordAndRange(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord,
                       bool* pbRange) {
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
    if (!AddPages(p, nBytes, bWrite, local, remote, abyScratch, kProbeBatch, &n, uWordLo, uWordHi)) {
        // Too many pages for one call: one after the other.
        *pbWord = ProbeUncached(pWord, nWordBytes, true);
        *pbRange = ProbeUncached(p, nBytes, bWrite);
        return;
    }
    // The transfer stops at the first byte that fails: the word's pages come first.
    const ssize_t nDone = process_vm_readv(g_nSelf, local, n, remote, n, 0);
    if (nDone < 0 && (errno == ENOSYS || errno == EPERM)) {
        *pbWord = *pbRange = true;
        return;
    }
    *pbWord = nDone >= static_cast<ssize_t>(nWordPages);
    *pbRange = nDone == static_cast<ssize_t>(n);
}

}  // namespace QorPlatform::Native
