// The bridge's batch format and the files it keeps: exact bytes, every refusal of hostile
// input, and files cut short by a kill.
#include "tests/bridge/TestFolder.h"
#include "ackpump/Files.h"
#include "tools/bridge/Sequence.h"
#include "ackpump/Wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using namespace QorBridge;

// Builds the net alarm batch many tests start from: two records, so 20 + 2 * 16 = 52 bytes on the
// wire. The station and first number have a different value in each byte, so a swapped byte order
// shows up. The first record has ordinary values and a negative ack time, the second the extremes
// of its fields. Changing the record count breaks the sizes, counts and cut points worked out from
// it further down.
Batch Sample() {
    Batch b;
    b.wStation = 0x0102;
    b.qwFirst = 0x0807060504030201ull;
    NetAlmItem a;
    a.dwAlmTagID = MakeAlmTagID(24042, 3);
    a.tmOccurTime = CMsTime(1700000000, 125);
    a.tmAckTime = CMsTime(-2, -1001);
    NetAlmItem z;
    z.dwAlmTagID = 0xFFFFFFFFu;
    z.tmOccurTime = CMsTime(INT32_MIN, INT16_MIN);
    z.tmAckTime = CMsTime(INT32_MAX, INT16_MAX);
    b.records = {a, z};
    return b;
}

// The acknowledgement counterpart of Sample(). It holds three records of 10 bytes, 50 bytes with
// the header, and the third repeats the first: a duplicate must be encoded and decoded like
// another record and not merged.
AckBatch SampleAcks() {
    AckBatch b;
    b.wStation = 0x0304;
    b.qwFirst = 0x1112131415161718ull;
    AlmAckItem a;
    a.dwAlmTagID = MakeAlmTagID(24042, 3);
    a.tmOccurTime = CMsTime(1700000000, 125);
    AlmAckItem z;
    z.dwAlmTagID = 0xFFFFFFFFu;
    z.tmOccurTime = CMsTime(INT32_MIN, INT16_MIN);
    b.records = {a, z, a};
    return b;
}

// Compares raw bytes, so one template serves both record types without their needing operator==.
// That holds because the records are packed: with padding between fields, two equal records could
// differ in bytes nobody set.
template <class Record>
bool SameRecord(const Record& x, const Record& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(BridgeWire, HeaderAndRecordsAreLittleEndianInTheRingsOwnForm) {
    const Batch b = Sample();
    const std::vector<uint8_t> bytes = EncodeBatch(b);
    // Fatal, because the iterator ranges and memcmp calls below read at fixed offsets and would
    // run past a shorter buffer.
    ASSERT_EQ(bytes.size(), kWireHeaderBytes + 2 * kWireRecordBytes);
    // Offsets by field: magic 0 to 3, version 4, kind 5, station 6 to 7, first sequence number 8
    // to 15, record count 16 to 19. Station 0x0102 therefore appears as 02 01. The bad inputs
    // further down patch these same offsets.
    const std::vector<uint8_t> header = {'Q', 'N', 'A', 'B', 1, 1, 0x02, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kWireHeaderBytes), header);
    // On this little-endian host the ring's packed record is the same 16 bytes.
    for (size_t i = 0; i < b.records.size(); ++i) {
        // Holds the wire form to the memory form of the record. The uplink's in-place layout,
        // tested further down, copies records with a plain memcpy and depends on this equality.
        EXPECT_EQ(std::memcmp(bytes.data() + kWireHeaderBytes + i * kWireRecordBytes, &b.records[i], kWireRecordBytes), 0)
            << "record " << i;
    }
    // Tag 24042 type 3, then 1700000000.125 and -2 s -1001 ms, spelt out.
    const std::vector<uint8_t> first = {0xEA, 0x5D, 0x00, 0x03, 0x00, 0xF1, 0x53, 0x65,
                                        0x7D, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x17, 0xFC};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kWireHeaderBytes, bytes.begin() + kWireHeaderBytes + kWireRecordBytes),
              first);
}

TEST(BridgeWire, AnAckBatchIsTheSameHeaderOfKindTwoWithTenByteRecords) {
    const AckBatch b = SampleAcks();
    const std::vector<uint8_t> bytes = EncodeBatch(b);
    ASSERT_EQ(bytes.size(), kWireHeaderBytes + 3 * kWireAckRecordBytes);
    // The same twenty bytes as for net alarms, with kind 2 in byte 5 and a count of 3. The first
    // number 0x1112131415161718 comes out lowest byte first, from 0x18 to 0x11.
    const std::vector<uint8_t> header = {'Q', 'N', 'A', 'B', 1, 2, 0x04, 0x03, 0x18, 0x17,
                                         0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 3, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kWireHeaderBytes), header);
    // Tag 24042 type 3, then 1700000000.125: the library's packed record.
    const std::vector<uint8_t> first = {0xEA, 0x5D, 0x00, 0x03, 0x00, 0xF1, 0x53, 0x65, 0x7D, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kWireHeaderBytes,
                                   bytes.begin() + kWireHeaderBytes + kWireAckRecordBytes),
              first);
    for (size_t i = 0; i < b.records.size(); ++i) {
        EXPECT_EQ(std::memcmp(bytes.data() + kWireHeaderBytes + i * kWireAckRecordBytes, &b.records[i],
                              kWireAckRecordBytes), 0)
            << "record " << i;
    }
    AckBatch out;
    // The type of the output argument picks the overload, and with it the kind and record size
    // that are accepted. Bytes of the other kind come back as kKind, as the bad inputs below show.
    ASSERT_EQ(DecodeBatch(bytes.data(), bytes.size(), &out), WireError::kNone);
    EXPECT_EQ(out.wStation, b.wStation);
    EXPECT_EQ(out.qwFirst, b.qwFirst);
    ASSERT_EQ(out.records.size(), b.records.size());
    for (size_t i = 0; i < b.records.size(); ++i) EXPECT_TRUE(SameRecord(out.records[i], b.records[i])) << i;
}

TEST(BridgeWire, DecodeGivesBackWhatWasEncoded) {
    // The edge of the sequence check: with no records there is no last number to overflow, so even
    // UINT64_MAX is accepted as the first.
    Batch empty;
    empty.wStation = 65535;
    empty.qwFirst = UINT64_MAX;  // a batch of no records may name any next number
    for (const Batch& b : {Sample(), empty}) {
        const std::vector<uint8_t> bytes = EncodeBatch(b);
        Batch out;
        ASSERT_EQ(DecodeBatch(bytes.data(), bytes.size(), &out), WireError::kNone);
        EXPECT_EQ(out.wStation, b.wStation);
        EXPECT_EQ(out.qwFirst, b.qwFirst);
        // Fatal so that the loop below does not index past the end of a shorter decoded list.
        ASSERT_EQ(out.records.size(), b.records.size());
        for (size_t i = 0; i < b.records.size(); ++i) EXPECT_TRUE(SameRecord(out.records[i], b.records[i])) << i;
    }
}

