#pragma once
// The state tests' fake model with the preset view on top: target values and
// slot snapshots are logged in call order.

#include <set>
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
};

}  // namespace QuorvelPresetTest
