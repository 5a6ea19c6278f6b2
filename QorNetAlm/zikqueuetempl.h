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
//              A mark is reused (pids are reused, and pid namespaces share /dev/shm), so the
//              take-over's compare-and-set runs while the taker itself carries the gone mark
//              beside its own (QorPlatform::WithGoneHolderMark): no new handle can get that
//              mark, and so none can take the counter with it, between the check and the set.
//              A handle's new mark found in a counter was left by a dead holder of the same
//              mark (no taker can be in its window then) and is cleared when the section is
//              mapped.
//              A plain counter's 1 left by a party that died inside its hold is recovered only
//              by a shared Create on the live section (a real-time host's start): it watches the
//              counter for kForeignWatchMs and frees it, with a line on the debug channel, if
//              it never moved. Until then that counter's Adds (or Gets) all answer ZIKQ_BUSY.
//              Such a party stopped inside its hold for longer than the watch is taken for
//              dead too; when it goes on it finishes its one record beside the new holder.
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

#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/QorFormat.h"
#include "QorNetAlm/ZikDebugFile.h"
#include "QorNetAlm/platform/QorPlatform.h"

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

// Result codes: 0 or more is a slot or a capacity; these are the refusals.
enum : int32_t {
    ZIKQ_NOT_READY = -1,      // no storage, or a header that describes no ring inside it
    ZIKQ_ALREADY_READY = -2,  // Create or Open on a queue that has its storage
    ZIKQ_NO_SECTION = -3,     // no section of that name, or one its creator has not finished
    ZIKQ_NOT_MAPPED = -4,     // the section cannot be mapped, or cannot hold what it claims
    ZIKQ_BAD_CAPACITY = -5,   // a capacity below 2
    ZIKQ_FULL = -6,
    ZIKQ_EMPTY = -7,
    ZIKQ_BUSY = -8,           // the counter stayed held over every attempt
    ZIKQ_BAD_ITEM = -9,       // no record to add, or no place to take one into
    ZIKQ_EXCEPTION = -10,     // memory ran out, or copying a record threw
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

// What the owner tells a queue when it builds it. The diagnostic switch is the owner's: the
// queue asks it at every operation, as the owner's own code does, so a switch turned off
// stops the lines at once. Null, the default: never on.
struct ZikQueueOptions {
    int32_t (*pfnDebugLog)() = nullptr;  // non-zero: the debug file, and one line per record moved
};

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
    // How long a shared Create watches a counter held without a mark before it takes the
    // holder for dead (at most that many looks, for clocks that do not move).
    static constexpr uint32_t kForeignWatchMs = 2000;
    static constexpr uint32_t kForeignWatchLooks = 4000;

    CZikQueue() : CZikQueue(ZikQueueOptions{}) {}
    explicit CZikQueue(ZikQueueOptions options)
        : m_pItems(nullptr),
          m_nItemSize(0),
          m_pHeader(nullptr),
          m_nState(kStateNone),
          m_hMapping(nullptr),
          m_pView(nullptr),
          m_nRetry(5),
          m_lSlotLimit(0),
          m_lMark(kShared ? 0 : 1),
          m_nForkGeneration(0),
          m_lWaitingAtCreate(0),
          m_pfnDebugLog(options.pfnDebugLog) {}
    virtual ~CZikQueue() { Release(); }
    CZikQueue(const CZikQueue&) = delete;
    CZikQueue& operator=(const CZikQueue&) = delete;

