// How a lifecycle host reaches the library: linked to it, through IQorNetAlm, or (Linux) by
// dlopen. Each executable is built with exactly one implementation of MakeHostLib.
#ifndef QORNETALM_TESTS_LIFECYCLE_HOST_LIB_H
#define QORNETALM_TESTS_LIFECYCLE_HOST_LIB_H

#include <cstdint>
#include <memory>
#include <string>

#include "qornetalm.h"

namespace Lifecycle {

class CHostLib {
public:
    virtual ~CHostLib() = default;
    // Makes the ten exports callable; true when they are.
    virtual bool Load() = 0;
    // Takes the library away the way strEnding names, whatever state it is in; false when this
    // host has no such way (a linked host has none).
    virtual bool Unload(const std::string& strEnding) = 0;

    virtual int InitRTNetAlm() = 0;
    virtual void CloseRTNetAlm() = 0;
    virtual int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) = 0;
    virtual int InitOPNetAlm() = 0;
    virtual void CloseOPNetAlm() = 0;
    virtual int AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) = 0;
    virtual int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize) = 0;
    virtual int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime) = 0;
    virtual int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) = 0;
    virtual int SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize) = 0;
};

std::unique_ptr<CHostLib> MakeHostLib();

}  // namespace Lifecycle

#endif
