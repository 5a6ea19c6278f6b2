// Win32 memory probes: the system's own page checks.
#include "QorNetAlm/platform/win32/NativeObject.h"

namespace QorPlatform::Native {

uintptr_t PageSize() {
    static const uintptr_t uPage = [] {
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        return static_cast<uintptr_t>(si.dwPageSize);
    }();
    return uPage;
}

bool ProbeUncached(void* p, size_t nBytes, bool bWrite) {
    return !::IsBadReadPtr(p, nBytes) && (!bWrite || !::IsBadWritePtr(p, nBytes));
}

void ProbeWordAndRange(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord,
                       bool* pbRange) {
    // No system call here to share.
    *pbWord = ProbeUncached(pWord, nWordBytes, true);
    *pbRange = ProbeUncached(p, nBytes, bWrite);
}

}  // namespace QorPlatform::Native
