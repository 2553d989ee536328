// The roads from the state code through the model's access to the model and
// its Project: each must reach what it names, not answer for it.
#include "state/CQuorvelModelStateAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Project.h"
#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/CQuorvelTestModel.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCompare.h"
#include "state/SnapshotCodec.h"
#include "state/StateFamilies.h"
#include "state/records/ProcessStateRecord.h"

namespace {

// One recorded SetSubPlugin call. The members are filled by position from a braced list, so their
// order must stay that of the call's arguments, with the restore flags last.
struct SubPluginLoad
{
    std::string id, table;
    std::int32_t slot;
    bool flagA, flagB;
    std::int64_t option;
    std::pair<bool, bool> restoreFlags;  // as the load found them
};

// A model without an engine that hosts sub-plug-ins and logs the order of the
// parameter passes and the host-slot remap.
class SlotModel : public CQuorvelTestModel
{
public:
    using CQuorvelModel::m_vecSlotFlags;

    bool SetSubPlugin(const std::string& sPluginId, const std::string& sPageTable, std::int32_t iSlot, bool bNotify,
                      bool bOption, std::int64_t iContext) override
    {
        // Recorded before the base call, so the restore flags are those the caller had set when
        // the load began, whatever the base does with them.
        m_vLoads.push_back({sPluginId, sPageTable, iSlot, bNotify, bOption, iContext, GetSubPluginRestoreFlags()});
        CQuorvelModel::SetSubPlugin(sPluginId, sPageTable, iSlot, bNotify, bOption, iContext);
        // The answer is set by the test and is independent of the base call, which has already
        // stored the slot's plug-in. A test can thus report a failed load and still look at the
        // slot.
        return m_bLoadAnswer;
    }
    // Gives the same bytes for whatever slot is asked, so a chunk comparison that fails for a bad
    // slot number fails because of the slot and not because of the bytes.
    Bytes GetSlotState(std::int32_t) override { return m_vSlotState; }
    void SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue) override
    {
        // Source first, then index: "set1:0" is parameter 0 written with source 1.
        m_vLog.push_back("set" + std::to_string(iSource) + ":" + std::to_string(iIndex));
        CQuorvelModel::SetParameterValue(iIndex, iSource, fValue);
    }
    void RebuildHostSlotMap() override
    {
        CQuorvelTestModel::RebuildHostSlotMap();
        m_vLog.push_back("remap");
    }

    std::vector<SubPluginLoad> m_vLoads;
    bool m_bLoadAnswer = true;
    Bytes m_vSlotState;
    std::vector<std::string> m_vLog;
};

// Builds details with parameters 0 to iParameters - 1, each at 0.5. Two calls with the same count
// give equal details, so a comparison of such records can differ only in what the test adds to
// them.
std::unique_ptr<ProcessDetailsRecord> DetailsOf(std::int32_t iParameters)
{
    auto upDetails = std::make_unique<ProcessDetailsRecord>();
    upDetails->num_params = iParameters;
    upDetails->active_program = -1;
    for (std::int32_t i = 0; i < iParameters; ++i)
        upDetails->parameters.emplace_back(i, "", 0.5f);
    return upDetails;
}

}  // namespace

TEST(StateAccessRoads, ProjectSpecificSettingsComeFromAndGoToTheProject)
{
    SlotModel model;
    CQuorvelTestProject& project = InstallTestProject(model);
    CQuorvelModelStateAccess access(model);

    const auto upSettings = PluginSettingsFromModel(access);
    ASSERT_NE(upSettings->projectSpecific, nullptr);
    EXPECT_EQ(CQuorvelTestProject::TextOf(*upSettings->projectSpecific), "settings test project");
    // The project has to be asked on behalf of this very model, so the pointer is compared as well
    // as the text.
    EXPECT_EQ(project.Last("GetProjectSpecificSettings").m_pModel, &model);

    PluginSettingsRecord saved;
    saved.projectSpecific = CQuorvelTestProject::MakeData("saved");
    ApplyPluginSettings(saved, access);
    ASSERT_EQ(project.Count("SetProjectSpecificSettings"), 1);
    EXPECT_EQ(project.Last("SetProjectSpecificSettings").m_sText, "saved");
    EXPECT_EQ(project.Last("SetProjectSpecificSettings").m_pModel, &model);
}

