// The operator side's endpoint: publishes net alarms into the real-time side's shared queue,
// fetches the active alarms of a data area through the data client, and relays alarm
// acknowledgements through a private queue and back into the local real-time database.
#ifndef QORNETALM_OPNETALM_H
#define QORNETALM_OPNETALM_H

#include <cstdint>

#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/NetAlmSide.h"
#include "QorNetAlm/QorObject.h"
#include "QorNetAlm/QorRTDataClient.h"
#include "QorNetAlm/QorTypes.h"
#include "QorNetAlm/ZikDebugFile.h"
#include "QorNetAlm/zikqueuetempl.h"

class COPNetAlm : public CQorObject, public CNetAlmSide {
    QOR_DECLARE_DYNAMIC(COPNetAlm)

public:
    static constexpr uint32_t kAreaRTAlmMax = 1000;

    COPNetAlm();

    // 1 once the data client works, the real-time side's event and queue are open and the
    // acknowledgement queue exists; 0 otherwise (the host calls again until 1).
    int InitOPNetAlm();
    void CloseOPNetAlm();
    BOOL OpenNetAlmQueue();

    // Each returns kResultNotInit (NetAlmNames.h) while not initialised, before it looks at its
    // arguments.
    int AddNetAlmList(const NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);
    int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                         uint32_t dwReserved);
    int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime);
    int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);
    int SetAlmAck(const AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);

    CQorRTDataClient m_DataClient;
    AreaRTAlmItem m_AreaRTAlmList[kAreaRTAlmMax];
    CZikQueue<AlmAckItem, ZikPrivate> m_AlmAckQueue{ZikQueueOptions{&QorDebugLog}};
    CZikDebugFile m_NetAlmLog;
    CZikDebugFile m_AlmAckLog;
};

#endif
