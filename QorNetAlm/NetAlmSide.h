// What both sides of the net alarm traffic hold: the shared queue, the presence event, and
// whether this process made the side ready (a fork child's copy of a ready side is not).
#ifndef QORNETALM_NETALMSIDE_H
#define QORNETALM_NETALMSIDE_H

#include <cstdint>

#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/QorNonCopyable.h"
#include "QorNetAlm/QorTypes.h"
#include "QorNetAlm/platform/QorPlatform.h"
#include "QorNetAlm/zikqueuetempl.h"

class CNetAlmSide : private CQorNonCopyable {
public:
    bool IsInitHere() const { return m_bInit != 0 && m_nForkGeneration == QorPlatform::ForkGeneration(); }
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

    // The event, then the queue: the side is not initialised any more.
    void CloseSide() {
        if (m_hNetAlmEvent != nullptr) {
            QorPlatform::CloseHandle(m_hNetAlmEvent);
            m_hNetAlmEvent = nullptr;
        }
        CloseNetAlmQueue();
        m_bInit = 0;
    }
};

#endif
