/*
 * Feeds small hand-written byte blocks to the reader and checks the delivered values together with
 * the counter and the failed state. The counter is checked after short reads as well, because it
 * advances by the nominal width there. Each test builds its own reader, so none depends on
 * another.
 */
#include "state/BinaryStreamReader.h"

#include <gtest/gtest.h>

namespace {

TEST(BinaryStreamReader, ReadsLittleEndianValues)
{
    BinaryStreamReader reader;
    // Int 1, then 0x3F800000 as the float 1.0, then 0xFF as the signed byte -1: 4 + 4 + 1 = 9
    // bytes.
    const unsigned char bytes[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0xFF};
    reader.Write(bytes, sizeof bytes);
    int64_t counter = 0;
    EXPECT_EQ(reader.ReadInt32(&counter), 1);
    EXPECT_EQ(reader.ReadFloat32(&counter), 1.0f);
    EXPECT_EQ(reader.ReadByte(&counter), -1);
    EXPECT_EQ(counter, 9);
    EXPECT_FALSE(reader.Failed());
}

TEST(BinaryStreamReader, LinesCountTheirNewlineAndTheEnd)
{
    BinaryStreamReader reader;
    reader.Write("abc\nde", 6);
    int64_t counter = 0;
    EXPECT_EQ(reader.ReadLine(&counter), "abc");
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(reader.ReadLine(&counter), "de");
    // "de" has no newline, yet counts 2 + 1: 4 + 3 = 7.
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(reader.ReadLine(&counter), "");
    EXPECT_EQ(counter, 8);
}

TEST(BinaryStreamReader, CarriageReturnStaysInTheLine)
{
    BinaryStreamReader reader;
    reader.Write("x\r\ny", 4);
    EXPECT_EQ(reader.ReadLine(nullptr), "x\r");
}

TEST(BinaryStreamReader, ShortReadYieldsZeroUntilReset)
{
    BinaryStreamReader reader;
    const unsigned char two[] = {0x7F, 0x7F};
    reader.Write(two, sizeof two);
    int64_t counter = 0;
    EXPECT_EQ(reader.ReadInt32(&counter), 0);
    EXPECT_EQ(counter, 4);
    EXPECT_TRUE(reader.Failed());
    // Failed: bytes written later stay unread.
    reader.Write("\x05\x00\x00\x00", 4);
    EXPECT_EQ(reader.ReadInt32(&counter), 0);
    EXPECT_EQ(reader.ReadLine(&counter), "");
    // 4 for the first int, 4 for the second, 1 for the empty line.
    EXPECT_EQ(counter, 9);

    reader.Reset();
    reader.Write("\x05\x00\x00\x00", 4);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.ReadInt32(nullptr), 5);
}

TEST(BinaryStreamReader, ResetDiscardsAPartlyReadBlock)
{
    BinaryStreamReader reader;
    reader.Write("\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    EXPECT_EQ(reader.ReadInt32(nullptr), 1);
    reader.Reset();
    reader.Write("\x09\x00\x00\x00", 4);
    EXPECT_EQ(reader.ReadInt32(nullptr), 9);
    EXPECT_EQ(reader.ReadInt32(nullptr), 0);
    EXPECT_TRUE(reader.Failed());
}

}  // namespace