// A hostile or damaged message: each is refused with its own reason and leaves the output alone.
// Read as net alarms, or with bAcks as acknowledgements.
struct BadInput {
    const char* pszName;
    // A plain function pointer, so the table can hold both captureless lambdas and named functions
    // such as Good. The bytes are built when the case runs, not when the table is initialised.
    std::vector<uint8_t> (*pfnMake)();
    WireError eExpected;
    // Picks the DecodeBatch overload: false decodes into a Batch, true into an AckBatch. Rows that
    // leave it out are read as net alarms.
    bool bAcks = false;
};

std::vector<uint8_t> Good() { return EncodeBatch(Sample()); }
std::vector<uint8_t> GoodAcks() { return EncodeBatch(SampleAcks()); }
// Overwrites the count in bytes 16 to 19, lowest byte first, and leaves the records as they are.
// The header then disagrees with the length: 3 over the two records of Good() promises 20 + 48
// bytes where 52 are there.
std::vector<uint8_t> WithCount(std::vector<uint8_t> v, uint32_t n) {
    for (int i = 0; i < 4; ++i) v[16 + i] = static_cast<uint8_t>(n >> (8 * i));
    return v;
}
std::vector<uint8_t> WithCount(uint32_t n) { return WithCount(Good(), n); }

// Most rows spoil one property of a good message, so the reason can be pinned down. Where two
// things are wrong, the row fixes which is reported: a count of 0xFFFFFFFF also mismatches the
// length but must give kTooMany. The text row is 26 bytes long, enough for a header, so it gets as
// far as the magic. In the wrap rows the first number becomes UINT64_MAX, and a second record
// would be numbered 0.
const BadInput kBadInputs[] = {
    {"empty", [] { return std::vector<uint8_t>(); }, WireError::kShort},
    {"header cut short", [] { auto v = Good(); v.resize(kWireHeaderBytes - 1); return v; }, WireError::kShort},
    {"wrong magic", [] { auto v = Good(); v[3] = 'X'; return v; }, WireError::kMagic},
    {"magic only", [] { return std::vector<uint8_t>{'Q', 'N', 'A', 'B'}; }, WireError::kShort},
    {"text", [] { std::string s = "hello, this is not a batch"; return std::vector<uint8_t>(s.begin(), s.end()); },
     WireError::kMagic},
    {"version 0", [] { auto v = Good(); v[4] = 0; return v; }, WireError::kVersion},
    {"version 2", [] { auto v = Good(); v[4] = 2; return v; }, WireError::kVersion},
    {"kind 2", [] { auto v = Good(); v[5] = 2; return v; }, WireError::kKind},
    {"count one more than the records", [] { return WithCount(3); }, WireError::kLength},
    {"count one fewer than the records", [] { return WithCount(1); }, WireError::kLength},
    {"last record cut short", [] { auto v = Good(); v.pop_back(); return v; }, WireError::kLength},
    {"a byte too many", [] { auto v = Good(); v.push_back(0); return v; }, WireError::kLength},
    {"header alone claiming records", [] { auto v = WithCount(1); v.resize(kWireHeaderBytes); return v; },
     WireError::kLength},
    {"huge count", [] { return WithCount(0xFFFFFFFFu); }, WireError::kTooMany},
    {"count just past the limit", [] { return WithCount(kWireMaxRecords + 1); }, WireError::kTooMany},
    {"sequence numbers wrap", [] { auto v = Good(); std::memset(v.data() + 8, 0xFF, 8); return v; },
     WireError::kSequenceWraps},
    {"acks read as net alarms", GoodAcks, WireError::kKind},
    {"acks: net alarms", Good, WireError::kKind, true},
    {"acks: kind 3", [] { auto v = GoodAcks(); v[5] = 3; return v; }, WireError::kKind, true},
    {"acks: header cut short", [] { auto v = GoodAcks(); v.resize(kWireHeaderBytes - 1); return v; },
     WireError::kShort, true},
    {"acks: wrong magic", [] { auto v = GoodAcks(); v[0] = 'q'; return v; }, WireError::kMagic, true},
    {"acks: version 2", [] { auto v = GoodAcks(); v[4] = 2; return v; }, WireError::kVersion, true},
    {"acks: count one more than the records", [] { return WithCount(GoodAcks(), 4); }, WireError::kLength, true},
    {"acks: last record cut short", [] { auto v = GoodAcks(); v.pop_back(); return v; }, WireError::kLength, true},
    // 48 bytes of records are three net alarms' worth but not a whole number of acknowledgements.
    {"acks: net alarm sized body", [] { auto v = WithCount(GoodAcks(), 3); v.resize(kWireHeaderBytes + 48); return v; },
     WireError::kLength, true},
    {"acks: huge count", [] { return WithCount(GoodAcks(), 0xFFFFFFFFu); }, WireError::kTooMany, true},
    {"acks: sequence numbers wrap", [] { auto v = GoodAcks(); std::memset(v.data() + 8, 0xFF, 8); return v; },
     WireError::kSequenceWraps, true},
};

TEST(BridgeWire, HostileInputIsRefusedWithItsReason) {
    for (const BadInput& c : kBadInputs) {
        SCOPED_TRACE(c.pszName);
        const std::vector<uint8_t> bytes = c.pfnMake();
        Batch out;
        AckBatch acks;
        // Marks both outputs with a value that no input here carries as its station, so a decoder
        // that filled in the header before finding the fault would be caught by the checks below.
        out.wStation = acks.wStation = 77;
        const WireError e = c.bAcks ? DecodeBatch(bytes.data(), bytes.size(), &acks)
                                    : DecodeBatch(bytes.data(), bytes.size(), &out);
        EXPECT_EQ(e, c.eExpected) << WireErrorText(c.eExpected);
        EXPECT_EQ(out.wStation, 77u);
        EXPECT_EQ(acks.wStation, 77u);
        EXPECT_TRUE(out.records.empty());
        EXPECT_TRUE(acks.records.empty());
        // Each expected reason must have a text of its own next to the one for success, or a
        // refusal would read in a log like a good message.
        EXPECT_STRNE(WireErrorText(c.eExpected), WireErrorText(WireError::kNone));
    }
    Batch out;
    // A null pointer is refused even with a length that would be enough for a header, and it
    // counts as too short.
    EXPECT_EQ(DecodeBatch(nullptr, 100, &out), WireError::kShort);
}

