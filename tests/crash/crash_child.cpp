// A process of the crash test: a publisher or the draining real-time host, driven through the
// exports of qornetalm.h. Usage: crash_child REGION. Its settings and every result it reports
// are in the region, which the parent created; the parent may kill it at any moment.
//
// A publisher offers records numbered from 0 and reports the records accepted after each call,
// before the next one; what was refused is offered again, same numbers, until accepted. The
// host takes records straight into its region's log and reports the count after each call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "QorNetAlm/qornetalm.h"
#include "crash_common.h"
#include "support/ChildExit.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <fstream>
#include <string>
#endif
#endif

using namespace CrashTest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNotInit = -101;
constexpr auto kOrphanAfter = std::chrono::seconds(60);  // no parent beat for that long: end
constexpr auto kLifeMost = std::chrono::minutes(20);

using enum QorTestSupport::ChildExit;

// Ends the child when the parent is gone: nothing must outlive the test.
class CParentWatch {
public:
    explicit CParentWatch(ChildCtl* p) : m_p(p), m_lBeat(Load(p->lBeat)), m_tBeat(Clock::now()), m_tStart(m_tBeat) {}
    bool Gone() {
        if (++m_nCalls % 64 != 0) return false;
        const auto tNow = Clock::now();
        const int32_t lBeat = Load(m_p->lBeat);
        if (lBeat != m_lBeat) {
            m_lBeat = lBeat;
            m_tBeat = tNow;
        }
        return tNow - m_tBeat > kOrphanAfter || tNow - m_tStart > kLifeMost;
    }

private:
    ChildCtl* m_p;
    int32_t m_lBeat;
    Clock::time_point m_tBeat;
    Clock::time_point m_tStart;
    uint32_t m_nCalls = 0;
};

// Linux: this process's pages of the shared queue are dropped before each call (the contents
// stay), so the call takes page faults while it holds a counter. That widens the moments at
// which a kill leaves a counter held from a few instructions to a good part of the call.
class CQueuePages {
public:
    void Find() {
#if defined(__linux__)
        m_uLo = m_uHi = 0;
        std::ifstream in("/proc/self/maps");
        std::string str;
        while (std::getline(in, str)) {
            const std::string::size_type n = str.find("/QORNETALM_MEM");
            if (n == std::string::npos || str.compare(n, std::string::npos, "/QORNETALM_MEM") != 0) continue;
            unsigned long long lo = 0, hi = 0;
            if (std::sscanf(str.c_str(), "%llx-%llx", &lo, &hi) == 2) {
                m_uLo = static_cast<uintptr_t>(lo);
                m_uHi = static_cast<uintptr_t>(hi);
                return;
            }
        }
#endif
    }
    void Drop() const {
#if defined(__linux__)
        if (m_uHi > m_uLo) madvise(reinterpret_cast<void*>(m_uLo), m_uHi - m_uLo, MADV_DONTNEED);
#endif
    }

private:
    uintptr_t m_uLo = 0;
    uintptr_t m_uHi = 0;
};

int End(ChildCtl* p, int nCode) {
    Store(p->lExitCode, nCode);
    return nCode;
}

