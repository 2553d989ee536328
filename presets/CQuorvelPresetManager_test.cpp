// The preset manager on a model without an engine: the hub is not an
// engine-backed model's, so the manager has no model view of its own.
#include "presets/CQuorvelPresetManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/CQuorvelTestModel.h"
#include "presets/PresetFile.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"
#include "presets/testing/TempPresetFolders.h"

namespace {

constexpr const char* kProduct = "Pultavo 1 KRV Mosk Tev Comp";

// A dialog's chosen export path reaches the manager as its notice: the
// selected presets are still written, without a creator to name.
TEST(PresetManagerWithoutEngineModel, AnExportWritesTheSelectedPresetsWithoutACreator)
{
    QuorvelPresetTest::TempPresetFolders folders{kProduct};
    std::vector<PresetRecord> saved;
    saved.push_back(QuorvelPresetTest::MakePreset("u1", "Mine"));
    ASSERT_TRUE(WritePresetFileAt(saved, folders.user + "u1.qpt"));
    QuorvelPresetTest::FakePresetModel reader;
    GetPresetCollection().Reload(&reader);

    CQuorvelTestModel model;
    model.GetHub()->DispatchPending();  // this thread owns the hub: notices run at once
    CQuorvelPresetManager manager(model.GetHub());
    model.AddObserver(&manager.Observer());
    model.AddController(&manager.Controller());
    model.SetSelectedPresets({"u1", "missing"});
    const std::string path = (folders.root / "exported.qpt").string();
    ASSERT_TRUE(manager.PostPresetManagerNotice(kExportFileChosen, path));

    std::vector<PresetRecord> written;
    ASSERT_TRUE(ReadPresetFileAt(written, path, nullptr));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].preset_metadata.m_sUuid, "u1");
    EXPECT_EQ(written[0].preset_metadata.m_sCreator, "");
    model.RemoveController(&manager.Controller());
    model.RemoveObserver(&manager.Observer());
}

}  // namespace