TEST(StateAccessRoads, TheProjectDecidesAComparisonItHandles)
{
    SlotModel model;
    model.SetNumParameters(2);
    CQuorvelTestProject& project = InstallTestProject(model);
    // Drops whatever was logged while the project was being installed, so that the count below
    // covers the two comparisons alone.
    project.Clear();
    CQuorvelModelStateAccess access(model);

    ProcessStateRecord self, other;
    self.projectSpecific = CQuorvelTestProject::MakeData("self");
    other.projectSpecific = CQuorvelTestProject::MakeData("other");
    self.processDetails = DetailsOf(2);
    other.processDetails = DetailsOf(2);

    // The texts "self" and "other" differ, yet the states count as equal when the project says so.
    // With the answer turned to false the same records differ, so the result follows the project
    // and not the content.
    project.m_bCompareAnswer = true;
    EXPECT_EQ(CompareProcessStates(self, other, access, false), kStatesEqual);
    project.m_bCompareAnswer = false;
    EXPECT_EQ(CompareProcessStates(self, other, access, false), kProjectSpecificDiffer);
    // The other record first, then this one.
    ASSERT_EQ(project.Count("CompareProjectSpecificState"), 2);
    EXPECT_EQ(project.Last("CompareProjectSpecificState").m_sText, "other|self");
}

TEST(StateAccessRoads, TheNeutralProjectComparesNothingAndKeepsNoSettings)
{
    SlotModel model;
    // No test project is installed here, so the access has to pass on the answers of the model's
    // default: no comparison, no settings and a load option of 0.
    CQuorvelModelStateAccess access(model);
    EXPECT_FALSE(access.HandlesProjectSpecificComparison());
    EXPECT_EQ(access.GetProjectSpecificSettings(), nullptr);
    EXPECT_EQ(access.GetSubPluginLoadOption(), 0);

    Project neutral;
    const auto upOne = CQuorvelTestProject::MakeData("x");
    // A separate object with the same text, so that the equality below must come from the content
    // and not from the pointer. Two nulls are equal too, while a null on one side is a difference.
    const auto upSame = CQuorvelTestProject::MakeData("x");
    const auto upOther = CQuorvelTestProject::MakeData("y");
    EXPECT_TRUE(neutral.CompareProjectSpecificState(upOne.get(), upSame.get()));
    EXPECT_FALSE(neutral.CompareProjectSpecificState(upOne.get(), upOther.get()));
    EXPECT_FALSE(neutral.CompareProjectSpecificState(upOne.get(), nullptr));
    EXPECT_TRUE(neutral.CompareProjectSpecificState(nullptr, nullptr));
}

TEST(StateAccessRoads, SavedSubPluginsLoadIntoTheModelWithTheProgramContextBetweenTheRestoreFlags)
{
    SlotModel model;
    model.SetNumParameters(1);
    model.SetNumSubPluginSlots(3);
    CQuorvelTestProject& project = InstallTestProject(model);
    project.Clear();
    MaskRecorder recorder;
    model.AddObserver(&recorder);
    // Forgets notifications from before the load, so the 0x20 count at the end comes from the
    // apply.
    recorder.Clear();
    CQuorvelModelStateAccess access(model);

    auto upDetails = DetailsOf(1);
    upDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
    upDetails->hostDetails->subPlugins.emplace_back(0, "abcd", "Default", "chunk-a");
    upDetails->hostDetails->subPlugins.emplace_back(1, "efgh", "<standard>", "chunk-b");
    // Every load now reports failure. Both sub-plug-ins must still be tried, which the count of
    // two recorded loads proves: a failed first slot does not stop the second.
    model.m_bLoadAnswer = false;
    ApplyProcessDetails(*upDetails, access);

    ASSERT_EQ(model.m_vLoads.size(), 2u);
    const SubPluginLoad& first = model.m_vLoads[0];
    EXPECT_EQ(first.id, "abcd");
    EXPECT_EQ(first.table, "Default");
    EXPECT_EQ(first.slot, 0);
    EXPECT_TRUE(first.flagA);
    EXPECT_TRUE(first.flagB);
    // The whole pointer-wide word, as program selection hands it on.
    EXPECT_GE(project.Count("GetProgramContext"), 1);
    for (const SubPluginLoad& load : model.m_vLoads)
        EXPECT_EQ(load.option, project.ContextWord());
    EXPECT_EQ(model.m_vLoads[1].slot, 1);
    // Holds because the override forwards to the base model before giving its own answer; the id
    // is kept although the load was reported as failed.
    EXPECT_EQ(model.GetSlotPluginId(1), "efgh");
    // Both flags are down while each load runs and up again once the apply is over, even after
    // loads that answered false.
    for (const SubPluginLoad& load : model.m_vLoads)
        EXPECT_EQ(load.restoreFlags, (std::pair<bool, bool>{false, false}));
    EXPECT_EQ(model.GetSubPluginRestoreFlags(), (std::pair<bool, bool>{true, true}));
    EXPECT_GE(recorder.Count(0x20), 1u);
    // The recorder is declared after the model and so is destroyed first. Taking it out here keeps
    // the model from holding a pointer to a dead observer.
    model.RemoveObserver(&recorder);
}

