// The module object and the ten exports. Each export is a thin door: it calls the endpoint
// operation of the same name with its arguments unchanged and returns the result unchanged.
#include "QorNetAlm/QorNetAlm.h"

#include "QorNetAlm/DebugSettings.h"
#include "QorNetAlm/qornetalm.h"

#include <new>

#ifndef QORNETALM_DEBUG_LOG
#define QORNETALM_DEBUG_LOG 0
#endif
#ifndef QORNETALM_DEBUG_MODE
#define QORNETALM_DEBUG_MODE 0
#endif

namespace {

// The module object is built at load and is never destroyed at process exit: then other
// threads may still be inside an export and other modules (the data client among them) may be
// gone already, and the system takes back every object it holds. Only an unload that the
// process outlives tears it down: the data client's work is ended there (WorkClose, once) and
// its library freed where the system allows that inside an unload. Plain storage, so that
// no destructor ends its life behind a thread that is still using it.
alignas(CQorNetAlmApp) unsigned char s_abyApp[sizeof(CQorNetAlmApp)];

CQorNetAlmApp* BuildApp() {
    CQorNetAlmApp* pApp = new (s_abyApp) CQorNetAlmApp;
    QorPlatform::AtUnload([] {
        CQorNetAlmApp* p = std::launder(reinterpret_cast<CQorNetAlmApp*>(s_abyApp));
        p->m_OPNetAlm.m_DataClient.CloseAtUnload();
        p->~CQorNetAlmApp();
    });
    return pApp;
}

}  // namespace

CQorNetAlmApp& theApp = *BuildApp();

// The endpoints are built before the settings are given their values, as members come first.
CQorNetAlmApp::CQorNetAlmApp() : g_bDebugLog(0), g_nDebugMode(0) {
    g_bDebugLog = QORNETALM_DEBUG_LOG;
    g_nDebugMode = QORNETALM_DEBUG_MODE;
}

CQorNetAlmApp::~CQorNetAlmApp() = default;

int32_t QorDebugLog() { return theApp.g_bDebugLog; }
int32_t QorDebugMode() { return theApp.g_nDebugMode; }

void QorTest::SetDebugSettings(int32_t bDebugLog, int32_t nDebugMode) {
    theApp.g_bDebugLog = bDebugLog;
    theApp.g_nDebugMode = nDebugMode;
}

extern "C" {

QORNETALM_API int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) {
    return theApp.GetOPNetAlm()->AddAlmAck(dwAlmTagID, tmOccurTime);
}

QORNETALM_API int AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved) {
    return theApp.GetOPNetAlm()->AddNetAlmList(pList, dwSize, dwReSize, dwReserved);
}

QORNETALM_API void CloseOPNetAlm(void) { theApp.GetOPNetAlm()->CloseOPNetAlm(); }

QORNETALM_API void CloseRTNetAlm(void) { theApp.GetRTNetAlm()->CloseRTNetAlm(); }

QORNETALM_API int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    return theApp.GetOPNetAlm()->GetAlmAckList(pList, dwSize, dwReSize);
}

QORNETALM_API int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                                   uint32_t dwReserved) {
    return theApp.GetOPNetAlm()->GetAreaRTAlmList(dwArea, pList, dwSize, dwReSize, dwReserved);
}

QORNETALM_API int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved) {
    return theApp.GetRTNetAlm()->GetNetAlmList(pList, dwSize, dwReSize, dwReserved);
}

QORNETALM_API int InitOPNetAlm(void) { return theApp.GetOPNetAlm()->InitOPNetAlm(); }

QORNETALM_API int InitRTNetAlm(void) { return theApp.GetRTNetAlm()->InitRTNetAlm(); }

QORNETALM_API int SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    return theApp.GetOPNetAlm()->SetAlmAck(pList, dwSize, dwReSize);
}

}  // extern "C"
