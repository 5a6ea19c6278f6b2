// The literal peer's calls on Linux: the named-object convention that any program of this
// system follows, and no more of it. Name X is the object "/X" (mode 0600, this user's); every
// process that holds it keeps flock(LOCK_SH) on its own descriptor; one that nobody holds is a
// leftover that the next create or open removes. Creates, opens and closes of X run under
// flock(LOCK_EX) on "/X.lock", and the closer that can take LOCK_EX on X is its last holder and
// removes it. This peer writes no presence or holder marks of its own.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "LitOs.h"

namespace LitOs {

namespace {

struct Object {
    int nFd;
    std::string strName;       // "/X"
    volatile int32_t* plState;  // events: the state word
};

int OpenName(const std::string& strName, int nFlags) {
    return shm_open(strName.c_str(), nFlags | O_CLOEXEC | O_NONBLOCK, 0600);
}

bool OursAndPlain(int nFd) {
    struct stat st;
    return fstat(nFd, &st) == 0 && st.st_uid == geteuid() && S_ISREG(st.st_mode);
}

// flock(LOCK_EX) on "/X.lock" for the guard's lifetime. The guard goes with the last object of
// its name, so a guard locked after it was removed is not the one under the name: try again.
class Guard {
public:
    explicit Guard(const std::string& strName) : m_strName(strName), m_strGuard(strName + ".lock") {
        for (;;) {
            m_nFd = OpenName(m_strGuard, O_RDWR | O_CREAT);
            if (m_nFd < 0 || !OursAndPlain(m_nFd)) break;
            int nLocked;
            while ((nLocked = flock(m_nFd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (nLocked != 0) break;
            struct stat stLocked, stNow;
            const int nNow = OpenName(m_strGuard, O_RDONLY);
            const bool bSame = nNow >= 0 && fstat(m_nFd, &stLocked) == 0 && fstat(nNow, &stNow) == 0 &&
                               stLocked.st_ino == stNow.st_ino && stLocked.st_dev == stNow.st_dev;
            if (nNow >= 0) close(nNow);
            if (bSame) return;
            close(m_nFd);
        }
        if (m_nFd >= 0) close(m_nFd);
        m_nFd = -1;
    }
    ~Guard() {
        if (m_nFd < 0) return;
        const int nObject = OpenName(m_strName, O_RDONLY);
        if (nObject >= 0) {
            close(nObject);
        } else if (errno == ENOENT) {
            shm_unlink(m_strGuard.c_str());
        }
        close(m_nFd);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool Held() const { return m_nFd >= 0; }

private:
    std::string m_strName;
    std::string m_strGuard;
    int m_nFd = -1;
};

// The object under name, held (LOCK_SH) by a descriptor of its own; made with dwSize bytes
// (and the first word set to *plFirst) when bCreate and it is missing. -1 on failure.
int Hold(const std::string& strName, bool bCreate, uint32_t dwSize, const int32_t* plFirst) {
    Guard guard(strName);
    if (!guard.Held()) return -1;
    int nFd = OpenName(strName, O_RDWR);
    if (nFd >= 0) {
        if (!OursAndPlain(nFd)) {
            close(nFd);
            return -1;
        }
        if (flock(nFd, LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: a leftover
            shm_unlink(strName.c_str());
            close(nFd);
            nFd = -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    if (nFd < 0) {
        if (!bCreate) return -1;
        nFd = OpenName(strName, O_RDWR | O_CREAT | O_EXCL);
        if (nFd < 0) return -1;
        fchmod(nFd, 0600);
        bool bMade = posix_fallocate(nFd, 0, dwSize) == 0;
        if (bMade && plFirst != nullptr) bMade = pwrite(nFd, plFirst, sizeof *plFirst, 0) == sizeof *plFirst;
        if (!bMade) {
            shm_unlink(strName.c_str());
            close(nFd);
            return -1;
        }
    }
    if (flock(nFd, LOCK_SH | LOCK_NB) != 0) {
        close(nFd);
        return -1;
    }
    return nFd;
}

Handle NewObject(const std::string& strName, int nFd, volatile int32_t* plState) {
    return new Object{nFd, strName, plState};
}

Handle HoldEvent(const char* pszName, bool bCreate) {
    const std::string strName = std::string("/") + pszName;
    const int32_t lSignalled = 1;
    const int nFd = Hold(strName, bCreate, sizeof(int32_t), &lSignalled);
    if (nFd < 0) return nullptr;
    void* p = mmap(nullptr, sizeof(int32_t), PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
    Handle h = NewObject(strName, nFd, p == MAP_FAILED ? nullptr : static_cast<volatile int32_t*>(p));
    if (p == MAP_FAILED) {
        CloseObject(h);
        return nullptr;
    }
    return h;
}

std::map<void*, size_t> g_views;  // the peer is one thread

}  // namespace

Handle CreateMapping(const char* pszName, uint32_t dwSize) {
    const std::string strName = std::string("/") + pszName;
    const int nFd = Hold(strName, true, dwSize, nullptr);
    return nFd < 0 ? nullptr : NewObject(strName, nFd, nullptr);
}

Handle OpenMapping(const char* pszName) {
    const std::string strName = std::string("/") + pszName;
    const int nFd = Hold(strName, false, 0, nullptr);
    return nFd < 0 ? nullptr : NewObject(strName, nFd, nullptr);
}

void* MapView(Handle hMapping) {
    if (hMapping == nullptr) return nullptr;
    struct stat st;
    if (fstat(static_cast<Object*>(hMapping)->nFd, &st) != 0 || st.st_size <= 0) return nullptr;
    const size_t nSize = static_cast<size_t>(st.st_size);
    void* p = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<Object*>(hMapping)->nFd, 0);
    if (p == MAP_FAILED) return nullptr;
    g_views[p] = nSize;
    return p;
}

void UnmapView(void* pView) {
    const auto it = g_views.find(pView);
    if (it == g_views.end()) return;
    munmap(it->first, it->second);
    g_views.erase(it);
}

Handle CreateEventSignalled(const char* pszName) { return HoldEvent(pszName, true); }

Handle OpenEventAll(const char* pszName) { return HoldEvent(pszName, false); }

bool WaitSignalled(Handle hEvent, uint32_t dwMilliseconds) {
    const volatile int32_t* pl = static_cast<Object*>(hEvent)->plState;
    const uint32_t dwStart = TickMs();
    for (;;) {
        if (Load(pl) != 0) return true;
        if (TickMs() - dwStart >= dwMilliseconds) return false;
        usleep(1000);
    }
}

void CloseObject(Handle h) {
    if (h == nullptr) return;
    Object* p = static_cast<Object*>(h);
    if (p->plState != nullptr) munmap(const_cast<int32_t*>(p->plState), sizeof(int32_t));
    {
        Guard guard(p->strName);
        if (guard.Held() && flock(p->nFd, LOCK_EX | LOCK_NB) == 0) shm_unlink(p->strName.c_str());
        close(p->nFd);
    }
    delete p;
}

int32_t CompareExchange(volatile int32_t* pl, int32_t lExchange, int32_t lComparand) {
    __atomic_compare_exchange_n(pl, &lComparand, lExchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return lComparand;
}

int32_t Exchange(volatile int32_t* pl, int32_t lValue) { return __atomic_exchange_n(pl, lValue, __ATOMIC_SEQ_CST); }

int32_t Decrement(volatile int32_t* pl) { return __atomic_sub_fetch(pl, 1, __ATOMIC_SEQ_CST); }

void SleepMs(uint32_t dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec ts = {static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t TickMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000u + ts.tv_nsec / 1000000);
}

}  // namespace LitOs
