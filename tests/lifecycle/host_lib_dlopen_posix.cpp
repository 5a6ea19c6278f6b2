// The host that opens libQorNetAlm.so beside itself with dlopen and binds the exports with
// dlsym: dlclose is the unload.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "host_lib.h"
#include "lifecycle_common.h"

namespace Lifecycle {
namespace {

// Reaches the exports at run time through function pointers. The library's path is built from the
// running executable's own directory, Load opens it and fills the pointers, and the forwarding
// methods call straight through them. A non-null m_hLib marks the library as open. The forwarders
// check nothing, so they may be called only after Load has answered true and before Unload closes
// the library.
std::string LibraryBesideMe() {
    char szPath[4096];
    // readlink writes no terminator; the byte held back leaves room for it, so n is at most 4095.
    const ssize_t n = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0) return "libQorNetAlm.so";
    szPath[n] = '\0';
    std::string str(szPath);
    const std::string::size_type nSlash = str.rfind('/');
    // /a/b/host has its last slash at index 4, which gives /a/b/libQorNetAlm.so.
    return (nSlash == std::string::npos ? std::string(".") : str.substr(0, nSlash)) + "/libQorNetAlm.so";
}

class CDlopenLib : public CHostLib {
public:
    ~CDlopenLib() override {
        if (m_hLib != nullptr) dlclose(m_hLib);
    }
    bool Load() override {
        // dlopen counts references: a second open here would leave the library mapped after the
        // single dlclose in Unload.
        if (m_hLib != nullptr) return true;
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
        m_hLib = dlopen(LibraryBesideMe().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_hLib == nullptr) {
            std::fprintf(stderr, "lifecycle_host_dlopen: %s\n", dlerror());
            return false;
        }
        const bool bAll = Bind("InitRTNetAlm", &m_pfnInitRT) && Bind("CloseRTNetAlm", &m_pfnCloseRT) &&
                          Bind("GetNetAlmList", &m_pfnGetNet) && Bind("InitOPNetAlm", &m_pfnInitOP) &&
                          Bind("CloseOPNetAlm", &m_pfnCloseOP) && Bind("AddNetAlmList", &m_pfnAddNet) &&
                          Bind("GetAreaRTAlmList", &m_pfnGetArea) && Bind("AddAlmAck", &m_pfnAddAck) &&
                          Bind("GetAlmAckList", &m_pfnGetAck) && Bind("SetAlmAck", &m_pfnSetAck);
        // One missing export rejects the whole library. Clearing the handle lets a later Load
        // start afresh and keeps the destructor from closing it twice.
        if (!bAll) {
            dlclose(m_hLib);
            m_hLib = nullptr;
        }
        return bAll;
    }
    bool Unload(const std::string& strEnding) override {
        if (strEnding != kEndDlclose || m_hLib == nullptr) return false;
        const int nClosed = dlclose(m_hLib);
        // Cleared even when dlclose fails, so the destructor does not close it again. The function
        // pointers keep their old addresses until the next Load.
        m_hLib = nullptr;
        return nClosed == 0;
    }

    int InitRTNetAlm() override { return m_pfnInitRT(); }
    void CloseRTNetAlm() override { m_pfnCloseRT(); }
    int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pfnGetNet(pList, dwSize, dwReSize, 0);
    }
    int InitOPNetAlm() override { return m_pfnInitOP(); }
    void CloseOPNetAlm() override { m_pfnCloseOP(); }
    int AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pfnAddNet(pList, dwSize, dwReSize, 0);
    }
    int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pfnGetArea(dwArea, pList, dwSize, dwReSize, 0);
    }
    int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) override { return m_pfnAddAck(dwAlmTagID, tmOccurTime); }
    int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pfnGetAck(pList, dwSize, dwReSize);
    }
    int SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) override {
        return m_pfnSetAck(pList, dwSize, dwReSize);
    }

private:
    // Pfn is deduced from the field passed in, so the field's declared signature is what the
    // address is cast to; nothing checks it against the library.
    template <typename Pfn>
    bool Bind(const char* pszName, Pfn* ppfn) {
        *ppfn = reinterpret_cast<Pfn>(dlsym(m_hLib, pszName));
        return *ppfn != nullptr;
    }

    void* m_hLib = nullptr;
    int (*m_pfnInitRT)() = nullptr;
    void (*m_pfnCloseRT)() = nullptr;
    int (*m_pfnGetNet)(NetAlmItem*, uint32_t, uint32_t*, uint32_t) = nullptr;
    int (*m_pfnInitOP)() = nullptr;
    void (*m_pfnCloseOP)() = nullptr;
    int (*m_pfnAddNet)(NetAlmItem*, uint32_t, uint32_t*, uint32_t) = nullptr;
    int (*m_pfnGetArea)(uint32_t, NetAlmItem*, uint32_t, uint32_t*, uint32_t) = nullptr;
    int (*m_pfnAddAck)(uint32_t, int32_t) = nullptr;
    int (*m_pfnGetAck)(AlmAckItem*, uint32_t, uint32_t*) = nullptr;
    int (*m_pfnSetAck)(AlmAckItem*, uint32_t, uint32_t*) = nullptr;
};

}  // namespace

std::unique_ptr<CHostLib> MakeHostLib() { return std::make_unique<CDlopenLib>(); }

}  // namespace Lifecycle
