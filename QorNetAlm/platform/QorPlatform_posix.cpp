// POSIX side of the platform layer.
//
// Named objects: a POSIX shared-memory object "/<name>" per section or event. Every holder
// keeps a shared flock on its own descriptor for as long as it holds the object, so a holder
// that dies lets go by itself. The guard object "/<name>.lock" (owner-only, removed with the
// object) is held exclusively around create, open and close. Whoever takes the guard and then gets an
// exclusive flock on the object knows that nobody holds it: on close it removes the name, on
// create or open it treats the object as gone (a dead creator's leftover) and removes it.
//
// Marks and presence live in open-file-description locks on the same descriptors, which the
// system drops when the last descriptor of the description is closed or its process dies, and
// which do not meet the flocks: a section handle holds a write lock on the byte at its mark's
// offset, and an event's creator a read lock on byte 0. A fork child shares its parent's
// descriptions, so it closes its inherited descriptors at once and holds nothing of them.
#include "QorPlatform.h"
#include "QorPlatformShared.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#ifndef QORNETALM_LOG_DIR
#define QORNETALM_LOG_DIR "."
#endif

#ifdef QORNETALM_SHARE_WITH_GROUP
constexpr mode_t kObjectMode = 0660;
#else
constexpr mode_t kObjectMode = 0600;
#endif

namespace QorPlatform {

struct HandleRep {
    enum class Kind { Section, Event, Library, LogFile } eKind;
    int nFd = -1;
    std::string strPosixName;           // sections and events
    volatile int32_t* pnSignal = nullptr;  // events: the mapped state word
    void* pLibrary = nullptr;           // libraries
    int32_t lMark = 0;                  // sections: the holder mark
    bool bCreator = false;              // events: made by CreatePresenceEvent
    bool bInherited = false;            // named objects: came through fork(), hold nothing
    HandleRep* pPrev = nullptr;         // named objects: the list that fork() walks
    HandleRep* pNext = nullptr;
    struct View {
        const void* p;
        size_t nSize;
        View* pNext;
    };
    View* pViews = nullptr;             // sections: the views mapped through it, for munmap
};

// Arms the exit stamp of AtUnload once more, after the program has started (see UnloadWatch).
void ArmExitStampLate();

namespace {

using Test::Call;

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits like GetTickCount.
uint32_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t nMs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(nMs);
}

std::string PosixName(const char* pszName) { return std::string("/") + pszName; }

// Where the system keeps the objects that shm_open names.
constexpr char kShmDirectory[] = "/dev/shm";

// What lies under an object's name, if it is not a plain object of this user's: its kind and
// owner, for a diagnostic. Looked at without opening it or following a link.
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
    char szBuf[1024];
    struct passwd pw;
    struct passwd* pFound = nullptr;
    const char* pszUser = getpwuid_r(st.st_uid, &pw, szBuf, sizeof szBuf, &pFound) == 0 && pFound != nullptr
                              ? pw.pw_name
                              : "?";
    return strPath + " is " + pszKind + " owned by uid " + std::to_string(st.st_uid) + " (" + pszUser + ")";
}

// Says on the debug channel why a name was refused, naming what lies under it; not again and
// again the same, since a host polls its Init.
pthread_mutex_t g_reportMutex = PTHREAD_MUTEX_INITIALIZER;
char g_szLastReport[512] = "";

