// Named events and presence, once for every system.
#include "QorNetAlm/platform/QorPlatformShared.h"

namespace QorPlatform {

using QorTest::Call;

// The null check comes before Faults::Reach, so a call without a name does not count toward a
// failure set by FailNext.
Handle CreatePresenceEvent(const char* pszName) {
    if (pszName == nullptr) return nullptr;
    return Faults::Reach<Call::CreatePresenceEvent>(pszName);
}

Handle OpenPresenceEvent(const char* pszName) {
    if (pszName == nullptr) return nullptr;
    return Faults::Reach<Call::OpenPresenceEvent>(pszName);
}

// Goes straight to Native, not through Faults::Reach as the two calls above do.
Handle OpenPresenceEventReadOnly(const char* pszName) {
    return pszName == nullptr ? nullptr : Native::OpenPresenceEventReadOnly(pszName);
}

// False also answers a handle of another kind, so it does not prove that the event is free.
bool IsPresenceEventHeld(Handle hEvent) {
    return IsOfKind(hEvent, HandleRep::Kind::Event) && Native::IsPresenceEventHeld(hEvent);
}

bool IsPresenceCreatorAlive(Handle hEvent) {
    return IsOfKind(hEvent, HandleRep::Kind::Event) && Native::IsPresenceCreatorAlive(hEvent);
}

WaitResult WaitEvent(Handle hEvent, uint32_t dwMilliseconds) {
    // Failed comes back at once here, whatever the timeout.
    if (!IsOfKind(hEvent, HandleRep::Kind::Event)) return WaitResult::Failed;
    return Faults::Reach<Call::WaitEvent>(hEvent, dwMilliseconds);
}

}  // namespace QorPlatform
