// The internal chunk against a model: captured from the parameter model's
// state slots and the state families, applied back, and the whole road
// through the host chunk in host modes 2 and 5.
#include <gtest/gtest.h>

#include <limits>

#include "core/testing/CQuorvelTestModel.h"
#include "platform/QuorvelAlerts.h"
#include "state/HostChunk.h"
#include "state/InternalChunk.h"
#include "state/StateChunk.h"
#include "state/records/StateTestSupport.h"
#include "state/testing/BadChunks.h"
#include "state/testing/FakeStateModel.h"

using QuorvelStateTest::FakeStateModel;
using QuorvelStateTest::SameMessage;

namespace {

// State slots kept as messages, as the engine-backed model keeps them.
class SlotModel : public CQuorvelTestModel
{
public:
    // Settings is static because it runs for the base class before this class's members exist.
    // Every slot starts as an empty message that has not been visited.
    explicit SlotModel(std::int32_t iSlots = 1)
        : CQuorvelTestModel(Settings(iSlots)), m_vSlots(iSlots), m_vVisited(iSlots, false)
    {
    }

    static PluginFormatSettings Settings(std::int32_t iSlots)
    {
        PluginFormatSettings settings;
        settings.m_iSlotCount = iSlots;
        return settings;
    }

    std::int32_t GetCurrentStateSlot() const override { return m_iCurrent; }
    // Each record is built for one visit and destroyed after it, so a visitor must copy what it
    // wants to keep.
    void ForEachStateSlot(const std::function<void(const SnapshotRecord&, bool)>& fnVisit) override
    {
        for (std::size_t i = 0; i < m_vSlots.size(); ++i) {
            SnapshotRecord record;
            SnapshotFromMessage(record, m_vSlots[i], false);
            fnVisit(record, static_cast<std::int32_t>(i) == m_iCurrent);
        }
    }
    std::vector<bool> GetSlotVisitedFlags() override { return m_vVisited; }
    void SetSlotVisitedFlags(const std::vector<bool>& vVisited) override { m_vVisited = vVisited; }
    void LoadStateSlotsFromMessages(const std::vector<Quorvel::Data::Snapshot::Snapshot>& vMessages,
                                    std::int32_t iCurrent) override
    {
        // Messages beyond the slot count are dropped, and slots without a message keep what they
        // had.
        for (std::size_t i = 0; i < vMessages.size() && i < m_vSlots.size(); ++i)
            m_vSlots[i] = vMessages[i];
        m_iCurrent = iCurrent;
        // Counts calls, not slots: three states loaded together add one.
        ++m_iSlotLoads;
    }

    std::vector<Quorvel::Data::Snapshot::Snapshot> m_vSlots;
    std::vector<bool> m_vVisited;
    std::int32_t m_iCurrent = 0;
    std::int32_t m_iSlotLoads = 0;
};

// The two models behind the chunk roads; the undo history is a counter here.
class TestChunkAccess : public IStateChunkModel
{
public:
    TestChunkAccess(SlotModel& slots, FakeStateModel& state) : m_Slots(slots), m_State(state) {}

    // Host mode 5 saves uncompressed, so running modes 2 and 5 covers both encodings.
    bool CompressChunks() const override { return m_State.GetHostMode() != 5; }
    bool IsMultiModule() const override { return m_State.IsMultiModule(); }
    Quorvel::InternalChunkLimits ChunkLimits() const override
    {
        // Filled by position: state count, parameter count, program count.
        return {m_Slots.GetFormatSettings().m_iSlotCount, m_State.GetNumParameters(), m_State.GetNumPrograms()};
    }
    Quorvel::InternalChunk ChunkFromModel() const override
    {
        Quorvel::InternalChunk chunk;
        chunk.PopulateMessage(m_Slots, m_State);
        return chunk;
    }
    void ApplyChunk(const Quorvel::InternalChunk& chunk) override
    {
        // The count starts at 3 and drops to 0 only here, so a test can tell an applied chunk from
        // a refused one.
        m_iUndoEntries = 0;
        chunk.ApplyInternalChunk(m_Slots, m_State);
    }
    // Neither this nor ReadStateChunk accepts anything, so what these tests load arrives through
    // ApplyChunk.
    bool RecognisesStateChunk(const google::protobuf::Message&, const google::protobuf::Message&) override
    {
        return false;
    }
    bool ReadStateChunk(const google::protobuf::Message&, const google::protobuf::Message&, bool) override
    {
        return false;
    }