// The counterpart of the wrap rows above. First number plus count is UINT64_MAX - 1 + 2, which
// wraps to 0 although both records have valid numbers, so a check on that sum would refuse a good
// batch. It is the last record's number that must fit.
TEST(BridgeWire, TheLastSequenceNumberItselfIsNoWrap) {
    std::vector<uint8_t> v = Good();
    const uint64_t qwFirst = UINT64_MAX - 1;  // two records: the last one is UINT64_MAX
    for (int i = 0; i < 8; ++i) v[8 + i] = static_cast<uint8_t>(qwFirst >> (8 * i));
    Batch out;
    EXPECT_EQ(DecodeBatch(v.data(), v.size(), &out), WireError::kNone);
    EXPECT_EQ(out.qwFirst, qwFirst);
}

TEST(BridgeWire, AppliedMarkIsSixteenBytesInTheBatchesStyle) {
    // The mark shares the batch's first sixteen bytes, with kind 3, and has the applied number
    // where a batch has its first. There is no count, which makes it four bytes shorter than a
    // batch header.
    const std::vector<uint8_t> bytes = EncodeApplied({0x0102, 0x0807060504030201ull});
    const std::vector<uint8_t> expected = {'Q', 'N', 'A', 'B', 1, 3, 0x02, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(bytes, expected);
    // The round trip covers both ends of each field. Station 0 and number 0 are ordinary values
    // here and must not be taken for a missing mark.
    for (const Applied& a : {Applied{0x0102, 0x0807060504030201ull}, Applied{0, 0}, Applied{65535, UINT64_MAX}}) {
        const std::vector<uint8_t> v = EncodeApplied(a);
        Applied out;
        ASSERT_EQ(DecodeApplied(v.data(), v.size(), &out), WireError::kNone);
        EXPECT_EQ(out.wStation, a.wStation);
        EXPECT_EQ(out.qwApplied, a.qwApplied);
    }
}

// Neither kind of message passes for the other, and a mark is exactly 16 bytes.
TEST(BridgeWire, AppliedMarkRefusesAnythingElse) {
    const std::vector<uint8_t> good = EncodeApplied({7, 99});
    struct Case {
        const char* pszName;
        std::vector<uint8_t> bytes;
        WireError eExpected;
    };
    // Copies the good mark and changes one byte of the copy, so the cases do not affect one
    // another or the later uses of good.
    auto with = [&good](size_t nAt, uint8_t b) { auto v = good; v[nAt] = b; return v; };
    auto longer = good;
    longer.push_back(0);
    // The rows also fix which fault is named. The net alarm batch is 52 bytes, too long for a
    // mark, yet must be refused for its kind; one extra byte on a real mark is refused for its
    // length.
    const Case cases[] = {
        {"empty", {}, WireError::kShort},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), WireError::kShort},
        {"one byte more", longer, WireError::kLength},
        {"a batch of net alarms", EncodeBatch(Sample()), WireError::kKind},
        {"wrong magic", with(0, 'q'), WireError::kMagic},
        {"version 2", with(4, 2), WireError::kVersion},
        {"kind 1", with(5, 1), WireError::kKind},
        {"kind 2", with(5, 2), WireError::kKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Unlike a fresh Applied, this one holds values that none of the inputs carries, so a
        // write to either field before the refusal is noticed.
        Applied out{77, 5};
        EXPECT_EQ(DecodeApplied(c.bytes.data(), c.bytes.size(), &out), c.eExpected);
        EXPECT_EQ(out.wStation, 77u);
        EXPECT_EQ(out.qwApplied, 5u);
    }
    Applied out;
    EXPECT_EQ(DecodeApplied(nullptr, kWireAppliedBytes, &out), WireError::kShort);
    Batch batch;
    EXPECT_EQ(DecodeBatch(good.data(), good.size(), &batch), WireError::kShort) << "shorter than a batch header";
    std::vector<uint8_t> padded = good;
    // Brings the 16-byte mark up to the 20 bytes of a batch header. The added zeros read as a
    // count of 0, which matches the length, so the kind is what is left to refuse.
    padded.resize(kWireHeaderBytes, 0);
    EXPECT_EQ(DecodeBatch(padded.data(), padded.size(), &batch), WireError::kKind);
}

// A station's topics, as made and as read back; anything else is not a station's topic.
TEST(BridgeWire, StationTopicsAreReadBackAndNothingElse) {
    EXPECT_EQ(StationTopic("plant", 65535, kTopicAlarms), "plant/station/65535/alarms");
    // The plus sign is MQTT's wildcard for a single topic level, so one subscription covers the
    // stations under the prefix. Such a filter is for subscribing; as a topic to read a station
    // from, "+6" is refused below.
    EXPECT_EQ(EveryStationTopic("plant", kTopicAcks), "plant/station/+/acks");
    uint16_t w = 7;
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer stays valid for the whole call.
    ASSERT_TRUE(StationOfTopic("plant", StationTopic("plant", 65535, kTopicApplied).c_str(), kTopicApplied, &w));
    EXPECT_EQ(w, 65535u);
    ASSERT_TRUE(StationOfTopic("plant", "plant/station/0/alarms", kTopicAlarms, &w));
    EXPECT_EQ(w, 0u);
    // One name for each station: "06" is refused, not read as 6.
    for (const char* pszTopic : {"plant/station/1/acks", "plant/station//alarms", "plant/station/65536/alarms",
                                 "plant/station/123456/alarms", "plant/station/-1/alarms", "plant/station/1/alarmsx",
                                 "plant/station/1/x/alarms", "other/station/1/alarms", "plant/station/alarms", "",
                                 "plant/station/06/alarms", "plant/station/00/alarms", "plant/station/+6/alarms"}) {
        SCOPED_TRACE(pszTopic);
        // Set again for each topic, so the check after the refusal shows that this call left it
        // alone. The numeric cases matter for the 16-bit result: 65536 cut to 16 bits would be
        // station 0, and 123456 would be station 57920.
        w = 7;
        EXPECT_FALSE(StationOfTopic("plant", pszTopic, kTopicAlarms, &w));
        EXPECT_EQ(w, 7u);
    }
    EXPECT_FALSE(StationOfTopic("plant", nullptr, kTopicAlarms, &w));
}

