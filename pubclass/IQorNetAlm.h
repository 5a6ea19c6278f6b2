// The host side of the library: loads QorNetAlm.dll (libQorNetAlm.so) at run time, binds its
// ten exports by name, and forwards each call. While the library is missing or incomplete the
// host still runs: each operation answers with a fixed result of its own and calls nothing.
#ifndef QORNETALM_PUBCLASS_IQORNETALM_H
#define QORNETALM_PUBCLASS_IQORNETALM_H

#include <cstdint>
#include <string>

#include "NetAlmRecords.h"
#include "QorTypes.h"

// The ten exports in the order of their ordinals (1 to 10): X(name, return type, (parameters)).
// Plain caller-cleans functions, every argument one 32-bit value on the 32-bit target. The
// build reads the names of the rows for the library's export lists (one row a line, "X(" first
// on it); the C header qornetalm.h declares the same functions for C hosts.
#define QORNETALM_FUNCTIONS(X)                                                                           \
    X(AddAlmAck, int, (uint32_t dwAlmTagID, int32_t tmOccurTime))                                          \
    X(AddNetAlmList, int, (NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved)) \
    X(CloseOPNetAlm, void, ())                                                                             \
    X(CloseRTNetAlm, void, ())                                                                             \
    X(GetAlmAckList, int, (AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize))                     \
    X(GetAreaRTAlmList, int,                                                                               \
      (uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved))    \
    X(GetNetAlmList, int, (NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved)) \
    X(InitOPNetAlm, int, ())                                                                               \
    X(InitRTNetAlm, int, ())                                                                               \
    X(SetAlmAck, int, (AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize))

// What the loader answers for a list or acknowledgement operation while not loaded.
constexpr int kQorNetAlmNotLoaded = -1001;

class IQorNetAlm {
public:
    // PFN_InitOPNetAlm and the others: the type of each export.
#define QORNETALM_PFN_TYPE(name, ret, params) typedef ret(*PFN_##name) params;
    QORNETALM_FUNCTIONS(QORNETALM_PFN_TYPE)
#undef QORNETALM_PFN_TYPE

    IQorNetAlm() = default;
    virtual ~IQorNetAlm();
    IQorNetAlm(const IQorNetAlm&) = delete;
    IQorNetAlm& operator=(const IQorNetAlm&) = delete;

    // Loads the library and binds all ten exports, or none. TRUE when loaded afterwards.
    BOOL Load();
    // Releases the library and clears every binding; calls no export.
    void Unload();
    BOOL IsLoaded() const { return m_bLoaded; }
    // Why the last Load failed: the file, where it was looked for and the system's reason, or
    // the exports it lacks. Empty while loaded.
    const std::string& LoadError() const { return m_strLoadError; }

    // While not loaded the Init operations answer 0, the Close operations do nothing and the
    // others answer kQorNetAlmNotLoaded.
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
    // One entry point per export, all bound or all null.
    struct Exports {
#define QORNETALM_EXPORT_MEMBER(name, ret, params) PFN_##name name = nullptr;
        QORNETALM_FUNCTIONS(QORNETALM_EXPORT_MEMBER)
#undef QORNETALM_EXPORT_MEMBER
    };

    BOOL m_bLoaded = FALSE;
    void* m_hDll = nullptr;  // the loaded library (a platform handle)
    Exports m_fn;
    std::string m_strLoadError;
};

#endif
