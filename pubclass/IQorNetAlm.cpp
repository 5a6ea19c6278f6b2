#include "IQorNetAlm.h"

#include "platform/QorPlatform.h"

namespace {

QorPlatform::Handle AsHandle(void* p) { return static_cast<QorPlatform::Handle>(p); }

template <typename Pfn>
void Bind(void* hDll, const char* pszName, Pfn* ppfn) {
    *ppfn = reinterpret_cast<Pfn>(QorPlatform::FindSymbol(AsHandle(hDll), pszName));
}

}  // namespace

IQorNetAlm::IQorNetAlm()
    : m_bLoaded(FALSE),
      m_hDll(nullptr),
      m_pfnInitOPNetAlm(nullptr),
      m_pfnCloseOPNetAlm(nullptr),
      m_pfnGetAreaRTAlmList(nullptr),
      m_pfnAddNetAlmList(nullptr),
      m_pfnAddAlmAck(nullptr),
      m_pfnGetAlmAckList(nullptr),
      m_pfnSetAlmAck(nullptr),
      m_pfnInitRTNetAlm(nullptr),
      m_pfnCloseRTNetAlm(nullptr),
      m_pfnGetNetAlmList(nullptr) {}

IQorNetAlm::~IQorNetAlm() { Unload(); }

BOOL IQorNetAlm::Load() {
    if (m_bLoaded) return TRUE;
    m_hDll = QorPlatform::LoadLibraryByName("QorNetAlm");
    if (m_hDll == nullptr) return FALSE;
    Bind(m_hDll, "InitOPNetAlm", &m_pfnInitOPNetAlm);
    Bind(m_hDll, "CloseOPNetAlm", &m_pfnCloseOPNetAlm);
    Bind(m_hDll, "GetAreaRTAlmList", &m_pfnGetAreaRTAlmList);
    Bind(m_hDll, "AddNetAlmList", &m_pfnAddNetAlmList);
    Bind(m_hDll, "AddAlmAck", &m_pfnAddAlmAck);
    Bind(m_hDll, "GetAlmAckList", &m_pfnGetAlmAckList);
    Bind(m_hDll, "SetAlmAck", &m_pfnSetAlmAck);
    Bind(m_hDll, "InitRTNetAlm", &m_pfnInitRTNetAlm);
    Bind(m_hDll, "CloseRTNetAlm", &m_pfnCloseRTNetAlm);
    Bind(m_hDll, "GetNetAlmList", &m_pfnGetNetAlmList);
    const bool bAll = m_pfnInitOPNetAlm && m_pfnCloseOPNetAlm && m_pfnGetAreaRTAlmList && m_pfnAddNetAlmList &&
                      m_pfnAddAlmAck && m_pfnGetAlmAckList && m_pfnSetAlmAck && m_pfnInitRTNetAlm &&
                      m_pfnCloseRTNetAlm && m_pfnGetNetAlmList;
    if (!bAll) {
        // A library that lacks even one export is not used at all.
        Unload();
        return FALSE;
    }
    m_bLoaded = TRUE;
    return TRUE;
}

void IQorNetAlm::Unload() {
    m_bLoaded = FALSE;
    if (m_hDll != nullptr) {
        QorPlatform::FreeLibrary(AsHandle(m_hDll));
        m_hDll = nullptr;
        m_pfnInitOPNetAlm = nullptr;
        m_pfnCloseOPNetAlm = nullptr;
        m_pfnGetAreaRTAlmList = nullptr;
        m_pfnAddNetAlmList = nullptr;
        m_pfnAddAlmAck = nullptr;
        m_pfnGetAlmAckList = nullptr;
        m_pfnSetAlmAck = nullptr;
        m_pfnInitRTNetAlm = nullptr;
        m_pfnCloseRTNetAlm = nullptr;
        m_pfnGetNetAlmList = nullptr;
    }
}

int IQorNetAlm::InitOPNetAlm() { return m_bLoaded ? m_pfnInitOPNetAlm() : 0; }

void IQorNetAlm::CloseOPNetAlm() {
    if (m_bLoaded) m_pfnCloseOPNetAlm();
}

int IQorNetAlm::GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                                 uint32_t dwReserved) {
    return m_bLoaded ? m_pfnGetAreaRTAlmList(dwArea, pList, dwSize, dwReSize, dwReserved) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved) {
    return m_bLoaded ? m_pfnAddNetAlmList(pList, dwSize, dwReSize, dwReserved) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) {
    return m_bLoaded ? m_pfnAddAlmAck(dwAlmTagID, tmOccurTime) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    return m_bLoaded ? m_pfnGetAlmAckList(pList, dwSize, dwReSize) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) {
    return m_bLoaded ? m_pfnSetAlmAck(pList, dwSize, dwReSize) : kQorNetAlmNotLoaded;
}

int IQorNetAlm::InitRTNetAlm() { return m_bLoaded ? m_pfnInitRTNetAlm() : 0; }

void IQorNetAlm::CloseRTNetAlm() {
    if (m_bLoaded) m_pfnCloseRTNetAlm();
}

int IQorNetAlm::GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved) {
    return m_bLoaded ? m_pfnGetNetAlmList(pList, dwSize, dwReSize, dwReserved) : kQorNetAlmNotLoaded;
}
