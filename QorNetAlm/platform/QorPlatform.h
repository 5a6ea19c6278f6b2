// What the library needs of the operating system, and nothing more.
//
// Every function here is defined once, in the QorPlatform*.cpp files beside this header, over
// the primitives of QorPlatformNative.h that exactly one of posix/ and win32/ gives. On Windows
// each call is the Win32 function of the same purpose (CreateFileMappingA, OpenEventA,
// LoadLibraryA, MessageBoxA, OutputDebugStringA, ...). The POSIX side gives the same behaviour
// natively.
//
// Lifetime of named objects (sections and events) is the Windows one on both sides: an object
// lives exactly as long as some process holds a handle to it. When the last holder closes or
// dies it is gone, and the next Open fails as "not created". Creating an object that exists
// returns the existing one unchanged; nothing ever unlinks or replaces an object that another
// process still holds, so a re-creating host and its peers always share one object.
//
// POSIX mapping: a named object is a POSIX shared-memory object of the same name, mode 0600
// (0660 with QORNETALM_SHARE_WITH_GROUP), refused when another user owns it. Every holder keeps
// a shared flock on its own descriptor; a per-name guard object serialises create, open and the
// last close, and whoever finds no holder left unlinks the object.
#ifndef QORNETALM_PLATFORM_QORPLATFORM_H
#define QORNETALM_PLATFORM_QORPLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace QorPlatform {

// An opaque kernel handle: a section, an event or a loaded library. Null means none.
struct HandleRep;
using Handle = HandleRep*;

// ---- Named shared memory ------------------------------------------------------------------

// Creates the section, or opens it when it exists (then its size is the existing one, and
// *pbExisted, when given, is true). The memory is reserved up front, so a full system is a
// failed create, not a fault later.
Handle CreateSection(const char* pszName, uint32_t dwSize, bool* pbExisted = nullptr);
// Opens an existing section; null when no process holds one of that name.
Handle OpenSection(const char* pszName);
// Opens an existing section for looking only, for observers that must change nothing: no
// leftover is cleaned up, no guard is created or taken and no holder mark is set. On POSIX the
// handle holds nothing: the name may go while it is open, its views staying valid, and its
// close removes nothing (on Windows it keeps the object while open, as every handle does).
// Only MapSectionReadOnly maps it. Null when there is no plain object of this user's of that
// name.
Handle OpenSectionReadOnly(const char* pszName);
// Maps the whole section read-write. *pdwSize (optional) receives the mapped size.
void* MapSection(Handle hSection, uint32_t* pdwSize);
// Maps the whole section read-only, for observers that must not change anything.
const void* MapSectionReadOnly(Handle hSection, uint32_t* pdwSize);
bool UnmapSection(const void* pView);

// Holder marks. Every section handle carries a mark, a number from kHolderMarkMin to
// kHolderMarkMax that no other live handle of the same section carries. A holder that writes
// its mark into a word of the section can later be asked after by anyone who holds the
// section: the mark is gone as soon as its handle is closed or its process ends, however it
// ends. A process stopped by a debugger or a signal still holds its marks.
constexpr int32_t kHolderMarkMin = 0x40000000;
constexpr int32_t kHolderMarkMax = 0x7FFFFFFF;
inline bool IsHolderMark(int32_t l) { return l >= kHolderMarkMin; }
// The mark of this handle; 0 for a null handle.
int32_t SectionHolderMark(Handle hSection);
enum class HolderState { Alive, Gone };
// Whether the handle that carries lMark still holds the section. An answer the system cannot
// give for sure is Alive: a live holder is never reported gone.
HolderState SectionHolderState(Handle hSection, int32_t lMark);
// Runs pfnStep(pContext) while hSection stands in for the gone holder of lMark: for as long as
// the step runs, no handle, new or old, can carry lMark, so a word that reads lMark then is
// certainly the gone holder's. false without running the step when a live handle carries lMark
// (or the system cannot tell); else what the step returned.
bool WithGoneHolderMark(Handle hSection, int32_t lMark, bool (*pfnStep)(void*), void* pContext);
// Whether some handle other than this one holds the section (carries a mark). false means a
// leftover of holders that are all gone; an answer the system cannot give for sure is true.
bool SectionHeldByOthers(Handle hSection);