void ReportForeign(const std::string& strPosixName) {
    const int nErr = errno;
    try {
        std::string strWhat = ForeignObject(strPosixName);
        if (strWhat.empty()) strWhat = kShmDirectory + strPosixName + " cannot be used (" + std::strerror(nErr) + ")";
        const std::string strLine = "QorNetAlm: " + strWhat + ", not a shared-memory object of this user's: refused";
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

// Opens (and with bCreate creates) a named object and takes the holder's shared flock.
// A new object gets nInit bytes of pInit at its start before any peer can open it.
// *pbFresh tells whether a new object was made. Returns the descriptor or -1.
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

void LetGoNamedObject(int nFd, const std::string& strPosixName) {
    NameGuard guard(strPosixName);
    // Without the guard (it could not be opened) the object simply stays until the next
    // create or open finds it unheld.
    if (guard.IsHeld() && flock(nFd, LOCK_EX | LOCK_NB) == 0) shm_unlink(strPosixName.c_str());
    close(nFd);
}

// ---- Handles that fork() must disarm in the child -------------------------------------------

// Plain pointers under a plain mutex: nothing here has a destructor that could run before a
// host's last use. The views of a section handle hang off it, for munmap; views whose handle
// was closed first stay mapped, as on Windows, until they are unmapped.
pthread_mutex_t g_namedMutex = PTHREAD_MUTEX_INITIALIZER;
HandleRep* g_pNamedFirst = nullptr;

void ListNamed(HandleRep* p) {
    pthread_mutex_lock(&g_namedMutex);
    p->pNext = g_pNamedFirst;
    if (g_pNamedFirst != nullptr) g_pNamedFirst->pPrev = p;
    g_pNamedFirst = p;
    pthread_mutex_unlock(&g_namedMutex);
}

HandleRep::View* g_pOrphanViews = nullptr;

// Views still mapped through the handle outlive it, as on Windows.
void UnlistNamed(HandleRep* p) {
    pthread_mutex_lock(&g_namedMutex);
    while (p->pViews != nullptr) {
        HandleRep::View* pEntry = p->pViews;
        p->pViews = pEntry->pNext;
        pEntry->pNext = g_pOrphanViews;
        g_pOrphanViews = pEntry;
    }
    if (p->pPrev != nullptr) p->pPrev->pNext = p->pNext;
    if (p->pNext != nullptr) p->pNext->pPrev = p->pPrev;
    if (g_pNamedFirst == p) g_pNamedFirst = p->pNext;
    p->pPrev = p->pNext = nullptr;
    pthread_mutex_unlock(&g_namedMutex);
}

void BeforeFork() { pthread_mutex_lock(&g_namedMutex); }
void AfterForkParent() { pthread_mutex_unlock(&g_namedMutex); }
// The child's copies of the descriptors share the parent's descriptions, and with them its
// flocks, marks and presence: closing them here keeps every one of those the parent's alone
// (the descriptions live on in the parent). Only close() is called: the child has one thread.
void AfterForkChild() {
    for (HandleRep* p = g_pNamedFirst; p != nullptr; p = p->pNext) {
        if (p->nFd >= 0) close(p->nFd);
        p->nFd = -1;
        p->bInherited = true;
        p->bCreator = false;
    }
    Detail::g_nForkGeneration.fetch_add(1);
    pthread_mutex_unlock(&g_namedMutex);
}

[[maybe_unused]] const int g_nAtForkRegistered = pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);

// ---- Open-file-description locks --------------------------------------------------------------

// A lock of one byte at nOffset.
struct flock OneByte(short nType, off_t nOffset) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = nType;
    fl.l_whence = SEEK_SET;
    fl.l_start = nOffset;
    fl.l_len = 1;
    return fl;
}

bool OfdLock(int nFd, short nType, off_t nOffset) {
    struct flock fl = OneByte(nType, nOffset);
    return fcntl(nFd, F_OFD_SETLK, &fl) == 0;
}

