// The library's one module object, which owns everything the exports reach.
#ifndef QORNETALM_QORNETALM_H
#define QORNETALM_QORNETALM_H

#include <cstdint>

#include "QorNetAlm/OPNetAlm.h"
#include "QorNetAlm/RTNetAlm.h"
#include "QorNetAlm/QorNonCopyable.h"

class CQorNetAlmApp : private CQorNonCopyable {
public:
    CQorNetAlmApp();
    // Destroys the real-time endpoint first, then the operator endpoint.
    virtual ~CQorNetAlmApp();

    COPNetAlm* GetOPNetAlm() { return &m_OPNetAlm; }
    CRTNetAlm* GetRTNetAlm() { return &m_RTNetAlm; }

    // Module-wide diagnostic settings: 0 unless the build or a debugger sets them. No
    // operation of the library writes them.
    volatile int32_t g_bDebugLog;
    volatile int32_t g_nDebugMode;
    COPNetAlm m_OPNetAlm;
    CRTNetAlm m_RTNetAlm;
};

extern CQorNetAlmApp& theApp;

#endif
