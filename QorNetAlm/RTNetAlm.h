// The real-time side's endpoint: creates the shared net alarm queue and the presence event
// (kNetAlmSection, kNetAlmEvent), then hands the queued net alarms to its host in batches.
#ifndef QORNETALM_RTNETALM_H
#define QORNETALM_RTNETALM_H

#include <cstdint>

#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/NetAlmSide.h"
#include "QorNetAlm/QorObject.h"
#include "QorNetAlm/QorTypes.h"
#include "QorNetAlm/ZikDebugFile.h"

class CRTNetAlm : public CQorObject, public CNetAlmSide {
    QOR_DECLARE_DYNAMIC(CRTNetAlm)

public:
    CRTNetAlm();

    // 1 when ready (the queue created, or found intact with what waits in it, then the event
    // created), else 0.
    int InitRTNetAlm();
    void CloseRTNetAlm();
    // Moves at most dwSize / 16 queued records into pList. Returns the bytes reported (also
    // stored at dwReSize), kResultNotInit while not ready, or the queue's ZIKQ_NOT_READY,
    // ZIKQ_BAD_ITEM or ZIKQ_EXCEPTION.
    int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);

    BOOL CreateNetAlmQueue();

    CZikDebugFile m_NetAlmLog;
    CZikDebugFile m_CountLog;
};

#endif
