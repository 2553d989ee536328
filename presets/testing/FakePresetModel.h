/*
 * Records what preset code does to a model and answers its questions from values the test
 * supplies. Setters append to call vectors, to maps or to one of four text logs, or overwrite a
 * field so that the last call wins. Getters read public fields that a test fills before the code
 * under test runs. Order can be checked inside one log but not between two, because each log is a
 * separate vector.
 */
#pragma once
// The state tests' fake model with the preset view on top: target values and
// slot snapshots are logged in call order.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "presets/IQuorvelPresetModel.h"
#include "state/testing/FakeStateModel.h"

namespace QuorvelPresetTest {

// One object serves both bases, so calls made through either interface reach the same records.
// Nothing here clears them: a test that reuses the object for a second step has to clear the
// vectors itself or count on from the old entries.
class FakePresetModel : public QuorvelStateTest::FakeStateModel, public IQuorvelPresetModel {
public:
    using FakeStateModel::FakeStateModel;

    // Index and value of each call, repeats included. The value is only recorded here; it is not
    // applied to a parameter.
    std::vector<std::pair<int32_t, float>> targetCalls;
    std::vector<std::pair<int32_t, float>> extTargetCalls;
    bool extendedFeaturesOn = false;
    int32_t slotCount = 0;
    // Slots listed here answer as unvisited. With the set empty, every slot counts as visited,
    // whatever slotCount says.
    std::set<int32_t> unvisitedSlots;
    std::vector<std::pair<int32_t, Quorvel::Data::Snapshot::Snapshot>> slotSnapshots;

