/*
 * Loads the client library at run time, binds its functions from QOR_CLIENT_FUNCTIONS and forwards
 * calls according to the client's state. Connect goes through load, init, link and work, and
 * IsReady drops a library that no longer reports init. Family 1 connects on demand and clears any
 * output first, family 2 needs only a loaded library, and family 3 calls a running client but
 * never loads one. Families 1 and 3 can move an idle client one step on while failing the current
 * call, so that a later call can succeed.
 */
#include "QorNetAlm/QorRTDataClient.h"

#include <cassert>
#include <cstddef>
#include <cstring>

namespace {

const char kLibraryName[] = "QorClientD";
const char kClientName[] = "QorExplorer";
// The client needs a moment after InitClient and after LinkMain before it reports the step.
const uint32_t kStepPauseMs = 100;

// Shared by all clients and consulted by Bind for each name; null leaves the looked-up addresses
// as they are.
QorTest::SymbolFilter s_pfnSymbolFilter = nullptr;

// Record sizes of the library's output records.
const uint64_t kTagValueBytes = 12;
// This size and kRTAlmBytes are per record and are multiplied by the caller's count; the other
// sizes cover one whole output.
const uint64_t kTagAlmBytes = 18;
const uint64_t kRTAlmBytes = 26;
const uint64_t kCacheBytes = 384;
const uint64_t kEventBytes = 28;
const uint64_t kTagRTInfoBytes = 38;
const uint64_t kTaskRTInfoBytes = 18;

template <typename Pfn>
void Bind(QorPlatform::Handle hDll, Pfn& pfn, const char* pszName) {
    // A missing name is stored as null here and not reported; AllBound finds it once the whole
    // list has been tried.
    void* pAddress = QorPlatform::FindSymbol(hDll, pszName);
    if (s_pfnSymbolFilter != nullptr) pAddress = s_pfnSymbolFilter(pszName, pAddress);
    pfn = reinterpret_cast<Pfn>(pAddress);
}

}  // namespace

namespace QorTest {
// A filter affects only later loads, since functions already bound keep their addresses.
void SetSymbolFilter(SymbolFilter pfnFilter) { s_pfnSymbolFilter = pfnFilter; }
}  // namespace QorTest

QOR_IMPLEMENT_DYNCREATE(CQorRTDataClient, CQorObject)

CQorRTDataClient::CQorRTDataClient() : m_bLoaded(0), m_hDll(nullptr) {}

CQorRTDataClient::~CQorRTDataClient() { Close(); }

// Expands the same list as the binding step, so a row added there is checked here too. One missing
// function rejects the whole library, which is why the wrappers call through m_fn without null
// checks.
bool CQorRTDataClient::AllBound() const {
    bool bAll = true;
#define QOR_CLIENT_BOUND(name, ret, params) bAll = bAll && m_fn.name != nullptr;
    QOR_CLIENT_FUNCTIONS(QOR_CLIENT_BOUND)
#undef QOR_CLIENT_BOUND
    return bAll;
}

// Returns 1 only if the client reports running at the end. The two pauses make a first connection
// block for at least 200 ms, and one on an already loaded library for at least 100 ms once init is
// confirmed.
int32_t CQorRTDataClient::Connect() {
    if (IsReady() == 0) {
        m_hDll = QorPlatform::LoadLibraryByName(kLibraryName);
        if (m_hDll == nullptr) return 0;
        // Every name is looked up even after a miss, in the order of the list.
#define QOR_CLIENT_BIND(name, ret, params) Bind(m_hDll, m_fn.name, #name);
        QOR_CLIENT_FUNCTIONS(QOR_CLIENT_BIND)
#undef QOR_CLIENT_BIND
        if (!AllBound()) {
            // Also clears the functions that were found, so that Close cannot call WorkClose in a
            // freed library.
            Unload();
            return 0;
        }
        m_bLoaded = 1;
        m_fn.InitClient(kClientName);
        QorPlatform::Sleep(kStepPauseMs);
    }
    // From here on a failure leaves the library loaded. The next Connect then resumes at LinkMain
    // if init is reported by that time, or else loads afresh through IsReady.
    if (m_fn.IsInitOK() == 0) return 0;
    m_fn.LinkMain();
    QorPlatform::Sleep(kStepPauseMs);
    if (m_fn.IsLinkOK() == 0) return 0;
    m_fn.WorkStart();
    return m_fn.IsRunning() != 0 ? 1 : 0;
}

