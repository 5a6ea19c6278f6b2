// What every party to the net alarm traffic agrees on: the names of the real-time host's shared
// queue and presence event, the queue's size, and the endpoints' own result codes. The host
// creates the objects under these names; operator stations and netalm open them.
#ifndef QORNETALM_NETALMNAMES_H
#define QORNETALM_NETALMNAMES_H

#include <cstdint>

constexpr char kNetAlmSection[] = "QORNETALM_MEM";
constexpr char kNetAlmEvent[] = "QORNETALM_EVT";
// Slots of the shared ring: one always stays free, so one call moves at most kNetAlmSlots - 1.
constexpr int32_t kNetAlmSlots = 2001;

// An endpoint call on a side that is not initialised in this process.
constexpr int kResultNotInit = -101;
// The data client's call for an area's alarm list failed (or no data client is loaded).
constexpr int kResultAreaListFailed = -103;

#endif
