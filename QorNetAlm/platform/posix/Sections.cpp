// POSIX sections: a named object of the section's size, mapped whole; a handle's mark is a
// write lock on the byte at the mark's offset.
#include "QorNetAlm/platform/posix/NativeObject.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QorPlatform {

using Posix::As;

namespace {

// Builds sections on named POSIX objects. Creating and opening share one path here, which gets a
// descriptor for the object and wraps it in a handle, while the read-only open takes its own path.
// Later calls work through that descriptor: mapping reads the size from it, and marks are locks
// taken, dropped and probed on it. A mapped view is recorded with its length, and unmapping needs
// that record. On failure null is returned and the caller's existed flag stays unwritten.
Handle HoldSection(const char* pszName, bool bCreate, uint32_t dwSize, bool* pbExisted) {
    Posix::ArmExitStampLate();
    std::string strPosixName = Posix::PosixName(pszName);
    bool bFresh = false;
    int nFd = Posix::HoldNamedObject(strPosixName, bCreate, dwSize, nullptr, 0, &bFresh);
    if (nFd < 0) return nullptr;
    if (pbExisted != nullptr) *pbExisted = !bFresh;
    return Posix::NewNamedHandle(HandleRep::Kind::Section, strPosixName, nFd);
}

}  // namespace

Handle Native::CreateSection(const char* pszName, uint32_t dwSize, bool* pbExisted) {
    return HoldSection(pszName, true, dwSize, pbExisted);
}

Handle Native::OpenSection(const char* pszName) { return HoldSection(pszName, false, 0, nullptr); }

// Looks at the object instead of holding it, and passes the extra true to the handle it makes;
// nothing is created.
Handle Native::OpenSectionReadOnly(const char* pszName) {
    Posix::ArmExitStampLate();
    const std::string strPosixName = Posix::PosixName(pszName);
    const int nFd = Posix::LookAtNamedObject(strPosixName);
    if (nFd < 0) return nullptr;
    return Posix::NewNamedHandle(HandleRep::Kind::Section, strPosixName, nFd, true);
}

uint32_t Native::HolderMarkKey() { return static_cast<uint32_t>(getpid()); }

// Three answers: 1 when the lock is taken, 0 when another holder has it, -1 for any other error.
int Native::TryHolderMark(Handle hSection, int32_t lMark) {
    if (Posix::OfdLock(As(hSection)->nFd, F_WRLCK, lMark)) return 1;
    // A refused lock may be reported with either code, so both count as taken by another.
    return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

// Folds a conflict and an error into 0. The lock itself is the claim, so the claim pointer is
// always null and the release needs only the section and the mark.
int Native::ClaimHolderMark(Handle hSection, int32_t lMark, void** pClaim) {
    *pClaim = nullptr;
    return Posix::OfdLock(As(hSection)->nFd, F_WRLCK, lMark) ? 1 : 0;
}

void Native::ReleaseHolderMarkClaim(Handle hSection, int32_t lMark, void*) {
    Posix::OfdLock(As(hSection)->nFd, F_UNLCK, lMark);
}

// The length comes from the object itself, not from the caller, so an opener that doesn't know the
// size still maps the whole section.
void* Native::MapSection(Handle hSection, uint32_t* pdwSize, bool bWrite) {
    Posix::Object* pSection = As(hSection);
    struct stat st;
    // mmap refuses a zero length, and the upper bound keeps the size within 31 bits, so the cast
    // to uint32_t below loses nothing.
    if (fstat(pSection->nFd, &st) != 0 || st.st_size <= 0 || st.st_size > 0x7FFFFFFF) return nullptr;
    size_t nSize = static_cast<size_t>(st.st_size);
    // Allocated before the mapping, so running out of memory here leaves no view to undo.
    Posix::Object::View* pEntry = new (std::nothrow) Posix::Object::View{nullptr, nSize, nullptr};
    if (pEntry == nullptr) return nullptr;
    void* pView = mmap(nullptr, nSize, bWrite ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, pSection->nFd, 0);
    if (pView == MAP_FAILED) {
        delete pEntry;
        return nullptr;
    }
    pEntry->p = pView;
    Posix::KeepView(pSection, pEntry);
    if (pdwSize != nullptr) *pdwSize = static_cast<uint32_t>(nSize);
    return pView;
}

bool Native::UnmapSection(const void* pView) {
    // munmap needs the length, which only the record has; a pointer without a record gives false
    // and nothing is unmapped.
    Posix::Object::View* pEntry = Posix::TakeView(pView);
    if (pEntry == nullptr) return false;
    const bool bDone = munmap(const_cast<void*>(pView), pEntry->nSize) == 0;
    delete pEntry;
    return bDone;
}

std::string Native::NamedObjectProblem(const char* pszName, bool /*bSection*/) {
    const std::string strPosixName = Posix::PosixName(pszName);
    std::string strWhat = Posix::ForeignObject(strPosixName);
    // The object is asked about first and its ".lock" companion only if that gave no text.
    if (strWhat.empty()) strWhat = Posix::ForeignObject(strPosixName + ".lock");
    return strWhat;
}

std::string Native::NamedObjectOwner(const char* pszName, bool /*bSection*/) {
    return Posix::ForeignOwner(Posix::PosixName(pszName));
}

std::string Native::NameGuardHolder(const char* pszName) { return Posix::GuardHolder(Posix::PosixName(pszName)); }

bool Native::SectionHeldByOthers(Handle hSection) {
    const int nFd = As(hSection)->nFd;
    if (nFd < 0) return true;
    // Every holding handle keeps a write lock on the byte at its mark; this one's own is not seen.
    return Posix::OfdOthersHoldRange(nFd, kHolderMarkMin, off_t{kHolderMarkMax} - kHolderMarkMin + 1);
}

HolderState Native::SectionHolderState(Handle hSection, int32_t lMark) {
    const int nFd = As(hSection)->nFd;
    // With no descriptor there is nothing to ask, so the holder is taken to be alive.
    if (nFd < 0) return HolderState::Alive;
    return Posix::OfdOthersHold(nFd, lMark) ? HolderState::Alive : HolderState::Gone;
}

}  // namespace QorPlatform
