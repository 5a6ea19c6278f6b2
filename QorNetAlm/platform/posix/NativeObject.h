// The POSIX side's handle, and what its sources share among themselves.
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
#ifndef QORNETALM_PLATFORM_POSIX_NATIVEOBJECT_H
#define QORNETALM_PLATFORM_POSIX_NATIVEOBJECT_H

#include "QorNetAlm/platform/QorPlatformNative.h"

#include <sys/types.h>

#include <string>

namespace QorPlatform::Posix {

struct Object : HandleRep {
    int nFd = -1;
    std::string strPosixName;              // sections and events
    volatile int32_t* pnSignal = nullptr;  // events: the mapped state word
    void* pLibrary = nullptr;              // libraries
    bool bCreator = false;                 // events: made by CreatePresenceEvent
    bool bInherited = false;               // named objects: came through fork(), hold nothing
    bool bLookOnly = false;                // named objects: opened read-only, hold nothing
    Object* pPrev = nullptr;               // named objects: the list that fork() walks
    Object* pNext = nullptr;
    struct View {
        const void* p;
        size_t nSize;
        View* pNext;
    };
    View* pViews = nullptr;                // sections: the views mapped through it, for munmap
};

inline Object* As(Handle h) { return static_cast<Object*>(h); }

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits like GetTickCount (Time.cpp).
uint32_t MonotonicMs();

// ---- Named objects (NamedObjects.cpp) -------------------------------------------------------

std::string PosixName(const char* pszName);
// What lies under an object's name, if it is not a plain object of this user's: its kind and
// owner, for a diagnostic. Empty when nothing stands in the way.
std::string ForeignObject(const std::string& strPosixName);
// The owner's name of another user's plain object under the name ("uid N" when the system
// names none); empty when there is none, or it is this user's.
std::string ForeignOwner(const std::string& strPosixName);
// Who has held the name's guard for a while: "PATH is held by process PID (COMMAND[, stopped])",
// from /proc/locks, or empty.
std::string GuardHolder(const std::string& strPosixName);
// Whether some process holds the object under the name (its shared flock), seen in /proc/locks.
bool NamedObjectHeld(const std::string& strPosixName);
// Opens (and with bCreate creates) a named object and takes the holder's shared flock.
// A new object gets nInit bytes of pInit at its start before any peer can open it.
// *pbFresh tells whether a new object was made. Returns the descriptor or -1.
int HoldNamedObject(const std::string& strPosixName, bool bCreate, uint32_t dwSize, const void* pInit,
                    size_t nInit, bool* pbFresh);
void LetGoNamedObject(int nFd, const std::string& strPosixName);
// Opens an existing named object read-only, without its guard and without cleaning up a
// leftover: a descriptor that holds nothing, or -1 when no plain object of this user's is there.
int LookAtNamedObject(const std::string& strPosixName);
// A lock of one byte at nOffset of the description.
bool OfdLock(int nFd, short nType, off_t nOffset);
// Whether another description holds a lock on the byte that a write lock would meet. Unsure
// (the call failed): held.
bool OfdOthersHold(int nFd, off_t nOffset);
// The same for any byte of nLength from nOffset.
bool OfdOthersHoldRange(int nFd, off_t nOffset, off_t nLength);

// ---- Handles (Handles.cpp) ------------------------------------------------------------------

// The handle of a held object, listed for fork(); null (the object let go) when memory is short.
// bLookOnly: a descriptor of LookAtNamedObject, closed without letting go of anything.
Object* NewNamedHandle(HandleRep::Kind eKind, const std::string& strPosixName, int nFd, bool bLookOnly = false);
// The views of a section, kept for munmap: a view outlives its handle, as on Windows.
void KeepView(Object* pSection, Object::View* pEntry);
// Takes a view's entry out of whatever list holds it; null when it is nobody's.
Object::View* TakeView(const void* pView);

// ---- Unload (Libraries.cpp) -----------------------------------------------------------------

// Arms the exit stamp of the unload watch once more, after the program has started: called
// when the module first takes hold of something.
void ArmExitStampLate();

}  // namespace QorPlatform::Posix

#endif
