// CZikQueue: a first-in first-out ring of fixed-size records behind a 20-byte control header,
// either in a named shared section (one process adds, another takes) or in two private heap
// blocks. Every operation returns at once with a 32-bit result code.
//
// Protocol of the header words (the same bytes for every process that maps the section):
//   lReadPos   written only by consumers (Get), under lReadLock
//   lWritePos  written only by producers (Add), under lWriteLock
//   lReadLock, lWriteLock  1 or more: held; below 1: free. A holder takes a free counter by
//              compare-and-set from the value it read to its holder mark and gives it back by
//              compare-and-set from its mark to 0, so a counter that was reset under it stays
//              as the reset left it and never goes below 0 through us. A process that takes the
//              counter to v + 1 and gives it back by decrement excludes us and is excluded.
//              In a section the mark names the holding handle (QorPlatform::SectionHolderMark)
//              and outlives it by nothing: a counter that keeps, over all attempts, the mark of
//              a handle that is gone (its process died inside Add or Get) is taken over by
//              compare-and-set from that mark. A holder that lives, even stopped, is never
//              robbed; a counter above 0 that is no mark (another protocol's) is never robbed.
//              A handle's new mark found in a counter was left by a dead holder of the same
//              mark and is cleared when the section is mapped.
//   lCapacity  written only while the section is (re)built
// Reads are aligned 32-bit acquire loads; writes are sequentially consistent exchange and
// compare-and-set only, so any build in any process sees the same protocol.
//
// Records stay consistent whoever dies when: the slots are written (or read) before the one
// exchange that publishes the new position, so a holder that dies before it leaves the
// records as if it never came, and one that dies after has finished its work.
//
// The header is outside input: another process may have written anything into it. Open
// refuses a section that cannot hold what its header claims, and every Add and Get checks the
// capacity and both positions it read before it touches a slot. A shared Create that finds the
// section alive with the expected capacity and both positions in range keeps what waits in it.
#ifndef QORNETALM_ZIKQUEUETEMPL_H
#define QORNETALM_ZIKQUEUETEMPL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "DebugSettings.h"
#include "NetAlmRecords.h"
#include "QorFormat.h"
#include "ZikDebugFile.h"
#include "platform/QorPlatform.h"

struct QueueHeader {
    int32_t lReadPos;
    int32_t lWritePos;
    int32_t lReadLock;
    int32_t lWriteLock;
    int32_t lCapacity;
};
static_assert(sizeof(QueueHeader) == 20, "QueueHeader is 20 bytes in every process");
static_assert(offsetof(QueueHeader, lReadPos) == 0 && offsetof(QueueHeader, lWritePos) == 4 &&
                  offsetof(QueueHeader, lReadLock) == 8 && offsetof(QueueHeader, lWriteLock) == 12 &&
                  offsetof(QueueHeader, lCapacity) == 16,
              "QueueHeader word offsets");
static_assert(std::atomic_ref<int32_t>::is_always_lock_free && std::atomic_ref<int32_t>::required_alignment == 4,
              "header words are shared with other processes: plain lock-free aligned 32-bit atomics");

// Storage modes, chosen where the queue is declared.
struct ZikShared {
    static constexpr bool kProbeDestination = true;  // Get's best-effort test of pItem
};
struct ZikPrivate {
    static constexpr bool kProbeDestination = true;
};

// Result codes.
enum : int32_t {
    ZIKQ_NOT_READY = -1,
    ZIKQ_ALREADY_READY = -2,
    ZIKQ_NO_SECTION = -3,
    ZIKQ_NOT_MAPPED = -4,
    ZIKQ_BAD_CAPACITY = -5,
    ZIKQ_FULL = -6,
    ZIKQ_EMPTY = -7,
    ZIKQ_BUSY = -8,
    ZIKQ_BAD_ITEM = -9,
    ZIKQ_EXCEPTION = -10,
};

namespace ZikQueueDetail {

inline int32_t Load(const int32_t& l) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(l)).load(std::memory_order_acquire);
}
inline void Exchange(int32_t& l, int32_t lValue) {
    std::atomic_ref<int32_t>(l).exchange(lValue, std::memory_order_seq_cst);
}
inline bool CompareSet(int32_t& l, int32_t lExpected, int32_t lDesired) {
    return std::atomic_ref<int32_t>(l).compare_exchange_strong(lExpected, lDesired, std::memory_order_seq_cst);
}

