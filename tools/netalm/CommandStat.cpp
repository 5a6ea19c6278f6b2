// netalm stat: the live shared queue's header, looked at without changing anything.
#include "Commands.h"
#include "Interrupt.h"
#include "NetAlmTool.h"

#include <qornetalm/inspect.h>

namespace NetAlmTool {
namespace {

using QorInspect::Host;
using QorInspect::LockState;

// What a lock counter says, for a reader; pszOp names the operation a dead holder died in.
std::string LockText(const QorInspect::Lock& lock, const char* pszOp) {
    char szMark[32];
    // Printed as unsigned, so a negative counter value shows its bit pattern: -1 reads 0xffffffff.
    std::snprintf(szMark, sizeof szMark, "0x%08x", static_cast<unsigned>(lock.lValue));
    // There is no default case, so a state added to LockState without a case here would fall
    // through to the last line and be reported as free.
    switch (lock.eState) {
        case LockState::Free:
            break;
        case LockState::BelowZero:
            return "  BELOW 0: given back more often than taken (a counter-only party did)";
        case LockState::HeldLive:
            return std::string("  held by a live holder (mark ") + szMark + ")";
        case LockState::HolderGone:
            return std::string("  HOLDER GONE: mark ") + szMark + " died inside " + pszOp + "; the next " + pszOp +
                   " takes the counter over";
        case LockState::StaysHeld:
            return std::string("  STAYS HELD outside the mark protocol: its holder may have died inside ") + pszOp;
        case LockState::Held:
            return "  held outside the mark protocol";
    }
    return "  free";
}

// Gives the raw counter beside the state's name, so a script can test the state without knowing
// how marks are encoded.
Json LockJson(const QorInspect::Lock& lock) {
    return Json().Add("value", lock.lValue).Add("state", QorInspect::LockStateName(lock.eState));
}

// One look at the objects: what it saw, as text and as JSON, and the exit code of a single stat.
// strText goes to standard output when the ring could be read; strProblem, a line of its own,
// says why the exit code is not 0.
struct Look {
    std::string strText;
    std::string strProblem;
    Json json;
    int nExit = kOk;
};

// Text, JSON and exit code all come from one LookAtHost result, so they cannot contradict each
// other even if the host ends meanwhile. The three early returns leave strText empty and set
// section to null in the JSON; past them the ring was read and strText is filled.
Look LookOnce(bool bUtc) {
    Look look;
    look.json.Add("command", "stat").Add("time", NowText(bUtc, true));
    const QorInspect::Look seen = QorInspect::LookAtHost();
    const QorInspect::Ring& ring = seen.ring;
    const char* const pszEvent = QorInspect::EventStateName(seen.event.State());
    // Has to come before the tests of the ring's access: a host of another user is up, and going
    // on could report it as absent or unreadable instead.
    if (seen.eHost == Host::OtherUser) {
        look.strProblem = "a host is up, owned by " + seen.strOwner + "; you cannot open its objects\n";
        look.json.AddNull("section").Add("event", pszEvent).Add("host", QorInspect::HostName(seen.eHost))
            .Add("owner", seen.strOwner).Add("openable", false);
        look.nExit = kCannotStart;
        return look;
    }
    // An absent section gives kNoHost, while one that exists but cannot be read gives kCannotStart
    // below, so a script can tell the two apart.
    if (ring.eAccess == QorInspect::Ring::Access::Absent) {
        look.strProblem = std::string("no real-time host is up (no section ") + QorInspect::kSectionName + ")\n";
        look.json.AddNull("section").Add("event", pszEvent).Add("host", QorInspect::HostName(seen.eHost));
        look.nExit = kNoHost;
        return look;
    }
    if (ring.eAccess == QorInspect::Ring::Access::Unreadable) {
        look.strProblem = std::string("the section ") + QorInspect::kSectionName + " cannot be read\n";
        look.json.AddNull("section").Add("error", "unreadable");
        look.nExit = kCannotStart;
        return look;
    }

    char sz[256];
    std::string& str = look.strText;
    std::snprintf(sz, sizeof sz, "section %s: %u bytes mapped\n", QorInspect::kSectionName, ring.dwBytes);
    str += sz;
    std::snprintf(sz, sizeof sz, "  capacity     %d slots\n  read pos     %d\n  write pos    %d\n", ring.lCapacity,
                  ring.lReadPos, ring.lWritePos);
    str += sz;
    // lWaiting is used only when the header is consistent. The cast to unsigned relies on that, as
    // a negative value would come out as an enormous count; the JSON below writes null in the same
    // case.
    str += ring.bConsistent ? "  waiting      " + Count(static_cast<uint64_t>(ring.lWaiting), "record") + "\n"
                            : std::string("  waiting      ? (the header is not consistent)\n");
    // The read lock is taken by Get and the write lock by Add; LockText puts that name into its
    // sentence about a dead holder.
    str += "  read lock    " + std::to_string(ring.readLock.lValue) + LockText(ring.readLock, "Get") + "\n";
    str += "  write lock   " + std::to_string(ring.writeLock.lValue) + LockText(ring.writeLock, "Add") + "\n";
    str += ring.bHeld ? "  holders      processes hold it\n"
                      : "  holders      none: a leftover, which the next real-time host or operator removes\n";
    str += std::string("event ") + QorInspect::kEventName + ": ";
    // The existence of the event is not enough to call a host up, because operators or a killed
    // host can leave it behind. The wording therefore follows eHost once the event is known to
    // exist.
    if (!seen.event.bExists) {
        str += "absent (no real-time host is up)\n";
    } else if (seen.eHost == Host::Up) {
        str += seen.event.bCreatorAlive
                   ? "present (a real-time host is up)\n"
                   : "present (a real-time host is up; of another build: it makes no creator's mark)\n";
    } else if (seen.eHost == Host::Gone) {
        str += "left behind (no real-time host is up; its operators still hold its objects)\n";
    } else {
        str += "left behind (no real-time host is up; nobody holds its objects: a host that was killed left them)\n";
    }
    // Records put in now wait for nobody: a script that asks stat whether its alarms get through
    // learns it from the exit code.
    if (seen.eHost == Host::Gone) {
        // Here strText is filled as well, so a single look prints the header and still ends with
        // kNoHost.
        look.strProblem = "nothing drains the ring: its real-time host is gone, and operators still hold it\n";
        look.nExit = kNoHost;
    } else if (seen.eHost == Host::Leftover) {
        look.strProblem = "nothing drains the ring: it is a leftover of a real-time host that was killed\n";
        look.nExit = kNoHost;
    }
    Json section;
    section.Add("name", QorInspect::kSectionName).Add("bytes", ring.dwBytes).Add("capacity", ring.lCapacity)
        .Add("read_pos", ring.lReadPos).Add("write_pos", ring.lWritePos);
    if (ring.bConsistent) {
        section.Add("waiting", ring.lWaiting);
    } else {
        section.AddNull("waiting");
    }
    section.Add("read_lock", LockJson(ring.readLock)).Add("write_lock", LockJson(ring.writeLock))
        .Add("held", ring.bHeld);
    look.json.Add("section", section).Add("event", pszEvent).Add("host", QorInspect::HostName(seen.eHost));
    return look;
}

}  // namespace

// A single look returns its own exit code. The watch ignores the code of each look, since a host
// may come and go while it runs, and returns that of the stop which ended it.
int CommandStat(const StatOptions& o) {
    if (o.nWatchMs == 0) {
        Look look = LookOnce(o.bUtc);
        if (o.bJson) {
            // The exit key is added only here; the lines of the watch do not have it, as no exit
            // code belongs to one of them.
            std::printf("%s\n", look.json.Add("exit", look.nExit).Text().c_str());
            return look.nExit;
        }
        std::fputs(look.strText.c_str(), stdout);
        // The problem goes to standard error, so a pipe receives the header text alone.
        if (!look.strProblem.empty()) std::fprintf(stderr, "netalm stat: %s", look.strProblem.c_str());
        // Gone and Leftover give kNoHost too, but with text. An empty text narrows it down to the
        // absent section, the one case where looking under other names could be the cause.
        if (look.nExit == kNoHost && look.strText.empty()) ExplainNames("stat");
        return look.nExit;
    }
    // The live view: drawn again in place on a terminal, one view after another otherwise.
    const bool bRedraw = !o.bJson && PrepareLiveView();
    // The first view comes at once and the pause after it. A stop during the pause makes
    // SleepUnlessStopped return false, which ends the loop without another look.
    do {
        const Look look = LookOnce(o.bUtc);
        if (o.bJson) {
            std::printf("%s\n", look.json.Text().c_str());
        } else {
            // The escape codes move the cursor home and clear the screen; without them an empty
            // line parts the views. The problem is printed to standard output here, so that it is
            // cleared and redrawn together with its view.
            std::printf("%sstat: %s, every %lld ms; Ctrl-C ends\n%s%s%s", bRedraw ? "\033[H\033[2J" : "",
                        NowText(o.bUtc).c_str(), o.nWatchMs, look.strText.c_str(), look.strProblem.c_str(),
                        bRedraw ? "" : "\n");
        }
        // Output into a pipe or file is buffered in blocks; without the flush a reader would get
        // the views late and several at a time.
        std::fflush(stdout);
    } while (SleepUnlessStopped(static_cast<uint32_t>(o.nWatchMs)));
    return StopRequested();
}

}  // namespace NetAlmTool
