// What the mixed-plant scenarios and their hosts share: the control section (who is ready, when
// to go, stop and restart, what each host counted, and how often each record arrived) and the
// publishing and draining loops that both kinds of host run around their own calls.
// Header-only, with nothing of the library's but the record type.
#ifndef QORNETALM_TESTS_LITERAL_LITCTL_H
#define QORNETALM_TESTS_LITERAL_LITCTL_H

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <vector>

#include "support/SeqItems.h"

namespace LitCtl {

inline constexpr int kProducers = 4;   // slots 0 .. 3 publish as producers 0 .. 3
inline constexpr int kSlots = 8;       // slots 4 .. 7 drain
inline constexpr uint32_t kMaxSeq = 1u << 18;
inline constexpr int32_t kMagic = 0x4C495431;
inline constexpr int kIdleTimeoutS = 60;  // a wait that sees nothing move for this long has failed

// Ends of a host's work, in lError: what went wrong first.
enum : int32_t {
    kErrNone = 0,
    kErrInit = 1,      // Init did not answer 1 in time
    kErrCall = 2,      // a call returned what it must not (lErrorCode)
    kErrReinit = 3,    // the restart's Init did not answer 1
    kErrTimeout = 4,   // a wait for the test's word ran out
    kErrNotTaken = 5,  // a counter could not be taken by hand
    kErrRange = 6,     // more records than the seen table holds
};

// alResult of the operator services role (our operator beside a real-time host).
enum : int {
    kSvcArea = 0,      // GetAreaRTAlmList of the seeded area
    kSvcAreaSame,      // 1: its records are the seeded alarms, converted
    kSvcAck1,          // AddAlmAck of the first
    kSvcAck2,          // AddAlmAck of the second
    kSvcAckList,       // GetAlmAckList
    kSvcAckListSame,   // 1: the two acknowledgements in order
    kSvcSetAck,        // SetAlmAck of them
    kSvcAcked,         // 1: the data client's table shows both acknowledged, the third not
    kSvcResults
};

struct Slot {
    int32_t lReady;       // 1: set up (Init returned 1; a holding role: the counter is taken)
    int32_t lInitPolls;   // Init calls until it answered 1
    int32_t lInit;        // the last Init's answer
    int32_t lDone;        // 1: its figures are final
    int32_t lCount;       // producer: records accepted (its next sequence number); drainer: taken
    int32_t lTorn;        // drainer: records that fail CheckSeqItem or name no producer
    int32_t lReordered;   // drainer: records of a producer older than one it took before
    int32_t lStallMs;     // drainer: longest time between two calls that took records
    int32_t lCalls;       // list calls made
    int32_t lBusy;        // list calls that ended on -8 (where the host can tell)
    int32_t lIdle;        // list calls that moved nothing
    int32_t lError;       // kErr...
    int32_t lErrorCode;   // the result behind it
    int32_t lStep;        // real-time host: 1 closed for a restart, 2 initialised again
    int32_t lReinitMs;    // real-time host: how long the restart's Init took
    int32_t lResumeMs;    // real-time host: from the restart's Init until records came again; -1 not yet
    int32_t lCountAtStep;  // lCount when lStep was last set
    int32_t alResult[13];  // results of a role of its own (kSvc...)
};

struct Ctl {
    int32_t lMagic;
    int32_t lGo;        // producers start
    int32_t lStop;      // producers stop; drainers take what is left and finish
    int32_t lRestart;   // real-time host: CloseRTNetAlm now
    int32_t lReinit;    // real-time host: InitRTNetAlm again now
    int32_t lTarget;    // records each producer publishes; 0: until lStop (numbers wrap)
    int32_t lListLen;   // records per AddNetAlmList
    int32_t lBufLen;    // records per GetNetAlmList
    int32_t lPauseAt;   // producers: having published this many (0: never), wait for lGo 2
    int32_t lSpin;      // 1: a call that moved nothing is followed by Sleep(0), not 1 ms
    Slot aSlot[kSlots];
    uint8_t abySeen[kProducers][kMaxSeq];  // times each record was taken, by all drainers
};

inline int32_t Load(const int32_t& l) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(l)).load(std::memory_order_acquire);
}
inline void Store(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).store(v, std::memory_order_seq_cst); }
inline void Add(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).fetch_add(v, std::memory_order_seq_cst); }
inline uint8_t LoadSeen(const uint8_t& b) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_acquire);
}
inline void CountSeen(uint8_t& b) {
    std::atomic_ref<uint8_t> a(b);
    uint8_t v = a.load(std::memory_order_relaxed);
    while (v < 255 && !a.compare_exchange_weak(v, static_cast<uint8_t>(v + 1))) {
    }
}

