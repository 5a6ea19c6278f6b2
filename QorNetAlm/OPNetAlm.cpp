#include "QorNetAlm/OPNetAlm.h"

#include <string>

#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/QorFormat.h"
#include "QorNetAlm/NetAlmBatch.h"
#include "QorNetAlm/NetAlmNames.h"

namespace {

// As many acknowledgements wait to be broadcast as net alarms wait in the shared ring.
constexpr int32_t kAlmAckSlots = kNetAlmSlots;
constexpr uint32_t kEventWaitMs = 200;
constexpr const char kNetAlmLogName[] = "c:\\ZikNetAlmOPT.txt";
constexpr const char kAlmAckLogName[] = "c:\\ZikNetAlmOPAckT.txt";
constexpr uint32_t kTracedTagID = 24042;
// Records probed and added per step of AddNetAlmList: the probe covers only what is used.
constexpr uint32_t kAddChunk = 256;

// How many of the nCount records from p can be read now: lists the endpoint only reads.
template <typename T>
uint32_t ReadablePrefix(const T* p, uint32_t nCount) {
    if (nCount == 0 || p == nullptr) return 0;
    if (QorPlatform::IsReadable(p, static_cast<size_t>(nCount) * sizeof(T))) return nCount;
    uint32_t k = 0;
    while (k < nCount && QorPlatform::IsReadable(p + k, sizeof(T))) ++k;
    return k;
}

std::string MinSec(const CMsTime& tm) { return tm.FormatLocal("%M:%S"); }

}  // namespace

QOR_IMPLEMENT_DYNAMIC(COPNetAlm, CQorObject)

COPNetAlm::COPNetAlm() : CNetAlmSide(QorPlatform::ForkGeneration()) {}

int COPNetAlm::InitOPNetAlm() {
    if (QorDebugLog() != 0) {
        try {
            m_NetAlmLog.Enable(TRUE);
            m_NetAlmLog.Create(kNetAlmLogName);
            m_AlmAckLog.Enable(TRUE);
            m_AlmAckLog.Create(kAlmAckLogName);
        } catch (...) {
            // a log name that could not be copied: the endpoint works on without that log
        }
    }
    // A fork child's copy holds nothing of the parent's, and the acknowledgements it copied
    // are the parent's to broadcast: it starts again on its own.
    if (m_nForkGeneration != QorPlatform::ForkGeneration()) {
        CloseOPNetAlm();
        m_AlmAckQueue.Release();
        m_nForkGeneration = QorPlatform::ForkGeneration();
    }
    if (m_DataClient.Connect() == 0) return 0;
    if (m_bInit == 1) return 1;
    // The event is held only while this call looks at it. An event lives as long as anyone
    // holds it, so an operator that kept it would keep a dead real-time host's event for every
    // later opener; and a live host of another build (or one that makes only the plain event)
    // leaves nothing beside it by which its life could be told, so the event alone says that a
    // host is up.
    if (m_hNetAlmEvent == nullptr) {
        m_hNetAlmEvent = QorPlatform::OpenPresenceEvent(kNetAlmEvent);
        if (m_hNetAlmEvent == nullptr) return 0;
    }
    const bool bUp = QorPlatform::WaitEvent(m_hNetAlmEvent, kEventWaitMs) == QorPlatform::WaitResult::Signalled &&
                     OpenNetAlmQueue();
    QorPlatform::CloseHandle(m_hNetAlmEvent);
    m_hNetAlmEvent = nullptr;
    if (!bUp) return 0;
    // The acknowledgement queue outlives CloseOPNetAlm, so acknowledgements not yet taken
    // survive a close and a new initialisation; finding it already built is success.
    const int32_t lCreated = m_AlmAckQueue.Create(kAlmAckSlots);
    if (lCreated < 0 && lCreated != ZIKQ_ALREADY_READY) {
        // Nothing stays behind, so that the next call can succeed.
        CloseNetAlmQueue();
        return 0;
    }
    m_bInit = 1;
    return 1;
}

void COPNetAlm::CloseOPNetAlm() { CloseSide(); }

