// The effect's branches that build switches turn on in the switched-on tree:
// the host's time information and the latency before every block, the canDo
// answers that go with them, the synth declaration, the start-up without the
// change counter's bump in the maker's host application, and the program
// change that keeps the sub-plug-ins, tells the slots' observers and, with
// host slots, brings back the program's host map, which a legacy preset's
// external parameters also reach. Each test states what the deliverables'
// build does instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/CQuorvelModelWithEngine.h"
#include "core/ModuleHooks.h"
#include "core/testing/ModelTestSupport.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/QuorvelEffectConfig.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "engine/QuorvelEngineConfig.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/LegacyPreset.h"
#include "presets/LegacyPresetConvert.h"
#include "state/testing/LegacyChunkWriter.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;
using QuorvelEffectTest::Object;

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 48000.0;
constexpr std::uint32_t kChangeHostTempo = 0x800000;
constexpr std::uint32_t kChangeHostTransport = 0x8000000;
constexpr std::uint32_t kChangeSubPluginSlots = 0x20;

// An engine that tells what the effect does to it: the model's change-counter
// bump when the set-up binds it, the switching off and on of the model and
// its resets, and as many sub-plug-in slots as a test asks for.
class WatchingEngine : public CQuorvelEngine {
public:
    explicit WatchingEngine(PluginFormatSettings* settings) : CQuorvelEngine(0, settings, 0) {}
    void SetResponder(IPluginResponder* responder) override {
        if (auto* model = dynamic_cast<CQuorvelModel*>(responder))
            bumpWhenBound = model->IsChangeCounterBumpEnabled() ? 1 : 0;
        CQuorvelEngine::SetResponder(responder);
    }
    void SetModelOff(bool off) override {
        log.push_back(off ? "off" : "on");
        CQuorvelEngine::SetModelOff(off);
    }
    void Reset() override {
        log.push_back("reset");
        CQuorvelEngine::Reset();
    }
    int GetSubPluginCount() const override { return slots; }

    static inline int slots = 0;
    int bumpWhenBound = -1;
    std::vector<std::string> log;
};

PluginFormatSettings g_Settings;
WatchingEngine* g_pEngine = nullptr;

AEffect* WatchedEntry(HostCallback audioMaster, int hostMode) {
    g_Settings = PluginFormatSettings{};
    g_Settings.m_iHostMode = hostMode;
    g_Settings.m_bUndoEnabled = hostMode != kHostModeMakerHost;
    g_Settings.m_iSlotCount = 1;
    g_pEngine = new WatchingEngine(&g_Settings);
    auto* effect = new CQuorvelEffectVST(audioMaster, 1, g_pEngine, &g_Settings, 0);
    effect->StartPresetManager();
    return effect->getAeffect();
}
AEffect* WatchedOrdinaryEntry(HostCallback audioMaster) { return WatchedEntry(audioMaster, kHostModeOrdinary); }
AEffect* WatchedMakerHostEntry(HostCallback audioMaster) { return WatchedEntry(audioMaster, kHostModeMakerHost); }

class EffectBranches : public ::testing::Test {
protected:
    void SetUp() override {
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        WatchingEngine::slots = 0;
    }
    void TearDown() override {
        for (AEffect* e : m_Open)
            host.Close(e);
        m_Open.clear();
        CQuorvelEngine::SetModelHolderFactory(nullptr);
        WatchingEngine::slots = 0;
    }
    AEffect* Open(QuorvelTest::EntryProc entry = &VSTPluginMain) {
        host.UseEntry(entry);
        AEffect* e = host.Create();
        if (e != nullptr) {
            m_Open.push_back(e);
            host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
            host.Dispatch(e, effSetBlockSize, 0, kFrames);
            host.Dispatch(e, effMainsChanged, 0, 1);
        }
        return e;
    }
    void Block(AEffect* e) {
        std::vector<float> in0(kFrames, 0.25f), in1(kFrames, 0.25f), out0(kFrames), out1(kFrames);
        float* in[4] = {in0.data(), in1.data(), in0.data(), in1.data()};
        float* out[2] = {out0.data(), out1.data()};
        e->processReplacing(e, in, out, kFrames);
    }
    static CQuorvelAmp* Model(AEffect* e) { return Object(e)->GetEngine()->GetCurrentHolderOrNull()->GetModel(); }
    Int32 CanDo(AEffect* e, const char* text) {
        return static_cast<Int32>(host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>(text)));
    }

    QuorvelTest::FakeVstHost host;
    std::vector<AEffect*> m_Open;
};

