// The preset a new instance starts with, and program selection through the
// legacy program file, through the fake host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.File.ProgramFile.pb.h"
#include "effect/CQuorvelEffect.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "presets/LegacyProgramFile.h"
#include "presets/PresetFile.h"
#include "presets/testing/PresetTestSupport.h"
#include "presets/testing/TempPresetFolders.h"
#include "tools/testhost/FakeVstHost.h"

// The plug-in's exported entry point, declared here so the fixture can hand it to the fake host.
extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using QuorvelTest::FakeVstHost;
using QuorvelEffectTest::MakerHostEntry;
using QuorvelEffectTest::Object;
namespace fs = std::filesystem;

namespace {

// The preferences file and the factory bundle written below are both named after it.
constexpr const char* kProduct = "Pultavo 1 KRV Mosk Tev Comp";
// A preset of this module whose first two values are `first` and 0.1.
PresetRecord Preset(const std::string& uuid, float first) {
    PresetRecord record = QuorvelPresetTest::MakePreset(uuid);
    // The constant second value lets a test see that the rest of a preset arrived when the first
    // value is out of range.
    record.process_state = QuorvelPresetTest::StateWith({{0, first}, {1, 0.1f}});
    return record;
}

class StartupPresetTest : public ::testing::Test {
protected:
    void SetUp() override {
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        // Has to be in place before host.Create(); a test wanting another entry replaces it first.
        host.UseEntry(&VSTPluginMain);
    }

    void PlantDefaultPreset(const std::string& uuid) {
        const fs::path folder = folders.root / "config" / "Quorvel";
        fs::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed when the statement ends,
        // before an instance can look for it. It only names the preset; a record with that uuid
        // has to be written separately.
        std::ofstream(folder / (std::string(kProduct) + ".txt"))
            << R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1, "Preferences": {)"
            << R"("DEFAULT_PRESET_UUID": ")" << uuid << R"("}})";
    }
    static void WritePresets(const std::string& path, std::vector<PresetRecord> records) {
        std::ofstream(path, std::ios::binary) << WriteQPTFile(records);
    }
    void WriteBundleAndPrograms() {
        std::vector<PresetRecord> bundle;
        bundle.push_back(Preset("second", 0.4f));
        bundle.push_back(Preset("first", 0.9f));
        WritePresets(m_Factory + kProduct + ".qpt", std::move(bundle));
        Quorvel::File::Default::ProgramFile file;
        // Both files list "second" ahead of "first", while the priorities, 4 and 2, say the
        // opposite, so loading "first" cannot come from taking the first entry.
        for (const auto& [priority, uuid] : {std::pair<int, const char*>{4, "second"}, {2, "first"}}) {
            auto* program = file.add_programs();
            program->set_priority(priority);
            program->set_uuid(uuid);
        }
        // Binary mode, since serialized bytes may include line-end values that a text stream would
        // alter on Windows.
        std::ofstream(m_Programs + ProgramFileName(), std::ios::binary) << file.SerializeAsString();
    }

    // Declared before the references below, which bind to its strings: members are initialised in
    // declaration order.
    QuorvelPresetTest::TempPresetFolders folders{kProduct};
    const std::string& m_User = folders.user;
    const std::string& m_Factory = folders.factory;
    const std::string& m_Programs = folders.programs;
    FakeVstHost host;
};

TEST_F(StartupPresetTest, TheUsersDefaultPresetComesFirst) {
    PlantDefaultPreset("mine");
    std::vector<PresetRecord> mine;
    mine.push_back(Preset("mine", 0.7f));
    WritePresets(m_User + "mine.qpt", std::move(mine));
    WriteBundleAndPrograms();

    // Three values compete: 0.7 from the user's preset, 0.9 and 0.4 from the program file's two,
    // so the reading names the source.
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The preset manager's first scan runs on the main queue meanwhile.
    std::lock_guard<std::recursive_mutex> lock(Object(e)->GetInstanceLock());
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.7f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.1f);
    // Read from the engine as well, because the host-side value alone would not show that the
    // processing side received it.
    EXPECT_FLOAT_EQ(Object(e)->GetEngine()->GetParameterValue(0), 0.7f);
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "mine");
    EXPECT_FALSE(Object(e)->m_bLoadingDefaultPreset);
}

TEST_F(StartupPresetTest, WithoutADefaultTheProgramWithTheLowestPriorityNumberIsLoaded) {
    WriteBundleAndPrograms();
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The preset manager's first scan runs on the main queue meanwhile.
    std::lock_guard<std::recursive_mutex> lock(Object(e)->GetInstanceLock());
    // 0.9 belongs to "first", whose priority 2 beats 4.
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.9f);
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "first");
}

