/* QorNetAlm for host programs written in C (or C++): the ten exports and the three records.
 *
 * Every argument is one 32-bit value on the 32-bit Windows target; functions are caller-cleans
 * (__cdecl). On 64-bit targets the numbers stay 32-bit (addresses are 64-bit), in the target's
 * one calling convention, and the records keep every byte. Sizes are byte counts: n NetAlmItem records are 16 n bytes, n AlmAckItem records
 * 10 n bytes. Results: 0 or more is success (bytes, or a queue slot for AddAlmAck); -101 the
 * side is not initialised; -103 the data client call for an area list failed; -1 to -10 queue
 * codes (-1 not ready, -6 full, -8 busy, -9 destination not writable, -10 internal error). */
#ifndef QORNETALM_QORNETALM_C_H
#define QORNETALM_QORNETALM_C_H

/* The version these headers belong to (QORNETALM_VERSION_MAJOR, _MINOR, _PATCH, the combined
 * QORNETALM_VERSION and QORNETALM_VERSION_STRING), and the named results. */
#include "qornetalm_version.h"

/* True when the headers compiled against are of version major.minor.patch or later; usable in
 * #if. */
#define QORNETALM_VERSION_AT_LEAST(major, minor, patch) \
    (QORNETALM_VERSION >= (major) * 10000 + (minor) * 100 + (patch))

/* The negative results of the exports (and of the loader class IQorNetAlm). */
enum QorNetAlmResult {
    kQorNetAlmNotInitialised = -101,  /* the side (operator or real-time) is not initialised */
    kQorNetAlmAreaListFailed = -103,  /* the data client call for an area list failed */
    /* The queue's codes. */
    kQorNetAlmQueueNotReady = -1,
    kQorNetAlmQueueAlreadyReady = -2,
    kQorNetAlmQueueNoSection = -3,
    kQorNetAlmQueueNotMapped = -4,
    kQorNetAlmQueueBadCapacity = -5,
    kQorNetAlmQueueFull = -6,
    kQorNetAlmQueueEmpty = -7,
    kQorNetAlmQueueBusy = -8,         /* the other side held the queue: offer the rest again later */
    kQorNetAlmQueueBadRecord = -9,    /* a list or count word that cannot be read or written */
    kQorNetAlmQueueException = -10,   /* internal error */
    kQorNetAlmLibraryNotLoaded = -1001 /* loader only: the library is not loaded */
};

#ifdef __cplusplus
#include <cstdint>

#include "NetAlmRecords.h"
#else
#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
/* 6 bytes: seconds since 1970-01-01 00:00:00 UTC, then milliseconds. */
typedef struct CMsTime {
    int32_t m_tSeconds;
    int16_t m_nMilliSec;
} CMsTime;
/* 16 bytes. dwAlmTagID: tag number in bits 0 to 23, alarm type in bits 24 to 31. */
typedef struct NetAlmItem {
    uint32_t dwAlmTagID;
    CMsTime tmOccurTime;
    CMsTime tmAckTime;
} NetAlmItem;
/* 10 bytes. */
typedef struct AlmAckItem {
    uint32_t dwAlmTagID;
    CMsTime tmOccurTime;
} AlmAckItem;
/* 36 bytes, as the data client fills it. */
typedef struct AreaRTAlmItem {
    uint32_t TagID;
    uint8_t byReserved1[8];
    uint16_t Type;
    uint8_t byReserved2[4];
    CMsTime tmOccurTime;
    CMsTime tmAckTime;
    CMsTime tmReserved;
} AreaRTAlmItem;
#pragma pack(pop)
#endif

/* The record sizes every side relies on, checked where the header is included: C11 and later,
 * C++, and older C through an array type that cannot exist when a size is wrong. The C
 * records' field offsets too (NetAlmRecords.h checks the C++ ones): the same on every target,
 * 32-bit or 64-bit. */
