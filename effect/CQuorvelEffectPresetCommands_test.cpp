// The host application's preset and state commands, in host mode 5 in-process:
// commands in through vendor index -5978, answers out through opcode 35.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "Quorvel.Command.Plugin.DecodeQPTFile.pb.h"
#include "Quorvel.Command.Plugin.DefaultProgram.pb.h"
#include "Quorvel.Command.Plugin.LoadSubplugin.pb.h"
#include "Quorvel.Command.Plugin.LoadedSubpluginRequest.pb.h"
#include "Quorvel.Command.Plugin.PrintParam.pb.h"
#include "Quorvel.Command.Plugin.Probe.pb.h"
#include "Quorvel.Command.Plugin.SetProcessState.pb.h"
#include "Quorvel.Command.Plugin.SubPluginLoadedPreset.pb.h"
#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Data.LoadedSubplugin.pb.h"
#include "core/CQuorvelObserver.h"
#include "core/Project.h"
#include "platform/QuorvelAlerts.h"
#include "presets/CQuorvelPresetManager.h"
#include "presets/LegacyPresetImport.h"
#include "state/records/ProcessStateRecord.h"
#include "tools/testhost/FakeVstHost.h"
#include "effect/testing/EffectPresetsFixture.h"  // after the fake host

using namespace QuorvelEffectPresetsTest;
namespace Cmd = Quorvel::Command::Plugin;
using Quorvel::Interface::Hub::Message;
using Quorvel::Protocol::MakeEnvelope;