inline int32_t Next(int32_t lPos, int32_t lCap) { return lPos + 1 == lCap ? 0 : lPos + 1; }

}  // namespace ZikQueueDetail

template <typename T, typename Mode>
class CZikQueue {
    static constexpr bool kShared = std::is_base_of_v<ZikShared, Mode>;
    static_assert(kShared || std::is_base_of_v<ZikPrivate, Mode>, "Mode is ZikShared or ZikPrivate");
    static_assert(!kShared || (std::is_trivially_copyable_v<T> && alignof(T) <= 4),
                  "a shared section holds plain records right after the 20-byte header");

public:
    // Most records one lock hold covers in AddList and GetList. A producer that takes the
    // counter per record waits through at most five yields; a run of 64 16-byte records holds
    // the counter for well under one yield, so such a producer is not starved.
    static constexpr int32_t kAddRunMax = 64;
    static constexpr int32_t kGetRunMax = 256;

    CZikQueue()
        : m_pItems(nullptr),
          m_nItemSize(0),
          m_pHeader(nullptr),
          m_nState(0),
          m_hMapping(nullptr),
          m_pView(nullptr),
          m_nRetry(5),
          m_lSlotLimit(0),
          m_lMark(kShared ? 0 : 1),
          m_nForkGeneration(0),
          m_lWaitingAtCreate(0) {}
    virtual ~CZikQueue() { Release(); }
    CZikQueue(const CZikQueue&) = delete;
    CZikQueue& operator=(const CZikQueue&) = delete;

    // Builds the section strName with lCapacity slots, or maps it when it exists: a section
    // that is intact (lCapacity slots, both positions in range) keeps the records waiting in it
    // (WaitingAtCreate), any other is emptied and rebuilt. Returns lCapacity, -2, -3, -4, -5
    // or -10.
    int32_t Create(int32_t lCapacity, std::string strName)
        requires kShared
    {
        OpenDebugFile("ZikMemRTNetD.txt");
        ForgetInherited();
        if (m_nState != 0) return ZIKQ_ALREADY_READY;
        if (lCapacity <= 1) return ZIKQ_BAD_CAPACITY;
        try {
            const uint64_t qwSize = sizeof(QueueHeader) + uint64_t{sizeof(T)} * static_cast<uint64_t>(lCapacity);
            if (qwSize > 0x7FFFFFFFu) return ZIKQ_NO_SECTION;  // no section of that size can be made
            const uint32_t dwSize = static_cast<uint32_t>(qwSize);
            bool bExisted = false;
            QorPlatform::Handle hMapping = QorPlatform::CreateSection(strName.c_str(), dwSize, &bExisted);
            if (hMapping == nullptr) return ZIKQ_NO_SECTION;
            uint32_t dwMapped = 0;
            void* pView = QorPlatform::MapSection(hMapping, &dwMapped);
            if (pView == nullptr) {
                QorPlatform::CloseHandle(hMapping);
                return ZIKQ_NOT_MAPPED;
            }
            // A foreign section of that name that is too small for our slots: emptying it
            // would write past its end.
            if (dwMapped < dwSize) {
                QorPlatform::UnmapSection(pView);
                QorPlatform::CloseHandle(hMapping);
                return ZIKQ_NOT_MAPPED;
            }
            Attach(hMapping, pView, lCapacity);
            m_lWaitingAtCreate = 0;
            if (!bExisted) {
                std::memset(pView, 0, dwSize);
                ResetHeader(lCapacity);
            } else if (IsIntact(lCapacity)) {
                const int32_t r = ZikQueueDetail::Load(m_pHeader->lReadPos);
                const int32_t w = ZikQueueDetail::Load(m_pHeader->lWritePos);
                m_lWaitingAtCreate = (w - r + lCapacity) % lCapacity;
                FreeLeftCounter(m_pHeader->lReadLock);
                FreeLeftCounter(m_pHeader->lWriteLock);
            } else {
                Rebuild(lCapacity);
            }
            m_nState = 3;
            return ZikQueueDetail::Load(m_pHeader->lCapacity);
        } catch (...) {
            return ZIKQ_EXCEPTION;
        }
    }

    // Records a shared Create found waiting in an intact section and kept.
    int32_t WaitingAtCreate() const { return m_lWaitingAtCreate; }