// A recorder that hears what the audio thread relayed once the test collects
// (under the instance lock, as the main queue's deliveries run).
struct Relayed {
    explicit Relayed(CQuorvelEffect& effect) : m_Effect(effect) {
        std::lock_guard<std::recursive_mutex> lock(m_Effect.GetInstanceLock());
        m_Effect.AddObserver(&recorder);
        recorder.Clear();
    }
    ~Relayed() {
        std::lock_guard<std::recursive_mutex> lock(m_Effect.GetInstanceLock());
        m_Effect.RemoveObserver(&recorder);
    }
    std::size_t Count(std::uint32_t mask) {
        std::lock_guard<std::recursive_mutex> lock(m_Effect.GetInstanceLock());
        m_Effect.CollectRelayedChanges();
        return recorder.Count(mask);
    }
    CQuorvelEffect& m_Effect;
    MaskRecorder recorder;
};

}  // namespace

TEST_F(EffectBranches, TheHostsTimeInformationReachesTheEngineAndTheModelOnceABlock) {
    VstTimeInfo info{};
    info.tempo = 98.5;
    info.ppqPos = 12.25;
    info.flags = kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying;
    host.answers.timeInfo = &info;
    AEffect* e = Open();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    Relayed relayed(effect);
    host.ClearRecords();

    Block(e);
    if (!QuorvelEffectConfig::kHostTimeInfo) {
        EXPECT_TRUE(host.TimeInfoRequests().empty());
        EXPECT_EQ(Model(e)->m_iTransportState, -1);
        EXPECT_EQ(Model(e)->m_fTempo, 120.0f);
        EXPECT_EQ(effect.m_fLastHostTempo, -1.0f);
        EXPECT_EQ(relayed.Count(kChangeHostTempo) + relayed.Count(kChangeHostTransport), 0u);
        return;
    }
    EXPECT_EQ(host.TimeInfoRequests(), (std::vector<Int32>{kVstTempoValid | kVstTransportPlaying | kVstPpqPosValid}));
    EXPECT_EQ(Model(e)->m_fTempo, 98.5f);
    EXPECT_TRUE(Model(e)->m_bTempoKnown.load());
    EXPECT_EQ(Model(e)->m_iTransportState, 1);
    // The position the host gave, then the block's own samples at 98.5 BPM.
    const double beats = QuorvelEngineConfig::kAdvanceBeatPosition ? kFrames / kRate * 98.5 / 60.0 : 0.0;
    EXPECT_NEAR(Model(e)->m_dBeatPosition, 12.25 + beats, 1e-9);
    EXPECT_EQ(effect.m_fLastHostTempo, 98.5f);
    EXPECT_EQ(effect.m_iLastHostPlaying, 1);
    EXPECT_EQ(effect.GetEngineInfoText(), "");
    EXPECT_EQ(relayed.Count(kChangeHostTempo), 1u);
    EXPECT_EQ(relayed.Count(kChangeHostTransport), 1u);

    // The same tempo, and one that differs only past a float's precision,
    // tell nothing; a new tempo and a stop tell once each.
    Block(e);
    info.tempo = 98.5 * (1.0 + 1e-9);
    Block(e);
    EXPECT_EQ(relayed.Count(kChangeHostTempo), 1u);
    EXPECT_EQ(relayed.Count(kChangeHostTransport), 1u);
    info.tempo = 120.0;
    info.flags = kVstTempoValid | kVstPpqPosValid;
    Block(e);
    Block(e);
    EXPECT_EQ(Model(e)->m_fTempo, 120.0f);
    EXPECT_EQ(Model(e)->m_iTransportState, 0);
    EXPECT_EQ(relayed.Count(kChangeHostTempo), 2u);
    EXPECT_EQ(relayed.Count(kChangeHostTransport), 2u);
    EXPECT_EQ(host.TimeInfoRequests().size(), 5u);
}

// A host without time information (or one whose tempo is no number) leaves
// the model at 120 BPM with the tempo unknown, and the warning says so.
TEST_F(EffectBranches, WithoutTimeInformationTheTempoIsUnknown) {
    if (!QuorvelEffectConfig::kHostTimeInfo)
        GTEST_SKIP() << "the host is never asked in this build";
    VstTimeInfo info{};
    info.tempo = std::nan("");
    info.ppqPos = 3.0;
    info.flags = kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying;
    for (VstTimeInfo* answer : {static_cast<VstTimeInfo*>(nullptr), &info}) {
        host.answers.timeInfo = answer;
        AEffect* e = Open();
        ASSERT_NE(e, nullptr);
        CQuorvelEffect& effect = *Object(e);
        Relayed relayed(effect);
        Block(e);
        EXPECT_FALSE(Model(e)->m_bTempoKnown.load());
        EXPECT_EQ(Model(e)->m_fTempo, 120.0f);
        EXPECT_EQ(effect.GetEngineInfoText(), "WARNING: Could not get BPM from host");
        EXPECT_EQ(effect.m_fLastHostTempo, -1.0f);  // -1 to -1 is no change
        EXPECT_EQ(relayed.Count(kChangeHostTempo), 0u);
        EXPECT_EQ(Model(e)->m_iTransportState, answer ? 1 : -1);
        if (!answer) {
            EXPECT_EQ(Model(e)->m_dBeatPosition, -1.0);
            EXPECT_EQ(relayed.Count(kChangeHostTransport), 0u);
        }
    }
}

