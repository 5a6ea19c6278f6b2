// netalm stat: the live shared queue's header, looked at without changing anything.
#include "QorNetAlm/NetAlmNames.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/zikqueuetempl.h"
#include "tools/netalm/Commands.h"
#include "tools/netalm/Interrupt.h"
#include "tools/netalm/NetAlmTool.h"

namespace NetAlmTool {
namespace {

// What a lock counter's value says about its holder.
struct Counter {
    int32_t lValue = 0;
    const char* pszState = "free";  // for scripts
    std::string strText;            // for a reader
};

// pszOp names the operation a dead holder died in; bStaysHeld: the value did not move while
// it was watched.
Counter DescribeCounter(QorPlatform::Handle hSection, int32_t lValue, bool bStaysHeld, const char* pszOp) {
    Counter c;
    c.lValue = lValue;
    char szMark[32];
    std::snprintf(szMark, sizeof szMark, "0x%08x", static_cast<unsigned>(lValue));
    if (lValue < 0) {
        c.pszState = "below_zero";
        c.strText = "  BELOW 0: given back more often than taken (a counter-only party did)";
    } else if (lValue == 0) {
        c.strText = "  free";
    } else if (QorPlatform::IsHolderMark(lValue)) {
        if (QorPlatform::SectionHolderState(hSection, lValue) == QorPlatform::HolderState::Alive) {
            c.pszState = "held_live";
            c.strText = std::string("  held by a live holder (mark ") + szMark + ")";
        } else {
            c.pszState = "holder_gone";
            c.strText = std::string("  HOLDER GONE: mark ") + szMark + " died inside " + pszOp + "; the next " + pszOp +
                        " takes the counter over";
        }
    } else if (bStaysHeld) {
        c.pszState = "stays_held";
        c.strText = std::string("  STAYS HELD outside the mark protocol: its holder may have died inside ") + pszOp;
    } else {
        c.pszState = "held";
        c.strText = "  held outside the mark protocol";
    }
    return c;
}

Json CounterJson(const Counter& c) { return Json().Add("value", c.lValue).Add("state", c.pszState); }

enum class Host { Up, Gone, Leftover, Down };

const char* HostName(Host e) {
    switch (e) {
        case Host::Up:
            return "up";
        case Host::Gone:
            return "gone";
        case Host::Leftover:
            return "leftover";
        case Host::Down:
            break;
    }
    return "down";
}

// One look at the objects: what it saw, as text and as JSON, and the exit code of a single stat.
struct Look {
    std::string strText;
    Json json;
    int nExit = kOk;
};

Look LookOnce(bool bUtc) {
    Look look;
    look.json.Add("command", "stat").Add("time", NowText(bUtc, true));
    QorPlatform::Handle hEvent = QorPlatform::OpenPresenceEventReadOnly(kNetAlmEvent);
    // A host of another build makes the plain event alone, without the creator's mark: an
    // event that some process holds is taken for a host.
    const bool bEvent = hEvent != nullptr, bMarked = QorPlatform::IsPresenceCreatorAlive(hEvent);
    const bool bCreator = bMarked || (bEvent && QorPlatform::IsPresenceEventHeld(hEvent));
    QorPlatform::CloseHandle(hEvent);
    QorPlatform::Handle hSection = QorPlatform::OpenSectionReadOnly(kNetAlmSection);
    if (hSection == nullptr) {
        look.strText = std::string("no real-time host is up (no section ") + kNetAlmSection + ")\n";
        look.json.AddNull("section").Add("event", !bEvent ? "absent" : bCreator ? "present" : "left_behind")
            .Add("host", HostName(bCreator ? Host::Up : Host::Down));
        look.nExit = kNoHost;
        return look;
    }
    uint32_t dwSize = 0;
    const void* pView = QorPlatform::MapSectionReadOnly(hSection, &dwSize);
    if (pView == nullptr || dwSize < sizeof(QueueHeader)) {
        look.strText = std::string("the section ") + kNetAlmSection + " cannot be read\n";
        look.json.AddNull("section").Add("error", "unreadable");
        look.nExit = kCannotStart;
        if (pView != nullptr) QorPlatform::UnmapSection(pView);
        QorPlatform::CloseHandle(hSection);
        return look;
    }
    // The words are read as the queue reads them, one aligned load each; nothing is written.
    const QueueHeader& live = *static_cast<const QueueHeader*>(pView);
    const QueueHeader h{ZikQueueDetail::Load(live.lReadPos), ZikQueueDetail::Load(live.lWritePos),
                        ZikQueueDetail::Load(live.lReadLock), ZikQueueDetail::Load(live.lWriteLock),
                        ZikQueueDetail::Load(live.lCapacity)};
    // A counter outside the mark protocol that reads the same value across 100 ms of samples
    // is held by someone who is not coming back, or is very slow.
    int nReadSame = 0, nWriteSame = 0;
    for (int i = 0; i < 20; ++i) {
        nReadSame += ZikQueueDetail::Load(live.lReadLock) == h.lReadLock;
        nWriteSame += ZikQueueDetail::Load(live.lWriteLock) == h.lWriteLock;
        QorPlatform::Sleep(5);
    }
    const bool bHeld = QorPlatform::SectionHeldByOthers(hSection);
    const Counter read = DescribeCounter(hSection, h.lReadLock, nReadSame == 20, "Get");
    const Counter write = DescribeCounter(hSection, h.lWriteLock, nWriteSame == 20, "Add");
    const bool bConsistent = h.lCapacity >= 2 && h.lReadPos >= 0 && h.lReadPos < h.lCapacity && h.lWritePos >= 0 &&
                             h.lWritePos < h.lCapacity;
    const int32_t lWaiting = bConsistent ? (h.lWritePos - h.lReadPos + h.lCapacity) % h.lCapacity : -1;
    const Host eHost = bCreator ? Host::Up : bHeld ? Host::Gone : Host::Leftover;
    QorPlatform::UnmapSection(pView);
    QorPlatform::CloseHandle(hSection);

    char sz[256];
    std::string& str = look.strText;
    std::snprintf(sz, sizeof sz, "section %s: %u bytes mapped\n", kNetAlmSection, dwSize);
    str += sz;
    std::snprintf(sz, sizeof sz, "  capacity     %d slots\n  read pos     %d\n  write pos    %d\n", h.lCapacity,
                  h.lReadPos, h.lWritePos);
    str += sz;
    str += bConsistent ? "  waiting      " + Count(static_cast<uint64_t>(lWaiting), "record") + "\n"
                       : std::string("  waiting      ? (the header is not consistent)\n");
    str += "  read lock    " + std::to_string(h.lReadLock) + read.strText + "\n";
    str += "  write lock   " + std::to_string(h.lWriteLock) + write.strText + "\n";
    str += bHeld ? "  holders      processes hold it\n"
                 : "  holders      none: a leftover, which the next real-time host or operator removes\n";
    str += std::string("event ") + kNetAlmEvent + ": ";
    if (!bEvent) {
        str += "absent (no real-time host is up)\n";
    } else if (eHost == Host::Up) {
        str += bMarked ? "present (a real-time host is up)\n"
                       : "present (a real-time host is up; of another build: it makes no creator's mark)\n";
    } else if (eHost == Host::Gone) {
        str += "left behind (no real-time host is up; its operators still hold its objects)\n";
    } else {
        str += "left behind (no real-time host is up; nobody holds its objects: a host that was killed left them)\n";
    }
    Json section;
    section.Add("name", kNetAlmSection).Add("bytes", dwSize).Add("capacity", h.lCapacity).Add("read_pos", h.lReadPos)
        .Add("write_pos", h.lWritePos);
    if (bConsistent) {
        section.Add("waiting", lWaiting);
    } else {
        section.AddNull("waiting");
    }
    section.Add("read_lock", CounterJson(read)).Add("write_lock", CounterJson(write)).Add("held", bHeld);
    look.json.Add("section", section)
        .Add("event", !bEvent ? "absent" : eHost == Host::Up ? "present" : "left_behind")
        .Add("host", HostName(eHost));
    return look;
}

}  // namespace

int CommandStat(const StatOptions& o) {
    if (o.nWatchMs == 0) {
        Look look = LookOnce(o.bUtc);
        if (o.bJson) {
            std::printf("%s\n", look.json.Add("exit", look.nExit).Text().c_str());
        } else if (look.nExit == kOk) {
            std::fputs(look.strText.c_str(), stdout);
        } else {
            std::fprintf(stderr, "netalm stat: %s", look.strText.c_str());
            if (look.nExit == kNoHost) ExplainNames("stat");
        }
        return look.nExit;
    }
    // The live view: drawn again in place on a terminal, one view after another otherwise.
    const bool bRedraw = !o.bJson && PrepareLiveView();
    do {
        const Look look = LookOnce(o.bUtc);
        if (o.bJson) {
            std::printf("%s\n", look.json.Text().c_str());
        } else {
            std::printf("%sstat: %s, every %lld ms; Ctrl-C ends\n%s%s", bRedraw ? "\033[H\033[2J" : "",
                        NowText(o.bUtc).c_str(), o.nWatchMs, look.strText.c_str(), bRedraw ? "" : "\n");
        }
        std::fflush(stdout);
    } while (SleepUnlessStopped(static_cast<uint32_t>(o.nWatchMs)));
    return StopRequested();
}

}  // namespace NetAlmTool