namespace {

// Sends the host application's preset and state commands to the effect and checks what comes back.
// Builders make PresetOp messages; Send wraps a command in an envelope, delivers it and settles,
// after which the host's records are read through Sent or SentPresetLists. Tests clear those
// records before the command whose answers they count. RequestsOf listens on the model instead and
// returns the request numbers that a batch of commands raised. Two tests call RouteProjectCommand
// directly and check the router's return value as well.
Cmd::PresetOp SaveOp(const std::string& uuid, bool metadataOnly = false, int32_t subPlugin = -1) {
    Cmd::PresetOp op;
    // An index of -1 addresses the module itself. From 0 up it names a hosted slot, and since the
    // single engine hosts no sub-plug-in, such an operation raises no request at all.
    op.set_sub_plugin_index(subPlugin);
    op.mutable_save_preset()->mutable_metadata()->set_uuid(uuid);
    op.mutable_save_preset()->mutable_metadata()->set_name("Saved " + uuid);
    // The flag decides which request the model announces first: 22 for a metadata-only save, 3 for
    // a full one. Requests 1 and 26 follow in both cases.
    op.mutable_save_preset()->set_metadata_only(metadataOnly);
    return op;
}

Cmd::PresetOp LoadOp(const std::string& uuid, int32_t subPlugin = -1) {
    Cmd::PresetOp op;
    op.set_sub_plugin_index(subPlugin);
    op.mutable_load_preset()->set_uuid(uuid);
    return op;
}

Cmd::PresetOp DeleteOp(const std::string& uuid) {
    Cmd::PresetOp op;
    op.set_sub_plugin_index(-1);
    op.mutable_delete_preset()->set_uuid(uuid);
    return op;
}

Cmd::PresetOp ListOp() {
    Cmd::PresetOp op;
    op.set_sub_plugin_index(-1);
    // Calling the mutable accessor is what selects the operation, although nothing is filled in.
    // Without this line the message would be a PresetOp with no operation set, which the plug-in
    // ignores.
    op.mutable_request_preset_list();
    return op;
}

// The preset requests the model announces, in order, with the bits of any
// other notification.
class RequestRecorder : public CQuorvelObserver {
public:
    explicit RequestRecorder(CQuorvelModel& model) : m_Model(model) {}
    bool OnNotify(std::uint32_t bits) override {
        // Compared as a whole value, not as a bit mask. A wide notification such as kEverything
        // therefore goes to others, where the load check expects to find it.
        if (bits == QuorvelChange::kPresetRequest)
            requests.push_back(m_Model.GetPresetRequest());
        else
            others.push_back(bits);
        return true;
    }
    std::vector<int32_t> requests;
    std::vector<std::uint32_t> others;

private:
    // A plain reference, so the model has to outlive the recorder. RequestsOf keeps to this by
    // making the recorder a local that is detached before it goes out of scope.
    CQuorvelModel& m_Model;
};

class PresetCommands : public EffectPresetsInTheHostApplication {
protected:
    // Settles after delivery, so that files, values and answers are ready when it returns. The
    // function id travels in the envelope and comes back on the answer: a slot request sent with
    // 41 is answered with 41.
    void Send(AEffect* e, const google::protobuf::Message& command, int64_t functionId = 0) {
        SendToPlugin(e, MakeEnvelope(command, functionId));
        Settle(e);
    }
    // Only what the recorder saw of these commands.
    std::vector<int32_t> RequestsOf(AEffect* e, const std::vector<Cmd::PresetOp>& ops,
                                    std::vector<std::uint32_t>* others = nullptr) {
        RequestRecorder recorder(*Object(e));
        Object(e)->AddObserver(&recorder);
        // Cleared after AddObserver, so that nothing delivered by the registration itself is
        // counted as a result of the commands.
        recorder.requests.clear();
        recorder.others.clear();
        for (const Cmd::PresetOp& op : ops)
            SendToPlugin(e, MakeEnvelope(op));
        // Detached before Settle, so the lists hold only what was raised while the commands were
        // being delivered, not what queued work raises afterwards. It also has to happen before
        // the local recorder is destroyed, or the model would keep a dangling observer.
        Object(e)->RemoveObserver(&recorder);
        Settle(e);
        // Replaces what the caller's vector held, so one vector can serve several calls. The
        // sub-plug-in check passes one that still holds kEverything from the load before it and
        // expects it back empty.
        if (others)
            *others = recorder.others;
        return recorder.requests;
    }
    // Builds a state that sets parameter 0 alone and names an active program, in the message form
    // the command carries. Values outside the range and non-finite ones are put in as they are,
    // because the tests want the plug-in to judge them.
    static Quorvel::Data::ProcessState::ProcessState StateMessage(float value, int32_t program = -1) {
        auto state = QuorvelPresetTest::StateWith({{0, value}});
        state->processDetails->active_program = program;
        return ProcessStateToMessage(*state);
    }
};

TEST_F(PresetCommands, SaveListLoadAndDeleteAnswerWithThePresetList) {
    AEffect* e = Create();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(Object(e)->GetFormatSettings().m_iHostMode, 5);
    ASSERT_NE(Manager(e), nullptr);  // made by the EnablePresetManager command

    e->setParameter(e, 0, 0.75f);
    // Bypass is on in the model when the preset is saved, yet the record must read false: a preset
    // does not carry the bypass of the moment.
    Object(e)->SetBypass(true);
    host.ClearRecords();
    Send(e, SaveOp("user-one"));
    const std::vector<PresetRecord> records = Read(user / "user-one.qpt");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NEAR(SavedValue(records[0], 0), 0.75f, 1e-6);
    EXPECT_FALSE(records[0].process_state->processDetails->bypass);
    EXPECT_EQ(records[0].preset_metadata.m_sName, "Saved user-one");
    auto lists = SentPresetLists();
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back().plugin_id(), "wheg");
    EXPECT_EQ(lists.back().selected_in_plugin_uuid(), "user-one");

    host.ClearRecords();
    Send(e, ListOp());
    lists = SentPresetLists();
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists.back().presets_size(), 1);
    EXPECT_EQ(lists.back().presets(0).uuid(), "user-one");

    // Moved away from the saved 0.75, so that reading 0.75 afterwards can only be the work of the
    // load.
    e->setParameter(e, 0, 0.5f);
    host.ClearRecords();
    Send(e, LoadOp("user-one"));
    EXPECT_NEAR(e->getParameter(e, 0), 0.75f, 1e-6);
    EXPECT_FALSE(Sent<Cmd::SubPluginLoadedPreset>().empty());
    ASSERT_FALSE(SentPresetLists().empty());
    EXPECT_EQ(SentPresetLists().back().selected_in_plugin_uuid(), "user-one");

    host.ClearRecords();
    Send(e, DeleteOp("user-one"));
    EXPECT_FALSE(fs::exists(user / "user-one.qpt"));
    // A delete is a move. The file goes to Trash/files and a .trashinfo companion to Trash/info,
    // the layout of the freedesktop.org trash, so the user can restore it from there.
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "user-one.qpt"));
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "info" / "user-one.qpt.trashinfo"));
    lists = SentPresetLists();
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back().presets_size(), 0);
}

