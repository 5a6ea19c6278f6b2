// The library's one module object, which owns everything the exports reach.
#ifndef QORNETALM_QORNETALM_H
#define QORNETALM_QORNETALM_H

#include <cstdint>

class CQorNetAlmApp {
public:
    CQorNetAlmApp();
    virtual ~CQorNetAlmApp();
    CQorNetAlmApp(const CQorNetAlmApp&) = delete;
    CQorNetAlmApp& operator=(const CQorNetAlmApp&) = delete;

    // Module-wide diagnostic settings: 0 unless the build or a debugger sets them. No
    // operation of the library writes them.
    volatile int32_t g_bDebugLog;
    volatile int32_t g_nDebugMode;
};

extern CQorNetAlmApp theApp;

#endif
