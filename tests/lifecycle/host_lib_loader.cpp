// The host that loads the library with IQorNetAlm, as netalm does: the loader object is the
// host's, so returning from main destroys it with the library still initialised.
#include <memory>

#include "pubclass/IQorNetAlm.h"
#include "host_lib.h"
#include "lifecycle_common.h"

namespace Lifecycle {
namespace {

// Forwards a scenario's calls to one heap-held IQorNetAlm, so the library can be taken away and
// loaded again within a single run. Load must come before the forwarding calls, and again after an
// Unload, because they use m_pLib without checking it.
class CLoaderLib : public CHostLib {
public:
    bool Load() override {
        // After the "unload" ending the same object is loaded again; after "destroy" the pointer
        // is empty, so a new one is made.
        if (!m_pLib) m_pLib = std::make_unique<IQorNetAlm>();
        return m_pLib->Load() != FALSE;
    }
    bool Unload(const std::string& strEnding) override {
        if (strEnding == kEndUnload && m_pLib) {
            m_pLib->Unload();
            return true;
        }
        // Needs no loaded object: reset on an empty pointer does nothing, and the answer is still
        // true.
        if (strEnding == kEndDestroy) {
            m_pLib.reset();
            return true;
        }
        // "dlclose" ends here, for example, and RunScenario then returns kChildNotOffered.
        return false;
    }

    int InitRTNetAlm() override { return m_pLib->InitRTNetAlm(); }
    void CloseRTNetAlm() override { m_pLib->CloseRTNetAlm(); }
    int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        // CHostLib has no parameter for the last argument, so it is fixed at 0.
        return m_pLib->GetNetAlmList(pList, dwSize, dwReSize, 0);
    }
    int InitOPNetAlm() override { return m_pLib->InitOPNetAlm(); }
    void CloseOPNetAlm() override { m_pLib->CloseOPNetAlm(); }
    int AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pLib->AddNetAlmList(pList, dwSize, dwReSize, 0);
    }
    int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pLib->GetAreaRTAlmList(dwArea, pList, dwSize, dwReSize, 0);
    }
    int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) override { return m_pLib->AddAlmAck(dwAlmTagID, tmOccurTime); }
    int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pLib->GetAlmAckList(pList, dwSize, dwReSize);
    }
    int SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pLib->SetAlmAck(pList, dwSize, dwReSize);
    }

private:
    std::unique_ptr<IQorNetAlm> m_pLib;
};

}  // namespace

std::unique_ptr<CHostLib> MakeHostLib() { return std::make_unique<CLoaderLib>(); }

}  // namespace Lifecycle