    // Maps the existing section strName and leaves its contents alone.
    // Returns the section's capacity, -2, -3, -4 or -10.
    int32_t Open(std::string strName)
        requires kShared
    {
        OpenDebugFile("ZikMemOPNetD.txt");
        ForgetInherited();
        if (m_nState != 0) return ZIKQ_ALREADY_READY;
        try {
            QorPlatform::Handle hMapping = QorPlatform::OpenSection(strName.c_str());
            if (hMapping == nullptr) return ZIKQ_NO_SECTION;
            uint32_t dwMapped = 0;
            void* pView = QorPlatform::MapSection(hMapping, &dwMapped);
            if (pView == nullptr) {
                QorPlatform::CloseHandle(hMapping);
                return ZIKQ_NOT_MAPPED;
            }
            // The header is another process's word: the section must hold the header and
            // every slot the capacity claims (else -4), and the capacity must make a ring;
            // below 2 the creator has not finished building it (-3: not there yet).
            int32_t lResult = 0;
            int32_t lLimit = 0;
            if (dwMapped < sizeof(QueueHeader)) {
                lResult = ZIKQ_NOT_MAPPED;
            } else {
                const uint32_t dwSlots = (dwMapped - static_cast<uint32_t>(sizeof(QueueHeader))) / sizeof(T);
                lLimit = dwSlots > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(dwSlots);
                const int32_t lCap = ZikQueueDetail::Load(static_cast<QueueHeader*>(pView)->lCapacity);
                if (lCap < 2) {
                    lResult = ZIKQ_NO_SECTION;
                } else if (lCap > lLimit) {
                    lResult = ZIKQ_NOT_MAPPED;
                }
            }
            if (lResult != 0) {
                QorPlatform::UnmapSection(pView);
                QorPlatform::CloseHandle(hMapping);
                return lResult;
            }
            Attach(hMapping, pView, lLimit);
            m_nState = 3;
            return ZikQueueDetail::Load(m_pHeader->lCapacity);
        } catch (...) {
            return ZIKQ_EXCEPTION;
        }
    }

    // Builds the private storage: every slot default-constructed.
    // Returns lCapacity, -2, -5 or -10.
    int32_t Create(int32_t lCapacity)
        requires(!kShared)
    {
        OpenDebugFile("ZikMqOPNetD.txt");
        if (m_nState != 0) return ZIKQ_ALREADY_READY;
        if (lCapacity <= 1) return ZIKQ_BAD_CAPACITY;
        QueueHeader* pHeader = nullptr;
        try {
            m_nItemSize = static_cast<int32_t>(sizeof(T));
            pHeader = new QueueHeader{};
            m_pItems = new T[static_cast<size_t>(lCapacity)]();
        } catch (...) {
            delete pHeader;
            m_nItemSize = 0;
            return ZIKQ_EXCEPTION;
        }
        m_pHeader = pHeader;
        m_lSlotLimit = lCapacity;
        ResetHeader(lCapacity);
        m_nState = 3;
        return ZikQueueDetail::Load(m_pHeader->lCapacity);
    }

    // Appends a copy of *pItem. Returns the slot used, -1, -6, -8, -9 (null pItem) or -10.
    int32_t Add(const T* pItem) {
        if (!IsReady()) return ZIKQ_NOT_READY;
        int32_t& lLock = m_pHeader->lWriteLock;
        if (!TakeLock(lLock)) return ZIKQ_BUSY;
        try {
            const int32_t r = ZikQueueDetail::Load(m_pHeader->lReadPos);
            const int32_t w = ZikQueueDetail::Load(m_pHeader->lWritePos);
            const int32_t lCap = ZikQueueDetail::Load(m_pHeader->lCapacity);
            int32_t lResult = w;
            if (!HeaderInRange(r, w, lCap)) {
                lResult = ZIKQ_NOT_READY;
            } else if (ZikQueueDetail::Next(w, lCap) == r) {
                lResult = ZIKQ_FULL;
            } else if (pItem == nullptr) {
                lResult = ZIKQ_BAD_ITEM;
            } else {
                // The record is in its slot before the new write position is published: a
                // consumer that loads that position (acquire, paired with this exchange) is
                // then certain to read the whole record, never a half-written slot.
                m_pItems[w] = *pItem;
                if (QorDebugLog()) m_QueueLog.WriteLine(QorFormat("Add lWritePos=%d, lReadPos=%d, ", w, r));
                ZikQueueDetail::Exchange(m_pHeader->lWritePos, ZikQueueDetail::Next(w, lCap));
            }
            GiveLock(lLock);
            return lResult;
        } catch (...) {
            GiveLock(lLock);
            return ZIKQ_EXCEPTION;
        }
    }