TEST_F(PresetCommands, PresetOpRaisesTheModelsRequestsInOrder) {
    AEffect* e = Create();
    EXPECT_EQ(RequestsOf(e, {SaveOp("meta", true)}), (std::vector<int32_t>{22, 1, 26}));
    const std::vector<PresetMetadataMap> edits = Object(e)->GetRequestTagMaps();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].size(), 12u);  // the eleven keys and the type
    // The type reads Full Preset although the operation asked for metadata only. The request
    // number, 22 against 3, is what tells the two saves apart here.
    EXPECT_EQ(edits[0].at("Type"), std::vector<std::string>{"Full Preset"});

    EXPECT_EQ(RequestsOf(e, {SaveOp("full")}), (std::vector<int32_t>{3, 1, 26}));
    const PresetMetadataMap saved = Object(e)->GetPresetMetadata();
    EXPECT_EQ(saved.size(), 12u);
    EXPECT_EQ(saved.at("Type"), std::vector<std::string>{"Full Preset"});
    EXPECT_EQ(saved.at("UUID"), std::vector<std::string>{"full"});

    std::vector<std::uint32_t> others;
    EXPECT_EQ(RequestsOf(e, {LoadOp("full")}, &others), std::vector<int32_t>{5});
    // A load reaches the observers as one notification that everything changed, not as one
    // notification for each parameter.
    EXPECT_EQ(others, std::vector<std::uint32_t>{QuorvelChange::kEverything});
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "full");
    EXPECT_EQ(RequestsOf(e, {DeleteOp("full")}), std::vector<int32_t>{4});
    EXPECT_FALSE(fs::exists(user / "full.qpt"));

    // For a hosted sub-plug-in: the single engine hosts none.
    const std::set<std::string> before = Tree(root);
    EXPECT_TRUE(RequestsOf(e, {SaveOp("sub", false, 0), LoadOp("sub", 0), LoadOp("sub", 3)}, &others).empty());
    EXPECT_TRUE(others.empty());
    // Still "full", although that preset was deleted above: deleting the current preset does not
    // clear the model's current UUID.
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "full");
    EXPECT_EQ(Tree(root), before);
}

// A PresetOp for the module itself with no operation set does nothing and
// sends nothing.
TEST_F(PresetCommands, APresetOpWithoutAnOperationDoesNothing) {
    AEffect* e = Create();
    ASSERT_NE(e, nullptr);
    const std::string before = Object(e)->GetCurrentPresetUuid();
    const std::set<std::string> files = Tree(root);
    host.ClearRecords();
    Cmd::PresetOp op;
    op.set_sub_plugin_index(-1);
    std::vector<std::uint32_t> others;
    EXPECT_TRUE(RequestsOf(e, {op}, &others).empty());
    EXPECT_TRUE(others.empty());
    EXPECT_TRUE(host.VendorMessages().empty());
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), before);
    EXPECT_EQ(Tree(root), files);
}

