// What the queue tests and their child process (queue_child) share: the control section that
// lines the processes up, and the records whose contents say who made them.
#ifndef QORNETALM_TESTS_QUEUE_CHILD_CTL_H
#define QORNETALM_TESTS_QUEUE_CHILD_CTL_H

#include <cstdint>

#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/zikqueuetempl.h"
#include "support/CtlWords.h"
#include "support/MappedSection.h"
#include "support/SeqItems.h"

using QorTestSupport::CheckSeqItem;
using QorTestSupport::CMappedSection;
using QorTestSupport::CSectionOf;
using QorTestSupport::CtlAdd;
using QorTestSupport::CtlLoad;
using QorTestSupport::CtlStore;
using QorTestSupport::kStatusAccepted;
using QorTestSupport::kStatusOther;
using QorTestSupport::kStatusRefused;
using QorTestSupport::kStatusUntried;
using QorTestSupport::MakeSeqItem;
using QorTestSupport::WaitAtLeast;

using SharedQ = CZikQueue<NetAlmItem, ZikShared>;

// At the start of the control section; the per-record status bytes follow it.
struct QueueChildCtl {
    int32_t lReady;    // children that are set up (each adds 1)
    int32_t lGo;       // set by the parent: start now
    int32_t lRelease;  // set by the parent: let go and end
    int32_t lPad;
};

// What open-hold reports, right after the control words.
struct HoldReport {
    int32_t lMark;  // the mark its queue got
    int32_t lHeld;  // 1 when it took lWriteLock
};

#endif
