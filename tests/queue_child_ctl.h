// What the queue tests and their child process (queue_child) share: the control section that
// lines the processes up, and the records whose contents say who made them.
#ifndef QORNETALM_TESTS_QUEUE_CHILD_CTL_H
#define QORNETALM_TESTS_QUEUE_CHILD_CTL_H

#include <atomic>
#include <cstdint>

#include <string>

#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/platform/QorPlatform.h"

// A section opened and mapped by hand, around the queue: to look at or forge its bytes.
struct RawSection {
    QorPlatform::Handle h = nullptr;
    void* pView = nullptr;
    uint32_t dwSize = 0;
    RawSection() = default;
    RawSection(const RawSection&) = delete;
    RawSection& operator=(const RawSection&) = delete;
    bool Open(const std::string& strName) {
        h = QorPlatform::OpenSection(strName.c_str());
        return h != nullptr && Map();
    }
    bool Create(const std::string& strName, uint32_t dwBytes) {
        h = QorPlatform::CreateSection(strName.c_str(), dwBytes);
        return h != nullptr && Map();
    }
    bool Map() {
        pView = QorPlatform::MapSection(h, &dwSize);
        return pView != nullptr;
    }
    ~RawSection() {
        if (pView != nullptr) QorPlatform::UnmapSection(pView);
        QorPlatform::CloseHandle(h);
    }
};

// At the start of the control section; the per-record status bytes follow it.
struct QueueChildCtl {
    int32_t lReady;    // children that are set up (each adds 1)
    int32_t lGo;       // set by the parent: start now
    int32_t lRelease;  // set by the parent: let go and end
    int32_t lPad;
};

// Status of one record a producer offered.
enum : uint8_t { kStatusUntried = 0, kStatusAccepted = 1, kStatusRefused = 2, kStatusOther = 3 };

inline int32_t CtlLoad(const int32_t& l) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(l)).load(std::memory_order_acquire);
}
inline void CtlStore(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).store(v, std::memory_order_seq_cst); }
inline void CtlAdd(int32_t& l, int32_t v) { std::atomic_ref<int32_t>(l).fetch_add(v, std::memory_order_seq_cst); }

// Record seq of producer nProducer; every byte depends on both, so a torn or mixed-up copy
// does not pass CheckSeqItem.
inline NetAlmItem MakeSeqItem(uint32_t nProducer, uint32_t nSeq) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(nSeq, nProducer);
    item.tmOccurTime = CMsTime(static_cast<int32_t>(nSeq * 2654435761u), static_cast<int16_t>(nProducer * 7 + 1));
    item.tmAckTime = CMsTime(static_cast<int32_t>(~nSeq), static_cast<int16_t>(nSeq & 0x7FFF));
    return item;
}
inline bool CheckSeqItem(const NetAlmItem& item, uint32_t* pnProducer, uint32_t* pnSeq) {
    const uint32_t nSeq = AlmTagIDTag(item.dwAlmTagID);
    const uint32_t nProducer = AlmTagIDType(item.dwAlmTagID);
    const NetAlmItem expect = MakeSeqItem(nProducer, nSeq);
    *pnProducer = nProducer;
    *pnSeq = nSeq;
    return expect.tmOccurTime == item.tmOccurTime && expect.tmAckTime == item.tmAckTime;
}

#endif
