// The bridge's wire format: one batch of records from one station, as carried between
// machines. A 20-byte little-endian header, then the records in the library's own packed form:
// net alarms (kind 1, 16 bytes each) or alarm acknowledgements (kind 2, 10 bytes each).
//   magic "QNAB" | version u8 | kind u8 | station u16 | first sequence u64 | count u32
// Records are numbered per station and kind: the batch holds first .. first + count - 1.
// The downlink's answer, what it has applied of one station, is 16 bytes in the same style:
//   magic "QNAB" | version u8 | kind u8 = 3 | station u16 | applied sequence u64
#ifndef QORNETALM_ACKPUMP_WIRE_H
#define QORNETALM_ACKPUMP_WIRE_H

#include <qornetalm/NetAlmRecords.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QorBridge {

constexpr uint8_t kWireVersion = 1;
constexpr uint8_t kWireKindNetAlarms = 1;
constexpr uint8_t kWireKindAcks = 2;
constexpr uint8_t kWireKindApplied = 3;
constexpr size_t kWireAppliedBytes = 16;
constexpr size_t kWireHeaderBytes = 20;
constexpr size_t kWireRecordBytes = 16;
constexpr size_t kWireAckRecordBytes = 10;
// More than any ring can hand over at once many times over; a count past it is refused before
// anything is allocated.
constexpr uint32_t kWireMaxRecords = 65536;
// The largest batch there can be (net alarms have the larger records): 1 MiB and its header. A
// message above it is refused before it is looked at.
constexpr size_t kWireMaxBatchBytes = kWireHeaderBytes + size_t{kWireMaxRecords} * kWireRecordBytes;

template <class Record>
struct BasicBatch {
    uint16_t wStation = 0;
    uint64_t qwFirst = 0;  // the sequence number of records[0]
    std::vector<Record> records;
};
using Batch = BasicBatch<NetAlmItem>;
using AckBatch = BasicBatch<AlmAckItem>;

// Every record of the station up to and including qwApplied is in the real ring (0: none yet).
struct Applied {
    uint16_t wStation = 0;
    uint64_t qwApplied = 0;
};

enum class WireError {
    kNone,
    kShort,         // fewer bytes than a header
    kMagic,         // not "QNAB"
    kVersion,       // a version this side does not read
    kKind,          // not the kind asked for
    kTooMany,       // count above kWireMaxRecords
    kLength,        // the bytes after the header are not count records
    kSequenceWraps  // first + count runs past the largest sequence number
};

// A short English text for each error, for diagnostics.
const char* WireErrorText(WireError e);

// The batch's bytes, of the kind its records are. The caller keeps records.size() within
// kWireMaxRecords.
std::vector<uint8_t> EncodeBatch(const Batch& batch);
std::vector<uint8_t> EncodeBatch(const AckBatch& batch);

// Reads one batch of the kind *pBatch holds from exactly nBytes bytes; on an error *pBatch is
// left unchanged.
WireError DecodeBatch(const uint8_t* pBytes, size_t nBytes, Batch* pBatch);
WireError DecodeBatch(const uint8_t* pBytes, size_t nBytes, AckBatch* pBatch);

// A station's topics, ROOT/station/N/LEAF, with these leaves.
constexpr char kTopicAlarms[] = "alarms";
constexpr char kTopicApplied[] = "applied";
constexpr char kTopicAcks[] = "acks";
std::string StationTopic(const std::string& strRoot, uint16_t wStation, const char* pszLeaf);
// ROOT/station/+/LEAF: that topic of every station.
std::string EveryStationTopic(const std::string& strRoot, const char* pszLeaf);
// The N of ROOT/station/N/LEAF, written as StationTopic writes it (decimal, 0 to 65535, no
// leading zero); false for any other topic.
bool StationOfTopic(const std::string& strRoot, const char* pszTopic, const char* pszLeaf, uint16_t* pwStation);

// The 20-byte header of a batch of nCount net alarms, written at pOut. For records already in
// place after it in the ring's own form, which on a little-endian host are the wire's bytes.
void PutNetAlarmHeader(uint8_t* pOut, uint16_t wStation, uint64_t qwFirst, uint32_t nCount);

std::vector<uint8_t> EncodeApplied(const Applied& applied);
// Exactly kWireAppliedBytes; on an error *pApplied is left unchanged.
WireError DecodeApplied(const uint8_t* pBytes, size_t nBytes, Applied* pApplied);

}  // namespace QorBridge

#endif