// Why this user cannot use the name of a section (bSection) or an event: what lies under it,
// with its kind and owner where the system tells. Empty when nothing stands in the way. Looks
// without opening anything that could block and without following links. For messages: a
// refused create or open says the same on the debug channel itself.
std::string NamedObjectProblem(const char* pszName, bool bSection);
// The owner of another user's object under the name, which this user cannot use: the account
// name where the system tells ("root"; on Windows, which names none, "another user"). Empty
// when the name is free or this user's.
std::string NamedObjectOwner(const char* pszName, bool bSection);
// The process that has held the guard of a name's creates, opens and closes for a while (seen
// holding it twice, 50 ms apart), for messages: "PATH is held by process PID (COMMAND[,
// stopped])". Empty when nobody does, or where names have no such guard (Windows).
std::string NameGuardHolder(const char* pszName);

// ---- Named events (manual reset) ----------------------------------------------------------

// Creates the event signalled, or opens it unchanged when it exists. The handle also makes its
// process a creator of the event for as long as it is held.
Handle CreatePresenceEvent(const char* pszName);
// Opens an existing event; null when no process holds one of that name.
Handle OpenPresenceEvent(const char* pszName);
// Opens an existing event for looking only, as OpenSectionReadOnly does a section: for
// IsPresenceCreatorAlive and WaitEvent. Null when there is none.
Handle OpenPresenceEventReadOnly(const char* pszName);
// Whether some live process holds the event through CreatePresenceEvent: an event that only
// openers keep existing has outlived its creators.
bool IsPresenceCreatorAlive(Handle hEvent);
// Whether some process holds the event at all, as a real-time host of another build does that
// makes only the plain event: false for a leftover that nobody holds (POSIX; on Windows an
// event that can be looked at is held).
bool IsPresenceEventHeld(Handle hEvent);

enum class WaitResult { Signalled, TimedOut, Failed };
WaitResult WaitEvent(Handle hEvent, uint32_t dwMilliseconds);

// Closes a section or event handle. Null is ignored.
void CloseHandle(Handle h);

// ---- Process life --------------------------------------------------------------------------

// How many fork() calls separate this process from the one that was started: 0 unless this
// is a forked child. The handles a child inherits still close harmlessly, but hold nothing: the
// parent's objects, locks and marks stay the parent's alone. Inline: the queue asks on every
// operation.
namespace Detail {
extern std::atomic<uint32_t> g_nForkGeneration;
}  // namespace Detail
inline uint32_t ForkGeneration() { return Detail::g_nForkGeneration.load(std::memory_order_relaxed); }
// pfnUnload runs when the module that holds this code is unloaded while its process goes on,
// never at process exit: then other threads may still be inside the module and other modules
// may be gone already, so nothing is released and the system takes everything back itself.
// One handler per module; a second call replaces the first.
void AtUnload(void (*pfnUnload)());

// ---- Run-time loading ---------------------------------------------------------------------

