// The effect's start and end beyond the host interface: construction without
// the full set-up, the last engine's hook the factory installs, and the
// registry of streamed displays that the editor's set-up fills and closing
// empties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Quorvel.Command.Plugin.CloseStreamingGUI.pb.h"
#include "Quorvel.Command.Plugin.SetupStreamingGUI.pb.h"

#include "core/Project.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/CQuorvelVendorChannel.h"
#include "effect/QuorvelStreamingDisplays.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "platform/QuorvelCommon.h"
#include "protocol/src/MessageHelpers.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;
using Quorvel::Command::Plugin::CloseStreamingGUI;
using Quorvel::Command::Plugin::SetupStreaminGUI;
using QuorvelEffectTest::Object;

namespace {

PluginFormatSettings g_Settings;

AEffect* PartialSetupEntry(HostCallback audioMaster) {
    g_Settings = PluginFormatSettings{};
    g_Settings.m_iHostMode = kHostModeOrdinary;
    g_Settings.m_bUndoEnabled = true;
    g_Settings.m_iSlotCount = 1;
    auto* effect = new CQuorvelEffectVST(audioMaster, 0, CreateSingleEngine(0, &g_Settings, 0), &g_Settings, 0);
    effect->StartPresetManager();
    return effect->getAeffect();
}

class EffectLifecycle : public ::testing::Test {
protected:
    void SetUp() override { CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create); }
    void TearDown() override {
        for (AEffect* e : m_Open)
            host.Close(e);
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }
    AEffect* Open(QuorvelTest::EntryProc entry = &VSTPluginMain) {
        host.UseEntry(entry);
        AEffect* e = host.Create();
        if (e != nullptr)
            m_Open.push_back(e);
        return e;
    }
    void Close(AEffect* e) {
        m_Open.erase(std::find(m_Open.begin(), m_Open.end(), e));
        host.Close(e);
    }
    IntPtr Send(AEffect* e, const google::protobuf::Message& payload) {
        const std::string bytes = Quorvel::Protocol::MakeEnvelope(payload).SerializeAsString();
        return host.Dispatch(e, effVendorSpecific, Quorvel::CQuorvelVendorChannel::kHubMessage,
                             static_cast<IntPtr>(bytes.size()), const_cast<char*>(bytes.data()));
    }
    static SetupStreaminGUI Setup(Quorvel::Command::Plugin::StreamingHost streamingHost, bool macroMapping) {
        SetupStreaminGUI command;
        command.set_streaming_host(streamingHost);
        command.set_support_macro_mapping(macroMapping);
        command.set_ptr_setup(0x1234);
        return command;
    }
    static std::vector<const CQuorvelEffect*> Listed(int streamingHost) {
        return QuorvelStreamingDisplays::Listed(streamingHost);
    }
    // The opcode-35 calls with index 1 and no data the host saw.
    int HostApplicationCalls() const {
        int n = 0;
        for (const QuorvelTest::VendorMessage& message : host.VendorMessages())
            n += message.index == 1 && message.bytes.empty();
        return n;
    }

    QuorvelTest::FakeVstHost host;
    std::vector<AEffect*> m_Open;
};

}  // namespace

// Without the full set-up the effect knows the host only by its own id; the
// model keeps its host id and hears of no change.
TEST_F(EffectLifecycle, WithoutTheFullSetUpTheModelKeepsItsHostId) {
    host.answers.product = "REAPER";
    AEffect* e = Open(&PartialSetupEntry);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Object(e)->GetHostIdentity(), kHostNoFullSetup);
    EXPECT_EQ(Object(e)->GetHostId(), kHostUnknown);
    AEffect* full = Open();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(Object(full)->GetHostIdentity(), kHostReaper);
    EXPECT_EQ(Object(full)->GetHostId(), kHostReaper);
}