    void SetTargetParameterValue(int32_t index, float value) override { targetCalls.emplace_back(index, value); }
    void SetTargetExtendedFeatureValue(int32_t index, float value) override
    {
        extTargetCalls.emplace_back(index, value);
    }
    bool IsExtendedFeaturesOn() const override { return extendedFeaturesOn; }
    std::vector<std::pair<int32_t, float>> defaultCalls;
    std::vector<std::pair<int32_t, float>> extDefaultCalls;
    void SetParameterDefaultValue(int32_t index, float value) override { defaultCalls.emplace_back(index, value); }
    void SetExtendedFeatureDefaultValue(int32_t index, float value) override
    {
        extDefaultCalls.emplace_back(index, value);
    }
    // Sub-plug-ins the test's engine offers, with their states (-1 when not listed).
    std::vector<std::pair<std::string, std::string>> offeredPagetables;
    std::map<std::pair<std::string, std::string>, int32_t> subPluginStates;
    std::vector<std::pair<std::string, std::string>> GetOfferedSubPluginPagetables() const override
    {
        return offeredPagetables;
    }
    std::vector<IQuorvelChainEngine::PagetableTag> modulePagetables;
    std::vector<IQuorvelChainEngine::PagetableTag> GetModulePagetables() const override { return modulePagetables; }
    // A pair that is not in subPluginStates gives -1 even when offeredPagetables names it, since
    // the two fields are filled independently.
    int32_t GetSubPluginState(const std::string& pluginId, const std::string& pageTable) const override
    {
        const auto it = subPluginStates.find({pluginId, pageTable});
        return it != subPluginStates.end() ? it->second : -1;
    }
    int32_t GetSlotCount() const override { return slotCount; }
    bool IsStateSlotUnvisited(int32_t slot) override { return unvisitedSlots.count(slot) != 0; }
    // The snapshot is copied, so the caller may change or destroy its message afterwards. The slot
    // is not checked against slotCount.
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
    // The three preset flags start true, so a call with false shows in the field, while a first
    // call with true shows only in legacyLog.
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
    // The log text keeps the index alone. Source and value travel on to SetParameterValue, so a
    // test that cares about them has to look beyond legacyLog.
    void SetParameterBySource(int32_t index, int32_t source, float value) override
    {
        legacyLog.push_back("set " + std::to_string(index));
        SetParameterValue(index, source, value);
    }
    void BeginParameterEdit(int32_t index) override { legacyLog.push_back("begin " + std::to_string(index)); }
    void EndParameterEdit(int32_t index) override { legacyLog.push_back("end " + std::to_string(index)); }
    // An index outside the vector reads as 0.0: with three values filled, 2 gives the last one,
    // while 3 and -1 give 0.0.
    float GetEngineParameterValue(int32_t index) const override
    {
        return index >= 0 && index < static_cast<int32_t>(engineValues.size()) ? engineValues[index] : 0.0f;
    }
    // Outside the list the answer is -1.0, which keeps a bad index apart from a default of 0.0:
    // with the initial 20 zeros, 19 gives 0.0 and 20 gives -1.0.
    float GetExtDefault(int32_t index) const override
    {
        return index >= 0 && index < static_cast<int32_t>(extDefaults.size()) ? extDefaults[index] : -1.0f;
    }
    void SetSavedWithNewerVersion(bool flag) override
    {
        legacyLog.push_back(std::string("newer ") + (flag ? "1" : "0"));
        // Each call is logged, but only a change notifies: starting from false, the calls true,
        // true, false notify twice. The field is updated after the notification, so it still holds
        // the old value while NotifyChange runs.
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
    // The state fake handles the bytes first, then the bare word is logged. The log therefore
    // proves the order of the call, not its content.
    void SetStoredState(const std::string& bytes) override
    {
        FakeStateModel::SetStoredState(bytes);
        legacyLog.push_back("stored");
    }
    void CommitStoredState() override
    {
        FakeStateModel::CommitStoredState();
        legacyLog.push_back("commit");
    }

    // --- legacy multi-state chunks: the calls land in `chunkLog` in order
    // ("finished 0", "version 7", "finish", ...).
    std::vector<std::string> chunkLog;
    // True before any call, so only chunkLog shows whether a load went through false on its way
    // back to true.
    bool chunkLoadFinished = true;
    std::map<int32_t, std::string> stateData;
    std::vector<Quorvel::Data::Snapshot::Snapshot> stateSnapshots;
    int32_t currentState = -1;
    std::vector<bool> visitedStates;
    std::vector<std::vector<float>> programExtValues;  // by program, 20 each; sized by the test
    // -2 lasts until SetPresetIndex is called, so a stored -1 can be told from no call at all.
    int32_t presetIndex = -2;
    int32_t legacyChunkVersion = 0;
    std::map<int32_t, bool> parameterFlags;
    std::vector<std::string> impulseResponsePaths;
    int32_t impulseResponseCount = -1;

    void SetChunkLoadFinished(bool finished) override
    {
        chunkLog.push_back(std::string("finished ") + (finished ? "1" : "0"));
        chunkLoadFinished = finished;
    }
    void SetStateData(int32_t slot, const std::string& bytes) override { stateData[slot] = bytes; }
    // Each call replaces the whole list. After two loads only the second one's snapshots and
    // current slot remain, while chunkLog holds "states" twice.
    void LoadStateSlotsFromMessages(const std::vector<Quorvel::Data::Snapshot::Snapshot>& snapshots,
                                    int32_t current) override
    {
        chunkLog.push_back("states");
        stateSnapshots = snapshots;
        currentState = current;
    }
    void SetSlotVisitedFlags(const std::vector<bool>& visited) override
    {
        chunkLog.push_back("visited");
        visitedStates = visited;
    }
    void SetProgramExtendedFeatureValue(int32_t program, int32_t index, float value, bool) override
    {
        // The program is checked before the inner vector is indexed. A write outside the sizes the
        // test gave is dropped without a trace: with two programs of 20 values, program 1 index 19
        // is stored, but program 2 or index 20 is not.
        if (program >= 0 && program < static_cast<int32_t>(programExtValues.size()) && index >= 0 &&
            index < static_cast<int32_t>(programExtValues[program].size()))
            programExtValues[program][index] = value;
    }
    void SetPresetIndex(int32_t index) override { presetIndex = index; }
    void SetLegacyChunkVersion(int32_t version) override
    {
        chunkLog.push_back("version " + std::to_string(version));
        legacyChunkVersion = version;
    }
    void SetParameterFlag(int32_t index, bool flag) override { parameterFlags[index] = flag; }
    void FinishLegacyLoad() override { chunkLog.push_back("finish"); }
    void SetCustomImpulseResponsePaths(const std::vector<std::string>& paths) override
    {
        impulseResponsePaths = paths;
    }
    // Only the count is kept, taken from the argument and not from the list sizes. The field stays
    // at -1 until this is called.
    void LoadImpulseResponseData(const std::vector<std::vector<float>>&, const std::vector<int32_t>&,
                                 int32_t count) override
    {
        impulseResponseCount = count;
    }

    // --- a legacy chunk's sub-modules and external parameters:
    // "program 1 slot 0 abcd Map names chunk", "names 0 text",
    // "external 1 2 -> 5", in order; its section 10: "7", "absent".
    std::vector<std::string> subModuleLog;
    std::vector<std::string> section10Log;
    std::map<int32_t, std::string> subPluginIds;  // what GetSubPluginId answers
    std::string GetSubPluginId(int32_t slot) const override
    {
        const auto it = subPluginIds.find(slot);
        return it != subPluginIds.end() ? it->second : std::string();
    }
    // The parts are joined by single spaces without quoting, so an expected text needs a doubled
    // space where a part is empty: an empty mapFile gives "program 1 slot 0 abcd  names chunk".
    void SetProgramSubModule(int32_t program, int32_t slot, const std::string& pluginId, const std::string& mapFile,
                             const std::string& names, const std::string& chunk) override
    {
        subModuleLog.push_back("program " + std::to_string(program) + " slot " + std::to_string(slot) + " " +
                               pluginId + " " + mapFile + " " + names + " " + chunk);
    }
    void SetSubModuleNames(int32_t slot, const std::string& names) override
    {
        subModuleLog.push_back("names " + std::to_string(slot) + " " + names);
    }
    void SetProgramExternalParameter(int32_t program, int32_t external, int32_t internal) override
    {
        subModuleLog.push_back("external " + std::to_string(program) + " " + std::to_string(external) + " -> " +
                               std::to_string(internal));
    }
    // A legacy preset's external parameters and released parameters:
    // "host 5 -> 2", "release 3".
    void SetExternalParameter(int32_t external, int32_t internal) override
    {
        // Logged with the other preset steps, so its place among them can be checked. The form
        // that takes a program goes to subModuleLog instead.
        legacyLog.push_back("host " + std::to_string(external) + " -> " + std::to_string(internal));
    }
    void ReleaseParameter(int32_t index) override { legacyLog.push_back("release " + std::to_string(index)); }
    // Both section 10 calls share one log, so a test sees which of them came and whether it came
    // more than once.
    void SetLegacySection10Value(int32_t value) override { section10Log.push_back(std::to_string(value)); }
    void MarkLegacySection10Absent() override { section10Log.push_back("absent"); }
};

}  // namespace QuorvelPresetTest