    // Moves the oldest record into *pItem. Returns the slot it came from, -1, -7, -8, -9 or -10.
    int32_t Get(T* pItem) {
        if (!IsReady()) return ZIKQ_NOT_READY;
        int32_t& lLock = m_pHeader->lReadLock;
        if (!TakeLock(lLock)) return ZIKQ_BUSY;
        try {
            const int32_t r = ZikQueueDetail::Load(m_pHeader->lReadPos);
            const int32_t w = ZikQueueDetail::Load(m_pHeader->lWritePos);
            const int32_t lCap = ZikQueueDetail::Load(m_pHeader->lCapacity);
            int32_t lResult = r;
            if (!HeaderInRange(r, w, lCap)) {
                lResult = ZIKQ_NOT_READY;
            } else if (w == r) {
                lResult = ZIKQ_EMPTY;
            } else if (!DestinationGood(pItem)) {
                lResult = ZIKQ_BAD_ITEM;
            } else {
                // Copied out before the read position moves on: a producer may reuse the slot
                // only once it loads the new position, and by then the copy is complete.
                *pItem = m_pItems[r];
                if (QorDebugLog()) m_QueueLog.WriteLine(QorFormat("Get lWritePos=%d, lReadPos=%d, ", w, r));
                ZikQueueDetail::Exchange(m_pHeader->lReadPos, ZikQueueDetail::Next(r, lCap));
            }
            GiveLock(lLock);
            return lResult;
        } catch (...) {
            GiveLock(lLock);
            return ZIKQ_EXCEPTION;
        }
    }

    // Adds pList[0..nCount) in order with the results nCount calls of Add would give, taking
    // lWriteLock once per run of up to kAddRunMax records and publishing the write position
    // once per run. Returns the number of records added; *plStop (optional) receives 0 when
    // all went in, else the code with which record [returned count] was refused.
    int32_t AddList(const T* pList, int32_t nCount, int32_t* plStop) {
        int32_t nDone = 0;
        int32_t lStop = 0;
        while (nDone < nCount && lStop == 0) {
            if (!IsReady()) {
                lStop = ZIKQ_NOT_READY;
                break;
            }
            int32_t& lLock = m_pHeader->lWriteLock;
            if (!TakeLock(lLock)) {
                lStop = ZIKQ_BUSY;
                break;
            }
            const int32_t nRun = nCount - nDone < kAddRunMax ? nCount - nDone : kAddRunMax;
            int32_t r = ZikQueueDetail::Load(m_pHeader->lReadPos);
            const int32_t w0 = ZikQueueDetail::Load(m_pHeader->lWritePos);
            const int32_t lCap = ZikQueueDetail::Load(m_pHeader->lCapacity);
            int32_t n = 0;  // records of this run in their slots
            if (!HeaderInRange(r, w0, lCap)) {
                lStop = ZIKQ_NOT_READY;
            } else if (pList == nullptr) {
                lStop = ZikQueueDetail::Next(w0, lCap) == r ? ZIKQ_FULL : ZIKQ_BAD_ITEM;
            } else {
                const bool bLog = QorDebugLog() != 0;
                int32_t w = w0;
                try {
                    while (n < nRun) {
                        // The read position is looked at again only when the ring seems full
                        // (or for the log line): the consumer only ever makes room.
                        if (ZikQueueDetail::Next(w, lCap) == r || bLog) {
                            r = ZikQueueDetail::Load(m_pHeader->lReadPos);
                            if (static_cast<uint32_t>(r) >= static_cast<uint32_t>(lCap)) {
                                lStop = ZIKQ_NOT_READY;
                                break;
                            }
                            if (ZikQueueDetail::Next(w, lCap) == r) {
                                lStop = ZIKQ_FULL;
                                break;
                            }
                        }
                        // Free slots from w on without wrapping: up to the one before r.
                        int32_t nFree = r > w ? r - 1 - w : lCap - w - (r == 0 ? 1 : 0);
                        if (bLog) nFree = 1;
                        if (nFree > nRun - n) nFree = nRun - n;
                        // Each record is in its slot before the write position that covers it
                        // is published below (see Add).
                        CopyRecords(m_pItems + w, pList + nDone + n, nFree, &n, bLog ? "Add" : nullptr, w, r);
                        w += nFree;
                        if (w == lCap) w = 0;
                    }
                } catch (...) {
                    lStop = ZIKQ_EXCEPTION;
                }
            }
            if (n > 0) ZikQueueDetail::Exchange(m_pHeader->lWritePos, (w0 + n) % lCap);
            GiveLock(lLock);
            nDone += n;
        }
        if (plStop != nullptr) *plStop = lStop;
        return nDone;
    }

