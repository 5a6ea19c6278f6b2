// The host side of the library: loads QorNetAlm.dll (libQorNetAlm.so) at run time, binds its
// ten exports by name, and forwards each call. While the library is missing or incomplete the
// host still runs: each operation answers with a fixed result of its own and calls nothing.
#ifndef QORNETALM_PUBCLASS_IQORNETALM_H
#define QORNETALM_PUBCLASS_IQORNETALM_H

#include <cstdint>

#include "NetAlmRecords.h"
#include "QorTypes.h"

// What the loader answers for a list or acknowledgement operation while not loaded.
constexpr int kQorNetAlmNotLoaded = -1001;

class IQorNetAlm {
public:
    // The exports: plain caller-cleans functions, every argument one 32-bit value on the
    // 32-bit target.
    typedef int (*PFN_InitOPNetAlm)();
    typedef void (*PFN_CloseOPNetAlm)();
    typedef int (*PFN_GetAreaRTAlmList)(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                                        uint32_t dwReserved);
    typedef int (*PFN_AddNetAlmList)(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);
    typedef int (*PFN_AddAlmAck)(uint32_t dwAlmTagID, int32_t tmOccurTime);
    typedef int (*PFN_GetAlmAckList)(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);
    typedef int (*PFN_SetAlmAck)(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);
    typedef int (*PFN_InitRTNetAlm)();
    typedef void (*PFN_CloseRTNetAlm)();
    typedef int (*PFN_GetNetAlmList)(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);

    IQorNetAlm();
    virtual ~IQorNetAlm();
    IQorNetAlm(const IQorNetAlm&) = delete;
    IQorNetAlm& operator=(const IQorNetAlm&) = delete;

    // Loads the library and binds all ten exports, or none. TRUE when loaded afterwards.
    BOOL Load();
    // Releases the library and clears every binding; calls no export.
    void Unload();
    BOOL IsLoaded() const { return m_bLoaded; }

    int InitOPNetAlm();
    void CloseOPNetAlm();
    int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                         uint32_t dwReserved = 0);
    int AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved = 0);
    int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime);
    int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);
    int SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);
    int InitRTNetAlm();
    void CloseRTNetAlm();
    int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved = 0);

private:
    BOOL m_bLoaded;
    void* m_hDll;  // the loaded library (a platform handle)
    PFN_InitOPNetAlm m_pfnInitOPNetAlm;
    PFN_CloseOPNetAlm m_pfnCloseOPNetAlm;
    PFN_GetAreaRTAlmList m_pfnGetAreaRTAlmList;
    PFN_AddNetAlmList m_pfnAddNetAlmList;
    PFN_AddAlmAck m_pfnAddAlmAck;
    PFN_GetAlmAckList m_pfnGetAlmAckList;
    PFN_SetAlmAck m_pfnSetAlmAck;
    PFN_InitRTNetAlm m_pfnInitRTNetAlm;
    PFN_CloseRTNetAlm m_pfnCloseRTNetAlm;
    PFN_GetNetAlmList m_pfnGetNetAlmList;
};

#endif
