// What POSIX sections and events share: the named objects under them, the guard around their
// names, and the locks that carry marks and presence.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifdef QORNETALM_SHARE_WITH_GROUP
constexpr mode_t kObjectMode = 0660;
#else
constexpr mode_t kObjectMode = 0600;
#endif

namespace QorPlatform::Posix {

std::string PosixName(const char* pszName) { return std::string("/") + pszName; }

namespace {

// Where the system keeps the objects that shm_open names.
constexpr char kShmDirectory[] = "/dev/shm";

// The account name of a user id, "?" when the system has none.
std::string UserName(uid_t nUid) {
    char szBuf[1024];
    struct passwd pw;
    struct passwd* pFound = nullptr;
    return getpwuid_r(nUid, &pw, szBuf, sizeof szBuf, &pFound) == 0 && pFound != nullptr ? pw.pw_name : "?";
}

}  // namespace

// Looked at without opening it or following a link.
std::string ForeignObject(const std::string& strPosixName) {
    const std::string strPath = kShmDirectory + strPosixName;
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0) return std::string();
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) return std::string();
    const char* pszKind = S_ISREG(st.st_mode)    ? "a file"
                          : S_ISLNK(st.st_mode)  ? "a symbolic link"
                          : S_ISFIFO(st.st_mode) ? "a FIFO"
                          : S_ISDIR(st.st_mode)  ? "a directory"
                          : S_ISSOCK(st.st_mode) ? "a socket"
                                                 : "a device";
    return strPath + " is " + pszKind + " owned by uid " + std::to_string(st.st_uid) + " (" + UserName(st.st_uid) + ")";
}

std::string ForeignOwner(const std::string& strPosixName) {
    struct stat st;
    if (lstat((kShmDirectory + strPosixName).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid == geteuid()) {
        return std::string();
    }
    const std::string strUser = UserName(st.st_uid);
    return strUser != "?" ? strUser : "uid " + std::to_string(st.st_uid);
}

namespace {

// The process whose flock is on the file at strPath, as /proc/locks lists it ("N: FLOCK
// ADVISORY WRITE PID MAJ:MIN:INODE ..."; waiters are the lines with "->"); 0 when none is, -1
// when one is but its process is not seen from here (another pid namespace).
// One pass over /proc/locks. The file is made a page at a time as it is read: a lock that goes
// away in between shifts the rest, so a pass can skip a line that is there all along.
pid_t FlockHolderOnce(const struct stat& st) {
    FILE* pLocks = std::fopen("/proc/locks", "re");
    if (pLocks == nullptr) return 0;
    pid_t nHolder = 0;
    char szLine[256];
    while (nHolder == 0 && std::fgets(szLine, sizeof szLine, pLocks) != nullptr) {
        char szType[16];
        int nPid = 0;
        unsigned int uMajor = 0, uMinor = 0;
        unsigned long long qwInode = 0;
        if (std::sscanf(szLine, "%*d: %15s %*s %*s %d %x:%x:%llu", szType, &nPid, &uMajor, &uMinor, &qwInode) == 5 &&
            std::strcmp(szType, "FLOCK") == 0 && qwInode == st.st_ino && uMajor == major(st.st_dev) &&
            uMinor == minor(st.st_dev)) {
            nHolder = nPid > 0 ? nPid : -1;
        }
    }
    std::fclose(pLocks);
    return nHolder;
}

// Who holds a flock on the file: a few passes, so that a line skipped once is still found.
pid_t FlockHolder(const std::string& strPath) {
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) return 0;
    pid_t nHolder = 0;
    for (int nPass = 0; nPass < 3 && nHolder == 0; ++nPass) nHolder = FlockHolderOnce(st);
    return nHolder;
}

// "COMMAND" or "COMMAND, stopped", from /proc.
std::string ProcessDescription(pid_t nPid) {
    std::string strComm = "?";
    char szBuf[512];
    if (FILE* p = std::fopen(("/proc/" + std::to_string(nPid) + "/comm").c_str(), "re")) {
        if (std::fgets(szBuf, sizeof szBuf, p) != nullptr) strComm = std::string(szBuf, std::strcspn(szBuf, "\n"));
        std::fclose(p);
    }
    if (FILE* p = std::fopen(("/proc/" + std::to_string(nPid) + "/stat").c_str(), "re")) {
        const size_t n = std::fread(szBuf, 1, sizeof szBuf - 1, p);
        std::fclose(p);
        szBuf[n] = '\0';
        // The state follows the command's closing parenthesis; the command may hold one itself.
        const char* pszEnd = std::strrchr(szBuf, ')');
        if (pszEnd != nullptr && (pszEnd[1] == ' ') && (pszEnd[2] == 'T' || pszEnd[2] == 't')) strComm += ", stopped";
    }
    return strComm;
}

}  // namespace