TEST(StateAccessRoads, HostParametersAreRemappedBetweenTheTwoPasses)
{
    SlotModel model;
    model.SetNumParameters(2);
    CQuorvelModelStateAccess access(model);
    ApplyProcessDetails(*DetailsOf(2), access);
    // The first pass writes all parameters with source 1, then the slot map is rebuilt, then the
    // second pass writes them all with source 0. The exact list fails if a pass is dropped,
    // interleaved or moved across the remap.
    EXPECT_EQ(model.m_vLog, (std::vector<std::string>{"set1:0", "set1:1", "remap", "set0:0", "set0:1"}));
}

// A saved chunk equals a slot's state only if the slot exists, is loaded and holds exactly the
// same bytes. With two slots the valid numbers are 0 and 1, so -1 and 2 probe both edges. The
// prefix "stat" catches a comparison that stops at the shorter length.
TEST(StateAccessRoads, ASubPluginChunkMatchesOnlyTheStateOfALoadedSlot)
{
    struct Case
    {
        const char* what;
        std::int32_t slot;
        bool loaded;
        std::string bytes;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"loaded, same bytes", 1, true, "state", true},
        {"loaded, other bytes", 1, true, "other", false},
        {"loaded, bytes a prefix", 1, true, "stat", false},
        {"not loaded, same bytes", 1, false, "state", false},
        {"slot below the slots", -1, true, "state", false},
        {"slot beyond the slots", 2, true, "state", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlotModel model;
        model.SetNumSubPluginSlots(2);
        model.m_vecSlotFlags.assign(2, c.loaded);
        model.m_vSlotState = {'s', 't', 'a', 't', 'e'};
        const CQuorvelModelStateAccess access(model);
        EXPECT_EQ(access.CompareSubPluginChunk(c.slot, c.bytes, false), c.equal);
    }
}

// Adds nothing to the fixture; it exists because TEST_F takes the suite's name from the class.
class StateAccessRestoring : public ModelWithEngineFixture
{
};

// The model's restoring flag is the undo gate that construction and an undo
// step hold while they apply a state; the restoring bracket of a load inside
// them must leave it as it found it.
TEST_F(StateAccessRestoring, ALoadLeavesTheModelsUndoGateAsItFoundIt)
{
    FakeEffect& model = MakeModel();
    CQuorvelModelWithEngineStateAccess access(model);
    ASSERT_FALSE(access.GetStoredState().empty());  // the bracket opens and closes

    ProcessStateRecord record;
    record.processDetails = DetailsOf(kParameterCount);
    // The model's own image goes into the record, so the load has a stored state to hand over and
    // commit, and one that is known to fit this model.
    record.processDetails->stored_state = access.GetStoredState();
    // Both values are needed: a bracket that simply cleared the flag at its end would pass with
    // false and fail with true.
    for (const bool bRestoring : {true, false}) {
        SCOPED_TRACE(bRestoring);
        model.SetRestoringState(bRestoring);
        ApplyProcessStateRecord(record, access);
        EXPECT_EQ(model.IsRestoringState(), bRestoring);
    }
}
