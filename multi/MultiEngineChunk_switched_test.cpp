// A chain saved in a project: the positions' plug-ins with their chunks, a
// slot whose plug-in did not load with its pending chunk, and the macros go
// into the host chunk and come back in a fresh instance. The shipped builds
// save none of it, so their chunks stay as they were.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"
#include "state/CQuorvelModelChunkAccess.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/SnapshotCodec.h"
#include "state/StateChunk.h"

using namespace multi_test;

namespace
{

// The first three are slot indexes into the positions SetUp lists; kMacro is an index into its
// parameter list.
constexpr int kChunks = 0, kHalf = 1, kGone = 2, kMacro = 5;

// Saves a chain from one instance and restores it into another that was set up on the same mapping
// and page tables. A test makes just the instances it needs, and the rest stay null.
class MultiEngineChunk : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the model goes before the engine it is attached to,
    // and the settings, whose address the engine was given, go last.
    struct Instance
    {
        PluginFormatSettings settings;
        std::unique_ptr<CQuorvelEngineMulti> engine;
        std::unique_ptr<FakeEffect> model;
    };

    void SetUp() override
    {
        CQuorvelMainQueue::EnableManualPump();
        QuorvelClock::SetTestClock(1000);
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
        CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
        ModelConfig() = ChainModelConfig();
        Mapping() = MappingConfig();
        Mapping().positions = {Position(""), Position(""), Position("")};
        CQuorvelHWParameter macro = Controller(-1, "Macro");
        macro.availability = 8;
        // The three spare entries take indexes 2 to 4, which puts the macro at index 5, the value
        // of kMacro.
        Mapping().parameters = {Controller(0, "A"), Controller(1, "A"), Controller(-1, "Spare"),
                                Controller(-1, "Spare"), Controller(-1, "Spare"), macro};
        // FakeChunks and FakeGainHalf load, while FakeNoEntry stands for a plug-in that fails to
        // load, which SaveChain and the slot hook test rely on.
        InstallPagetables({PageTable("chk", "Default", "FakeChunks", {MapValue("A", 0)}),
                           PageTable("half", "Default", "FakeGainHalf", {MapValue("A", 1)}),
                           PageTable("gone", "Default", "FakeNoEntry"), BlockTables()[0], BlockTables()[1]});
    }
    void TearDown() override
    {
        for (Instance* pInstance : {&m_Saved, &m_Fresh})
        {
            // Null when the test was skipped or never made this instance.
            if (pInstance->model)
                pInstance->model->StopBackgroundWork();
            // Model and engine are released by hand, in this order, because both must be gone
            // before the mapping hook and the model factory are taken away below.
            pInstance->model.reset();
            pInstance->engine.reset();
        }
        CQuorvelEngineMulti::SetMappingHook(nullptr);
        Mapping() = MappingConfig();
        InstallPagetables({});
        CQuorvelEngine::SetModelHolderFactory(nullptr);
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }

    static void Make(Instance& instance)
    {
        instance.settings.m_bMultiEngine = true;
        instance.model = std::make_unique<FakeEffect>(instance.settings);
        instance.engine = std::make_unique<CQuorvelEngineMulti>(0, &instance.settings, 0);
        instance.engine->SetChannelCounts(2, 2);
        instance.model->SetNumParameters(kChainParamCount);
        instance.model->AttachEngine(instance.engine.get());
        instance.model->SetNumSubPluginSlots(instance.engine->GetSubPluginCount());
        instance.model->SetProgramCount(1);
        instance.model->SetCurrentProgram(0);
        CQuorvelMainQueue::Pump();
        instance.model->SetRestoringState(false);
        instance.model->StoreSnapshotInEverySlot();
    }

    // Builds an equal record on each call, so the restore test can compare the loaded macro with a
    // new copy instead of one that went through a model. The follower drives parameter 1 of slot
    // kHalf, with control values 0 and 1 mapped to 0.2 and 0.8.
    static MacroRecord Macro()
    {
        MacroRecord macro;
        macro.m_iMacroId = kMacro;
        macro.m_iMacroOrder = 2;
        FollowerMapping follower;
        follower.m_iModuleId = kHalf;
        follower.m_iFollowerParam = 1;
        follower.m_vPoints = {{0.0f, 0.2f}, {1.0f, 0.8f}};
        follower.m_iMappingMode = 1;
        macro.m_vFollowers = {follower};
        macro.m_Metadata.m_sName = "Tone";
        macro.m_Metadata.m_bControlIsBipolar = true;
        return macro;
    }

    // Two loaded positions (one with a chunk of its own), a slot whose plug-in
    // did not load with its pending chunk, one macro.
    std::string SaveChain()
    {
        Make(m_Saved);
        FakeEffect& model = *m_Saved.model;
        EXPECT_TRUE(model.SetSubPlugin("chk", "Default", kChunks, false, false, 0));
        EXPECT_TRUE(model.SetSubPlugin("half", "Default", kHalf, false, false, 0));
        EXPECT_FALSE(model.SetSubPlugin("gone", "Default", kGone, false, false, 0));
        model.SetSlotStateBytes(kChunks, {'s', 't', 'a', 't', 'e'});
        // The load into this slot failed, so its chunk is put in by hand through the state access,
        // and the save has to carry it along.
        CQuorvelModelWithEngineStateAccess(model).SetPendingSubPluginChunk(kGone, "pending");
        model.UpsertMacro(Macro());
        CQuorvelMainQueue::Pump();
        std::string keep;
        void* pData = nullptr;
        // The bytes are returned by value from keep, so the caller's copy does not depend on
        // m_Saved or on pData.
        EXPECT_GT(GetChunkForHost(model, keep, &pData), 0);
        return keep;
    }

