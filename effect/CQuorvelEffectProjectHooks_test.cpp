// The effect's roads that consult a Project hook, shown with a Project that
// answers otherwise than the base: the sample-rate hook before the rate's
// notification, the program set-up's hook, the chunk hooks of setChunk, and
// the program context handed to every slot load of a program change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/testing/CQuorvelTestProject.h"
#include "core/testing/ModelTestSupport.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "multi/CQuorvelEngineMulti.h"
#include "effect/testing/ChainEffect.h"
#include "multi/testing/MultiEngineFixture.h"
#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;
using namespace multi_test;
using QuorvelEffectTest::Object;

namespace {

// The observer samples the hook's call count at the moment of the notification, which turns the
// order of the two into a number that can be compared afterwards.
TEST(EffectProjectHooks, ARateChangeTellsTheProjectBeforeItsNotification) {
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
    QuorvelTest::FakeVstHost host;
    QuorvelEffectTest::UseHost(host, false);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffect* effect = Object(e);
    CQuorvelTestProject& project = InstallTestProject(*effect);
    MaskRecorder recorder;
    std::vector<std::int32_t> consultsAtNotice;
    recorder.m_fnOnNotify = [&](std::uint32_t mask) {
        if (mask == 0x4000000)
            consultsAtNotice.push_back(project.Count("OnSampleRateChanged"));
    };
    effect->AddObserver(&recorder);
    // Taken from the engine, so the first dispatch repeats the current rate whatever the instance
    // starts with.
    const float rate = static_cast<float>(effect->GetEngine()->GetSampleRate());

    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);  // no change, no hook
    EXPECT_EQ(project.Count("OnSampleRateChanged"), 0);
    // The rate must really differ for the hook to run: from 96000 it goes to 48000, from anything
    // else to 96000.
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, rate == 96000.0f ? 48000.0f : 96000.0f);
    EXPECT_EQ(project.Count("OnSampleRateChanged"), 1);
    // One element means one notification, and its value 1 means the hook had already run; a 0
    // would show the notification coming first.
    EXPECT_EQ(consultsAtNotice, (std::vector<std::int32_t>{1}));

    // Detached before Close, so nothing sent while closing reaches the recorder or the locals its
    // lambda captures.
    effect->RemoveObserver(&recorder);
    host.Close(e);
    // The factory is set on the class, not on an instance, so it is cleared for whatever test runs
    // next.
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

