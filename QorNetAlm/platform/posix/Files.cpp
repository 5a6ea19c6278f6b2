// POSIX mapped files and data files.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QorPlatform {

// Gives the caller a shared view of exactly dwSize bytes: a longer file is cut, a shorter one
// grows with zeros, and bytes already within the size are kept. On failure the result is null and
// pstrError holds the step, path and reason. A dwSize of 0 fails, since posix_fallocate refuses an
// empty range.
void* Native::MapFile(const char* pszPath, uint32_t dwSize, std::string* pstrError) {
    const auto fail = [&](const char* pszWhat, int nErr) -> void* {
        *pstrError = std::string(pszWhat) + " " + pszPath + ": " + std::strerror(nErr);
        return nullptr;
    };
    // With O_NOFOLLOW a symbolic link as the last part of the path fails here instead of being
    // followed.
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
    // Saved before close(), which may overwrite errno. The mapping stays valid without its
    // descriptor.
    nErr = errno;
    close(nFd);
    return pView == MAP_FAILED ? fail("cannot map", nErr) : pView;
}

bool Native::UnmapFile(void* pView, uint32_t dwSize) { return munmap(pView, dwSize) == 0; }

}  // namespace QorPlatform

namespace QorPlatform {
namespace {

// The result is false in every case, so callers can record the reason and return in one
// expression.
bool Failed(std::string* pstrWhy, int nErr) {
    *pstrWhy = std::strerror(nErr);
    return false;
}

int Fd(Handle hFile) { return Posix::As(hFile)->nFd; }

}  // namespace

Handle Native::OpenDataFile(const char* pszPath, bool bCreate, std::string* pstrWhy) {
    // Not O_APPEND: every write names its offset.
    const int nFd = open(pszPath, O_RDWR | O_CLOEXEC | (bCreate ? O_CREAT : 0), 0644);
    if (nFd < 0) {
        Failed(pstrWhy, errno);
        return nullptr;
    }
    // The null branch below does not close nFd; that is left to this lambda.
    Posix::Object* p = NewHandle<Posix::Object>(HandleRep::Kind::DataFile, [nFd] { close(nFd); });
    if (p == nullptr) {
        Failed(pstrWhy, ENOMEM);
        return nullptr;
    }
    p->nFd = nFd;
    return p;
}

// pwrite may take only part of the data, so the loop goes on from where it stopped: if 4 of 10
// bytes at offset 100 are taken, 6 remain for offset 104. After a failure, the pieces already
// written stay in the file.
bool Native::WriteDataFileAt(Handle hFile, const void* pData, size_t nBytes, uint64_t qwAt, std::string* pstrWhy) {
    const char* pc = static_cast<const char*>(pData);
    while (nBytes > 0) {
        const ssize_t w = pwrite(Fd(hFile), pc, nBytes, static_cast<off_t>(qwAt));
        if (w < 0 && errno == EINTR) continue;
        // A zero return sets no errno, so a reason is supplied.
        if (w <= 0) return Failed(pstrWhy, w == 0 ? ENOSPC : errno);
        pc += w;
        qwAt += static_cast<uint64_t>(w);
        nBytes -= static_cast<size_t>(w);
    }
    return true;
}

bool Native::SetDataFileEnd(Handle hFile, uint64_t qwEnd, std::string* pstrWhy) {
    return ftruncate(Fd(hFile), static_cast<off_t>(qwEnd)) == 0 || Failed(pstrWhy, errno);
}

bool Native::ReserveDataFile(Handle hFile, uint64_t qwAt, uint64_t qwBytes, std::string* pstrWhy) {
    // posix_fallocate returns its error and leaves errno alone. It grows the file if the range
    // ends past it, and never shrinks it.
    const int nErr = posix_fallocate(Fd(hFile), static_cast<off_t>(qwAt), static_cast<off_t>(qwBytes));
    return nErr == 0 || Failed(pstrWhy, nErr);
}

bool Native::FlushDataFile(Handle hFile, std::string* pstrWhy) {
    return fdatasync(Fd(hFile)) == 0 || Failed(pstrWhy, errno);
}

// Replaces strTo in one step, within one filesystem. The contents of strFrom are not flushed here;
// FlushDataFile does that, before the move.
bool Native::MoveFileOver(const std::string& strFrom, const std::string& strTo, std::string* pstrWhy) {
    if (rename(strFrom.c_str(), strTo.c_str()) != 0) return Failed(pstrWhy, errno);
    // The folder's entry too, so that the rename survives a crash.
    const size_t nSlash = strTo.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    const std::string strDir = nSlash == std::string::npos ? "." : strTo.substr(0, nSlash == 0 ? 1 : nSlash);
    const int nFd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd >= 0) {
        fsync(nFd);
        close(nFd);
    }
    return true;
}

void Native::RemoveFile(const std::string& strPath) { unlink(strPath.c_str()); }

FolderState Native::CheckFolder(const char* pszPath, std::string* pstrWhy) {
    struct stat st {};
    if (stat(pszPath, &st) != 0) {
        Failed(pstrWhy, errno);
        // Covers every stat failure, such as a parent that may not be searched; pstrWhy tells them
        // apart.
        return FolderState::Missing;
    }
    if (!S_ISDIR(st.st_mode)) {
        Failed(pstrWhy, ENOTDIR);
        return FolderState::NotFolder;
    }
    // Making a file in a folder takes both write and search permission.
    if (access(pszPath, W_OK | X_OK) != 0) {
        Failed(pstrWhy, errno);
        return FolderState::NotWritable;
    }
    return FolderState::Usable;
}

// Ends the process with no destructors, exit handlers or stream flushes.
void Native::KillThisProcess() {
    std::raise(SIGKILL);
    _exit(128 + SIGKILL);  // not reached: SIGKILL cannot be caught
}

}  // namespace QorPlatform
