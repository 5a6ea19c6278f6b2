// The operator side's endpoint: publishes net alarms into the real-time side's shared queue,
// fetches the active alarms of a data area through the data client, and relays alarm
// acknowledgements through a private queue and back into the local real-time database.
#ifndef QORNETALM_OPNETALM_H
#define QORNETALM_OPNETALM_H

#include <cstdint>

#include "NetAlmRecords.h"
#include "QorObject.h"
#include "QorRTDataClient.h"
#include "QorTypes.h"
#include "ZikDebugFile.h"
#include "platform/QorPlatform.h"
#include "zikqueuetempl.h"

class COPNetAlm : public CQorObject {
    QOR_DECLARE_DYNAMIC(COPNetAlm)

public:
    static constexpr uint32_t kAreaRTAlmMax = 1000;

    COPNetAlm();
    ~COPNetAlm() override;
    COPNetAlm(const COPNetAlm&) = delete;
    COPNetAlm& operator=(const COPNetAlm&) = delete;

    // 1 once the data client works, the real-time side's event and queue are open and the
    // acknowledgement queue exists; 0 otherwise (the host calls again until 1).
    int InitOPNetAlm();
    void CloseOPNetAlm();
    BOOL OpenNetAlmQueue();
    BOOL CloseNetAlmQueue();
    // Initialised in this process: a fork child's copy of an initialised endpoint is not.
    bool IsInitHere() const { return m_bInit != 0 && m_nForkGeneration == QorPlatform::ForkGeneration(); }

    // Each returns -101 while not initialised, before it looks at its arguments.
    int AddNetAlmList(const NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);
    int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                         uint32_t dwReserved);
    int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime);
    int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);
    int SetAlmAck(const AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);

    int32_t m_bInit;
    CQorRTDataClient m_DataClient;
    AreaRTAlmItem m_AreaRTAlmList[kAreaRTAlmMax];
    CZikQueue<NetAlmItem, ZikShared> m_NetAlmQueue;
    CZikQueue<AlmAckItem, ZikPrivate> m_AlmAckQueue;
    QorPlatform::Handle m_hNetAlmEvent;
    CZikDebugFile m_NetAlmLog;
    CZikDebugFile m_AlmAckLog;
    uint32_t m_nForkGeneration;  // of the process that initialised the endpoint
};

#endif
