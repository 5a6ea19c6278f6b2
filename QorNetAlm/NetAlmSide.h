// What both sides of the net alarm traffic hold: the shared queue, the presence event, and
// whether this process made the side ready (a fork child's copy of a ready side is not).
#ifndef QORNETALM_NETALMSIDE_H
#define QORNETALM_NETALMSIDE_H

#include <atomic>
#include <cstdint>

#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/QorNonCopyable.h"
#include "QorNetAlm/QorTypes.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/zikqueuetempl.h"

class CNetAlmSide : private CQorNonCopyable {
public:
    // Read with full ordering: see CCall.
    bool IsInitHere() const {
        return std::atomic_ref<const int32_t>(m_bInit).load(std::memory_order_seq_cst) != 0 &&
               m_nForkGeneration == QorPlatform::ForkGeneration();
    }
    BOOL CloseNetAlmQueue() {
        m_NetAlmQueue.Release();
        return TRUE;
    }

    // The queue logs while the module's diagnostic switch is on.
    CZikQueue<NetAlmItem, ZikShared> m_NetAlmQueue{ZikQueueOptions{&QorDebugLog}};
    QorPlatform::Handle m_hNetAlmEvent = nullptr;
    int32_t m_bInit = 0;
    uint32_t m_nForkGeneration;  // of the process that made the side ready

protected:
    explicit CNetAlmSide(uint32_t nForkGeneration) : m_nForkGeneration(nForkGeneration) {}
    // A side that goes (the library is unloaded) lets its event go: a real-time host's event
    // tells operators that one is up.
    ~CNetAlmSide() { CloseSide(); }

    // A call that works in the shared queue, counted for as long as it runs, so that a Close
    // on another thread of the host waits for it before the view goes. The count is raised
    // before m_bInit is read and Close clears m_bInit before it reads the count, all with full
    // ordering: either the call sees the side closed (and moves nothing) or Close sees the call.
    class CCall {
    public:
        explicit CCall(CNetAlmSide& side) : m_side(side) { m_side.EnterCall(); }
        ~CCall() { m_side.LeaveCall(); }
        CCall(const CCall&) = delete;
        CCall& operator=(const CCall&) = delete;
        bool IsInitHere() const { return m_side.IsInitHere(); }

    private:
        CNetAlmSide& m_side;
    };

    void SetInit(int32_t bInit) { std::atomic_ref<int32_t>(m_bInit).store(bInit, std::memory_order_seq_cst); }

    // Before a queue is opened again: a queue that a Close had to leave open (a call was still
    // inside it) is let go once no call runs. false while one still does.
    bool LetGoOfQueueLeftOpen() {
        if (!m_bQueueLeftOpen) return true;
        if (CallsInFlight() != 0) return false;
        CloseNetAlmQueue();
        m_bQueueLeftOpen = false;
        return true;
    }

    // The event, then the queue: the side is not initialised any more. The view goes only once
    // the calls inside it have ended; a call that never ends (its thread suspended by the host)
    // leaves the queue open rather than pulled from under it.
    void CloseSide() {
        if (m_hNetAlmEvent != nullptr) {
            QorPlatform::CloseHandle(m_hNetAlmEvent);
            m_hNetAlmEvent = nullptr;
        }
        SetInit(0);
        const uint32_t dwStart = QorPlatform::TickCount();
        uint32_t dwTick = dwStart;
        uint32_t nLooksThisTick = 0;
        for (uint32_t nLooks = 0; CallsInFlight() != 0; ++nLooks) {
            // Bounded by the clock; by the count of looks only while the clock stands still (a
            // test's clock, or pauses hooked out), so that a wait that does not pause still
            // gives a call on another thread its time.
            const uint32_t dwNow = QorPlatform::TickCount();
            if (dwNow != dwTick) {
                dwTick = dwNow;
                nLooksThisTick = 0;
            }
            if (dwNow - dwStart >= kCloseWaitMs || ++nLooksThisTick >= kCloseWaitLooks) {
                m_bQueueLeftOpen = true;
                return;
            }
            QorPlatform::Sleep(nLooks < 100 ? 0 : 1);
        }
        CloseNetAlmQueue();
        m_bQueueLeftOpen = false;
    }

private:
    static constexpr uint32_t kCloseWaitMs = 5000;
    static constexpr uint32_t kCloseWaitLooks = 10000000;  // at one reading of the clock

    // The count carries the fork generation it was made in (high word): a fork child copies
    // the parent's calls in flight, whose threads it does not have, and counts from 0.
    static uint64_t Pack(uint32_t nGeneration, uint32_t nCalls) { return uint64_t{nGeneration} << 32 | nCalls; }
    void EnterCall() {
        const uint32_t nGeneration = QorPlatform::ForkGeneration();
        uint64_t v = m_qwCalls.load(std::memory_order_relaxed);
        while (!m_qwCalls.compare_exchange_weak(
            v, v >> 32 == nGeneration ? v + 1 : Pack(nGeneration, 1), std::memory_order_seq_cst,
            std::memory_order_relaxed)) {
        }
    }
    void LeaveCall() {
        const uint32_t nGeneration = QorPlatform::ForkGeneration();
        uint64_t v = m_qwCalls.load(std::memory_order_relaxed);
        while (v >> 32 == nGeneration &&
               !m_qwCalls.compare_exchange_weak(v, v - 1, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    uint32_t CallsInFlight() const {
        const uint64_t v = m_qwCalls.load(std::memory_order_seq_cst);
        return v >> 32 == QorPlatform::ForkGeneration() ? static_cast<uint32_t>(v) : 0;
    }

    std::atomic<uint64_t> m_qwCalls{0};
    bool m_bQueueLeftOpen = false;
};

#endif