// More than a query: a loaded library that no longer reports init is unloaded here, which nulls
// the bound functions, and the result is then 0.
int32_t CQorRTDataClient::IsReady() {
    if (m_bLoaded == 0) return 0;
    assert(m_fn.IsInitOK != nullptr);
    if (m_fn.IsInitOK() == 0) Unload();
    return m_bLoaded;
}

void CQorRTDataClient::Unload() {
    m_bLoaded = 0;
    if (m_hDll != nullptr) {
        QorPlatform::FreeLibrary(m_hDll);
        m_hDll = nullptr;
        // The pointers lead into the freed library; clearing them makes a repeated Close skip
        // WorkClose.
        m_fn = Functions();
    }
}

// Clears the same state as Unload but releases the library in the way meant for use inside an
// unload. The destructor's later Close then finds no WorkClose and no handle, so the work is ended
// once.
void CQorRTDataClient::CloseAtUnload() {
    if (m_fn.WorkClose != nullptr) m_fn.WorkClose();
    m_bLoaded = 0;
    QorPlatform::ReleaseLibraryInUnload(m_hDll);
    m_hDll = nullptr;
    m_fn = Functions();
}

void CQorRTDataClient::Close() {
    // Must come before Unload, while the function's code is still mapped.
    if (m_fn.WorkClose != nullptr) m_fn.WorkClose();
    Unload();
}

// Takes up from the furthest stage the client reports: linked starts work, initialised links
// first, and anything less runs InitClient if bMayInit allows it. The functions must be bound, so
// callers check IsReady first.
void CQorRTDataClient::RecoveryStep(bool bMayInit) {
    if (m_fn.IsLinkOK() != 0) {
        m_fn.WorkStart();
    } else if (m_fn.IsInitOK() != 0) {
        m_fn.LinkMain();
        QorPlatform::Sleep(kStepPauseMs);
        if (m_fn.IsLinkOK() != 0) m_fn.WorkStart();
    } else if (bMayInit) {
        m_fn.InitClient(kClientName);
        QorPlatform::Sleep(kStepPauseMs);
    }
}

// The byte count is computed in 64 bits: a record count whose array could not exist in this
// address space is refused rather than wrapped into a short clear.
template <typename CallFn>
int32_t CQorRTDataClient::CallFamily1(void* pOut, uint64_t qwOutBytes, int32_t nFailure, CallFn call) {
    // For example, 238609295 tag alarms of 18 bytes are 4294967310 bytes, which 32-bit arithmetic
    // would wrap to 14.
    if (qwOutBytes > static_cast<uint64_t>(PTRDIFF_MAX)) return nFailure;
    const size_t nOutBytes = static_cast<size_t>(qwOutBytes);
    if (IsReady() == 0) {
        // If connecting fails, the caller's output is left untouched. If it succeeds, IsRunning
        // has just been confirmed and the call can follow at once.
        if (Connect() == 0) return nFailure;
        if (pOut != nullptr && nOutBytes != 0) std::memset(pOut, 0, nOutBytes);
        return call();
    }
    // A ready but idle client still leaves the caller's output zeroed.
    if (pOut != nullptr && nOutBytes != 0) std::memset(pOut, 0, nOutBytes);
    if (m_fn.IsRunning() != 0) return call();
    RecoveryStep(true);
    return nFailure;
}

// The call alone, and only while loaded.
template <typename... Params>
int32_t CQorRTDataClient::CallFamily2(int32_t (*pfn)(Params...), std::type_identity_t<Params>... args) const {
    // The bound pointer may be null while nothing is loaded, so this test must precede the call.
    // Outputs are neither cleared nor written in that case. The parameter types are deduced from
    // pfn alone, and the arguments convert to them.
    if (m_bLoaded == 0) return 0;
    return pfn(args...);
}

template <typename CallFn>
int32_t CQorRTDataClient::CallFamily3(CallFn call, bool* pbCalled, bool bMayRecover) {
    // pbCalled lets a caller tell a 0 returned by the library from a call that was not made.
    if (pbCalled != nullptr) *pbCalled = false;
    if (IsReady() == 0) return 0;
    if (m_fn.IsRunning() != 0) {
        if (pbCalled != nullptr) *pbCalled = true;
        return call();
    }
    // Passing false spares the caller the LinkMain attempt and its pause.
    if (bMayRecover) RecoveryStep(false);
    return 0;
}