    // Takes up to nCount records into pList[0..) in order with the results nCount calls of Get
    // would give, taking lReadLock once per run of up to kGetRunMax records. Returns the number
    // taken; *plStop (optional) receives 0 when nCount were taken, else the code that stopped
    // the list (-7 when the queue ran empty).
    int32_t GetList(T* pList, int32_t nCount, int32_t* plStop) {
        int32_t nDone = 0;
        int32_t lStop = 0;
        // Destination records known good: one probe of the part of the array this call can
        // fill in one go (never more than the ring holds) stands for the records' own probes.
        bool bPrimed = !Mode::kProbeDestination;
        const T* pGoodEnd = nullptr;
        if (!Mode::kProbeDestination && pList != nullptr) pGoodEnd = pList + nCount;  // only the null test
        while (nDone < nCount && lStop == 0) {
            if (!IsReady()) {
                lStop = ZIKQ_NOT_READY;
                break;
            }
            int32_t& lLock = m_pHeader->lReadLock;
            if (!TakeLock(lLock)) {
                lStop = ZIKQ_BUSY;
                break;
            }
            const int32_t nRun = nCount - nDone < kGetRunMax ? nCount - nDone : kGetRunMax;
            const int32_t r0 = ZikQueueDetail::Load(m_pHeader->lReadPos);
            int32_t w = ZikQueueDetail::Load(m_pHeader->lWritePos);
            const int32_t lCap = ZikQueueDetail::Load(m_pHeader->lCapacity);
            int32_t n = 0;  // records of this run copied out
            if (!HeaderInRange(r0, w, lCap)) {
                lStop = ZIKQ_NOT_READY;
            } else {
                const bool bLog = QorDebugLog() != 0;
                int32_t r = r0;
                try {
                    while (n < nRun) {
                        if (w == r || bLog) {
                            w = ZikQueueDetail::Load(m_pHeader->lWritePos);
                            if (static_cast<uint32_t>(w) >= static_cast<uint32_t>(lCap)) {
                                lStop = ZIKQ_NOT_READY;
                                break;
                            }
                            if (w == r) {
                                lStop = ZIKQ_EMPTY;
                                break;
                            }
                        }
                        // Records waiting from r on without wrapping: up to w or the ring's end.
                        int32_t nReady = (w > r ? w : lCap) - r;
                        if (bLog) nReady = 1;
                        if (nReady > nRun - n) nReady = nRun - n;
                        T* pItem = pList == nullptr ? nullptr : pList + nDone + n;
                        if (pGoodEnd == nullptr || pItem + nReady > pGoodEnd) {
                            if (!bPrimed && pItem != nullptr) {
                                bPrimed = true;
                                const int32_t nLeft = nCount - nDone - n;
                                const int32_t nMost = nLeft < lCap - 1 ? nLeft : lCap - 1;
                                if (QorPlatform::IsReadWritable(pItem, static_cast<size_t>(nMost) * sizeof(T))) {
                                    pGoodEnd = pItem + nMost;
                                }
                            }
                            if (pGoodEnd == nullptr || pItem + nReady > pGoodEnd) {
                                // Not covered: one record at a time, each probed.
                                nReady = 1;
                                if (!DestinationGood(pItem)) {
                                    lStop = ZIKQ_BAD_ITEM;
                                    break;
                                }
                            }
                        }
                        // Copied out before the read position that frees the slots is
                        // published below (see Get).
                        CopyRecords(pItem, m_pItems + r, nReady, &n, bLog ? "Get" : nullptr, w, r);
                        r += nReady;
                        if (r == lCap) r = 0;
                    }
                } catch (...) {
                    lStop = ZIKQ_EXCEPTION;
                }
            }
            if (n > 0) ZikQueueDetail::Exchange(m_pHeader->lReadPos, (r0 + n) % lCap);
            GiveLock(lLock);
            nDone += n;
        }
        if (plStop != nullptr) *plStop = lStop;
        return nDone;
    }