// Whether another description holds a lock on the byte that a write lock would meet. Unsure
// (the call failed): held.
bool OfdOthersHold(int nFd, off_t nOffset) {
    struct flock fl = OneByte(F_WRLCK, nOffset);
    if (fcntl(nFd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

// A mark is a write lock on the byte at its offset (Detail::TakeHolderMark says which are tried).
int32_t TakeHolderMark(int nFd) {
    return Detail::TakeHolderMark(static_cast<uint32_t>(getpid()), [nFd](int32_t lMark) {
        if (OfdLock(nFd, F_WRLCK, lMark)) return 1;
        return errno == EAGAIN || errno == EACCES ? 0 : -1;
    });
}

Handle NewNamedHandle(HandleRep::Kind eKind, const std::string& strPosixName, int nFd) {
    HandleRep* p = new (std::nothrow) HandleRep;
    if (p == nullptr) {
        LetGoNamedObject(nFd, strPosixName);
        return nullptr;
    }
    p->eKind = eKind;
    p->nFd = nFd;
    p->strPosixName = strPosixName;
    if (eKind == HandleRep::Kind::Section) {
        p->lMark = TakeHolderMark(nFd);
        if (p->lMark == 0) {
            LetGoNamedObject(nFd, strPosixName);
            delete p;
            return nullptr;
        }
    }
    ListNamed(p);
    return p;
}

const void* MapWhole(Handle hSection, uint32_t* pdwSize, int nProt) {
    if (hSection == nullptr || hSection->eKind != HandleRep::Kind::Section) return nullptr;
    if (Seams::ShouldFail(Call::MapSection)) return nullptr;
    struct stat st;
    if (fstat(hSection->nFd, &st) != 0 || st.st_size <= 0 || st.st_size > 0x7FFFFFFF) return nullptr;
    size_t nSize = static_cast<size_t>(st.st_size);
    HandleRep::View* pEntry = new (std::nothrow) HandleRep::View{nullptr, nSize, nullptr};
    if (pEntry == nullptr) return nullptr;
    void* pView = mmap(nullptr, nSize, nProt, MAP_SHARED, hSection->nFd, 0);
    if (pView == MAP_FAILED) {
        delete pEntry;
        return nullptr;
    }
    pEntry->p = pView;
    pthread_mutex_lock(&g_namedMutex);
    pEntry->pNext = hSection->pViews;
    hSection->pViews = pEntry;
    pthread_mutex_unlock(&g_namedMutex);
    if (pdwSize != nullptr) *pdwSize = static_cast<uint32_t>(nSize);
    return pView;
}

}  // namespace

// ---- Named shared memory ------------------------------------------------------------------

Handle CreateSection(const char* pszName, uint32_t dwSize, bool* pbExisted) {
    if (pszName == nullptr || dwSize == 0 || Seams::ShouldFail(Call::CreateSection)) return nullptr;
    ArmExitStampLate();
    std::string strPosixName = PosixName(pszName);
    bool bFresh = false;
    int nFd = HoldNamedObject(strPosixName, true, dwSize, nullptr, 0, &bFresh);
    if (nFd < 0) return nullptr;
    if (pbExisted != nullptr) *pbExisted = !bFresh;
    return NewNamedHandle(HandleRep::Kind::Section, strPosixName, nFd);
}

Handle OpenSection(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenSection)) return nullptr;
    ArmExitStampLate();
    std::string strPosixName = PosixName(pszName);
    bool bFresh = false;
    int nFd = HoldNamedObject(strPosixName, false, 0, nullptr, 0, &bFresh);
    if (nFd < 0) return nullptr;
    return NewNamedHandle(HandleRep::Kind::Section, strPosixName, nFd);
}

void* MapSection(Handle hSection, uint32_t* pdwSize) {
    return const_cast<void*>(MapWhole(hSection, pdwSize, PROT_READ | PROT_WRITE));
}

const void* MapSectionReadOnly(Handle hSection, uint32_t* pdwSize) {
    return MapWhole(hSection, pdwSize, PROT_READ);
}

namespace {

// Takes the view's entry out of the list at *ppFirst; null when it is not there.
HandleRep::View* TakeView(HandleRep::View** ppFirst, const void* pView) {
    for (HandleRep::View** pp = ppFirst; *pp != nullptr; pp = &(*pp)->pNext) {
        if ((*pp)->p == pView) {
            HandleRep::View* pEntry = *pp;
            *pp = pEntry->pNext;
            return pEntry;
        }
    }
    return nullptr;
}

}  // namespace