using Clock = std::chrono::steady_clock;
inline int32_t MsSince(Clock::time_point t) {
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Waits until the word reaches nValue; false after kIdleTimeoutS. pfnSleepMs is the host's own.
inline bool WaitFor(const int32_t& l, int32_t nValue, void (*pfnSleepMs)(uint32_t)) {
    const Clock::time_point tEnd = Clock::now() + std::chrono::seconds(kIdleTimeoutS);
    while (Load(l) < nValue) {
        if (Clock::now() > tEnd) return false;
        pfnSleepMs(1);
    }
    return true;
}

inline void Fail(Slot& slot, int32_t lError, int32_t lCode) {
    if (Load(slot.lError) == kErrNone) {
        Store(slot.lErrorCode, lCode);
        Store(slot.lError, lError);
    }
}

// Publishes records 0 .. lTarget - 1 of producer nSlot in lists of lListLen, offering again
// what a call did not take, until all went in or lStop. add(pList, dwSize, pdwReSize, plEnd)
// is the host's AddNetAlmList; *plEnd says -8 where the host can tell (else leave it 0).
template <typename AddFn>
void Publish(Ctl* pCtl, int nSlot, AddFn add, void (*pfnSleepMs)(uint32_t)) {
    Slot& slot = pCtl->aSlot[nSlot];
    const bool bEndless = Load(pCtl->lTarget) == 0;
    const uint32_t nTarget = bEndless ? 0xFFFFFFFFu : static_cast<uint32_t>(Load(pCtl->lTarget));
    const uint32_t nListLen = static_cast<uint32_t>(std::max<int32_t>(1, Load(pCtl->lListLen)));
    if (!bEndless && nTarget > kMaxSeq) {
        Fail(slot, kErrRange, static_cast<int32_t>(nTarget));
        return;
    }
    std::vector<NetAlmItem> list;
    const uint32_t nPauseAt = static_cast<uint32_t>(Load(pCtl->lPauseAt));
    uint32_t nNext = 0;
    while (nNext < nTarget && Load(pCtl->lStop) == 0) {
        if (nPauseAt != 0 && nNext >= nPauseAt && !WaitFor(pCtl->lGo, 2, pfnSleepMs)) {
            Fail(slot, kErrTimeout, static_cast<int32_t>(nNext));
            return;
        }
        const uint32_t nLen = std::min(nListLen, (nPauseAt > nNext ? nPauseAt : nTarget) - nNext);
        list = QorTestSupport::SeqList(static_cast<uint32_t>(nSlot), bEndless ? nNext % (kMaxSeq - nLen) : nNext, nLen);
        uint32_t dwReSize = 0xFFFFFFFFu;
        int32_t lEnd = 0;
        const int n = add(list.data(), nLen * 16u, &dwReSize, &lEnd);
        Add(slot.lCalls, 1);
        if (lEnd == -8) Add(slot.lBusy, 1);
        if (n < 0 || n % 16 != 0 || static_cast<uint32_t>(n) != dwReSize || static_cast<uint32_t>(n) > nLen * 16u) {
            Fail(slot, kErrCall, n);
            return;
        }
        nNext += static_cast<uint32_t>(n) / 16;
        Store(slot.lCount, static_cast<int32_t>(nNext));
        if (n == 0) {
            Add(slot.lIdle, 1);
            pfnSleepMs(Load(pCtl->lSpin) != 0 ? 0 : 1);  // full or busy: let the other side move
        }
    }
}

// Counts what a drainer takes: each record checked and noted in the seen table, per-producer
// order, and the longest time between two takes.
class CTally {
public:
    CTally(Ctl* pCtl, int nSlot) : m_pCtl(pCtl), m_slot(pCtl->aSlot[nSlot]) { std::fill(m_alLast, m_alLast + kProducers, -1); }

    void Take(const NetAlmItem* pList, uint32_t nRecords) {
        if (nRecords == 0) return;
        const Clock::time_point tNow = Clock::now();
        if (m_bAny) {
            const int32_t lGap =
                static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(tNow - m_tLast).count());
            if (lGap > Load(m_slot.lStallMs)) Store(m_slot.lStallMs, lGap);
        }
        m_bAny = true;
        m_tLast = tNow;
        for (uint32_t i = 0; i < nRecords; ++i) {
            uint32_t nProducer = 0, nSeq = 0;
            if (!QorTestSupport::CheckSeqItem(pList[i], &nProducer, &nSeq) || nProducer >= kProducers || nSeq >= kMaxSeq) {
                Add(m_slot.lTorn, 1);
                if (Load(m_slot.lTorn) <= 5) Show("torn", pList[i]);
                continue;
            }
            CountSeen(m_pCtl->abySeen[nProducer][nSeq]);
            if (static_cast<int32_t>(nSeq) < m_alLast[nProducer]) {
                Add(m_slot.lReordered, 1);
            } else {
                m_alLast[nProducer] = static_cast<int32_t>(nSeq);
            }
        }
        Add(m_slot.lCount, static_cast<int32_t>(nRecords));
    }

private:
    // The first few bad records go to stderr, bytes and all: the failure names them.
    static void Show(const char* pszWhat, const NetAlmItem& item) {
        const unsigned char* pb = reinterpret_cast<const unsigned char*>(&item);
        std::fprintf(stderr, "%s record:", pszWhat);
        for (size_t k = 0; k < sizeof item; ++k) std::fprintf(stderr, " %02x", pb[k]);
        std::fprintf(stderr, "\n");
    }

    Ctl* m_pCtl;
    Slot& m_slot;
    int32_t m_alLast[kProducers];
    bool m_bAny = false;
    Clock::time_point m_tLast;
};

