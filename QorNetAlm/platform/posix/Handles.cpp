// The POSIX side's handles: their life, the list of named ones that fork() disarms in a child,
// the views mapped through sections, and the closing of every kind.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace QorPlatform {

// Moved on only by the fork handler below.
std::atomic<uint32_t> Detail::g_nForkGeneration{0};

namespace Posix {
namespace {

// Plain pointers under a plain mutex: nothing here has a destructor that could run before a
// host's last use. The views of a section handle hang off it, for munmap; views whose handle
// was closed first stay mapped, as on Windows, until they are unmapped.
pthread_mutex_t g_namedMutex = PTHREAD_MUTEX_INITIALIZER;
Object* g_pNamedFirst = nullptr;

void ListNamed(Object* p) {
    pthread_mutex_lock(&g_namedMutex);
    p->pNext = g_pNamedFirst;
    if (g_pNamedFirst != nullptr) g_pNamedFirst->pPrev = p;
    g_pNamedFirst = p;
    pthread_mutex_unlock(&g_namedMutex);
}

Object::View* g_pOrphanViews = nullptr;

// Views still mapped through the handle outlive it, as on Windows.
void UnlistNamed(Object* p) {
    pthread_mutex_lock(&g_namedMutex);
    while (p->pViews != nullptr) {
        Object::View* pEntry = p->pViews;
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
    for (Object* p = g_pNamedFirst; p != nullptr; p = p->pNext) {
        if (p->nFd >= 0) close(p->nFd);
        p->nFd = -1;
        p->bInherited = true;
        p->bCreator = false;
    }
    Detail::g_nForkGeneration.fetch_add(1);
    pthread_mutex_unlock(&g_namedMutex);
}

[[maybe_unused]] const int g_nAtForkRegistered = pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);

}  // namespace

Object* NewNamedHandle(HandleRep::Kind eKind, const std::string& strPosixName, int nFd, bool bLookOnly) {
    Object* p = NewHandle<Object>(eKind, [&] {
        if (bLookOnly) {
            close(nFd);
        } else {
            LetGoNamedObject(nFd, strPosixName);
        }
    });
    if (p == nullptr) return nullptr;
    p->nFd = nFd;
    p->bLookOnly = bLookOnly;
    p->strPosixName = strPosixName;
    ListNamed(p);
    return p;
}

void KeepView(Object* pSection, Object::View* pEntry) {
    pthread_mutex_lock(&g_namedMutex);
    pEntry->pNext = pSection->pViews;
    pSection->pViews = pEntry;
    pthread_mutex_unlock(&g_namedMutex);
}

namespace {

// Takes the view's entry out of the list at *ppFirst; null when it is not there.
Object::View* TakeViewFrom(Object::View** ppFirst, const void* pView) {
    for (Object::View** pp = ppFirst; *pp != nullptr; pp = &(*pp)->pNext) {
        if ((*pp)->p == pView) {
            Object::View* pEntry = *pp;
            *pp = pEntry->pNext;
            return pEntry;
        }
    }
    return nullptr;
}

}  // namespace

Object::View* TakeView(const void* pView) {
    Object::View* pEntry = nullptr;
    pthread_mutex_lock(&g_namedMutex);
    for (Object* p = g_pNamedFirst; p != nullptr && pEntry == nullptr; p = p->pNext) {
        pEntry = TakeViewFrom(&p->pViews, pView);
    }
    if (pEntry == nullptr) pEntry = TakeViewFrom(&g_pOrphanViews, pView);
    pthread_mutex_unlock(&g_namedMutex);
    return pEntry;
}

}  // namespace Posix

void Native::CloseHandle(Handle h) {
    Posix::Object* p = Posix::As(h);
    switch (p->eKind) {
        case HandleRep::Kind::Event:
            if (p->pnSignal != nullptr) munmap(const_cast<int32_t*>(p->pnSignal), sizeof(int32_t));
            [[fallthrough]];
        case HandleRep::Kind::Section:
            Posix::UnlistNamed(p);
            // An inherited handle's descriptor went at fork(); the object is the parent's. One
            // that only looked leaves the name as it found it.
            if (p->bInherited) break;
            if (p->bLookOnly) {
                close(p->nFd);
            } else {
                Posix::LetGoNamedObject(p->nFd, p->strPosixName);
            }
            break;
        case HandleRep::Kind::Library:
            if (p->pLibrary != nullptr) dlclose(p->pLibrary);
            break;
        case HandleRep::Kind::LogFile:
        case HandleRep::Kind::DataFile:
            if (p->nFd >= 0) close(p->nFd);
            break;
    }
    delete p;
}

void Native::DropHandle(Handle h) { delete Posix::As(h); }

}  // namespace QorPlatform