std::string GuardHolder(const std::string& strPosixName) {
    const std::string strGuard = kShmDirectory + strPosixName + ".lock";
    const pid_t nFirst = FlockHolder(strGuard);
    if (nFirst <= 0) return std::string();
    usleep(50000);
    if (FlockHolder(strGuard) != nFirst) return std::string();  // an Init or Close passing through
    return strGuard + " is held by process " + std::to_string(nFirst) + " (" + ProcessDescription(nFirst) + ")";
}

namespace {

// Says on the debug channel why a name was refused, naming what lies under it; not again and
// again the same, since a host polls its Init.
pthread_mutex_t g_reportMutex = PTHREAD_MUTEX_INITIALIZER;
char g_szLastReport[512] = "";

void ReportForeign(const std::string& strPosixName) {
    const int nErr = errno;
    try {
        // Only a thing that is not ours is called so; a name that cannot be made or opened (no
        // space, no inodes left) says why.
        const std::string strForeign = ForeignObject(strPosixName);
        const std::string strLine =
            strForeign.empty()
                ? "QorNetAlm: " + (kShmDirectory + strPosixName) + " cannot be used (" + std::strerror(nErr) + "): refused"
                : "QorNetAlm: " + strForeign + ", not a shared-memory object of this user's: refused";
        pthread_mutex_lock(&g_reportMutex);
        const bool bNew = std::strncmp(g_szLastReport, strLine.c_str(), sizeof g_szLastReport - 1) != 0;
        if (bNew) std::snprintf(g_szLastReport, sizeof g_szLastReport, "%s", strLine.c_str());
        pthread_mutex_unlock(&g_reportMutex);
        if (bNew) WriteDebugOutput(strLine.c_str());
    } catch (...) {
    }
    errno = nErr;
}

// Looks at a name: never blocks (a FIFO under it opens at once) and never follows a link.
int OpenName(const std::string& strPosixName, int nFlags, mode_t nMode) {
    return shm_open(strPosixName.c_str(), nFlags | O_CLOEXEC | O_NONBLOCK, nMode);
}

// How long a create, open or close waits for the guard that another process holds: the time
// an Init already allows for the real-time side to show up. Then it fails as for an absent
// host.
constexpr uint32_t kGuardWaitMs = 200;

// Holds the per-name guard exclusively for its lifetime. The guard is removed with the object,
// so a waiter may end up locking a guard that is no longer under the name: it then tries again
// with the one that is.
class NameGuard {
public:
    explicit NameGuard(const std::string& strPosixName)
        : m_strObject(strPosixName), m_strGuard(strPosixName + ".lock") {
        const uint32_t dwStart = MonotonicMs();
        for (;;) {
            m_nFd = OpenName(m_strGuard, O_RDWR | O_CREAT, kObjectMode);
            if (m_nFd < 0) {
                ReportForeign(m_strGuard);
                return;
            }
            struct stat st;
            if (fstat(m_nFd, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
                ReportForeign(m_strGuard);
                Drop(EACCES);
                return;
            }
            while (flock(m_nFd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR) continue;
                if (errno != EWOULDBLOCK || MonotonicMs() - dwStart >= kGuardWaitMs) {
                    Drop(errno == EWOULDBLOCK ? ETIMEDOUT : errno);
                    return;
                }
                usleep(1000);
            }
            if (IsStillTheNamedGuard(st)) return;
            close(m_nFd);
            m_nFd = -1;
        }
    }
    ~NameGuard() {
        if (m_nFd < 0) return;
        int nErr = errno;
        // No object left under the name: its guard goes too, while still locked.
        int nObject = OpenName(m_strObject, O_RDONLY, 0);
        if (nObject >= 0) {
            close(nObject);
        } else if (errno == ENOENT) {
            shm_unlink(m_strGuard.c_str());
        }
        close(m_nFd);  // closing drops the flock
        errno = nErr;
    }
    NameGuard(const NameGuard&) = delete;
    NameGuard& operator=(const NameGuard&) = delete;
    bool IsHeld() const { return m_nFd >= 0; }

private:
    bool IsStillTheNamedGuard(const struct stat& stLocked) const {
        int nNow = OpenName(m_strGuard, O_RDONLY, 0);
        if (nNow < 0) return false;
        struct stat stNow;
        bool bSame = fstat(nNow, &stNow) == 0 && stNow.st_ino == stLocked.st_ino && stNow.st_dev == stLocked.st_dev;
        close(nNow);
        return bSame;
    }
    void Drop(int nErr) {
        close(m_nFd);
        m_nFd = -1;
        errno = nErr;
    }
    std::string m_strObject;
    std::string m_strGuard;
    int m_nFd = -1;
};

bool IsOursAndPlain(int nFd) {
    struct stat st;
    return fstat(nFd, &st) == 0 && st.st_uid == geteuid() && S_ISREG(st.st_mode);
}

}  // namespace

bool NamedObjectHeld(const std::string& strPosixName) {
    // An object of ours is tried under its guard, as every hold and let-go runs: a lock of our
    // own that nobody else's hold lets us take answers for certain, and stops no hold meanwhile.
    const int nLook = LookAtNamedObject(strPosixName);
    if (nLook >= 0) {
        NameGuard guard(strPosixName);
        if (guard.IsHeld()) {
            const bool bFree = flock(nLook, LOCK_EX | LOCK_NB) == 0;
            close(nLook);  // and with it the trial lock
            return !bFree;
        }
        close(nLook);
    }
    return FlockHolder(kShmDirectory + strPosixName) != 0;
}

int HoldNamedObject(const std::string& strPosixName, bool bCreate, uint32_t dwSize, const void* pInit,
                    size_t nInit, bool* pbFresh) {
    *pbFresh = false;
    NameGuard guard(strPosixName);
    if (!guard.IsHeld()) return -1;

    int nFd = OpenName(strPosixName, O_RDWR, 0);
    if (nFd < 0 && errno != ENOENT) {
        ReportForeign(strPosixName);
        return -1;
    }
    if (nFd >= 0) {
        if (!IsOursAndPlain(nFd)) {
            ReportForeign(strPosixName);
            close(nFd);
            errno = EACCES;
            return -1;
        }
        if (flock(nFd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: a leftover of a process that died. It no longer exists.
            shm_unlink(strPosixName.c_str());
            close(nFd);
            nFd = -1;
        }
    }
    if (nFd < 0) {
        if (!bCreate) {
            errno = ENOENT;
            return -1;
        }
        nFd = OpenName(strPosixName, O_RDWR | O_CREAT | O_EXCL, kObjectMode);
        if (nFd < 0) {
            ReportForeign(strPosixName);
            return -1;
        }
        fchmod(nFd, kObjectMode);  // the umask may have narrowed the group bits
        int nErr = posix_fallocate(nFd, 0, dwSize);
        if (nErr == 0 && nInit > 0) {
            errno = 0;
            if (pwrite(nFd, pInit, nInit, 0) != static_cast<ssize_t>(nInit)) nErr = errno != 0 ? errno : EIO;
        }
        if (nErr != 0) {
            shm_unlink(strPosixName.c_str());
            close(nFd);
            errno = nErr;
            return -1;
        }
        *pbFresh = true;
    }
    if (flock(nFd, LOCK_SH | LOCK_NB) != 0) {
        int nErr = errno;
        if (*pbFresh) shm_unlink(strPosixName.c_str());
        close(nFd);
        errno = nErr;
        return -1;
    }
    return nFd;
}

int LookAtNamedObject(const std::string& strPosixName) {
    const int nFd = OpenName(strPosixName, O_RDONLY, 0);
    if (nFd < 0) return -1;
    if (!IsOursAndPlain(nFd)) {
        close(nFd);
        errno = EACCES;
        return -1;
    }
    return nFd;
}

void LetGoNamedObject(int nFd, const std::string& strPosixName) {
    NameGuard guard(strPosixName);
    // Without the guard (it could not be opened) the object simply stays until the next
    // create or open finds it unheld.
    if (guard.IsHeld() && flock(nFd, LOCK_EX | LOCK_NB) == 0) shm_unlink(strPosixName.c_str());
    close(nFd);
}

// ---- Open-file-description locks --------------------------------------------------------------

namespace {

// A lock of nLength bytes at nOffset.
struct flock Bytes(short nType, off_t nOffset, off_t nLength) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = nType;
    fl.l_whence = SEEK_SET;
    fl.l_start = nOffset;
    fl.l_len = nLength;
    return fl;
}

}  // namespace

bool OfdLock(int nFd, short nType, off_t nOffset) {
    struct flock fl = Bytes(nType, nOffset, 1);
    return fcntl(nFd, F_OFD_SETLK, &fl) == 0;
}

bool OfdOthersHold(int nFd, off_t nOffset) { return OfdOthersHoldRange(nFd, nOffset, 1); }

bool OfdOthersHoldRange(int nFd, off_t nOffset, off_t nLength) {
    struct flock fl = Bytes(F_WRLCK, nOffset, nLength);
    if (fcntl(nFd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

}  // namespace QorPlatform::Posix