// ---- Family 1 -----------------------------------------------------------------------------

int32_t CQorRTDataClient::ReadTagData(uint32_t dwArg1, void* pValue, uint32_t dwArg3, uint32_t* pdwArg4) {
    // The lambda reads m_fn only when it runs. That matters because Connect may bind the functions
    // after the lambda is made; a pointer taken here could be null or stale.
    return CallFamily1(pValue, kTagValueBytes, 0,
                       [&] { return m_fn.ReadTagData(dwArg1, pValue, dwArg3, pdwArg4); });
}

int32_t CQorRTDataClient::ReadTagData(uint32_t dwArg1, void* pValue, uint32_t dwArg3) {
    uint32_t dwDiscarded = 0;
    // Gives the library a valid place for the quality that this overload drops.
    return ReadTagData(dwArg1, pValue, dwArg3, &dwDiscarded);
}

int32_t CQorRTDataClient::ReadTagAlm(uint32_t dwArg1, void* pAlarms, uint32_t dwCount, uint32_t dwArg4) {
    // Failure is -1 here, not the 0 of ReadTagData. The clear covers dwCount records, so pAlarms
    // must have room for all of them.
    return CallFamily1(pAlarms, uint64_t{dwCount} * kTagAlmBytes, -1,
                       [&] { return m_fn.ReadTagAlm(dwArg1, pAlarms, dwCount, dwArg4); });
}

int32_t CQorRTDataClient::GetRTAlmList(uint32_t dwCount, void* pAlarms) {
    return CallFamily1(pAlarms, uint64_t{dwCount} * kRTAlmBytes, -1,
                       [&] { return m_fn.GetRTAlmList(dwCount, pAlarms); });
}

int32_t CQorRTDataClient::ReadTagDataFromCache(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, void* pData,
                                               uint32_t dwArg5, uint32_t dwArg6) {
    // All 384 bytes are cleared whatever the other arguments say, so pData must be null or at
    // least that large.
    return CallFamily1(pData, kCacheBytes, -1, [&] {
        return m_fn.ReadTagDataFromCache(dwArg1, dwArg2, dwArg3, pData, dwArg5, dwArg6);
    });
}

int32_t CQorRTDataClient::WriteTagData(uint32_t dwArg1, const void* pValue) {
    if (IsReady() == 0) {
        // Just loaded: the call is made whatever the value is.
        if (Connect() == 0) return 0;
        return m_fn.WriteTagData(dwArg1, pValue, 0);
    }
    // On a ready client a null value returns before IsRunning is asked, so it triggers no recovery
    // step either.
    if (pValue == nullptr) return 0;
    if (m_fn.IsRunning() != 0) return m_fn.WriteTagData(dwArg1, pValue, 0);
    RecoveryStep(true);
    return 0;
}

int32_t CQorRTDataClient::GetEventData(uint32_t dwArg1, void* pEvent) {
    return CallFamily1(pEvent, kEventBytes, 0, [&] { return m_fn.GetEventData(dwArg1, pEvent); });
}

int32_t CQorRTDataClient::GetTagRTInfo(uint32_t dwArg1, void* pInfo) {
    return CallFamily1(pInfo, kTagRTInfoBytes, 0, [&] { return m_fn.GetTagRTInfo(dwArg1, pInfo); });
}

int32_t CQorRTDataClient::SetTagBitSwitch(uint32_t dwArg1, uint32_t dwArg2) {
    // There is no output record, so a null pointer and size 0 skip the clearing.
    return CallFamily1(nullptr, 0, 0, [&] { return m_fn.SetTagBitSwitch(dwArg1, dwArg2); });
}

int32_t CQorRTDataClient::EnableEvent(uint32_t dwArg1, uint32_t dwArg2) {
    return CallFamily1(nullptr, 0, 0, [&] { return m_fn.EnableEvent(dwArg1, dwArg2); });
}

int32_t CQorRTDataClient::GetTaskRTInfo(uint32_t dwArg1, void* pInfo) {
    return CallFamily1(pInfo, kTaskRTInfoBytes, 0, [&] { return m_fn.GetTaskRTInfo(dwArg1, pInfo); });
}

