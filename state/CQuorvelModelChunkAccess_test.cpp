// The chunk roads on the engine-backed model: what getChunk saves, setChunk
// reads back into a fresh model, and a refused chunk leaves alone.
#include "state/CQuorvelModelChunkAccess.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "platform/QuorvelAlerts.h"
#include "state/HostChunk.h"
#include "state/ParameterDifferenceReport.h"

namespace {

// Saves from the fixture's model and loads into a separately built one, so that a value found
// after the load can only have come through the chunk bytes.
class ModelChunk : public ModelWithEngineFixture
{
protected:
    // A second model beside the fixture's, set up the same way.
    struct Fresh {
        PluginFormatSettings settings;
        std::unique_ptr<CQuorvelEngine> engine;
        std::unique_ptr<FakeEffect> model;
    };
    // Brings a model to the state where it can take a chunk: parameters and engine first, then one
    // program, then the queued work. Tests that need different host settings pass them in; the
    // rest use the defaults.
    Fresh MakeFresh(PluginFormatSettings settings)
    {
        Fresh fresh;
        fresh.settings = settings;
        fresh.model = std::make_unique<FakeEffect>(settings);
        fresh.model->SetNumParameters(kParameterCount);
        fresh.engine = std::make_unique<CQuorvelEngine>(0, &fresh.settings, 0);
        fresh.engine->SetChannelCounts(2, 2);
        fresh.model->AttachEngine(fresh.engine.get());
        fresh.model->SetProgramCount(1);
        fresh.model->SetCurrentProgram(0);
        CQuorvelMainQueue::Pump();
        // The restoring flag is the undo gate that construction holds. It is released only after
        // the queue has run, and the slots are filled last, so they hold the finished starting
        // state.
        fresh.model->SetRestoringState(false);
        fresh.model->StoreSnapshotInEverySlot();
        return fresh;
    }

    // The order matters: background work ends before the model it uses goes away, and the model,
    // which was given a raw pointer to the engine, is destroyed before that engine.
    static void StopFresh(Fresh& fresh)
    {
        fresh.model->StopBackgroundWork();
        fresh.model.reset();
        fresh.engine.reset();
    }

    // Also checks the contract of the save entry: the pointer handed to the host is the buffer
    // inside `keep`, and the returned size is that buffer's length. Callers get the string itself,
    // as pData means nothing once `keep` is gone.
    static std::string Save(FakeEffect& model)
    {
        std::string keep;
        void* pData = nullptr;
        const int32_t size = GetChunkForHost(model, keep, &pData);
        EXPECT_EQ(pData, keep.data());
        EXPECT_EQ(static_cast<std::size_t>(size), keep.size());
        return keep;
    }
};

}  // namespace