BOOL COPNetAlm::OpenNetAlmQueue() { return m_NetAlmQueue.Open(kNetAlmSection) >= 0 ? TRUE : FALSE; }

int COPNetAlm::AddNetAlmList(const NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t /*dwReserved*/) {
    if (!IsInitHere()) return kResultNotInit;
    // The count has to reach the caller: nothing is moved for a word that cannot be written.
    // The list's first step is probed with it.
    const uint32_t nFirst = dwSize / sizeof(NetAlmItem) < kAddChunk ? dwSize / sizeof(NetAlmItem) : kAddChunk;
    if (!QorPlatform::ProbeCallStart(dwReSize, pList, size_t{nFirst} * sizeof(NetAlmItem), false)) return ZIKQ_BAD_ITEM;
    const bool bLog = QorDebugLog() != 0;
    auto addOne = [&](uint32_t i) {
        const NetAlmItem* pItem = ReadablePrefix(pList + i, 1) == 1 ? pList + i : nullptr;
        const int32_t r = m_NetAlmQueue.Add(pItem);
        if (r >= 0) {
            QorLogLine([&] {
                m_NetAlmLog.WriteLine(QorFormat("添加网络报警列表 Pos: %d, TagID: %d, Type : %d, tmOccurTime: %s ",
                                                static_cast<int>(r), static_cast<int>(AlmTagIDTag(pItem->dwAlmTagID)),
                                                static_cast<int>(AlmTagIDType(pItem->dwAlmTagID)),
                                                MinSec(pItem->tmOccurTime).c_str()));
            });
        }
        return r;
    };
    auto addList = [&](uint32_t n, int32_t* plStop) {
        uint32_t nDone = 0;
        while (nDone < n && *plStop == 0) {
            const uint32_t nChunk = n - nDone < kAddChunk ? n - nDone : kAddChunk;
            const NetAlmItem* pChunk = pList == nullptr ? nullptr : pList + nDone;
            const uint32_t nUsable = ReadablePrefix(pChunk, nChunk);
            nDone += static_cast<uint32_t>(m_NetAlmQueue.AddList(pChunk, static_cast<int32_t>(nUsable), plStop));
            // A record that cannot be read is refused as the queue refuses a missing one:
            // ZIKQ_FULL when there would be no room for it anyway, else ZIKQ_BAD_ITEM.
            if (*plStop == 0 && nUsable < nChunk) {
                *plStop = m_NetAlmQueue.Add(nullptr);
                if (*plStop >= 0) *plStop = ZIKQ_BAD_ITEM;
            }
        }
        return nDone;
    };
    // What did not go in is the host's to offer again; a fault also says how much went in.
    auto ended = [&](int32_t lStop, uint32_t nDone, uint32_t dwDone) {
        if (lStop == 0) {
            if (bLog) {
                QorLogLine([&] {
                    m_NetAlmLog.WriteLine(QorFormat("添加网络报警列表完成 共添加 i=%d ,*dwReSize=%d ",
                                                    static_cast<int>(dwSize / sizeof(NetAlmItem)),
                                                    static_cast<int>(dwSize)));
                });
            }
            return BatchEnd::kComplete;
        }
        if (lStop == ZIKQ_FULL || lStop == ZIKQ_BUSY) {
            if (bLog) {
                QorLogLine([&] {
                    m_NetAlmLog.WriteLine(QorFormat("Err 添加网络报警列表 Add队列满/写超时！i=%d ,*dwReSize=%d ",
                                                    static_cast<int>(nDone), static_cast<int>(dwDone)));
                });
            }
            return BatchEnd::kShort;
        }
        if (bLog) {
            QorLogLine([&] {
                m_NetAlmLog.WriteLine(QorFormat("Err 添加网络报警列表 Add异常！lReturn=%d ", static_cast<int>(lStop)));
            });
        }
        return BatchEnd::kFaultCounted;
    };
    return RunBatch<NetAlmItem>(dwSize, dwReSize, bLog, addOne, addList, ended);
}

