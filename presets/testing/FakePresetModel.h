#pragma once
// The state tests' fake model with the preset view on top: target values and
// slot snapshots are logged in call order.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "presets/IQuorvelPresetModel.h"
#include "state/testing/FakeStateModel.h"

namespace QuorvelPresetTest {

class FakePresetModel : public QuorvelStateTest::FakeStateModel, public IQuorvelPresetModel {
public:
    using FakeStateModel::FakeStateModel;

    std::vector<std::pair<int32_t, float>> targetCalls;
    std::vector<std::pair<int32_t, float>> extTargetCalls;
    bool extendedFeaturesOn = false;
    int32_t slotCount = 0;
    std::set<int32_t> unvisitedSlots;
    std::vector<std::pair<int32_t, Quorvel::Data::Snapshot::Snapshot>> slotSnapshots;

    void SetTargetParameterValue(int32_t index, float value) override { targetCalls.emplace_back(index, value); }
    void SetTargetExtendedFeatureValue(int32_t index, float value) override
    {
        extTargetCalls.emplace_back(index, value);
    }
    bool IsExtendedFeaturesOn() const override { return extendedFeaturesOn; }
    int32_t GetSlotCount() const override { return slotCount; }
    bool IsStateSlotUnvisited(int32_t slot) override { return unvisitedSlots.count(slot) != 0; }
    void LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot, int32_t slot) override
    {
        slotSnapshots.emplace_back(slot, snapshot);
    }

    // --- legacy preset application: every call lands in `legacyLog` in order
    // ("ready 0", "hold 1", "flagA 0", "program 3", "begin 2", "set 2", "end 2",
    // "suspend", "newer 1", ...); parameter values also land in parameterCalls.
    std::vector<std::string> legacyLog;
    int32_t projectCollection = 0;
    int32_t programNumber = -1;
    std::vector<float> engineValues;  // by index; 0 beyond
    std::vector<float> extDefaults = std::vector<float>(20, 0.0f);
    bool newerVersion = false;
    bool presetAppliedA = true;
    bool presetAppliedB = true;
    bool presetReady = true;
    bool carryOverState = false;
    bool hold = false;

    int32_t GetProjectCollectionId() const override { return projectCollection; }
    void SetProgramNumber(int32_t program) override
    {
        legacyLog.push_back("program " + std::to_string(program));
        programNumber = program;
    }
    void SetParameterBySource(int32_t index, int32_t source, float value) override
    {
        legacyLog.push_back("set " + std::to_string(index));
        SetParameterValue(index, source, value);
    }
    void BeginParameterEdit(int32_t index) override { legacyLog.push_back("begin " + std::to_string(index)); }
    void EndParameterEdit(int32_t index) override { legacyLog.push_back("end " + std::to_string(index)); }
    float GetEngineParameterValue(int32_t index) const override
    {
        return index >= 0 && index < static_cast<int32_t>(engineValues.size()) ? engineValues[index] : 0.0f;
    }
    float GetExtDefault(int32_t index) const override
    {
        return index >= 0 && index < static_cast<int32_t>(extDefaults.size()) ? extDefaults[index] : -1.0f;
    }
    void SetSavedWithNewerVersion(bool flag) override
    {
        legacyLog.push_back(std::string("newer ") + (flag ? "1" : "0"));
        if (flag != newerVersion)
            NotifyChange(128);
        newerVersion = flag;
    }
    void SetPresetAppliedFlagA(bool flag) override
    {
        legacyLog.push_back(std::string("flagA ") + (flag ? "1" : "0"));
        presetAppliedA = flag;
    }
    void SetPresetAppliedFlagB(bool flag) override
    {
        legacyLog.push_back(std::string("flagB ") + (flag ? "1" : "0"));
        presetAppliedB = flag;
    }
    void SetEnginePresetReady(bool ready) override
    {
        legacyLog.push_back(std::string("ready ") + (ready ? "1" : "0"));
        presetReady = ready;
    }
    bool HasEngineCarryOverState() const override { return carryOverState; }
    void SetEngineHold(bool flag) override
    {
        legacyLog.push_back(std::string("hold ") + (flag ? "1" : "0"));
        hold = flag;
    }
    void SuspendEngine() override { legacyLog.push_back("suspend"); }
};

}  // namespace QuorvelPresetTest