bool UnmapSection(const void* pView) {
    if (pView == nullptr) return false;
    HandleRep::View* pEntry = nullptr;
    pthread_mutex_lock(&g_namedMutex);
    for (HandleRep* p = g_pNamedFirst; p != nullptr && pEntry == nullptr; p = p->pNext) {
        pEntry = TakeView(&p->pViews, pView);
    }
    if (pEntry == nullptr) pEntry = TakeView(&g_pOrphanViews, pView);
    pthread_mutex_unlock(&g_namedMutex);
    if (pEntry == nullptr) return false;
    const bool bDone = munmap(const_cast<void*>(pView), pEntry->nSize) == 0;
    delete pEntry;
    return bDone;
}

std::string NamedObjectProblem(const char* pszName, bool /*bSection*/) {
    if (pszName == nullptr) return std::string();
    const std::string strPosixName = PosixName(pszName);
    std::string strWhat = ForeignObject(strPosixName);
    if (strWhat.empty()) strWhat = ForeignObject(strPosixName + ".lock");
    return strWhat;
}

int32_t SectionHolderMark(Handle hSection) {
    return hSection != nullptr && hSection->eKind == HandleRep::Kind::Section ? hSection->lMark : 0;
}

HolderState SectionHolderState(Handle hSection, int32_t lMark) {
    if (hSection == nullptr || hSection->eKind != HandleRep::Kind::Section || hSection->nFd < 0 ||
        !IsHolderMark(lMark) || lMark == hSection->lMark) {
        return HolderState::Alive;
    }
    return OfdOthersHold(hSection->nFd, lMark) ? HolderState::Alive : HolderState::Gone;
}

// ---- Named events -------------------------------------------------------------------------
//
// An event is a named object holding one 32-bit state word: 1 signalled, 0 not.

namespace {

Handle HoldEvent(const char* pszName, bool bCreate) {
    ArmExitStampLate();
    std::string strPosixName = PosixName(pszName);
    bool bFresh = false;
    // A new event starts signalled, set before a peer can see it; an existing one keeps its state.
    const int32_t nSignalled = 1;
    int nFd = HoldNamedObject(strPosixName, bCreate, sizeof(int32_t), &nSignalled, sizeof nSignalled, &bFresh);
    if (nFd < 0) return nullptr;
    void* pView = mmap(nullptr, sizeof(int32_t), PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
    if (pView == MAP_FAILED) {
        LetGoNamedObject(nFd, strPosixName);
        return nullptr;
    }
    // A creator says so on byte 0 for as long as its description lives.
    if (bCreate && !OfdLock(nFd, F_RDLCK, 0)) {
        munmap(pView, sizeof(int32_t));
        LetGoNamedObject(nFd, strPosixName);
        return nullptr;
    }
    Handle h = NewNamedHandle(HandleRep::Kind::Event, strPosixName, nFd);
    if (h == nullptr) {
        munmap(pView, sizeof(int32_t));
        return nullptr;
    }
    h->pnSignal = static_cast<volatile int32_t*>(pView);
    h->bCreator = bCreate;
    return h;
}

}  // namespace

Handle CreatePresenceEvent(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::CreatePresenceEvent)) return nullptr;
    return HoldEvent(pszName, true);
}

Handle OpenPresenceEvent(const char* pszName) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenPresenceEvent)) return nullptr;
    return HoldEvent(pszName, false);
}

bool IsPresenceCreatorAlive(Handle hEvent) {
    if (hEvent == nullptr || hEvent->eKind != HandleRep::Kind::Event) return false;
    if (hEvent->bCreator) return true;
    if (hEvent->nFd < 0) return false;
    return OfdOthersHold(hEvent->nFd, 0);
}

