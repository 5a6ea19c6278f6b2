// The three fixed-layout alarm records. Other processes (through the shared section), host
// programs (through the exports) and the data client library read these bytes, all built
// separately: packed, little-endian, no field may move, widen or gain alignment.
#ifndef QORNETALM_NETALMRECORDS_H
#define QORNETALM_NETALMRECORDS_H

#include <cstddef>
#include <cstdint>

#include "MsTime.h"

// The packed tag word: TagID in bits 0 to 23, Type in bits 24 to 31.
inline uint32_t MakeAlmTagID(uint32_t dwTagID, uint32_t dwType) {
    return ((dwType & 0xFFu) << 24) | (dwTagID & 0xFFFFFFu);
}
inline uint32_t AlmTagIDTag(uint32_t dwAlmTagID) { return dwAlmTagID & 0xFFFFFFu; }
inline uint32_t AlmTagIDType(uint32_t dwAlmTagID) { return (dwAlmTagID & 0xFF000000u) >> 24; }

#pragma pack(push, 1)

// A net alarm: the element of the shared queue and of every net alarm list.
struct NetAlmItem {
    uint32_t dwAlmTagID;
    CMsTime tmOccurTime;
    CMsTime tmAckTime;
};

// An alarm acknowledgement; tag, type and occurrence time name one occurrence.
struct AlmAckItem {
    uint32_t dwAlmTagID = 0;
    CMsTime tmOccurTime;
};

// A real-time alarm of a data area, as the data client fills it.
struct AreaRTAlmItem {
    AreaRTAlmItem() {}  // the 18 bytes besides the times are the data client's to fill
    uint32_t TagID;
    uint8_t byReserved1[8];
    uint16_t Type;
    uint8_t byReserved2[4];
    CMsTime tmOccurTime;
    CMsTime tmAckTime;
    CMsTime tmReserved;
};

#pragma pack(pop)

static_assert(sizeof(NetAlmItem) == 16, "NetAlmItem is 16 bytes");
static_assert(offsetof(NetAlmItem, dwAlmTagID) == 0 && offsetof(NetAlmItem, tmOccurTime) == 4 &&
                  offsetof(NetAlmItem, tmAckTime) == 10,
              "NetAlmItem field offsets");
static_assert(sizeof(AlmAckItem) == 10, "AlmAckItem is 10 bytes");
static_assert(offsetof(AlmAckItem, dwAlmTagID) == 0 && offsetof(AlmAckItem, tmOccurTime) == 4,
              "AlmAckItem field offsets");
static_assert(sizeof(AreaRTAlmItem) == 36, "AreaRTAlmItem is 36 bytes");
static_assert(offsetof(AreaRTAlmItem, TagID) == 0 && offsetof(AreaRTAlmItem, byReserved1) == 4 &&
                  offsetof(AreaRTAlmItem, Type) == 12 && offsetof(AreaRTAlmItem, byReserved2) == 14 &&
                  offsetof(AreaRTAlmItem, tmOccurTime) == 18 && offsetof(AreaRTAlmItem, tmAckTime) == 24 &&
                  offsetof(AreaRTAlmItem, tmReserved) == 30,
              "AreaRTAlmItem field offsets");

// An area alarm as a net alarm: tag and type packed, both times with their milliseconds.
inline NetAlmItem ToNetAlmItem(const AreaRTAlmItem& area) {
    NetAlmItem item;
    item.dwAlmTagID = MakeAlmTagID(area.TagID, area.Type);
    item.tmOccurTime = area.tmOccurTime;
    item.tmAckTime = area.tmAckTime;
    return item;
}

#endif