TEST_F(ModelChunk, ValuesAndFamiliesSurviveAFreshInstanceInHostModes2And5)
{
    for (int hostMode : {kHostModeOrdinary, kHostModeMakerHost}) {
        PluginFormatSettings settings;
        settings.m_iHostMode = hostMode;
        // Undo is switched off together with the maker's host mode, so the second pass also covers
        // a load where ClearUndoHistory has nothing to do.
        settings.m_bUndoEnabled = hostMode != kHostModeMakerHost;
        FakeEffect& model = MakeModel(settings);
        model.StoreSnapshotInEverySlot();
        CQuorvelModelStateAccess view(model);
        // The values include both ends of the range, 0 and 1, so a load that dropped a zero as if
        // it were unset would show up unless the default were zero too.
        const float values[kParameterCount] = {0.2f, 1.0f, 0.75f, 0.0f};
        for (int32_t i = 0; i < kParameterCount; ++i)
            view.SetParameterValue(i, 1, values[i]);
        view.SetBypass(true);
        view.SetCurrentPresetUuid("5f0c1e2a-7b44-4a1e-9d3c-0a1b2c3d4e5f");
        view.SetMeterLayout("output", 3);
        view.SetMeterLayout("input", 1);
        view.SetSweetspotMeterCalibrateInputUnclicked(true);
        view.SetMidiAssignment(0, 1, false, 0.1f, 0.9f);
        view.SetMidiAssignment(2, 128, true, 0.0f, 1.0f);
        view.SetNumberField(7, 0);
        view.SetTextField("Lead vocal", 0);
        view.SetLockedParameters({1, 3});
        // Lets queued changes settle before the save, so that the bytes and the later comparisons
        // see the same model.
        CQuorvelMainQueue::Pump();

        const std::string bytes = Save(model);
        Quorvel::Data::Chunk::HostChunk envelope;
        ASSERT_TRUE(envelope.ParseFromString(bytes));
        // The compression field follows CompressChunks: 0, raw, for the maker's host and 1 for the
        // ordinary mode.
        EXPECT_EQ(envelope.data_compression(), hostMode == kHostModeMakerHost ? 0 : 1);

        Fresh fresh = MakeFresh(settings);
        // Drops alerts left from building the models; whatever is found after the load then
        // belongs to the load.
        QuorvelTakeRecordedAlerts();
        ASSERT_EQ(SetChunkFromHost(*fresh.model, bytes.data(), static_cast<int32_t>(bytes.size())), 1) << hostMode;
        CQuorvelMainQueue::Pump();
        EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());
        CQuorvelModelStateAccess read(*fresh.model);
        for (int32_t i = 0; i < kParameterCount; ++i) {
            EXPECT_FLOAT_EQ(fresh.model->GetParameterValue(i, 1), model.GetParameterValue(i, 1)) << i;
            // Row 1 is the host side, which the save reads. A load has to bring row 0 to the same
            // value too, so both rows of the fresh model are held against row 1 of the saved one.
            EXPECT_FLOAT_EQ(fresh.model->GetParameterValue(i, 0), model.GetParameterValue(i, 1)) << i;
        }
        EXPECT_TRUE(read.GetBypass());
        EXPECT_EQ(read.GetCurrentPresetUuid(), "5f0c1e2a-7b44-4a1e-9d3c-0a1b2c3d4e5f");
        EXPECT_EQ(read.GetMeterLayouts(), (std::map<std::string, int32_t>{{"input", 1}, {"output", 3}}));
        EXPECT_TRUE(read.GetSweetspotMeterCalibrateInputUnclicked());
        EXPECT_EQ(read.GetMidiAssignment(0).source, 1);
        EXPECT_FLOAT_EQ(read.GetMidiAssignment(0).rangeEnd, 0.9f);
        EXPECT_EQ(read.GetMidiAssignment(2).source, 128);
        EXPECT_TRUE(read.GetMidiAssignment(2).invert);
        EXPECT_EQ(read.GetNumberField(0), 7);
        EXPECT_EQ(read.GetTextField(0), "Lead vocal");
        EXPECT_EQ(read.GetLockedParameters(), (std::set<int32_t>{1, 3}));
        EXPECT_EQ(fresh.model->GetSlotVisitedFlags(), model.GetSlotVisitedFlags());
        EXPECT_EQ(CQuorvelModelWithEngineStateAccess(*fresh.model).GetStoredState(),
                  CQuorvelModelWithEngineStateAccess(model).GetStoredState());
        StopFresh(fresh);
        // The fixture's model is rebuilt for the next host mode. SetUp follows TearDown directly,
        // which leaves the fixture standing for the TearDown that the test framework runs at the
        // end.
        TearDown();
        SetUp();
    }
}

