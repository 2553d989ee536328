/*
 * Drives a small effect through its AEffect record by means of a fake host, the way a real host
 * would, and checks what arrives on either side. ProbeEntry plays the plug-in's entry point, and
 * Object gets back to the C++ object so that a test can read its counters or call its host-side
 * methods. Two globals outlive the effects and are shared by the tests: the count of live objects
 * and the log of closing steps. Each test that creates an effect must close it, or the count is
 * off for the tests that expect zero. A few tests cover the fake host's own path handling and
 * loading.
 */
#include "effect/AudioEffectX.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/testhost/FakeVstHost.h"

using namespace Vst2;

namespace {

// Raised in the constructor and lowered in the destructor, so zero after a close proves that the
// object was really deleted.
int g_iLiveEffects = 0;
// Grows with each effect closed in the process, so a test that compares it has to clear it first.
std::vector<std::string> g_Lifecycle;

// Overrides just enough to make each route visible: a gain for parameters and audio, counters for
// resume and suspend, log entries for closing, and one parameter that throws.
class ProbeEffect : public AudioEffectX {
public:
    // Pins and flags are set here because the base starts with one input and no flags; the record
    // test looks for these values.
    explicit ProbeEffect(HostCallback host) : AudioEffectX(host, 1, 3) {
        ++g_iLiveEffects;
        setUniqueID(0x74657374);
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing(true);
        programsAreChunks(true);
    }
    ~ProbeEffect() override {
        --g_iLiveEffects;
        g_Lifecycle.push_back("deleted");
    }
    void close() override { g_Lifecycle.push_back("close"); }
    void stopBeforeDelete() override { g_Lifecycle.push_back("stop"); }

    void processReplacing(float** in, float** out, Int32 frames) override {
        for (int c = 0; c < 2; ++c)
            for (Int32 i = 0; i < frames; ++i)
                out[c][i] = in[c][i] * m_fGain;
    }
    void setParameter(Int32 index, float value) override {
        if (index == 0)
            m_fGain = value;
        // Index 2 is the last of the three declared parameters, so the exception comes from a
        // valid index.
        if (index == 2)
            throw std::runtime_error("never reaches the host");
    }
    float getParameter(Int32 index) override { return index == 0 ? m_fGain : 0.0f; }
    void getParameterName(Int32 index, char* text) override {
        CopyText(text, "A name far longer than the eight characters a host allows", kMaxParamStrLen);
    }
    // strcmp needs a real string; the dispatcher answers 0 for a null text before this is reached.
    Int32 canDo(const char* text) override { return std::strcmp(text, "bypass") == 0 ? 1 : 0; }
    void resume() override { ++m_iResumes; }
    void suspend() override { ++m_iSuspends; }

    float m_fGain = 1.0f;
    int m_iResumes = 0;
    int m_iSuspends = 0;
};

// Asks for the version with a null effect, since no record exists yet, and builds nothing if the
// answer is 0. The new object is owned by its record from here on and is freed by effClose.
AEffect* ProbeEntry(HostCallback host) {
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    return (new ProbeEffect(host))->getAeffect();
}

ProbeEffect* Object(AEffect* e) {
    // Two steps, because the void pointer was stored as an AudioEffectX*; only from that type is
    // the downcast to the derived class valid.
    return static_cast<ProbeEffect*>(static_cast<AudioEffectX*>(e->object));
}

}  // namespace

TEST(AudioEffectX, RecordHoldsWhatTheEffectDeclared) {
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numParams, 3);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->uniqueID, 0x74657374);
    // Compares the whole flag word, so a flag that was set without being declared would fail too.
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsProgramChunks);
    host.Close(e);
    EXPECT_EQ(g_iLiveEffects, 0);
}

TEST(AudioEffectX, HostAnsweringVersionZeroGetsNoEffect) {
    QuorvelTest::FakeVstHost host;
    host.answers.version = 0;
    host.UseEntry(&ProbeEntry);
    EXPECT_EQ(host.Create(), nullptr);
    // The refusal must come before construction, not after it.
    EXPECT_EQ(g_iLiveEffects, 0);
}

TEST(AudioEffectX, DispatcherReachesTheVirtuals) {
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    char cando[] = "bypass";
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, cando), 1);
    // The null text is stopped in the dispatcher; passed on, it would reach strcmp.
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, nullptr), 0);
    host.Dispatch(e, effMainsChanged, 0, 1);
    host.Dispatch(e, effMainsChanged, 0, 0);
    EXPECT_EQ(Object(e)->m_iResumes, 1);
    EXPECT_EQ(Object(e)->m_iSuspends, 1);
    EXPECT_EQ(host.Dispatch(e, effGetVstVersion), 2400);
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(Object(e)->getSampleRate(), 96000.0f);
    // A program index outside the program count never reaches setProgram.
    host.Dispatch(e, effSetProgram, 0, 5);
    // Program 5 was refused because the effect has one program, so the current program is still 0.
    EXPECT_EQ(host.Dispatch(e, effGetProgram), 0);
    host.Close(e);
}

