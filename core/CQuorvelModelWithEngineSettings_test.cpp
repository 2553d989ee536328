// The settings the engine-backed model writes and reads back: locks, preset
// packs, the loudness target and the default preset.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "core/testing/ModelWithEngineFixture.h"
#include "platform/QuorvelCommon.h"
#include "platform/settings/CQuorvelSettings.h"

namespace {

// Every registry in these tests is built for this one product, so a value saved through one
// registry is looked up in the same place by the next.
constexpr const char* kProduct = "Pultavo 1 KRV Mosk Tev Comp";

// Gives each test its own configuration directory, then hands out registries and models that share
// nothing but what was stored there. A check made through a fresh registry therefore sees what was
// really written, not what another registry still holds in memory.
class EngineModelSettings : public ModelWithEngineFixture
{
protected:
    void SetUp() override
    {
        ModelWithEngineFixture::SetUp();
        const char* szRoot = ::getenv("QUORVEL_TEST_ROOT");
        std::string sPattern =
            (szRoot ? std::string(szRoot) : std::filesystem::temp_directory_path().string()) + "/modelengine-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string, and m_Root may take the path only after the call.
        ASSERT_NE(::mkdtemp(sPattern.data()), nullptr);
        m_Root = sPattern;
        ::setenv("XDG_CONFIG_HOME", (m_Root / "config").c_str(), 1);
        // The preset pack choices and the default preset are reached through free functions, not
        // through a model, so they outlast one test. They are emptied here and again in TearDown
        // so that no test starts with another's choices.
        QuorvelPresetPacks::LoadChoices({}, {});
        SetDefaultPresetUUID("");
    }

    void TearDown() override
    {
        // The base class goes first, while the registries that a model was given through
        // SetSettings still exist; clearing them earlier would leave the model with a dangling
        // pointer.
        ModelWithEngineFixture::TearDown();
        m_vRegistries.clear();
        QuorvelPresetPacks::LoadChoices({}, {});
        SetDefaultPresetUUID("");
        // With an error code remove_all reports a failure instead of throwing, so a directory that
        // cannot be deleted does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_Root, ignored);
    }

    // A registry as the effect makes it; the sub-plug-in flag registers the
    // extended-feature lock list.
    CQuorvelSettings& NewRegistry(bool bSubPluginFlag = false)
    {
        // Registries stay alive until TearDown. Holding them by unique_ptr keeps their addresses
        // fixed when the vector grows, so references returned earlier remain valid.
        m_vRegistries.push_back(
            std::make_unique<CQuorvelSettings>(0, &bSubPluginFlag, SettingsModuleHooks::ForProduct(kProduct)));
        return *m_vRegistries.back();
    }

    // A model with its own registry, as a new instance of the plug-in.
    FakeEffect& NewInstance(PluginFormatSettings settings = PluginFormatSettings())
    {
        // The model goes before the engine it works with. A reference from an earlier NewInstance
        // call dangles from here on, so a test must finish with the first instance before it asks
        // for the second.
        DestroyModel();
        m_upEngine.reset();
        FakeEffect& model = MakeModel(settings);
        // The multi-engine flag doubles as the registry's sub-plug-in flag, so the registry of a
        // multi-engine model also has the extended-feature lock list.
        model.SetSettings(&NewRegistry(settings.m_bMultiEngine));
        return model;
    }

