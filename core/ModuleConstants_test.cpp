/*
 * Pins down the fixed data and default answers of the five modules, the version-text helpers, and
 * the settings registry as fed by the module hooks. Expected identity values and program defaults
 * are spelled out as literals, so changing a constant means changing it here too. The settings
 * test compares against the hooks themselves instead, so it follows a changed default as long as
 * the registry passes it on. It also reads ModuleProductName(), so the test executable has to
 * define CurrentModule().
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "platform/settings/CQuorvelSettings.h"

using namespace Quorvel;

// The expected code is assembled first letter highest, while UniqueId() reads the stored text
// lowest byte first. The two agree because the stored text begins with the code reversed: "gehw"
// read little-endian and "wheg" read big-endian are both 0x77686567.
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
        // Lowercase ASCII letters stay below 0x80, so even the top letter shifted by 24 fits a
        // signed int ('w' is 0x77).
        std::int32_t expected = c.code[0] << 24 | c.code[1] << 16 | c.code[2] << 8 | c.code[3];
        EXPECT_EQ(c.module->UniqueId(), expected) << c.module->deliverable;
        EXPECT_EQ(c.module->parameterCount, c.parameters) << c.module->deliverable;
        ids.insert(c.module->UniqueId());
    }
    // A set drops repeats, so two modules sharing an ID would leave fewer than five entries.
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(kModuleComp.UniqueId(), 0x77686567);
}

// The one program's values of each module, in host order.
TEST(ModuleConstants, EveryModulesProgramDefaults) {
    struct Case {
        const ModuleConstants* module;
        std::vector<float> defaults;
    } cases[] = {
        {&kModuleComp, {0.25f, 0.6f, 0.333333f, 0.68f}},
        {&kModuleDeesser, {0.5f, 0.5f, 0.0f}},
        {&kModuleEQ, {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f}},
        {&kModuleOutput, {0.0f, 0.5f}},
        {&kModuleInput, {0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        // ASSERT rather than EXPECT, because the pointer is read further down and a null must end
        // the test first.
        ASSERT_NE(c.module->programDefaults, nullptr) << c.module->deliverable;
        ASSERT_EQ(static_cast<std::size_t>(c.module->parameterCount), c.defaults.size()) << c.module->deliverable;
        // The bare pointer carries no length, so parameterCount marks the end of the range. The
        // size check has to come first, or a count that is too large would read past the array.
        const std::vector<float> actual(c.module->programDefaults, c.module->programDefaults + c.module->parameterCount);
        // Floats are compared exactly, which works because both sides are written as the same
        // literals and no arithmetic touches them.
        EXPECT_EQ(actual, c.defaults) << c.module->deliverable;
    }
}

// A version number is major * 1000 + minor * 100 + patch: 2610 is 2, 6 and 10, and 12345 is 12, 3
// and 45.
TEST(Version, NumbersAndTexts) {
    EXPECT_EQ(GetVersionNumber(), 2610);
    struct {
        int number;
        const char* text;
    } cases[] = {{2610, "2.6.10"}, {0, "0.0.0"}, {1005, "1.0.5"}, {1000, "1.0.0"}, {12345, "12.3.45"}};
    for (auto& c : cases)
        EXPECT_EQ(VersionNumberToString(c.number), c.text);
    EXPECT_EQ(ParseVersionText("3.1.0"), 3100);
    // Text with only two parts gives 0 rather than a partial result such as 3100.
    EXPECT_EQ(ParseVersionText("3.1"), 0);
    EXPECT_EQ(ParseVersionText("garbage"), 0);
    // The scheme only orders versions whose minor and patch stay in range.
    EXPECT_EQ(ParseVersionText("1.10.0"), ParseVersionText("2.0.0"));
}

TEST(Version, ChecksStaySilentWhileNoModuleStatesARequirement) {
    HostRequirement record;
    // A marker text, so that a check which returned false but still wrote a message would be
    // noticed.
    std::string message = "untouched";
    EXPECT_FALSE(HostVersionWarning("Host", "0.0.1", record, &message));
    EXPECT_FALSE(BuildVersionWarning("Product", "0.0.1", record, &message));
    EXPECT_EQ(message, "untouched");
}

// The format type is kept between calls, so the test ends by setting 0 again; otherwise a repeated
// run in the same process would fail its first expectation.
TEST(Version, FormatTypeIsVst2UntilSet) {
    EXPECT_EQ(GetPluginFormatType(), 0);
    SetPluginFormatType(3);
    EXPECT_EQ(GetPluginFormatType(), 3);
    SetPluginFormatType(0);
    EXPECT_EQ(GetPluginFormatType(), 0);
}

// The settings registry's defaults are the module's hooks' answers, not copies of them.
TEST(ModuleHooks, SettingsDefaultsAskTheHooks) {
    // No stored preferences: every value is its default.
    std::string folder = std::filesystem::temp_directory_path().string() + "/module-hooks-XXXXXX";
    // mkdtemp replaces the six trailing X characters in place, so it needs the string's own
    // buffer. A failure ends the test here, before the environment has been changed.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const char* previous = ::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the text that getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const bool subPlugin = true;  // the extended-feature settings are defined only then
    CQuorvelSettings settings(0, &subPlugin, ModuleSettingsHooks());
    // Only whether the variable existed matters here. One that was unset is removed again, not
    // left behind as an empty string.
    if (previous)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(settings.GetProductName(), ModuleProductName());
    const struct {
        const char* key;
        int expected;
    } ints[] = {
        {"EXTENDED_FEATURES_INPUT_LEVEL_METER", ModuleDefaultInputLevelMeter()},
        {"EXTENDED_FEATURES_OUTPUT_LEVEL_METER", ModuleDefaultOutputLevelMeter()},
    };
    for (const auto& c : ints)
        EXPECT_EQ(settings.GetProductSetting(c.key).GetInt(), c.expected) << c.key;
    const struct {
        const char* key;
        bool expected;
    } bools[] = {
        {"EXTENDED_FEATURES_INPUT_LU_TYPE_SHORT", ModuleDefaultInputLuShort()},
        {"EXTENDED_FEATURES_INPUT_LU_TYPE_MOMENTARY", ModuleDefaultInputLuMomentary()},
        {"EXTENDED_FEATURES_INPUT_LU_TYPE_INTEGRATED", ModuleDefaultInputLuIntegrated()},
        {"EXTENDED_FEATURES_OUTPUT_LU_TYPE_SHORT", ModuleDefaultOutputLuShort()},
        {"EXTENDED_FEATURES_OUTPUT_LU_TYPE_MOMENTARY", ModuleDefaultOutputLuMomentary()},
        {"EXTENDED_FEATURES_OUTPUT_LU_TYPE_INTEGRATED", ModuleDefaultOutputLuIntegrated()},
        {"SHOW_EXTENDED_FEATURES_SIDECHAIN_CONTROLS", ModuleDefaultShowSidechainControls()},
    };
    for (const auto& c : bools) {
        // Confirms that the lookup returned the setting asked for, so the value compared next
        // belongs to this key.
        ASSERT_EQ(settings.GetProductSetting(c.key).m_sKey, c.key);
        EXPECT_EQ(settings.GetProductSetting(c.key).GetBool(), c.expected) << c.key;
    }
    const std::string description =
        settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER").m_sDescription;
    const std::string bypassEnd = " as well as the Bypass button.";
    // The size test comes first because the subtraction is unsigned: a description shorter than
    // the ending would wrap to a huge offset and make compare throw.
    const bool endsWithBypass = description.size() >= bypassEnd.size() &&
                                description.compare(description.size() - bypassEnd.size(), bypassEnd.size(),
                                                    bypassEnd) == 0;
    // The hook shows up only in the wording of the description: the Bypass ending must be present
    // exactly when the hook is non-zero.
    EXPECT_EQ(endsWithBypass, ModuleDefaultGainDifferenceMeter() != 0);
}