// The file name of a library by its plain name: "QorClientD" -> "QorClientD.dll" on Windows,
// "libQorClientD.so" on POSIX.
std::string LibraryFileName(const char* pszPlainName);
// Loads a library by plain name: from the executable's own folder first, as the Windows loader
// does, then through the system's normal search. Null on failure.
Handle LoadLibraryByName(const char* pszPlainName);
// The same for a library that carries its interface version in its file name where the system
// names libraries so ("QorNetAlm", "0.1" -> "libQorNetAlm.so.0.1" on POSIX, the name the
// runtime package installs): that file first and, where it is not found, LoadLibraryByName, with
// its error when neither is there. Windows names are unversioned: LoadLibraryByName alone. A
// redirected name loads its redirect alone, and the load counts as one LoadLibraryByName call
// for QorTest::FailNext.
Handle LoadLibraryByVersion(const char* pszPlainName, const char* pszVersion);
// Why this thread's last LoadLibraryByName or LoadLibraryByVersion failed: the file, where it
// was looked for and the system's own reason (dlerror, GetLastError). Empty after a load that
// succeeded.
std::string LastLoadError();
void* FindSymbol(Handle hLibrary, const char* pszSymbol);
void FreeLibrary(Handle hLibrary);
// Gives up the handle but leaves the library loaded, for when unloading it is not safe.
void ForgetLibrary(Handle hLibrary);
// From inside an AtUnload handler: frees the library where the system allows an unload there
// (POSIX: a dlclose nested in another dlclose is run by the loader in turn), else forgets it
// (Windows: the handler runs under the loader lock, where FreeLibrary of another module is
// unsafe).
void ReleaseLibraryInUnload(Handle hLibrary);

// ---- Time ---------------------------------------------------------------------------------

// Sleep(0) yields the rest of the time slice.
void Sleep(uint32_t dwMilliseconds);
// Milliseconds since an arbitrary start, wrapping at 32 bits (GetTickCount).
uint32_t TickCount();

struct LocalTime {
    int32_t nYear;    // four digits
    int32_t nMonth;   // 1 to 12
    int32_t nDay;     // 1 to 31
    int32_t nHour;
    int32_t nMinute;
    int32_t nSecond;
    int32_t nMilliseconds;
};
// The present local wall-clock time with its milliseconds, one reading (GetLocalTime).
LocalTime LocalNow();
// The millisecond field of the present UTC time (GetSystemTime), 0 to 999.
uint16_t UtcMilliseconds();
// The present calendar time in whole seconds since the epoch.
int64_t CalendarNow();
// Both of the above from one reading of the clock, for a time stamp whose milliseconds belong to
// its seconds.
void CalendarNowWithMilliseconds(int64_t* pnSeconds, uint16_t* pwMilliseconds);
// Local components to calendar seconds, as mktime with the daylight flag -1. false when the
// components cannot be converted.
bool MakeLocalCalendar(int32_t nYear, int32_t nMonth, int32_t nDay, int32_t nHour,
                       int32_t nMinute, int32_t nSecond, int64_t* pSeconds);
// Calendar seconds as local time, written by a strftime pattern. false when the conversion
// fails; *pstrOut is then empty.
bool FormatLocalCalendar(int64_t nSeconds, const char* pszPattern, std::string* pstrOut);

// ---- Log files ----------------------------------------------------------------------------

// Opens a log file for writing: created owner read-write if missing, emptied (or, with bAppend,
// kept and written at its end). Other processes may read it but not open it for writing; such
// a second open fails. Names beginning with a drive ("c:\...") are absolute on Windows; on POSIX
// they name the same file in the build's log directory. Symbolic links are not followed.
Handle OpenLogFile(const char* pszName, bool bAppend);
// Writes all bytes at the end of the file, unbuffered.
bool WriteLogFile(Handle hFile, const void* pData, size_t nBytes);
void CloseLogFile(Handle hFile);
// The path that OpenLogFile uses for a name.
std::string LogFilePath(const char* pszName);

// The durable files of host programs (mapped files, data files, folders), which the library
// does not use, are in QorPlatformDataFiles.h: installed, <qornetalm/platform/files.h>.

// ---- User-facing channels -----------------------------------------------------------------

// A modal message box with one OK button (MessageBoxA). On POSIX one line on standard error.
void ShowMessageBox(const char* pszText, const char* pszCaption);
// The debugger output channel (OutputDebugStringA). On POSIX one line on standard error.
void WriteDebugOutput(const char* pszText);

// ---- Memory probe -------------------------------------------------------------------------