int COPNetAlm::GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                                uint32_t /*dwReserved*/) {
    if (!IsInitHere()) return kResultNotInit;
    {
        const uint32_t nRoom = dwSize / sizeof(NetAlmItem);
        const uint32_t nMost = nRoom < kAreaRTAlmMax ? nRoom : kAreaRTAlmMax;
        if (!QorPlatform::ProbeCallStart(dwReSize, pList, size_t{nMost} * sizeof(NetAlmItem), true)) return ZIKQ_BAD_ITEM;
    }
    uint32_t nCapacity = dwSize / sizeof(NetAlmItem);
    if (nCapacity > kAreaRTAlmMax) nCapacity = kAreaRTAlmMax;
    // The records are written below without a further check: a list that cannot take them
    // is refused before the client is asked.
    if (nCapacity > 0 && !QorPlatform::IsReadWritable(pList, nCapacity * sizeof(NetAlmItem))) {
        return ZIKQ_BAD_ITEM;
    }
    // An unloaded adapter answers 0 without asking the client and leaves the count and the
    // scratch list as they were: that is no list of this area.
    if (m_DataClient.IsLoaded() == 0) return kResultAreaListFailed;
    uint32_t dwCount = nCapacity;
    uint32_t dwIgnored = 0;
    const int32_t lResult = m_DataClient.GetRegionRTAlarmList(dwArea, 0xFFFF, 0, &dwCount, m_AreaRTAlmList, &dwIgnored);
    if (lResult < 0) return kResultAreaListFailed;
    // A client that reports more than it was given room for would make the copy run past
    // the caller's list.
    if (dwCount > nCapacity) dwCount = nCapacity;
    if (QorDebugLog() != 0) {
        QorLogLine([&] { m_NetAlmLog.WriteLine(QorFormat("得到数据域的实时报警列表 dwArea: %d ", static_cast<int>(dwArea))); });
    }
    const bool bTrace = QorDebugMode() == 8;
    for (uint32_t i = 0; i < dwCount; ++i) {
        const AreaRTAlmItem& area = m_AreaRTAlmList[i];
        pList[i] = ToNetAlmItem(area);
        if (bTrace && area.TagID == kTracedTagID) {
            QorLogLine([&] {
                m_NetAlmLog.WriteLine(QorFormat("添加网络报警列表 TagID: %d, Type : %d, tmOccurTime: %s, tmAckTime: %s ",
                                                static_cast<int>(area.TagID), static_cast<int>(area.Type),
                                                MinSec(area.tmOccurTime).c_str(), MinSec(area.tmAckTime).c_str()));
            });
        }
    }
    const uint32_t dwBytes = dwCount * sizeof(NetAlmItem);
    if (dwReSize != nullptr) *dwReSize = dwBytes;
    return static_cast<int>(dwBytes);
}

int COPNetAlm::AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) {
    if (!IsInitHere()) return kResultNotInit;
    AlmAckItem item;
    item.dwAlmTagID = dwAlmTagID;
    item.tmOccurTime = CMsTime(tmOccurTime, 0);
    const int32_t r = m_AlmAckQueue.Add(&item);
    if (QorDebugLog() != 0) {
        QorLogLine([&] {
            if (r >= 0) {
                m_AlmAckLog.WriteLine(QorFormat("添加报警确认列表 Pos: %d, dwAlmTagID: %d, tmOccurTime: %s ",
                                                static_cast<int>(r), static_cast<int>(dwAlmTagID),
                                                MinSec(item.tmOccurTime).c_str()));
            } else {
                m_AlmAckLog.WriteLine(QorFormat("Err 添加报警确认列表 %d ", static_cast<int>(r)));
            }
        });
    }
    return r;
}

