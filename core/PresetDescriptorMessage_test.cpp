/*
 * Checks the conversion between preset descriptors and messages in three ways: a full round trip,
 * numbers outside the category and colour ranges, and repeated tags. Messages are also filled by
 * hand where the descriptor side could not produce the input.
 */
#include "core/PresetDescriptorMessage.h"

#include <gtest/gtest.h>

namespace {

using Metadata = Quorvel::Data::Preset::PresetMetadata;

// The flags that the message doesn't carry are left untouched here; setting one would make the
// final comparison fail.
TEST(PresetDescriptorMessage, EveryFieldRoundTrips)
{
    PresetDescriptor descriptor;
    descriptor.m_sUuid = "u";
    descriptor.m_sName = "n";
    descriptor.m_sCreator = "c";
    descriptor.m_sDescription = "d";
    descriptor.m_sShortDescription = "s";
    descriptor.m_sCollection = "k";
    descriptor.m_fRank = 2.5f;
    // 9 and 4 are the highest accepted values, so this also shows that the upper limits are
    // inclusive.
    descriptor.m_iCategory = 9;
    descriptor.m_iColour = 4;
    descriptor.m_bPinned = true;
    descriptor.m_sImageKey = "i";
    descriptor.m_setTags = {"a", "b"};
    EXPECT_EQ(PresetDescriptorFromMessage(PresetDescriptorToMessage(descriptor)), descriptor);
}

TEST(PresetDescriptorMessage, CategoryAndColourOutsideTheirRangesBecomeZero)
{
    struct Case
    {
        std::int32_t m_iCategory;
        std::int32_t m_iColour;
        std::int32_t m_iWrittenCategory;
        std::int32_t m_iWrittenColour;
    };
    // Covers one above each limit, negative numbers, zero and the lowest accepted value.
    for (const Case& c : {Case{10, 5, 0, 0}, Case{-1, -3, 0, 0}, Case{0, 0, 0, 0}, Case{1, 1, 1, 1}}) {
        PresetDescriptor descriptor;
        descriptor.m_iCategory = c.m_iCategory;
        descriptor.m_iColour = c.m_iColour;
        const Metadata message = PresetDescriptorToMessage(descriptor);
        EXPECT_EQ(message.category(), c.m_iWrittenCategory) << c.m_iCategory;
        EXPECT_EQ(message.color(), c.m_iWrittenColour) << c.m_iColour;
    }
    // Filled directly, because PresetDescriptorToMessage would already have turned these numbers
    // into 0 and the check on reading would go untested.
    Metadata message;
    message.set_color(static_cast<Metadata::Color>(7));  // from a newer writer
    message.set_category(static_cast<Metadata::Category>(12));
    const PresetDescriptor read = PresetDescriptorFromMessage(message);
    EXPECT_EQ(read.m_iColour, 0);
    EXPECT_EQ(read.m_iCategory, 0);
}

TEST(PresetDescriptorMessage, DuplicateTagsCollapseAndAreWrittenInOrder)
{
    Metadata message;
    // Unsorted as well as repeated, so the ascending order checked at the end can't simply be the
    // input order.
    for (const char* szTag : {"b", "a", "b"})
        message.add_tags(szTag);
    const PresetDescriptor descriptor = PresetDescriptorFromMessage(message);
    EXPECT_EQ(descriptor.m_setTags, (std::set<std::string>{"a", "b"}));
    const Metadata written = PresetDescriptorToMessage(descriptor);
    // ASSERT, because tags(1) must not be read when there are fewer than two entries.
    ASSERT_EQ(written.tags_size(), 2);
    EXPECT_EQ(written.tags(0), "a");
    EXPECT_EQ(written.tags(1), "b");
}

}  // namespace
