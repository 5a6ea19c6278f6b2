// The adapter to the real-time data client library: loads it by name at run time, binds its 27
// entry points (the list in QorClientFunctions.h), brings the client up (initialise, link, start
// work) and wraps the calls made through it, each with the one recovery step that its family
// allows.
//
// Every entry point takes 32-bit values (numbers and addresses) as plain caller-cleans
// arguments; the address arguments are typed as pointers so that nothing is cut on a 64-bit
// build. Used from one thread at a time: an unload would pull the library from under a call.
#ifndef QORNETALM_QORRTDATACLIENT_H
#define QORNETALM_QORRTDATACLIENT_H

#include <cstdint>
#include <type_traits>

#include "QorNetAlm/MsTime.h"
#include "QorNetAlm/NetAlmRecords.h"
#include "QorNetAlm/QorClientFunctions.h"
#include "QorNetAlm/QorObject.h"
#include "QorNetAlm/platform/QorPlatform.h"

class CQorRTDataClient : public CQorObject {
    QOR_DECLARE_DYNCREATE(CQorRTDataClient)

public:
    // PFN_InitClient and the others: the type of each entry point.
#define QOR_CLIENT_PFN_TYPE(name, ret, params) typedef ret(*PFN_##name) params;
    QOR_CLIENT_FUNCTIONS(QOR_CLIENT_PFN_TYPE)
#undef QOR_CLIENT_PFN_TYPE
    typedef PFN_GetRegionRTAlarmList PFN_GETREGIONRTALARMLIST;  // its older name, still in use

    CQorRTDataClient();
    ~CQorRTDataClient() override;

    // 1 when the client reports that it is working at the end of the start-up sequence.
    int32_t Connect();
    // 1 when loaded and the client reports itself initialised; otherwise unloads, 0.
    int32_t IsReady();
    int32_t IsLoaded() const { return m_bLoaded; }
    // Ends the client's work and frees the library.
    void Close();
    // Frees the library and forgets every binding.
    void Unload();
    // For the teardown of a module that is being unloaded while its process goes on: ends the
    // client's work (WorkClose, once) and lets the library go as the system allows there
    // (QorPlatform::ReleaseLibraryInUnload): a real client may hold a server session for us.
    void CloseAtUnload();

    // Connect when not ready; on a ready but idle client one recovery step, which may go back
    // as far as InitClient. The output is cleared before the library is called.
    int32_t ReadTagData(uint32_t dwArg1, void* pValue, uint32_t dwArg3, uint32_t* pdwArg4);
    int32_t ReadTagData(uint32_t dwArg1, void* pValue, uint32_t dwArg3);
    int32_t ReadTagAlm(uint32_t dwArg1, void* pAlarms, uint32_t dwCount, uint32_t dwArg4);
    int32_t GetRTAlmList(uint32_t dwCount, void* pAlarms);
    int32_t ReadTagDataFromCache(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, void* pData, uint32_t dwArg5,
                                 uint32_t dwArg6);
    // A ready adapter with a null value returns 0 and calls nothing more.
    int32_t WriteTagData(uint32_t dwArg1, const void* pValue);
    int32_t GetEventData(uint32_t dwArg1, void* pEvent);
    int32_t GetTagRTInfo(uint32_t dwArg1, void* pInfo);
    int32_t SetTagBitSwitch(uint32_t dwArg1, uint32_t dwArg2);
    int32_t EnableEvent(uint32_t dwArg1, uint32_t dwArg2);
    int32_t GetTaskRTInfo(uint32_t dwArg1, void* pInfo);
    int32_t EnableTask(uint32_t dwArg1, uint32_t dwArg2);

    // Only while loaded; no readiness check, no recovery; 0 when not loaded.
    int32_t GetRegionRTAlarmState(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, uint32_t* pdwArg4);
    int32_t GetRegionAlarmList(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, uint32_t dwArg4, uint32_t dwArg5,
                               uint32_t* pdwCount, void* pList, uint32_t* pdwArg8);
    int32_t GetRegionRTAlarmList(uint32_t dwArea, uint32_t dwArg2, uint32_t dwArg3, uint32_t* pdwCount,
                                 AreaRTAlmItem* pList, uint32_t* pdwArg6);
    int32_t SetRegionRTAlarmEnable(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3);
    int32_t GetRegionRTAlarmEnable(uint32_t dwArg1, uint32_t* pdwArg2, uint32_t dwArg3);

    // Ready check without connecting; a recovery step that stops short of InitClient.
    int32_t GetTagBasicInfoByID(uint32_t dwArg1, void* pInfo);
    int32_t GetTagSpecInfoByID(uint32_t dwArg1, uint32_t dwArg2, void* pInfo);
    int32_t SetAlmAckTimeLocal(uint32_t dwTagID, uint32_t dwType, const CMsTime* ptmOccurTime);
    // The same; *pbPassed tells whether the record reached the library (the client was ready
    // and working) or not. Without bMayRecover a client that is not working gets no recovery
    // step (a caller that has already made its step this call).
    int32_t SetAlmAckTimeLocal(uint32_t dwTagID, uint32_t dwType, const CMsTime* ptmOccurTime, bool* pbPassed,
                               bool bMayRecover = true);

    // Types 1 and 2: the first four bytes as a signed 32-bit integer; any other type: the
    // eight bytes as an IEEE 754 double.
    static double TagValueToDouble(int32_t nType, const void* pValue);

private:
    template <typename CallFn>
    int32_t CallFamily1(void* pOut, uint64_t qwOutBytes, int32_t nFailure, CallFn call);
    template <typename... Params>
    int32_t CallFamily2(int32_t (*pfn)(Params...), std::type_identity_t<Params>... args) const;
    template <typename CallFn>
    int32_t CallFamily3(CallFn call, bool* pbCalled = nullptr, bool bMayRecover = true);
    // One step towards a working client; InitClient only where bMayInit.
    void RecoveryStep(bool bMayInit);
    bool AllBound() const;

    // One entry point per function of the list, null while unbound.
    struct Functions {
#define QOR_CLIENT_MEMBER(name, ret, params) PFN_##name name = nullptr;
        QOR_CLIENT_FUNCTIONS(QOR_CLIENT_MEMBER)
#undef QOR_CLIENT_MEMBER
    };

    int32_t m_bLoaded;
    QorPlatform::Handle m_hDll;
    Functions m_fn;
};

// Used by tests only: sees every name the adapter looks up, in order, with the address found,
// and answers the address to bind (return pAddress to change nothing, null to make it missing).
namespace QorTest {
using SymbolFilter = void* (*)(const char* pszName, void* pAddress);
void SetSymbolFilter(SymbolFilter pfnFilter);
}  // namespace QorTest

#endif
