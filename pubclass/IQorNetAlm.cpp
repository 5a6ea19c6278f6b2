/*
 * Fills a table of function pointers from a library opened at run time and guards each forwarded
 * call with one flag. Load opens the library through QorLoaderCalls, looks up the names listed in
 * QORNETALM_FUNCTIONS and raises the flag only once the whole table is bound. Unload lowers it, so
 * the forwarders give their fixed answers instead of calling through a null pointer. No lock is
 * taken here, so Load and Unload must not overlap a call from another thread.
 */
#include "IQorNetAlm.h"

#include <type_traits>

#include "QorNetAlm/platform/QorPlatformLoader.h"
#include "QorNetAlm/qornetalm.h"

// The C header declares each export as the list has it.
#define QORNETALM_CHECK_DECLARATION(name, ret, params)                      \
    static_assert(std::is_same_v<decltype(&::name), IQorNetAlm::PFN_##name>, \
                  "qornetalm.h declares " #name " otherwise");
// Bind casts whatever address it finds, so a signature that differs from the C header must be
// caught at compile time.
QORNETALM_FUNCTIONS(QORNETALM_CHECK_DECLARATION)
#undef QORNETALM_CHECK_DECLARATION

namespace {

template <typename Pfn>
bool Bind(void* hDll, const char* pszName, Pfn* ppfn) {
    *ppfn = reinterpret_cast<Pfn>(QorLoaderCalls::Find(hDll, pszName));
    return *ppfn != nullptr;
}

}  // namespace

IQorNetAlm::~IQorNetAlm() { Unload(); }

BOOL IQorNetAlm::Load() {
    // Keeps an existing binding; opening again would overwrite the handle that Unload has to
    // close.
    if (m_bLoaded) return TRUE;
    m_hDll = QorLoaderCalls::Open(&m_strLoadError);
    if (m_hDll == nullptr) return FALSE;
    std::string strMissing;
// Carries on after a failed lookup so the message names all absentees, such as "AddAlmAck,
// SetAlmAck".
#define QORNETALM_BIND(name, ret, params) \
    if (!Bind(m_hDll, #name, &m_fn.name)) strMissing += (strMissing.empty() ? "" : ", ") + std::string(#name);
    QORNETALM_FUNCTIONS(QORNETALM_BIND)
#undef QORNETALM_BIND
    if (!strMissing.empty()) {
        // A library that lacks even one export is not used at all.
        Unload();
        m_strLoadError = QorLoaderCalls::FileName() + " lacks the export(s) " + strMissing;
        return FALSE;
    }
    m_strLoadError.clear();
    m_bLoaded = TRUE;
    return TRUE;
}

void IQorNetAlm::Unload() {
    m_bLoaded = FALSE;
    // Tests the handle, not m_bLoaded, because Load comes here after a partial bind with the flag
    // still FALSE.
    if (m_hDll != nullptr) {
        QorLoaderCalls::Close(m_hDll);
        m_hDll = nullptr;
        m_fn = Exports();
    }
}

int IQorNetAlm::InitOPNetAlm() { return m_bLoaded ? m_fn.InitOPNetAlm() : 0; }

void IQorNetAlm::CloseOPNetAlm() {
    if (m_bLoaded) m_fn.CloseOPNetAlm();
}

int IQorNetAlm::GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                                 uint32_t dwReserved) {
    // When not loaded, *dwReSize stays unwritten, so callers must check the result before reading
    // the count.
    return m_bLoaded ? m_fn.GetAreaRTAlmList(dwArea, pList, dwSize, dwReSize, dwReserved) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved) {
    return m_bLoaded ? m_fn.AddNetAlmList(pList, dwSize, dwReSize, dwReserved) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) {
    return m_bLoaded ? m_fn.AddAlmAck(dwAlmTagID, tmOccurTime) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    return m_bLoaded ? m_fn.GetAlmAckList(pList, dwSize, dwReSize) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    return m_bLoaded ? m_fn.SetAlmAck(pList, dwSize, dwReSize) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::InitRTNetAlm() { return m_bLoaded ? m_fn.InitRTNetAlm() : 0; }

void IQorNetAlm::CloseRTNetAlm() {
    if (m_bLoaded) m_fn.CloseRTNetAlm();
}

int IQorNetAlm::GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved) {
    return m_bLoaded ? m_fn.GetNetAlmList(pList, dwSize, dwReSize, dwReserved) : kQorNetAlmNotLoaded;
}
