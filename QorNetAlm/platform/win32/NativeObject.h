// The Win32 side's handle, and what its sources share among themselves.
//
// Each operation is the Win32 call of the same purpose. Kernel objects die with their last
// handle, which is the behaviour the library relies on. Marks and presence are named events of
// their own beside the object: "<section>.h<mark>" for a section handle's mark, "<event>.host"
// for an event's creators. The system closes a process's handles when it ends, however it ends,
// so a name that can no longer be opened belongs to nobody alive.
#ifndef QORNETALM_PLATFORM_WIN32_NATIVEOBJECT_H
#define QORNETALM_PLATFORM_WIN32_NATIVEOBJECT_H

#include "QorNetAlm/platform/QorPlatformNative.h"

#include <windows.h>

#include <string>

namespace QorPlatform::Win32 {

struct Object : HandleRep {
    HANDLE hObject = nullptr;   // sections, events and log files
    HMODULE hModule = nullptr;  // libraries
    HANDLE hMarker = nullptr;   // sections: the mark's event; events: the creator's marker
    std::string strName;        // sections and events
};

inline Object* As(Handle h) { return static_cast<Object*>(h); }

// A new handle of that kind for hObject; null (hObject closed) when memory is short.
Object* Wrap(HandleRep::Kind eKind, HANDLE hObject);
// p, named pszName; null (p closed) when the name cannot be kept. Null p stays null.
Object* Named(Object* p, const char* pszName);
// The handle of an object that an open of pszName gave; null when it gave none (or, hObject
// closed, when memory is short).
Object* Opened(HandleRep::Kind eKind, HANDLE hObject, const char* pszName);
// Whether a named event exists: some live process holds it. Unsure answers are yes.
bool NamedEventExists(const std::string& strName);
// Says on the debug channel why a create or open of a name was refused, when it was not
// simply absent; not again and again the same, since a host polls its Init.
void ReportRefused(const char* pszName, bool bSection);
// The system's text for an error code, without its line end; empty when it has none.
std::string SystemText(DWORD dwError);

}  // namespace QorPlatform::Win32

#endif
