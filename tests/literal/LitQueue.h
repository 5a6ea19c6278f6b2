// The literal peer's queue and endpoints: the ring of "QORNETALM_MEM" as a program that knows
// only its header words and their counter protocol writes it, with none of the library's code.
// A counter is taken by compare-and-set from v to v + 1 while v < 1, at most 5 attempts with
// Sleep(0) between, and given back by an atomic decrement; so it holds 1 while taken, never a
// holder mark. Its real-time host empties the section at every start.
#ifndef QORNETALM_TESTS_LITERAL_LITQUEUE_H
#define QORNETALM_TESTS_LITERAL_LITQUEUE_H

#include <cstdint>
#include <cstring>

#include "LitOs.h"
#include "QorNetAlm/NetAlmRecords.h"

namespace Lit {

inline constexpr char kMemName[] = "QORNETALM_MEM";
inline constexpr char kEvtName[] = "QORNETALM_EVT";
inline constexpr int32_t kCapacity = 2001;
inline constexpr uint32_t kRetry = 5;

struct Header {
    volatile int32_t lReadPos;
    volatile int32_t lWritePos;
    volatile int32_t lReadLock;
    volatile int32_t lWriteLock;
    volatile int32_t lCapacity;
};
static_assert(sizeof(Header) == 20, "the header is five 32-bit words");
static_assert(sizeof(NetAlmItem) == 16, "a slot is 16 bytes");

// Takes a lock counter: 5 attempts, Sleep(0) between them.
inline bool TakeCounter(volatile int32_t* pl) {
    for (uint32_t nAttempts = kRetry; nAttempts > 0; --nAttempts) {
        const int32_t v = LitOs::Load(pl);
        if (v < 1 && LitOs::CompareExchange(pl, v + 1, v) == v) return true;
        LitOs::SleepMs(0);
    }
    return false;
}
inline void GiveCounter(volatile int32_t* pl) { LitOs::Decrement(pl); }

class CQueue {
public:
    CQueue() = default;
    ~CQueue() { Release(); }
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    int32_t Create(int32_t lCapacity, const char* pszName) {
        if (m_bReady) return -2;
        if (lCapacity <= 1) return -5;
        const uint32_t dwSize = 16u * static_cast<uint32_t>(lCapacity) + 20u;
        LitOs::Handle h = LitOs::CreateMapping(pszName, dwSize);
        if (h == nullptr) return -3;
        void* pView = LitOs::MapView(h);
        if (pView == nullptr) {
            LitOs::CloseObject(h);
            return -4;
        }
        std::memset(pView, 0, dwSize);  // an existing section too: its records go
        Attach(h, pView);
        m_pHeader->lCapacity = lCapacity;
        LitOs::Exchange(&m_pHeader->lReadPos, 0);
        LitOs::Exchange(&m_pHeader->lWritePos, 0);
        LitOs::Exchange(&m_pHeader->lReadLock, 0);
        LitOs::Exchange(&m_pHeader->lWriteLock, 0);
        m_bReady = true;
        return LitOs::Load(&m_pHeader->lCapacity);
    }

    int32_t Open(const char* pszName) {
        if (m_bReady) return -2;
        LitOs::Handle h = LitOs::OpenMapping(pszName);
        if (h == nullptr) return -3;
        void* pView = LitOs::MapView(h);
        if (pView == nullptr) {
            LitOs::CloseObject(h);
            return -4;
        }
        Attach(h, pView);
        m_bReady = true;
        return LitOs::Load(&m_pHeader->lCapacity);
    }

    int32_t Add(const NetAlmItem* pItem) {
        if (!m_bReady) return -1;
        if (!TakeCounter(&m_pHeader->lWriteLock)) return -8;
        const int32_t r = LitOs::Load(&m_pHeader->lReadPos);
        const int32_t w = LitOs::Load(&m_pHeader->lWritePos);
        const int32_t cap = LitOs::Load(&m_pHeader->lCapacity);
        if (r % cap == (w + 1) % cap) {
            GiveCounter(&m_pHeader->lWriteLock);
            return -6;
        }
        std::memcpy(m_pItems + 16 * w, pItem, 16);
        LitOs::Exchange(&m_pHeader->lWritePos, (w + 1) % cap);
        GiveCounter(&m_pHeader->lWriteLock);
        return w;
    }

    int32_t Get(NetAlmItem* pItem) {
        if (!m_bReady) return -1;
        if (!TakeCounter(&m_pHeader->lReadLock)) return -8;
        const int32_t r = LitOs::Load(&m_pHeader->lReadPos);
        const int32_t w = LitOs::Load(&m_pHeader->lWritePos);
        const int32_t cap = LitOs::Load(&m_pHeader->lCapacity);
        if (w == r) {
            GiveCounter(&m_pHeader->lReadLock);
            return -7;
        }
        if (pItem == nullptr) {
            GiveCounter(&m_pHeader->lReadLock);
            return -9;
        }
        std::memcpy(pItem, m_pItems + 16 * r, 16);
        LitOs::Exchange(&m_pHeader->lReadPos, (r + 1) % cap);
        GiveCounter(&m_pHeader->lReadLock);
        return r;
    }