    // Gives up the storage. A shared section's contents stay for the other holders.
    void Release() {
        m_nState = 0;
        m_nItemSize = 0;
        m_lSlotLimit = 0;
        m_lWaitingAtCreate = 0;
        if constexpr (kShared) {
            m_lMark = 0;
            m_pItems = nullptr;
            m_pHeader = nullptr;
            if (m_hMapping != nullptr) {
                if (m_pView != nullptr) {
                    QorPlatform::UnmapSection(m_pView);
                    m_pView = nullptr;
                }
                QorPlatform::CloseHandle(m_hMapping);
                m_hMapping = nullptr;
            }
        } else {
            delete[] m_pItems;
            m_pItems = nullptr;
            delete m_pHeader;
            m_pHeader = nullptr;
        }
    }

private:
    void OpenDebugFile(const char* pszName) {
        if (QorDebugLog() != 0) {
            m_QueueLog.Enable(TRUE);
            try {
                m_QueueLog.Create(pszName);
            } catch (...) {
                // the name could not be copied: the queue works on without its log
            }
        }
    }

    // Copies nRecords records and counts each in *pn once it is complete (and, with
    // pszLog, once its line is written: a record whose line failed is not taken).
    void CopyRecords(T* pDst, const T* pSrc, int32_t nRecords, int32_t* pn, const char* pszLog, int32_t w, int32_t r) {
        if (pszLog != nullptr) {
            *pDst = *pSrc;
            m_QueueLog.WriteLine(QorFormat("%s lWritePos=%d, lReadPos=%d, ", pszLog, w, r));
            ++*pn;
        } else if constexpr (std::is_trivially_copyable_v<T>) {
            // Record assignment of a plain record is a copy of its bytes; a stretch is one copy.
            std::memcpy(static_cast<void*>(pDst), static_cast<const void*>(pSrc), static_cast<size_t>(nRecords) * sizeof(T));
            *pn += nRecords;
        } else {
            for (int32_t k = 0; k < nRecords; ++k) {
                pDst[k] = pSrc[k];
                ++*pn;
            }
        }
    }

    void ResetHeader(int32_t lCapacity) {
        ZikQueueDetail::Exchange(m_pHeader->lCapacity, lCapacity);
        ZikQueueDetail::Exchange(m_pHeader->lReadPos, 0);
        ZikQueueDetail::Exchange(m_pHeader->lWritePos, 0);
        ZikQueueDetail::Exchange(m_pHeader->lReadLock, 0);
        ZikQueueDetail::Exchange(m_pHeader->lWriteLock, 0);
    }

    // A mapped section becomes this queue's storage, with the handle's mark. A counter that
    // carries the new mark was left by a dead holder of the same mark: nobody else may have it.
    void Attach(QorPlatform::Handle hMapping, void* pView, int32_t lSlotLimit)
        requires kShared
    {
        m_hMapping = hMapping;
        m_pView = pView;
        m_nItemSize = static_cast<int32_t>(sizeof(T));
        m_pHeader = static_cast<QueueHeader*>(pView);
        m_pItems = reinterpret_cast<T*>(static_cast<unsigned char*>(pView) + sizeof(QueueHeader));
        m_lSlotLimit = lSlotLimit;
        m_lMark = QorPlatform::SectionHolderMark(hMapping);
        m_nForkGeneration = QorPlatform::ForkGeneration();
        ZikQueueDetail::CompareSet(m_pHeader->lReadLock, m_lMark, 0);
        ZikQueueDetail::CompareSet(m_pHeader->lWriteLock, m_lMark, 0);
    }

    bool IsIntact(int32_t lCapacity) const {
        const int32_t r = ZikQueueDetail::Load(m_pHeader->lReadPos);
        const int32_t w = ZikQueueDetail::Load(m_pHeader->lWritePos);
        return ZikQueueDetail::Load(m_pHeader->lCapacity) == lCapacity && HeaderInRange(r, w, lCapacity);
    }