TEST_F(StartupPresetTest, TheMakersHostApplicationLoadsNothing) {
    // Both sources are planted, so an empty uuid means they were passed over rather than not
    // found.
    PlantDefaultPreset("first");
    WriteBundleAndPrograms();
    host.answers.vendor = "Quorvel";
    host.UseEntry(&MakerHostEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The preset manager's first scan runs on the main queue meanwhile.
    std::lock_guard<std::recursive_mutex> lock(Object(e)->GetInstanceLock());
    ASSERT_EQ(Object(e)->GetFormatSettings().m_iHostMode, 5);
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.25f);
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "");
    // Priority 2 is in the program file, so a missing entry is not the reason for the refusal.
    EXPECT_FALSE(Object(e)->LoadDefaultProgram(2));
}

TEST_F(StartupPresetTest, LoadDefaultProgramAsksTheProgramFile) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The preset manager's first scan runs on the main queue meanwhile.
    std::lock_guard<std::recursive_mutex> lock(Object(e)->GetInstanceLock());
    CQuorvelEffectVST* effect = Object(e);
    // Baselines: a refused request must leave both as they were.
    const std::int32_t request = effect->GetPresetRequest();
    const std::int32_t requested = effect->GetRequestedProgram();
    // No program file yet.
    EXPECT_FALSE(effect->LoadDefaultProgram(2));

    WriteBundleAndPrograms();
    // 3 lies between the stored 2 and 4, so the number has to match exactly; no neighbour is
    // taken.
    EXPECT_FALSE(effect->LoadDefaultProgram(3));
    EXPECT_EQ(effect->GetPresetRequest(), request);
    EXPECT_EQ(effect->GetRequestedProgram(), requested);
    EXPECT_EQ(effect->GetCurrentPresetUuid(), "");

    // The same instance succeeds now although the file was absent when it was created, so the
    // lookup happens at the call.
    EXPECT_TRUE(effect->LoadDefaultProgram(4));
    EXPECT_EQ(effect->GetRequestedProgram(), 4);
    EXPECT_EQ(effect->GetCurrentPresetUuid(), "second");
    EXPECT_EQ(effect->GetPresetRequest(), 5);
}

// A NaN, an infinity or 7.5 in the preset a new instance starts with, from the
// factory bundle through the program file or from the user's default preset
// file: the parameter finite and within 0...1 (the default for the first two,
// 1 for 7.5), the rest of the preset applied.
TEST_F(StartupPresetTest, StoredValuesStartFiniteAndWithinTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (bool userDefault : {false, true}) {
        for (float value : {nan, inf, 7.5f}) {
            SCOPED_TRACE(std::string(userDefault ? "user default " : "factory bundle ") + std::to_string(value));
            WriteBundleAndPrograms();
            std::vector<PresetRecord> bundle;
            bundle.push_back(Preset("second", 0.4f));
            bundle.push_back(Preset("first", value));
            // Overwrites the bundle just written but keeps the program file, which still points to
            // "first", now holding the bad value.
            WritePresets(m_Factory + kProduct + ".qpt", std::move(bundle));
            if (userDefault) {
                PlantDefaultPreset("mine");
                std::vector<PresetRecord> mine;
                mine.push_back(Preset("mine", value));
                WritePresets(m_User + "mine.qpt", std::move(mine));
            }

            AEffect* e = host.Create();
            ASSERT_NE(e, nullptr);
            {
                // The preset manager's first scan runs on the main queue meanwhile.
                std::lock_guard<std::recursive_mutex> lock(Object(e)->GetInstanceLock());
                EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), userDefault ? "mine" : "first");
                // NaN equals nothing, itself included, so it falls to the default branch along
                // with infinity; only 7.5 expects 1.
                const float expected = value == 7.5f ? 1.0f : Object(e)->GetDefaultValue(0);
                EXPECT_FLOAT_EQ(e->getParameter(e, 0), expected);
                EXPECT_FLOAT_EQ(Object(e)->GetEngine()->GetParameterValue(0), expected);
                EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.1f);
                for (int i = 0; i < e->numParams; ++i) {
                    // NaN fails both comparisons, so this pair also catches a value that is not
                    // finite.
                    EXPECT_GE(e->getParameter(e, i), 0.0f) << i;
                    EXPECT_LE(e->getParameter(e, i), 1.0f) << i;
                }
            }
            // The lock's block ends first, because the mutex belongs to the instance being closed.
            host.Close(e);
        }
    }
}

}  // namespace