WaitResult WaitEvent(Handle hEvent, uint32_t dwMilliseconds) {
    if (hEvent == nullptr || hEvent->eKind != HandleRep::Kind::Event ||
        Seams::ShouldFail(Call::WaitEvent)) {
        return WaitResult::Failed;
    }
    uint32_t dwStart = MonotonicMs();
    for (;;) {
        if (__atomic_load_n(hEvent->pnSignal, __ATOMIC_ACQUIRE) != 0) return WaitResult::Signalled;
        if (MonotonicMs() - dwStart >= dwMilliseconds) return WaitResult::TimedOut;
        usleep(1000);
    }
}

void CloseHandle(Handle h) {
    if (h == nullptr) return;
    switch (h->eKind) {
        case HandleRep::Kind::Event:
            if (h->pnSignal != nullptr) munmap(const_cast<int32_t*>(h->pnSignal), sizeof(int32_t));
            [[fallthrough]];
        case HandleRep::Kind::Section:
            UnlistNamed(h);
            // An inherited handle's descriptor went at fork(); the object is the parent's.
            if (!h->bInherited) LetGoNamedObject(h->nFd, h->strPosixName);
            break;
        case HandleRep::Kind::Library:
            if (h->pLibrary != nullptr) dlclose(h->pLibrary);
            break;
        case HandleRep::Kind::LogFile:
            if (h->nFd >= 0) close(h->nFd);
            break;
    }
    delete h;
}

// ---- Run-time loading ---------------------------------------------------------------------

namespace {

std::string ExecutableDirectory() {
    char szPath[4096];
    ssize_t n = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0) return std::string();
    std::string strPath(szPath, static_cast<size_t>(n));
    std::string::size_type nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

std::string ModuleDirectory() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ExecutableDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string strPath(info.dli_fname);
    std::string::size_type nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

}  // namespace

std::string LibraryFileName(const char* pszPlainName) {
    if (pszPlainName == nullptr) return std::string();
    return std::string("lib") + pszPlainName + ".so";
}

