#include "QorNetAlm.h"

#include "DebugSettings.h"

#ifndef QORNETALM_DEBUG_LOG
#define QORNETALM_DEBUG_LOG 0
#endif
#ifndef QORNETALM_DEBUG_MODE
#define QORNETALM_DEBUG_MODE 0
#endif

CQorNetAlmApp theApp;

CQorNetAlmApp::CQorNetAlmApp() : g_bDebugLog(QORNETALM_DEBUG_LOG), g_nDebugMode(QORNETALM_DEBUG_MODE) {}

CQorNetAlmApp::~CQorNetAlmApp() = default;

int32_t QorDebugLog() { return theApp.g_bDebugLog; }
int32_t QorDebugMode() { return theApp.g_nDebugMode; }

void QorTest::SetDebugSettings(int32_t bDebugLog, int32_t nDebugMode) {
    theApp.g_bDebugLog = bDebugLog;
    theApp.g_nDebugMode = nDebugMode;
}
