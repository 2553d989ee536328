/*
 * Checks saving and loading of state chunks from end to end, with a fake model whose whole state
 * is one internal-chunk message. A chunk is made either by the real save or by wrapping chosen
 * bytes in an envelope, then loaded into a fake that counts applies, undo entries and Project
 * calls. A refusal must leave those counts and the state as they were, and show the expected
 * warning. Warnings are collected in a shared record that reading empties, so tests drain it
 * before the step whose warnings they examine.
 */
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "Quorvel.Data.Chunk.pb.h"
#include "platform/QuorvelAlerts.h"
#include "state/ChunkTestSupport.h"
#include "state/HostChunk.h"
#include "state/records/StateTestSupport.h"
#include "state/ZstdFrame.h"

using Quorvel::Data::Chunk::HostChunk;
using InternalChunkMessage = Quorvel::Data::Chunk::InternalChunk;
using QuorvelStateTest::FromText;
using QuorvelStateTest::SameMessage;

namespace {

// Every family, with the values a round trip must keep: a stored state with
// zero bytes inside, MIDI sources 1 and 128, meter layouts out of name order.
const char* kRichState = R"(
  states {
    preset_uuid: "5f0c1e2a-7b44-4a1e-9d3c-0a1b2c3d4e5f"
    process_state {
      process_details {
        parameters { index: 0 value: 0.25 }
        parameters { index: 1 value: 0.6 }
        parameters { index: 2 value: -1 }
        parameters { index: 3 value: 1 }
        stored_state: "\000\001\000\000\377\000\000\000"
        num_params: 4
        bypass: true
        smooth_bypass: true
        active_program: 0
      }
      extended_features {
        extended_features_parameters { index: 10 value: 0.5 }
        extended_features_parameters { index: 12 value: 0 }
      }
    }
  }
  visited: true
  plugin_settings {
    window_size_x: 640
    window_size_y: 480
    show_west_panel: true
    extended_features_meter_layout { name: "output" value: 3 }
    extended_features_meter_layout { name: "input" value: 1 }
    sweetspot_meter_calibrate_input_unclicked: true
  }
  midi {
    midi_cc_settings { CC: 1 Parameter: 2 RangeStart: 0.1 RangeEnd: 0.9 }
    midi_cc_settings { CC: 128 Invert: true Parameter: 3 RangeEnd: 1 }
  }
  tarnel_extensions {
    track_number: 7
    track_name: "Lead vocal"
    favourite_track: true
    favourite_limited_tracks: "Bass"
    favourite_limited_tracks: "Drums"
    main_out_volume_selected: true
    main_out_volume_uuid: "a1b2"
  }
  locked_state {
    locked_plugin_parameters: 1
    locked_plugin_parameters: 3
    locked_extended_features_parameters: 11
  }
)";

// Stands in for the model: its whole state is one internal-chunk message.
class FakeChunkModel : public IStateChunkModel {
public:
    // The flag affects saving alone: in host mode 5 the fake asks for uncompressed chunks. Loading
    // goes by what the envelope says, so a default fake can read either kind.
    explicit FakeChunkModel(bool bHostMode5 = false) : m_bHostMode5(bHostMode5) {}

    bool CompressChunks() const override { return !m_bHostMode5; }
    bool IsMultiModule() const override { return false; }
    // RichState just fits these limits: a second state, or an active state of 1, is already out of
    // range. The refusal cases depend on that.
    Quorvel::InternalChunkLimits ChunkLimits() const override { return {1, 4, 1}; }
    Quorvel::InternalChunk ChunkFromModel() const override
    {
        Quorvel::InternalChunk chunk;
        chunk.InternalChunkFromMessage(m_State, false);
        return chunk;
    }
    // Follows the order of the real contract: the undo history goes first, then the state is
    // replaced as a whole. Metadata is dropped so that the result can be compared directly with
    // RichState, which has none.
    void ApplyChunk(const Quorvel::InternalChunk& chunk) override
    {
        m_iUndoEntries = 0;
        InternalChunkMessage applied = chunk.InternalChunkToMessage();
        applied.clear_plugin_metadata();  // never applied to the model
        m_State = applied;
        ++m_iApplied;
    }
    // A Project of the fake: recognises only when told, then answers the read.
    bool RecognisesStateChunk(const google::protobuf::Message& state, const google::protobuf::Message& reference) override
    {
        m_vAsked.push_back("recognise " + state.GetTypeName() + " " + reference.GetTypeName());
        // Kept as serialised copies, since the messages passed in belong to the caller and need
        // not outlive the call.
        m_sReference = reference.SerializeAsString();
        return m_bRecognises;
    }
    bool ReadStateChunk(const google::protobuf::Message& state, const google::protobuf::Message&, bool recognised) override
    {
        m_vAsked.push_back(std::string("read ") + (recognised ? "recognised" : "unrecognised"));
        m_sRead = state.SerializeAsString();
        return m_bReads;
    }
    bool m_bRecognises = false;
    bool m_bReads = false;
    std::vector<std::string> m_vAsked;
    std::string m_sReference, m_sRead;

