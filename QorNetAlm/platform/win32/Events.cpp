// Win32 events: manual-reset events; a creator also holds "<event>.host" while it lives.
#include "QorNetAlm/platform/win32/NativeObject.h"

namespace QorPlatform {

using Win32::As;

// Presence is shown by two events: the named one that others open and wait on, and a ".host"
// marker that the creator's handle keeps open. Windows drops an event's name with its last handle,
// so finding the marker's name tells an opener that a creator still lives. Creation succeeds only
// with both events in hand.
Handle Native::CreatePresenceEvent(const char* pszName) {
    // Manual reset, created signalled; an existing event keeps its state.
    HANDLE h = ::CreateEventA(nullptr, TRUE, TRUE, pszName);
    if (h == nullptr) {
        Win32::ReportRefused(pszName, false);
        return nullptr;
    }
    Win32::Object* p = Win32::Named(Win32::Wrap(HandleRep::Kind::Event, h), pszName);
    if (p == nullptr) return nullptr;
    try {
        p->hMarker = ::CreateEventA(nullptr, TRUE, FALSE, (p->strName + ".host").c_str());
    } catch (...) {
    }
    // Reached both when building the name threw and when Windows refused the marker; closing p
    // also closes the event.
    if (p->hMarker == nullptr) {
        Native::CloseHandle(p);
        return nullptr;
    }
    return p;
}

Handle Native::OpenPresenceEvent(const char* pszName) {
    return Win32::Opened(HandleRep::Kind::Event, ::OpenEventA(EVENT_ALL_ACCESS, FALSE, pszName), pszName);
}

Handle Native::OpenPresenceEventReadOnly(const char* pszName) {
    // SYNCHRONIZE allows waiting but neither setting nor resetting.
    return Win32::Opened(HandleRep::Kind::Event, ::OpenEventA(SYNCHRONIZE, FALSE, pszName), pszName);
}

bool Native::IsPresenceCreatorAlive(Handle hEvent) {
    const Win32::Object* p = As(hEvent);
    // A handle with its own marker is a creator's, so no lookup is needed.
    if (p->hMarker != nullptr) return true;
    try {
        return Win32::NamedEventExists(p->strName + ".host");
    } catch (...) {
        // If the name can't be built, the creator counts as alive.
        return true;
    }
}

bool Native::IsPresenceEventHeld(Handle) { return true; }

WaitResult Native::WaitEvent(Handle hEvent, uint32_t dwMilliseconds) {
    // A manual-reset event stays signalled after a wait, so one waiter doesn't use it up for the
    // others.
    switch (::WaitForSingleObject(As(hEvent)->hObject, dwMilliseconds)) {
        case WAIT_OBJECT_0:
            return WaitResult::Signalled;
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

}  // namespace QorPlatform
