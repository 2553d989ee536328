/*
 * Checks that a uuid refused by IsSafePresetUuid also gets an empty path, and an accepted one a
 * path in the user preset folder.
 */
#include <gtest/gtest.h>

#include "platform/CQuorvelOS.h"
#include "presets/PresetFile.h"

TEST(PresetPaths, OnlySafeUuidsNameAFile)
{
    struct Case {
        std::string uuid;
        bool safe;
    };
    // Length passes at 128 and fails at 129; a dot passes at the end but not at the start. The
    // explicit length 3 keeps the zero byte in the string.
    const Case cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {".x", false},
        {"../x", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {std::string(129, 'a'), false},
        {"caf\xc3\xa9", false},
        {"a b", false},
        {"a\\b", false},
        {"{0A1B-c_d.e}", true},
        {std::string(128, 'Z'), true},
        {"x..", true},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
    };
    CQuorvelOS os;
    const std::string folder = os.provider->GetUserPresetFolder("Pultavo 1 KRV Mosk Tev Comp");
    ASSERT_FALSE(folder.empty());
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafePresetUuid(c.uuid), c.safe) << c.uuid;
        EXPECT_EQ(UserPresetFilePath(c.uuid, "qpt"), c.safe ? folder + c.uuid + ".qpt" : "") << c.uuid;
    }
}