// The uplink believes a mark only within what it numbered, once it numbers; before, a mark
// beyond its spool is what it numbers on from.
TEST(BridgeSequence, AnAppliedMarkIsJudgedAgainstWhatWasNumbered) {
    // qwNext is the next number to be given out, so with 3001 the highest number in use is 3000.
    // qwBelieved is the mark accepted so far and qwMark the one being judged.
    struct Case {
        bool bNumbering;
        uint64_t qwNext, qwBelieved, qwMark;
        MarkVerdict verdict;
    };
    // The same comparison with qwNext gives different verdicts. While numbering, a mark of 3001
    // against next 3001 covers a record that was never numbered and is refused. Before numbering,
    // 1001 against next 1001 means the spool has fallen behind, and the mark is reported as ahead
    // of it. A mark equal to the believed one is old, not news.
    const Case cases[] = {
        {true, 3001, 2000, 3000, MarkVerdict::kNews},          // everything numbered
        {true, 3001, 2000, 2000, MarkVerdict::kOld},
        {true, 3001, 2000, 1000, MarkVerdict::kOld},           // an older state file: lower
        {true, 3001, 2000, 3001, MarkVerdict::kRefused},       // the next number itself
        {true, 3001, 2000, UINT64_MAX, MarkVerdict::kRefused},
        {true, 1, 0, 0, MarkVerdict::kOld},
        {false, 1, 0, 3000, MarkVerdict::kAheadOfSpool},       // a spool lost
        {false, 1001, 0, 1000, MarkVerdict::kNews},
        {false, 1001, 0, 1001, MarkVerdict::kAheadOfSpool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bNumbering << " next " << c.qwNext << " believed " << c.qwBelieved
                                        << " mark " << c.qwMark);
        EXPECT_EQ(JudgeMark(c.bNumbering, c.qwNext, c.qwBelieved, c.qwMark), c.verdict);
    }
    // Takes the applied mark and the oldest number still held, and returns the first missing
    // number, or 0 for no gap. With 1000 applied, 1001 is due: an oldest of 2001 leaves 1001 to
    // 2000 missing and gives 1001. At UINT64_MAX there is no next number to be due, so the answer
    // is 0.
    EXPECT_EQ(UplinkGapFrom(1000, 1001), 0u) << "the oldest is what is due";
    EXPECT_EQ(UplinkGapFrom(1000, 900), 0u) << "the downlink skips what it has";
    EXPECT_EQ(UplinkGapFrom(1000, 2001), 1001u);
    EXPECT_EQ(UplinkGapFrom(UINT64_MAX, 5), 0u) << "no wrap";
}

// A batch is taken only while its last record stays within kMaxSequence; its count alone
// must not wrap the check.
TEST(BridgeSequence, ABatchBeyondAnyNumberingIsNotTaken) {
    // Arguments are the first number and the record count, and the last record is first + count -
    // 1. From kMaxSequence - 65535, a count of 65536 ends exactly on kMaxSequence and passes;
    // starting one higher ends one past it and fails. A first number beyond the limit fails even
    // with no records.
    EXPECT_TRUE(WithinNumbering(1, 65536));
    EXPECT_TRUE(WithinNumbering(kMaxSequence, 1));
    EXPECT_TRUE(WithinNumbering(kMaxSequence, 0));
    EXPECT_TRUE(WithinNumbering(kMaxSequence - 65535, 65536));
    EXPECT_FALSE(WithinNumbering(kMaxSequence - 65534, 65536));
    EXPECT_FALSE(WithinNumbering(kMaxSequence + 1, 0));
    EXPECT_FALSE(WithinNumbering(UINT64_MAX, 1));
    // Only where a count can exceed the numbering (a 32-bit size_t cannot).
    EXPECT_EQ(WithinNumbering(1, SIZE_MAX), uint64_t{SIZE_MAX} <= kMaxSequence);
}

