// The other process of the cross-process queue tests. Usage: queue_child ROLE ARGS...
//   add QUEUE FIRST COUNT             open QUEUE, add records FIRST.. of producer 0 (retrying
//                                     while full or busy)
//   fill-and-hold QUEUE CAP COUNT CTL create QUEUE, add COUNT records, report ready, hold the
//                                     section until released
//   hold-lock QUEUE CTL write|read    take that lock counter by hand, report ready, hold it
//                                     until released
//   hold-mark QUEUE CTL write|read    the same with this handle's holder mark, as the queue
//                                     takes it, until released or killed
//   open-hold QUEUE CTL               open QUEUE as a queue does, note its mark, try for 2 s to
//                                     take lWriteLock with it (0 to the mark, as Add does), note
//                                     whether it did (HoldReport after the control words), hold
//                                     what it took until released
//   producer QUEUE CTL INDEX COUNT single|batch
//                                     report ready, wait for go, offer COUNT records once each
//                                     with Add or AddList, note each one's fate in CTL
// Exit code 0 when the role went as planned.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QorNetAlm/platform/QorPlatform.h"
#include "queue_child_ctl.h"

namespace {

bool Before(std::chrono::steady_clock::time_point t) { return std::chrono::steady_clock::now() < t; }
std::chrono::steady_clock::time_point In(int nSeconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
}

int RoleAdd(const std::string& strQueue, uint32_t nFirst, uint32_t nCount) {
    SharedQ queue;
    if (queue.Open(strQueue) < 0) return 2;
    const auto tEnd = In(60);
    for (uint32_t i = 0; i < nCount; ++i) {
        const NetAlmItem item = MakeSeqItem(0, nFirst + i);
        int32_t l;
        while ((l = queue.Add(&item)) < 0) {
            if ((l != ZIKQ_FULL && l != ZIKQ_BUSY) || !Before(tEnd)) return 3;
            QorPlatform::Sleep(0);
        }
    }
    return 0;
}

int RoleFillAndHold(const std::string& strQueue, int32_t lCap, uint32_t nCount, const std::string& strCtl) {
    SharedQ queue;
    if (queue.Create(lCap, strQueue) != lCap) return 2;
    for (uint32_t i = 0; i < nCount; ++i) {
        const NetAlmItem item = MakeSeqItem(0, i);
        if (queue.Add(&item) != static_cast<int32_t>(i)) return 3;
    }
    CSectionOf<QueueChildCtl> ctl;
    if (!ctl.Open(strCtl)) return 4;
    CtlAdd(ctl->lReady, 1);
    return WaitAtLeast(ctl->lRelease, 1) ? 0 : 5;
}

// A lock counter taken by hand: as a counter-only process does (0 to 1, given back by
// decrement), or with this handle's holder mark as the queue takes it.
int RoleHoldLock(const std::string& strQueue, const std::string& strCtl, const std::string& strWhich, bool bMark) {
    CSectionOf<QueueHeader> sec;
    CSectionOf<QueueChildCtl> ctl;
    if (!sec.Open(strQueue) || !ctl.Open(strCtl)) return 2;
    int32_t& lLock = strWhich == "read" ? sec->lReadLock : sec->lWriteLock;
    const int32_t lHeld = bMark ? QorPlatform::SectionHolderMark(sec.Section()) : 1;
    if (!ZikQueueDetail::CompareSet(lLock, 0, lHeld)) return 3;
    CtlAdd(ctl->lReady, 1);
    const bool bReleased = WaitAtLeast(ctl->lRelease, 1);
    if (bMark) {
        ZikQueueDetail::CompareSet(lLock, lHeld, 0);
    } else {
        std::atomic_ref<int32_t>(lLock).fetch_sub(1);
    }
    return bReleased ? 0 : 4;
}

int RoleOpenHold(const std::string& strQueue, const std::string& strCtl) {
    SharedQ queue;
    CSectionOf<QueueHeader> sec;
    CMappedSection ctl;
    if (queue.Open(strQueue) < 0 || !sec.Open(strQueue) || !ctl.Open(strCtl, sizeof(QueueChildCtl) + sizeof(HoldReport))) {
        return 2;
    }
    QueueChildCtl* pCtl = static_cast<QueueChildCtl*>(ctl.View());
    HoldReport* pReport = reinterpret_cast<HoldReport*>(pCtl + 1);
    const int32_t lMark = queue.HolderMark();
    CtlStore(pReport->lMark, lMark);
    bool bHeld = false;
    const auto tEnd = In(2);
    while (!bHeld && Before(tEnd)) {
        bHeld = ZikQueueDetail::CompareSet(sec->lWriteLock, 0, lMark);
        if (!bHeld) QorPlatform::Sleep(1);
    }
    CtlStore(pReport->lHeld, bHeld ? 1 : 0);
    CtlAdd(pCtl->lReady, 1);
    const bool bReleased = WaitAtLeast(pCtl->lRelease, 1);
    if (bHeld) ZikQueueDetail::CompareSet(sec->lWriteLock, lMark, 0);
    return bReleased ? 0 : 4;
}

uint8_t StatusOf(int32_t lCode) {
    return lCode == ZIKQ_FULL || lCode == ZIKQ_BUSY ? kStatusRefused : kStatusOther;
}

int RoleProducer(const std::string& strQueue, const std::string& strCtl, uint32_t nIndex, uint32_t nCount,
                 const std::string& strMode) {
    SharedQ queue;
    CSectionOf<QueueChildCtl> ctl;
    if (queue.Open(strQueue) < 0 || !ctl.Open(strCtl)) return 2;
    uint8_t* pStatus = reinterpret_cast<uint8_t*>(ctl.Get() + 1) + static_cast<size_t>(nIndex) * nCount;
    if (sizeof(QueueChildCtl) + static_cast<size_t>(nIndex + 1) * nCount > ctl.Size()) return 3;
    CtlAdd(ctl->lReady, 1);
    if (!WaitAtLeast(ctl->lGo, 1)) return 4;

    if (strMode == "single") {
        for (uint32_t i = 0; i < nCount; ++i) {
            const NetAlmItem item = MakeSeqItem(nIndex, i);
            const int32_t l = queue.Add(&item);
            pStatus[i] = l >= 0 ? static_cast<uint8_t>(kStatusAccepted) : StatusOf(l);
            if (l < 0) QorPlatform::Sleep(0);
        }
        return 0;
    }
    // Lists of changing lengths, some longer than one run.
    static NetAlmItem aList[300];
    uint32_t uRand = 0x9E3779B9u * (nIndex + 1);
    uint32_t i = 0;
    while (i < nCount) {
        uRand = uRand * 1664525u + 1013904223u;
        uint32_t nLen = 1 + (uRand >> 8) % 300;
        if (nLen > nCount - i) nLen = nCount - i;
        for (uint32_t k = 0; k < nLen; ++k) aList[k] = MakeSeqItem(nIndex, i + k);
        int32_t lStop = 0;
        const int32_t nAdded = queue.AddList(aList, static_cast<int32_t>(nLen), &lStop);
        if (nAdded < 0 || static_cast<uint32_t>(nAdded) > nLen) return 5;
        for (int32_t k = 0; k < nAdded; ++k) pStatus[i + k] = kStatusAccepted;
        i += static_cast<uint32_t>(nAdded);
        if (lStop != 0) {
            if (static_cast<uint32_t>(nAdded) == nLen) return 6;  // a stop code needs a refused record
            pStatus[i++] = StatusOf(lStop);                       // offered once, never again
            QorPlatform::Sleep(0);
        } else if (static_cast<uint32_t>(nAdded) != nLen) {
            return 7;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string strRole = argv[1];
    auto Arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };
    auto Num = [&](int i) { return static_cast<uint32_t>(std::strtoul(Arg(i).c_str(), nullptr, 10)); };
    if (strRole == "add" && argc == 5) return RoleAdd(Arg(2), Num(3), Num(4));
    if (strRole == "fill-and-hold" && argc == 6)
        return RoleFillAndHold(Arg(2), static_cast<int32_t>(Num(3)), Num(4), Arg(5));
    if ((strRole == "hold-lock" || strRole == "hold-mark") && argc == 5) {
        return RoleHoldLock(Arg(2), Arg(3), Arg(4), strRole == "hold-mark");
    }
    if (strRole == "open-hold" && argc == 4) return RoleOpenHold(Arg(2), Arg(3));
    if (strRole == "producer" && argc == 7) return RoleProducer(Arg(2), Arg(3), Num(4), Num(5), Arg(6));
    return 101;
}
