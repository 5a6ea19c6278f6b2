#include "RTNetAlm.h"

#include <string>

#include "DebugSettings.h"
#include "QorFormat.h"

namespace {

constexpr int32_t kNetAlmSlots = 2001;
constexpr const char kNetAlmSection[] = "QORNETALM_MEM";
constexpr const char kNetAlmEvent[] = "QORNETALM_EVT";
constexpr const char kNetAlmLogName[] = "c:\\ZikNetAlmRtdcT.txt";
constexpr const char kCountLogName[] = "c:\\ZikNetAlmRtdcCountT.txt";
constexpr int kResultNotInit = -101;

// The count log leaves out the stops after 24 and after 48 records.
bool IsUsualCount(int32_t i) { return i == 24 || i == 48; }

}  // namespace

QOR_IMPLEMENT_DYNAMIC(CRTNetAlm, CQorObject)

CRTNetAlm::CRTNetAlm() : m_hNetAlmEvent(nullptr), m_bInit(0), m_nForkGeneration(0) {}

// An endpoint that goes (the library is unloaded) is no real-time host any more: its event,
// which tells operators that one is up, goes with it.
CRTNetAlm::~CRTNetAlm() { CloseRTNetAlm(); }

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
    // The section is built (or found intact, with what waits in it) before the event exists:
    // an operator side that sees the event finds a finished queue.
    if (!CreateNetAlmQueue()) {
        m_bInit = 0;
        return 0;
    }
    m_hNetAlmEvent = QorPlatform::CreatePresenceEvent(kNetAlmEvent);
    if (m_hNetAlmEvent == nullptr) {
        // Nothing stays behind, so that the next call can succeed.
        CloseNetAlmQueue();
        m_bInit = 0;
        return 0;
    }
    const int32_t lKept = m_NetAlmQueue.WaitingAtCreate();
    if (QorDebugLog() != 0 && lKept > 0) {
        try {
            m_NetAlmLog.WriteLine(QorFormat("InitRTNetAlm 保留队列中等待的网络报警 i=%d ", static_cast<int>(lKept)));
        } catch (...) {
        }
    }
    m_nForkGeneration = QorPlatform::ForkGeneration();
    m_bInit = 1;
    return 1;
}

void CRTNetAlm::CloseRTNetAlm() {
    if (m_hNetAlmEvent != nullptr) {
        QorPlatform::CloseHandle(m_hNetAlmEvent);
        m_hNetAlmEvent = nullptr;
    }
    CloseNetAlmQueue();
    m_bInit = 0;
}

BOOL CRTNetAlm::CreateNetAlmQueue() {
    return m_NetAlmQueue.Create(kNetAlmSlots, kNetAlmSection) >= 0 ? TRUE : FALSE;
}

BOOL CRTNetAlm::CloseNetAlmQueue() {
    m_NetAlmQueue.Release();
    return TRUE;
}

int CRTNetAlm::GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t /*dwReserved*/) {
    if (!IsInitHere()) return kResultNotInit;
    const uint32_t n = dwSize / sizeof(NetAlmItem);  // at most 2^28: fits the queue's count
    // The count has to reach the caller: no record leaves the queue for a word that cannot be
    // written. The list is probed as far as one call can fill it.
    const uint32_t nMost = n < kNetAlmSlots - 1 ? n : kNetAlmSlots - 1;
    if (!QorPlatform::ProbeCallStart(dwReSize, pList, size_t{nMost} * sizeof(NetAlmItem), true)) return ZIKQ_BAD_ITEM;
    int32_t lStop = 0;
    // One lock hold per run of records rather than per record; the results are those of one
    // Get per place in pList.
    const int32_t nTaken = m_NetAlmQueue.GetList(pList, static_cast<int32_t>(n), &lStop);
    if (QorDebugLog() != 0) {
        for (int32_t i = 0; i < nTaken; ++i) {
            try {
                const NetAlmItem& item = pList[i];
                m_NetAlmLog.WriteLine(QorFormat("得到网络实时报警列表 TagID = %d , tmOccurTime %s ,tmAckTime %s ",
                                                static_cast<int>(AlmTagIDTag(item.dwAlmTagID)),
                                                item.tmOccurTime.FormatLocal("%M:%S").c_str(),
                                                item.tmAckTime.FormatLocal("%M:%S").c_str()));
            } catch (...) {
                // a line that could not be built is dropped; the records are the host's
            }
        }
    }
    if (lStop == 0) {
        if (dwReSize != nullptr) *dwReSize = dwSize;
        return static_cast<int>(dwSize);
    }
    // Records already taken are the caller's: a place that could not take the next one ends
    // the batch like an empty queue, and that record waits for the next call.
    if (lStop == ZIKQ_BAD_ITEM && nTaken > 0) {
        try {
            if (QorDebugLog() != 0 || QorDebugMode() == 1) {
                m_NetAlmLog.WriteLine(QorFormat("Err 得到网络实时报警列表 Get异常 ！lReturn=%d ", static_cast<int>(lStop)));
            }
        } catch (...) {
        }
        const uint32_t dwBytes = static_cast<uint32_t>(nTaken) * sizeof(NetAlmItem);
        if (dwReSize != nullptr) *dwReSize = dwBytes;
        return static_cast<int>(dwBytes);
    }
    if (lStop == ZIKQ_EMPTY || lStop == ZIKQ_BUSY) {
        const uint32_t dwBytes = static_cast<uint32_t>(nTaken) * sizeof(NetAlmItem);
        if (dwReSize != nullptr) *dwReSize = dwBytes;
        try {
            if (QorDebugLog() != 0) {
                m_NetAlmLog.WriteLine(QorFormat("Err 得到网络实时报警列表  Get空了/读超时 ！i=%d ,*dwReSize=%d ",
                                                static_cast<int>(nTaken), static_cast<int>(dwBytes)));
            }
            if (QorDebugMode() == 1 && !IsUsualCount(nTaken)) {
                m_CountLog.WriteLine(QorFormat("得到的网络实时报警列表总数发生变化 i=%d ,*dwReSize=%d ",
                                               static_cast<int>(nTaken), static_cast<int>(dwBytes)));
            }
        } catch (...) {
        }
        return static_cast<int>(dwBytes);
    }
    try {
        if (QorDebugLog() != 0 || QorDebugMode() == 1) {
            m_NetAlmLog.WriteLine(QorFormat("Err 得到网络实时报警列表 Get异常 ！lReturn=%d ", static_cast<int>(lStop)));
        }
    } catch (...) {
    }
    return lStop;
}