// A gap is for good only once the station has started over from a batch no lower than the
// lowest seen ahead: till then it may still send what is due.
TEST(BridgeSequence, AGapIsForGoodOnceTheStationStartsOverBeyondIt) {
    using S = GapWatch::Seen;
    // One batch that arrived ahead of what was due: the number due, the batch's first number, and
    // the answer Take must give for it.
    struct Step {
        uint64_t qwDue, qwFirst;
        S seen;
    };
    struct Case {
        const char* pszName;
        std::vector<Step> steps;
    };
    // In the first case 2001 is seen, then 2005, and 2001 again means the station went back to its
    // start without bringing 1001: the gap is for good, and after that merely already said. In the
    // second, 2001 is below the lowest seen, 2005, so it lowers the mark to beat and waits another
    // round. A changed due number discards what was gathered, as the last case shows.
    const Case cases[] = {
        {"sent again from its oldest, still ahead",
         {{1001, 2001, S::kNew}, {1001, 2005, S::kWaiting}, {1001, 2001, S::kForGood}, {1001, 2005, S::kSaid}}},
        {"a round that starts lower may still bring it",
         {{1001, 2005, S::kNew}, {1001, 2009, S::kWaiting}, {1001, 2001, S::kWaiting}, {1001, 2001, S::kForGood}}},
        {"new batches only: not yet", {{1001, 2001, S::kNew}, {1001, 2005, S::kWaiting}, {1001, 2009, S::kWaiting}}},
        {"the mark moved: a new watch",
         {{1001, 2001, S::kNew}, {1001, 2001, S::kForGood}, {1501, 2001, S::kNew}, {1501, 2005, S::kWaiting}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // One watch for all steps of a case, since each answer depends on the batches before it; a
        // new one per case, so no history carries over.
        GapWatch watch;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(watch.Take(c.steps[i].qwDue, c.steps[i].qwFirst), c.steps[i].seen) << "step " << i;
        }
    }
    // Checks what the watch reports afterwards. 2005 opens it, 2001 lowers the lowest number, and
    // 2001 once more settles it. The missing range is then Due() up to Lowest() - 1.
    GapWatch watch;
    watch.Take(1001, 2005);
    watch.Take(1001, 2001);
    watch.Take(1001, 2001);
    EXPECT_TRUE(watch.ForGood());
    EXPECT_EQ(watch.Due(), 1001u);
    EXPECT_EQ(watch.Lowest(), 2001u) << "the gap is 1001 to 2000";
}

// Files in a folder of the test's own.
class BridgeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_pFolder = std::make_unique<QorBridgeTest::TestFolder>("qna-bridge-files");
        m_strDir = m_pFolder->Path();
        // A fatal failure in SetUp keeps GoogleTest from running the test body. With an empty
        // folder name, Path("spool") would give "/spool" and the tests would write to the root of
        // the file system.
        ASSERT_FALSE(m_strDir.empty()) << "no folder of the test's own";
    }
    void TearDown() override { m_pFolder.reset(); }
    std::string Path(const char* psz) const { return m_strDir + "/" + psz; }
    // Reads in binary so that byte offsets and sizes are exact on platforms that translate line
    // ends. A file that cannot be opened gives an empty string and not a failure.
    std::string Read(const char* psz) const {
        std::ifstream in(Path(psz), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Replaces the whole content. The temporary stream is closed at the end of the statement, so
    // the bytes are in the file before the next line opens it.
    void Write(const char* psz, const std::string& str) const {
        std::ofstream(Path(psz), std::ios::binary) << str;
    }

    std::unique_ptr<QorBridgeTest::TestFolder> m_pFolder;
    std::string m_strDir;
    // The spool's header as it stood before the last append. Tests put it in front of later
    // content to imitate a kill that came after the frame was written but before the header was.
    std::string m_strHeader;
};

// A Sample() batch with another first number and length. Resizing cuts the list or fills it with
// copies of the first record, so the batch covers qwFirst to qwFirst + nRecords - 1: Numbered(4,
// 2) is records 4 and 5.
Batch Numbered(uint64_t qwFirst, size_t nRecords) {
    Batch b = Sample();
    b.qwFirst = qwFirst;
    b.records.resize(nRecords, b.records[0]);
    return b;
}

TEST_F(BridgeFiles, SpoolKeepsAppendedBatchesAndTheNextNumberAcrossRestarts) {
    std::string strError;
    {
        // The inner scopes close one spool before the next opens the same file, which stands in
        // for a restart. Loaded() then shows what was read from disk and not what is remembered in
        // memory.
        Spool s;
        ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
        EXPECT_TRUE(s.Loaded().empty());
        EXPECT_EQ(s.NextSequence(), 1u);
        ASSERT_TRUE(s.Append(EncodeBatch(Numbered(1, 3)), &strError));
        ASSERT_TRUE(s.Append(EncodeBatch(Numbered(4, 2)), &strError));
    }
    {
        Spool s;
        ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
        ASSERT_EQ(s.Loaded().size(), 2u);
        EXPECT_EQ(s.Loaded()[1].qwFirst, 4u);
        // Batches 1 to 3 and 4 to 5 are on file, so the next number is 6.
        EXPECT_EQ(s.NextSequence(), 6u);
        // Everything confirmed: nothing is left but the numbering goes on.
        ASSERT_TRUE(s.Rewrite({}, 6, 0x0102, &strError)) << strError;
        // After the rewrite no batch is left to work the numbering out from, so 6 has to come from
        // what Rewrite stored. Starting again at 1 would give new records numbers that were
        // already confirmed.
        ASSERT_TRUE(s.Append(EncodeBatch(Numbered(6, 1)), &strError));
    }
    Spool s;
    ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
    ASSERT_EQ(s.Loaded().size(), 1u);
    EXPECT_EQ(s.Loaded()[0].qwFirst, 6u);
    EXPECT_EQ(s.NextSequence(), 7u);
}

// The uplink lays a batch out in place: the records as the ring hands them over, the header
// and the frame's length in front. Those are the bytes Append writes for the encoded batch.
TEST_F(BridgeFiles, ABatchLaidOutInPlaceIsTheEncodedBatch) {
    const Batch b = Sample();
    // Filled with 0xEE so that a header byte PutNetAlarmHeader left unset would differ from the
    // encoded batch. The first kSpoolFrameBytes are room for the frame's own data, which
    // AppendInPlace fills in.
    std::vector<uint8_t> frame(kSpoolFrameBytes + kWireHeaderBytes + b.records.size() * sizeof(NetAlmItem), 0xEE);
    std::memcpy(frame.data() + kSpoolFrameBytes + kWireHeaderBytes, b.records.data(), b.records.size() * sizeof(NetAlmItem));
    PutNetAlarmHeader(frame.data() + kSpoolFrameBytes, b.wStation, b.qwFirst, static_cast<uint32_t>(b.records.size()));
    const std::vector<uint8_t> encoded = EncodeBatch(b);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + kSpoolFrameBytes, frame.end()), encoded);
    std::string strError;
    std::string strByAppend;
    // Append has to go first: its file is kept in strByAppend and compared with the in-place one
    // after the loop. Removing the spool at the start of each pass gives both the same empty
    // beginning.
    for (bool bInPlace : {false, true}) {
        std::remove(Path("spool").c_str());
        Spool s;
        ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
        if (bInPlace) {
            // The pointer is to the start of the frame, but the length is that of the batch alone,
            // without the kSpoolFrameBytes in front.
            ASSERT_TRUE(s.AppendInPlace(frame.data(), encoded.size(), &strError)) << strError;
        } else {
            ASSERT_TRUE(s.Append(encoded, &strError)) << strError;
            strByAppend = Read("spool");
        }
    }
    const std::string strAll = Read("spool");
    ASSERT_EQ(strAll.size(), kSpoolHeaderBytes + frame.size());
    EXPECT_EQ(strAll, strByAppend) << "both frames alike";
    Spool s;
    ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
    ASSERT_EQ(s.Loaded().size(), 1u);
    EXPECT_EQ(s.Loaded()[0].qwFirst, b.qwFirst);
    EXPECT_EQ(EncodeBatch(s.Loaded()[0]), encoded);
}

TEST_F(BridgeFiles, SpoolDropsAFrameTornByAKillAndAppendsAfterTheLastWholeOne) {
    std::string strError;
    {
        Spool s;
        ASSERT_TRUE(s.Open(Path("spool"), &strError));
        ASSERT_TRUE(s.Append(EncodeBatch(Numbered(1, 2)), &strError));
        // Taken between the two appends, so this header knows of records 1 and 2 only. With the
        // final header the shortened file would claim records up to 4, and the missing ones would
        // count as damage and not as a torn append.
        m_strHeader = Read("spool").substr(0, kSpoolHeaderBytes);
        ASSERT_TRUE(s.Append(EncodeBatch(Numbered(3, 2)), &strError));
    }
    const std::string strWhole = Read("spool");
    // Cuts that leave the second frame incomplete by a single byte, by part of a record, and by
    // more than a whole 16-byte record. The first frame stays whole each time.
    for (size_t nCut : {size_t{1}, size_t{3}, size_t{4}, size_t{20}}) {
        SCOPED_TRACE(nCut);
        // A kill in the middle of the append: the header's number is written after the frame.
        Write("spool", m_strHeader + strWhole.substr(kSpoolHeaderBytes, strWhole.size() - kSpoolHeaderBytes - nCut));
        Spool s;
        ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
        ASSERT_EQ(s.Loaded().size(), 1u);
        EXPECT_EQ(s.NextSequence(), 3u);
        // Number 3 is used again, since the torn frame never counted. The new frame must start
        // where the torn one did: with the leftover bytes between them, the reopening below would
        // not find two batches.
        ASSERT_TRUE(s.Append(EncodeBatch(Numbered(3, 1)), &strError));
        Spool again;
        ASSERT_TRUE(again.Open(Path("spool"), &strError));
        EXPECT_EQ(again.Loaded().size(), 2u);
        EXPECT_EQ(again.NextSequence(), 4u);
    }
}