TEST_F(ModelChunk, LoadEmptiesTheUndoHistoryAndARefusedChunkKeepsIt)
{
    FakeEffect& model = MakeModel();
    model.StoreSnapshotInEverySlot();
    const std::string good = Save(model);
    CQuorvelModelStateAccess view(model);
    view.SetParameterValue(0, 1, 0.9f);
    model.RecordUndoSnapshot();
    view.SetParameterValue(0, 1, 0.1f);
    model.RecordUndoSnapshot();
    // Two recorded snapshots, 0.9 and then 0.1, give the refused loads something to destroy: both
    // the history size and the current 0.1 are checked after each one.
    ASSERT_EQ(model.GetUndoHistorySize(), 2);

    Quorvel::Data::Chunk::HostChunk newer;
    ASSERT_TRUE(newer.ParseFromString(good));
    newer.mutable_chunk_version_number()->set_major(2);
    // Three ways to be refused: a well-formed envelope with major version 2, bytes that are no
    // envelope, and no bytes.
    const std::string refused[] = {newer.SerializeAsString(), std::string("garbage"), std::string()};
    for (const std::string& bytes : refused) {
        EXPECT_EQ(SetChunkFromHost(model, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        EXPECT_EQ(model.GetUndoHistorySize(), 2);
        EXPECT_FLOAT_EQ(model.GetParameterValue(0, 1), 0.1f);
    }
    // A null pointer must be turned down even when the size claims 10 bytes.
    EXPECT_EQ(SetChunkFromHost(model, nullptr, 10), 0);

    EXPECT_EQ(SetChunkFromHost(model, good.data(), static_cast<int32_t>(good.size())), 1);
    // Position -1 with size 0 is the empty history; with no entries there is nothing to step to in
    // either direction.
    EXPECT_EQ(model.GetUndoPosition(), -1);
    EXPECT_EQ(model.GetUndoHistorySize(), 0);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(model.CanRedo());
    QuorvelTakeRecordedAlerts();
}

TEST_F(ModelChunk, ClearUndoHistoryDoesNothingWhileUndoIsOff)
{
    PluginFormatSettings settings;
    settings.m_bUndoEnabled = false;
    FakeEffect& model = MakeModel(settings);
    model.StoreSnapshotInEverySlot();
    model.RecordUndoSnapshot();
    // The size is taken after the recording attempt and only compared with itself, so the test
    // holds whatever recording does while undo is off.
    const int32_t size = model.GetUndoHistorySize();
    ClearUndoHistory(model);
    EXPECT_EQ(model.GetUndoHistorySize(), size);
}

TEST_F(ModelChunk, DifferenceReportOfTheEngineBackedModel)
{
    FakeEffect& model = MakeModel();
    CQuorvelMainQueue::Pump();
    std::vector<std::string> lines = ParameterDifferencesOf(model);
    // One heading line plus one line per parameter, so parameter 0 is reported at lines[1].
    ASSERT_EQ(lines.size(), 1u + kParameterCount);
    EXPECT_EQ(lines[0], "In plugin : Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(lines[1], "Not Implemented (" + model.GetParameterName(0, 1000) + ")");

    model.SetParameterBySource(0, 1, 0.9f);  // the host side only: row 0 keeps the old value
    lines = ParameterDifferencesOf(model);
    EXPECT_EQ(lines[1], "Not Implemented (" + model.GetParameterName(0, 1000) + ")" + kParameterDiffersMarker);
    // Without a model the call has to return quietly; reaching the end of the test is the check.
    PrintParameterDifferences(nullptr);
}

TEST_F(ModelChunk, DifferenceReportTakesTheProjectsNameBeforeTheEngines)
{
    FakeEffect& model = MakeModel();
    CQuorvelTestProject& project = InstallTestProject(model);
    // Clears the project's record first, so that the call looked up below comes from the report
    // and not from the setup.
    project.Clear();
    const std::vector<std::string> lines = ParameterDifferencesOf(model);
    ASSERT_EQ(lines.size(), 1u + kParameterCount);
    EXPECT_EQ(lines[1], "project text (" + model.GetParameterName(0, 1000) + ")");
    // The last request is for the last parameter, with a text length of 100: the report walks the
    // parameters in ascending order.
    EXPECT_EQ(project.Last("GetParameterText").m_vArgs, (std::vector<std::int64_t>{kParameterCount - 1, 100}));
}

// A NaN the host sent through setParameter must not make the project's chunk
// one that the next load refuses: the saved value is the parameter's default.
TEST_F(ModelChunk, ANaNFromTheHostStillSavesALoadableChunk)
{
    FakeEffect& model = MakeModel();
    model.StoreSnapshotInEverySlot();
    model.SetParameterBySource(1, 1, 0.8f);
    model.SetParameterBySource(0, 1, std::numeric_limits<float>::quiet_NaN());
    CQuorvelMainQueue::Pump();
    const std::string bytes = Save(model);

    Fresh fresh = MakeFresh(PluginFormatSettings());
    QuorvelTakeRecordedAlerts();
    ASSERT_EQ(SetChunkFromHost(*fresh.model, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    CQuorvelMainQueue::Pump();
    EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());
    EXPECT_FLOAT_EQ(fresh.model->GetParameterValue(0, 1), model.GetParameterDefault(0));
    // Parameter 1 was set before the NaN arrived, and its 0.8 shows that only the bad value was
    // replaced.
    EXPECT_FLOAT_EQ(fresh.model->GetParameterValue(1, 1), 0.8f);
    StopFresh(fresh);
}

// A project saved by a later version, with one MIDI assignment and one locked
// index this build has no room for: every other value and entry loads, and only
// those entries are skipped.
TEST_F(ModelChunk, SingleBadEntriesAreSkippedAndEverythingElseLoads)
{
    FakeEffect& model = MakeModel();
    model.StoreSnapshotInEverySlot();
    CQuorvelModelStateAccess view(model);
    const float values[kParameterCount] = {0.2f, 1.0f, 0.75f, 0.0f};
    for (int32_t i = 0; i < kParameterCount; ++i)
        view.SetParameterValue(i, 1, values[i]);
    view.SetMidiAssignment(0, 1, false, 0.1f, 0.9f);
    view.SetMidiAssignment(2, 128, true, 0.0f, 1.0f);
    view.SetLockedParameters({1, 3});
    CQuorvelMainQueue::Pump();
    // Unwraps a real save down to its inner message, so the bad entries sit among good ones and
    // the chunk is otherwise what this build writes.
    const std::optional<Quorvel::Data::Chunk::HostChunk> saved = ParseHostChunk(Save(model));
    ASSERT_TRUE(saved);
    const ChunkData data = DecompressChunkData(*saved);
    Quorvel::Data::Chunk::InternalChunk state;
    ASSERT_TRUE(state.ParseFromString(data.data));

    // Three entries are out of range: parameter kParameterCount + 5 is past the last one,
    // controller 131 has no row here, and locked index -3 is negative. The second names the valid
    // parameter 1, so it must be its controller that gets it skipped.
    auto* later = state.mutable_midi()->add_midi_cc_settings();
    later->set_cc(7);
    later->set_parameter(kParameterCount + 5);
    later->set_rangeend(1.0f);
    auto* noRow = state.mutable_midi()->add_midi_cc_settings();
    noRow->set_cc(131);
    noRow->set_parameter(1);
    state.mutable_locked_state()->add_locked_plugin_parameters(-3);
    auto* details = state.mutable_states(0)->mutable_process_state()->mutable_process_details();
    // Program 5 does not exist in a model with one program, and "abcde" is no state that the model
    // produced. Neither may stop the load.
    details->set_active_program(5);
    details->set_stored_state("abcde");
    // Wrapped again with compression on, as an ordinary save would be, so the edited message takes
    // the normal load path.
    const std::string bytes = WrapInternalChunk(state.SerializeAsString(), true);

    Fresh fresh = MakeFresh(PluginFormatSettings());
    QuorvelTakeRecordedAlerts();
    ASSERT_EQ(SetChunkFromHost(*fresh.model, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    CQuorvelMainQueue::Pump();
    EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());
    CQuorvelModelStateAccess read(*fresh.model);
    for (int32_t i = 0; i < kParameterCount; ++i)
        EXPECT_FLOAT_EQ(fresh.model->GetParameterValue(i, 0), values[i]) << i;
    EXPECT_EQ(read.GetMidiAssignment(0).source, 1);
    EXPECT_FLOAT_EQ(read.GetMidiAssignment(0).rangeEnd, 0.9f);
    EXPECT_EQ(read.GetMidiAssignment(2).source, 128);
    // -1 means no controller: the entry for 131 left parameter 1 unassigned.
    EXPECT_EQ(read.GetMidiAssignment(1).source, -1);
    EXPECT_EQ(read.GetLockedParameters(), (std::set<int32_t>{1, 3}));
    // The fresh model stays on program 0, and its stored state equals that of the saved model
    // instead of the planted five bytes.
    EXPECT_EQ(read.GetCurrentProgram(), 0);
    EXPECT_EQ(CQuorvelModelWithEngineStateAccess(*fresh.model).GetStoredState(),
              CQuorvelModelWithEngineStateAccess(model).GetStoredState());
    StopFresh(fresh);
}