    InternalChunkMessage m_State;
    // Starts above zero so that the two outcomes can be told apart: 3 after a refusal, 0 after an
    // apply.
    int m_iUndoEntries = 3;
    int m_iApplied = 0;
    bool m_bHostMode5;
};

std::string SaveFrom(const InternalChunkMessage& state, bool bHostMode5 = false)
{
    FakeChunkModel model(bHostMode5);
    model.m_State = state;
    return SaveStateChunk(model);
}

// An envelope around arbitrary internal-chunk bytes.
std::string EnvelopeAround(const std::string& internalBytes, int compression = 0)
{
    HostChunk chunk = MakeHostChunk();
    chunk.set_data_compression(static_cast<HostChunk::Compression>(compression));
    chunk.set_data(compression == 1 ? *QuorvelZstd::CompressFrame(internalBytes, 3) : internalBytes);
    return chunk.SerializeAsString();
}

InternalChunkMessage RichState()
{
    return FromText<InternalChunkMessage>(kRichState);
}

// Returns the messages shown since the last call and empties the record, so a second call straight
// after gives nothing. The title and kind of each alert are checked on the way, which spares the
// tests from doing it.
std::vector<std::string> AlertTexts()
{
    std::vector<std::string> texts;
    for (const QuorvelAlertRecord& alert : QuorvelTakeRecordedAlerts()) {
        EXPECT_EQ(alert.title, "Pultavo 1 KRV Mosk Tev Comp");
        EXPECT_EQ(alert.kind, 1);
        texts.push_back(alert.message);
    }
    return texts;
}

const std::string kNewerVersionWarning =
    "WARNING: This project is incompatible with the current version of the plug-in. It was saved with a version of "
    "the plug-in that is too new compared to what is currently running. Please make sure to update to the latest "
    "version or data will be lost.";

}  // namespace

TEST(StateChunk, RoundTripKeepsEveryFamilyInHostModes2And5)
{
    for (bool bHostMode5 : {false, true}) {
        const std::string bytes = SaveFrom(RichState(), bHostMode5);
        HostChunk envelope;
        ASSERT_TRUE(envelope.ParseFromString(bytes));
        EXPECT_EQ(envelope.data_compression(), bHostMode5 ? 0 : 1);

        // Made without host mode 5 in both rounds, which shows that an uncompressed chunk also
        // loads into a model that compresses its own.
        FakeChunkModel fresh;
        // Throws away warnings left by earlier steps, so the empty list expected below speaks for
        // this load alone.
        QuorvelTakeRecordedAlerts();
        EXPECT_EQ(LoadStateChunk(bytes, fresh), ChunkLoadResult::kLoaded);
        EXPECT_TRUE(AlertTexts().empty());
        EXPECT_TRUE(SameMessage(RichState(), fresh.m_State)) << "host mode " << (bHostMode5 ? 5 : 2);
        EXPECT_EQ(fresh.m_iUndoEntries, 0);
    }
}