    void Release() {
        m_bReady = false;
        m_pHeader = nullptr;
        m_pItems = nullptr;
        if (m_hMapping != nullptr) {
            LitOs::UnmapView(m_pView);
            m_pView = nullptr;
            LitOs::CloseObject(m_hMapping);
            m_hMapping = nullptr;
        }
    }

    Header* GetHeader() const { return m_pHeader; }

private:
    void Attach(LitOs::Handle h, void* pView) {
        m_hMapping = h;
        m_pView = pView;
        m_pHeader = static_cast<Header*>(pView);
        m_pItems = static_cast<unsigned char*>(pView) + 20;
    }

    bool m_bReady = false;
    LitOs::Handle m_hMapping = nullptr;
    void* m_pView = nullptr;
    Header* m_pHeader = nullptr;
    unsigned char* m_pItems = nullptr;
};

// GetNetAlmList's loop over a queue: one Get per place, stopping at the first that fails;
// empty (-7) and busy (-8) end the list with what it has. *plEnd (optional): that code, or 0.
inline int GetList(CQueue& queue, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, int32_t* plEnd) {
    if (plEnd != nullptr) *plEnd = 0;
    const uint32_t n = dwSize / 16;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t r = queue.Get(&pList[i]);
        if (r >= 0) continue;
        if (r == -7 || r == -8) {
            if (plEnd != nullptr) *plEnd = r;
            *dwReSize = 16 * i;
            return static_cast<int>(*dwReSize);
        }
        return r;
    }
    *dwReSize = dwSize;
    return static_cast<int>(dwSize);
}

// AddNetAlmList's loop: one Add per record; full (-6) and busy (-8) end the list with the
// bytes that went in. *plEnd (optional): that code, or 0.
inline int AddList(CQueue& queue, const NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, int32_t* plEnd) {
    if (plEnd != nullptr) *plEnd = 0;
    const uint32_t n = dwSize / 16;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t r = queue.Add(&pList[i]);
        if (r >= 0) continue;
        *dwReSize = 16 * i;
        if (r == -6 || r == -8) {
            if (plEnd != nullptr) *plEnd = r;
            return static_cast<int>(*dwReSize);
        }
        return r;
    }
    *dwReSize = dwSize;
    return static_cast<int>(dwSize);
}

// The real-time endpoint: the section created and emptied, then the event created signalled.
class CRtHost {
public:
    ~CRtHost() { Close(); }
    int Init() {
        if (m_bInit) return 1;
        if (m_queue.Create(kCapacity, kMemName) < 0) return 0;
        m_hEvent = LitOs::CreateEventSignalled(kEvtName);
        if (m_hEvent == nullptr) return 0;
        m_bInit = true;
        return 1;
    }
    void Close() {
        LitOs::CloseObject(m_hEvent);
        m_hEvent = nullptr;
        m_queue.Release();
        m_bInit = false;
    }
    int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, int32_t* plEnd = nullptr) {
        if (!m_bInit) return -101;
        return GetList(m_queue, pList, dwSize, dwReSize, plEnd);
    }
    CQueue& Queue() { return m_queue; }

private:
    CQueue m_queue;
    LitOs::Handle m_hEvent = nullptr;
    bool m_bInit = false;
};

// The operator endpoint's net alarm half: the event opened and waited for at most 200 ms,
// then the section opened. 0 until the real-time side is up; the caller polls.
class COpHost {
public:
    ~COpHost() { Close(); }
    int Init() {
        if (m_bInit) return 1;
        if (m_hEvent == nullptr) m_hEvent = LitOs::OpenEventAll(kEvtName);
        if (m_hEvent == nullptr) return 0;
        if (!LitOs::WaitSignalled(m_hEvent, 200)) return 0;
        if (m_queue.Open(kMemName) < 0) return 0;
        m_bInit = true;
        return 1;
    }
    void Close() {
        LitOs::CloseObject(m_hEvent);
        m_hEvent = nullptr;
        m_queue.Release();
        m_bInit = false;
    }
    int AddNetAlmList(const NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, int32_t* plEnd = nullptr) {
        if (!m_bInit) return -101;
        return AddList(m_queue, pList, dwSize, dwReSize, plEnd);
    }
    CQueue& Queue() { return m_queue; }

private:
    CQueue m_queue;
    LitOs::Handle m_hEvent = nullptr;
    bool m_bInit = false;
};

}  // namespace Lit

#endif
