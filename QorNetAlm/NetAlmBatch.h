// The endpoints' batch calls, one path for all: while the diagnostic switch is on the records
// move one at a time, so that the log names each record's slot, else in runs through the
// queue's list operation; then the stop code and the count become the call's result and
// *dwReSize.
#ifndef QORNETALM_NETALMBATCH_H
#define QORNETALM_NETALMBATCH_H

#include <cstdint>

#include "QorNetAlm/zikqueuetempl.h"

// How a batch ended, as the host hears of it.
enum class BatchEnd {
    kComplete,      // every record moved: the result and *dwReSize are dwSize, the bytes offered
    kShort,         // the queue ran out of room or records, or stayed busy: the bytes moved
    kFault,         // the queue's code; *dwReSize stays as it was
    kFaultCounted,  // the queue's code, and the bytes moved at *dwReSize
};

// Moves up to dwSize / sizeof(Record) records:
//   one(i)                       with bOneByOne, record i alone: the slot it used (its line
//                                written) or the code that stopped the batch
//   list(n, &lStop)              otherwise all n in runs: how many moved, the stop at lStop
//   ended(lStop, nDone, dwDone)  writes the closing lines and says how the batch ended:
//                                kComplete when lStop is 0, never otherwise
// @return the bytes reported (dwSize when complete) or the queue's code, as ended says.
template <typename Record, typename One, typename List, typename Ended>
int RunBatch(uint32_t dwSize, uint32_t* dwReSize, bool bOneByOne, One&& one, List&& list, Ended&& ended) {
    const uint32_t n = dwSize / sizeof(Record);
    uint32_t nDone = 0;
    int32_t lStop = 0;
    if (bOneByOne) {
        for (; nDone < n; ++nDone) {
            const int32_t r = one(nDone);
            if (r < 0) {
                lStop = r;
                break;
            }
        }
    } else {
        nDone = list(n, &lStop);
    }
    const uint32_t dwDone = nDone * static_cast<uint32_t>(sizeof(Record));
    uint32_t dwReported = dwDone;
    int nResult = static_cast<int>(dwDone);
    switch (ended(lStop, nDone, dwDone)) {
        case BatchEnd::kComplete:
            dwReported = dwSize;
            nResult = static_cast<int>(dwSize);
            break;
        case BatchEnd::kShort:
            break;
        case BatchEnd::kFaultCounted:
            nResult = lStop;
            break;
        case BatchEnd::kFault:
            return lStop;
    }
    if (dwReSize != nullptr) *dwReSize = dwReported;
    return nResult;
}

// A batch that takes records out of queue into pList (Get per record, else GetList):
//   logOne(slot, record)     the line of one record taken, with bOneByOne
//   ranOut(nTaken, dwBytes)  the closing lines of a batch the queue ran short of (empty or busy)
//   failed(lReturn)          the closing lines of a batch that any other code stopped, with
//                            what the call returns: the queue's code, or the bytes taken
//                            before a bad place
// Records already taken are the caller's: a place that could not take the next one ends the
// batch short, as an empty queue does, once some were taken, and that record waits for the
// next call.
template <typename Queue, typename Record, typename LogOne, typename RanOut, typename Failed>
int TakeBatch(Queue& queue, Record* pList, uint32_t dwSize, uint32_t* dwReSize, bool bOneByOne, LogOne&& logOne,
              RanOut&& ranOut, Failed&& failed) {
    return RunBatch<Record>(
        dwSize, dwReSize, bOneByOne,
        [&](uint32_t i) {
            Record* pItem = pList == nullptr ? nullptr : pList + i;
            const int32_t r = queue.Get(pItem);
            if (r >= 0) logOne(r, *pItem);
            return r;
        },
        [&](uint32_t n, int32_t* plStop) {
            return static_cast<uint32_t>(queue.GetList(pList, static_cast<int32_t>(n), plStop));
        },
        [&](int32_t lStop, uint32_t nTaken, uint32_t dwBytes) {
            if (lStop == 0) return BatchEnd::kComplete;
            if (lStop == ZIKQ_EMPTY || lStop == ZIKQ_BUSY) {
                ranOut(nTaken, dwBytes);
                return BatchEnd::kShort;
            }
            const bool bShort = lStop == ZIKQ_BAD_ITEM && nTaken > 0;
            failed(bShort ? static_cast<int32_t>(dwBytes) : lStop);
            return bShort ? BatchEnd::kShort : BatchEnd::kFault;
        });
}

#endif