    // A counter of a section found alive: what no live holder has is freed, what may be a
    // live holder's (a live mark, another protocol's hold) stays.
    void FreeLeftCounter(int32_t& lLock) {
        const int32_t v = ZikQueueDetail::Load(lLock);
        if (v < 0 || (QorPlatform::IsHolderMark(v) &&
                      QorPlatform::SectionHolderState(m_hMapping, v) == QorPlatform::HolderState::Gone)) {
            ZikQueueDetail::CompareSet(lLock, v, 0);
        }
    }

    // A section found alive but not intact is emptied and rebuilt, its capacity last (an
    // opener that reads a capacity below 2 takes the section for unfinished). Live holders
    // keep their counters and give them back as usual.
    void Rebuild(int32_t lCapacity)
        requires kShared
    {
        ZikQueueDetail::Exchange(m_pHeader->lCapacity, 0);
        std::memset(static_cast<void*>(m_pItems), 0, static_cast<size_t>(lCapacity) * sizeof(T));
        ZikQueueDetail::Exchange(m_pHeader->lReadPos, 0);
        ZikQueueDetail::Exchange(m_pHeader->lWritePos, 0);
        FreeLeftCounter(m_pHeader->lReadLock);
        FreeLeftCounter(m_pHeader->lWriteLock);
        ZikQueueDetail::Exchange(m_pHeader->lCapacity, lCapacity);
    }

    // In a fork child the section, its locks and the mark stay the parent's: the inherited
    // queue works no more, and is let go (harmlessly for the parent) by the next Create or Open.
    bool IsReady() const {
        if constexpr (kShared) return m_nState == 3 && m_nForkGeneration == QorPlatform::ForkGeneration();
        return m_nState == 3;
    }
    void ForgetInherited() {
        if constexpr (kShared) {
            if (m_nState != 0 && m_nForkGeneration != QorPlatform::ForkGeneration()) Release();
        }
    }

    // The words another process wrote must describe a ring inside our storage before any
    // slot is indexed: 2 <= capacity <= slots mapped, both positions below the capacity.
    bool HeaderInRange(int32_t r, int32_t w, int32_t lCap) const {
        return static_cast<uint32_t>(lCap) - 2u <= static_cast<uint32_t>(m_lSlotLimit) - 2u &&
               static_cast<uint32_t>(r) < static_cast<uint32_t>(lCap) &&
               static_cast<uint32_t>(w) < static_cast<uint32_t>(lCap);
    }

    static bool DestinationGood(T* pItem) {
        if (pItem == nullptr) return false;
        if constexpr (Mode::kProbeDestination) return QorPlatform::IsReadWritableInline(pItem, sizeof(T));
        return true;
    }

    bool TakeLock(int32_t& lLock) {
        int32_t lFirst = 0;
        [[maybe_unused]] bool bSame = true;  // one holder over all attempts
        for (uint32_t nAttempts = m_nRetry; nAttempts > 0; --nAttempts) {
            const int32_t v = ZikQueueDetail::Load(lLock);
            if (v < 1 && ZikQueueDetail::CompareSet(lLock, v, m_lMark)) return true;
            if (nAttempts == m_nRetry) {
                lFirst = v;
            } else if (v != lFirst) {
                bSame = false;
            }
            QorPlatform::Sleep(0);
        }
        if constexpr (kShared) {
            // Held by the same mark all along: ask whether its handle still lives.
            const int32_t v = ZikQueueDetail::Load(lLock);
            if (bSame && v == lFirst && QorPlatform::IsHolderMark(v) && v != m_lMark &&
                QorPlatform::SectionHolderState(m_hMapping, v) == QorPlatform::HolderState::Gone) {
                return ZikQueueDetail::CompareSet(lLock, v, m_lMark);
            }
        }
        return false;
    }

    // Gives back only our own hold: a counter that was reset meanwhile stays as it is.
    void GiveLock(int32_t& lLock) { ZikQueueDetail::CompareSet(lLock, m_lMark, 0); }

    T* m_pItems;
    int32_t m_nItemSize;
    CZikDebugFile m_QueueLog;
    QueueHeader* m_pHeader;
    int32_t m_nState;
    QorPlatform::Handle m_hMapping;
    void* m_pView;
    uint32_t m_nRetry;
    int32_t m_lSlotLimit;  // slots the storage really holds: the bound for a header's capacity
    int32_t m_lMark;       // what this queue writes into a counter it holds
    uint32_t m_nForkGeneration;  // of the process that mapped the section
    int32_t m_lWaitingAtCreate;
};

#endif