    // Builds the section strName with lCapacity slots, or maps it when it exists: a section
    // that is intact (lCapacity slots, both positions in range) keeps the records waiting in it
    // (WaitingAtCreate), any other is emptied and rebuilt.
    // @return lCapacity; ZIKQ_ALREADY_READY, ZIKQ_NO_SECTION, ZIKQ_NOT_MAPPED, ZIKQ_BAD_CAPACITY or ZIKQ_EXCEPTION.
    int32_t Create(int32_t lCapacity, std::string strName)
        requires kShared
    {
        OpenDebugFile("ZikMemRTNetD.txt");
        ForgetInherited();
        if (m_nState != kStateNone) return ZIKQ_ALREADY_READY;
        if (lCapacity <= 1) return ZIKQ_BAD_CAPACITY;
        try {
            const uint64_t qwSize = sizeof(QueueHeader) + uint64_t{sizeof(T)} * static_cast<uint64_t>(lCapacity);
            if (qwSize > 0x7FFFFFFFu) return ZIKQ_NO_SECTION;  // no section of that size can be made
            const uint32_t dwSize = static_cast<uint32_t>(qwSize);
            bool bExisted = false;
            QorPlatform::Handle hMapping = QorPlatform::CreateSection(strName.c_str(), dwSize, &bExisted);
            // A foreign section of that name that is too small for our slots: emptying it
            // would write past its end.
            void* pView = nullptr;
            const int32_t lMapped = MapChecked(hMapping, &pView, [&](void*, uint32_t dwMapped) -> int32_t {
                return dwMapped < dwSize ? ZIKQ_NOT_MAPPED : 0;
            });
            if (lMapped != 0) return lMapped;
            Attach(hMapping, pView, lCapacity);
            m_lWaitingAtCreate = 0;
            if (!bExisted) {
                std::memset(pView, 0, dwSize);
                ResetHeader(lCapacity);
            } else if (IsIntact(lCapacity)) {
                const int32_t r = ZikQueueDetail::Load(m_pHeader->lReadPos);
                const int32_t w = ZikQueueDetail::Load(m_pHeader->lWritePos);
                m_lWaitingAtCreate = (w - r + lCapacity) % lCapacity;
                FreeLeftCounters(strName);
            } else {
                Rebuild(lCapacity, strName);
            }
            m_nState = kStateReady;
            return ZikQueueDetail::Load(m_pHeader->lCapacity);
        } catch (...) {
            return ZIKQ_EXCEPTION;
        }
    }

    // What this queue writes into a counter it holds: its handle's mark in a section (0 while
    // closed), 1 in private storage.
    int32_t HolderMark() const { return m_lMark; }

    // Records that a shared Create found waiting in an intact section and kept.
    // @return that count; 0 after a Create that built the section anew.
    int32_t WaitingAtCreate() const { return m_lWaitingAtCreate; }

    // Maps the existing section strName and leaves its contents alone.
    // @return the section's capacity; ZIKQ_ALREADY_READY, ZIKQ_NO_SECTION, ZIKQ_NOT_MAPPED or ZIKQ_EXCEPTION.
    int32_t Open(std::string strName)
        requires kShared
    {
        OpenDebugFile("ZikMemOPNetD.txt");
        ForgetInherited();
        if (m_nState != kStateNone) return ZIKQ_ALREADY_READY;
        try {
            QorPlatform::Handle hMapping = QorPlatform::OpenSection(strName.c_str());
            // The header is another process's word: the section must hold the header and every
            // slot the capacity claims (else ZIKQ_NOT_MAPPED), and the capacity must make a
            // ring; below 2 the creator has not finished building it (ZIKQ_NO_SECTION: not
            // there yet).
            void* pView = nullptr;
            int32_t lLimit = 0;
            const int32_t lMapped = MapChecked(hMapping, &pView, [&](void* pMapped, uint32_t dwMapped) -> int32_t {
                if (dwMapped < sizeof(QueueHeader)) return ZIKQ_NOT_MAPPED;
                const uint32_t dwSlots = (dwMapped - static_cast<uint32_t>(sizeof(QueueHeader))) / sizeof(T);
                lLimit = dwSlots > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(dwSlots);
                const int32_t lCap = ZikQueueDetail::Load(static_cast<QueueHeader*>(pMapped)->lCapacity);
                if (lCap < 2) return ZIKQ_NO_SECTION;
                return lCap > lLimit ? ZIKQ_NOT_MAPPED : 0;
            });
            if (lMapped != 0) return lMapped;
            Attach(hMapping, pView, lLimit);
            m_nState = kStateReady;
            return ZikQueueDetail::Load(m_pHeader->lCapacity);
        } catch (...) {
            return ZIKQ_EXCEPTION;
        }
    }

    // Builds the private storage: every slot default-constructed.
    // @return lCapacity; ZIKQ_ALREADY_READY, ZIKQ_BAD_CAPACITY or ZIKQ_EXCEPTION.
    int32_t Create(int32_t lCapacity)
        requires(!kShared)
    {
        OpenDebugFile("ZikMqOPNetD.txt");
        if (m_nState != kStateNone) return ZIKQ_ALREADY_READY;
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
        m_nState = kStateReady;
        return ZikQueueDetail::Load(m_pHeader->lCapacity);
    }

