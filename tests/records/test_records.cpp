// Byte layouts of the alarm records and the packed tag word.
#include "QorNetAlm/NetAlmRecords.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using QorTestSupport::BytesOf;
using Bytes = std::vector<unsigned char>;

TEST(AlmTagID, PacksAndUnpacks) {
    struct Case {
        uint32_t dwTag, dwType, dwWord;
    };
    // The type fills the top 8 bits and the tag the low 24. In the first row 0x01000005 keeps only
    // 5, and type 3 moves up to 0x03000000.
    const Case cases[] = {
        {0x01000005u, 3u, 0x03000005u},    // tag bits above 23 are lost
        {7u, 0x0102u, 0x02000007u},        // only the low byte of the type counts
        {0xFFFFFFu, 0xFFu, 0xFFFFFFFFu},
        {0u, 0u, 0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeAlmTagID(c.dwTag, c.dwType), c.dwWord) << c.dwTag << "/" << c.dwType;
        // Unpacking returns the masked inputs, so a tag or type that was too wide does not come
        // back whole.
        EXPECT_EQ(AlmTagIDTag(c.dwWord), c.dwTag & 0xFFFFFFu);
        EXPECT_EQ(AlmTagIDType(c.dwWord), c.dwType & 0xFFu);
    }
}

TEST(Records, NetAlmItemByteImage) {
    NetAlmItem item;
    item.dwAlmTagID = 0x04030201u;
    item.tmOccurTime = CMsTime(0x0A090807, 0x0C0B);
    item.tmAckTime = CMsTime(static_cast<int32_t>(0x100F0E0Du), 0x1211);
    // No byte value repeats, so a swapped or shifted field shows up in the failure output.
    const Bytes expected = {0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0x09, 0x0A,
                            0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};
    EXPECT_EQ(BytesOf(item), expected);

    NetAlmItem back;
    // The vector holds 16 bytes, so the record must stay that size for this copy to stay in
    // bounds.
    std::memcpy(&back, expected.data(), sizeof back);
    EXPECT_EQ(back.dwAlmTagID, item.dwAlmTagID);
    EXPECT_TRUE(back.tmOccurTime == item.tmOccurTime);
    EXPECT_TRUE(back.tmAckTime == item.tmAckTime);
}

TEST(Records, AlmAckItemArrayStrideAndDefault) {
    AlmAckItem list[2];
    EXPECT_EQ(BytesOf(list[0]), Bytes(10, 0)) << "default record is all zero";
    list[1].dwAlmTagID = 0xA1B2C3D4u;
    list[1].tmOccurTime = CMsTime(-2, 999);
    const Bytes bytes = BytesOf(list);
    // Fatal on failure, because the slice below starts at byte 10. Two records of 10 bytes leave
    // no gap between them.
    ASSERT_EQ(bytes.size(), 20u);
    const Bytes second(bytes.begin() + 10, bytes.end());
    // Low byte first: -2 is 0xFFFFFFFE and 999 is 0x03E7.
    EXPECT_EQ(second, (Bytes{0xD4, 0xC3, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF, 0xE7, 0x03}));
}

TEST(Records, AreaRTAlmItemConvertsToNetAlmItem) {
    AreaRTAlmItem area;
    // The non-zero fill keeps fields that are not set below from passing as zero.
    std::memset(static_cast<void*>(&area), 0xEE, sizeof area);
    area.TagID = 0x01000007u;
    area.Type = 0x0102;
    area.tmOccurTime = CMsTime(1000, 7);
    area.tmAckTime = CMsTime(2000, 999);
    const Bytes image = BytesOf(area);
    EXPECT_EQ(image[12], 0x02);  // Type at offset 12, little-endian
    EXPECT_EQ(image[13], 0x01);
    // 1000 is 0x03E8 and 2000 is 0x07D0, so their low bytes mark where each time starts.
    EXPECT_EQ(image[18], 0xE8);  // tmOccurTime at 18
    EXPECT_EQ(image[24], 0xD0);  // tmAckTime at 24

    const NetAlmItem item = ToNetAlmItem(area);
    // The tag loses its top byte and leaves 7; the type keeps its low byte, 0x02.
    EXPECT_EQ(item.dwAlmTagID, 0x02000007u);
    EXPECT_TRUE(item.tmOccurTime == CMsTime(1000, 7));
    EXPECT_TRUE(item.tmAckTime == CMsTime(2000, 999));
}

TEST(Records, AreaRTAlmItemDefaultTimesAreZero) {
    AreaRTAlmItem area;
    EXPECT_TRUE(area.tmOccurTime == CMsTime());
    EXPECT_TRUE(area.tmAckTime == CMsTime());
    EXPECT_TRUE(area.tmReserved == CMsTime());
}
