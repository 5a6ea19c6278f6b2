// Holds the real-time host's presence event as a host of another build does: open, without
// the creator's mark (made by a creator that then lets go). Says "holding" and waits for a signal.
#include "QorNetAlm/NetAlmNames.h"
#include "QorNetAlm/platform/QorPlatform.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main() {
    QorPlatform::Handle hCreator = QorPlatform::CreatePresenceEvent(kNetAlmEvent);
    QorPlatform::Handle hHeld = hCreator != nullptr ? QorPlatform::OpenPresenceEvent(kNetAlmEvent) : nullptr;
    QorPlatform::CloseHandle(hCreator);
    if (hHeld == nullptr) {
        std::fprintf(stderr, "event_holder: cannot make and hold %s\n", kNetAlmEvent);
        return 1;
    }
    QorPlatform::Handle hLook = QorPlatform::OpenPresenceEventReadOnly(kNetAlmEvent);
    const bool bCreator = hLook != nullptr && QorPlatform::IsPresenceCreatorAlive(hLook);
    QorPlatform::CloseHandle(hLook);
    if (bCreator) {
        std::fprintf(stderr, "event_holder: the event still has a live creator\n");
        return 1;
    }
    std::printf("holding %s without a creator\n", kNetAlmEvent);
    std::fflush(stdout);
    pause();  // until killed
    return 0;
}
