// The memory probes, once for every system: each thread remembers the pages it last found good,
// and asks the system only about the others.
#include "QorNetAlm/platform/QorPlatformShared.h"

namespace QorPlatform {

// Initial-exec keeps each probe a plain load instead of a call into the dynamic loader.
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uProbedLo = 0;
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uProbedHi = 0;
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uReadLo = 0;
__attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t Detail::t_uReadHi = 0;

namespace {

// Whole pages around [uLo, uHi).
void PagesOf(uintptr_t uLo, uintptr_t uHi, uintptr_t* puLo, uintptr_t* puHi) {
    const uintptr_t uPage = Native::PageSize();
    *puLo = uLo & ~(uPage - 1);
    *puHi = (uHi + uPage - 1) & ~(uPage - 1);
}

}  // namespace

bool ProbeCallStart(uint32_t* pdwWord, const void* pList, size_t nListBytes, bool bListWrite) {
    ForgetProbes();
    const uintptr_t uLo = reinterpret_cast<uintptr_t>(pList);
    const bool bList = pList != nullptr && nListBytes > 0 && uLo + nListBytes > uLo;
    bool bWordGood = true;
    bool bListGood = false;
    if (pdwWord != nullptr && bList) {
        Native::ProbeWordAndRange(pdwWord, sizeof *pdwWord, const_cast<void*>(pList), nListBytes, bListWrite,
                                  &bWordGood, &bListGood);
    } else if (pdwWord != nullptr) {
        bWordGood = Native::ProbeUncached(pdwWord, sizeof *pdwWord, true);
    } else if (bList) {
        bListGood = Native::ProbeUncached(const_cast<void*>(pList), nListBytes, bListWrite);
    }
    if (bListGood) {
        PagesOf(uLo, uLo + nListBytes, bListWrite ? &Detail::t_uProbedLo : &Detail::t_uReadLo,
                bListWrite ? &Detail::t_uProbedHi : &Detail::t_uReadHi);
    }
    return bWordGood;
}

bool IsReadWritable(void* p, size_t nBytes) {
    if (p == nullptr) return false;
    if (nBytes == 0) return true;
    uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    uintptr_t uHi = uLo + nBytes;
    if (uHi < uLo) return false;
    if (uLo >= Detail::t_uProbedLo && uHi <= Detail::t_uProbedHi) return true;
    if (!Native::ProbeUncached(p, nBytes, true)) return false;
    PagesOf(uLo, uHi, &Detail::t_uProbedLo, &Detail::t_uProbedHi);
    return true;
}

bool IsReadable(const void* p, size_t nBytes) {
    if (p == nullptr) return false;
    if (nBytes == 0) return true;
    uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    uintptr_t uHi = uLo + nBytes;
    if (uHi < uLo) return false;
    if (uLo >= Detail::t_uProbedLo && uHi <= Detail::t_uProbedHi) return true;  // found writable, so readable too
    if (uLo >= Detail::t_uReadLo && uHi <= Detail::t_uReadHi) return true;
    return Native::ProbeUncached(const_cast<void*>(p), nBytes, false);
}

}  // namespace QorPlatform
