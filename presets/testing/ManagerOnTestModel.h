#pragma once
// A preset manager on a model without an engine, attached both ways; this
// thread owns the hub, so the manager's notices run at once. The user preset
// folder holds one preset, "u1", and the collection is loaded from it before
// the manager is made.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/CQuorvelTestModel.h"
#include "presets/CQuorvelPresetManager.h"
#include "presets/PresetFile.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"
#include "presets/testing/TempPresetFolders.h"

namespace QuorvelPresetTest {

class ManagerOnTestModel {
public:
    explicit ManagerOnTestModel(const std::string& product) : folders(product)
    {
        std::vector<PresetRecord> saved;
        saved.push_back(MakePreset("u1", "Mine"));
        EXPECT_TRUE(WritePresetFileAt(saved, UserFile()));
        FakePresetModel reader;
        GetPresetCollection().Reload(&reader);

        model = std::make_unique<CQuorvelTestModel>();
        model->GetHub()->DispatchPending();
        manager = std::make_unique<CQuorvelPresetManager>(model->GetHub());
        model->AddObserver(&manager->Observer());
        model->AddController(&manager->Controller());
    }
    ~ManagerOnTestModel()
    {
        manager->JoinWorker();
        model->RemoveController(&manager->Controller());
        model->RemoveObserver(&manager->Observer());
    }
    ManagerOnTestModel(const ManagerOnTestModel&) = delete;
    ManagerOnTestModel& operator=(const ManagerOnTestModel&) = delete;

    std::string UserFile() const { return folders.user + "u1.qpt"; }
    std::vector<PresetRecord> Read(const std::string& path) const
    {
        std::vector<PresetRecord> records;
        EXPECT_TRUE(ReadPresetFileAt(records, path, nullptr)) << path;
        return records;
    }

    TempPresetFolders folders;
    std::unique_ptr<CQuorvelTestModel> model;
    std::unique_ptr<CQuorvelPresetManager> manager;
};

}  // namespace QuorvelPresetTest
