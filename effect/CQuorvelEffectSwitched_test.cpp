// What the switched-on tree changes in the effect: -5977 runs the engine's
// impulse-response loader (mode 0) and the model's getters answer the stored
// response, a host with NKS callbacks gets the NKS effect, the host's
// parameter indexes are host slots, and set-chunk reads packed legacy chunks
// with their sub-modules, external parameters, MIDI assignments and the
// controller platform's track fields. In the deliverables' build none happens.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/CQuorvelModelWithEngine.h"
#include "core/ModuleHooks.h"
#include "effect/CQuorvelEffect.h"
#include "effect/QuorvelEffectConfig.h"
#include "effect/CQuorvelVendorChannel.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "engine/QuorvelEngineConfig.h"
#include "multi/CQuorvelEngineMulti.h"
#include "state/CQuorvelLegacyChunkParser.h"
#include "state/testing/LegacyChunkWriter.h"
#include "tools/testhost/FakeVstHost.h"

extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;

namespace {

// The -5977 record: sample arrays at byte 0, lengths at byte 8, count at 16.
struct VendorRecord {
    float** ppArrays;
    std::int32_t* piLengths;
    std::int32_t iCount;
};

struct IRInput {
    IRInput(std::size_t n, std::size_t iPeak, float fPeak, float fChannelsIn, float fRateIn)
        : vSamples(n, 0.0f), fChannels(fChannelsIn), fRate(fRateIn) {
        vSamples[iPeak] = fPeak;
        apArrays[0] = vSamples.data();
        aiLengths[0] = static_cast<std::int32_t>(n);
    }
    VendorRecord Record() { return {apArrays, aiLengths, 3}; }
    std::vector<float> vSamples;
    float fChannels;
    float fRate;
    float* apArrays[3] = {nullptr, &fChannels, &fRate};
    std::int32_t aiLengths[3] = {0, 1, 1};
};

class EffectSwitched : public ::testing::Test {
protected:
    void SetUp() override {
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        host.UseEntry(&VSTPluginMain);
        e = host.Create();
        ASSERT_NE(e, nullptr);
        host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host.Dispatch(e, effSetBlockSize, 0, kFrames);
        host.Dispatch(e, effMainsChanged, 0, 1);
    }
    void TearDown() override {
        if (e != nullptr)
            host.Close(e);
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }
    CQuorvelEffect* Effect() { return dynamic_cast<CQuorvelEffect*>(static_cast<AudioEffectX*>(e->object)); }
    CQuorvelEngine* Engine() { return Effect()->GetEngine(); }
    CQuorvelAmp* Model() { return Engine()->GetCurrentHolderOrNull()->GetModel(); }
    IntPtr Load(VendorRecord* pRecord) {
        return host.Dispatch(e, effVendorSpecific, Quorvel::CQuorvelVendorChannel::kLoadImpulseResponses, 0, pRecord);
    }
    void Block() {
        std::vector<float> in0(kFrames, 0.25f), in1(kFrames, 0.25f), out0(kFrames), out1(kFrames);
        float* in[4] = {in0.data(), in1.data(), in0.data(), in1.data()};
        float* out[2] = {out0.data(), out1.data()};
        e->processReplacing(e, in, out, kFrames);
    }

    // The module's parameters, or the host slots when they are remapped.
    static int HostParameterCount() {
        return kHostSlotRemapping ? g_iHostSlotCount : CQuorvelAmp_EffectPassThrough::kParamCount;
    }

    static constexpr int kFrames = 256;
    QuorvelTest::FakeVstHost host;
    AEffect* e = nullptr;
};

}  // namespace