TEST_F(EffectBranches, TheLatencyIsAnnouncedBeforeEveryBlock) {
    AEffect* e = Open();
    ASSERT_NE(e, nullptr);
    host.ClearRecords();
    Block(e);
    Block(e);
    EXPECT_EQ(host.IoChangedCount(), QuorvelEffectConfig::kAnnounceLatencyEveryBlock ? 2 : 0);
    EXPECT_EQ(e->initialDelay, 0);
}

TEST_F(EffectBranches, CanDoAnswersByTheSwitches) {
    AEffect* e = Open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CanDo(e, "receiveVstTimeInfo"), QuorvelEffectConfig::kHostTimeInfo ? 1 : -1);
    EXPECT_EQ(CanDo(e, "MPE"), QuorvelEffectConfig::kAcceptMpe ? 1 : -1);
    EXPECT_EQ(QuorvelEffectConfig::kHostTimeInfo, QuorvelEngineConfig::kSwitchedOn);
}

TEST_F(EffectBranches, TheSynthDeclarationFollowsItsSwitch) {
    AEffect* e = Open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ((e->flags & effFlagsIsSynth) != 0, QuorvelEffectConfig::kDeclareSynth);
    EXPECT_EQ(QuorvelEffectConfig::kDeclareSynth, QuorvelEngineConfig::kSwitchedOn);
}

// The bump is off while the set-up binds the engine in the maker's host
// application only; the program change at its end switches it on again.
TEST_F(EffectBranches, TheMakerHostsStartUpRunsWithoutTheChangeCounterBump) {
    struct Case {
        QuorvelTest::EntryProc entry;
        int expected;
    };
    for (const Case& c : {Case{&WatchedMakerHostEntry, QuorvelEffectConfig::kMakerHostSetupWithoutCounterBump ? 0 : 1},
                          Case{&WatchedOrdinaryEntry, 1}}) {
        AEffect* e = Open(c.entry);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(g_pEngine->bumpWhenBound, c.expected) << "host mode " << Object(e)->GetFormatSettings().m_iHostMode;
        EXPECT_TRUE(Object(e)->IsChangeCounterBumpEnabled());
    }
}

TEST_F(EffectBranches, AProgramChangeKeepsTheSubPluginsWhenSwitched) {
    WatchingEngine::slots = 2;
    AEffect* e = Open(&WatchedOrdinaryEntry);
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    ASSERT_EQ(effect.GetNumSubPluginSlots(), 2);
    effect.CQuorvelModel::SetSubPlugin("abcd", "Default", 1, false, false, 0);
    ASSERT_EQ(effect.GetSlotPluginId(1), "abcd");
    effect.setProgram(0);  // the program holds no plug-in in slot 1
    EXPECT_EQ(effect.GetSlotPluginId(1), QuorvelEffectConfig::kProgramChangeKeepsSubPlugins ? "abcd" : "");
}

TEST_F(EffectBranches, AProgramChangeTellsTheSlotsObserversOutsideTheMakersHost) {
    struct Case {
        QuorvelTest::EntryProc entry;
        std::size_t expected;
    };
    for (const Case& c : {Case{&WatchedOrdinaryEntry, QuorvelEffectConfig::kProgramChangeNotifiesSlots ? 1u : 0u},
                          Case{&WatchedMakerHostEntry, 0u}}) {
        AEffect* e = Open(c.entry);
        ASSERT_NE(e, nullptr);
        CQuorvelEffect& effect = *Object(e);
        MaskRecorder recorder;
        effect.AddObserver(&recorder);
        recorder.Clear();
        effect.setProgram(0);
        EXPECT_EQ(recorder.Count(kChangeSubPluginSlots), c.expected)
            << "host mode " << effect.GetFormatSettings().m_iHostMode;
        EXPECT_EQ(recorder.Count(0x10000), 1u);
        effect.RemoveObserver(&recorder);
    }
}

// With host slots the model is off while the map changes under it, even
// when it keeps no state image; without them it runs on.
TEST_F(EffectBranches, AProgramChangeWithHostSlotsSwitchesTheModelOffAroundIt) {
    AEffect* e = Open(&WatchedOrdinaryEntry);
    ASSERT_NE(e, nullptr);
    g_pEngine->log.clear();
    Object(e)->setProgram(0);
    EXPECT_EQ(g_pEngine->log, kHostSlotRemapping ? (std::vector<std::string>{"off", "reset", "on"})
                                                 : std::vector<std::string>{});
}