// A second EnablePresetManager keeps the one manager, attached once.
TEST_F(PresetCommands, EnablingThePresetManagerTwiceKeepsOneAttachedOnce) {
    AEffect* e = Create();
    ASSERT_NE(e, nullptr);
    CQuorvelPresetManager* manager = Manager(e);
    ASSERT_NE(manager, nullptr);
    Send(e, Cmd::EnablePresetManager());
    EXPECT_EQ(Manager(e), manager);
    CQuorvelEffect& effect = *Object(e);
    // The first removal returns true because the observer was listed, the second false because
    // nothing is left. Had the second command attached the manager again, the second removal would
    // succeed too. The controller is checked in the same way.
    EXPECT_TRUE(effect.RemoveObserver(&manager->Observer()));
    EXPECT_FALSE(effect.RemoveObserver(&manager->Observer())) << "it was listed once";
    EXPECT_TRUE(effect.RemoveController(&manager->Controller()));
    EXPECT_FALSE(effect.RemoveController(&manager->Controller()));
    // Both are put back, so that the effect has its manager attached again when the fixture takes
    // over.
    effect.AddObserver(&manager->Observer());
    effect.AddController(&manager->Controller());
}

TEST_F(PresetCommands, DecodeAnswersThePresetsOfAFileOrTheRequestUnchanged) {
    AEffect* e = Create();
    // Writes the records in the file format and parses those bytes back, so the request carries
    // what a real preset file would hold.
    auto qptOf = [](const std::vector<PresetRecord>& records) {
        Quorvel::File::QPT::QPT file;
        EXPECT_TRUE(file.ParseFromString(WriteQPTFile(records)));
        return file;
    };
    std::vector<PresetRecord> two;
    two.push_back(QuorvelPresetTest::MakePreset("first"));
    two.push_back(QuorvelPresetTest::MakePreset("second"));
    Cmd::DecodeQPTFile request;
    request.set_fileid("file-7");
    *request.mutable_file_to_decode() = qptOf(two);
    host.ClearRecords();
    Send(e, request);
    auto answers = Sent<Cmd::DecodeQPTFile>();
    ASSERT_EQ(answers.size(), 1u);
    const Cmd::DecodeQPTFile& answer = answers[0].second;
    // The answer has the same message type as the request, with its answer part filled in. The
    // file id is repeated, so the sender can tell which file the answer belongs to.
    EXPECT_EQ(answer.fileid(), "file-7");
    ASSERT_TRUE(answer.has_answer());
    ASSERT_EQ(answer.answer().decoded_presets_size(), 2);
    EXPECT_EQ(answer.answer().decoded_presets(0).preset_metadata().uuid(), "first");
    EXPECT_EQ(answer.answer().decoded_presets(1).preset_metadata().uuid(), "second");

    std::vector<PresetRecord> foreign;
    // This preset belongs to plug-in abcd, while the effect goes by wheg. The file is not decoded:
    // the request comes back byte for byte, without an answer part, and one alert is raised.
    foreign.push_back(QuorvelPresetTest::MakePreset("other", "Other", "abcd"));
    *request.mutable_file_to_decode() = qptOf(foreign);
    // Drains the alerts recorded so far, so that the single one counted below belongs to this
    // request.
    QuorvelTakeRecordedAlerts();
    host.ClearRecords();
    Send(e, request);
    answers = Sent<Cmd::DecodeQPTFile>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].second.SerializeAsString(), request.SerializeAsString());
    EXPECT_EQ(QuorvelTakeRecordedAlerts().size(), 1u);  // the cannot-load message
}

TEST_F(PresetCommands, ADefaultProgramAppliesALegacyPresetOfThisPluginOnly) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.9f);
    // The two programs differ only in plug-in id and UUID; both set parameter 0 to 0.4. With abcd
    // the value stays 0.9 and the current UUID empty, with wheg both are taken, so the id decides.
    auto program = [](const std::string& pluginId, const std::string& uuid) {
        Cmd::DefaultProgram command;
        ParseLegacyJson(R"({"PluginID": ")" + pluginId + R"(", "UUID": ")" + uuid +
                            R"(", "PluginName": "Pultavo 1 KRV Mosk Tev Comp", "type": "Full",
                                "parameters": [{"Index": 0, "Value": 0.4, "Name": "A"}], "program_number": 0})",
                        *command.mutable_program());
        return command;
    };
    Send(e, program("abcd", "foreign"));
    EXPECT_NEAR(e->getParameter(e, 0), 0.9f, 1e-6);
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "");

    Send(e, program("wheg", "legacy-default"));
    EXPECT_NEAR(e->getParameter(e, 0), 0.4f, 1e-6);
    EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), "legacy-default");
    EXPECT_EQ(Object(e)->GetCurrentProgram(), 0);
}