TEST_F(EffectSwitched, ImpulseResponsesThroughTheVendorChannel) {
    IRInput ir(400, 14, 0.5f, 1.0f, 48000.0f);
    VendorRecord record = ir.Record();
    if (!QuorvelEngineConfig::kSwitchedOn) {
        // The deliverables: nothing is allocated and -5977 does nothing.
        EXPECT_EQ(Engine()->GetImpulseResponseBuffers(), nullptr);
        EXPECT_EQ(Load(&record), 0);
        EXPECT_FALSE(Model()->IsImpulseResponsePending());
        EXPECT_EQ(Effect()->GetImpulseResponseCount(), 0);
        EXPECT_EQ(Effect()->GetImpulseResponseLengths(), nullptr);
        EXPECT_EQ(Effect()->GetImpulseResponseArrays(), nullptr);
        return;
    }
    ASSERT_NE(Engine()->GetImpulseResponseBuffers(), nullptr);
    const ImpulseResponseBuffers& buffers = *Engine()->GetImpulseResponseBuffers();
    Block();  // the model takes what the switch to 48 kHz loaded
    ASSERT_FALSE(Model()->IsImpulseResponsePending());
    const int iHeld = Model()->GetHeldImpulseResponseSlot();
    ASSERT_GE(iHeld, 0);

    EXPECT_EQ(Load(&record), 0);
    const int iSlot = (iHeld + 1) % 2;
    EXPECT_EQ(buffers.GetCurrentSlot(), iSlot);
    EXPECT_TRUE(Model()->IsImpulseResponsePending());
    EXPECT_EQ(buffers.GetSlotLengths(iSlot)[0], 400 + 65 + 65);
    EXPECT_EQ(buffers.GetSlotArrays(iSlot)[0][63 - 14], 0.5f);
    EXPECT_EQ(Model()->GetImpulseResponseSlot(iSlot).apArrays, buffers.GetSlotArrays(iSlot));
    // The model's getters answer the stored response.
    ASSERT_EQ(Effect()->GetImpulseResponseCount(), 3);
    EXPECT_EQ(Effect()->GetImpulseResponseLengths()[0], 400);
    EXPECT_EQ(Effect()->GetImpulseResponseArrays()[0][14], 0.5f);
    EXPECT_EQ(Effect()->GetImpulseResponseArrays()[2][0], 48000.0f);
    Block();
    EXPECT_EQ(Model()->GetHeldImpulseResponseSlot(), iSlot);

    // A rate switch loads the stored response again for the new model.
    host.Dispatch(e, effMainsChanged, 0, 0);
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.Dispatch(e, effMainsChanged, 0, 1);
    EXPECT_TRUE(Model()->IsImpulseResponsePending());
    EXPECT_EQ(buffers.GetSlotLengths(buffers.GetCurrentSlot())[0], 367 + 65 + 65);  // int(44100 / 48000 * 400)
    Block();

    // The model's own load hands the same record on.
    std::vector<std::vector<float>> vChannels = {std::vector<float>(200, 0.0f), {2.0f}, {44100.0f}};
    vChannels[0][20] = 0.25f;
    Effect()->LoadImpulseResponses(vChannels);
    EXPECT_EQ(Effect()->GetImpulseResponseLengths()[0], 200);
    EXPECT_EQ(buffers.GetSlotLengths(buffers.GetCurrentSlot())[0], 100 + 29 + 65 + 65);  // 100 frames, padded
}

TEST_F(EffectSwitched, BadVendorRecordsAreRefusedAndChangeNothing) {
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "the loader is off in this build";
    IRInput good(300, 14, 0.5f, 1.0f, 48000.0f);
    VendorRecord goodRecord = good.Record();
    ASSERT_EQ(Load(&goodRecord), 0);
    const ImpulseResponseBuffers& buffers = *Engine()->GetImpulseResponseBuffers();
    const int iSlot = buffers.GetCurrentSlot();

    IRInput ir(300, 14, -0.5f, 1.0f, 48000.0f);
    std::int32_t aiHuge[3] = {std::numeric_limits<std::int32_t>::max(), 1, 1};
    std::int32_t aiNegative[3] = {-1, 1, 1};
    float* apMissing[3] = {nullptr, nullptr, nullptr};
    float fThree = 3.0f, fNaN = std::numeric_limits<float>::quiet_NaN();
    float* apThreeChannels[3] = {ir.vSamples.data(), &fThree, &ir.fRate};
    float* apNaNRate[3] = {ir.vSamples.data(), &ir.fChannels, &fNaN};
    VendorRecord bad[] = {
        {nullptr, ir.aiLengths, 3},      {ir.apArrays, nullptr, 3},     {ir.apArrays, ir.aiLengths, 0},
        {ir.apArrays, ir.aiLengths, -3}, {ir.apArrays, ir.aiLengths, 1000},
        {apMissing, ir.aiLengths, 3},    {ir.apArrays, aiHuge, 3},      {ir.apArrays, aiNegative, 3},
        {apThreeChannels, ir.aiLengths, 3}, {apNaNRate, ir.aiLengths, 3},
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Load(&bad[i]), 0);
        EXPECT_FALSE(buffers.GetLastError().empty());
        EXPECT_EQ(buffers.GetCurrentSlot(), iSlot);
        EXPECT_EQ(buffers.GetSlotArrays(iSlot)[0][63 - 14], 0.5f);
        EXPECT_EQ(Effect()->GetImpulseResponseLengths()[0], 300);
        EXPECT_TRUE(Model()->IsImpulseResponsePending());
    }
    EXPECT_EQ(Load(nullptr), 0);
    Block();
    EXPECT_EQ(Model()->GetHeldImpulseResponseSlot(), iSlot);
}