// The factory installs the hook: the message-once set empties when the last
// engine of the process goes, and not before.
TEST_F(EffectLifecycle, TheLastEngineGoneLetsMessagesBeShownAgain) {
    CQuorvelEngine::SetLastEngineHook(nullptr);
    const std::string key = "lifecycle test: shown once";
    AEffect* first = Open();
    AEffect* second = Open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(MarkMessageShown(key));
    Close(first);
    EXPECT_FALSE(MarkMessageShown(key)) << "an engine is left";
    Close(second);
    EXPECT_EQ(CQuorvelEngine::GetEngineCount(), 0);
    EXPECT_TRUE(MarkMessageShown(key)) << "the last engine's hook forgets the shown messages";
    ForgetShownMessages();
}

// What the set-up does with an editor: the Project's macro-mapping flag, the
// host application told, the effect listed once under its streaming host.
TEST_F(EffectLifecycle, AStreamedEditorListsTheEffectUntilItCloses) {
    AEffect* a = Open();
    AEffect* b = Open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    host.ClearRecords();
    const auto viewer = Quorvel::Command::Plugin::MORV_VIEWER;
    Object(a)->StartStreamedEditor(Setup(viewer, true));
    EXPECT_TRUE(Object(a)->GetProject()->IsMacroMappingSupported());
    EXPECT_EQ(HostApplicationCalls(), 1);
    EXPECT_EQ(Object(a)->GetStreamingGuiId(), viewer);
    Object(a)->StartStreamedEditor(Setup(viewer, false));  // listed once
    EXPECT_FALSE(Object(a)->GetProject()->IsMacroMappingSupported());
    Object(b)->StartStreamedEditor(Setup(viewer, true));
    EXPECT_EQ(Listed(viewer), (std::vector<const CQuorvelEffect*>{Object(a), Object(b)}));

    Close(a);
    EXPECT_EQ(Listed(viewer), (std::vector<const CQuorvelEffect*>{Object(b)}));
    Close(b);
    EXPECT_TRUE(Listed(viewer).empty());
}

// An effect set up again under another streaming host, or under host 0, is
// in no list once it closed.
TEST_F(EffectLifecycle, AClosedEffectStaysInNoList) {
    AEffect* e = Open();
    ASSERT_NE(e, nullptr);
    const auto unknown = Quorvel::Command::Plugin::UNKNOWN;
    const auto suite = Quorvel::Command::Plugin::MORV_MIXING_SUITE;
    Object(e)->StartStreamedEditor(Setup(unknown, false));
    Object(e)->StartStreamedEditor(Setup(suite, false));
    EXPECT_EQ(Listed(unknown).size(), 1u);
    EXPECT_EQ(Listed(suite).size(), 1u);
    Close(e);
    EXPECT_TRUE(Listed(unknown).empty());
    EXPECT_TRUE(Listed(suite).empty());
}

// These builds have no editor: the command only opens the display, and a
// second one waits for CloseStreamingGUI.
TEST_F(EffectLifecycle, WithoutAnEditorTheCommandOnlyOpensTheDisplay) {
    AEffect* e = Open();
    ASSERT_NE(e, nullptr);
    ASSERT_FALSE(Object(e)->HasEditor());
    host.ClearRecords();
    const auto sontrel = Quorvel::Command::Plugin::SONTREL;
    EXPECT_EQ(Send(e, Setup(sontrel, true)), 0);
    EXPECT_TRUE(Object(e)->IsStreamingGuiOpen());
    EXPECT_FALSE(Object(e)->GetProject()->IsMacroMappingSupported());
    EXPECT_EQ(HostApplicationCalls(), 0);
    EXPECT_TRUE(Listed(sontrel).empty());
    EXPECT_EQ(Object(e)->GetStreamingGuiId(), -1);
    EXPECT_EQ(Send(e, CloseStreamingGUI()), 0);
    EXPECT_FALSE(Object(e)->IsStreamingGuiOpen());
}
