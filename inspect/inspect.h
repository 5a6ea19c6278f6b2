// <qornetalm/inspect.h>: the real-time host's named objects as an outside program sees them,
// without changing them. A host program or a tool asks whether a real-time host is up, what its
// shared ring holds and who holds its locks, and why an Init of the library answered 0.
//
// Every look opens the objects for looking only: no leftover is cleaned up, no lock or guard is
// taken, nothing is written. Link qornetalm_inspect (QorNetAlm::Inspect, pkg-config
// qornetalm-inspect); it does not need the library itself.
#ifndef QORNETALM_INSPECT_H
#define QORNETALM_INSPECT_H

#include <cstdint>
#include <string>
#include <vector>

namespace QorInspect {

// The names the real-time host creates its objects under, and the slots of its ring: one always
// stays free, so one call moves at most kRingSlots - 1 records.
constexpr char kSectionName[] = "QORNETALM_MEM";
constexpr char kEventName[] = "QORNETALM_EVT";
constexpr int32_t kRingSlots = 2001;

// ---- The ring -----------------------------------------------------------------------------

// What a lock counter of the ring's header says about its holder.
enum class LockState {
    Free,        // 0
    HeldLive,    // a holder's mark, and that holder still holds the section
    HolderGone,  // a holder's mark whose holder is gone: the next taker takes the counter over
    StaysHeld,   // held outside the mark protocol, unmoved while watched: its holder may be dead
    Held,        // held outside the mark protocol, moving
    BelowZero    // given back more often than taken
};
// "free", "held_live", "holder_gone", "stays_held", "held", "below_zero".
const char* LockStateName(LockState e);

struct Lock {
    int32_t lValue = 0;
    LockState eState = LockState::Free;
};

struct Ring {
    enum class Access {
        Absent,      // no section of this user's under kSectionName
        Unreadable,  // there, but it cannot be mapped or is smaller than the header
        Read
    };
    Access eAccess = Access::Absent;
    // The rest is set only when read.
    uint32_t dwBytes = 0;  // mapped
    int32_t lCapacity = 0, lReadPos = 0, lWritePos = 0;
    Lock readLock, writeLock;
    // Positions inside the capacity: then lWaiting records wait; else lWaiting is -1.
    bool bConsistent = false;
    int32_t lWaiting = -1;
    // Some process holds the section; false: a leftover of holders that are all gone.
    bool bHeld = false;
};

// The ring's positions followed live, for the one process that drains it (the bridge's uplink):
// the header stays mapped for reading only, and each read is one load from it, no system call.
class RingPositions {
public:
    RingPositions() = default;
    ~RingPositions();
    RingPositions(const RingPositions&) = delete;
    RingPositions& operator=(const RingPositions&) = delete;
    // Maps the section under kSectionName; false when there is none of this user's or it is
    // smaller than the ring's header.
    bool Open();
    void Close();
    bool IsOpen() const { return m_pHeader != nullptr; }
    // Only while open.
    int32_t ReadPos() const;
    int32_t WritePos() const;
    int32_t Capacity() const;

private:
    void* m_hSection = nullptr;
    const void* m_pHeader = nullptr;
};

// ---- The presence event -------------------------------------------------------------------

enum class EventState { Absent, Present, LeftBehind };
// "absent", "present", "left_behind".
const char* EventStateName(EventState e);

struct Presence {
    bool bExists = false;        // an event of this user's is there
    bool bCreatorAlive = false;  // a live process created it and still holds it
    bool bHeld = false;          // some process holds it at all (a host of another build makes
                                 // the plain event only, without the creator's mark)
    // Present when a creator lives or, for a host of another build, when anybody holds it.
    EventState State() const;
};
// Any presence event by name: the real-time host's is kEventName.
Presence LookAtPresence(const char* pszName);

// ---- The host -----------------------------------------------------------------------------

enum class Host {
    Up,         // the presence event has its creator
    Gone,       // its ring is there and held (by operators), but no host drains it
    Leftover,   // its ring is there and nobody holds it: a host that was killed left it
    Down,       // no ring, no host
    OtherUser   // another user's objects are there, which this user cannot open
};
// "up", "gone", "leftover", "down", "other_user".
const char* HostName(Host e);

struct Look {
    Presence event;
    Ring ring;
    Host eHost = Host::Down;
    // For Host::OtherUser: the owner of the objects, by name where the system tells.
    std::string strOwner;
};
// One look at the host's objects. A lock counter outside the mark protocol is watched for
// dwWatchMs to tell one that stays held from one that moves.
Look LookAtHost(uint32_t dwWatchMs = 100);
// Whether a real-time host is up: its presence event is there with a creator (or, of another
// build, held). Only looks.
bool RealTimeHostUp();

// ---- Why an Init answered 0 ---------------------------------------------------------------

struct InitProblems {
    bool bHostUp = false;
    // Why the data client library cannot be loaded as the library loads it; empty when it loads.
    // The operator side loads it first: without it, no wait for a host helps.
    std::string strDataClient;
    // What stands in the way of each named object for this user: another user's object, one of
    // another kind ("/dev/shm/QORNETALM_MEM is a file owned by uid 0 (root)").
    std::vector<std::string> objects;
    // Processes that have held a name's guard for a while (stopped inside an Init or a Close):
    // every Init and Close of that name waits for them and fails as though no host were up.
    std::vector<std::string> guards;
    // The owner of another user's objects under the host's names ("root"), or empty.
    std::string strOtherOwner;
};
InitProblems WhyInitRefused();

// ---- For a tool's own processes -----------------------------------------------------------

// A named presence of this process, which others look at with LookAtPresence: its creator is
// alive for as long as the mark is held, however the process ends.
class PresenceMark {
public:
    explicit PresenceMark(const std::string& strName);
    ~PresenceMark();
    PresenceMark(const PresenceMark&) = delete;
    PresenceMark& operator=(const PresenceMark&) = delete;
    bool Held() const { return m_hEvent != nullptr; }
    void Release();
    // Removes a mark that its killed creator left behind and that nobody holds.
    static void RemoveLeftBehind(const char* pszName);

private:
    void* m_hEvent = nullptr;
};

// A library loaded by plain name, as the library loads its data client: from the executable's
// folder first, then the system's search. Stays loaded while the object lives.
class Library {
public:
    explicit Library(const char* pszPlainName);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool Loaded() const { return m_hLibrary != nullptr; }
    void* Symbol(const char* pszName) const;
    // "QorClientD" -> "QorClientD.dll" on Windows, "libQorClientD.so" elsewhere.
    static std::string FileName(const char* pszPlainName);

private:
    void* m_hLibrary = nullptr;
};

}  // namespace QorInspect

#endif