    Instance m_Saved;
    Instance m_Fresh;
};

TEST_F(MultiEngineChunk, AChainComesBackInAFreshInstance)
{
    // GTEST_SKIP returns from the test body, so no instance is made and TearDown finds null
    // pointers.
    if constexpr (!kStateCapturesHostDetails || !kStateCapturesParameterMapping)
        GTEST_SKIP() << "the shipped builds save no chain";
    const std::string bytes = SaveChain();
    Make(m_Fresh);
    FakeEffect& fresh = *m_Fresh.model;
    ASSERT_EQ(SetChunkFromHost(fresh, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    CQuorvelMainQueue::Pump();

    const std::vector<CQuorvelHWSubSystem> positions = m_Fresh.engine->GetPositions();
    EXPECT_EQ(positions[kChunks].m_sPluginId, "chk");
    EXPECT_EQ(positions[kHalf].m_sPluginId, "half");
    // An id could come back without its plug-in, so the handle is checked too: -1 would mean that
    // nothing is loaded in the slot.
    EXPECT_NE(positions[kChunks].m_iHandle, -1);
    EXPECT_NE(positions[kHalf].m_iHandle, -1);
    EXPECT_EQ(fresh.GetSlotPluginId(kGone), "gone");
    const CQuorvelModel::Bytes vState = m_Fresh.engine->SlotGetState(kChunks);
    EXPECT_EQ(std::string(vState.begin(), vState.end()), "state");
    EXPECT_EQ(CQuorvelModelWithEngineStateAccess(fresh).GetSubPluginChunk(kGone), "pending");
    ASSERT_EQ(fresh.GetAllMacros().size(), 1u);
    EXPECT_EQ(fresh.GetAllMacros()[0], Macro());
    EXPECT_EQ(m_Fresh.engine->GetParameterLabel(kMacro, 8), "%");
}

TEST_F(MultiEngineChunk, TheShippedBuildsSaveNoChain)
{
    if constexpr (kStateCapturesHostDetails)
        GTEST_SKIP() << "the switched-on tree saves the chain";
    const std::string bytes = SaveChain();
    const std::optional<Quorvel::InternalChunk> chunk = LoadChunkData(bytes, true);
    ASSERT_TRUE(chunk.has_value());
    // Without this check an empty state list would pass the loop below with nothing tested.
    ASSERT_FALSE(chunk->states.empty());
    for (const Quorvel::Snapshot& state : chunk->states)
    {
        ASSERT_TRUE(state.processState && state.processState->processDetails);
        EXPECT_EQ(state.processState->processDetails->hostDetails, nullptr);
        EXPECT_FALSE(state.processState->processDetails->parameterMapping.has_value());
    }
}

// A saved chain's plug-in loads into its position with the Project's program
// context, the word program selection hands its slot loads, and so reaches
// the Project's slot hook; a plug-in that does not load reaches no hook.
TEST_F(MultiEngineChunk, ASavedSubPluginLoadHandsTheProgramContextToTheSlotHook)
{
    // Applies a hand-built record instead of a host chunk, so this test depends on no build switch
    // and has no skip.
    Make(m_Fresh);
    FakeEffect& model = *m_Fresh.model;
    CQuorvelTestProject& project = InstallTestProject(model);
    // Drops the calls logged so far, so the count below covers the apply alone.
    project.Clear();

    ProcessDetailsRecord details;
    details.hostDetails = std::make_unique<QsxHostDetailsRecord>();
    details.hostDetails->subPlugins.emplace_back(kChunks, "chk", "Default", "state");
    details.hostDetails->subPlugins.emplace_back(kGone, "gone", "Default", "pending");
    CQuorvelModelWithEngineStateAccess access(model);
    ApplyProcessDetails(details, access);
    CQuorvelMainQueue::Pump();

    EXPECT_EQ(m_Fresh.engine->GetPositions()[kChunks].m_sPluginId, "chk");
    // Two plug-ins were applied but one call is expected, because slot kChunks loads and slot
    // kGone does not.
    ASSERT_EQ(project.Count("OnSubPluginSlotChanged"), 1);
    const CQuorvelTestProject::Consult consult = project.Last("OnSubPluginSlotChanged");
    EXPECT_EQ(consult.m_vArgs, (std::vector<std::int64_t>{kChunks, project.ContextWord()}));
    EXPECT_EQ(consult.m_pModel, &model);
    // The failed load keeps the chunk it was given as pending, so it is not lost with the plug-in.
    EXPECT_EQ(access.GetSubPluginChunk(kGone), "pending");
}

}  // namespace
