// What <qornetalm/inspect.h> sees, over the platform's read-only opens and the queue's header.
#include "inspect/inspect.h"

#include "QorNetAlm/NetAlmNames.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/zikqueuetempl.h"

#include <string_view>

namespace QorInspect {

// Reads the real-time host's presence event and shared ring and condenses them into one verdict.
// LookAtHost looks at the event first, then opens the section and has ReadRing copy the header,
// watch the lock counters and classify them; both results together choose the Host value.
// WhyInitRefused instead gathers separate causes for a refused start. RingPositions keeps the
// header mapped between calls, so its Open must succeed before a position is read. PresenceMark
// and Library each own one platform handle, given back by their destructors.
static_assert(std::string_view(kSectionName) == kNetAlmSection && std::string_view(kEventName) == kNetAlmEvent &&
                  kRingSlots == kNetAlmSlots,
              "the public names are the host's own");

namespace {

QorPlatform::Handle AsHandle(void* p) { return static_cast<QorPlatform::Handle>(p); }

// bStaysHeld counts only for a positive value that is not a holder mark. For a mark the platform
// is asked about its holder instead, and every answer but Alive becomes HolderGone.
Lock DescribeLock(QorPlatform::Handle hSection, int32_t lValue, bool bStaysHeld) {
    Lock lock;
    lock.lValue = lValue;
    if (lValue < 0) {
        lock.eState = LockState::BelowZero;
    } else if (lValue == 0) {
        lock.eState = LockState::Free;
    } else if (QorPlatform::IsHolderMark(lValue)) {
        lock.eState = QorPlatform::SectionHolderState(hSection, lValue) == QorPlatform::HolderState::Alive
                          ? LockState::HeldLive
                          : LockState::HolderGone;
    } else {
        lock.eState = bStaysHeld ? LockState::StaysHeld : LockState::Held;
    }
    return lock;
}

// The mapped header, its words read as the queue reads them, one aligned load each.
void ReadRing(QorPlatform::Handle hSection, uint32_t dwWatchMs, Ring* pRing) {
    uint32_t dwSize = 0;
    const void* pView = QorPlatform::MapSectionReadOnly(hSection, &dwSize);
    // The size must be checked before the first load, or the loads would run past a short mapping.
    // A view that is mapped but too short still has to be unmapped here.
    if (pView == nullptr || dwSize < sizeof(QueueHeader)) {
        pRing->eAccess = Ring::Access::Unreadable;
        if (pView != nullptr) QorPlatform::UnmapSection(pView);
        return;
    }
    const QueueHeader& live = *static_cast<const QueueHeader*>(pView);
    // The five words are loaded one after another, so a busy queue can move between them.
    // Everything reported below comes from this one copy; live is read again only to watch the
    // locks.
    const QueueHeader h{ZikQueueDetail::Load(live.lReadPos), ZikQueueDetail::Load(live.lWritePos),
                        ZikQueueDetail::Load(live.lReadLock), ZikQueueDetail::Load(live.lWriteLock),
                        ZikQueueDetail::Load(live.lCapacity)};
    // A counter outside the mark protocol that reads the same value all the while it is watched
    // is held by someone who is not coming back, or is very slow.
    constexpr uint32_t kStepMs = 5;
    // With 100 ms this gives 100 / 5 + 1 = 21 samples and 20 sleeps. With 0 ms it gives one sample
    // and no sleep, so StaysHeld then rests on just two loads. The wait is spent even when both
    // locks are free.
    const uint32_t dwSteps = dwWatchMs / kStepMs + 1;
    uint32_t dwReadSame = 0, dwWriteSame = 0;
    for (uint32_t i = 0; i < dwSteps; ++i) {
        // Adds 1 for each sample equal to the copy, so a single differing sample keeps the count
        // below dwSteps. A counter that moves and returns between two samples goes unnoticed.
        dwReadSame += ZikQueueDetail::Load(live.lReadLock) == h.lReadLock;
        dwWriteSame += ZikQueueDetail::Load(live.lWriteLock) == h.lWriteLock;
        if (i + 1 < dwSteps) QorPlatform::Sleep(kStepMs);
    }
    pRing->eAccess = Ring::Access::Read;
    pRing->dwBytes = dwSize;
    pRing->lCapacity = h.lCapacity;
    pRing->lReadPos = h.lReadPos;
    pRing->lWritePos = h.lWritePos;
    pRing->readLock = DescribeLock(hSection, h.lReadLock, dwReadSame == dwSteps);
    pRing->writeLock = DescribeLock(hSection, h.lWriteLock, dwWriteSame == dwSteps);
    // One slot stays free, so a ring needs at least 2. This test also keeps a zero capacity away
    // from the modulo below.
    pRing->bConsistent = h.lCapacity >= 2 && h.lReadPos >= 0 && h.lReadPos < h.lCapacity && h.lWritePos >= 0 &&
                         h.lWritePos < h.lCapacity;
    // Adding the capacity handles a write position that has wrapped: with capacity 2001, read 1999
    // and write 3, (3 - 1999 + 2001) % 2001 = 5 records wait. Equal positions give 0, an empty
    // ring.
    pRing->lWaiting = pRing->bConsistent ? (h.lWritePos - h.lReadPos + h.lCapacity) % h.lCapacity : -1;
    QorPlatform::UnmapSection(pView);
}

// The section's owner takes precedence; the event is asked only when the section yields no name.
std::string OtherOwner() {
    std::string strOwner = QorPlatform::NamedObjectOwner(kNetAlmSection, true);
    if (strOwner.empty()) strOwner = QorPlatform::NamedObjectOwner(kNetAlmEvent, false);
    return strOwner;
}

}  // namespace

// Free leaves the switch for the final return, which also serves a value outside the enumeration.
const char* LockStateName(LockState e) {
    switch (e) {
        case LockState::Free:
            break;
        case LockState::HeldLive:
            return "held_live";
        case LockState::HolderGone:
            return "holder_gone";
        case LockState::StaysHeld:
            return "stays_held";
        case LockState::Held:
            return "held";
        case LockState::BelowZero:
            return "below_zero";
    }
    return "free";
}

const char* EventStateName(EventState e) {
    switch (e) {
        case EventState::Absent:
            break;
        case EventState::Present:
            return "present";
        case EventState::LeftBehind:
            return "left_behind";
    }
    return "absent";
}

const char* HostName(Host e) {
    switch (e) {
        case Host::Up:
            return "up";
        case Host::Gone:
            return "gone";
        case Host::Leftover:
            return "leftover";
        case Host::OtherUser:
            return "other_user";
        case Host::Down:
            break;
    }
    return "down";
}

// Either sign of life is enough for Present. LeftBehind needs an existing event with neither a
// live creator nor a holder.
EventState Presence::State() const {
    if (!bExists) return EventState::Absent;
    return bCreatorAlive || bHeld ? EventState::Present : EventState::LeftBehind;
}

// Uses the read-only open because the ordinary one removes an event that nobody holds, which would
// destroy the very leftover to be reported.
Presence LookAtPresence(const char* pszName) {
    Presence p;
    QorPlatform::Handle hEvent = QorPlatform::OpenPresenceEventReadOnly(pszName);
    p.bExists = hEvent != nullptr;
    p.bCreatorAlive = QorPlatform::IsPresenceCreatorAlive(hEvent);
    p.bHeld = p.bExists && QorPlatform::IsPresenceEventHeld(hEvent);
    QorPlatform::CloseHandle(hEvent);
    return p;
}

bool RealTimeHostUp() { return LookAtPresence(kNetAlmEvent).State() == EventState::Present; }

Look LookAtHost(uint32_t dwWatchMs) {
    Look look;
    look.event = LookAtPresence(kNetAlmEvent);
    const bool bUp = look.event.State() == EventState::Present;
    QorPlatform::Handle hSection = QorPlatform::OpenSectionReadOnly(kNetAlmSection);
    // The ring keeps its defaults here: Absent, with lWaiting -1. A left-behind event without a
    // section does not make the host Leftover; it is Down unless an owner is found.
    if (hSection == nullptr) {
        look.strOwner = bUp ? std::string() : OtherOwner();
        look.eHost = bUp ? Host::Up : look.strOwner.empty() ? Host::Down : Host::OtherUser;
        return look;
    }
    ReadRing(hSection, dwWatchMs, &look.ring);
    // Asked while the section handle is still open, and even when ReadRing found the ring
    // Unreadable, since the verdict below needs it.
    look.ring.bHeld = QorPlatform::SectionHeldByOthers(hSection);
    QorPlatform::CloseHandle(hSection);
    // A present event outranks the ring's state; bHeld only separates Gone from Leftover once no
    // host is up.
    look.eHost = bUp ? Host::Up : look.ring.bHeld ? Host::Gone : Host::Leftover;
    return look;
}

// The checks do not stop at the first finding, so several causes can be reported together.
InitProblems WhyInitRefused() {
    InitProblems why;
    why.bHostUp = RealTimeHostUp();
    if (QorPlatform::Handle hClient = QorPlatform::LoadLibraryByName("QorClientD")) {
        // The library never unloads its data client; neither does this look at it.
        QorPlatform::ForgetLibrary(hClient);
    } else {
        why.strDataClient = QorPlatform::LastLoadError();
    }
    // The flag tells the section (true) from the event (false). Each name adds at most one entry
    // to each list.
    for (const auto& name : {std::pair<const char*, bool>{kNetAlmSection, true}, {kNetAlmEvent, false}}) {
        std::string strWhat = QorPlatform::NamedObjectProblem(name.first, name.second);
        if (!strWhat.empty()) why.objects.push_back(std::move(strWhat));
        std::string strHolder = QorPlatform::NameGuardHolder(name.first);
        if (!strHolder.empty()) why.guards.push_back(std::move(strHolder));
    }
    why.strOtherOwner = OtherOwner();
    return why;
}

RingPositions::~RingPositions() { Close(); }

// Closes any earlier mapping first, so a repeated call maps the section afresh, and a failed one
// leaves the object closed.
bool RingPositions::Open() {
    Close();
    m_hSection = QorPlatform::OpenSectionReadOnly(kNetAlmSection);
    if (m_hSection == nullptr) return false;
    uint32_t dwSize = 0;
    const void* pView = QorPlatform::MapSectionReadOnly(AsHandle(m_hSection), &dwSize);
    if (pView != nullptr && dwSize < sizeof(QueueHeader)) {
        QorPlatform::UnmapSection(pView);
        pView = nullptr;
    }
    m_pHeader = pView;
    // The section may be open although its view was unusable; Close gives that handle back.
    if (m_pHeader == nullptr) Close();
    return m_pHeader != nullptr;
}

// Clearing both members lets Close run again, as the destructor does after an explicit call,
// without releasing anything twice.
void RingPositions::Close() {
    if (m_pHeader != nullptr) QorPlatform::UnmapSection(m_pHeader);
    m_pHeader = nullptr;
    QorPlatform::CloseHandle(AsHandle(m_hSection));
    m_hSection = nullptr;
}

// Dereferences the header unchecked. Each getter loads separately, so a read and a write position
// fetched in turn need not belong to the same moment.
int32_t RingPositions::ReadPos() const {
    return ZikQueueDetail::Load(static_cast<const QueueHeader*>(m_pHeader)->lReadPos);
}

int32_t RingPositions::WritePos() const {
    return ZikQueueDetail::Load(static_cast<const QueueHeader*>(m_pHeader)->lWritePos);
}

int32_t RingPositions::Capacity() const {
    return ZikQueueDetail::Load(static_cast<const QueueHeader*>(m_pHeader)->lCapacity);
}

// A null handle from the creation is kept as it is and shows as Held() being false.
PresenceMark::PresenceMark(const std::string& strName) : m_hEvent(QorPlatform::CreatePresenceEvent(strName.c_str())) {}

PresenceMark::~PresenceMark() { Release(); }

// The handle is cleared so that the destructor does not close it a second time after an explicit
// Release.
void PresenceMark::Release() {
    QorPlatform::CloseHandle(AsHandle(m_hEvent));
    m_hEvent = nullptr;
}

void PresenceMark::RemoveLeftBehind(const char* pszName) {
    // An open that finds nobody holding the event removes it.
    QorPlatform::CloseHandle(QorPlatform::OpenPresenceEvent(pszName));
}

Library::Library(const char* pszPlainName) : m_hLibrary(QorPlatform::LoadLibraryByName(pszPlainName)) {}

Library::~Library() {
    if (m_hLibrary != nullptr) QorPlatform::FreeLibrary(AsHandle(m_hLibrary));
}

// A symbol must not be used after this object is destroyed, because the destructor frees the
// library.
void* Library::Symbol(const char* pszName) const {
    return m_hLibrary == nullptr ? nullptr : QorPlatform::FindSymbol(AsHandle(m_hLibrary), pszName);
}

std::string Library::FileName(const char* pszPlainName) { return QorPlatform::LibraryFileName(pszPlainName); }

}  // namespace QorInspect