    std::filesystem::path m_Root;
    std::vector<std::unique_ptr<CQuorvelSettings>> m_vRegistries;
};

PluginFormatSettings MultiEngine()
{
    PluginFormatSettings settings;
    settings.m_bMultiEngine = true;
    settings.m_bSubPluginFlag = true;
    return settings;
}

PluginFormatSettings MakerHost()
{
    PluginFormatSettings settings;
    settings.m_iHostMode = kHostModeMakerHost;
    settings.m_bUndoEnabled = false;
    return settings;
}

// Locking 2, 0 and 3 one at a time must store 0, 2, 3. No explicit save is made, so the fresh
// registry can find the list only if locking itself writes it.
TEST_F(EngineModelSettings, LocksAreWrittenInAscendingOrderAndReadByTheNextInstance)
{
    FakeEffect& first = NewInstance();
    for (std::int32_t i : {2, 0, 3})
        first.SetParameterLocked(i, true);
    EXPECT_EQ(NewRegistry().GetProductSetting("LOCKED_PLUGIN_PARAMETERS").GetIntList(),
              std::vector<std::int32_t>({0, 2, 3}));

    FakeEffect& second = NewInstance();
    // Attaching a registry loads no locks; a new instance has none until
    // ReadLockedParameterSettings is called.
    EXPECT_TRUE(second.GetLockedParameters(true).empty());
    second.ReadLockedParameterSettings();
    EXPECT_EQ(second.GetLockedParameters(true), CQuorvelModel::IndexSet({0, 2, 3}));
}

// The stored list 3, 1, 3, 99 becomes the set 1, 3, 99: the set drops the repeated 3, and 99 is
// kept as it was stored.
TEST_F(EngineModelSettings, ADuplicatedStoredLockCollapsesAndIsTakenUnchecked)
{
    CQuorvelSettings& registry = NewRegistry();
    registry.GetProductSetting("LOCKED_PLUGIN_PARAMETERS").SetIntList({3, 1, 3, 99});
    ASSERT_TRUE(registry.SaveAllPreferences());

    FakeEffect& model = NewInstance();
    model.ReadLockedParameterSettings();
    EXPECT_EQ(model.GetLockedParameters(true), CQuorvelModel::IndexSet({1, 3, 99}));
}

// The stored list 1, 2 is still there, but with REMEMBER_PARAMETER_LOCKS off the read leaves both
// lock sets empty.
TEST_F(EngineModelSettings, WithRememberingOffStoredLocksAreIgnored)
{
    CQuorvelSettings& registry = NewRegistry();
    registry.GetProductSetting("LOCKED_PLUGIN_PARAMETERS").SetIntList({1, 2});
    registry.GetProductSetting("REMEMBER_PARAMETER_LOCKS").m_bValue = false;
    ASSERT_TRUE(registry.SaveAllPreferences());

    FakeEffect& model = NewInstance();
    model.ReadLockedParameterSettings();
    EXPECT_TRUE(model.GetLockedParameters(true).empty());
    EXPECT_TRUE(model.GetLockedExtendedFeatures(true).empty());
}

TEST_F(EngineModelSettings, InsideTheMakersHostLocksAreNeitherWrittenNorRead)
{
    CQuorvelSettings& registry = NewRegistry();
    registry.GetProductSetting("LOCKED_PLUGIN_PARAMETERS").SetIntList({1});
    ASSERT_TRUE(registry.SaveAllPreferences());

    FakeEffect& model = NewInstance(MakerHost());
    model.ReadLockedParameterSettings();
    EXPECT_TRUE(model.GetLockedParameters(true).empty());
    // Locking 0 and 2 in this host mode must leave the stored list at 1, which shows that the
    // write is skipped as well as the read.
    model.SetLockedParameters({0, 2});
    EXPECT_EQ(NewRegistry().GetProductSetting("LOCKED_PLUGIN_PARAMETERS").GetIntList(),
              std::vector<std::int32_t>({1}));
}

TEST_F(EngineModelSettings, ExtendedFeatureLocksGoWithTheMultiEngineOnly)
{
    FakeEffect& single = NewInstance();
    single.SetNumExtendedFeatures(20);
    single.SetExtendedFeatureLocked(11, true);
    // The checking registry is made with the flag set, because only then is this list registered.
    // It is empty since the single-engine model did not store its lock on 11.
    EXPECT_TRUE(NewRegistry(true).GetProductSetting("LOCKED_EXTENDED_FEATURES_PARAMETERS").GetIntList().empty());

    FakeEffect& multi = NewInstance(MultiEngine());
    multi.SetNumExtendedFeatures(20);
    multi.SetExtendedFeatureLocked(12, true);
    multi.SetExtendedFeatureLocked(11, true);
    EXPECT_EQ(NewRegistry(true).GetProductSetting("LOCKED_EXTENDED_FEATURES_PARAMETERS").GetIntList(),
              std::vector<std::int32_t>({11, 12}));
    FakeEffect& next = NewInstance(MultiEngine());
    next.ReadLockedParameterSettings();
    EXPECT_EQ(next.GetLockedExtendedFeatures(true), CQuorvelModel::IndexSet({11, 12}));
}

// The stored integer is the target x 100000, so 0.76666 is held as 76666. The single engine
// ignores the new target altogether, while the multi-engine model takes it and writes it when the
// second argument is true.
TEST_F(EngineModelSettings, LoudnessTargetIsKeptOnlyWithTheMultiEngineAndReadBackAsStored)
{
    FakeEffect& single = NewInstance();
    single.SetOutputLufsTarget(0.5f, true);
    EXPECT_FLOAT_EQ(single.GetOutputLufsTarget(), 0.76666f);
    EXPECT_EQ(NewRegistry(true).GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").GetInt(), 76666);

    FakeEffect& multi = NewInstance(MultiEngine());
    multi.SetOutputLufsTarget(0.76666f, true);  // unchanged: no notice, still written
    EXPECT_TRUE(m_Recorder.Changes().empty());
    EXPECT_EQ(NewRegistry(true).GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").GetInt(), 76666);
    multi.SetOutputLufsTarget(0.5f, true);
    EXPECT_EQ(m_Recorder.Changes(), std::vector<std::uint32_t>({QuorvelChange::kLoudnessTarget}));
    EXPECT_EQ(NewRegistry(true).GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").GetInt(), 50000);
    // With false as second argument the target is not stored, so the setting stays at 50000 and
    // the next instance reads 0.5, not 0.25.
    multi.SetOutputLufsTarget(0.25f, false);
    EXPECT_EQ(NewRegistry(true).GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").GetInt(), 50000);

    FakeEffect& next = NewInstance(MultiEngine());
    EXPECT_FLOAT_EQ(next.ReadOutputLufsTarget(), 0.5f);
    EXPECT_FLOAT_EQ(next.GetOutputLufsTarget(), 0.5f);
}

// The setting holds the target x 100000 as a 32-bit integer: what it cannot
// hold is refused, and the target, its notice and its setting stay.
TEST_F(EngineModelSettings, ALoudnessTargetTheSettingCannotHoldIsRefused)
{
    FakeEffect& multi = NewInstance(MultiEngine());
    multi.SetOutputLufsTarget(0.5f, true);
    m_Recorder.Clear();
    // 30000 x 100000 is 3000000000, above the 32-bit maximum of 2147483647, and its negative lies
    // below the minimum. NaN and the infinities have no integer value at all.
    for (const float fValue : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 30000.0f, -30000.0f}) {
        multi.SetOutputLufsTarget(fValue, true);
        EXPECT_FLOAT_EQ(multi.GetOutputLufsTarget(), 0.5f) << fValue;
        EXPECT_EQ(NewRegistry(true).GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").GetInt(), 50000)
            << fValue;
    }
    EXPECT_TRUE(m_Recorder.Changes().empty());
    // -20000 x 100000 is -2000000000, which still fits, so a large negative target is accepted and
    // only the range decides.
    multi.SetOutputLufsTarget(-20000.0f, true);
    EXPECT_EQ(NewRegistry(true).GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").GetInt(), -2000000000);
}

TEST_F(EngineModelSettings, ANegativeStoredLoudnessTargetGivesANegativeTarget)
{
    CQuorvelSettings& registry = NewRegistry(true);
    registry.GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").SetInt(-25000);
    ASSERT_TRUE(registry.SaveAllPreferences());
    EXPECT_FLOAT_EQ(NewInstance(MultiEngine()).ReadOutputLufsTarget(), -0.25f);
}

// Beta is added first, yet the stored list reads Alpha, Beta. Hiding Beta puts it in the hidden
// list without taking it out of the added one.
TEST_F(EngineModelSettings, PresetPacksAreWrittenAfterEveryChangeAndResetTheSetsOfTheNextInstance)
{
    QuorvelPresetPacks::RegisterKnown("Alpha");
    QuorvelPresetPacks::RegisterKnown("Beta");
    FakeEffect& first = NewInstance();
    first.AddPresetPack("Beta");
    first.AddPresetPack("Alpha");
    first.HidePresetPack("Beta");
    CQuorvelSettings& check = NewRegistry();
    EXPECT_EQ(check.GetProductSetting("ADDITIONAL_PRESET_PACKS_ADDED").GetStringList(),
              std::vector<std::string>({"Alpha", "Beta"}));
    EXPECT_EQ(check.GetProductSetting("ADDITIONAL_PRESET_PACKS_HIDDEN").GetStringList(),
              std::vector<std::string>({"Beta"}));

    // Emptying the shared choices makes sure that what the second instance reports comes from the
    // stored settings and not from the first instance's calls.
    QuorvelPresetPacks::LoadChoices({}, {});
    FakeEffect& second = NewInstance();
    second.ReadPresetPackSettings();
    EXPECT_TRUE(second.IsPresetPackAdded("Alpha"));
    EXPECT_TRUE(second.IsPresetPackHidden("Beta"));
    EXPECT_FALSE(second.IsPresetPackHidden("Alpha"));
}

// The setting is changed through another registry after the model got its own, and the model's
// answer still follows, without any read call in between.
TEST_F(EngineModelSettings, DisregardingLocksWhenComparingFollowsTheGlobalSetting)
{
    FakeEffect& model = NewInstance();
    EXPECT_TRUE(model.IsDisregardingLockedParametersWhenComparing());
    CQuorvelSettings& registry = NewRegistry();
    registry.GetGlobalSetting("DISREGARD_FROM_LOCKED_PARAMETERS_WHEN_COMPARING_PRESETS").m_bValue = false;
    ASSERT_TRUE(registry.SaveAllPreferences());
    EXPECT_FALSE(model.IsDisregardingLockedParametersWhenComparing());
}

// Choosing a preset acts as a toggle: u-1 and then u-2 each become the default, and choosing u-2 a
// second time leaves none. Only that clearing step restores the factory defaults; picking another
// preset keeps the 0.125 set for kGain.
TEST_F(EngineModelSettings, ChoosingTheDefaultPresetAgainClearsItAndRestoresTheFactoryDefaults)
{
    FakeEffect& model = NewInstance();
    model.SetDefaultValue(kGain, 0.125f);

    model.SetDefaultPreset("u-1");
    EXPECT_EQ(model.GetDefaultPresetUuid(), "u-1");
    EXPECT_EQ(NewRegistry().GetProductSetting("DEFAULT_PRESET_UUID").GetString(), "u-1");
    EXPECT_FLOAT_EQ(model.GetDefaultValue(kGain), 0.125f);  // another preset: defaults untouched
    EXPECT_EQ(model.GetPresetRequest(), 31);
    EXPECT_EQ(m_Recorder.Changes(), std::vector<std::uint32_t>({QuorvelChange::kPresetRequest}));

    model.SetDefaultPreset("u-2");
    EXPECT_EQ(model.GetDefaultPresetUuid(), "u-2");
    model.SetDefaultPreset("u-2");
    EXPECT_EQ(model.GetDefaultPresetUuid(), "");
    EXPECT_EQ(NewRegistry().GetProductSetting("DEFAULT_PRESET_UUID").GetString(), "");
    EXPECT_FLOAT_EQ(model.GetDefaultValue(kGain), m_upEngine->GetParameterDefault(kGain));
}

// An empty choice while no default is set equals the current one, so it ends like a repeated
// choice: the uuid stays empty and the 0.9 set for kMode gives way to the engine's default.
TEST_F(EngineModelSettings, AnEmptyDefaultStaysEmptyAndStillRestoresTheFactoryDefaults)
{
    FakeEffect& model = NewInstance();
    model.SetDefaultValue(kMode, 0.9f);
    model.SetDefaultPreset("");
    EXPECT_EQ(model.GetDefaultPresetUuid(), "");
    EXPECT_FLOAT_EQ(model.GetDefaultValue(kMode), m_upEngine->GetParameterDefault(kMode));
}

}  // namespace