TEST_F(EffectSwitched, HostsWithNksCallbacksGetTheNksEffect) {
    QuorvelTest::FakeVstHost nksHost;
    nksHost.answers.canDo["NIMKPIVendorSpecificCallbacks"] = 1;
    nksHost.UseEntry(&VSTPluginMain);
    AEffect* nks = nksHost.Create();
    ASSERT_NE(nks, nullptr);
    const bool bOn = QuorvelEffectConfig::kEnableNKSEffect;
    EXPECT_EQ(bOn, QuorvelEngineConfig::kSwitchedOn);
    EXPECT_EQ(nksHost.Dispatch(nks, effCanDo, 0, 0, const_cast<char*>("NKSCallbacks")), bOn ? 1 : 0);
    EXPECT_EQ(nks->numParams, HostParameterCount() + (bOn ? 1 : 0));
    nksHost.Close(nks);
    // A host without them gets the ordinary effect either way.
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("NKSCallbacks")), 0);
    EXPECT_EQ(e->numParams, HostParameterCount());
}

// Switched on, every instance runs the multi engine; without a mapping source
// (every module) it has no positions and sounds, counts and names as the
// single engine.
TEST_F(EffectSwitched, TheMultiEngineRunsWithoutPositionsAsTheSingleEngine) {
    auto* pMulti = dynamic_cast<CQuorvelEngineMulti*>(Engine());
    EXPECT_EQ(pMulti != nullptr, QuorvelEffectConfig::kForceMultiEngine);
    EXPECT_EQ(QuorvelEffectConfig::kForceMultiEngine, QuorvelEngineConfig::kSwitchedOn);
    EXPECT_EQ(Effect()->GetNumSubPluginSlots(), 0);
    EXPECT_EQ(e->numParams, HostParameterCount());
    PluginFormatSettings settings;
    CQuorvelEngine single(0, &settings, 0);
    for (int i = 0; i < e->numParams; ++i)
        EXPECT_EQ(Engine()->GetParameterName(i, -1), single.GetParameterName(i, -1));
    std::vector<float> in0(kFrames), in1(kFrames), out0(kFrames), out1(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        in0[static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i);
        in1[static_cast<std::size_t>(i)] = -0.002f * static_cast<float>(i);
    }
    float* in[4] = {in0.data(), in1.data(), in0.data(), in1.data()};
    float* out[2] = {out0.data(), out1.data()};
    e->processReplacing(e, in, out, kFrames);
    EXPECT_EQ(out0, in0);
    EXPECT_EQ(out1, in1);
}

// Remapped, the host reaches parameters only through host slots; no module
// parameter is named "Assignable ..." and no engine lists active ones, so
// every slot is empty.
TEST_F(EffectSwitched, TheHostReachesParametersThroughTheHostSlots) {
    const int iThreshold = CQuorvelAmp_EffectPassThrough::kThreshold;
    const float fBefore = e->getParameter(e, iThreshold);
    const float fStored = Effect()->GetHostParameter(iThreshold);
    e->setParameter(e, iThreshold, 0.1f);
    if (!kHostSlotRemapping) {
        EXPECT_FLOAT_EQ(e->getParameter(e, iThreshold), 0.1f);
        EXPECT_FLOAT_EQ(Effect()->GetHostParameter(iThreshold), 0.1f);
        return;
    }
    EXPECT_EQ(fBefore, -1.0f);
    EXPECT_EQ(e->getParameter(e, iThreshold), -1.0f);
    EXPECT_EQ(Effect()->GetHostParameter(iThreshold), fStored);
    EXPECT_NE(fStored, 0.1f);
    EXPECT_EQ(Effect()->GetHostParameterCount(), g_iHostSlotCount);
    EXPECT_EQ(e->numParams, g_iHostSlotCount);
}

