// The host linked to the shared library, as examples/host.c is: the exports are its own
// imports and cannot be taken away.
#include "host_lib.h"

namespace Lifecycle {
namespace {

// Forwards each call directly to the export the executable is linked against. There is no handle
// and no state: the system loader has resolved the imports before Load can run, so Load has
// nothing to do and the order of Load and the other calls does not matter here.
class CLinkedLib : public CHostLib {
public:
    bool Load() override { return true; }
    // False for every ending, since there is no handle to close.
    bool Unload(const std::string&) override { return false; }

    // The leading :: is needed: without it the name would find this method itself and recurse
    // without end.
    int InitRTNetAlm() override { return ::InitRTNetAlm(); }
    void CloseRTNetAlm() override { ::CloseRTNetAlm(); }
    int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return ::GetNetAlmList(pList, dwSize, dwReSize, 0);
    }
    int InitOPNetAlm() override { return ::InitOPNetAlm(); }
    void CloseOPNetAlm() override { ::CloseOPNetAlm(); }
    int AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return ::AddNetAlmList(pList, dwSize, dwReSize, 0);
    }
    int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return ::GetAreaRTAlmList(dwArea, pList, dwSize, dwReSize, 0);
    }
    int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) override { return ::AddAlmAck(dwAlmTagID, tmOccurTime); }
    int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return ::GetAlmAckList(pList, dwSize, dwReSize);
    }
    int SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return ::SetAlmAck(pList, dwSize, dwReSize);
    }
};

}  // namespace

std::unique_ptr<CHostLib> MakeHostLib() { return std::make_unique<CLinkedLib>(); }

}  // namespace Lifecycle
