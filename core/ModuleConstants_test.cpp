#include <gtest/gtest.h>

#include <set>

#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"

using namespace Quorvel;

TEST(ModuleConstants, UniqueIdsComeFromTheStoredTextAndDiffer) {
    struct Case {
        const ModuleConstants* module;
        const char* code;
        int parameters;
    } cases[] = {
        {&kModuleComp, "wheg", 4}, {&kModuleDeesser, "pspw", 3}, {&kModuleEQ, "iycn", 12},
        {&kModuleOutput, "bgfu", 2}, {&kModuleInput, "kgsk", 2},
    };
    std::set<std::int32_t> ids;
    for (const Case& c : cases) {
        std::int32_t expected = c.code[0] << 24 | c.code[1] << 16 | c.code[2] << 8 | c.code[3];
        EXPECT_EQ(c.module->UniqueId(), expected) << c.module->deliverable;
        EXPECT_EQ(c.module->parameterCount, c.parameters) << c.module->deliverable;
        ids.insert(c.module->UniqueId());
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(kModuleComp.UniqueId(), 0x77686567);
}

TEST(Version, NumbersAndTexts) {
    EXPECT_EQ(GetVersionNumber(), 2610);
    struct {
        int number;
        const char* text;
    } cases[] = {{2610, "2.6.10"}, {0, "0.0.0"}, {1005, "1.0.5"}, {1000, "1.0.0"}, {12345, "12.3.45"}};
    for (auto& c : cases)
        EXPECT_EQ(VersionNumberToString(c.number), c.text);
    EXPECT_EQ(ParseVersionText("3.1.0"), 3100);
    EXPECT_EQ(ParseVersionText("3.1"), 0);
    EXPECT_EQ(ParseVersionText("garbage"), 0);
    // The scheme only orders versions whose minor and patch stay in range.
    EXPECT_EQ(ParseVersionText("1.10.0"), ParseVersionText("2.0.0"));
}

TEST(Version, ChecksStaySilentWhileNoModuleStatesARequirement) {
    HostRequirement record;
    std::string message = "untouched";
    EXPECT_FALSE(HostVersionWarning("Host", "0.0.1", record, &message));
    EXPECT_FALSE(BuildVersionWarning("Product", "0.0.1", record, &message));
    EXPECT_EQ(message, "untouched");
}

TEST(Version, FormatTypeIsVst2UntilSet) {
    EXPECT_EQ(GetPluginFormatType(), 0);
    SetPluginFormatType(3);
    EXPECT_EQ(GetPluginFormatType(), 3);
    SetPluginFormatType(0);
    EXPECT_EQ(GetPluginFormatType(), 0);
}
