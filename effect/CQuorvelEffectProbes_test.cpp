// Probes through the fake host: a SetProbe hub command reaches the engine's
// metering, which builds a real probe with the factory of the effect's
// one-time set-up; the block driver feeds it only when the module's feed
// counts allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Quorvel.Command.Plugin.Probe.pb.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/CQuorvelVendorChannel.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"
#include "models/input/InputControlKernel.h"
#include "platform/QuorvelMainQueue.h"
#include "probes/CQuorvelEQProbe.h"
#include "protocol/src/MessageHelpers.h"
#include "tools/testhost/FakeVstHost.h"

// Exercises probes end to end: a serialized SetProbe is dispatched to the effect, a pump lets the
// queued command run, processReplacing supplies audio, and GetProbeData shows what the probe
// holds. The fixture installs a model holder factory before any effect exists and clears it
// afterwards. That factory and the feed counts are static engine state shared by the tests, so a
// test sets its counts before it creates the effect. The later group swaps in the input module and
// compares probe output with the curve its model draws for the same parameter values.
extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using QuorvelTest::FakeVstHost;
using QuorvelEffectTest::MakerHostEntry;
using QuorvelEffectTest::Object;

namespace {

// Below the 256 frames of one block, so the four blocks of Process, 1024 samples, hold ten full
// windows.
constexpr int kDisplayPoints = 100;

Quorvel::Data::Probe::Setting GrabberSetting() {
    using namespace Quorvel::Data::Probe;
    Setting setting;
    setting.set_type(Setting::SAMPLE_GRABBER);
    setting.set_display_points(kDisplayPoints);
    SampleGrabber grabber;
    grabber.set_min_num_samples(kDisplayPoints);  // each result a full window
    // PackFrom serializes the grabber as it stands, so every field must be set before this; a
    // later change to it would not reach the setting.
    setting.mutable_probe_specific_setting()->PackFrom(grabber);
    Configuration* configuration = setting.add_configurations();
    configuration->add_inputs(Configuration::OUTPUT);
    configuration->add_channels(0);
    return setting;
}

// The -1 defaults mean that no Setting came back, which keeps a missing probe apart from one that
// exists but has returned 0 points.
struct ProbeRead {
    int type = -1;
    int outputs = -1;
    int returned = -1;
};

// The cast gives null both for no message and for a message of another type, and either leaves the
// -1 defaults. The outputs count is the size of the buffer, the returned count how much of it was
// filled.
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
        // Back to zero for the next test: the one that expects an empty probe sets no counts
        // itself.
        CQuorvelEngine::SetProbeFeedCounts(0, 0);
    }

    // The result is that of the dispatch, not of the command: a missing handle such as 40 also
    // gives 0. What the command did shows only after a pump, through ReadProbe.
    IntPtr SendSetProbe(AEffect* e, std::int32_t index = 0) {
        Quorvel::Command::Plugin::SetProbe command;
        command.set_index(index);
        *command.mutable_setting() = GrabberSetting();
        std::string bytes = Quorvel::Protocol::MakeEnvelope(command).SerializeAsString();
        return host.Dispatch(e, effVendorSpecific, Quorvel::CQuorvelVendorChannel::kHubMessage,
                             static_cast<IntPtr>(bytes.size()), bytes.data());
    }
    void Process(AEffect* e, int blocks) {
        std::vector<float> left(256, 0.25f), right(256, 0.25f), outL(256), outR(256);
        std::vector<float> sideL(256), sideR(256);
        // Two main channels come first and two silent sidechain channels follow, the order in
        // which processReplacing looks for them. Sidechain pointers must not be null there, or it
        // drops the whole sidechain.
        float* in[4] = {left.data(), right.data(), sideL.data(), sideR.data()};
        float* out[2] = {outL.data(), outR.data()};
        for (int i = 0; i < blocks; ++i)
            e->processReplacing(e, in, out, 256);
    }
    // The host's identity answers are in place before Create, so the effect can find them from its
    // first call on. Rate and block size come before mains on, and 256 matches the blocks of
    // Process. A failed Create returns null, which callers must check.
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
    // The rest relies on the maker's host mode, since PumpHubWakes is what runs the command here.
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

// A handle id no probe map entry has: the metering raises, and the command
// ends at the model; the hub goes on with the next one.
TEST_F(EffectProbes, ASetProbeForAMissingHandleIsDroppedAndTheHubGoesOn) {
    AEffect* e = CreateForMakerHost();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    // Both commands are sent before a single pump, so the failing one stands ahead of the valid
    // one.
    EXPECT_EQ(SendSetProbe(e, 40), 0);
    EXPECT_EQ(SendSetProbe(e, 0), 0);
    host.PumpHubWakes(e);
    EXPECT_EQ(ReadProbe(effect, 0).type, Quorvel::Data::Probe::Setting::SAMPLE_GRABBER);
    host.Close(e);
}

TEST_F(EffectProbes, TheDeliverablesFeedCountsLeaveItEmpty) {
    AEffect* e = CreateForMakerHost();  // 0 and 0, as every module ships
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    EXPECT_EQ(SendSetProbe(e), 0);
    host.PumpHubWakes(e);
    // Proves that the probe was built; without it, the zero below could not be put down to the
    // feed counts.
    ASSERT_EQ(ReadProbe(effect, 0).outputs, kDisplayPoints);
    Process(e, 4);
    EXPECT_EQ(ReadProbe(effect, 0).returned, 0) << "no new points";
    host.Close(e);
}

TEST_F(EffectProbes, OrdinaryHostSetProbeRunsFromTheMainQueue) {
    // Switched on before the effect exists, so that main queue work runs only where the test
    // pumps.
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
    // Work still queued after the close gets its turn before manual pumping ends.
    CQuorvelMainQueue::Pump();
    CQuorvelMainQueue::DisableManualPump();
}

}  // namespace