int COPNetAlm::GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    if (!IsInitHere()) return kResultNotInit;
    {
        const uint32_t nRoom = dwSize / sizeof(AlmAckItem);
        const uint32_t nMost = nRoom < kAlmAckSlots - 1 ? nRoom : kAlmAckSlots - 1;
        if (!QorPlatform::ProbeCallStart(dwReSize, pList, size_t{nMost} * sizeof(AlmAckItem), true)) return ZIKQ_BAD_ITEM;
    }
    // dwSize / 10 is at most 429496729 records: the count fits the queue's.
    const bool bLog = QorDebugLog() != 0;
    return TakeBatch(
        m_AlmAckQueue, pList, dwSize, dwReSize, bLog,
        [&](int32_t r, const AlmAckItem& item) {
            QorLogLine([&] {
                m_AlmAckLog.WriteLine(QorFormat("得到报警确认列表 OnTimer广播 Pos: %d, TagID: %d, Type : %d, tmOccurTime: %s ",
                                                static_cast<int>(r), static_cast<int>(AlmTagIDTag(item.dwAlmTagID)),
                                                static_cast<int>(AlmTagIDType(item.dwAlmTagID)),
                                                MinSec(item.tmOccurTime).c_str()));
            });
        },
        [&](uint32_t nTaken, uint32_t dwBytes) {
            if (!bLog) return;
            QorLogLine([&] {
                m_AlmAckLog.WriteLine(QorFormat("Err 得到报警确认列表 OnTimer广播  Get空了/读超时 ！i=%d ,*dwReSize=%d ",
                                                static_cast<int>(nTaken), static_cast<int>(dwBytes)));
            });
        },
        [&](int32_t lReturn) {
            if (!bLog) return;
            QorLogLine([&] {
                m_AlmAckLog.WriteLine(QorFormat("Err 得到报警确认列表 OnTimer广播 Get异常 ！lReturn=%d ", static_cast<int>(lReturn)));
            });
        });
}

int COPNetAlm::SetAlmAck(const AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    if (!IsInitHere()) return kResultNotInit;
    if (!QorPlatform::ProbeCallStart(dwReSize, pList, size_t{dwSize / sizeof(AlmAckItem)} * sizeof(AlmAckItem), false)) {
        return ZIKQ_BAD_ITEM;
    }
    // A count whose bytes would not fit the result is cut to the most whole records that do.
    constexpr uint32_t kMostRecords = 0x7FFFFFFFu / sizeof(AlmAckItem);
    const bool bClamped = dwSize / sizeof(AlmAckItem) > kMostRecords;
    const uint32_t n = bClamped ? kMostRecords : dwSize / sizeof(AlmAckItem);
    const uint32_t nUsable = ReadablePrefix(pList, n);
    // Only what reaches the client counts. The first record it cannot take (not ready, not
    // working) gets the call's one recovery step, and is offered again after it: a step that
    // starts the client's work lets that record and the rest through (a host that does not read
    // the result loses none of them). Where the client still refuses, the list ends there and
    // the count says how far it got, so the host offers the rest again, as with AddNetAlmList.
    // The client's answer per record is not read.
    uint32_t nPassed = 0;
    bool bStepMade = false;
    while (nPassed < nUsable) {
        const AlmAckItem& item = pList[nPassed];
        const CMsTime tmOccurTime = item.tmOccurTime;
        bool bPassed = false;
        m_DataClient.SetAlmAckTimeLocal(AlmTagIDTag(item.dwAlmTagID), AlmTagIDType(item.dwAlmTagID), &tmOccurTime,
                                        &bPassed, !bStepMade);
        if (bPassed) {
            ++nPassed;
        } else if (bStepMade) {
            break;
        } else {
            bStepMade = true;
        }
    }
    const uint32_t dwPassed = nPassed * static_cast<uint32_t>(sizeof(AlmAckItem));
    if (nPassed < nUsable) {
        if (dwReSize != nullptr) *dwReSize = dwPassed;
        return static_cast<int>(dwPassed);
    }
    // A record that cannot be read ends the list: the ones before it were applied.
    if (nUsable < n) {
        if (dwReSize != nullptr) *dwReSize = dwPassed;
        return ZIKQ_BAD_ITEM;
    }
    if (bClamped) {
        if (dwReSize != nullptr) *dwReSize = dwPassed;
        return static_cast<int>(dwPassed);
    }
    if (dwReSize != nullptr) *dwReSize = dwSize;
    return static_cast<int>(dwSize);
}