    // Appends a copy of *pItem.
    // @return the slot used; ZIKQ_NOT_READY, ZIKQ_FULL, ZIKQ_BUSY, ZIKQ_BAD_ITEM (null pItem) or ZIKQ_EXCEPTION.
    int32_t Add(const T* pItem) {
        return OneUnderLock(&QueueHeader::lWriteLock, [&](int32_t r, int32_t w, int32_t lCap) -> int32_t {
            if (ZikQueueDetail::Next(w, lCap) == r) return ZIKQ_FULL;
            if (pItem == nullptr) return ZIKQ_BAD_ITEM;
            // The record is in its slot before the new write position is published: a consumer
            // that loads that position (acquire, paired with this exchange) is then certain to
            // read the whole record, never a half-written slot.
            m_pItems[w] = *pItem;
            if (IsLogging()) LogPositions("Add", w, r);
            ZikQueueDetail::Exchange(m_pHeader->lWritePos, ZikQueueDetail::Next(w, lCap));
            return w;
        });
    }

    // Moves the oldest record into *pItem.
    // @return the slot it came from; ZIKQ_NOT_READY, ZIKQ_EMPTY, ZIKQ_BUSY, ZIKQ_BAD_ITEM or ZIKQ_EXCEPTION.
    int32_t Get(T* pItem) {
        return OneUnderLock(&QueueHeader::lReadLock, [&](int32_t r, int32_t w, int32_t lCap) -> int32_t {
            if (w == r) return ZIKQ_EMPTY;
            if (!DestinationGood(pItem)) return ZIKQ_BAD_ITEM;
            // Copied out before the read position moves on: a producer may reuse the slot only
            // once it loads the new position, and by then the copy is complete.
            *pItem = m_pItems[r];
            if (IsLogging()) LogPositions("Get", w, r);
            ZikQueueDetail::Exchange(m_pHeader->lReadPos, ZikQueueDetail::Next(r, lCap));
            return r;
        });
    }