int32_t CQorRTDataClient::EnableTask(uint32_t dwArg1, uint32_t dwArg2) {
    return CallFamily1(nullptr, 0, 0, [&] { return m_fn.EnableTask(dwArg1, dwArg2); });
}

// ---- Family 2 -----------------------------------------------------------------------------

int32_t CQorRTDataClient::GetRegionRTAlarmState(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3,
                                                uint32_t* pdwArg4) {
    // The result 0 may mean that nothing is loaded, in which case *pdwArg4 keeps its old value.
    return CallFamily2(m_fn.GetRegionRTAlarmState, dwArg1, dwArg2, dwArg3, pdwArg4);
}

int32_t CQorRTDataClient::GetRegionAlarmList(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3, uint32_t dwArg4,
                                             uint32_t dwArg5, uint32_t* pdwCount, void* pList, uint32_t* pdwArg8) {
    return CallFamily2(m_fn.GetRegionAlarmList, dwArg1, dwArg2, dwArg3, dwArg4, dwArg5, pdwCount, pList, pdwArg8);
}

int32_t CQorRTDataClient::GetRegionRTAlarmList(uint32_t dwArea, uint32_t dwArg2, uint32_t dwArg3,
                                               uint32_t* pdwCount, AreaRTAlmItem* pList, uint32_t* pdwArg6) {
    return CallFamily2(m_fn.GetRegionRTAlarmList, dwArea, dwArg2, dwArg3, pdwCount, pList, pdwArg6);
}

int32_t CQorRTDataClient::SetRegionRTAlarmEnable(uint32_t dwArg1, uint32_t dwArg2, uint32_t dwArg3) {
    return CallFamily2(m_fn.SetRegionRTAlarmEnable, dwArg1, dwArg2, dwArg3);
}

int32_t CQorRTDataClient::GetRegionRTAlarmEnable(uint32_t dwArg1, uint32_t* pdwArg2, uint32_t dwArg3) {
    return CallFamily2(m_fn.GetRegionRTAlarmEnable, dwArg1, pdwArg2, dwArg3);
}

// ---- Family 3 -----------------------------------------------------------------------------

int32_t CQorRTDataClient::GetTagBasicInfoByID(uint32_t dwArg1, void* pInfo) {
    return CallFamily3([&] { return m_fn.GetTagBasicInfoByID(dwArg1, pInfo); });
}

int32_t CQorRTDataClient::GetTagSpecInfoByID(uint32_t dwArg1, uint32_t dwArg2, void* pInfo) {
    return CallFamily3([&] { return m_fn.GetTagSpecInfoByID(dwArg1, dwArg2, pInfo); });
}

int32_t CQorRTDataClient::SetAlmAckTimeLocal(uint32_t dwTagID, uint32_t dwType, const CMsTime* ptmOccurTime) {
    return CallFamily3([&] { return m_fn.SetAlmAckTimeLocal(dwTagID, dwType, ptmOccurTime); });
}

int32_t CQorRTDataClient::SetAlmAckTimeLocal(uint32_t dwTagID, uint32_t dwType, const CMsTime* ptmOccurTime,
                                             bool* pbPassed, bool bMayRecover) {
    // With pbPassed false the acknowledgement never reached the library, so the caller can keep
    // the item and try again.
    return CallFamily3([&] { return m_fn.SetAlmAckTimeLocal(dwTagID, dwType, ptmOccurTime); }, pbPassed,
                       bMayRecover);
}

// ---- Conversion ---------------------------------------------------------------------------

double CQorRTDataClient::TagValueToDouble(int32_t nType, const void* pValue) {
    // pValue points at the value bytes, not at the type code before them. Types 1 and 2 read four
    // bytes, and other types need eight readable ones.
    if (pValue == nullptr) return 0.0;
    if (nType == 1 || nType == 2) {
        int32_t lValue;
        std::memcpy(&lValue, pValue, sizeof lValue);
        return static_cast<double>(lValue);
    }
    double dValue;
    // Copying avoids an alignment demand: in a 12-byte tag value the double starts at offset 4.
    std::memcpy(&dValue, pValue, sizeof dValue);
    return dValue;
}
