// POSIX log files, and the user-facing channels as lines on standard error.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QORNETALM_LOG_DIR
#define QORNETALM_LOG_DIR "."
#endif

namespace QorPlatform {
namespace {

// Writes all bytes, unbuffered; false when the system refuses some.
bool WriteAll(int nFd, const void* pData, size_t nBytes) {
    const char* p = static_cast<const char*>(pData);
    while (nBytes > 0) {
        ssize_t n = write(nFd, p, nBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        nBytes -= static_cast<size_t>(n);
    }
    return true;
}

// One whole line per call; stderr is unbuffered and one write keeps lines from interleaving.
void WriteStderrLine(const std::string& strLine) { WriteAll(STDERR_FILENO, strLine.data(), strLine.size()); }

}  // namespace

std::string Native::LogFilePath(const char* pszName) {
    // "c:\ZikNetAlmOPT.txt" and the like: the same file name in the build's log directory.
    if (pszName[0] != '\0' && pszName[1] == ':' && (pszName[2] == '\\' || pszName[2] == '/')) {
        const char* pszBase = pszName + 3;
        for (const char* p = pszBase; *p != '\0'; ++p) {
            if (*p == '\\' || *p == '/') pszBase = p + 1;
        }
        return std::string(QORNETALM_LOG_DIR) + "/" + pszBase;
    }
    return pszName;
}

Handle Native::OpenLogFile(const char* pszName, bool bAppend) {
    std::string strPath = LogFilePath(pszName);
    // Non-blocking, so that a FIFO or a device of that name cannot stall the caller; only a
    // plain file is written.
    int nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (nFd < 0) return nullptr;
    struct stat st;
    int nFlags = fcntl(nFd, F_GETFL);
    // A second writer is refused before it can empty the first one's file, and so is a file
    // that another user made: they would read what the library writes.
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || nFlags < 0 ||
        fcntl(nFd, F_SETFL, nFlags & ~O_NONBLOCK) != 0 || flock(nFd, LOCK_EX | LOCK_NB) != 0 ||
        (!bAppend && ftruncate(nFd, 0) != 0)) {
        close(nFd);
        return nullptr;
    }
    Posix::Object* p = NewHandle<Posix::Object>(HandleRep::Kind::LogFile, [nFd] { close(nFd); });
    if (p != nullptr) p->nFd = nFd;
    return p;
}

bool Native::WriteLogFile(Handle hFile, const void* pData, size_t nBytes) {
    return WriteAll(Posix::As(hFile)->nFd, pData, nBytes);
}

void Native::ShowMessageBox(const char* pszText, const char* pszCaption) {
    WriteStderrLine(std::string(pszCaption != nullptr ? pszCaption : "") + ": " +
                    (pszText != nullptr ? pszText : "") + "\n");
}

void Native::WriteDebugOutput(const char* pszText) {
    std::string strLine(pszText != nullptr ? pszText : "");
    if (strLine.empty() || strLine.back() != '\n') strLine += '\n';
    WriteStderrLine(strLine);
}

}  // namespace QorPlatform