// Drains with get(pList, dwSize, pdwReSize, plEnd), the host's GetNetAlmList, until lStop,
// then takes what is left. restart(), when the host has one, is called once lRestart is set.
template <typename GetFn, typename RestartFn>
void Drain(Ctl* pCtl, int nSlot, GetFn get, RestartFn restart, void (*pfnSleepMs)(uint32_t)) {
    Slot& slot = pCtl->aSlot[nSlot];
    CTally tally(pCtl, nSlot);
    std::vector<NetAlmItem> buf(static_cast<size_t>(std::max<int32_t>(1, Load(pCtl->lBufLen))));
    const uint32_t dwSize = static_cast<uint32_t>(buf.size() * 16);
    bool bRestarted = false;
    bool bResumed = true;
    Clock::time_point tReinit;
    int nEmptyAfterStop = 0;
    while (nEmptyAfterStop < 3) {
        const bool bStopping = Load(pCtl->lStop) != 0;
        if (!bRestarted && Load(pCtl->lRestart) != 0) {
            bRestarted = true;
            if (!restart(slot, tReinit)) return;
            bResumed = false;
        }
        uint32_t dwReSize = 0xFFFFFFFFu;
        int32_t lEnd = 0;
        const int n = get(buf.data(), dwSize, &dwReSize, &lEnd);
        Add(slot.lCalls, 1);
        if (lEnd == -8) Add(slot.lBusy, 1);
        if (n < 0 || n % 16 != 0 || static_cast<uint32_t>(n) != dwReSize || static_cast<uint32_t>(n) > dwSize) {
            Fail(slot, kErrCall, n);
            return;
        }
        tally.Take(buf.data(), static_cast<uint32_t>(n) / 16);
        if (n > 0 && !bResumed) {
            bResumed = true;
            Store(slot.lResumeMs, MsSince(tReinit));
        }
        if (n == 0) {
            Add(slot.lIdle, 1);
            if (bStopping) ++nEmptyAfterStop;
            pfnSleepMs(Load(pCtl->lSpin) != 0 ? 0 : 1);
        } else {
            nEmptyAfterStop = 0;
        }
    }
}

// The restart of a real-time host that has one: close, say so, wait for lReinit, init again.
template <typename CloseFn, typename InitFn>
bool Restart(Ctl* pCtl, Slot& slot, Clock::time_point& tReinit, CloseFn close, InitFn init,
             void (*pfnSleepMs)(uint32_t)) {
    Store(slot.lResumeMs, -1);
    close();
    Store(slot.lCountAtStep, Load(slot.lCount));
    Store(slot.lStep, 1);
    if (!WaitFor(pCtl->lReinit, 1, pfnSleepMs)) {
        Fail(slot, kErrTimeout, 0);
        return false;
    }
    tReinit = Clock::now();
    const int nInit = init();
    Store(slot.lReinitMs, MsSince(tReinit));
    Store(slot.lCountAtStep, Load(slot.lCount));
    Store(slot.lStep, 2);
    if (nInit != 1) {
        Fail(slot, kErrReinit, nInit);
        return false;
    }
    return true;
}

// Polls init() until it answers 1 (as a host does); false after nSeconds.
template <typename InitFn>
bool PollInit(Slot& slot, InitFn init, int nSeconds, void (*pfnSleepMs)(uint32_t)) {
    const Clock::time_point tEnd = Clock::now() + std::chrono::seconds(nSeconds);
    for (;;) {
        const int n = init();
        Add(slot.lInitPolls, 1);
        Store(slot.lInit, n);
        if (n == 1) return true;
        if (Clock::now() > tEnd) {
            Fail(slot, kErrInit, n);
            return false;
        }
        pfnSleepMs(10);
    }
}

}  // namespace LitCtl

#endif
