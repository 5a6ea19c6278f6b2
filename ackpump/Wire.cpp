// Every field is written and read byte by byte, so the bytes do not depend on the host's order.
#include "Wire.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

namespace QorBridge {
namespace {

// Opens both the batches and the applied message; the kind byte after the version tells them
// apart.
constexpr uint8_t kMagic[4] = {'Q', 'N', 'A', 'B'};

// Appends an integer lowest byte first: the 16-bit value 0x0102 goes out as 02 01. The type of the
// argument sets the width on the wire, so changing a field's type changes the format.
template <class T>
void Put(std::vector<uint8_t>& out, T value) {
    using U = std::make_unsigned_t<T>;
    // Shifting the unsigned form keeps a negative value's bit pattern, which Get turns back into
    // the same number.
    U u = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// The header's fields at p, without allocating: the uplink writes one between taking records
// from the ring and writing them to its spool.
void WriteHeader(uint8_t* p, uint8_t byKind, uint16_t wStation, uint64_t qwFirst, uint32_t nCount) {
    // Fills 20 bytes: magic at 0, version at 4, kind at 5, station at 6, first sequence number at
    // 8, record count at 16. Decode takes the fields in this order, so the two must change
    // together.
    std::copy(std::begin(kMagic), std::end(kMagic), p);
    p[4] = kWireVersion;
    p[5] = byKind;
    for (size_t i = 0; i < 2; ++i) p[6 + i] = static_cast<uint8_t>(wStation >> (8 * i));
    for (size_t i = 0; i < 8; ++i) p[8 + i] = static_cast<uint8_t>(qwFirst >> (8 * i));
    for (size_t i = 0; i < 4; ++i) p[16 + i] = static_cast<uint8_t>(nCount >> (8 * i));
}

// The reverse of Put; it moves p past the value. It checks no bounds: callers compare the length
// first.
template <class T>
T Get(const uint8_t*& p) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | static_cast<U>(U{p[i]} << (8 * i)));
    p += sizeof(T);
    return static_cast<T>(u);
}

// Seconds, then milliseconds; GetTime must read them in the same order and widths.
void PutTime(std::vector<uint8_t>& out, const CMsTime& t) {
    Put(out, t.m_tSeconds);
    Put(out, t.m_nMilliSec);
}

CMsTime GetTime(const uint8_t*& p) {
    // Read into locals because the order in which function arguments are evaluated is not fixed,
    // and swapped reads would mix up the bytes.
    const int32_t tSeconds = Get<int32_t>(p);
    const int16_t nMilliSec = Get<int16_t>(p);
    return CMsTime(tSeconds, nMilliSec);
}

// The same first six bytes that WriteHeader lays down, for a message that has no batch header.
void PutPreamble(std::vector<uint8_t>& out, uint8_t byKind) {
    for (uint8_t b : kMagic) out.push_back(b);
    Put(out, kWireVersion);
    Put(out, byKind);
}

// Magic, version and kind; p is left after them.
WireError GetPreamble(const uint8_t*& p, uint8_t byKind) {
    // Magic is checked before version and kind, so foreign data is reported as such and not as an
    // unknown version.
    for (uint8_t b : kMagic) {
        if (*p++ != b) return WireError::kMagic;
    }
    if (Get<uint8_t>(p) != kWireVersion) return WireError::kVersion;
    if (Get<uint8_t>(p) != byKind) return WireError::kKind;
    return WireError::kNone;
}

// What differs between the kinds: the kind byte, the record's size and its fields.
template <class Record>
struct KindOf;

template <>
struct KindOf<NetAlmItem> {
    static constexpr uint8_t kKind = kWireKindNetAlarms;
    static constexpr size_t kBytes = kWireRecordBytes;
    static void Write(std::vector<uint8_t>& out, const NetAlmItem& item) {
        Put(out, item.dwAlmTagID);
        PutTime(out, item.tmOccurTime);
        PutTime(out, item.tmAckTime);
    }
    static void Read(const uint8_t*& p, NetAlmItem* pItem) {
        pItem->dwAlmTagID = Get<uint32_t>(p);
        pItem->tmOccurTime = GetTime(p);
        pItem->tmAckTime = GetTime(p);
    }
};

// An acknowledgement carries the tag and the occurrence time only. Write and Read must keep the
// same field order, and kBytes must equal what they put and take.
template <>
struct KindOf<AlmAckItem> {
    static constexpr uint8_t kKind = kWireKindAcks;
    static constexpr size_t kBytes = kWireAckRecordBytes;
    static void Write(std::vector<uint8_t>& out, const AlmAckItem& item) {
        Put(out, item.dwAlmTagID);
        PutTime(out, item.tmOccurTime);
    }
    static void Read(const uint8_t*& p, AlmAckItem* pItem) {
        pItem->dwAlmTagID = Get<uint32_t>(p);
        pItem->tmOccurTime = GetTime(p);
    }
};

// One body for both kinds of batch: KindOf supplies the kind byte, the record size and the field
// writer.
template <class Record>
std::vector<uint8_t> Encode(const BasicBatch<Record>& batch) {
    using K = KindOf<Record>;
    std::vector<uint8_t> out;
    out.reserve(kWireHeaderBytes + batch.records.size() * K::kBytes);
    // The header's room must exist before WriteHeader, which writes through a pointer; the records
    // are then appended behind it.
    out.resize(kWireHeaderBytes);
    WriteHeader(out.data(), K::kKind, batch.wStation, batch.qwFirst, static_cast<uint32_t>(batch.records.size()));
    for (const Record& item : batch.records) K::Write(out, item);
    return out;
}

// Checks the header, then the count against the length, and only then reads records. The result is
// built in a local batch, so on an error *pBatch keeps what it held.
template <class Record>
WireError Decode(const uint8_t* pBytes, size_t nBytes, BasicBatch<Record>* pBatch) {
    using K = KindOf<Record>;
    if (pBytes == nullptr || nBytes < kWireHeaderBytes) return WireError::kShort;
    const uint8_t* p = pBytes;
    if (const WireError e = GetPreamble(p, K::kKind); e != WireError::kNone) return e;
    BasicBatch<Record> batch;
    batch.wStation = Get<uint16_t>(p);
    batch.qwFirst = Get<uint64_t>(p);
    const uint32_t nCount = Get<uint32_t>(p);
    // Count and length are both settled before resize, so a wrong count cannot cause a large
    // allocation or a read past the end.
    if (nCount > kWireMaxRecords) return WireError::kTooMany;
    // Compared by division so that no product can overflow.
    const size_t nBody = nBytes - kWireHeaderBytes;
    // An acknowledgement reads as 4 + 4 + 2 = 10 bytes, so a body of 30 fits a count of 3, while
    // 35 leaves a remainder and is rejected.
    if (nBody % K::kBytes != 0 || nBody / K::kBytes != nCount) return WireError::kLength;
    // The last record's number is qwFirst + nCount - 1. With 3 records, qwFirst may be at most
    // UINT64_MAX - 2; an empty batch has no last number and skips the test.
    if (nCount > 0 && batch.qwFirst > UINT64_MAX - (nCount - 1)) return WireError::kSequenceWraps;
    batch.records.resize(nCount);
    // Settled at compile time. The copy relies on the record declaring its fields in the order
    // Read takes them; a padded record or a big-endian host falls back to Read.
    if constexpr (std::endian::native == std::endian::little && sizeof(Record) == K::kBytes &&
                  std::is_trivially_copyable_v<Record>) {
        // The records' packed form is the wire's: one copy, not a field at a time.
        if (nCount > 0) std::memcpy(batch.records.data(), p, nBody);
    } else {
        for (Record& item : batch.records) K::Read(p, &item);
    }
    *pBatch = std::move(batch);
    return WireError::kNone;
}

}  // namespace

