// The bytes of the records and of the shared section as this build lays them out, against
// the image spelled out in BitnessImage.h: the same on every target, whatever its pointer
// width, so that builds of either bitness share one section.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "bitness/BitnessImage.h"
#include "standin/QorClientD.h"
#include "support/MappedSection.h"
#include "support/TestSupport.h"

using namespace BitnessImage;
using QorTestSupport::BytesOf;

namespace {

// The records and the header words at the offsets the image gives them, on every target.
static_assert(offsetof(QueueHeader, lCapacity) == 16 && sizeof(QueueHeader) == 20, "the header of the image");
static_assert(sizeof(QorStandInAlarm) == 22 && offsetof(QorStandInAlarm, dwArea) == 0 &&
                  offsetof(QorStandInAlarm, TagID) == 4 && offsetof(QorStandInAlarm, Type) == 8 &&
                  offsetof(QorStandInAlarm, tmOccurTime) == 10 && offsetof(QorStandInAlarm, tmAckTime) == 16,
              "the stand-in's alarm database, which both bitnesses' stand-ins map");

class BitnessRecord : public ::testing::TestWithParam<RecordFields> {};

TEST_P(BitnessRecord, EachRecordTypeHoldsTheFieldsAtTheImagesBytes) {
    const RecordFields& f = GetParam();
    EXPECT_EQ(NetAlmBytes(f), BytesOf(Item(f)));

    AlmAckItem ack;
    ack.dwAlmTagID = MakeAlmTagID(f.dwTag, f.dwType);
    ack.tmOccurTime = CMsTime(f.tOccur, f.nOccurMs);
    EXPECT_EQ(AckBytes(f), BytesOf(ack));

    // The data client's record: tag, 8 bytes, type (16 bits), 4 bytes, then three times.
    AreaRTAlmItem area;
    std::memset(static_cast<void*>(&area), 0xEE, sizeof area);
    area.TagID = f.dwTag;
    area.Type = static_cast<uint16_t>(f.dwType);
    area.tmOccurTime = CMsTime(f.tOccur, f.nOccurMs);
    area.tmAckTime = CMsTime(f.tAck, f.nAckMs);
    area.tmReserved = CMsTime(f.tAck, f.nOccurMs);
    const std::vector<unsigned char> net = NetAlmBytes(f);
    std::vector<unsigned char> expect;
    Put(expect, f.dwTag, 4);
    expect.insert(expect.end(), 8, 0xEE);
    Put(expect, f.dwType, 2);
    expect.insert(expect.end(), 4, 0xEE);
    expect.insert(expect.end(), net.begin() + 4, net.end());
    Put(expect, static_cast<uint32_t>(f.tAck), 4);
    Put(expect, static_cast<uint16_t>(f.nOccurMs), 2);
    EXPECT_EQ(expect, BytesOf(area));
    EXPECT_EQ(net, BytesOf(ToNetAlmItem(area))) << "an area alarm as a net alarm";
}

INSTANTIATE_TEST_SUITE_P(Image, BitnessRecord, ::testing::ValuesIn(kRecords));

TEST(BitnessSection, TheQueuesSectionIsTheImageAfterItsSequence) {
    const std::string strName = QorTestSupport::UniqueName("bitimg");
    CZikQueue<NetAlmItem, ZikShared> q;
    ASSERT_EQ(kCapacity, q.Create(kCapacity, strName));
    ASSERT_TRUE(WriteSequence(q));
    QorTestSupport::CMappedSection view;
    ASSERT_TRUE(view.Open(strName, kSectionBytes));
    EXPECT_EQ(-1, FirstDifference(SectionBytes(), view.Bytes(), kSectionBytes)) << "first byte that differs";
}

}  // namespace