// Forks asked for by the parent, after Init: the fork child closes (or not) and ends at once
// while this process goes on. Fork children are reaped between calls.
class CForker {
public:
    CForker(ChildCtl* p, bool bHost) : m_p(p), m_bHost(bHost) {}
    void Poll() {
#if !defined(_WIN32)
        if (Load(m_p->lForkRequests) > m_nHandled) {
            ++m_nHandled;
            const int32_t lVariant = Load(m_p->lForkVariant);
            const pid_t pid = fork();
            if (pid == 0) RunForkChild(lVariant);
            if (pid > 0) {
                m_pids.push_back(pid);
                Add(m_p->lForksDone, 1);
            } else {
                Add(m_p->lForksBad, 1);
            }
        }
        for (size_t i = 0; i < m_pids.size();) {
            int nStatus = 0;
            const pid_t r = waitpid(m_pids[i], &nStatus, WNOHANG);
            if (r == 0) {
                ++i;
                continue;
            }
            if (r != m_pids[i] || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) Add(m_p->lForksBad, 1);
            Store(m_p->lLastForkStatus, r == m_pids[i] ? nStatus : -1);
            Add(m_p->lForksReaped, 1);
            m_pids.erase(m_pids.begin() + static_cast<std::ptrdiff_t>(i));
        }
#endif
    }
    // Before this process ends: its fork children end within seconds (they only close).
    void Finish() {
        const auto tEnd = Clock::now() + std::chrono::seconds(30);
        while (Pending() && Clock::now() < tEnd) {
            Poll();
            QorPlatform::Sleep(1);
        }
    }

private:
    bool Pending() const {
#if !defined(_WIN32)
        return !m_pids.empty();
#else
        return false;
#endif
    }
#if !defined(_WIN32)
    [[noreturn]] void RunForkChild(int32_t lVariant) {
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the process that forked it
#endif
        alarm(30);  // a fork child that hangs ends with SIGALRM, reported as bad
        const bool bClose = lVariant == kForkCloseExit || lVariant == kForkCloseQuickExit;
        if (bClose) {
            if (m_bHost) {
                CloseRTNetAlm();
            } else {
                CloseOPNetAlm();
            }
        }
        if (lVariant == kForkQuickExit || lVariant == kForkCloseQuickExit) _exit(0);
        std::exit(0);
    }
    std::vector<pid_t> m_pids;
#endif
    ChildCtl* m_p;
    bool m_bHost;
    int32_t m_nHandled = 0;
};

// The records a call's result r (with its dwReSize) says were moved, of nAsked; an error or a
// result against the byte-count contract is noted for the parent.
uint32_t RecordsOf(ChildCtl* p, int r, uint32_t dwReSize, uint32_t nAsked) {
    if (r < 0) {
        Add(p->lErrors, 1);
        Store(p->lLastError, r);
        return 0;
    }
    const uint32_t dwBytes = static_cast<uint32_t>(r);
    if (dwBytes % kRecordBytes != 0 || dwBytes > nAsked * kRecordBytes || dwReSize != dwBytes) Add(p->lBadResults, 1);
    return dwBytes / kRecordBytes > nAsked ? nAsked : dwBytes / kRecordBytes;
}

// InitOPNetAlm (or InitRTNetAlm) until it returns 1.
template <typename F>
bool InitUntilUp(ChildCtl* p, CParentWatch& watch, F init) {
    const auto tEnd = Clock::now() + std::chrono::seconds(60);
    while (init() != 1) {
        if (Clock::now() > tEnd || watch.Gone() || Load(p->lStop) != 0) return false;
        QorPlatform::Sleep(1);
    }
    return true;
}

int RunPublisher(ChildCtl* p) {
    CParentWatch watch(p);
    if (!InitUntilUp(p, watch, [] { return InitOPNetAlm(); })) return End(p, kChildNotReady);
    Store(p->lUp, 1);
    CForker forker(p, false);
    CQueuePages pages;
    pages.Find();
    std::mt19937 rng(p->dwSeed);
    const uint32_t dwMaxList = p->dwMaxList < 1 ? 1 : p->dwMaxList;
    const uint32_t dwProducer = p->dwProducer;
    std::vector<NetAlmItem> list(dwMaxList);
    uint32_t dwDone = 0;   // records accepted: the next sequence number
    uint32_t dwStart = 0;  // sequence number of list[0]
    uint32_t dwEnd = 0;    // end of the records offered
    int32_t lCall = 0;
    uint32_t nRefusedInRow = 0;
    while (Load(p->lStop) == 0) {
        if (watch.Gone()) return End(p, kChildOrphaned);
        forker.Poll();
        if (dwDone == dwEnd) {
            dwStart = dwDone;
            dwEnd = dwDone + 1 + (dwMaxList > 1 ? static_cast<uint32_t>(rng() % dwMaxList) : 0);
            for (uint32_t s = dwStart; s < dwEnd; ++s) {
                EncodeRecord(dwProducer, s, reinterpret_cast<unsigned char*>(&list[s - dwStart]));
            }
            Store(p->dwEnd, dwEnd);  // published before any of these records is offered
        }
        const uint32_t nOffer = dwEnd - dwDone;
        pages.Drop();
        Store(p->lCallsStarted, ++lCall);
        uint32_t dwReSize = 0xFFFFFFFFu;
        const int r = AddNetAlmList(list.data() + (dwDone - dwStart), nOffer * kRecordBytes, &dwReSize, 0);
        if (r == kNotInit) {
            Store(p->lCallsDone, lCall);
            Add(p->lReinits, 1);
            if (!InitUntilUp(p, watch, [] { return InitOPNetAlm(); })) return End(p, kChildNotReady);
            pages.Find();
            continue;
        }
        const uint32_t nAccepted = RecordsOf(p, r, dwReSize, nOffer);
        dwDone += nAccepted;
        Store(p->dwDone, dwDone);  // before anything else: these records are accepted
        if (nAccepted > 0) Store(p->lLastFilledCall, lCall);
        Store(p->lCallsDone, lCall);
        if (nAccepted < nOffer) {
            // The queue is full (or busy): offer again at once, mostly, so that much of this
            // process's time is spent inside calls; now and then a real pause.
            QorPlatform::Sleep(++nRefusedInRow % 256 == 0 ? 1 : 0);
        } else {
            nRefusedInRow = 0;
        }
    }
    Store(p->dwEnd, dwDone);  // the refused rest is no longer offered
    forker.Finish();
    CloseOPNetAlm();
    return End(p, kChildOk);
}

