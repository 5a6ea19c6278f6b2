// POSIX mapped files.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QorPlatform {

void* Native::MapFile(const char* pszPath, uint32_t dwSize, std::string* pstrError) {
    const auto fail = [&](const char* pszWhat, int nErr) -> void* {
        *pstrError = std::string(pszWhat) + " " + pszPath + ": " + std::strerror(nErr);
        return nullptr;
    };
    const int nFd = open(pszPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (nFd < 0) return fail("cannot open", errno);
    struct stat st;
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int nErr = errno != 0 ? errno : EINVAL;
        close(nFd);
        return fail("not a plain file:", nErr);
    }
    // A sparse page would be allocated at the first store into it, where a full disk is a
    // SIGBUS: every block is taken now, while a failure is still an answer.
    int nErr = st.st_size > static_cast<off_t>(dwSize) ? (ftruncate(nFd, dwSize) == 0 ? 0 : errno) : 0;
    if (nErr == 0) nErr = posix_fallocate(nFd, 0, dwSize);
    if (nErr != 0) {
        close(nFd);
        return fail("cannot give its room to", nErr);
    }
    void* pView = mmap(nullptr, dwSize, PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
    nErr = errno;
    close(nFd);
    return pView == MAP_FAILED ? fail("cannot map", nErr) : pView;
}

bool Native::UnmapFile(void* pView, uint32_t dwSize) { return munmap(pView, dwSize) == 0; }

}  // namespace QorPlatform