TEST(AudioEffectX, TextsNeverPassTheHostLimit) {
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    char buffer[32];
    // The filler makes stray writes visible: the terminator belongs at kMaxParamStrLen, and the
    // byte after it must still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    host.Dispatch(e, effGetParamName, 0, 0, buffer);
    EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(kMaxParamStrLen));
    EXPECT_EQ(buffer[kMaxParamStrLen + 1], 'x');
    host.Close(e);
}

TEST(AudioEffectX, ExceptionsStayInsideThePlugin) {
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    // Goes through the record's function pointer, since the thunk is what catches; calling the
    // virtual directly would throw.
    EXPECT_NO_THROW(e->setParameter(e, 2, 0.5f));
    // The effect has to go on working after the swallowed exception. 0.25 is exact in binary, so
    // comparing for equality is sound.
    e->setParameter(e, 0, 0.25f);
    EXPECT_EQ(e->getParameter(e, 0), 0.25f);
    host.Close(e);
}

TEST(AudioEffectX, ProcessReplacingThroughTheRecord) {
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    e->setParameter(e, 0, 0.5f);
    float l[4] = {1, 2, 3, 4}, r[4] = {-1, -2, -3, -4}, ol[4], orr[4];
    float* in[2] = {l, r};
    float* out[2] = {ol, orr};
    e->processReplacing(e, in, out, 4);
    // The gain of 0.5 turns the last left sample from 4 into 2 and the first right sample from -1
    // into -0.5, so swapped channels would show.
    EXPECT_EQ(ol[3], 2.0f);
    EXPECT_EQ(orr[0], -0.5f);
    host.Close(e);
}

TEST(AudioEffectX, AutomationAndEditsReachTheHost) {
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    ProbeEffect* effect = Object(e);
    effect->beginEdit(0);
    // Must do two things: notify the host once and change the effect's own gain, which is checked
    // at the end.
    effect->setParameterAutomated(0, 0.75f);
    effect->endEdit(0);
    ASSERT_EQ(host.Automation().size(), 1u);
    EXPECT_EQ(host.Automation()[0].index, 0);
    EXPECT_EQ(host.Automation()[0].value, 0.75f);
    EXPECT_EQ(host.BeginEdits(), std::vector<int>{0});
    EXPECT_EQ(host.EndEdits(), std::vector<int>{0});
    EXPECT_EQ(effect->m_fGain, 0.75f);
    host.Close(e);
}

TEST(AudioEffectX, HostStringsAreTerminatedAndSampleRateKeptWhenUnknown) {
    QuorvelTest::FakeVstHost host;
    // Far longer than the 64 characters a product string may have, so the length check below has
    // something to catch.
    host.answers.product = std::string(200, 'p');
    host.answers.sampleRate = 0;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    ProbeEffect* effect = Object(e);
    char product[kMaxProductStrLen + 1];
    EXPECT_TRUE(effect->getHostProductString(product));
    EXPECT_LE(std::strlen(product), static_cast<std::size_t>(kMaxProductStrLen));
    // A rate of 0 counts as no answer, and the effect keeps the 44100 it started with.
    EXPECT_EQ(effect->updateSampleRate(), 44100.0f);
    host.Close(e);
}

TEST(FakeVstHost, BundleCodePathFollowsTheBundleLayout) {
    // The bundle's name without .vst is used again for the library inside it. A trailing slash
    // makes no difference, and a path that is already a plain .so comes back unchanged.
    EXPECT_EQ(QuorvelTest::BundleCodePath("/x/KestravinLabsEQ.vst"),
              "/x/KestravinLabsEQ.vst/Contents/x86_64-linux/KestravinLabsEQ.so");
    EXPECT_EQ(QuorvelTest::BundleCodePath("/x/KestravinLabsEQ.vst/"),
              "/x/KestravinLabsEQ.vst/Contents/x86_64-linux/KestravinLabsEQ.so");
    EXPECT_EQ(QuorvelTest::BundleCodePath("/x/plain.so"), "/x/plain.so");
}

TEST(FakeVstHost, LoadReportsAMissingLibrary) {
    QuorvelTest::FakeVstHost host;
    // Failure is reported by the return value together with a message, not by an exception.
    EXPECT_FALSE(host.Load("/nonexistent/Nothing.vst"));
    EXPECT_FALSE(host.Error().empty());
}

TEST(AudioEffectX, CloseStopsWorkBeforeTheObjectIsDeleted) {
    QuorvelTest::FakeVstHost host;
    host.UseEntry(&ProbeEntry);
    AEffect* e = host.Create();
    // Drops what the effects of earlier tests logged when they were closed.
    g_Lifecycle.clear();
    host.Close(e);
    // "close" comes from the dispatcher, "stop" from the thunk after the dispatcher has returned,
    // and "deleted" from the destructor. Background work must be stopped before the last of these,
    // while the object still exists.
    EXPECT_EQ(g_Lifecycle, (std::vector<std::string>{"close", "stop", "deleted"}));
}