TEST_F(PresetCommands, AProcessStateIsCheckedBeforeItIsApplied) {
    AEffect* e = Create();
    Cmd::SetProcessState command;
    *command.mutable_process_state() = StateMessage(0.3f);
    host.ClearRecords();
    Send(e, command);
    EXPECT_NEAR(e->getParameter(e, 0), 0.3f, 1e-6);
    EXPECT_TRUE(Sent<Cmd::SetProcessState>().empty());

    // The command object is reused, so the flag stays set for the refused and the clamped states
    // further down, and each of them gets exactly one answer.
    command.set_requires_answer(true);
    *command.mutable_process_state() = StateMessage(0.6f);
    Send(e, command);
    auto answers = Sent<Cmd::SetProcessState>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].second.success());
    EXPECT_FALSE(answers[0].second.requires_answer());
    EXPECT_NEAR(e->getParameter(e, 0), 0.6f, 1e-6);

    // A value that is not finite refuses the whole state: success is false and parameter 0 keeps
    // the 0.6 accepted before. A finite value outside the range, such as 7.5 below, is accepted
    // and limited instead.
    for (const auto& refused : {StateMessage(std::numeric_limits<float>::quiet_NaN()),
                                StateMessage(std::numeric_limits<float>::infinity())}) {
        host.ClearRecords();
        *command.mutable_process_state() = refused;
        Send(e, command);
        answers = Sent<Cmd::SetProcessState>();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].second.success());
        EXPECT_NEAR(e->getParameter(e, 0), 0.6f, 1e-6);
    }

    // A program the plug-in lacks is skipped, the program left alone, and the
    // rest taken; a value beyond the range reads as its end.
    const int32_t program = Object(e)->GetCurrentProgram();
    for (const auto& [state, expected] : {std::pair{StateMessage(0.1f, 5), 0.1f}, std::pair{StateMessage(7.5f), 1.0f}}) {
        host.ClearRecords();
        *command.mutable_process_state() = state;
        Send(e, command);
        answers = Sent<Cmd::SetProcessState>();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].second.success());
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), expected);
        EXPECT_EQ(Object(e)->GetCurrentProgram(), program);
    }
}

// A user preset file holding a NaN, an infinity or 7.5, loaded by PresetOp:
// the parameter finite and within 0...1 (the default for the first two, 1
// for 7.5), the rest of the preset applied.
TEST_F(PresetCommands, ALoadedPresetFileHandsTheHostOnlyValuesWithinTheRange) {
    AEffect* e = Create();
    ASSERT_NE(e, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    int n = 0;
    for (float value : {nan, inf, 7.5f}) {
        const std::string uuid = "stored-" + std::to_string(n++);
        std::vector<PresetRecord> list;
        list.push_back(QuorvelPresetTest::MakePreset(uuid, "Stored"));
        list.back().process_state = QuorvelPresetTest::StateWith({{0, value}, {1, 0.1f}});
        ASSERT_TRUE(WritePresetFileAt(list, (user / (uuid + ".qpt")).string()));
        // The file was written straight into the user folder, not saved through the manager, so a
        // rescan has to list it before LoadOp can find its UUID.
        Rescan(e);
        e->setParameter(e, 0, 0.5f);
        e->setParameter(e, 1, 0.5f);
        Send(e, LoadOp(uuid));
        EXPECT_EQ(Object(e)->GetCurrentPresetUuid(), uuid);
        // The comparison is exact because the value is a copy of the same literal. NaN compares
        // unequal to everything and so takes the default, as infinity does.
        const float expected = value == 7.5f ? 1.0f : Object(e)->GetDefaultValue(0);
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), expected) << value;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.1f) << value;
        for (int i = 0; i < e->numParams; ++i) {
            EXPECT_GE(e->getParameter(e, i), 0.0f) << value << " " << i;
            EXPECT_LE(e->getParameter(e, i), 1.0f) << value << " " << i;
        }
    }
}