Handle LoadLibraryByName(const char* pszPlainName) {
    if (pszPlainName == nullptr || Seams::ShouldFail(Call::LoadLibraryByName)) return nullptr;
    ArmExitStampLate();
    std::string strFile = Seams::LibraryRedirect(pszPlainName);
    if (strFile.empty()) strFile = LibraryFileName(pszPlainName);
    void* pLibrary = nullptr;
    // The executable's own folder first, as the Windows loader does, then the folder of the
    // module that holds this code (an installed library finds the data client installed beside
    // it). Neither depends on a run path, which dlopen ignores when a sanitizer's wrapper is
    // its caller.
    if (strFile.find('/') == std::string::npos) {
        for (const std::string& strDir : {ExecutableDirectory(), ModuleDirectory()}) {
            if (strDir.empty() || pLibrary != nullptr) continue;
            std::string strLocal = strDir + "/" + strFile;
            if (access(strLocal.c_str(), F_OK) == 0) pLibrary = dlopen(strLocal.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    if (pLibrary == nullptr) pLibrary = dlopen(strFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == nullptr) return nullptr;
    HandleRep* p = new (std::nothrow) HandleRep;
    if (p == nullptr) {
        dlclose(pLibrary);
        return nullptr;
    }
    p->eKind = HandleRep::Kind::Library;
    p->pLibrary = pLibrary;
    return p;
}

void* FindSymbol(Handle hLibrary, const char* pszSymbol) {
    if (hLibrary == nullptr || hLibrary->eKind != HandleRep::Kind::Library) return nullptr;
    return dlsym(hLibrary->pLibrary, pszSymbol);
}

void FreeLibrary(Handle hLibrary) {
    if (hLibrary != nullptr && hLibrary->eKind == HandleRep::Kind::Library) CloseHandle(hLibrary);
}

void ForgetLibrary(Handle hLibrary) {
    if (hLibrary != nullptr && hLibrary->eKind == HandleRep::Kind::Library) delete hLibrary;
}

// ---- Process life --------------------------------------------------------------------------

namespace {

std::atomic<void (*)()> g_pfnUnload{nullptr};

// Runs the unload handler from this module's static destruction, unless the process is
// exiting. At exit every registered destructor runs, newest first, whatever module registered
// it; at dlclose only the module's own. So an entry registered for no module, right after this
// object, runs before it at exit and never at dlclose: it stamps a word, through a function of
// the C library that outlives this module, in memory that outlives it too (a page of its own,
// kept for the process's life: one per load of the module).
class UnloadWatch {
public:
    UnloadWatch() : m_ptExit(nullptr) {
        void* p = mmap(nullptr, sizeof(time_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) m_ptExit = static_cast<time_t*>(p);  // zero-filled
    }
    ~UnloadWatch() {
        if (m_ptExit == nullptr || *m_ptExit != 0) return;  // exiting, or unsure
        if (void (*pfn)() = g_pfnUnload.load()) pfn();
    }
    void ArmExitStamp() {
        if (m_ptExit == nullptr) return;
        auto pfnStamp = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&time));
        // Keyed to the page, which no module's unload names: only exit runs it. (Keyed to no
        // module at all, some runtimes would take it for an atexit entry and drop its argument.)
        if (abi::__cxa_atexit(pfnStamp, m_ptExit, m_ptExit) != 0) m_ptExit = nullptr;
    }
    UnloadWatch(const UnloadWatch&) = delete;
    UnloadWatch& operator=(const UnloadWatch&) = delete;

private:
    time_t* m_ptExit;
};

UnloadWatch g_unloadWatch;
// After g_unloadWatch's destructor is registered, so that it runs first at exit: enough for a
// module that is opened while the program runs.
[[maybe_unused]] const bool g_bExitStampArmed = (g_unloadWatch.ArmExitStamp(), true);
// A module the program was linked with is set up before the C library registers the exit step
// that finalises modules, so that step runs before any entry of the module's own set-up. The
// stamp is armed again when the module first takes hold of something, which is after it.
std::atomic<bool> g_bLateStampArmed{false};

}  // namespace

void ArmExitStampLate() {
    if (!g_bLateStampArmed.exchange(true)) g_unloadWatch.ArmExitStamp();
}

void AtUnload(void (*pfnUnload)()) { g_pfnUnload.store(pfnUnload); }

// ---- Time ---------------------------------------------------------------------------------

void Sleep(uint32_t dwMilliseconds) {
    if (Test::SleepHook pfnHook = Seams::SleepHook()) {
        pfnHook(dwMilliseconds);
        return;
    }
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = dwMilliseconds / 1000;
    ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t TickCount() {
    if (Test::TickSource pfnSource = Seams::TickSource()) return pfnSource();
    return MonotonicMs();
}

LocalTime LocalNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tzset();
    struct tm tmLocal;
    time_t t = ts.tv_sec;
    LocalTime lt{};
    if (localtime_r(&t, &tmLocal) == nullptr) return lt;
    lt.nYear = tmLocal.tm_year + 1900;
    lt.nMonth = tmLocal.tm_mon + 1;
    lt.nDay = tmLocal.tm_mday;
    lt.nHour = tmLocal.tm_hour;
    lt.nMinute = tmLocal.tm_min;
    lt.nSecond = tmLocal.tm_sec;
    lt.nMilliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000L);
    return lt;
}

uint16_t UtcMilliseconds() {
    if (Test::UtcMsSource pfnSource = Seams::UtcMsSource()) return pfnSource();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint16_t>(ts.tv_nsec / 1000000L);
}

int64_t CalendarNow() {
    if (Test::CalendarSource pfnSource = Seams::CalendarSource()) return pfnSource();
    return static_cast<int64_t>(time(nullptr));
}

void CalendarNowWithMilliseconds(int64_t* pnSeconds, uint16_t* pwMilliseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    Test::CalendarSource pfnCalendar = Seams::CalendarSource();
    Test::UtcMsSource pfnMs = Seams::UtcMsSource();
    *pnSeconds = pfnCalendar != nullptr ? pfnCalendar() : static_cast<int64_t>(ts.tv_sec);
    *pwMilliseconds = pfnMs != nullptr ? pfnMs() : static_cast<uint16_t>(ts.tv_nsec / 1000000L);
}

bool MakeLocalCalendar(int32_t nYear, int32_t nMonth, int32_t nDay, int32_t nHour,
                       int32_t nMinute, int32_t nSecond, int64_t* pSeconds) {
    struct tm tmLocal;
    std::memset(&tmLocal, 0, sizeof tmLocal);
    tmLocal.tm_year = nYear - 1900;
    tmLocal.tm_mon = nMonth - 1;
    tmLocal.tm_mday = nDay;
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
    tmLocal.tm_isdst = -1;
    errno = 0;
    time_t t = mktime(&tmLocal);
    // -1 is also a valid time (one second before the epoch); errno tells them apart.
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    *pSeconds = static_cast<int64_t>(t);
    return true;
}

bool FormatLocalCalendar(int64_t nSeconds, const char* pszPattern, std::string* pstrOut) {
    pstrOut->clear();
    tzset();
    time_t t = static_cast<time_t>(nSeconds);
    struct tm tmLocal;
    if (localtime_r(&t, &tmLocal) == nullptr) return false;
    char szBuf[256];
    size_t n = strftime(szBuf, sizeof szBuf, pszPattern, &tmLocal);
    pstrOut->assign(szBuf, n);
    return true;
}

// ---- Log files ----------------------------------------------------------------------------

std::string LogFilePath(const char* pszName) {
    if (pszName == nullptr) return std::string();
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

Handle OpenLogFile(const char* pszName, bool bAppend) {
    if (pszName == nullptr || Seams::ShouldFail(Call::OpenLogFile)) return nullptr;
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
    HandleRep* p = new (std::nothrow) HandleRep;
    if (p == nullptr) {
        close(nFd);
        return nullptr;
    }
    p->eKind = HandleRep::Kind::LogFile;
    p->nFd = nFd;
    return p;
}

bool WriteLogFile(Handle hFile, const void* pData, size_t nBytes) {
    if (hFile == nullptr || hFile->eKind != HandleRep::Kind::LogFile) return false;
    const char* p = static_cast<const char*>(pData);
    while (nBytes > 0) {
        ssize_t n = write(hFile->nFd, p, nBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        nBytes -= static_cast<size_t>(n);
    }
    return true;
}

void CloseLogFile(Handle hFile) {
    if (hFile != nullptr && hFile->eKind == HandleRep::Kind::LogFile) CloseHandle(hFile);
}

// ---- User-facing channels -----------------------------------------------------------------

namespace {

// One whole line per call; stderr is unbuffered and one write keeps lines from interleaving.
void WriteStderrLine(const std::string& strLine) {
    const char* p = strLine.data();
    size_t n = strLine.size();
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

void ShowMessageBox(const char* pszText, const char* pszCaption) {
    if (Test::TextSink pfnSink = Seams::MessageBoxSink()) {
        pfnSink(pszText, pszCaption);
        return;
    }
    WriteStderrLine(std::string(pszCaption != nullptr ? pszCaption : "") + ": " +
                    (pszText != nullptr ? pszText : "") + "\n");
}

void WriteDebugOutput(const char* pszText) {
    if (Test::TextSink pfnSink = Seams::DebugOutputSink()) {
        pfnSink(pszText, "");
        return;
    }
    std::string strLine(pszText != nullptr ? pszText : "");
    if (strLine.empty() || strLine.back() != '\n') strLine += '\n';
    WriteStderrLine(strLine);
}

// ---- Memory probe -------------------------------------------------------------------------

namespace Detail {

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

}  // namespace Detail
}  // namespace QorPlatform
