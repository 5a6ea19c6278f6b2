#include "QorNetAlm/RTNetAlm.h"

#include <string>

#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/QorFormat.h"
#include "QorNetAlm/NetAlmBatch.h"
#include "QorNetAlm/NetAlmNames.h"

namespace {

constexpr const char kNetAlmLogName[] = "c:\\ZikNetAlmRtdcT.txt";
constexpr const char kCountLogName[] = "c:\\ZikNetAlmRtdcCountT.txt";

// The count log leaves out the stops after 24 and after 48 records.
bool IsUsualCount(uint32_t i) { return i == 24 || i == 48; }

}  // namespace

QOR_IMPLEMENT_DYNAMIC(CRTNetAlm, CQorObject)

CRTNetAlm::CRTNetAlm() : CNetAlmSide(0) {}

int CRTNetAlm::InitRTNetAlm() {
    try {
        if (QorDebugLog() != 0 || QorDebugMode() != 0) {
            m_NetAlmLog.Enable(TRUE);
            m_NetAlmLog.Create(kNetAlmLogName);
        }
        if (QorDebugMode() == 1) {
            m_CountLog.Enable(TRUE);
            m_CountLog.Create(kCountLogName);
        }
    } catch (...) {
        // a log name that could not be copied: the endpoint works on without that log
    }
    // A fork child's copy holds nothing of the parent's: it starts again on its own.
    if (m_bInit == 1 && !IsInitHere()) CloseRTNetAlm();
    if (m_bInit == 1) return 1;
    if (!LetGoOfQueueLeftOpen()) return 0;
    // The section is built (or found intact, with what waits in it) before the event exists:
    // an operator side that sees the event finds a finished queue.
    if (!CreateNetAlmQueue()) {
        SetInit(0);
        return 0;
    }
    m_hNetAlmEvent = QorPlatform::CreatePresenceEvent(kNetAlmEvent);
    if (m_hNetAlmEvent == nullptr) {
        // Nothing stays behind, so that the next call can succeed.
        CloseNetAlmQueue();
        SetInit(0);
        return 0;
    }
    const int32_t lKept = m_NetAlmQueue.WaitingAtCreate();
    if (QorDebugLog() != 0 && lKept > 0) {
        QorLogLine([&] {
            m_NetAlmLog.WriteLine(QorFormat("InitRTNetAlm 保留队列中等待的网络报警 i=%d ", static_cast<int>(lKept)));
        });
    }
    m_nForkGeneration = QorPlatform::ForkGeneration();
    SetInit(1);
    return 1;
}

void CRTNetAlm::CloseRTNetAlm() { CloseSide(); }

BOOL CRTNetAlm::CreateNetAlmQueue() {
    return m_NetAlmQueue.Create(kNetAlmSlots, kNetAlmSection) >= 0 ? TRUE : FALSE;
}

int CRTNetAlm::GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t /*dwReserved*/) {
    const CCall call(*this);
    if (!call.IsInitHere()) return kResultNotInit;
    const uint32_t n = dwSize / sizeof(NetAlmItem);  // at most 2^28: fits the queue's count
    // The count has to reach the caller: no record leaves the queue for a word that cannot be
    // written. The list is probed as far as one call can fill it.
    const uint32_t nMost = n < kNetAlmSlots - 1 ? n : kNetAlmSlots - 1;
    if (!QorPlatform::ProbeCallStart(dwReSize, pList, size_t{nMost} * sizeof(NetAlmItem), true)) return ZIKQ_BAD_ITEM;
    const bool bLog = QorDebugLog() != 0;
    const bool bCount = QorDebugMode() == 1;
    // With the switch off, one lock hold per run of records rather than per record; the
    // results are those of one Get per place in pList.
    return TakeBatch(
        m_NetAlmQueue, pList, dwSize, dwReSize, bLog,
        [&](int32_t, const NetAlmItem& item) {
            QorLogLine([&] {
                m_NetAlmLog.WriteLine(QorFormat("得到网络实时报警列表 TagID = %d , tmOccurTime %s ,tmAckTime %s ",
                                                static_cast<int>(AlmTagIDTag(item.dwAlmTagID)),
                                                item.tmOccurTime.FormatLocal("%M:%S").c_str(),
                                                item.tmAckTime.FormatLocal("%M:%S").c_str()));
            });
        },
        [&](uint32_t nTaken, uint32_t dwBytes) {
            if (bLog) {
                QorLogLine([&] {
                    m_NetAlmLog.WriteLine(QorFormat("Err 得到网络实时报警列表  Get空了/读超时 ！i=%d ,*dwReSize=%d ",
                                                    static_cast<int>(nTaken), static_cast<int>(dwBytes)));
                });
            }
            if (bCount && !IsUsualCount(nTaken)) {
                QorLogLine([&] {
                    m_CountLog.WriteLine(QorFormat("得到的网络实时报警列表总数发生变化 i=%d ,*dwReSize=%d ",
                                                   static_cast<int>(nTaken), static_cast<int>(dwBytes)));
                });
            }
        },
        [&](int32_t lReturn) {
            if (!bLog && !bCount) return;
            QorLogLine([&] {
                m_NetAlmLog.WriteLine(QorFormat("Err 得到网络实时报警列表 Get异常 ！lReturn=%d ", static_cast<int>(lReturn)));
            });
        });
}