    // Adds pList[0..nCount) in order with the results nCount calls of Add would give, taking
    // lWriteLock once per run of up to kAddRunMax records and publishing the write position
    // once per run; *plStop (optional) receives 0 when all went in, else the code with which
    // record [returned count] was refused.
    // @return the number of records added.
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
                const bool bLog = IsLogging();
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
    // would give, taking lReadLock once per run of up to kGetRunMax records; *plStop (optional)
    // receives 0 when nCount were taken, else the code that stopped the list (ZIKQ_EMPTY when
    // the queue ran empty).
    // @return the number of records taken.
    int32_t GetList(T* pList, int32_t nCount, int32_t* plStop) {
        int32_t nDone = 0;
        int32_t lStop = 0;
        CDestinationWindow window(pList, nCount);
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
                const bool bLog = IsLogging();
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
                        nReady = window.Usable(pItem, nReady, nCount - nDone - n, lCap);
                        if (nReady == 0) {
                            lStop = ZIKQ_BAD_ITEM;
                            break;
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
        m_nState = kStateNone;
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
    // m_nState: whether Create or Open gave the queue its storage (the values it always had).
    enum State : int32_t { kStateNone = 0, kStateReady = 3 };

    // The part of a GetList destination known to take records. One probe of what the call can
    // fill in one go (never more than the ring holds) stands for the records' own probes; past
    // it, or when it fails, each record is probed alone. Without Mode::kProbeDestination the
    // whole array counts and only a null one is refused.
    class CDestinationWindow {
    public:
        CDestinationWindow(T* pList, int32_t nCount)
            : m_bProbed(!Mode::kProbeDestination),
              m_pGoodEnd(!Mode::kProbeDestination && pList != nullptr ? pList + nCount : nullptr) {}

        // Of the nReady records to go to pItem on (nLeft places from there to the list's end),
        // how many can go in one copy: nReady inside the window, else 1 or, when pItem cannot
        // take a record, 0.
        int32_t Usable(T* pItem, int32_t nReady, int32_t nLeft, int32_t lCap) {
            if (Covers(pItem, nReady)) return nReady;
            if (!m_bProbed && pItem != nullptr) {
                m_bProbed = true;
                const int32_t nMost = nLeft < lCap - 1 ? nLeft : lCap - 1;
                if (QorPlatform::IsReadWritable(pItem, static_cast<size_t>(nMost) * sizeof(T))) {
                    m_pGoodEnd = pItem + nMost;
                }
                if (Covers(pItem, nReady)) return nReady;
            }
            return DestinationGood(pItem) ? 1 : 0;
        }

    private:
        bool Covers(const T* pItem, int32_t n) const { return m_pGoodEnd != nullptr && pItem + n <= m_pGoodEnd; }

        bool m_bProbed;
        const T* m_pGoodEnd;
    };

    bool IsLogging() const { return m_pfnDebugLog != nullptr && m_pfnDebugLog() != 0; }

    void OpenDebugFile(const char* pszName) {
        if (IsLogging()) {
            m_QueueLog.Enable(TRUE);
            try {
                m_QueueLog.Create(pszName);
            } catch (...) {
                // the name could not be copied: the queue works on without its log
            }
        }
    }

    // The line of one record moved; a line that cannot be built throws, and the record is not
    // moved.
    void LogPositions(const char* pszOp, int32_t w, int32_t r) {
        m_QueueLog.WriteLine(QorFormat("%s lWritePos=%d, lReadPos=%d, ", pszOp, w, r));
    }

    // Copies nRecords records and counts each in *pn once it is complete (and, with
    // pszLog, once its line is written: a record whose line failed is not taken).
    void CopyRecords(T* pDst, const T* pSrc, int32_t nRecords, int32_t* pn, const char* pszLog, int32_t w, int32_t r) {
        if (pszLog != nullptr) {
            *pDst = *pSrc;
            LogPositions(pszLog, w, r);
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

    // One record moved under the counter *pLock: step(r, w, lCap) gets the header words, read
    // once and found in range, moves the record and publishes the new position. The counter is
    // given back however the step ends.
    // @return what step returns; ZIKQ_NOT_READY, ZIKQ_BUSY or ZIKQ_EXCEPTION.
    template <typename Step>
    int32_t OneUnderLock(int32_t QueueHeader::*pLock, Step&& step) {
        if (!IsReady()) return ZIKQ_NOT_READY;
        int32_t& lLock = m_pHeader->*pLock;
        if (!TakeLock(lLock)) return ZIKQ_BUSY;
        int32_t lResult = ZIKQ_EXCEPTION;
        try {
            const int32_t r = ZikQueueDetail::Load(m_pHeader->lReadPos);
            const int32_t w = ZikQueueDetail::Load(m_pHeader->lWritePos);
            const int32_t lCap = ZikQueueDetail::Load(m_pHeader->lCapacity);
            lResult = HeaderInRange(r, w, lCap) ? step(r, w, lCap) : ZIKQ_NOT_READY;
        } catch (...) {
            lResult = ZIKQ_EXCEPTION;
        }
        GiveLock(lLock);
        return lResult;
    }

    // Maps the section behind hMapping (null: there is none). check(pView, dwMapped) judges
    // what was mapped; a section refused, or that cannot be mapped, is let go again.
    // @return 0 with the view at *ppView; ZIKQ_NO_SECTION, ZIKQ_NOT_MAPPED or the code check gave.
    template <typename Check>
    static int32_t MapChecked(QorPlatform::Handle hMapping, void** ppView, Check&& check)
        requires kShared
    {
        if (hMapping == nullptr) return ZIKQ_NO_SECTION;
        uint32_t dwMapped = 0;
        void* pView = QorPlatform::MapSection(hMapping, &dwMapped);
        if (pView == nullptr) {
            QorPlatform::CloseHandle(hMapping);
            return ZIKQ_NOT_MAPPED;
        }
        const int32_t lResult = check(pView, dwMapped);
        if (lResult != 0) {
            QorPlatform::UnmapSection(pView);
            QorPlatform::CloseHandle(hMapping);
            return lResult;
        }
        *ppView = pView;
        return 0;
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

    // The counters of a section found alive: what no live holder has is freed, what may be a
    // live holder's (a live mark, a plain counter's hold that moves) stays.
    void FreeLeftCounters(const std::string& strName)
        requires kShared
    {
        int32_t* apLock[2] = {&m_pHeader->lReadLock, &m_pHeader->lWriteLock};
        int32_t alSeen[2] = {0, 0};
        bool abWatch[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            const int32_t v = ZikQueueDetail::Load(*apLock[i]);
            alSeen[i] = v;
            if (v < 0) {
                ZikQueueDetail::CompareSet(*apLock[i], v, 0);
            } else if (QorPlatform::IsHolderMark(v)) {
                if (v != m_lMark) ReplaceGoneMark(*apLock[i], v, 0);
            } else if (v > 0) {
                abWatch[i] = true;
            }
        }
        if (!abWatch[0] && !abWatch[1]) return;
        // A party of the plain counter protocol holds for a few instructions and leaves no
        // mark: one that died inside its hold leaves its 1 for ever, and no Add or Get gets
        // through again. A value that stays the same over the whole watch is taken for such
        // a leftover and freed; one that moves belongs to a live party and stays.
        const uint32_t dwStart = QorPlatform::TickCount();
        for (uint32_t nLooks = 0; (abWatch[0] || abWatch[1]) && nLooks < kForeignWatchLooks &&
                                  QorPlatform::TickCount() - dwStart < kForeignWatchMs;
             ++nLooks) {
            QorPlatform::Sleep(1);
            for (int i = 0; i < 2; ++i) {
                if (abWatch[i] && ZikQueueDetail::Load(*apLock[i]) != alSeen[i]) abWatch[i] = false;
            }
        }
        static const char* const kapWord[2] = {"lReadLock", "lWriteLock"};
        for (int i = 0; i < 2; ++i) {
            if (!abWatch[i] || !ZikQueueDetail::CompareSet(*apLock[i], alSeen[i], 0)) continue;
            try {
                QorPlatform::WriteDebugOutput(
                    QorFormat("QorNetAlm: %s %s stayed %d for %u ms without a holder mark: its holder is taken "
                              "for dead inside %s and the counter is freed",
                              strName.c_str(), kapWord[i], static_cast<int>(alSeen[i]),
                              static_cast<unsigned>(kForeignWatchMs), i == 0 ? "Get" : "Add")
                        .c_str());
            } catch (...) {
                // no line for want of memory: the counter is freed all the same
            }
        }
    }

    // A section found alive but not intact is emptied and rebuilt, its capacity last (an
    // opener that reads a capacity below 2 takes the section for unfinished). Live holders
    // keep their counters and give them back as usual.
    void Rebuild(int32_t lCapacity, const std::string& strName)
        requires kShared
    {
        ZikQueueDetail::Exchange(m_pHeader->lCapacity, 0);
        std::memset(static_cast<void*>(m_pItems), 0, static_cast<size_t>(lCapacity) * sizeof(T));
        ZikQueueDetail::Exchange(m_pHeader->lReadPos, 0);
        ZikQueueDetail::Exchange(m_pHeader->lWritePos, 0);
        FreeLeftCounters(strName);
        ZikQueueDetail::Exchange(m_pHeader->lCapacity, lCapacity);
    }

    // In a fork child the section, its locks and the mark stay the parent's: the inherited
    // queue works no more, and is let go (harmlessly for the parent) by the next Create or Open.
    bool IsReady() const {
        if constexpr (kShared) return m_nState == kStateReady && m_nForkGeneration == QorPlatform::ForkGeneration();
        return m_nState == kStateReady;
    }
    void ForgetInherited() {
        if constexpr (kShared) {
            if (m_nState != kStateNone && m_nForkGeneration != QorPlatform::ForkGeneration()) Release();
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
            // Held by the same mark all along: taken over if its handle is gone.
            const int32_t v = ZikQueueDetail::Load(lLock);
            if (bSame && v == lFirst && QorPlatform::IsHolderMark(v) && v != m_lMark) {
                return ReplaceGoneMark(lLock, v, m_lMark);
            }
        }
        return false;
    }

    // Sets lLock from lGone to lNew if no live handle carries lGone. The compare-and-set runs
    // while this handle stands in for lGone, so no new handle can take that mark (and then the
    // counter) between the check and the set: a counter that still reads lGone is the dead one's.
    bool ReplaceGoneMark(int32_t& lLock, int32_t lGone, int32_t lNew)
        requires kShared
    {
        struct Step {
            int32_t* pLock;
            int32_t lGone;
            int32_t lNew;
        } step{&lLock, lGone, lNew};
        return QorPlatform::WithGoneHolderMark(
            m_hMapping, lGone,
            [](void* p) {
                const Step* pStep = static_cast<const Step*>(p);
                return ZikQueueDetail::CompareSet(*pStep->pLock, pStep->lGone, pStep->lNew);
            },
            &step);
    }

    // Gives back only our own hold: a counter that was reset meanwhile stays as it is.
    void GiveLock(int32_t& lLock) { ZikQueueDetail::CompareSet(lLock, m_lMark, 0); }

    T* m_pItems;
    int32_t m_nItemSize;
    CZikDebugFile m_QueueLog;
    QueueHeader* m_pHeader;
    State m_nState;
    QorPlatform::Handle m_hMapping;
    void* m_pView;
    uint32_t m_nRetry;
    int32_t m_lSlotLimit;  // slots the storage really holds: the bound for a header's capacity
    int32_t m_lMark;       // what this queue writes into a counter it holds
    uint32_t m_nForkGeneration;  // of the process that mapped the section
    int32_t m_lWaitingAtCreate;
    int32_t (*m_pfnDebugLog)();  // the owner's diagnostic switch, or null
};

#endif
