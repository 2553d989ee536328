/*
 * Checks the ID, text, stream and sub-category helpers with small values whose results can be
 * worked out by hand. The cases lean on the edges: the all-zero ID, a lone surrogate, text longer
 * than its target, reads at the end of the stream and lists that match no known type.
 */
#include "hosting/vst3/Vst3Support.h"

#include <gtest/gtest.h>

using namespace Vst3;

TEST(Vst3Support, RegistryTextOfHandMadeIds)
{
    struct Case {
        Uid uid;
        const char* text;
    };
    const Case cases[] = {
        {MakeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046), "{00000000-0000-0000-C000-000000000046}"},
        {MakeUid(0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210), "{01234567-89AB-CDEF-FEDC-BA9876543210}"},
        {Uid{}, "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UidRegistryText(c.uid.bytes), c.text);
        EXPECT_EQ(UidRegistryText(c.uid.bytes).size(), 38u);
    }
    EXPECT_TRUE(UidIsValid(kIMessageIid.bytes));
    EXPECT_FALSE(UidIsValid(Uid{}.bytes));
    Uid almost = kIMessageIid;
    EXPECT_TRUE(UidEquals(almost.bytes, kIMessageIid));
    // Flips one bit in the last byte, so a comparison that stopped early would still call the two
    // equal.
    almost.bytes[15] ^= 1;
    EXPECT_FALSE(UidEquals(almost.bytes, kIMessageIid));
    // Words are laid out most significant byte first.
    EXPECT_EQ(static_cast<unsigned char>(kFUnknownIid.bytes[8]), 0xC0);
    EXPECT_EQ(kFUnknownIid.bytes[15], 0x46);
}

TEST(Vst3Support, Utf16TextRoundTrips)
{
    // The characters need one, two, three and four bytes in UTF-8, so each length is taken in both
    // directions; the last is a surrogate pair in UTF-16.
    const std::u16string text = u"Gain \u00e9\u20ac \U0001F3B5";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text.c_str())), text);
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD"
                                 "b");
    String128 target;
    CopyToString128(std::u16string(200, u'x'), target);
    // The string is built up to the terminator, so 127 shows both the cut and where the terminator
    // went.
    EXPECT_EQ(std::u16string(target).size(), 127u);
}

TEST(Vst3Support, MemoryStreamReadsWhatWasWritten)
{
    MemoryStream stream;
    char bytes[] = "state";
    int32 written = 0;
    // Five bytes leave out the literal's terminator; the zeroed buffer below supplies it for the
    // string comparison.
    EXPECT_EQ(stream.write(bytes, 5, &written), kResultOk);
    EXPECT_EQ(written, 5);
    int64 position = -1;
    // Writing left the position at 5, so reading has to start with a seek to 0.
    EXPECT_EQ(stream.seek(0, IBStream::kIBSeekSet, &position), kResultOk);
    EXPECT_EQ(position, 0);
    char read[8] = {};
    int32 count = 0;
    EXPECT_EQ(stream.read(read, 8, &count), kResultOk);
    EXPECT_EQ(count, 5);
    EXPECT_STREQ(read, "state");
    // At the end a read still succeeds, with a count of 0.
    EXPECT_EQ(stream.read(read, 8, &count), kResultOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream.seek(-10, IBStream::kIBSeekSet, nullptr), kResultFalse);
    // The refused seek before it changed nothing; two back from the end of five bytes is 3.
    EXPECT_EQ(stream.seek(-2, IBStream::kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ(position, 3);
    void* self = nullptr;
    EXPECT_EQ(stream.queryInterface(kIBStreamIid.bytes, &self), kResultOk);
    EXPECT_EQ(self, static_cast<IBStream*>(&stream));
}

TEST(Vst3Support, MapTypeFromSubCategories)
{
    struct Case {
        const char* text;
        int32 mapType;
    };
    // "Fx|EQ|Stereo" shows that only an exact rest matches. "Fx" and the empty text are too short
    // to have one, and "Instrument|Synth" loses just its first three letters and matches nothing.
    for (const Case& c : {Case{"Fx|EQ", 5}, Case{"Fx|Dynamics", 6}, Case{"Fx|Filter", 2}, Case{"Fx|Distortion", 7},
                          Case{"Fx|Reverb", 6}, Case{"Fx|EQ|Stereo", 6}, Case{"Fx", 6}, Case{"", 6},
                          Case{"Instrument|Synth", 6}})
        EXPECT_EQ(MapTypeFromSubCategories(c.text), c.mapType) << c.text;
}