const char* WireErrorText(WireError e) {
    switch (e) {
        case WireError::kNone: return "no error";
        case WireError::kShort: return "shorter than a batch header";
        case WireError::kMagic: return "not a batch (wrong magic)";
        case WireError::kVersion: return "unknown batch version";
        case WireError::kKind: return "not the kind of message expected";
        case WireError::kTooMany: return "record count too large";
        case WireError::kLength: return "length does not match the record count";
        case WireError::kSequenceWraps: return "sequence numbers run past the largest";
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // when a new one lacks its text.
    return "unknown error";
}

std::vector<uint8_t> EncodeBatch(const Batch& batch) { return Encode(batch); }
std::vector<uint8_t> EncodeBatch(const AckBatch& batch) { return Encode(batch); }

// The type of the batch picks the kind expected, so acknowledgement bytes given to this overload
// come back as kKind.
WireError DecodeBatch(const uint8_t* pBytes, size_t nBytes, Batch* pBatch) { return Decode(pBytes, nBytes, pBatch); }
WireError DecodeBatch(const uint8_t* pBytes, size_t nBytes, AckBatch* pBatch) { return Decode(pBytes, nBytes, pBatch); }

// pOut needs room for the whole header; the records are the caller's to add.
void PutNetAlarmHeader(uint8_t* pOut, uint16_t wStation, uint64_t qwFirst, uint32_t nCount) {
    WriteHeader(pOut, kWireKindNetAlarms, wStation, qwFirst, nCount);
}

// Root "plant", station 6 and leaf "x" give "plant/station/6/x", the form StationOfTopic takes
// apart.
std::string StationTopic(const std::string& strRoot, uint16_t wStation, const char* pszLeaf) {
    return strRoot + "/station/" + std::to_string(wStation) + "/" + pszLeaf;
}

// A subscription pattern: MQTT's + matches exactly one topic level, here the station number.
std::string EveryStationTopic(const std::string& strRoot, const char* pszLeaf) {
    return strRoot + "/station/+/" + pszLeaf;
}

// Root and leaf must match exactly, and *pwStation is written only on success.
bool StationOfTopic(const std::string& strRoot, const char* pszTopic, const char* pszLeaf, uint16_t* pwStation) {
    if (pszTopic == nullptr) return false;
    const std::string strTopic = pszTopic, strPrefix = strRoot + "/station/", strLeaf = std::string("/") + pszLeaf;
    // Longer than prefix and leaf together means at least one character is left for the number,
    // and the two cannot overlap.
    if (strTopic.size() <= strPrefix.size() + strLeaf.size() || strTopic.compare(0, strPrefix.size(), strPrefix) != 0 ||
        strTopic.compare(strTopic.size() - strLeaf.size(), strLeaf.size(), strLeaf) != 0) {
        return false;
    }
    const std::string strNumber = strTopic.substr(strPrefix.size(), strTopic.size() - strPrefix.size() - strLeaf.size());
    // "06" would be a second name for station 6.
    if (strNumber.size() > 5 || strNumber.find_first_not_of("0123456789") != std::string::npos ||
        (strNumber.size() > 1 && strNumber[0] == '0')) {
        return false;
    }
    // At most five digits get here, so stoul cannot throw; 65536 to 99999 are still too large for
    // a station and fail below.
    const unsigned long ul = std::stoul(strNumber);
    if (ul > UINT16_MAX) return false;
    *pwStation = static_cast<uint16_t>(ul);
    return true;
}

std::vector<uint8_t> EncodeApplied(const Applied& applied) {
    std::vector<uint8_t> out;
    out.reserve(kWireAppliedBytes);
    PutPreamble(out, kWireKindApplied);
    Put(out, applied.wStation);
    Put(out, applied.qwApplied);
    return out;
}

// Too short is tested first, since the reads check no bounds. The exact length comes after the
// preamble, so a longer message of another kind is reported as kKind, not kLength.
WireError DecodeApplied(const uint8_t* pBytes, size_t nBytes, Applied* pApplied) {
    if (pBytes == nullptr || nBytes < kWireAppliedBytes) return WireError::kShort;
    const uint8_t* p = pBytes;
    if (const WireError e = GetPreamble(p, kWireKindApplied); e != WireError::kNone) return e;
    if (nBytes != kWireAppliedBytes) return WireError::kLength;
    Applied applied;
    applied.wStation = Get<uint16_t>(p);
    applied.qwApplied = Get<uint64_t>(p);
    *pApplied = applied;
    return WireError::kNone;
}

}  // namespace QorBridge