namespace {

// The EQ probe's display-data curve in an instance of the input module: the
// callback the engine set-up installs draws the current model's curve with the
// host's values.
class EffectDisplayData : public EffectProbes {
protected:
    // Replaces the base SetUp without calling it; the inherited TearDown still clears the factory.
    void SetUp() override { CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_KestravinLabsInput::Create); }

    static Quorvel::Data::Probe::Setting DisplayDataSetting(int scaling) {
        using namespace Quorvel::Data::Probe;
        Setting setting;
        setting.set_type(Setting::EQ_PROBE);
        setting.set_display_points(kDisplayPoints);
        setting.set_scaling(static_cast<Scaling>(scaling));
        EQProbe eq;
        eq.set_min_frequency(20.0f);
        eq.set_max_frequency(20000.0f);
        setting.mutable_probe_specific_setting()->PackFrom(eq);
        Configuration* configuration = setting.add_configurations();
        configuration->add_inputs(Configuration::DISPLAY_DATA_1);
        configuration->add_channels(0);
        return setting;
    }
    // Returns an empty vector unless all 100 points were returned, so a partly filled curve fails
    // the comparisons. The values are copied out because the message dies with this call.
    static std::vector<float> Read(CQuorvelEffect& effect, int id) {
        std::unique_ptr<google::protobuf::Message> data = effect.GetProbeData(id);
        auto* setting = dynamic_cast<Quorvel::Data::Probe::Setting*>(data.get());
        if (setting == nullptr || setting->returned_display_points() != kDisplayPoints)
            return {};
        const auto& output = setting->configurations(0).output();
        return std::vector<float>(output.begin(), output.end());
    }
    // What the model draws for the host's values at the probe's frequencies.
    static std::vector<float> ModelCurve(CQuorvelEffect& effect) {
        Quorvel::Probes::CQuorvelEQProbe probe(DisplayDataSetting(0), 48000, 0, {});
        probe.SetupInputs({});
        // The vector goes in holding the frequencies and GetCurveDataForValues overwrites it with
        // the curve. The probe above serves only to supply them, with the settings and the 48000
        // rate of the effect under test.
        std::vector<float> curve = probe.GetNormalisedFrequencies();
        std::vector<float> values;
        for (int i = 0; i < effect.GetParameterCount(); ++i)
            values.push_back(effect.GetParameterValue(i, kSourceHost));
        EXPECT_TRUE(effect.GetCurveDataForValues(0, values, &curve));
        return curve;
    }
};

TEST_F(EffectDisplayData, AnEqProbeOnDisplayData1ReadsTheInputModelsCurve) {
    AEffect* e = CreateForMakerHost();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    const int linear = effect.AddProbe(DisplayDataSetting(Quorvel::Data::Probe::Lin));
    const int db = effect.AddProbe(DisplayDataSetting(Quorvel::Data::Probe::DB));
    // Ids are handed out in sequence, 6 and 7 here and 8 further down.
    ASSERT_EQ(linear, 6);
    ASSERT_EQ(db, 7);

    effect.SetParameterBySource(Quorvel::kParamLowCut, kSourceHost, 0.0f);   // "OFF"
    effect.SetParameterBySource(Quorvel::kParamHighCut, kSourceHost, 1.0f);  // "OFF"
    // No block is processed in this test: reading the probe is enough to get a curve for the
    // current values.
    const std::vector<float> flat = Read(effect, linear);
    EXPECT_EQ(flat, ModelCurve(effect));
    // A linear gain of exactly 1 at each point.
    EXPECT_EQ(flat, std::vector<float>(kDisplayPoints, 1.0f)) << "both filters off";

    effect.SetParameterBySource(Quorvel::kParamLowCut, kSourceHost, 0.6f);
    effect.SetParameterBySource(Quorvel::kParamHighCut, kSourceHost, 0.4f);
    const std::vector<float> filtered = Read(effect, linear);
    EXPECT_EQ(filtered, ModelCurve(effect));
    ASSERT_EQ(filtered.size(), static_cast<std::size_t>(kDisplayPoints));
    EXPECT_LT(filtered.front(), 0.5f) << "the low cut reached the curve";
    EXPECT_LT(filtered.back(), 0.5f) << "the high cut reached the curve";

    const std::vector<float> decibels = Read(effect, db);
    ASSERT_EQ(decibels.size(), filtered.size());
    // The floor keeps log10 away from zero: a gain of 0.00001 or less reads as -100 dB, while 0.5
    // gives about -6.02 dB.
    for (std::size_t k = 0; k < filtered.size(); ++k)
        EXPECT_NEAR(decibels[k], 20.0f * std::log10(std::max(filtered[k], 0.00001f)), 1e-4f) << k;

    // Above 2,000 points the model draws nothing: the probe writes nothing.
    Quorvel::Data::Probe::Setting many = DisplayDataSetting(Quorvel::Data::Probe::DB);
    many.set_display_points(2001);
    const int manyId = effect.AddProbe(many);
    ASSERT_EQ(manyId, 8);
    std::unique_ptr<google::protobuf::Message> data = effect.GetProbeData(manyId);
    const auto& read = dynamic_cast<const Quorvel::Data::Probe::Setting&>(*data);
    EXPECT_EQ(read.returned_display_points(), 0);
    // The buffer still has the requested size, and each of its points is zero.
    EXPECT_EQ(std::count(read.configurations(0).output().begin(), read.configurations(0).output().end(), 0.0f), 2001);
    host.Close(e);
}

}  // namespace