// The take file says, after a kill, which take was under way and what it took; anything it
// cannot vouch for (another size, a check that fails) says nothing.
TEST_F(BridgeFiles, TakeFileTellsAfterAKillWhatTheTakeUnderWayTook) {
    std::string strError;
    const Batch b = Numbered(100, 5);
    {
        TakeFile take;
        ASSERT_TRUE(take.Open(Path("take"), 8, &strError)) << strError;
        EXPECT_FALSE(take.Left().bBegun) << "a new file";
        // Gives the first sequence number, the read position and the capacity. Leaving the scope
        // without calling Took is what stands for the kill; the records are already in the file's
        // room by then.
        take.Begin(100, 7, 2001);
        std::memcpy(take.Records(), b.records.data(), 5 * sizeof(NetAlmItem));
    }
    {
        TakeFile take;
        ASSERT_TRUE(take.Open(Path("take"), 8, &strError)) << strError;
        // Being begun and being counted are separate. Without a count the records are still there
        // to look at, but how many of them belong to the take is not known.
        const TakeFile::Found& left = take.Left();
        EXPECT_TRUE(left.bBegun);
        EXPECT_FALSE(left.bCounted) << "killed inside the take";
        EXPECT_EQ(left.qwFirst, 100u);
        EXPECT_EQ(left.lReadPos, 7);
        EXPECT_EQ(left.lCapacity, 2001);
        EXPECT_EQ(std::memcmp(take.Records(), b.records.data(), 5 * sizeof(NetAlmItem)), 0);
        take.Took(100, 5);
    }
    {
        TakeFile take;
        ASSERT_TRUE(take.Open(Path("take"), 8, &strError)) << strError;
        EXPECT_TRUE(take.Left().bCounted);
        EXPECT_EQ(take.Left().nRecords, 5u);
        // The earlier take was 5 records from 100 at read position 7, so this one starts at 105
        // and position 12. Begin must make the old count void, or a kill here would look like a
        // finished take of 5.
        take.Begin(105, 12, 2001);  // the next take: the count above is not its own
    }
    {
        TakeFile take;
        ASSERT_TRUE(take.Open(Path("take"), 8, &strError)) << strError;
        EXPECT_EQ(take.Left().qwFirst, 105u);
        EXPECT_FALSE(take.Left().bCounted);
        // Eight records is the full room asked for in Open, the upper edge of what a take can
        // report.
        take.Took(105, 8);
    }
    const std::string strGood = Read("take");
    struct Case {
        const char* pszWhat;
        size_t nAt;          // byte flipped, or npos
        size_t nSize;        // the file cut or grown to this, or npos
        uint32_t dwRecords;  // the room asked for at the next open
        bool bBegun, bCounted;
    };
    const size_t npos = std::string::npos;
    // The begun part and the count are vouched for separately: a damaged count leaves the take
    // begun but uncounted, while damage to the begun part makes the count useless as well. A size
    // of 100 is a real cut, as the eight records alone need 128 bytes.
    for (const Case& c : {Case{"as written", npos, npos, 8, true, true},
                          Case{"a byte of the begun take", 9, npos, 8, false, false},
                          Case{"a byte of the count", 44, npos, 8, true, false},
                          Case{"the magic", 0, npos, 8, false, false},
                          Case{"cut short", npos, 100, 8, false, false},
                          Case{"another room", npos, npos, 9, false, false}}) {
        SCOPED_TRACE(c.pszWhat);
        std::string str = strGood;
        if (c.nAt != npos) str[c.nAt] = static_cast<char>(str[c.nAt] ^ 0x10);
        if (c.nSize != npos) str.resize(c.nSize);
        Write("take", str);
        TakeFile take;
        // Open succeeds for the damaged files too. Damage shows in Left(), and the file can be
        // used for the next take.
        ASSERT_TRUE(take.Open(Path("take"), c.dwRecords, &strError)) << strError;
        EXPECT_EQ(take.Left().bBegun, c.bBegun);
        EXPECT_EQ(take.Left().bCounted, c.bCounted);
    }
}

// The check values of the common CRC-32, over lengths around its eight-byte steps; a check
// carried on from one part to the next is the check of the whole, wherever the cut.
TEST(BridgeWire, SpoolCheckIsTheCommonCrc32) {
    // 4 * 256 + 3 = 1027 bytes: each byte value comes up, and the length leaves three bytes over
    // after the eight-byte steps.
    std::string strLong;
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 256; ++b) strLong.push_back(static_cast<char>(b));
    }
    strLong += "xyz";
    const struct {
        std::string str;
        uint32_t dwCrc;
    } cases[] = {{"", 0}, {"a", 0xE8B7BE43u}, {"123456789", 0xCBF43926u},
                 {"The quick brown fox jumps over the lazy dog", 0x414FA339u}, {strLong, 0x1C505903u}};
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.str.data());
        EXPECT_EQ(Crc32(p, c.str.size()), c.dwCrc) << c.str.size() << " bytes";
        // Short strings are cut at each position, long ones every 13 bytes. As 13 shares no factor
        // with 8, the cuts fall on every offset within an eight-byte step, and 13 * 79 = 1027
        // includes the cut at the very end. A cut at 0 carries on from the check of no bytes,
        // which is 0.
        for (size_t nCut = 0; nCut <= c.str.size(); nCut += c.str.size() < 64 ? 1 : 13) {
            EXPECT_EQ(Crc32(p + nCut, c.str.size() - nCut, Crc32(p, nCut)), c.dwCrc) << "cut at " << nCut;
        }
    }
}

