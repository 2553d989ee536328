/*
 * Checks the image store through its public calls, from computing a key to reading the bytes back.
 * The tests share the one store of the process and nothing empties it between them, so counts are
 * compared with an earlier count or a lower bound.
 */
#include "presets/PresetImageStore.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

QuorvelBytes Bytes(const std::string& text)
{
    return QuorvelBytes(text.begin(), text.end());
}

}  // namespace

TEST(PresetImageStore, EqualBytesShareOneEntry)
{
    const std::size_t before = PresetImageCount();
    const std::string key = StoreImage(Bytes("abc"));
    EXPECT_EQ(key, "900150983cd24fb0d6963f7d28e17f72");  // MD5("abc")
    EXPECT_EQ(StoreImage(Bytes("abc")), key);
    // Two stores raise the count by one, provided nothing earlier in the process stored the same
    // bytes.
    EXPECT_EQ(PresetImageCount(), before + 1);
    EXPECT_EQ(GetPresetImage(key), Bytes("abc"));
    EXPECT_EQ(ComputeImageKey(Bytes("abc")), key);
}

TEST(PresetImageStore, EmptyBytesAreStoredUnderTheMd5OfNothing)
{
    const std::string key = StoreImage({});
    EXPECT_EQ(key, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(HasPresetImage(key));
    EXPECT_TRUE(GetPresetImage(key).empty());
}

TEST(PresetImageStore, UnknownKeyGivesEmptyBytesAndAnEmptyEntryUnderTheEmptyKey)
{
    EXPECT_TRUE(GetPresetImage("00000000000000000000000000000000").empty());
    EXPECT_FALSE(HasPresetImage("00000000000000000000000000000000"));
    // The failed lookup above created this entry.
    EXPECT_TRUE(HasPresetImage(""));
    EXPECT_TRUE(GetPresetImage("").empty());
}

TEST(PresetImageStore, KeysCompareExactly)
{
    const std::string key = StoreImage(Bytes("picture"));
    std::string upper = key;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A key without letters would be unchanged in upper case and the test would prove nothing.
    ASSERT_NE(upper, key);
    EXPECT_TRUE(GetPresetImage(upper).empty());
    EXPECT_EQ(GetPresetImage(key), Bytes("picture"));
}

TEST(PresetImageStore, SeveralThreadsStoreAndReadAtOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // 20 values of i times 2 of t make 40 distinct images; threads 0 and 2 store the
                // same twenty, so equal keys can collide.
                const QuorvelBytes image = Bytes("image " + std::to_string(i % 20) + " " + std::to_string(t % 2));
                const std::string key = StoreImage(image);
                EXPECT_EQ(GetPresetImage(key), image);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GE(PresetImageCount(), 40u);
}
