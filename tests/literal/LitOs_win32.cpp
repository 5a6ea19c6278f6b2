// The literal peer's calls on Windows: the plain Win32 objects, nothing around them.
#include <windows.h>

#include "LitOs.h"

namespace LitOs {

Handle CreateMapping(const char* pszName, uint32_t dwSize) {
    // INVALID_HANDLE_VALUE backs the section with the paging file. If the name already exists,
    // Windows returns a handle to that section at its existing size, so dwSize counts only for a
    // new one.
    return ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, dwSize, pszName);
}

Handle OpenMapping(const char* pszName) { return ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, pszName); }

void* MapView(Handle hMapping) { return ::MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0); }

void UnmapView(void* pView) {
    if (pView != nullptr) ::UnmapViewOfFile(pView);
}

// Manual reset and initially signalled: a successful wait does not consume the signal, so one
// operator passing does not block the next.
Handle CreateEventSignalled(const char* pszName) { return ::CreateEventA(nullptr, TRUE, TRUE, pszName); }

Handle OpenEventAll(const char* pszName) { return ::OpenEventA(EVENT_ALL_ACCESS, FALSE, pszName); }

bool WaitSignalled(Handle hEvent, uint32_t dwMilliseconds) {
    // A timeout and a failed wait both give false.
    return ::WaitForSingleObject(hEvent, dwMilliseconds) == WAIT_OBJECT_0;
}

void CloseObject(Handle h) {
    if (h != nullptr) ::CloseHandle(h);
}

int32_t CompareExchange(volatile int32_t* pl, int32_t lExchange, int32_t lComparand) {
    // Returns the value found before the call; a result equal to lComparand means the swap
    // happened.
    return ::InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(pl), lExchange, lComparand);
}

int32_t Exchange(volatile int32_t* pl, int32_t lValue) {
    return ::InterlockedExchange(reinterpret_cast<volatile LONG*>(pl), lValue);
}

int32_t Decrement(volatile int32_t* pl) {
    return ::InterlockedDecrement(reinterpret_cast<volatile LONG*>(pl));
}

void SleepMs(uint32_t dwMilliseconds) { ::Sleep(dwMilliseconds); }

uint32_t TickMs() { return ::GetTickCount(); }

}  // namespace LitOs