int RunHost(ChildCtl* p) {
    CParentWatch watch(p);
    if (!InitUntilUp(p, watch, [] { return InitRTNetAlm(); })) return End(p, kChildNotReady);
    Store(p->lUp, 1);
    CForker forker(p, true);
    std::mt19937 rng(p->dwSeed);
    const uint32_t dwCapacity = p->dwLogCapacity;
    const uint32_t dwMaxTake = p->dwMaxList < 1 ? 1 : p->dwMaxList;
    NetAlmItem* pLog = reinterpret_cast<NetAlmItem*>(LogOf(p));
    uint32_t dwDone = 0;
    int32_t lCall = 0;
    uint32_t nEmptyInRow = 0;
    bool bDraining = false;
    for (;;) {
        if (watch.Gone()) return End(p, kChildOrphaned);
        if (!bDraining && Load(p->lStop) != 0) {
            bDraining = true;  // the publishers have ended: empty takes from now on count
            nEmptyInRow = 0;
        }
        if (bDraining && nEmptyInRow >= 3) break;
        forker.Poll();
        uint32_t nTake = 1 + static_cast<uint32_t>(rng() % dwMaxTake);
        if (nTake > dwCapacity - dwDone) nTake = dwCapacity - dwDone;
        if (nTake == 0) {  // log full: the parent replaces this host
            QorPlatform::Sleep(1);
            continue;
        }
        Store(p->dwEnd, dwDone + nTake);
        Store(p->lCallsStarted, ++lCall);
        uint32_t dwReSize = 0xFFFFFFFFu;
        const int r = GetNetAlmList(pLog + dwDone, nTake * kRecordBytes, &dwReSize, 0);
        const uint32_t nGot = RecordsOf(p, r, dwReSize, nTake);
        dwDone += nGot;
        Store(p->dwDone, dwDone);
        if (nGot > 0) Store(p->lLastFilledCall, lCall);
        Store(p->lCallsDone, lCall);
        nEmptyInRow = nGot == 0 ? nEmptyInRow + 1 : 0;
        QorPlatform::Sleep(1);  // a host drains in batches, not in a spin
    }
    Store(p->dwEnd, dwDone);
    Store(p->lDrained, 1);
    const auto tEnd = Clock::now() + std::chrono::seconds(60);
    while (Load(p->lRelease) == 0) {
        if (Clock::now() > tEnd) return End(p, kChildNotReleased);
        QorPlatform::Sleep(1);
    }
    forker.Finish();
    CloseRTNetAlm();
    return End(p, kChildOk);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return kChildUsage;
    CRegion region;
    if (!region.Open(argv[1])) return kChildNoRegion;
    ChildCtl* p = region.Get();
    if (p->dwMagic != kMagic) return kChildNoRegion;
#if defined(_WIN32)
    Store(p->lPid, static_cast<int32_t>(_getpid()));
#else
    Store(p->lPid, static_cast<int32_t>(getpid()));
#endif
    if (p->dwRole == kRoleHost) {
        if (region.Size() < kLogOffset + static_cast<uint64_t>(p->dwLogCapacity) * kRecordBytes) return kChildNoRegion;
        return RunHost(p);
    }
    if (p->dwRole == kRolePublisher) return RunPublisher(p);
    return kChildUsage;
}