// Three batches, 1-2, 3-4 and 5-6, each frame 60 bytes after the 24-byte header; damaged in
// turn. Only a frame torn at the very end is what a kill leaves: anything else is damage, the
// good frames are kept and the file as found is kept beside.
TEST_F(BridgeFiles, SpoolKeepsTheFramesThatCheckOutAndSaysWhatWasDropped) {
    std::string strError;
    {
        Spool s;
        ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
        for (uint64_t q : {1, 3, 5}) {
            // Saved just before the third append, so it numbers up to 4. Together with a cut third
            // frame it forms the torn file below.
            if (q == 5) m_strHeader = Read("spool").substr(0, kSpoolHeaderBytes);
            ASSERT_TRUE(s.Append(EncodeBatch(Numbered(q, 2)), &strError));
        }
    }
    const std::string strWhole = Read("spool");
    constexpr size_t H = kSpoolHeaderBytes;
    // A frame is 8 bytes in front of a 52-byte batch. The offsets in the cases rest on this, so
    // the test stops here if the layout changes.
    ASSERT_EQ(strWhole.size(), H + 3 * 60);
    // Torn by a kill: the header still says what it said before the last append.
    const std::string strTorn = m_strHeader + strWhole.substr(H, strWhole.size() - H - 10);
    std::string strOld;  // the older form: a length and the batch
    // Writes the length as one byte and three zeros, which is right for batches under 256 bytes;
    // these are 52. An older frame is therefore 56 bytes, and offset 56 in strOld is the length of
    // the second one.
    const auto OldFrame = [](const Batch& batch) {
        const std::vector<uint8_t> b = EncodeBatch(batch);
        return std::string{static_cast<char>(b.size()), 0, 0, 0} + std::string(b.begin(), b.end());
    };
    for (uint64_t q : {1, 3, 5}) strOld += OldFrame(Numbered(q, 2));
    // Flips the lowest bit of one byte. The comma expression assigns first and then yields the
    // string, and since the parameter is a copy, strWhole stays as it was for the other cases.
    const auto Flip = [](std::string str, size_t n) { return str[n] = static_cast<char>(str[n] ^ 1), str; };
    // Writes a false length, lowest byte first, at offset n, which has to be the start of a frame.
    const auto Length = [](std::string str, size_t n, uint32_t dw) {
        for (int i = 0; i < 4; ++i) str[n + static_cast<size_t>(i)] = static_cast<char>(dw >> (8 * i));
        return str;
    };
    struct Case {
        const char* pszName;
        std::string strBytes;
        // First sequence numbers of the batches that must survive, in file order.
        std::vector<uint64_t> kept;
        uint64_t qwNext;
        const char* pszNote;  // in the notes; nullptr: none
        bool bDamaged;
    };
    // With the newer form, a bad second frame still leaves 1 and 5, and the header keeps the next
    // number at 7 even when the last frame is lost. The older form has no header: a false length
    // in its second frame also costs the third, and numbering goes on from 3. In the sequence byte
    // case, H + 60 + 8 + 9 is the second byte of the first number, which would turn 3 into 259.
    const Case cases[] = {
        {"whole", strWhole, {1, 3, 5}, 7, nullptr, false},
        {"torn at the end", strTorn, {1, 3}, 5, "torn at the end", false},
        // Cut through the second frame: it looks torn, but the header numbered up to 6.
        {"cut in half", strWhole.substr(0, strWhole.size() / 2), {1}, 7, "records 3 to 6 were written to it", true},
        {"header's number damaged", Flip(strWhole, 8), {1, 3, 5}, 7, "the header's number fails its check", true},
        {"sequence byte flipped", Flip(strWhole, H + 60 + 8 + 9), {1, 5}, 7, "fails its check", true},
        {"record byte flipped", Flip(strWhole, H + 60 + 40), {1, 5}, 7, "fails its check", true},
        {"length past the end", Length(strWhole, H + 60, 1000), {1, 5}, 7, "running past the end", true},
        {"length too short", Length(strWhole, H + 60, 30), {1, 5}, 7, "fails its check", true},
        {"length huge", Length(strWhole, H + 60, 0x7FFFFFFF), {1, 5}, 7, "length of 2147483647", true},
        {"last frame bad", Flip(strWhole, H + 120 + 30), {1, 3}, 7, "records 5 to 6 were written to it", true},
        {"older form", strOld, {1, 3, 5}, 7, "converted from the older form", false},
        {"older form, length in the middle", Length(strOld, 56, 1000), {1}, 3, "running past the end", true},
        {"older form, torn", strOld.substr(0, strOld.size() - 3), {1, 3}, 5, "torn at the end", false},
        // The wire allows a batch up to the last number; the spool has none to go on from.
        {"older form, up to the last number", strOld + OldFrame(Numbered(UINT64_MAX - 1, 2)), {1, 3, 5}, 7,
         "a batch numbered up to the last sequence number", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The copy left by an earlier damaged case would otherwise make the existence check fail
        // for the next undamaged one.
        std::remove(Path("spool.damaged").c_str());
        Write("spool", c.strBytes);
        std::vector<uint64_t> kept;
        std::string strNotes;
        {
            Spool s;
            ASSERT_TRUE(s.Open(Path("spool"), &strError)) << strError;
            for (const Batch& b : s.Loaded()) kept.push_back(b.qwFirst);
            for (const std::string& str : s.Notes()) strNotes += str + "\n";
            EXPECT_EQ(kept, c.kept);
            EXPECT_EQ(s.NextSequence(), c.qwNext);
            EXPECT_EQ(s.Lost(), c.bDamaged);
            if (c.pszNote != nullptr) {
                EXPECT_NE(strNotes.find(c.pszNote), std::string::npos) << strNotes;
            } else {
                EXPECT_EQ(strNotes, "");
            }
            EXPECT_EQ(std::filesystem::exists(Path("spool.damaged")), c.bDamaged) << strNotes;
            if (c.bDamaged) {
                // The copy must match the input byte for byte, dropped frames included, since the
                // spool itself goes on with the good frames alone.
                EXPECT_EQ(Read("spool.damaged"), c.strBytes);
            }
            // Appending at the next number shows that the repaired spool can be used and that its
            // numbering agrees with what it reported.
            ASSERT_TRUE(s.Append(EncodeBatch(Numbered(c.qwNext, 1)), &strError));
        }
        // What is left is good frames only: the next opening finds them and the append, silently.
        Spool again;
        ASSERT_TRUE(again.Open(Path("spool"), &strError)) << strError;
        EXPECT_EQ(again.Loaded().size(), c.kept.size() + 1);
        EXPECT_EQ(again.NextSequence(), c.qwNext + 1);
        // GoogleTest evaluates the streamed message only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(again.Notes().empty()) << again.Notes().front();
        // Whatever form the file had when found, it now starts with the newer form's magic, so an
        // older file is converted once.
        EXPECT_EQ(Read("spool").compare(0, 4, "QNAS"), 0);
    }
}

// The older text form, still read so that a state file of it is converted.
TEST_F(BridgeFiles, TextMarksAreReadAndBadLinesAreRefused) {
    std::string strError;
    Marks marks;
    ASSERT_TRUE(LoadMarks(Path("state"), &marks, &strError)) << "no file yet is no state";
    EXPECT_TRUE(marks.empty());
    Write("state", "1 20000\n65535 18446744073709551615\n");
    Marks back;
    ASSERT_TRUE(LoadMarks(Path("state"), &back, &strError));
    // Both fields are read to their full range: 65535 for the station and 18446744073709551615 for
    // the mark.
    EXPECT_EQ(back, (Marks{{1, 20000}, {65535, UINT64_MAX}}));
    // Missing and extra fields, text, a station past 16 bits and negative numbers. The signs need
    // a check of their own: the C library's unsigned conversions accept a minus and would turn -5
    // into a huge mark.
    for (const char* pszBad : {"1\n", "1 2 3\n", "x 5\n", "65536 1\n", "1 -\n", "1 -5\n", "-1 5\n"}) {
        SCOPED_TRACE(pszBad);
        Write("state", pszBad);
        Marks m;
        EXPECT_FALSE(LoadMarks(Path("state"), &m, &strError));
        EXPECT_NE(strError.find("line 1"), std::string::npos) << strError;
    }
}

// Sixteen bytes: magic, version 1 and eleven zeros. The zeros have to be added by count, because a
// string built from a literal alone would end at the first of them.
std::string MarkHeader() { return std::string("QNAM\x01", 5) + std::string(11, '\0'); }

// A station's 16-byte slot: the mark, lowest byte first, then its bitwise complement. The
// complement tells a mark of 0, eight 00 and eight FF bytes, from a slot never written, which is
// zero throughout, and it exposes a half-written slot.
std::string Slot(uint64_t qwMark) {
    std::string str;
    for (const uint64_t qw : {qwMark, ~qwMark}) {
        for (int i = 0; i < 8; ++i) str.push_back(static_cast<char>(qw >> (8 * i)));
    }
    return str;
}

TEST_F(BridgeFiles, MarkFileWritesEachStationsSlotInPlace) {
    std::string strError;
    {
        MarkFile file;
        // Starts with an entry so that the check after Open shows the marks being cleared and not
        // just left empty.
        Marks marks = {{9, 9}};
        ASSERT_TRUE(file.Open(Path("state"), &marks, &strError)) << strError;
        EXPECT_TRUE(marks.empty()) << "no file yet is no marks";
        EXPECT_EQ(Read("state"), MarkHeader());
        // A second name of the file: a replace would leave it with the old content.
        std::filesystem::create_hard_link(Path("state"), Path("state.link"));
        ASSERT_TRUE(file.Set(1, 20000, &strError)) << strError;
        ASSERT_TRUE(file.Set(3, 5, &strError));
        ASSERT_TRUE(file.Set(1, 20001, &strError));
        ASSERT_TRUE(file.Sync(&strError)) << strError;
        // The slot of station n is at 16 + 16 * n, so station 3 ends the file at 80 bytes.
        // Stations 0 and 2 were not set and read as zeros, and the second Set for station 1
        // replaced the first in its slot.
        EXPECT_EQ(Read("state"), MarkHeader() + std::string(16, '\0') + Slot(20001) + std::string(16, '\0') + Slot(5));
        EXPECT_EQ(Read("state.link"), Read("state")) << "written in place, not replaced";
    }
    MarkFile file;
    Marks marks;
    ASSERT_TRUE(file.Open(Path("state"), &marks, &strError)) << strError;
    EXPECT_EQ(marks, (Marks{{1, 20001}, {3, 5}}));
    // The highest station: its slot starts at 16 + 65535 * 16 = 1048576, so the file grows to a
    // little over one megabyte, with the stations between left as zeros.
    ASSERT_TRUE(file.Set(65535, UINT64_MAX, &strError));
    ASSERT_TRUE(file.Set(0, 0, &strError)) << "a mark of 0 is a mark, unlike a slot never written";
    MarkFile again;
    // Opened while the first file object is still open and without a Sync, so Set must already
    // have made its marks visible to other readers. The old entries in marks are replaced, not
    // added to.
    ASSERT_TRUE(again.Open(Path("state"), &marks, &strError)) << strError;
    EXPECT_EQ(marks, (Marks{{0, 0}, {1, 20001}, {3, 5}, {65535, UINT64_MAX}}));
}

TEST_F(BridgeFiles, MarkFileTakesOverTheTextFormAndRefusesDamage) {
    std::string strError;
    Write("state", "1 20000\n4 7\n");
    {
        MarkFile file;
        Marks marks;
        ASSERT_TRUE(file.Open(Path("state"), &marks, &strError)) << strError;
        EXPECT_EQ(marks, (Marks{{1, 20000}, {4, 7}}));
        // Opening is enough to convert the file, without a call to Set. Stations 2 and 3 are not
        // in the text and become 32 zero bytes between the slots of 1 and 4.
        EXPECT_EQ(Read("state"), MarkHeader() + std::string(16, '\0') + Slot(20000) + std::string(32, '\0') + Slot(7));
    }
    const std::string strSlot = Slot(20000);
    std::string strBadCheck = strSlot;
    // Clears the top byte of the complement, which is FF for a mark as small as 20000. The mark
    // itself is intact, so the mismatch alone must give the damage away.
    strBadCheck[15] = 0;
    // The damage is put where the message can be checked for its place: the text fault is in the
    // second line, after a good one, and the false complement in the slot of station 1, behind an
    // empty slot 0. A file that starts with the magic is not tried as text, even when nothing
    // follows.
    const struct {
        const char* pszName;
        std::string strContent;
        const char* pszError;
    } kDamaged[] = {
        {"a bad text line", "1 20000\nx 5\n", "line 2"},
        {"magic alone", "QNAM", "not a mark file of version 1"},
        {"version 2", "QNAM\x02" + std::string(11, '\0') + strSlot, "not a mark file of version 1"},
        {"a header byte not zero", "QNAM\x01" + std::string(10, '\0') + "x" + strSlot, "not a mark file of version 1"},
        {"a slot cut short", MarkHeader() + strSlot.substr(0, 15), "not a whole number of station slots"},
        {"a slot whose complement does not match", MarkHeader() + std::string(16, '\0') + strBadCheck,
         "the slot of station 1 is damaged"},
        {"a mark without its complement", MarkHeader() + strSlot.substr(0, 8) + std::string(8, '\0'),
         "the slot of station 0 is damaged"},
    };
    for (const auto& c : kDamaged) {
        SCOPED_TRACE(c.pszName);
        Write("state", c.strContent);
        MarkFile file;
        // The entry stands for marks the caller already has. A refused file must not clear them,
        // although a successful Open does, and must not pass on the good entries read before the
        // fault.
        Marks marks = {{9, 9}};
        EXPECT_FALSE(file.Open(Path("state"), &marks, &strError));
        EXPECT_NE(strError.find(c.pszError), std::string::npos) << strError;
        EXPECT_NE(strError.find("Moving it away loses no alarm"), std::string::npos) << "what to do: " << strError;
        EXPECT_EQ(marks, (Marks{{9, 9}})) << "left alone";
        // The content has to survive the refusal, as the message tells the user to move the file
        // away; a conversion or a fresh header written too early would destroy it.
        EXPECT_EQ(Read("state"), c.strContent) << "a damaged file is not overwritten";
    }
}

}  // namespace