    SlotModel& m_Slots;
    FakeStateModel& m_State;
    int m_iUndoEntries = 3;
};

// A model with something set in every family the chunk carries.
void FillModel(FakeStateModel& state, SlotModel& slots)
{
    state.values = {0.25f, 0.6f, 0.0f, 1.0f};
    state.bypass = true;
    state.smoothBypass = true;
    state.currentProgram = 0;
    // The length is given because the bytes contain zeros; without it the string would end at the
    // first one and be empty. Eight bytes make two whole 32-bit words, and a stored state that is
    // not whole words would be skipped on apply.
    state.storedState = std::string("\0\1\0\0\xff\0\0\0", 8);
    state.presetUuid = "5f0c1e2a-7b44-4a1e-9d3c-0a1b2c3d4e5f";
    state.windowWidth = 640;
    state.windowHeight = 480;
    // In the order south, west, east, so only the west panel shows.
    state.panels = {false, true, false};
    state.meterLayouts = {{"output", 3}, {"input", 1}, {"gain", 2}};
    state.calibrationFlag = false;
    // The fields are source, last value, invert, range start and range end. Entry 1 follows
    // controller 1 over 0.1 to 0.9, and entry 3 follows pitch bend (128) inverted over the full
    // range.
    state.midi[1] = {1, 0.0f, false, 0.1f, 0.9f};
    state.midi[3] = {128, 0.0f, true, 0.0f, 1.0f};
    state.numberFields[0] = 7;
    state.textFields[0] = "Lead vocal";
    state.favourite = true;
    state.valueList = {"Bass", "Drums"};
    state.mainOutSelected = true;
    state.stateString = "a1b2";
    state.lockedParameters = {1, 3};
    state.lockedExt = {11};
    // One flag for a single slot; tests with more slots replace the list after this call.
    slots.m_vVisited = {true};
}

}  // namespace

// The three preset ids differ, so each one shows where its state came from. Slot 1's stored
// message is left empty, which means the id expected in states[1] can only come from the live
// model.
TEST(InternalChunkModel, PopulateTakesTheLiveStateForTheCurrentSlotAndStoredCopiesForTheOthers)
{
    SlotModel slots(3);
    FakeStateModel state;
    FillModel(state, slots);
    slots.m_vSlots[0].set_preset_uuid("stored zero");
    slots.m_vSlots[2].set_preset_uuid("stored two");
    slots.m_iCurrent = 1;
    slots.m_vVisited = {true, true, false};

    Quorvel::InternalChunk chunk;
    chunk.PopulateMessage(slots, state);
    ASSERT_EQ(chunk.states.size(), 3u);
    EXPECT_EQ(chunk.activeState, 1);
    EXPECT_EQ(chunk.states[0].presetUuid, "stored zero");
    EXPECT_EQ(chunk.states[1].presetUuid, state.presetUuid);
    // Both levels may be null, so the test stops here rather than follow a null pointer on the
    // next line.
    ASSERT_TRUE(chunk.states[1].processState && chunk.states[1].processState->processDetails);
    EXPECT_EQ(chunk.states[1].processState->processDetails->stored_state, state.storedState);
    EXPECT_EQ(chunk.states[2].presetUuid, "stored two");
    EXPECT_EQ(chunk.visited, (std::vector<bool>{true, true, false}));
    ASSERT_TRUE(chunk.settings && chunk.midi && chunk.tarnelExtensions && chunk.metadata && chunk.lockedState);
    // The id is filled in by PluginMetadataFromBuild and owes nothing to the model's values.
    EXPECT_EQ(chunk.metadata->id, "wheg");
}