#if defined(__cplusplus)
#define QORNETALM_RECORD_CHECK(name, cond, text) static_assert(cond, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QORNETALM_RECORD_CHECK(name, cond, text) _Static_assert(cond, text)
#else
#define QORNETALM_RECORD_CHECK(name, cond, text) typedef char QorNetAlmCheck##name[(cond) ? 1 : -1]
#endif
#define QORNETALM_RECORD_SIZE(type, bytes) \
    QORNETALM_RECORD_CHECK(type, sizeof(type) == (bytes), #type " is " #bytes " bytes")
QORNETALM_RECORD_SIZE(CMsTime, 6);
QORNETALM_RECORD_SIZE(NetAlmItem, 16);
QORNETALM_RECORD_SIZE(AlmAckItem, 10);
QORNETALM_RECORD_SIZE(AreaRTAlmItem, 36);
#ifndef __cplusplus
#define QORNETALM_FIELD_AT(type, field, at) \
    QORNETALM_RECORD_CHECK(type##_##field, offsetof(type, field) == (at), #type "." #field " at " #at)
QORNETALM_FIELD_AT(CMsTime, m_tSeconds, 0);
QORNETALM_FIELD_AT(CMsTime, m_nMilliSec, 4);
QORNETALM_FIELD_AT(NetAlmItem, dwAlmTagID, 0);
QORNETALM_FIELD_AT(NetAlmItem, tmOccurTime, 4);
QORNETALM_FIELD_AT(NetAlmItem, tmAckTime, 10);
QORNETALM_FIELD_AT(AlmAckItem, dwAlmTagID, 0);
QORNETALM_FIELD_AT(AlmAckItem, tmOccurTime, 4);
QORNETALM_FIELD_AT(AreaRTAlmItem, TagID, 0);
QORNETALM_FIELD_AT(AreaRTAlmItem, byReserved1, 4);
QORNETALM_FIELD_AT(AreaRTAlmItem, Type, 12);
QORNETALM_FIELD_AT(AreaRTAlmItem, byReserved2, 14);
QORNETALM_FIELD_AT(AreaRTAlmItem, tmOccurTime, 18);
QORNETALM_FIELD_AT(AreaRTAlmItem, tmAckTime, 24);
QORNETALM_FIELD_AT(AreaRTAlmItem, tmReserved, 30);
#undef QORNETALM_FIELD_AT
#endif
#undef QORNETALM_RECORD_SIZE
#undef QORNETALM_RECORD_CHECK

/* The export decoration: a .def file names the exports of the Windows DLL; elsewhere they are
 * the only symbols of default visibility. */
#if defined(_WIN32)
#define QORNETALM_API
#else
#define QORNETALM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Operator side. InitOPNetAlm returns 1 when ready, 0 while the real-time side is not up or the
 * data client cannot start: call it again until it returns 1. */
QORNETALM_API int InitOPNetAlm(void);
QORNETALM_API void CloseOPNetAlm(void);
QORNETALM_API int AddNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);
QORNETALM_API int GetAreaRTAlmList(uint32_t dwArea, NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize,
                                   uint32_t dwReserved);
QORNETALM_API int AddAlmAck(uint32_t dwAlmTagID, int32_t tmOccurTime);
QORNETALM_API int GetAlmAckList(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);
QORNETALM_API int SetAlmAck(AlmAckItem* pList, uint32_t dwSize, uint32_t* dwReSize);

/* Real-time side. InitRTNetAlm creates the shared queue and the presence event; a queue that
   operators kept alive across a restart keeps the records waiting in it. */
QORNETALM_API int InitRTNetAlm(void);
QORNETALM_API void CloseRTNetAlm(void);
QORNETALM_API int GetNetAlmList(NetAlmItem* pList, uint32_t dwSize, uint32_t* dwReSize, uint32_t dwReserved);

#ifdef __cplusplus
}
#endif

#endif