// In an ordinary host, where undo is on: a refused state records no undo step.
TEST_F(EffectPresets, ARefusedProcessStateRecordsNoUndoStep) {
    AEffect* e = Create();
    e->setParameter(e, 0, 0.2f);  // the present state differs from the last undo step
    const int32_t steps = Object(e)->GetUndoHistorySize();
    auto route = [&](float value) {
        Cmd::SetProcessState command;
        auto state = QuorvelPresetTest::StateWith({{0, value}});
        *command.mutable_process_state() = ProcessStateToMessage(*state);
        HubMessage message(std::make_unique<Message>(MakeEnvelope(command)));
        // True for the refused infinity as well as for 0.7: the router's result says that the
        // command was handled, not that the state was accepted. The undo count and the parameter
        // tell the two apart.
        EXPECT_TRUE(RouteProjectCommand(&message, Object(e)));
    };
    route(std::numeric_limits<float>::infinity());
    EXPECT_EQ(Object(e)->GetUndoHistorySize(), steps);
    EXPECT_NEAR(e->getParameter(e, 0), 0.2f, 1e-6);
    route(0.7f);
    EXPECT_EQ(Object(e)->GetUndoHistorySize(), steps + 1);
    EXPECT_NEAR(e->getParameter(e, 0), 0.7f, 1e-6);
}

TEST_F(PresetCommands, SubPluginSlotsAreAnsweredWithinTheModelsLists) {
    AEffect* e = Create();
    Object(e)->SetNumSubPluginSlots(2);
    Object(e)->SetSubPlugin("abcd", "Map", 1);
    struct Case {
        int32_t slot;
        std::string pluginId;
    };
    // Two slots exist, 0 and 1, and only 1 is filled. Slot 2 is the first past the end, -1 lies
    // below the start and 1 << 30 far beyond the lists. Each still gets exactly one answer, with
    // an empty plug-in id where there is no slot.
    for (const Case& c : {Case{1, "abcd"}, Case{2, ""}, Case{-1, ""}, Case{1 << 30, ""}}) {
        SCOPED_TRACE(c.slot);
        Cmd::LoadedSubpluginRequest request;
        request.set_index(c.slot);
        host.ClearRecords();
        Send(e, request, 41);
        auto answers = Sent<Quorvel::Data::LoadedSubplugin::LoadedSubplugin>();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first.function_id(), 41);
        EXPECT_EQ(answers[0].second.plugin_id(), c.pluginId);
        EXPECT_EQ(answers[0].second.plugin_name(), c.pluginId);
        if (c.pluginId.empty()) {
            EXPECT_FALSE(answers[0].second.loaded());
            EXPECT_EQ(answers[0].second.map_file(), "");
        }

        Cmd::LoadSubplugin load;
        load.set_module_index(c.slot);
        load.set_plugin_id("abcd");
        load.set_pagetable("Map");
        host.ClearRecords();
        Send(e, load, 42);
        answers = Sent<Quorvel::Data::LoadedSubplugin::LoadedSubplugin>();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first.function_id(), 42);
        EXPECT_EQ(answers[0].second.plugin_id(), c.pluginId);
        // The name is empty even for slot 1, where the LoadedSubpluginRequest above was answered
        // with the plug-in id as the name.
        EXPECT_EQ(answers[0].second.plugin_name(), "");
    }
}

TEST_F(PresetCommands, PrintParamLeavesTheRoutersAnswerFalse) {
    AEffect* e = Create();
    HubMessage message(std::make_unique<Message>(MakeEnvelope(Cmd::PrintParam())));
    EXPECT_FALSE(RouteProjectCommand(&message, Object(e)));
    HubMessage probe(std::make_unique<Message>(MakeEnvelope(Cmd::GetProbeData())));
    // A command that the router does report as handled, for contrast. It shows that the false
    // above belongs to PrintParam and not to the way the test builds its messages.
    EXPECT_TRUE(RouteProjectCommand(&probe, Object(e)));
}

}  // namespace
