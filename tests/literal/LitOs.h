// The operating-system calls of the literal peer: a program that follows only the queue's
// counter protocol and the plain Win32 objects, built without any of the library's code. On
// Windows each function is the one Win32 call its name says; on Linux it is the named-object
// convention a third-party program of this system follows (an object "/NAME" in /dev/shm, held
// with flock(LOCK_SH) while open, created, opened and closed under flock(LOCK_EX) on
// "/NAME.lock"; an event is a 4-byte object holding its state word, 1 signalled).
#ifndef QORNETALM_TESTS_LITERAL_LITOS_H
#define QORNETALM_TESTS_LITERAL_LITOS_H

#include <cstdint>

namespace LitOs {

using Handle = void*;

// CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, dwSize, pszName): a new
// section, or the existing one of that name as it is. Null on failure.
Handle CreateMapping(const char* pszName, uint32_t dwSize);
// OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, pszName). Null when there is none.
Handle OpenMapping(const char* pszName);
// MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0): the whole section. Null on failure.
void* MapView(Handle hMapping);
void UnmapView(void* pView);

// CreateEventA(NULL, TRUE, TRUE, pszName): manual reset, created signalled; an existing event
// keeps its state.
Handle CreateEventSignalled(const char* pszName);
// OpenEventA(EVENT_ALL_ACCESS, FALSE, pszName). Null when there is none.
Handle OpenEventAll(const char* pszName);
// WaitForSingleObject(h, dwMilliseconds) == WAIT_OBJECT_0.
bool WaitSignalled(Handle hEvent, uint32_t dwMilliseconds);

// CloseHandle on a mapping or an event.
void CloseObject(Handle h);

// InterlockedCompareExchange: the value found; plExchange stored only when it was lComparand.
int32_t CompareExchange(volatile int32_t* pl, int32_t lExchange, int32_t lComparand);
int32_t Exchange(volatile int32_t* pl, int32_t lValue);
int32_t Decrement(volatile int32_t* pl);
// One aligned 32-bit load with acquire ordering.
inline int32_t Load(const volatile int32_t* pl) { return __atomic_load_n(pl, __ATOMIC_ACQUIRE); }

// Sleep(dwMilliseconds); Sleep(0) gives up the rest of the time slice.
void SleepMs(uint32_t dwMilliseconds);
// A millisecond clock that only goes forward (GetTickCount).
uint32_t TickMs();

}  // namespace LitOs

#endif