TEST(InternalChunkModel, RoundTripThroughTheHostChunkInHostModes2And5)
{
    for (int hostMode : {2, 5}) {
        SlotModel sourceSlots;
        FakeStateModel source;
        source.hostMode = hostMode;
        FillModel(source, sourceSlots);
        TestChunkAccess sourceAccess(sourceSlots, source);
        const std::string bytes = SaveStateChunk(sourceAccess);
        Quorvel::Data::Chunk::HostChunk envelope;
        ASSERT_TRUE(envelope.ParseFromString(bytes));
        EXPECT_EQ(envelope.data_compression(), hostMode == 5 ? 0 : 1);

        SlotModel slots;
        FakeStateModel target;
        TestChunkAccess access(slots, target);
        // Drops alerts recorded earlier, so the check after the load sees only what this load
        // raised.
        QuorvelTakeRecordedAlerts();
        ASSERT_EQ(SetChunkFromHost(access, bytes.data(), static_cast<int32_t>(bytes.size())), 1) << hostMode;
        EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());
        // Zero shows that the load reached ApplyChunk.
        EXPECT_EQ(access.m_iUndoEntries, 0);

        // Host-side values first, the host remap, then the same values as edits.
        std::vector<FakeStateModel::ParameterCall> expectedCalls;
        // A call is index, source, value. Source 1 is the host side and source 0 an edit; the
        // entry {-1, -1, 0} stands for the remap. Four parameters make 4 + 1 + 4 = 9 calls, and
        // the comparison fixes their order.
        for (int32_t i = 0; i < 4; ++i)
            expectedCalls.push_back({i, 1, source.values[i]});
        expectedCalls.push_back({-1, -1, 0.0f});
        for (int32_t i = 0; i < 4; ++i)
            expectedCalls.push_back({i, 0, source.values[i]});
        EXPECT_EQ(target.parameterCalls, expectedCalls);
        EXPECT_EQ(target.values, source.values);
        EXPECT_TRUE(target.bypass);
        EXPECT_TRUE(target.smoothBypass);
        EXPECT_EQ(target.currentProgram, 0);
        EXPECT_EQ(target.storedState, source.storedState);
        EXPECT_EQ(target.presetUuid, source.presetUuid);
        EXPECT_EQ(target.windowWidth, 640);
        EXPECT_EQ(target.windowHeight, 480);
        EXPECT_EQ(target.panels, source.panels);
        EXPECT_EQ(target.meterLayouts, source.meterLayouts);
        EXPECT_FALSE(target.calibrationFlag);
        EXPECT_EQ(target.midi[1].source, 1);
        EXPECT_FLOAT_EQ(target.midi[1].rangeStart, 0.1f);
        EXPECT_FLOAT_EQ(target.midi[1].rangeEnd, 0.9f);
        EXPECT_EQ(target.midi[3].source, 128);
        EXPECT_TRUE(target.midi[3].invert);
        // FillModel leaves entry 0 unassigned, and it has to arrive that way.
        EXPECT_EQ(target.midi[0].source, -1);
        EXPECT_EQ(target.numberFields[0], 7);
        EXPECT_EQ(target.textFields[0], "Lead vocal");
        EXPECT_TRUE(target.favourite);
        EXPECT_EQ(target.valueList, source.valueList);
        EXPECT_TRUE(target.mainOutSelected);
        EXPECT_EQ(target.stateString, "a1b2");
        EXPECT_EQ(target.lockedParameters, source.lockedParameters);
        EXPECT_EQ(target.lockedExt, source.lockedExt);
        EXPECT_EQ(slots.m_vVisited, std::vector<bool>{true});
        EXPECT_EQ(slots.m_iSlotLoads, 1);
        // The source's own slot message was never filled, so this id comes from the live state
        // that was saved in its place.
        EXPECT_EQ(slots.m_vSlots[0].preset_uuid(), source.presetUuid);
    }
}