TEST(StateChunk, SavedChunkCarriesThisModulesMetadata)
{
    // Read with LoadChunkData because the fake drops the metadata when it applies a chunk.
    // RichState carries none, so what is found here was added by the save.
    const std::optional<Quorvel::InternalChunk> chunk = LoadChunkData(SaveFrom(RichState()), false);
    ASSERT_TRUE(chunk && chunk->valid);
    EXPECT_EQ(chunk->metadata->id, "wheg");
    EXPECT_EQ(chunk->metadata->name, "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(chunk->metadata->version, "2.6.10");
}

TEST(StateChunk, TwoSavesDifferOnlyInTheUuid)
{
    HostChunk first, second;
    ASSERT_TRUE(first.ParseFromString(SaveFrom(RichState())));
    ASSERT_TRUE(second.ParseFromString(SaveFrom(RichState())));
    EXPECT_NE(first.uuid(), second.uuid());
    // With the uuid gone the rest must match byte for byte, so anything else that varied from save
    // to save would show here.
    first.clear_uuid();
    second.clear_uuid();
    EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
}

TEST(StateChunk, AcceptedVersions)
{
    struct Case {
        const char* what;
        bool present;
        int major, minor;
        bool warns;
    } cases[] = {
        {"missing version loads silently as 0.0.0", false, 0, 0, false},
        {"1.0.0", true, 1, 0, false},
        {"1.1.0 loads with the warning", true, 1, 1, true},
    };
    for (const Case& c : cases) {
        HostChunk envelope;
        ASSERT_TRUE(envelope.ParseFromString(SaveFrom(RichState())));
        // The saved chunk carries a version of its own. Removing it first gives the "missing"
        // case, and the other cases then set just the fields they name.
        envelope.clear_chunk_version_number();
        if (c.present) {
            envelope.mutable_chunk_version_number()->set_major(c.major);
            envelope.mutable_chunk_version_number()->set_minor(c.minor);
        }
        FakeChunkModel model;
        QuorvelTakeRecordedAlerts();
        EXPECT_EQ(LoadStateChunk(envelope.SerializeAsString(), model), ChunkLoadResult::kLoaded) << c.what;
        EXPECT_TRUE(SameMessage(RichState(), model.m_State)) << c.what;
        // The load succeeds in all three cases; the warning is the only difference, and it comes
        // with minor version 1 but not with 0 or with no version at all.
        EXPECT_EQ(AlertTexts(), c.warns ? std::vector<std::string>{kNewerVersionWarning} : std::vector<std::string>{})
            << c.what;
    }
}

TEST(StateChunk, EmptyDataLoadsAsTheModulesOwnAndChangesNothingButTheApply)
{
    FakeChunkModel model;
    model.m_State = RichState();
    QuorvelTakeRecordedAlerts();
    // Empty data is not a parse error: it passes the checks as a chunk without entries, and it is
    // still applied once.
    EXPECT_EQ(LoadStateChunk(EnvelopeAround(""), model), ChunkLoadResult::kLoaded);
    EXPECT_TRUE(AlertTexts().empty());
    // The fake replaces its state by what it is given; an empty chunk has no family.
    EXPECT_EQ(model.m_iApplied, 1);
    EXPECT_EQ(model.m_State.states_size(), 0);
}

// The model's current state is the reference; a chunk it recognises is read
// first, and one whose read fails is refused with warning 5, nothing applied.
TEST(StateChunk, AChunkTheProjectRecognisesIsReadFirst)
{
    struct Case {
        bool recognises, reads;
        ChunkLoadResult result;
        std::vector<std::string> asked;
    };
    const std::string recognise = "recognise Quorvel.Data.Chunk.InternalChunk Quorvel.Data.Chunk.InternalChunk";
    const Case cases[] = {
        {false, false, ChunkLoadResult::kLoaded, {recognise}},
        {true, true, ChunkLoadResult::kLoaded, {recognise, "read recognised"}},
        {true, false, ChunkLoadResult::kRefused, {recognise, "read recognised"}},
    };
    const std::string bytes = SaveFrom(RichState());
    for (const Case& c : cases) {
        FakeChunkModel model;
        InternalChunkMessage current;
        // One bare state, unlike the chunk being loaded, so the recorded reference can only match
        // if it was taken from the model's current state.
        current.add_states();
        model.m_State = current;
        model.m_bRecognises = c.recognises;
        model.m_bReads = c.reads;
        QuorvelTakeRecordedAlerts();
        EXPECT_EQ(LoadStateChunk(bytes, model), c.result) << c.recognises << c.reads;
        // The list also fixes the order and the number of calls. In the first case the read would
        // fail, yet the chunk loads, because an unrecognised chunk is not read.
        EXPECT_EQ(model.m_vAsked, c.asked);
        // The expected bytes pass through InternalChunk as well, since the load hands over
        // messages rebuilt from the parsed chunk and not the message the test wrote.
        EXPECT_EQ(model.m_sReference, Quorvel::InternalChunk(current.SerializeAsString(), false)
                                          .InternalChunkToMessage()
                                          .SerializeAsString());
        if (c.recognises)
            EXPECT_EQ(model.m_sRead, Quorvel::InternalChunk(RichState().SerializeAsString(), false)
                                         .InternalChunkToMessage()
                                         .SerializeAsString());
        const bool loaded = c.result == ChunkLoadResult::kLoaded;
        EXPECT_EQ(model.m_iApplied, loaded ? 1 : 0);
        EXPECT_EQ(AlertTexts(), loaded ? std::vector<std::string>() : std::vector<std::string>{CorruptDataWarningText(5)});
    }
}

TEST(StateChunk, ChunkWithoutMetadataPassesTheIdentityCheck)
{
    InternalChunkMessage state = RichState();
    // EnvelopeAround adds no metadata, so this chunk names no module at all. It counts as the
    // module's own and is not taken for a foreign one.
    state.clear_plugin_metadata();
    FakeChunkModel model;
    EXPECT_EQ(LoadStateChunk(EnvelopeAround(state.SerializeAsString(), 1), model), ChunkLoadResult::kLoaded);
    EXPECT_TRUE(SameMessage(RichState(), model.m_State));
}

// Each bad chunk is refused with the model, its undo history and the host's
// answer as they should be, and the right warning.
TEST(StateChunk, BadChunksAreRefusedWithTheStateKept)
{
    const std::string good = SaveFrom(RichState());
    HostChunk goodEnvelope;
    ASSERT_TRUE(goodEnvelope.ParseFromString(good));
    // Each case starts from a copy of one good envelope and changes a single thing, so the refusal
    // can be put down to that change.
    auto envelopeWith = [&](auto change) {
        HostChunk envelope = goodEnvelope;
        change(envelope);
        return envelope.SerializeAsString();
    };
    auto stateWith = [&](auto change) {
        InternalChunkMessage state = RichState();
        // EnvelopeAround skips the save that would add metadata, so the module's own is put in by
        // hand. The cases then alter a chunk that would otherwise pass the identity check.
        Quorvel::Data::PluginInfo::PluginMetadata own;
        own.set_id("wheg");
        own.set_name("Pultavo 1 KRV Mosk Tev Comp");
        *state.mutable_plugin_metadata() = own;
        change(state);
        return EnvelopeAround(state.SerializeAsString(), 1);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A fixed seed gives the same 700 bytes on every run, so a failure can be repeated.
    std::mt19937 random(99);
    std::string noise(700, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    // Written as a list of characters because it holds zero bytes, at which a string built from a
    // plain literal would end.
    const std::string hugeFrame = {'\x28', '\xB5', '\x2F', '\xFD', '\xE0', 0, 0, 0, 0, 0, 0, 0, 1, '\x01', 0, 0};
    const std::string corrupt3 = CorruptDataWarningText(3);
    const std::string corrupt4 = CorruptDataWarningText(4);
    const std::string corrupt5 = CorruptDataWarningText(5);

    struct Case {
        const char* what;
        std::string bytes;
        ChunkLoadResult result;
        std::vector<std::string> warnings;
    } cases[] = {
        {"empty", "", ChunkLoadResult::kNotHostChunk, {}},
        {"random bytes", noise, ChunkLoadResult::kNotHostChunk, {}},
        {"identifier of 35 characters",
         envelopeWith([](HostChunk& e) { e.set_identifier(e.identifier().substr(0, 35)); }),
         ChunkLoadResult::kNotHostChunk,
         {}},
        {"identifier of 37 characters", envelopeWith([](HostChunk& e) { e.set_identifier(e.identifier() + "0"); }),
         ChunkLoadResult::kNotHostChunk, {}},
        {"identifier with one digit changed",
         envelopeWith([](HostChunk& e) { (*e.mutable_identifier())[0] = e.identifier()[0] == '5' ? '6' : '5'; }),
         ChunkLoadResult::kNotHostChunk, {}},
        {"version 2.0.0", envelopeWith([](HostChunk& e) { e.mutable_chunk_version_number()->set_major(2); }),
         ChunkLoadResult::kRefused, {kNewerVersionWarning}},
        {"compression 1 with bytes that are not Zstandard",
         envelopeWith([](HostChunk& e) { e.set_data("plainly not a frame"); }), ChunkLoadResult::kRefused,
         {corrupt3}},
        {"a frame declaring a huge size", envelopeWith([&](HostChunk& e) { e.set_data(hugeFrame); }),
         ChunkLoadResult::kRefused, {corrupt3}},
        {"garbage internal chunk", EnvelopeAround("\xff\xff\xff\xff garbage"), ChunkLoadResult::kRefused, {corrupt4}},
        {"foreign module id", stateWith([](InternalChunkMessage& s) {
             s.mutable_plugin_metadata()->set_id("pspw");
             // The warning quotes the name found in the chunk, so the name is changed together
             // with the id to show which one is displayed.
             s.mutable_plugin_metadata()->set_name("Pultavo 1 KRV Mosk Tev Deesser");
         }),
         ChunkLoadResult::kRefused, {ForeignDataWarningText("Pultavo 1 KRV Mosk Tev Deesser")}},
        {"the module's id in other letter case", stateWith([](InternalChunkMessage& s) {
             // The ids are compared exactly, letter case included: "WHEG" is another module than
             // "wheg".
             s.mutable_plugin_metadata()->set_id("WHEG");
             s.mutable_plugin_metadata()->set_name("Upper Case");
         }),
         ChunkLoadResult::kRefused, {ForeignDataWarningText("Upper Case")}},
        {"active state out of range", stateWith([](InternalChunkMessage& s) { s.set_active_plugin_state(1); }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"negative active state", stateWith([](InternalChunkMessage& s) { s.set_active_plugin_state(-1); }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"more states than the plug-in keeps", stateWith([](InternalChunkMessage& s) { *s.add_states() = s.states(0); }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"more visited flags than states", stateWith([](InternalChunkMessage& s) { s.add_visited(true); }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"MIDI range NaN",
         stateWith([&](InternalChunkMessage& s) { s.mutable_midi()->mutable_midi_cc_settings(0)->set_rangestart(nan); }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"negative parameter index", stateWith([](InternalChunkMessage& s) {
             // A negative index refuses the whole chunk, whereas an index above the parameter
             // count is left to the apply, as ParameterIndexesAboveTheCountLoad shows.
             s.mutable_states(0)->mutable_process_state()->mutable_process_details()->mutable_parameters(1)->set_index(-2);
         }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"NaN parameter value", stateWith([&](InternalChunkMessage& s) {
             s.mutable_states(0)->mutable_process_state()->mutable_process_details()->mutable_parameters(0)->set_value(nan);
         }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"infinite parameter value", stateWith([](InternalChunkMessage& s) {
             s.mutable_states(0)->mutable_process_state()->mutable_process_details()->mutable_parameters(0)->set_value(
                 std::numeric_limits<float>::infinity());
         }),
         ChunkLoadResult::kRefused, {corrupt5}},
        {"NaN extended feature", stateWith([&](InternalChunkMessage& s) {
             s.mutable_states(0)
                 ->mutable_process_state()
                 ->mutable_extended_features()
                 ->mutable_extended_features_parameters(0)
                 ->set_value(nan);
         }),
         ChunkLoadResult::kRefused, {corrupt5}},
    };
    for (const Case& c : cases) {
        FakeChunkModel model;
        model.m_State = RichState();
        // Makes the model's state differ from the one in the bad chunks. Without it, a chunk
        // applied by mistake could leave a state that looks unchanged.
        model.m_State.mutable_states(0)->set_preset_uuid("kept");
        const InternalChunkMessage before = model.m_State;
        QuorvelTakeRecordedAlerts();

        EXPECT_EQ(LoadStateChunk(c.bytes, model), c.result) << c.what;
        // The same bytes again through the host's entry point, which has to answer 0 both for a
        // refusal and for bytes that are not our envelope.
        EXPECT_EQ(SetChunkFromHost(model, c.bytes.data(), static_cast<int32_t>(c.bytes.size())), 0) << c.what;
        EXPECT_EQ(model.m_iApplied, 0) << c.what;
        EXPECT_EQ(model.m_iUndoEntries, 3) << c.what;
        EXPECT_TRUE(SameMessage(before, model.m_State)) << c.what;
        // Each case is loaded twice, so its warnings are expected twice: one "corrupt3" becomes
        // two. This also proves that a warning is not held back when it repeats.
        std::vector<std::string> twice = c.warnings;
        twice.insert(twice.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(AlertTexts(), twice) << c.what;
    }
}

// A single entry that does not fit is the apply's to skip: the chunk loads
// with everything else, the undo history emptied and no warning.
TEST(StateChunk, SingleBadEntriesLoadWithTheRest)
{
    using Change = void (*)(InternalChunkMessage&);
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"MIDI source 131", [](InternalChunkMessage& s) { s.mutable_midi()->mutable_midi_cc_settings(0)->set_cc(131); }},
        {"negative MIDI source", [](InternalChunkMessage& s) { s.mutable_midi()->mutable_midi_cc_settings(0)->set_cc(-1); }},
        {"MIDI parameter out of range",
         [](InternalChunkMessage& s) { s.mutable_midi()->mutable_midi_cc_settings(1)->set_parameter(4); }},
        {"program index out of range",
         [](InternalChunkMessage& s) {
             s.mutable_states(0)->mutable_process_state()->mutable_process_details()->set_active_program(1);
         }},
        {"stored state of a ragged length",
         [](InternalChunkMessage& s) {
             s.mutable_states(0)->mutable_process_state()->mutable_process_details()->set_stored_state("abcde");
         }},
        {"negative locked parameter",
         [](InternalChunkMessage& s) { s.mutable_locked_state()->add_locked_plugin_parameters(-3); }},
        {"negative locked extended feature",
         [](InternalChunkMessage& s) { s.mutable_locked_state()->add_locked_extended_features_parameters(-1); }},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so the changes do not add up.
        InternalChunkMessage state = RichState();
        c.change(state);
        const std::string bytes = EnvelopeAround(state.SerializeAsString(), 1);
        FakeChunkModel model;
        QuorvelTakeRecordedAlerts();
        EXPECT_EQ(SetChunkFromHost(model, bytes.data(), static_cast<int32_t>(bytes.size())), 1) << c.what;
        EXPECT_EQ(model.m_iApplied, 1) << c.what;
        EXPECT_EQ(model.m_iUndoEntries, 0) << c.what;
        // What the fake keeps is the chunk as read (its index sets in order).
        InternalChunkMessage read = Quorvel::InternalChunk(state.SerializeAsString(), false).InternalChunkToMessage();
        // The fake dropped the metadata when it applied the chunk, so it has to go from the
        // expected message too.
        read.clear_plugin_metadata();
        EXPECT_TRUE(SameMessage(read, model.m_State)) << c.what;
        EXPECT_TRUE(AlertTexts().empty()) << c.what;
    }
}

TEST(StateChunk, ParameterIndexesAboveTheCountLoad)
{
    // A state saved with more parameters than this build has: the apply skips them.
    InternalChunkMessage state = RichState();
    // RichState has the parameters 0 to 3, so index 9 belongs to none of them. The limits check
    // must let it through, or a state from a build with more parameters could not be opened.
    state.mutable_states(0)->mutable_process_state()->mutable_process_details()->add_parameters()->set_index(9);
    FakeChunkModel model;
    EXPECT_EQ(LoadStateChunk(EnvelopeAround(state.SerializeAsString(), 1), model), ChunkLoadResult::kLoaded);
}

TEST(StateChunk, HostEntryPoints)
{
    FakeChunkModel source;
    source.m_State = RichState();
    std::string keep;
    void* pData = nullptr;
    const int32_t size = GetChunkForHost(source, keep, &pData);
    ASSERT_GT(size, 0);
    // The host is given the buffer of `keep` itself and not a copy, so the pointer is good only
    // while that string stays unchanged.
    EXPECT_EQ(pData, keep.data());

    FakeChunkModel target;
    EXPECT_EQ(SetChunkFromHost(target, pData, size), 1);
    EXPECT_TRUE(SameMessage(RichState(), target.m_State));
    // Both bad calls differ from the good one in a single argument: first a null pointer with a
    // valid size, then a valid pointer with a negative size.
    EXPECT_EQ(SetChunkFromHost(target, nullptr, size), 0);
    EXPECT_EQ(SetChunkFromHost(target, pData, -1), 0);
    // Still the one apply from the good chunk; the two bad calls added none.
    EXPECT_EQ(target.m_iApplied, 1);
}

// setChunk's legacy road takes only bytes that are not our envelope.
TEST(StateChunk, LoadChunkFromHostTellsForeignBytesFromARefusal)
{
    const std::string valid = SaveFrom(RichState());
    HostChunk envelope;
    ASSERT_TRUE(envelope.ParseFromString(valid));
    envelope.mutable_chunk_version_number()->set_major(2);
    const std::string newer = envelope.SerializeAsString();
    // The length 4 is given because the first bytes include zeros, which would otherwise cut the
    // string short.
    const std::string legacy = std::string("\x03\0\0\0", 4) + "Pultavo 1 KRV Mosk Tev Comp\n";

    FakeChunkModel model;
    EXPECT_EQ(LoadChunkFromHost(model, legacy.data(), static_cast<int32_t>(legacy.size())),
              ChunkLoadResult::kNotHostChunk);
    // A null pointer or a negative size is a refusal and not "not our envelope", even though the
    // bytes of the second call are legacy ones. The legacy reader must not be sent to look at
    // them.
    EXPECT_EQ(LoadChunkFromHost(model, nullptr, 4), ChunkLoadResult::kRefused);
    EXPECT_EQ(LoadChunkFromHost(model, legacy.data(), -1), ChunkLoadResult::kRefused);
    EXPECT_EQ(LoadChunkFromHost(model, newer.data(), static_cast<int32_t>(newer.size())), ChunkLoadResult::kRefused);
    // One model serves all the calls, so this covers the four before it. The valid chunk then
    // shows that the earlier refusals did not hinder a later load.
    EXPECT_EQ(model.m_iApplied, 0);
    EXPECT_EQ(LoadChunkFromHost(model, valid.data(), static_cast<int32_t>(valid.size())), ChunkLoadResult::kLoaded);
    EXPECT_EQ(model.m_iApplied, 1);
    // The newer version has left its warning in the record; it is dropped so that it does not turn
    // up in a later test.
    QuorvelTakeRecordedAlerts();
}

TEST(StateChunk, LoadChunkDataUnpacksWithoutChecksOrApplying)
{
    HostChunk envelope;
    ASSERT_TRUE(envelope.ParseFromString(SaveFrom(RichState())));
    // LoadStateChunk refuses this major version. Here the chunk must unpack all the same, and no
    // warning is checked until the record is drained below.
    envelope.mutable_chunk_version_number()->set_major(3);
    const std::optional<Quorvel::InternalChunk> newer = LoadChunkData(envelope.SerializeAsString(), false);
    ASSERT_TRUE(newer);
    EXPECT_TRUE(newer->valid);
    EXPECT_EQ(newer->states.size(), 1u);

    QuorvelTakeRecordedAlerts();
    // Bytes that are not an envelope give nothing and no warning, while a real envelope whose data
    // does not decompress gives nothing and warning 3.
    EXPECT_FALSE(LoadChunkData("not a chunk", false));
    EXPECT_TRUE(AlertTexts().empty());
    // The envelope still says that its data is compressed, so these bytes fail in the
    // decompression and never reach the parser.
    envelope.set_data("not a frame");
    EXPECT_FALSE(LoadChunkData(envelope.SerializeAsString(), false));
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{CorruptDataWarningText(3)});

    // Uncompressed garbage gets past the unpacking and fails in the parser. The result is
    // therefore present but not valid, and callers have to look at both.
    const std::optional<Quorvel::InternalChunk> garbage = LoadChunkData(EnvelopeAround("\xff\xff"), false);
    ASSERT_TRUE(garbage);
    EXPECT_FALSE(garbage->valid);
    EXPECT_TRUE(garbage->states.empty());
}

// A seeded mutation loop over a valid chunk: no crash, no exception, and a
// chunk that is refused or not ours leaves the model untouched.
TEST(StateChunk, MutatedChunksNeverCrash)
{
    for (bool bHostMode5 : {false, true}) {
        const std::string valid = SaveFrom(RichState(), bHostMode5);
        // Fixed seeds, one for each mode, so that a failing round comes up again at the same
        // place. The generator runs on through the 4000 rounds, so they do not repeat one
        // another's draws.
        std::mt19937 random(bHostMode5 ? 5 : 2);
        for (int round = 0; round < 4000; ++round) {
            const std::string bytes = QuorvelChunkTest::Mutated(valid, random);
            FakeChunkModel model;
            model.m_State = RichState();
            const int32_t answer = SetChunkFromHost(model, bytes.data(), static_cast<int32_t>(bytes.size()));
            // An answer of 1 is not examined further, because a mutation can leave a chunk that is
            // still loadable. What must hold is that an answer of 0 goes with an untouched model.
            if (answer == 0) {
                EXPECT_EQ(model.m_iApplied, 0);
                EXPECT_EQ(model.m_iUndoEntries, 3);
            }
        }
    }
    // The rounds can leave many warnings behind, which later tests must not find.
    QuorvelTakeRecordedAlerts();
}

// One limit on both sides: a state the load takes is saved and loads again; a
// larger one (a hosted plug-in's chunk can be) is refused by the save, with a
// warning, instead of being saved for a load that refuses it.
TEST(StateChunk, TheSaveRefusesWhatTheLoadWouldRefuse)
{
    QuorvelTakeRecordedAlerts();
    const std::string oversizedWarning =
        "WARNING: The state of this plug-in is too large to be saved with the project. Please contact "
        "support@quorvel.com.";
    struct Case {
        const char* name;
        std::size_t storedBytes;
        bool saved;
    };
    // The limit applies to the whole internal chunk and not to the stored state by itself. Keeping
    // 1024 bytes back leaves room for the other fields of RichState, while a stored state as large
    // as the limit goes over it as soon as anything surrounds it.
    const Case kCases[] = {
        {"just within the limit", kMaxInternalChunkSize - 1024, true},
        {"just beyond it", kMaxInternalChunkSize, false},
    };
    for (const Case& c : kCases) {
        for (bool bHostMode5 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bHostMode5 ? ", host mode 5" : ", host mode 2"));
            FakeChunkModel model(bHostMode5);
            model.m_State = RichState();
            // A run of equal bytes compresses very well, yet the save has to refuse it in both
            // host modes, since it measures the internal chunk before compression.
            model.m_State.mutable_states(0)->mutable_process_state()->mutable_process_details()->set_stored_state(
                std::string(c.storedBytes, '\x01'));
            // Filled beforehand so that a refused save can be seen to clear it. Otherwise the host
            // could be handed the previous chunk as if it were the current state.
            std::string keep = "the previous chunk";
            void* pData = nullptr;
            const int32_t iSize = GetChunkForHost(model, keep, &pData);
            if (!c.saved) {
                EXPECT_EQ(iSize, 0);
                EXPECT_TRUE(keep.empty());
                EXPECT_EQ(AlertTexts(), std::vector<std::string>{oversizedWarning});
                // Nothing was saved, so there is nothing to open again.
                continue;
            }
            ASSERT_GT(iSize, 0);
            EXPECT_TRUE(AlertTexts().empty());
            FakeChunkModel reopened;
            EXPECT_EQ(SetChunkFromHost(reopened, pData, iSize), 1);
            // Compared with the model that was saved and not with RichState, because the long
            // stored state has to survive the trip as well.
            EXPECT_TRUE(SameMessage(model.m_State, reopened.m_State));
            EXPECT_TRUE(AlertTexts().empty());
        }
    }
}

// A few kilobytes of project can unpack to tens of megabytes of empty
// entries, each one a message and a record when parsed: internal chunks far
// above any we write are refused before they are parsed.
TEST(StateChunk, OversizedInternalChunkIsRefusedUnparsed)
{
    std::string emptyStates;
    // Grows two bytes at a time and stops at the first size above the limit, so the data is over
    // by two bytes at most. The length is given explicitly because an entry contains a zero byte.
    while (emptyStates.size() <= kMaxInternalChunkSize)
        emptyStates += std::string("\x12\x00", 2);
    for (int compression : {1, 0}) {
        FakeChunkModel model;
        model.m_State = RichState();
        const std::string bytes = EnvelopeAround(emptyStates, compression);
        EXPECT_EQ(SetChunkFromHost(model, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        EXPECT_EQ(model.m_iApplied, 0);
        EXPECT_EQ(model.m_iUndoEntries, 3);
        // The limit is enforced in two places. Compressed data is stopped while it is being
        // unpacked and gives the decompression number; raw data skips that step and is stopped by
        // the parser with its own number.
        const int error = compression == 1 ? kChunkErrorDecompress : kChunkErrorParse;
        EXPECT_EQ(AlertTexts(), std::vector<std::string>{CorruptDataWarningText(error)}) << compression;
    }
    EXPECT_FALSE(Quorvel::InternalChunk(emptyStates, false).valid);
    // Cut to exactly the limit, the same entries parse. The limit itself is therefore still
    // allowed, and it was the size that failed the line before, not the content.
    EXPECT_TRUE(Quorvel::InternalChunk(emptyStates.substr(0, kMaxInternalChunkSize), false).valid);
}
