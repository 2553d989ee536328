// The preset manager on a model without an engine: the hub is not an
// engine-backed model's, so the manager has no model view of its own.
#include "presets/CQuorvelPresetManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "presets/testing/ManagerOnTestModel.h"

namespace {

constexpr const char* kProduct = "Pultavo 1 KRV Mosk Tev Comp";

// A dialog's chosen export path reaches the manager as its notice: the
// selected presets are still written, without a creator to name.
TEST(PresetManagerWithoutEngineModel, AnExportWritesTheSelectedPresetsWithoutACreator)
{
    QuorvelPresetTest::ManagerOnTestModel on{kProduct};
    on.model->SetSelectedPresets({"u1", "missing"});
    const std::string path = (on.folders.root / "exported.qpt").string();
    ASSERT_TRUE(on.manager->PostPresetManagerNotice(kExportFileChosen, path));

    const std::vector<PresetRecord> written = on.Read(path);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].preset_metadata.m_sUuid, "u1");
    EXPECT_EQ(written[0].preset_metadata.m_sCreator, "");
}

// The products' pack switch is off: even in pack mode an ".mrv" path gets
// the plain export, and the user's own file stays.
TEST(PresetManagerWithoutEngineModel, WithThePackSwitchOffAPackModeExportIsPlain)
{
    if (CQuorvelPresetManager::kPackExport)
        GTEST_SKIP() << "the pack switch is on in this build";
    QuorvelPresetTest::ManagerOnTestModel on{kProduct};
    on.model->SetSelectedPresets({"u1"});
    const std::string path = (on.folders.root / "My Pack.mrv").string();
    on.manager->ExportFileChosen(path, true);
    const std::vector<PresetRecord> written = on.Read(path);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].preset_metadata.m_sCollection, on.Read(on.UserFile()).at(0).preset_metadata.m_sCollection);
    EXPECT_TRUE(std::filesystem::exists(on.UserFile()));
}

}  // namespace