// Several states with the second one active: the model takes every stored
// state, the active index, and the active state's values and preset.
TEST(InternalChunkModel, ASeveralStateChunkAppliesTheActiveStateItNames)
{
    SlotModel sourceSlots(3);
    FakeStateModel source;
    FillModel(source, sourceSlots);
    sourceSlots.m_vSlots[0].set_preset_uuid("stored zero");
    // Gives state 0 a parameter count but no values, so applying it by mistake would show as
    // defaults in the target.
    sourceSlots.m_vSlots[0].mutable_process_state()->mutable_process_details()->set_num_params(4);
    sourceSlots.m_vSlots[2].set_preset_uuid("stored two");
    sourceSlots.m_iCurrent = 1;
    sourceSlots.m_vVisited = {true, true, false};
    // The temporary access refers to the two models and is needed only while this statement runs.
    const std::string bytes = SaveStateChunk(TestChunkAccess(sourceSlots, source));

    SlotModel slots(3);
    FakeStateModel target;
    // 0.5 occurs nowhere among the source values 0.25, 0.6, 0 and 1, so a parameter left at its
    // default cannot pass for a restored one.
    target.defaults = {0.5f, 0.5f, 0.5f, 0.5f};
    TestChunkAccess access(slots, target);
    QuorvelTakeRecordedAlerts();
    ASSERT_EQ(SetChunkFromHost(access, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());
    EXPECT_EQ(slots.m_iCurrent, 1);
    EXPECT_EQ(slots.m_vVisited, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(slots.m_vSlots[0].preset_uuid(), "stored zero");
    // Slot 1 was current when saved, so its stored copy now holds what was live in the source.
    EXPECT_EQ(slots.m_vSlots[1].preset_uuid(), source.presetUuid);
    EXPECT_EQ(slots.m_vSlots[2].preset_uuid(), "stored two");
    // The live values of the active state, not state 0's defaults.
    EXPECT_EQ(target.values, source.values);
    EXPECT_EQ(target.presetUuid, source.presetUuid);
    EXPECT_EQ(target.storedState, source.storedState);
}

TEST(InternalChunkModel, EmptyStateListAppliesTheFamiliesButNoSlots)
{
    SlotModel sourceSlots;
    FakeStateModel source;
    FillModel(source, sourceSlots);
    Quorvel::InternalChunk chunk;
    chunk.PopulateMessage(sourceSlots, source);
    // Only the states go; the visited flags and families stay in the chunk, which shows that the
    // flags are skipped together with the slots.
    chunk.states.clear();

    SlotModel slots;
    // The chunk carries true for this slot, so a flag still false afterwards was not written.
    slots.m_vVisited = {false};
    FakeStateModel target;
    chunk.ApplyInternalChunk(slots, target);
    EXPECT_EQ(slots.m_iSlotLoads, 0);
    EXPECT_EQ(slots.m_vVisited, std::vector<bool>{false});
    EXPECT_TRUE(target.parameterCalls.empty());
    EXPECT_EQ(target.windowWidth, 640);
    EXPECT_EQ(target.midi[3].source, 128);
    EXPECT_EQ(target.textFields[0], "Lead vocal");
    EXPECT_EQ(target.lockedParameters, source.lockedParameters);
}

TEST(InternalChunkModel, AbsentLockedStateLeavesTheLocksAndAnEmptyOneClearsThem)
{
    SlotModel slots;
    FakeStateModel target;
    target.lockedParameters = {2};
    Quorvel::InternalChunk chunk;
    // A default chunk has no states and only null families, so applying it changes nothing.
    chunk.ApplyInternalChunk(slots, target);
    EXPECT_EQ(target.lockedParameters, std::set<int32_t>{2});
    // The record now exists but names no locks, which replaces the model's set with an empty one.
    chunk.lockedState = std::make_unique<LockedStateRecord>();
    chunk.ApplyInternalChunk(slots, target);
    EXPECT_TRUE(target.lockedParameters.empty());
}

TEST(InternalChunkModel, RefusedChunkLeavesSlotsFamiliesAndUndoAlone)
{
    SlotModel sourceSlots;
    FakeStateModel source;
    FillModel(source, sourceSlots);
    // A saved NaN: the saver never writes one, so it is put into the message.
    Quorvel::Data::Chunk::InternalChunk state =
        QuorvelChunkTest::InternalOf(SaveStateChunk(TestChunkAccess(sourceSlots, source)));
    // One bad value among otherwise valid data: the message still parses, and FindParameterFault
    // is what refuses it.
    state.mutable_states(0)->mutable_process_state()->mutable_process_details()->mutable_parameters(2)->set_value(
        std::numeric_limits<float>::quiet_NaN());
    const std::string bytes = WrapInternalChunk(state.SerializeAsString(), true);

    SlotModel slots;
    FakeStateModel target;
    // The chunk carries a width of 640, so 10 still standing at the end shows that no family was
    // applied ahead of the refusal.
    target.windowWidth = 10;
    TestChunkAccess access(slots, target);
    EXPECT_EQ(SetChunkFromHost(access, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    // Still the starting count, so ApplyChunk was never called: the whole chunk is refused before
    // any part of it is used.
    EXPECT_EQ(access.m_iUndoEntries, 3);
    EXPECT_EQ(slots.m_iSlotLoads, 0);
    EXPECT_TRUE(target.parameterCalls.empty());
    EXPECT_EQ(target.windowWidth, 10);
    // The refusal is reported once, not once per family or state.
    EXPECT_EQ(QuorvelTakeRecordedAlerts().size(), 1u);
}