// A state chunk the Project recognises is read by it first: a failed read
// refuses the chunk with nothing applied; one it does not recognise it never
// reads.
TEST(EffectProjectHooks, AStateChunkTheProjectRecognisesLoadsOnlyWhenItReadsIt) {
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
    struct Case {
        bool recognises, reads;
        Vst2::IntPtr loaded;
        int readsAsked;
    };
    // An unrecognised chunk still loads: the third case expects 1 with no read asked for.
    for (const Case c : {Case{true, true, 1, 1}, Case{true, false, 0, 1}, Case{false, false, 1, 0}}) {
        QuorvelTest::FakeVstHost host;
        QuorvelEffectTest::UseHost(host, false);
        AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        // The chunk is taken while parameter 0 holds 0.125 and the value is then moved to 0.875,
        // so the final reading tells an applied chunk (0.125) from a refused one (0.875).
        e->setParameter(e, 0, 0.125f);
        void* data = nullptr;
        const IntPtr size = host.Dispatch(e, effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        // Copied because the returned pointer refers to memory the effect keeps, which later calls
        // may change.
        const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
        e->setParameter(e, 0, 0.875f);
        CQuorvelTestProject& project = InstallTestProject(*Object(e));
        project.Clear();
        project.m_bRecognisesChunk = c.recognises;
        project.m_bReadsChunk = c.reads;

        // Whatever the load prints to stderr is swallowed and not checked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(host.Dispatch(e, effSetChunk, 0, size, const_cast<char*>(chunk.data())), c.loaded);
        testing::internal::GetCapturedStderr();

        EXPECT_FLOAT_EQ(e->getParameter(e, 0), c.loaded ? 0.125f : 0.875f);
        ASSERT_EQ(project.Count("RecognisesStateChunk"), 1);
        EXPECT_EQ(project.Last("RecognisesStateChunk").m_sText, "Quorvel.Data.Chunk.InternalChunk");
        ASSERT_EQ(project.Count("ReadStateChunk"), c.readsAsked);
        if (c.readsAsked > 0)
            EXPECT_EQ(project.Last("ReadStateChunk").m_vArgs, (std::vector<std::int64_t>{1}));
        host.Close(e);
    }
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

// An effect before its start-up set-up, so a test Project can be in place
// when the set-up runs.
class BareEffect : public CQuorvelEffect {
public:
    using CQuorvelEffect::CQuorvelEffect;
    void ProcessFloatBlock(float**, float**, int, float**, int, Vst2::VstEvents*) override {}
    // Lends the engine to the set-up call; the effect keeps ownership.
    CQuorvelEngine* OwnEngine() { return m_upEngine.get(); }
};

// A global because the host calls BareEntry with its callback alone; it has to be set before
// host.Create().
std::int32_t g_iBareHostMode = 2;

AEffect* BareEntry(HostCallback audioMaster) {
    PluginFormatSettings settings;
    settings.m_iHostMode = g_iBareHostMode;
    return (new BareEffect(audioMaster, 1, CreateSingleEngine(0, &settings, 0), &settings, 0))->getAeffect();
}

TEST(EffectProjectHooks, TheProgramSetUpTellsTheProjectOutsideTheMakersHostOnly) {
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
    for (const std::int32_t mode : {2, 5}) {
        g_iBareHostMode = mode;
        QuorvelTest::FakeVstHost host;
        host.UseEntry(&BareEntry);
        AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        // object is an untyped pointer, so it first becomes a polymorphic base, from which
        // dynamic_cast can check the real class.
        auto* effect = dynamic_cast<BareEffect*>(static_cast<AudioEffectX*>(e->object));
        ASSERT_NE(effect, nullptr);
        ASSERT_EQ(effect->GetFormatSettings().m_iHostMode, mode);
        // Order matters: the Project has to be installed before the set-up call below, or its
        // OnProgramsCreated would go unrecorded.
        CQuorvelTestProject& project = InstallTestProject(*effect);
        project.Clear();

        effect->ModelWithEngineSetup(effect->OwnEngine(), CQuorvelEffect::kProgramNameLength);

        EXPECT_EQ(project.Count("OnProgramsCreated"), mode == 5 ? 0 : 1) << mode;
        // Checked in both modes: mode 5 leaves out the hook, not the programs.
        EXPECT_GT(effect->GetProgramCount(), 0) << mode;
        host.Close(e);
    }
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

// Records the context of each slot load a program change makes.
class SlotLoadRecorder : public CQuorvelEffectVST {
public:
    using CQuorvelEffectVST::CQuorvelEffectVST;
    bool SetSubPluginForProgram(const std::string& pluginId, const std::string& pageTable, std::int32_t slot,
                                bool notify, bool option, std::int64_t context) override {
        // Noted before forwarding, and the base result is returned, so the load itself behaves as
        // usual.
        contexts.push_back(context);
        return CQuorvelEffectVST::SetSubPluginForProgram(pluginId, pageTable, slot, notify, option, context);
    }
    std::vector<std::int64_t> contexts;
};

TEST(EffectProjectHooks, AProgramChangeHandsTheProgramContextToEverySlotLoad) {
    QuorvelEffectTest::ChainInstalled chain;
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&QuorvelEffectTest::ChainEntry<SlotLoadRecorder>);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    auto* effect = dynamic_cast<SlotLoadRecorder*>(static_cast<AudioEffectX*>(e->object));
    ASSERT_NE(effect, nullptr);
    const std::int32_t slots = effect->GetNumSubPluginSlots();
    ASSERT_GT(slots, 0);
    CQuorvelTestProject& project = InstallTestProject(*effect);
    // Drops the contexts of loads made before the program change.
    effect->contexts.clear();

    effect->setProgram(0);

    EXPECT_EQ(project.Count("GetProgramContext"), 1);
    // Two loads are expected per slot, all with the one word fetched once: 3 slots would give six
    // equal entries.
    EXPECT_EQ(effect->contexts, std::vector<std::int64_t>(static_cast<std::size_t>(2 * slots), project.ContextWord()));

    host.Close(e);
}

}  // namespace
