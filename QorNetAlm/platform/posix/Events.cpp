// POSIX events: a named object holding one 32-bit state word, 1 signalled, 0 not. A creator
// says so with a read lock on byte 0 for as long as its description lives.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QorPlatform {

using Posix::As;

namespace {

Handle HoldEvent(const char* pszName, bool bCreate) {
    Posix::ArmExitStampLate();
    std::string strPosixName = Posix::PosixName(pszName);
    bool bFresh = false;
    // A new event starts signalled, set before a peer can see it; an existing one keeps its state.
    const int32_t nSignalled = 1;
    int nFd = Posix::HoldNamedObject(strPosixName, bCreate, sizeof(int32_t), &nSignalled, sizeof nSignalled,
                                     &bFresh);
    if (nFd < 0) return nullptr;
    void* pView = mmap(nullptr, sizeof(int32_t), PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
    if (pView == MAP_FAILED) {
        Posix::LetGoNamedObject(nFd, strPosixName);
        return nullptr;
    }
    if (bCreate && !Posix::OfdLock(nFd, F_RDLCK, 0)) {
        munmap(pView, sizeof(int32_t));
        Posix::LetGoNamedObject(nFd, strPosixName);
        return nullptr;
    }
    Posix::Object* p = Posix::NewNamedHandle(HandleRep::Kind::Event, strPosixName, nFd);
    if (p == nullptr) {
        munmap(pView, sizeof(int32_t));
        return nullptr;
    }
    p->pnSignal = static_cast<volatile int32_t*>(pView);
    p->bCreator = bCreate;
    return p;
}

}  // namespace

Handle Native::CreatePresenceEvent(const char* pszName) { return HoldEvent(pszName, true); }

Handle Native::OpenPresenceEvent(const char* pszName) { return HoldEvent(pszName, false); }

Handle Native::OpenPresenceEventReadOnly(const char* pszName) {
    Posix::ArmExitStampLate();
    const std::string strPosixName = Posix::PosixName(pszName);
    const int nFd = Posix::LookAtNamedObject(strPosixName);
    if (nFd < 0) return nullptr;
    // One still being made may have no state word yet: as if it were not there.
    struct stat st;
    void* pView = MAP_FAILED;
    if (fstat(nFd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(int32_t))) {
        pView = mmap(nullptr, sizeof(int32_t), PROT_READ, MAP_SHARED, nFd, 0);
    }
    if (pView == MAP_FAILED) {
        close(nFd);
        return nullptr;
    }
    Posix::Object* p = Posix::NewNamedHandle(HandleRep::Kind::Event, strPosixName, nFd, true);
    if (p == nullptr) {
        munmap(pView, sizeof(int32_t));
        return nullptr;
    }
    p->pnSignal = static_cast<volatile int32_t*>(pView);
    return p;
}

bool Native::IsPresenceCreatorAlive(Handle hEvent) {
    const Posix::Object* p = As(hEvent);
    if (p->bCreator) return true;
    if (p->nFd < 0) return false;
    return Posix::OfdOthersHold(p->nFd, 0);
}

bool Native::IsPresenceEventHeld(Handle hEvent) {
    const Posix::Object* p = As(hEvent);
    return p->bCreator || Posix::NamedObjectHeld(p->strPosixName);
}

WaitResult Native::WaitEvent(Handle hEvent, uint32_t dwMilliseconds) {
    const Posix::Object* p = As(hEvent);
    uint32_t dwStart = Posix::MonotonicMs();
    for (;;) {
        if (__atomic_load_n(p->pnSignal, __ATOMIC_ACQUIRE) != 0) return WaitResult::Signalled;
        if (Posix::MonotonicMs() - dwStart >= dwMilliseconds) return WaitResult::TimedOut;
        usleep(1000);
    }
}

}  // namespace QorPlatform
