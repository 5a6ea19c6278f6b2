// The real-time side's endpoint: creates the shared net alarm queue "QORNETALM_MEM" and the
// presence event "QORNETALM_EVT", then hands the queued net alarms to its host in batches.
#ifndef QORNETALM_RTNETALM_H
#define QORNETALM_RTNETALM_H

#include <cstdint>

#include "NetAlmRecords.h"
#include "QorObject.h"
#include "QorTypes.h"
#include "ZikDebugFile.h"
#include "platform/QorPlatform.h"
#include "zikqueuetempl.h"

class CRTNetAlm : public CQorObject {
    QOR_DECLARE_DYNAMIC(CRTNetAlm)

public:
    CRTNetAlm();
    ~CRTNetAlm() override;
    CRTNetAlm(const CRTNetAlm&) = delete;
    CRTNetAlm& operator=(const CRTNetAlm&) = delete;

    // 1 when ready (the queue created and emptied, then the event created), else 0.
    int InitRTNetAlm();
    void CloseRTNetAlm();
    // Moves at most dwSize / 16 queued records into pList. Returns the bytes reported (also
    // stored at dwReSize), -101 while not ready, or the queue's -1, -9 or -10.
    int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);

    BOOL CreateNetAlmQueue();
    BOOL CloseNetAlmQueue();
    // Ready in this process: a fork child's copy of a ready endpoint is not.
    bool IsInitHere() const { return m_bInit != 0 && m_nForkGeneration == QorPlatform::ForkGeneration(); }

    CZikQueue<NetAlmItem, ZikShared> m_NetAlmQueue;
    QorPlatform::Handle m_hNetAlmEvent;
    BOOL m_bInit;
    CZikDebugFile m_NetAlmLog;
    CZikDebugFile m_CountLog;
    uint32_t m_nForkGeneration;  // of the process that made the endpoint ready
};

#endif