// Best effort: whether nBytes at p can be read and written now. Each thread remembers the last
// range of pages found good until ForgetProbes, so probing the records of one array costs a
// compare each; a caller that probes a whole destination array once makes the records' probes
// free.
bool IsReadWritable(void* p, size_t nBytes);
// Best effort: whether nBytes at p can be read now (a list the library only reads).
bool IsReadable(const void* p, size_t nBytes);

namespace Detail {
// [t_uProbedLo, t_uProbedHi): the pages this thread last found readable and writable;
// [t_uReadLo, t_uReadHi): the pages ProbeCallStart last found readable.
extern __attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t t_uProbedLo;
extern __attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t t_uProbedHi;
extern __attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t t_uReadLo;
extern __attribute__((tls_model("initial-exec"))) thread_local constinit uintptr_t t_uReadHi;
}  // namespace Detail

// The probe of a record inside the pages last found good is a compare, inline: the queue's Get
// makes it once per record.
inline bool IsReadWritableInline(void* p, size_t nBytes) {
    const uintptr_t uLo = reinterpret_cast<uintptr_t>(p);
    const uintptr_t uHi = uLo + nBytes;
    if (uHi >= uLo && uLo >= Detail::t_uProbedLo && uHi <= Detail::t_uProbedHi && nBytes > 0) return true;
    return IsReadWritable(p, nBytes);
}

// What a thread found good lives no longer than the call that found it: a host may unmap or
// protect its buffers between two calls.
inline void ForgetProbes() {
    Detail::t_uProbedLo = 0;
    Detail::t_uProbedHi = 0;
    Detail::t_uReadLo = 0;
    Detail::t_uReadHi = 0;
}
// Where every exported operation that takes a list starts: forgets earlier calls' probes, then
// probes, in one go, the count word at pdwWord (written; null: none) and the nListBytes at
// pList that the call is going to touch (written too with bListWrite). A list found good is
// remembered for the rest of the call, so the probes of its records are compares; one that is
// not is probed again, record by record, by whoever touches it. Returns whether the count word
// can be written.
bool ProbeCallStart(uint32_t* pdwWord, const void* pList, size_t nListBytes, bool bListWrite);

// ---- Test seams ---------------------------------------------------------------------------
//
// Used by tests only; the exported interface never reaches them.
}  // namespace QorPlatform

namespace QorTest {

// Calls that a test can make fail.
enum class Call {
    CreateSection,
    OpenSection,
    MapSection,
    CreatePresenceEvent,
    OpenPresenceEvent,
    WaitEvent,
    LoadLibraryByName,
    OpenLogFile,
    Count
};
// The (nSkip + 1)th next call of that kind fails as the real call would fail.
void FailNext(Call call, uint32_t nSkip = 0);
// Forgets every pending failure and restores every sink and hook.
void Reset();

// Receive message box and debug output texts instead of showing them. Null restores.
using TextSink = void (*)(const char* pszText, const char* pszCaption);
void SetMessageBoxSink(TextSink pfnSink);
void SetDebugOutputSink(TextSink pfnSink);
// Observe sleeps instead of sleeping (the tick counter does not move). Null restores.
using SleepHook = void (*)(uint32_t dwMilliseconds);
void SetSleepHook(SleepHook pfnHook);
// Replace the clocks that the time functions read. Null restores the real clocks.
using TickSource = uint32_t (*)();
void SetTickSource(TickSource pfnSource);
using UtcMsSource = uint16_t (*)();
void SetUtcMillisecondsSource(UtcMsSource pfnSource);
using CalendarSource = int64_t (*)();
void SetCalendarSource(CalendarSource pfnSource);
// Called by WithGoneHolderMark once the gone holder's place is taken, before the step: a test
// can run another process in that window. Null restores.
using ClaimHook = void (*)(int32_t lMark);
void SetHolderMarkClaimHook(ClaimHook pfnHook);
// Load pszFileName (a plain file name, searched as usual) whenever pszPlainName is asked for,
// so that a test can offer a variant of a library. Null pszFileName removes the redirect.
void SetLibraryRedirect(const char* pszPlainName, const char* pszFileName);

}  // namespace QorTest

#endif
