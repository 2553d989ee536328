// Probes through the fake host: a SetProbe hub command reaches the engine's
// metering, which builds a real probe with the factory of the effect's
// one-time set-up; the block driver feeds it only when the module's feed
// counts allow.
#include <gtest/gtest.h>

#include <vector>

#include "Quorvel.Command.Plugin.Probe.pb.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/CQuorvelVendorChannel.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "platform/QuorvelMainQueue.h"
#include "protocol/src/MessageHelpers.h"
#include "tools/testhost/FakeVstHost.h"

extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using QuorvelTest::FakeVstHost;

namespace {

constexpr const char* kMakerHostPath = "/opt/Pultavo Studio/Contents/x86_64-linux/PultavoStudio";
constexpr int kDisplayPoints = 100;

AEffect* MakerHostEntry(HostCallback host) {
    CQuorvelEffect* effect = CreateEffectForHost(host, kMakerHostPath);
    return effect ? effect->getAeffect() : nullptr;
}

CQuorvelEffect* Object(AEffect* e) {
    return dynamic_cast<CQuorvelEffect*>(static_cast<AudioEffectX*>(e->object));
}

Quorvel::Data::Probe::Setting GrabberSetting() {
    using namespace Quorvel::Data::Probe;
    Setting setting;
    setting.set_type(Setting::SAMPLE_GRABBER);
    setting.set_display_points(kDisplayPoints);
    SampleGrabber grabber;
    grabber.set_min_num_samples(kDisplayPoints);  // each result a full window
    setting.mutable_probe_specific_setting()->PackFrom(grabber);
    Configuration* configuration = setting.add_configurations();
    configuration->add_inputs(Configuration::OUTPUT);
    configuration->add_channels(0);
    return setting;
}

struct ProbeRead {
    int type = -1;
    int outputs = -1;
    int returned = -1;
};

ProbeRead ReadProbe(CQuorvelEffect& effect, int id) {
    ProbeRead read;
    std::unique_ptr<google::protobuf::Message> data = effect.GetProbeData(id);
    auto* setting = dynamic_cast<Quorvel::Data::Probe::Setting*>(data.get());
    if (setting != nullptr) {
        read.type = setting->type();
        read.outputs = setting->configurations_size() > 0 ? setting->configurations(0).output_size() : 0;
        read.returned = setting->returned_display_points();
    }
    return read;
}

class EffectProbes : public ::testing::Test {
protected:
    void SetUp() override { CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create); }
    void TearDown() override {
        CQuorvelEngine::SetModelHolderFactory(nullptr);
        CQuorvelEngine::SetProbeFeedCounts(0, 0);
    }

    IntPtr SendSetProbe(AEffect* e) {
        Quorvel::Command::Plugin::SetProbe command;
        command.set_index(0);
        *command.mutable_setting() = GrabberSetting();
        std::string bytes = Quorvel::Protocol::MakeEnvelope(command).SerializeAsString();
        return host.Dispatch(e, effVendorSpecific, Quorvel::CQuorvelVendorChannel::kHubMessage,
                             static_cast<IntPtr>(bytes.size()), bytes.data());
    }
    void Process(AEffect* e, int blocks) {
        std::vector<float> left(256, 0.25f), right(256, 0.25f), outL(256), outR(256);
        std::vector<float> sideL(256), sideR(256);
        float* in[4] = {left.data(), right.data(), sideL.data(), sideR.data()};
        float* out[2] = {outL.data(), outR.data()};
        for (int i = 0; i < blocks; ++i)
            e->processReplacing(e, in, out, 256);
    }
    AEffect* CreateForMakerHost() {
        host.answers.vendor = "Quorvel";
        host.answers.product = "Pultavo Studio";
        host.UseEntry(&MakerHostEntry);
        AEffect* e = host.Create();
        if (e != nullptr) {
            host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            host.Dispatch(e, effSetBlockSize, 0, 256);
            host.Dispatch(e, effMainsChanged, 0, 1);
        }
        return e;
    }

    FakeVstHost host;
};

TEST_F(EffectProbes, MakerHostSetProbeBuildsAGrabberTheBlockDriverFills) {
    CQuorvelEngine::SetProbeFeedCounts(6, 6);  // a test engine: every slot fed
    AEffect* e = CreateForMakerHost();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    ASSERT_EQ(effect.GetFormatSettings().m_iHostMode, 5);

    EXPECT_EQ(SendSetProbe(e), 0);
    host.PumpHubWakes(e);
    ProbeRead read = ReadProbe(effect, 0);
    EXPECT_EQ(read.type, Quorvel::Data::Probe::Setting::SAMPLE_GRABBER);
    EXPECT_EQ(read.outputs, kDisplayPoints) << "a real probe sized its output";
    EXPECT_EQ(read.returned, 0);

    Process(e, 4);
    read = ReadProbe(effect, 0);
    EXPECT_EQ(read.returned, kDisplayPoints) << "the output feed reached it";
    host.Close(e);
}

TEST_F(EffectProbes, TheDeliverablesFeedCountsLeaveItEmpty) {
    AEffect* e = CreateForMakerHost();  // 0 and 0, as every module ships
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    EXPECT_EQ(SendSetProbe(e), 0);
    host.PumpHubWakes(e);
    ASSERT_EQ(ReadProbe(effect, 0).outputs, kDisplayPoints);
    Process(e, 4);
    EXPECT_EQ(ReadProbe(effect, 0).returned, 0) << "no new points";
    host.Close(e);
}

TEST_F(EffectProbes, OrdinaryHostSetProbeRunsFromTheMainQueue) {
    CQuorvelMainQueue::EnableManualPump();
    CQuorvelEngine::SetProbeFeedCounts(6, 6);
    host.UseEntry(&VSTPluginMain);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    EXPECT_NE(effect.GetFormatSettings().m_iHostMode, 5);
    host.Dispatch(e, effMainsChanged, 0, 1);
    EXPECT_EQ(SendSetProbe(e), 0);
    CQuorvelMainQueue::Pump();
    EXPECT_EQ(ReadProbe(effect, 0).outputs, kDisplayPoints);
    Process(e, 4);
    EXPECT_EQ(ReadProbe(effect, 0).returned, kDisplayPoints);
    host.Close(e);
    CQuorvelMainQueue::Pump();
    CQuorvelMainQueue::DisableManualPump();
}

}  // namespace
