// What each operating system gives the platform layer: the primitives under QorPlatform.h.
//
// The shared sources (QorPlatform*.cpp beside this header) define every function of
// QorPlatform.h once: the argument checks, the calls a test can make fail, the test hooks and
// sinks. They reach the system only through the functions below, which exactly one of posix/
// and win32/ defines. Not part of the platform interface.
#ifndef QORNETALM_PLATFORM_QORPLATFORMNATIVE_H
#define QORNETALM_PLATFORM_QORPLATFORMNATIVE_H

#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/platform/QorPlatformDataFiles.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <new>
#include <string>

namespace QorPlatform {

// The head of every handle: each system's object adds its own fields behind it, and the
// shared side reads only these.
struct HandleRep {
    enum class Kind { Section, Event, Library, LogFile, DataFile } eKind;
    int32_t lMark = 0;  // sections: the holder mark
};

// A new handle of that kind, as the system's Object; when memory is short, fRelease lets go of
// what it would have held and the answer is null.
template <typename Object, typename F>
Object* NewHandle(HandleRep::Kind eKind, F fRelease) {
    Object* p = new (std::nothrow) Object;
    if (p == nullptr) {
        fRelease();
        return nullptr;
    }
    p->eKind = eKind;
    return p;
}

// Arguments come checked: names are not null, sizes are above 0, and a handle is not null and
// of the kind the call is for.
namespace Native {

// ---- Named shared memory ------------------------------------------------------------------

// A section handle without its holder mark: the shared side takes one through TryHolderMark
// and closes the handle when it gets none.
Handle CreateSection(const char* pszName, uint32_t dwSize, bool* pbExisted);
Handle OpenSection(const char* pszName);
Handle OpenSectionReadOnly(const char* pszName);
// This process's part of every mark it tries: below 2^22 for a live process.
uint32_t HolderMarkKey();
// 1 when hSection now carries lMark, 0 when another handle carries it, -1 to give up.
int TryHolderMark(Handle hSection, int32_t lMark);
void* MapSection(Handle hSection, uint32_t* pdwSize, bool bWrite);
// pView not null.
bool UnmapSection(const void* pView);
// lMark is a holder mark, and not hSection's own.
HolderState SectionHolderState(Handle hSection, int32_t lMark);
// hSection takes lMark's place beside its own mark, as TryHolderMark takes a mark: *pClaim
// receives what ReleaseHolderMarkClaim needs. 1 when taken (no live handle carries lMark),
// 0 when another handle carries it or the system cannot tell.
int ClaimHolderMark(Handle hSection, int32_t lMark, void** pClaim);
void ReleaseHolderMarkClaim(Handle hSection, int32_t lMark, void* pClaim);
bool SectionHeldByOthers(Handle hSection);
std::string NamedObjectProblem(const char* pszName, bool bSection);
std::string NamedObjectOwner(const char* pszName, bool bSection);
std::string NameGuardHolder(const char* pszName);

// ---- Named events -------------------------------------------------------------------------

Handle CreatePresenceEvent(const char* pszName);
Handle OpenPresenceEvent(const char* pszName);
Handle OpenPresenceEventReadOnly(const char* pszName);
bool IsPresenceCreatorAlive(Handle hEvent);
bool IsPresenceEventHeld(Handle hEvent);
WaitResult WaitEvent(Handle hEvent, uint32_t dwMilliseconds);

// ---- Handles of every kind ----------------------------------------------------------------

// Lets go of what the handle holds, then of the handle.
void CloseHandle(Handle h);
// Lets go of the handle alone: what it holds stays.
void DropHandle(Handle h);

// Detail::g_nForkGeneration of QorPlatform.h is defined on the system side, beside what moves it.

// ---- Run-time loading ---------------------------------------------------------------------

// A library's file name is kLibraryPrefix, its plain name, kLibrarySuffix.
extern const char kLibraryPrefix[];
extern const char kLibrarySuffix[];
// Whether a library's file name may carry its interface version after kLibrarySuffix.
extern const bool kVersionedLibraryNames;
// Whether a library may be freed from inside this module's unload handler.
extern const bool kFreeInUnload;
// Loads the library of that file name, searched as the system loader would search it. On
// failure *pstrWhy says where it was looked for and what the system answered, and *pbMissing
// (where given) whether the file itself was found nowhere, as against found and refused.
Handle LoadLibraryFile(const std::string& strFile, std::string* pstrWhy, bool* pbMissing);
void* FindSymbol(Handle hLibrary, const char* pszSymbol);
// Kept beside what runs it when the module is unloaded, so that a module that sets one always
// carries that code.
void SetUnloadHandler(void (*pfnUnload)());

// ---- Time ---------------------------------------------------------------------------------

void Sleep(uint32_t dwMilliseconds);
uint32_t TickCount();
LocalTime LocalNow();
uint16_t UtcMilliseconds();
// The calendar seconds and their UTC milliseconds, from one reading of the clock.
void ReadCalendarClock(int64_t* pnSeconds, uint16_t* pwMilliseconds);
// mktime of *ptmLocal, with the runtime's own rule for a failure.
bool MakeLocalTime(std::tm* ptmLocal, std::time_t* pt);
// t as local time; false when the runtime cannot convert it.
bool ToLocalTime(std::time_t t, std::tm* ptmLocal);

// ---- Log files ----------------------------------------------------------------------------

std::string LogFilePath(const char* pszName);
Handle OpenLogFile(const char* pszName, bool bAppend);
bool WriteLogFile(Handle hFile, const void* pData, size_t nBytes);

// ---- Mapped files -------------------------------------------------------------------------

void* MapFile(const char* pszPath, uint32_t dwSize, std::string* pstrError);
bool UnmapFile(void* pView, uint32_t dwSize);

// ---- Data files ---------------------------------------------------------------------------

Handle OpenDataFile(const char* pszPath, bool bCreate, std::string* pstrWhy);
bool WriteDataFileAt(Handle hFile, const void* pData, size_t nBytes, uint64_t qwAt, std::string* pstrWhy);
bool SetDataFileEnd(Handle hFile, uint64_t qwEnd, std::string* pstrWhy);
bool ReserveDataFile(Handle hFile, uint64_t qwAt, uint64_t qwBytes, std::string* pstrWhy);
bool FlushDataFile(Handle hFile, std::string* pstrWhy);
// strTo replaced by strFrom in one step that a machine crash does not undo.
bool MoveFileOver(const std::string& strFrom, const std::string& strTo, std::string* pstrWhy);
void RemoveFile(const std::string& strPath);
FolderState CheckFolder(const char* pszPath, std::string* pstrWhy);
[[noreturn]] void KillThisProcess();

// ---- User-facing channels -----------------------------------------------------------------

void ShowMessageBox(const char* pszText, const char* pszCaption);
void WriteDebugOutput(const char* pszText);

// ---- Memory probes ------------------------------------------------------------------------

// The system's own probe of nBytes at p (p not null, no wrap-around), without memory:
// readable and, with bWrite, writable too.
bool ProbeUncached(void* p, size_t nBytes, bool bWrite);
// The same for a word that is written and a range, at one cost where the system allows it.
void ProbeWordAndRange(void* pWord, size_t nWordBytes, void* p, size_t nBytes, bool bWrite, bool* pbWord,
                       bool* pbRange);
// The page size, a power of two.
uintptr_t PageSize();

}  // namespace Native
}  // namespace QorPlatform

#endif