TEST_F(EffectBranches, AProgramChangeBringsBackTheProgramsHostMap) {
    if (!kHostSlotRemapping)
        GTEST_SKIP() << "the host sees the model's own parameters in this build";
    AEffect* e = Open(&WatchedOrdinaryEntry);
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    const int threshold = CQuorvelAmp_EffectPassThrough::kThreshold;
    ASSERT_EQ(effect.HostSlotToParameter(5), -1);  // no parameter is "Assignable ..."
    effect.SetProgramHostSlot(0, 5, threshold);
    effect.SetProgramHostSlot(0, 6, 1000);  // no such parameter: the slot shows none
    effect.setProgram(0);
    EXPECT_EQ(effect.HostSlotToParameter(5), threshold);
    EXPECT_EQ(effect.ParameterToHostSlot(threshold), 5);
    EXPECT_EQ(effect.HostSlotToParameter(6), -1);
    e->setParameter(e, 5, 0.3f);
    EXPECT_FLOAT_EQ(effect.GetHostParameter(threshold), 0.3f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 5), 0.3f);
}

// A legacy preset's external parameters become the host's map as it applies.
TEST_F(EffectBranches, ALegacyPresetsExternalParametersReachTheHostMap) {
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "a legacy preset's external parameters are kept but never applied in this build";
    AEffect* e = Open(&WatchedOrdinaryEntry);
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    std::unique_lock<std::recursive_mutex> lock(effect.GetInstanceLock());
    const int threshold = CQuorvelAmp_EffectPassThrough::kThreshold;
    ASSERT_EQ(effect.HostSlotToParameter(5), -1);
    CQuorvelModelPresetAccess access(effect);
    CQuorvelLegacyPreset preset;
    preset.model = &access;
    preset.SetParameter(threshold, "Threshold", 0.4f);
    preset.external_parameters = {{5, threshold}, {6, 1000}};  // no parameter 1000: refused
    ApplyLegacyPresetToModel(preset, &access, false);
    EXPECT_EQ(effect.HostSlotToParameter(5), threshold);
    EXPECT_EQ(effect.ParameterToHostSlot(threshold), 5);
    EXPECT_EQ(effect.HostSlotToParameter(6), -1);
    e->setParameter(e, 5, 0.3f);
    EXPECT_FLOAT_EQ(effect.GetHostParameter(threshold), 0.3f);
    lock.unlock();
}

// The chunk's external parameters are program 0's host positions; the load
// makes them the host's map. Switched on, the reader also expects the
// sub-module, external-parameter and MIDI fields.
TEST_F(EffectBranches, ALegacyBankBringsBackTheProgramsHostMapWithTheModelOff) {
    AEffect* e = Open(&WatchedOrdinaryEntry);
    ASSERT_NE(e, nullptr);
    CQuorvelEffect& effect = *Object(e);
    std::unique_lock<std::recursive_mutex> lock(effect.GetInstanceLock());
    const int mode = CQuorvelAmp_EffectPassThrough::kMode;
    QuorvelStateTest::LegacyChunkFields fields;
    fields.product = Quorvel::CurrentModule().productName;
    fields.values = {0.1f, 0.9f, 1.0f, 0.75f};
    fields.programs = 1;
    fields.parameters = 4;
    fields.tarnel = kLegacyChunkReadsTarnelFields;
    QuorvelStateTest::LegacyChunkExtras extras;
    extras.subModules = true;
    extras.externalCount = 1;
    extras.external = {mode};
    const std::string bytes = QuorvelEngineConfig::kSwitchedOn
                                  ? QuorvelStateTest::WriteLegacyChunk(fields, extras).bytes
                                  : QuorvelStateTest::WriteLegacyChunk(fields).bytes;
    g_pEngine->log.clear();
    ASSERT_EQ(host.Dispatch(e, effSetChunk, 0, static_cast<IntPtr>(bytes.size()), const_cast<char*>(bytes.data())),
              1);
    EXPECT_FLOAT_EQ(effect.GetHostParameter(CQuorvelAmp_EffectPassThrough::kThreshold), 0.1f);
    if (!kHostSlotRemapping) {
        EXPECT_EQ(g_pEngine->log, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(effect.GetProgramHostSlot(0, 0), mode);
    EXPECT_EQ(effect.HostSlotToParameter(0), mode);
    EXPECT_EQ(effect.ParameterToHostSlot(mode), 0);
    // Off around the whole load, and around the program change inside it.
    EXPECT_EQ(g_pEngine->log, (std::vector<std::string>{"off", "off", "reset", "on", "reset", "on"}));
    EXPECT_FALSE(effect.GetEngine()->IsModelOff());
    lock.unlock();
}