// Switched on, set-chunk's legacy reader inflates a packed chunk and reads
// its sub-modules, external parameters and MIDI assignments: the values, the
// program's host positions and the assignments reach the effect.
TEST_F(EffectSwitched, APackedLegacyChunkLoadsWithItsHostPositionsAndMidiAssignments) {
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "the legacy reader's switched roads are off in this build";
    QuorvelStateTest::LegacyChunkFields fields;
    fields.product = Quorvel::CurrentModule().productName;
    fields.values.assign(static_cast<std::size_t>(Effect()->GetParameterCount()), 0.25f);
    fields.programs = 1;
    fields.parameters = Effect()->GetParameterCount();
    fields.presetUuid = "packed";
    fields.tarnel = kLegacyChunkReadsTarnelFields;
    QuorvelStateTest::LegacyChunkExtras extras;
    extras.subModules = true;  // a module hosting none: empty lists
    extras.externalCount = 1;
    extras.external = {1};
    extras.midi = {{0, 7, true, 0.0f, 1.0f}};
    const std::string bytes =
        QuorvelStateTest::PackLegacyChunk(QuorvelStateTest::WriteLegacyChunk(fields, extras).bytes);
    ASSERT_EQ(host.Dispatch(e, effSetChunk, 0, static_cast<IntPtr>(bytes.size()), const_cast<char*>(bytes.data())),
              1);
    EXPECT_EQ(Effect()->GetCurrentPresetUuid(), "packed");
    EXPECT_FLOAT_EQ(Effect()->GetProgramValue(0, 0), 0.25f);
    EXPECT_EQ(Effect()->GetMidiController(0), 7);
    if (kHostSlotRemapping)
        EXPECT_EQ(Effect()->GetProgramHostSlot(0, 0), 1);
}

// Switched on, set-chunk's legacy reader reads the controller platform's
// fields: a project chunk brings back the track number and name, both kinds
// of chunk the favourite and main-out settings; the words and lists the
// reader drops leave the fields after them in place.
TEST_F(EffectSwitched, ALegacyChunkBringsBackTheControllerPlatformsTrackValues) {
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "the legacy reader's track fields are off in this build";
    for (bool preset : {false, true}) {
        Effect()->SetTrackNumber(4, 0);
        Effect()->SetTrackName("before", 0);
        QuorvelStateTest::LegacyChunkFields fields;
        fields.product = Quorvel::CurrentModule().productName;
        fields.values.assign(static_cast<std::size_t>(Effect()->GetParameterCount()), 0.25f);
        fields.programs = 1;
        fields.parameters = Effect()->GetParameterCount();
        fields.presetUuid = preset ? "tracks-preset" : "tracks-bank";
        fields.width = 640;
        fields.height = 480;
        fields.tarnel = true;
        fields.trackNumber = 9;
        fields.trackName = "Vocals";
        QuorvelStateTest::LegacyChunkExtras extras;
        extras.subModules = true;
        QuorvelStateTest::LegacyChunkWriter w = QuorvelStateTest::WriteLegacyChunk(fields, extras);
        w.Tag(0x80000004u).Int(1).Tag(0x80000005u).Int(2).Line("Drums").Line("Bass");
        w.Tag(0x80000008u).Int(1).Tag(0x80000009u).Line("main-out");
        ASSERT_EQ(host.Dispatch(e, effSetChunk, preset ? 1 : 0, static_cast<IntPtr>(w.bytes.size()),
                                const_cast<char*>(w.bytes.data())),
                  1)
            << preset;
        EXPECT_EQ(Effect()->GetCurrentPresetUuid(), fields.presetUuid);
        EXPECT_EQ(Effect()->GetWindowSize(), std::make_pair(640, 480)) << preset;
        EXPECT_EQ(Effect()->GetTrackNumber(0), preset ? 4 : 9);
        EXPECT_EQ(Effect()->GetTrackName(0), preset ? "before" : "Vocals");
        EXPECT_TRUE(Effect()->IsFavouriteTrack()) << preset;
        EXPECT_EQ(Effect()->GetFavouriteLimitedTracks(), (std::vector<std::string>{"Drums", "Bass"})) << preset;
        EXPECT_TRUE(Effect()->IsMainOutVolumeSelected()) << preset;
        EXPECT_EQ(Effect()->GetMainOutVolumeUuid(), "main-out") << preset;
        Effect()->SetFavouriteTrack(false);
        Effect()->SetMainOutVolumeSelected(false);
    }
}
