// The bridge's wire decoder on bytes from the broker: both kinds of batch and the applied mark
// from the whole input, and StationOfTopic from its lines "ROOT\nTOPIC\nLEAF".
//
// What decodes must encode back to exactly the bytes it came from (nothing is read twice or
// left unread); what is refused must leave the destination as it was. A topic read as station
// N must be the one StationTopic writes for N.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzRequire.h"
#include "ackpump/Wire.h"

namespace {

using namespace QorBridge;

template <class Record>
bool SameBatch(const BasicBatch<Record>& x, const BasicBatch<Record>& y) {
    return x.wStation == y.wStation && x.qwFirst == y.qwFirst && x.records.size() == y.records.size() &&
           (x.records.empty() || std::memcmp(x.records.data(), y.records.data(), x.records.size() * sizeof(Record)) == 0);
}

template <class Record>
void CheckBatch(const uint8_t* p, size_t n) {
    BasicBatch<Record> before;
    before.wStation = 0xBEEF;
    before.qwFirst = 42;
    before.records.resize(1);
    std::memset(before.records.data(), 0x5A, sizeof(Record));
    BasicBatch<Record> batch = before;
    if (DecodeBatch(p, n, &batch) != WireError::kNone) {
        FUZZ_REQUIRE(SameBatch(batch, before));
        return;
    }
    FUZZ_REQUIRE(batch.records.size() <= kWireMaxRecords);
    FUZZ_REQUIRE(batch.records.empty() || batch.qwFirst + (batch.records.size() - 1) >= batch.qwFirst);
    const std::vector<uint8_t> again = EncodeBatch(batch);
    FUZZ_REQUIRE(again.size() == n && std::memcmp(again.data(), p, n) == 0);
}

void CheckApplied(const uint8_t* p, size_t n) {
    Applied applied{0xBEEF, 42};
    if (DecodeApplied(p, n, &applied) != WireError::kNone) {
        FUZZ_REQUIRE(applied.wStation == 0xBEEF && applied.qwApplied == 42);
        return;
    }
    const std::vector<uint8_t> again = EncodeApplied(applied);
    FUZZ_REQUIRE(again.size() == n && std::memcmp(again.data(), p, n) == 0);
}

void CheckTopic(const uint8_t* p, size_t n) {
    const std::string strAll(reinterpret_cast<const char*>(p), n);
    const size_t nFirst = strAll.find('\n');
    const size_t nSecond = nFirst == std::string::npos ? std::string::npos : strAll.find('\n', nFirst + 1);
    if (nSecond == std::string::npos) return;
    const std::string strRoot = strAll.substr(0, nFirst);
    const std::string strTopic = strAll.substr(nFirst + 1, nSecond - nFirst - 1);
    const std::string strLeaf = strAll.substr(nSecond + 1);
    uint16_t wStation = 0xBEEF;
    if (StationOfTopic(strRoot, strTopic.c_str(), strLeaf.c_str(), &wStation)) {
        // A topic with a NUL in it reaches the broker's callback cut at the NUL.
        FUZZ_REQUIRE(StationTopic(strRoot, wStation, strLeaf.c_str()) == strTopic.c_str());
    } else {
        FUZZ_REQUIRE(wStation == 0xBEEF);
    }
    // Every station's own topic reads back as that station (a root from the configuration
    // holds no NUL).
    if (strRoot.find('\0') != std::string::npos) return;
    const uint16_t wOther = static_cast<uint16_t>(n * 2654435761u);
    uint16_t wBack = 0;
    FUZZ_REQUIRE(StationOfTopic(strRoot, StationTopic(strRoot, wOther, strLeaf.c_str()).c_str(), strLeaf.c_str(), &wBack));
    FUZZ_REQUIRE(wBack == wOther);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    CheckBatch<NetAlmItem>(pData, nSize);
    CheckBatch<AlmAckItem>(pData, nSize);
    CheckApplied(pData, nSize);
    CheckTopic(pData, nSize);
    return 0;
}
