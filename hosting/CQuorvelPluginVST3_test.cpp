/*
 * Runs the VST3 plug-in host against small fake bundles that write the host's calls into a text
 * log, so that a test can compare a whole call sequence as one string. A test loads a bundle
 * through Loaded, reaches the same module's hooks through FakeModule, clears the log, drives the
 * plug-in and reads the log back. The hooks act on the module, not on one instance, so the load
 * has to come first and a changed latency, log switch or callback has to be put back for later
 * tests. The forwarder tests also replace the clock and the main queue with ones driven by hand,
 * so that timer work runs only when a test asks for it.
 */
#include "hosting/CQuorvelPluginVST3.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/AllocationHook.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "hosting/vst3/CQuorvelVST3ParameterForwarder.h"
#include "hosting/vst3/VST3ModuleCache.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "hosting/vst3/Vst3Support.h"

using namespace hosting_test;

namespace {

// Class 0 of a fixture: the first ID byte is 1; class 1: 2.
const std::string kClass0 = "{01000000-0000-0000-0000-000000000000}";
const std::string kClass1 = "{02000000-0000-0000-0000-000000000000}";

std::string Bundle3(const std::string& name) { return std::string(QUORVEL_HOSTING_FIXTURES) + "/" + name + ".vst3"; }

// The exported test hooks of a loaded fake module.
struct FakeModule {
    // Needs the bundle to have been loaded before. Otherwise handle and all hook pointers stay
    // null, and calling a hook is not possible.
    explicit FakeModule(const std::string& name)
    {
        // RTLD_NOLOAD finds only a module that is already in the process, so the hooks belong to
        // the copy the plug-in under test uses and a fresh one is never loaded by mistake.
        handle = ::dlopen(VST3ModuleCache::ModuleLibraryPath(Bundle3(name)).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return;
        log = reinterpret_cast<const char* (*)()>(::dlsym(handle, "FakeLog"));
        clearLog = reinterpret_cast<void (*)()>(::dlsym(handle, "FakeClearLog"));
        setLogging = reinterpret_cast<void (*)(bool)>(::dlsym(handle, "FakeSetLogging"));
        setLatency = reinterpret_cast<void (*)(unsigned)>(::dlsym(handle, "FakeSetLatency"));
        performEdit = reinterpret_cast<int (*)(unsigned, double)>(::dlsym(handle, "FakePerformEdit"));
        controllerValue = reinterpret_cast<double (*)(unsigned)>(::dlsym(handle, "FakeControllerValue"));
    }
    ~FakeModule()
    {
        // A successful dlopen with RTLD_NOLOAD still adds a reference, which is given back here.
        if (handle != nullptr)
            ::dlclose(handle);
    }
    // Returns a copy, so the text stays valid after a later clearLog.
    std::string Log() const { return log(); }

    void* handle = nullptr;
    const char* (*log)() = nullptr;
    void (*clearLog)() = nullptr;
    void (*setLogging)(bool) = nullptr;
    void (*setLatency)(unsigned) = nullptr;
    int (*performEdit)(unsigned, double) = nullptr;
    double (*controllerValue)(unsigned) = nullptr;
};

// With thresholdAt 2 the tests find the threshold at index 2, just past the fake's own parameters
// 0 and 1. The default of -1 is used where no threshold is wanted.
CQuorvelPluginPagetable Table(const std::string& id, int32_t mapType = 1, int thresholdAt = -1)
{
    CQuorvelPluginPagetable table = MakePageTable(mapType, thresholdAt);
    table.plugin_id = id;
    return table;
}

struct Loaded {
    // The id 7 comes back as the handle in the responder's records. Loading happens in the body
    // and keeps its result instead of asserting, because some tests expect a failure. A target
    // must outlive this object, so tests declare the responder first.
    Loaded(const std::string& name, const CQuorvelPluginPagetable& table, int blockSize = 256,
           CQuorvelEngine::IPluginResponder* target = nullptr)
        : plugin(7, nullptr, target)
    {
        result = plugin.LoadWithPagetable(Bundle3(name), 48000, false, blockSize, &table);
    }
    CQuorvelPluginVST3 plugin;
    int result = -1;
};

// Two channels of `frames` samples each.
struct Stereo {
    explicit Stereo(int frames, float value = 0.0f) : left(frames, value), right(frames, value) {}
    // The pointers are taken again at each call and point into this object's vectors, so they hold
    // only while it lives and the vectors keep their size.
    float** Channels()
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }
    std::vector<float> left, right;
    float* pointers[2] = {};
};

}  // namespace

// 1 is the success that the other tests assert before they go on. 4 is expected where the bundle
// or its entry is missing, 7 where the id does not match the class, and 0 where the module offers
// nothing that can be used.
TEST(CQuorvelPluginVST3, LoadResults)
{
    struct Case {
        const char* bundle;
        std::string id;
        int result;
    } cases[] = {
        {"Fake3Gain", kClass0, 1},
        {"Fake3NoParameters", kClass0, 0},
        {"Fake3FirstNotAudio", kClass1, 0},  // class 0 is the controller: not created as a component
        {"Fake3NoEntry", kClass0, 4},
        {"Fake3Absent", kClass0, 4},
        {"Fake3NoClass", kClass0, 0},
        {"Fake3Gain", "{wrong}", 7},
    };
    for (const Case& c : cases) {
        // Each plug-in is destroyed before the next row loads, so the two Fake3Gain rows do not
        // overlap.
        Loaded loaded(c.bundle, Table(c.id));
        EXPECT_EQ(loaded.result, c.result) << c.bundle << " " << c.id;
    }
}

TEST(CQuorvelPluginVST3, AForeignClassIsRefusedBeforeInitialize)
{
    { Loaded first("Fake3Gain", Table(kClass0)); }
    // The load above has already ended, so a non-null handle also shows that the module stays in
    // the process after its plug-in is gone. Without that first load the log could not be cleared
    // ahead of the load under test.
    FakeModule fake("Fake3Gain");
    ASSERT_NE(fake.handle, nullptr);
    fake.clearLog();
    {
        // Only the last digit differs from kClass0, so a comparison of just part of the id would
        // accept it.
        Loaded loaded("Fake3Gain", Table("{01000000-0000-0000-0000-000000000001}"));
        EXPECT_EQ(loaded.result, 7);
        EXPECT_EQ(fake.Log(), "");
    }
    // The component was created but never initialised: it is only released
    // (a plug-in told to go inactive or terminate before that may assert).
    EXPECT_EQ(fake.Log(), "");
}

TEST(CQuorvelPluginVST3, OpensASeparateControllerInOrderAndClosesInReverse)
{
    { Loaded first("Fake3Gain", Table(kClass0)); }
    FakeModule fake("Fake3Gain");
    fake.clearLog();
    {
        Loaded loaded("Fake3Gain", Table(kClass0));
        ASSERT_EQ(loaded.result, 1);
        // The order matters: both halves are initialised before they are connected, the controller
        // receives the component's three state bytes before processing starts, and setupProcessing
        // comes while the component is inactive.
        EXPECT_EQ(fake.Log(),
                  "comp.initialize(host);ctl.initialize;ctl.setComponentHandler(1);comp.connect;ctl.connect;"
                  "ctl.setComponentState(3);activateBus(0,0,1);activateBus(1,0,1);setActive(0);"
                  "setupProcessing(256,48000);setActive(1);setProcessing(1);");
        EXPECT_EQ(loaded.plugin.GetClassIdText(), kClass0);
        EXPECT_EQ(loaded.plugin.GetVersionString(), "1.4.2");
        EXPECT_EQ(loaded.plugin.GetNumInputs(), 2);
        EXPECT_EQ(loaded.plugin.GetNumOutputs(), 2);
        EXPECT_EQ(loaded.plugin.GetParameterCount(), 2);
        EXPECT_EQ(loaded.plugin.GetParameterName(0, 8), "Param 0");
        EXPECT_EQ(loaded.plugin.GetParameterLabel(0, 8), "dB");
        EXPECT_TRUE(loaded.plugin.CanParameterBeAutomated(0));
        EXPECT_FALSE(loaded.plugin.CanParameterBeAutomated(1));
        EXPECT_FALSE(loaded.plugin.CanParameterBeAutomated(2)) << "beyond its parameters";
        EXPECT_FALSE(loaded.plugin.HasSidechainInput());
        // Cleared inside the scope, so the log read after it holds only what the destructor does.
        fake.clearLog();
    }
    // Processing stops before the component goes inactive, and the connection and handler are
    // removed before either half terminates. The controller terminates first, the component last.
    EXPECT_EQ(fake.Log(),
              "setProcessing(0);setActive(0);comp.disconnect;ctl.disconnect;ctl.setComponentHandler(0);"
              "ctl.terminate;comp.terminate;");
}

// The right channel is the left one inverted, so swapped channels would fail as surely as a wrong
// gain. A 1000 Hz sine at 48000 Hz has a period of 48 samples: at sample 12 the left input is 1
// and the right is -1, and 0.5 and -0.5 are expected.
TEST(CQuorvelPluginVST3, ProcessesAtTheFixturesGain)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    Stereo in(256), out(256);
    for (int i = 0; i < 256; ++i) {
        in.left[i] = std::sin(2.0f * 3.14159265f * 1000.0f * i / 48000.0f);
        in.right[i] = -in.left[i];
    }
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 256, nullptr);
    for (int i = 0; i < 256; ++i) {
        ASSERT_FLOAT_EQ(out.left[i], 0.5f * in.left[i]) << i;
        ASSERT_FLOAT_EQ(out.right[i], 0.5f * in.right[i]) << i;
    }
}

TEST(CQuorvelPluginVST3, ASingleComponentGetsNoHandlerConnectionOrControllerBytes)
{
    { Loaded first("Fake3SingleComponent", Table(kClass0)); }
    FakeModule fake("Fake3SingleComponent");
    fake.clearLog();
    // A second load is needed because the log of the first could not be cleared beforehand. This
    // one records the complete opening sequence.
    Loaded loaded("Fake3SingleComponent", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    EXPECT_FALSE(loaded.plugin.HasSeparateController());
    EXPECT_EQ(fake.Log().find("setComponentHandler"), std::string::npos);
    EXPECT_EQ(fake.Log().find("connect"), std::string::npos);
    EXPECT_EQ(fake.Log().find("ctl.initialize"), std::string::npos);

    const std::vector<uint8_t> state = loaded.plugin.GetState();
    // Field 1 (Component), three bytes; no field 2.
    EXPECT_EQ(state, (std::vector<uint8_t>{0x0A, 0x03, 0x01, 0x80, 0xFF}));
    fake.clearLog();
    loaded.plugin.SetState(state);
    // The record has no controller field, yet the controller's setState is still called, with 0
    // bytes, after it has been given the component's three.
    EXPECT_EQ(fake.Log(), "comp.setState(3);ctl.setComponentState(3);ctl.setState(0);");
}

// The bytes 0x80, 0xFF and 0xC3 are negative where char is signed, so comparing them with unsigned
// bytes without a conversion would report a difference that is not there.
TEST(CQuorvelPluginVST3, StateRoundTripsAndMatchesWithHighBytes)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    const std::vector<uint8_t> state = loaded.plugin.GetState();
    // Each part is a tag, a length and its bytes: 0x0A 0x03 and three component bytes, then 0x12
    // 0x02 and the two controller bytes 'c' and 0xC3.
    EXPECT_EQ(state, (std::vector<uint8_t>{0x0A, 0x03, 0x01, 0x80, 0xFF, 0x12, 0x02, 'c', 0xC3}));
    const std::string bytes(state.begin(), state.end());
    EXPECT_TRUE(loaded.plugin.StateMatches(bytes, false));
    // One byte short must not count as a match, even though everything before it agrees.
    EXPECT_FALSE(loaded.plugin.StateMatches(bytes.substr(0, bytes.size() - 1), false));
    std::string changed = bytes;
    changed.back() = static_cast<char>(0xC4);
    EXPECT_FALSE(loaded.plugin.StateMatches(changed, false));

    FakeModule fake("Fake3Gain");
    fake.clearLog();
    // A record that cannot be read is dropped whole: the empty log shows that neither half was
    // given any part of it.
    loaded.plugin.SetState({0xFF, 0xFF, 0xFF});  // not a state record
    EXPECT_EQ(fake.Log(), "");
    // The sizes 3 and 2 in the log are the lengths of the two fields. The controller gets the
    // component's state before its own.
    loaded.plugin.SetState(state);
    EXPECT_EQ(fake.Log(), "comp.setState(3);ctl.setComponentState(3);ctl.setState(2);");
}

// Values set between blocks wait for the next Process call, and only the latest one for a
// parameter is sent. Here 0.2 then 0.7 on index 0 arrives as 100=0.700, and 3.0 on index 1 as
// 101=1.000. The second block carries no changes, because the first used them up.
TEST(CQuorvelPluginVST3, PendingValuesReachTheProcessorOnceAndInA0FrameBlock)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    FakeModule fake("Fake3Gain");
    Stereo in(256), out(256);
    fake.clearLog();
    loaded.plugin.SetParameter(0, 0.2f, false);
    loaded.plugin.SetParameter(0, 0.7f, false);
    loaded.plugin.SetParameter(1, 3.0f, false);  // clamped
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 256, nullptr);
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 256, nullptr);
    EXPECT_EQ(fake.Log(), "process(256,1,1,100=0.700,101=1.000);process(256,1,1);");
    // The expected value is 0.7f widened to double, about 0.69999999. The literal 0.7 would differ
    // by more than this comparison allows.
    EXPECT_DOUBLE_EQ(fake.controllerValue(100), 0.7f);

    fake.clearLog();
    loaded.plugin.SetParameter(0, 0.3f, false);
    // Zero frames with null buffers is a valid call: it delivers the waiting values without any
    // audio.
    loaded.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
    EXPECT_EQ(fake.Log(), "process(0,0,0,100=0.300);");

    // GetState hands pending values over first.
    fake.clearLog();
    loaded.plugin.SetParameter(0, 0.4f, false);
    loaded.plugin.GetState();
    EXPECT_EQ(fake.Log(), "process(0,0,0,100=0.400);");
}

// The block size is 64 but the caller passes 128 frames. The plug-in gets the first 64 only, while
// the threshold's input and output gains still cover all 128.
TEST(CQuorvelPluginVST3, FramesAboveTheBlockSizeKeepTheThresholdGainsOverAllFrames)
{
    Loaded loaded("Fake3Gain", Table(kClass0, 1, 2), 64);
    ASSERT_EQ(loaded.result, 1);
    loaded.plugin.SetParameter(2, 0.75f, false);
    EXPECT_EQ(loaded.plugin.GetParameterDisplay(2, 8), "-20");
    EXPECT_EQ(loaded.plugin.GetParameterName(2, 8), "Threshold");
    // The threshold reads -20 dB, so the input is raised by 10^(20/20) = 10 and the output lowered
    // by the inverse, 0.1.
    EXPECT_FLOAT_EQ(loaded.plugin.GetInputGainTarget(), 10.0f);
    EXPECT_FLOAT_EQ(loaded.plugin.GetOutputGainTarget(), 0.1f);
    FakeModule fake("Fake3Gain");
    fake.clearLog();
    // The output starts at 1.0 instead of silence, so that the gain on frames the plug-in does not
    // write can be seen.
    Stereo in(128, 1.0f), out(128, 1.0f);
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 128, nullptr);
    EXPECT_EQ(fake.Log(), "process(64,1,1);");
    // Input rises by 0.1 % a sample over all 128 frames; the output falls the same way.
    float up = 1.0f, down = 1.0f;
    for (int i = 0; i < 128; ++i) {
        // The two factors are nearly inverse, so the gains cancel at each step of the ramp. After
        // 128 samples the input gain is about 1.14, still far from its target of 10, so the ramp
        // covers the whole call. The input buffer itself is changed.
        up *= 1.001f;
        down *= 0.99900097f;
        ASSERT_FLOAT_EQ(in.left[i], up) << i;
        ASSERT_FLOAT_EQ(in.right[i], up) << i;
    }
    EXPECT_FLOAT_EQ(out.left[127], down);  // beyond the block: the caller's 1.0 times the gain
    // Inside the block the first sample passes the raised input, the fake's gain and the lowered
    // output: 1.001 * 0.5 * 0.99900097, about 0.5.
    EXPECT_NEAR(out.left[0], 0.5f * 1.001f * 0.99900097f, 1e-6f);
}

TEST(CQuorvelPluginVST3, RestartComponent)
{
    FakeResponder responder;
    Loaded loaded("Fake3Gain", Table(kClass0, CQuorvelPlugin::kCompressorMapType), 256, &responder);
    ASSERT_EQ(loaded.result, 1);
    // The flags are handled one by one: the unsupported kIoChanged decides the answer, but the
    // changed values are still reported, once for each of the two parameters.
    EXPECT_EQ(loaded.plugin.restartComponent(Vst3::kParamValuesChanged | Vst3::kIoChanged), Vst3::kNotImplemented);
    ASSERT_EQ(responder.automated.size(), 2u);
    EXPECT_EQ(responder.automated[1].index, 1);
    EXPECT_EQ(responder.automated[1].handle, 7);
    EXPECT_EQ(loaded.plugin.restartComponent(1 << 11), Vst3::kResultOk);  // above the known bits

    FakeModule fake("Fake3Gain");
    fake.setLatency(3);
    // Setting the fake's latency is not enough by itself. This notice is what makes the host apply
    // it to the dry signal.
    EXPECT_EQ(loaded.plugin.restartComponent(Vst3::kLatencyChanged), Vst3::kResultOk);
    Stereo in(16), out(16), dry(16);
    in.left[0] = 1.0f;
    // The dry output is the input delayed by the latency: with 3 samples, the impulse at index 0
    // appears at index 3 and index 0 is silent.
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 16, dry.Channels());
    // The latency belongs to the module, which later tests use too.
    fake.setLatency(0);
    EXPECT_EQ(dry.left[3], 1.0f);
    EXPECT_EQ(dry.left[0], 0.0f);
}

TEST(CQuorvelPluginVST3, HandlerAnswers)
{
    FakeResponder responder;
    Loaded loaded("Fake3Gain", Table(kClass0), 256, &responder);
    ASSERT_EQ(loaded.result, 1);
    Vst3::String128 name{};
    EXPECT_EQ(loaded.plugin.getName(name), Vst3::kResultOk);
    EXPECT_EQ(Vst3::Utf16ToUtf8(name, 128), "Quorvel Pultavo 1 KRV Mosk Tev Comp");

    void* object = nullptr;
    // A refused interface must also leave the out pointer null, which the next line checks.
    EXPECT_EQ(loaded.plugin.queryInterface(Vst3::kFUnknownIid.bytes, &object), Vst3::kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(loaded.plugin.queryInterface(Vst3::kIComponentHandler2Iid.bytes, &object), Vst3::kResultOk);
    EXPECT_EQ(static_cast<Vst3::IComponentHandler2*>(object)->setDirty(1), Vst3::kNotImplemented);

    // From the plug-in's controller: a known id reaches the processor, an unknown one only the module.
    FakeModule fake("Fake3Gain");
    // 101 is the plug-in's own id for the parameter at index 1. 555 belongs to no parameter, so it
    // is reported with index -1. Both edits are accepted.
    EXPECT_EQ(fake.performEdit(101, 0.25), Vst3::kResultOk);
    EXPECT_EQ(fake.performEdit(555, 0.5), Vst3::kResultOk);
    ASSERT_EQ(responder.automated.size(), 2u);
    EXPECT_EQ(responder.automated[0].index, 1);
    EXPECT_EQ(responder.automated[1].index, -1);
    fake.clearLog();
    // The empty block hands over what the edits left waiting: 101 is in it, 555 is not.
    loaded.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
    EXPECT_EQ(fake.Log(), "process(0,0,0,101=0.250);");
}

// Bypass travels as an ordinary parameter change. Fake3Gain has a bypass parameter, id 101, which
// is sent as 1.000. For Fake3SingleComponent the same call sends nothing, and the block goes
// through without a change.
TEST(CQuorvelPluginVST3, Bypass)
{
    Loaded withBypass("Fake3Gain", Table(kClass0));
    ASSERT_EQ(withBypass.result, 1);
    FakeModule gain("Fake3Gain");
    gain.clearLog();
    withBypass.plugin.SetBypass(1);
    withBypass.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
    EXPECT_EQ(gain.Log(), "process(0,0,0,101=1.000);");

    Loaded without("Fake3SingleComponent", Table(kClass0));
    ASSERT_EQ(without.result, 1);
    FakeModule single("Fake3SingleComponent");
    single.clearLog();
    without.plugin.SetBypass(1);
    without.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
    EXPECT_EQ(single.Log(), "process(0,0,0);");
}

// Process only keeps the values the plug-in puts out and marks that there are some. The controller
// sees them when ForwardOutputValues is called, here id 100 at 0.25.
TEST(CQuorvelPluginVST3, OutputChangesOfKnownIdsReachTheController)
{
    Loaded loaded("Fake3OutputChanges", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    FakeModule fake("Fake3OutputChanges");
    EXPECT_FALSE(loaded.plugin.HasOutputChanges());
    Stereo in(64), out(64);
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 64, nullptr);
    EXPECT_TRUE(loaded.plugin.HasOutputChanges());
    loaded.plugin.ForwardOutputValues();
    EXPECT_DOUBLE_EQ(fake.controllerValue(100), 0.25);
}

TEST(CQuorvelPluginVST3, ProcessDoesNotAllocate)
{
    Loaded loaded("Fake3OutputChanges", Table(kClass0, CQuorvelPlugin::kCompressorMapType, 2));
    ASSERT_EQ(loaded.result, 1);
    FakeModule fake("Fake3OutputChanges");
    // Logging is off during the count, so that the fake's own bookkeeping cannot add to it.
    fake.setLogging(false);
    loaded.plugin.SetParameter(2, 0.75f, false);
    Stereo in(256, 0.5f), out(256), dry(256);
    // A first block runs outside the check, so one-time work does not count against the steady
    // state.
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 256, dry.Channels());
    int calls = 0;
    {
        // The count is read before the check ends and compared after it, which keeps the test
        // framework's own allocations out. The threshold, a dry output, a waiting value and an
        // empty block are all in play.
        quorvel_test::ScopedAllocationCheck check;
        loaded.plugin.SetParameter(0, 0.5f, false);
        loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 256, dry.Channels());
        loaded.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
        calls = check.Calls();
    }
    fake.setLogging(true);
    EXPECT_EQ(calls, 0);
}

// Queries on an object that was never loaded must answer and not reach for a plug-in. The input
// count is -1 here, while the parameter count and the latency are 0.
TEST(CQuorvelPluginVST3, AnUnloadedObjectAnswersItsEmptyValues)
{
    CQuorvelPluginVST3 plugin(1, nullptr, nullptr);
    EXPECT_EQ(plugin.GetParameterCount(), 0);
    EXPECT_EQ(plugin.GetNumInputs(), -1);
    EXPECT_EQ(plugin.GetLatency(), 0);
    EXPECT_EQ(plugin.GetParameterDisplay(0, 8), "");
    float value = 5.0f;
    EXPECT_FALSE(plugin.ParseParameterText(0, "1", &value));
    // A failed parse leaves the caller's value as it was.
    EXPECT_EQ(value, 5.0f);
    plugin.Process(nullptr, 0, nullptr, 0, 64, nullptr);
    plugin.SetState({0x0A, 0x00});
    EXPECT_EQ(plugin.GetState(), std::vector<uint8_t>{});
    // A path inside a bundle is cut back to the .vst3 directory. A path without one is returned
    // unchanged.
    EXPECT_EQ(CQuorvelPluginVST3::BundlePathOf("/a/B.vst3/Contents/x"), "/a/B.vst3");
    EXPECT_EQ(CQuorvelPluginVST3::BundlePathOf("/a/B.so"), "/a/B.so");
    // A clone does not take over its source's id 1: it gets -1.
    EXPECT_EQ(plugin.Clone()->GetId(), -1);
}

// The test thread is the main-queue thread; timers fire as the test clock moves.
class VST3ForwarderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the Pump below, which is this thread draining the queue by hand.
        CQuorvelMainQueue::EnableManualPump();
        // Work earlier tests left queued (a forwarder timer's stop, due by
        // the real clock) runs before this test's plug-ins join.
        CQuorvelMainQueue::Pump();
        QuorvelClock::SetTestClock(1000);
    }
    void TearDown() override
    {
        // What the test left queued runs while the test clock and the manual pump are still in
        // force. Only then are both given back.
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }
    // One timer period. The clock has to move first, since a pump without it would find the timer
    // not yet due.
    static void Turn()
    {
        QuorvelClock::AdvanceTestClock(CQuorvelVST3ParameterForwarder::kIntervalMs);
        CQuorvelMainQueue::Pump();
    }
};

TEST_F(VST3ForwarderTest, RegistersOnTheFirstOutputChangeAndRunsItsTimerWhileMembersProcess)
{
    // The forwarder is one instance shared by all tests, so its members and timer have to be gone
    // again at the end.
    CQuorvelVST3ParameterForwarder& forwarder = CQuorvelVST3ParameterForwarder::Instance();
    {
        Loaded loaded("Fake3OutputChanges", Table(kClass0));
        ASSERT_EQ(loaded.result, 1);
        FakeModule fake("Fake3OutputChanges");
        loaded.plugin.SetParameter(0, 0.9f, false);
        Turn();
        // The timer already runs although the plug-in is not a member: setting a parameter does
        // not register it, only an output change does.
        EXPECT_TRUE(forwarder.IsTimerRunning());
        EXPECT_FALSE(loaded.plugin.IsRegistered());
        EXPECT_FALSE(forwarder.IsMember(&loaded.plugin));

        Stereo in(64), out(64);
        loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 64, nullptr);
        // The block put out 0.25 for id 100, but the controller still holds the 0.9f set above
        // until the next turn.
        EXPECT_DOUBLE_EQ(fake.controllerValue(100), 0.9f);  // nothing reaches the controller from the audio thread
        Turn();
        EXPECT_TRUE(loaded.plugin.IsRegistered());
        EXPECT_TRUE(forwarder.IsMember(&loaded.plugin));
        EXPECT_DOUBLE_EQ(fake.controllerValue(100), 0.25);

        // Stops with its last member, starts again with it.
        loaded.plugin.StopProcessing();
        Turn();
        EXPECT_FALSE(forwarder.IsMember(&loaded.plugin));
        EXPECT_FALSE(forwarder.IsTimerRunning());
        loaded.plugin.StartProcessing();
        Turn();
        EXPECT_TRUE(forwarder.IsMember(&loaded.plugin));
        EXPECT_TRUE(forwarder.IsTimerRunning());
    }
    // Destroying the plug-in takes it out of the forwarder. The timer itself stops on the
    // following turn.
    Turn();
    EXPECT_FALSE(forwarder.IsTimerRunning());
}

// Ends the process when the guarded scope is still running after its time:
// a deadlock fails the test instead of hanging it.
class DeadlockGuard
{
public:
    explicit DeadlockGuard(const char* what, std::chrono::seconds limit = std::chrono::seconds(20))
        : m_Thread([this, what, limit] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              // The predicate covers a wake-up without a cause and a scope that ends before the
              // thread begins to wait. The result is false only if the limit has passed and
              // m_bDone is still unset.
              if (!m_Done.wait_for(lock, limit, [this] { return m_bDone; })) {
                  std::fprintf(stderr, "deadlocked: %s\n", what);
                  // Ends at once without running destructors or exit handlers, which could block
                  // on the very lock that is stuck.
                  std::_Exit(1);
              }
          })
    {
    }
    ~DeadlockGuard()
    {
        {
            // The lock is released before the join. Held any longer, it would keep the thread from
            // waking, since wait_for has to take the mutex again before it returns.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bDone = true;
        }
        m_Done.notify_all();
        m_Thread.join();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_bDone = false;
    // Declared last because members are built in this order: the thread uses the mutex, the
    // condition and the flag as soon as it starts.
    std::thread m_Thread;
};

TEST_F(VST3ForwarderTest, AControllerThatCallsBackIntoTheForwarderFromItsTickDoesNotHangIt)
{
    CQuorvelVST3ParameterForwarder& forwarder = CQuorvelVST3ParameterForwarder::Instance();
    Loaded loaded("Fake3OutputChanges", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    Loaded other("Fake3OutputChanges", Table(kClass0));
    ASSERT_EQ(other.result, 1);
    FakeModule fake("Fake3OutputChanges");
    auto onSetParam = reinterpret_cast<void (*)(void (*)(void*), void*)>(::dlsym(fake.handle, "FakeOnSetParam"));
    ASSERT_NE(onSetParam, nullptr);
    Stereo in(64), out(64);
    // Both plug-ins put out a change, so both have something to forward when the tick comes.
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 64, nullptr);
    other.plugin.Process(in.Channels(), 2, out.Channels(), 2, 64, nullptr);

    // Told a value, the controller asks whether its plug-in is a member and
    // stops both plug-ins: each leaves the forwarder inside its tick.
    struct CallBack {
        CQuorvelVST3ParameterForwarder* forwarder;
        CQuorvelPluginVST3* plugins[2];
        int calls = 0;
        bool sawMember = false;
    } back{&forwarder, {&loaded.plugin, &other.plugin}};
    onSetParam(
        [](void* context) {
            auto* b = static_cast<CallBack*>(context);
            ++b->calls;
            // Asked before the stops below, because afterwards neither plug-in would be a member.
            b->sawMember = b->sawMember || b->forwarder->IsMember(b->plugins[0]) || b->forwarder->IsMember(b->plugins[1]);
            for (CQuorvelPluginVST3* plugin : b->plugins)
                plugin->StopProcessing();
        },
        &back);
    {
        // If the tick held a lock that IsMember or StopProcessing also needs, Turn would never
        // return. The guard then ends the process after 20 seconds.
        DeadlockGuard guard("the forwarder's tick");
        Turn();
    }
    // The hook points at the local back, so it must be cleared before that goes out of scope.
    onSetParam(nullptr, nullptr);
    EXPECT_TRUE(back.sawMember);
    // Two members had a value waiting, but the first callback stopped both, so the second is
    // skipped.
    EXPECT_EQ(back.calls, 1) << "the member that left during the tick is not forwarded";
    EXPECT_DOUBLE_EQ(fake.controllerValue(100), 0.25);
    EXPECT_FALSE(forwarder.IsMember(&loaded.plugin));
    EXPECT_FALSE(forwarder.IsMember(&other.plugin));
    Turn();
    EXPECT_FALSE(forwarder.IsTimerRunning());
}

TEST(CQuorvelPluginVST3, WithoutAPageTableTheClassInformationFillsOne)
{
    CQuorvelPluginVST3 plugin(1, nullptr, nullptr);
    // The path points inside the bundle and still loads, and plugin_name below comes out as the
    // bundle's name.
    ASSERT_EQ(plugin.Load(Bundle3("Fake3Gain") + "/Contents", 48000, false, 256, nullptr), 1);
    const CQuorvelPluginPagetable& table = plugin.GetPageTable();
    EXPECT_EQ(table.map_name, "Default");
    EXPECT_EQ(table.display_name, "Fake Vendor Fake Class 0");
    EXPECT_EQ(table.plugin_name, "Fake3Gain");
    EXPECT_EQ(table.plugin_id, kClass0);
    EXPECT_EQ(table.map_type, 6);  // Fx|Dynamics
    EXPECT_TRUE(table.estimate_display_curves);
    EXPECT_TRUE(table.estimate_gr_meter);
    ASSERT_EQ(table.parameters.size(), 2u);
    // The table counts parameters by index, so the second has id 1 here, not the plug-in's own
    // 101.
    EXPECT_EQ(table.parameters[1].id, 1);
    EXPECT_EQ(table.parameters[1].name, "Param 1");
}

namespace {

// The mode is the module's latest, whichever instance processed last, so call it right after the
// block in question.
int LastProcessMode(const FakeModule& fake)
{
    return reinterpret_cast<int (*)()>(::dlsym(fake.handle, "FakeLastProcessMode"))();
}

}  // namespace

// A NaN threshold would have the ramp land on NaN and fill the block with it.
TEST(CQuorvelPluginVST3, ANaNThresholdNeverReachesTheAudio)
{
    Loaded loaded("Fake3Gain", Table(kClass0, 1, 2), 64);
    ASSERT_EQ(loaded.result, 1);
    // A valid threshold first, so that there is a known value to fall back on: 0.75 gives the
    // input gain of 10 checked at the end.
    loaded.plugin.SetParameter(2, 0.75f, false);
    loaded.plugin.SetParameter(2, std::nanf(""), false);
    Stereo in(64, 1.0f), out(64);
    loaded.plugin.Process(in.Channels(), 2, out.Channels(), 2, 64, nullptr);
    for (int i = 0; i < 64; ++i) {
        // The input is checked as well, because the threshold's gain is written into the caller's
        // input buffer.
        ASSERT_TRUE(std::isfinite(in.left[i]) && std::isfinite(out.left[i])) << i;
        ASSERT_TRUE(std::isfinite(out.right[i])) << i;
    }
    EXPECT_FLOAT_EQ(loaded.plugin.GetInputGainTarget(), 10.0f) << "the value before the NaN stands";
    float value = -1.0f;
    EXPECT_FALSE(loaded.plugin.ParseParameterText(2, "nan", &value));
    EXPECT_EQ(value, -1.0f);
}

TEST(CQuorvelPluginVST3, ALatencyBeyondTheLimitReadsAsNone)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    FakeModule fake("Fake3Gain");
    // The first two values would turn negative as a signed 32-bit int, and the third is one above
    // the limit. The limit itself is still reported as it is. The fake is asked anew each time,
    // without a restart notice.
    for (unsigned latency : {0xFFFFFFFFu, 0x80000000u, static_cast<unsigned>(CQuorvelPlugin::kMaxHostedLatency) + 1}) {
        fake.setLatency(latency);
        EXPECT_EQ(loaded.plugin.GetLatency(), 0) << latency;
    }
    fake.setLatency(static_cast<unsigned>(CQuorvelPlugin::kMaxHostedLatency));
    EXPECT_EQ(loaded.plugin.GetLatency(), CQuorvelPlugin::kMaxHostedLatency);
    fake.setLatency(0);
    EXPECT_EQ(loaded.plugin.GetTailSize(), 0);
    Loaded six("Fake3SixOut", Table(kClass0));
    ASSERT_EQ(six.result, 1);
    EXPECT_EQ(six.plugin.GetTailSize(), 512);
    EXPECT_FALSE(six.plugin.HasVendorExtensions());
}

// A rate or block-size change prepares the processor again, inactive; the
// same value again changes nothing.
TEST(CQuorvelPluginVST3, RateAndBlockSizeChangesApplyTheSetUpAgain)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    FakeModule fake("Fake3Gain");
    fake.clearLog();
    loaded.plugin.SetSampleRate(96000);
    EXPECT_EQ(fake.Log(), "setProcessing(0);setActive(0);setupProcessing(256,96000);setActive(1);setProcessing(1);");
    fake.clearLog();
    // Both values equal the current ones, so the plug-in is not stopped for nothing.
    loaded.plugin.SetSampleRate(96000);
    loaded.plugin.SetBlockSize(256);
    EXPECT_EQ(fake.Log(), "");
    loaded.plugin.SetBlockSize(512);
    // The new block size goes out together with the rate set earlier, 96000, not the one from
    // loading.
    EXPECT_EQ(fake.Log(), "setProcessing(0);setActive(0);setupProcessing(512,96000);setActive(1);setProcessing(1);");
    EXPECT_EQ(loaded.plugin.GetBlockSize(), 512);
}

// Every bus goes mono (the curve model's measurement layout), inactive and
// stopped meanwhile.
TEST(CQuorvelPluginVST3, TheSpeakerArrangementIsMonoOnEveryBus)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    FakeModule fake("Fake3Gain");
    fake.clearLog();
    loaded.plugin.ApplySpeakerArrangement();
    // One input and one output bus, each with 524288, which is 1 << 19, the VST3 speaker bit for
    // mono.
    EXPECT_EQ(fake.Log(), "setProcessing(0);setActive(0);setBusArrangements(1,1,524288,524288);setActive(1);"
                          "setProcessing(1);");
}

// A clone runs offline on one channel, and the threshold gains apply at once:
// a measurement has no ramp to wait for.
TEST(CQuorvelPluginVST3, AClonesBlockIsOneOfflineChannelWithoutRamps)
{
    Loaded original("Fake3Gain", Table(kClass0, 1, 2), 64);
    ASSERT_EQ(original.result, 1);
    std::unique_ptr<CQuorvelPlugin> clone = original.plugin.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetId(), -1);
    CQuorvelPluginPagetable table = Table(kClass0, 1, 2);
    // Clone returns an object that still has to be loaded, so it gets the bundle and a table of
    // its own.
    ASSERT_EQ(clone->LoadWithPagetable(Bundle3("Fake3Gain"), 48000, false, 64, &table), 1);
    clone->SetParameter(2, 0.75f, false);
    std::vector<float> in(64, 1.0f), out(64, 0.0f);
    float* inputs[1] = {in.data()};
    float* outputs[1] = {out.data()};
    FakeModule fake("Fake3Gain");
    fake.clearLog();
    clone->Process(inputs, 1, outputs, 1, 64, nullptr);
    EXPECT_EQ(fake.Log(), "process(64,1,1);");
    EXPECT_EQ(LastProcessMode(fake), Vst3::kOffline);
    // The full gain of 10 is there from the first sample, where a realtime block would have
    // reached only 1.001.
    EXPECT_FLOAT_EQ(in[0], 10.0f);
    // Raised input, the fake's gain and lowered output: 10 * 0.5 * 0.1 = 0.5, the same at the
    // first and the last sample.
    EXPECT_FLOAT_EQ(out[0], 10.0f * 0.5f * 0.1f);
    EXPECT_FLOAT_EQ(out[63], 0.5f);
    // The original processes after its clone to show that offline mode belongs to the clone alone.
    original.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
    EXPECT_EQ(LastProcessMode(fake), Vst3::kRealtime);
}

TEST(CQuorvelPluginVST3, InternalValuesAreTheControllersLevelsInDecibels)
{
    Loaded meters("Fake3Meters", Table(kClass0));
    ASSERT_EQ(meters.result, 1);
    // The fake's levels of -6, -6 and -18 dB come back as linear factors of about 0.501, 0.501 and
    // 0.126.
    EXPECT_NEAR(meters.plugin.GetInternalValue(0, false), std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_NEAR(meters.plugin.GetInternalValue(1, true), std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_NEAR(meters.plugin.GetInternalValue(2, false), std::pow(10.0, -18.0 / 20.0), 1e-6);
    Loaded plain("Fake3Gain", Table(kClass0));
    ASSERT_EQ(plain.result, 1);
    EXPECT_EQ(plain.plugin.GetInternalValue(0, false), 0.0f) << "no meter interface";
}

// The texts and steps of a loaded plug-in come from its controller.
TEST(CQuorvelPluginVST3, TextAndStepQueriesOfALoadedPlugin)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    loaded.plugin.SetParameter(0, 0.25f, false);
    EXPECT_EQ(loaded.plugin.GetParameterName(1, 8), "Param 1");
    EXPECT_EQ(loaded.plugin.GetParameterLabel(1, 8), "dB");
    EXPECT_EQ(loaded.plugin.GetParameterDisplay(0, 8), "0.25");
    EXPECT_EQ(loaded.plugin.GetParameterDisplayForValue(0, 8, 0.5f), "0.50");
    EXPECT_EQ(loaded.plugin.GetParameterDisplayForValue(0, 8, 7.0f), "1.00") << "clamped to the unit range";
    float value = -1.0f;
    EXPECT_TRUE(loaded.plugin.ParseParameterText(0, "0.75", &value));
    EXPECT_FLOAT_EQ(value, 0.75f);
    // Empty text and an index past the last parameter are both refused.
    EXPECT_FALSE(loaded.plugin.ParseParameterText(0, "", &value));
    EXPECT_FALSE(loaded.plugin.ParseParameterText(5, "0.5", &value)) << "beyond its parameters";
    // Param 1 is the bypass: one step, so two values, and stepped; Param 0 is continuous.
    EXPECT_EQ(loaded.plugin.GetParameterSteps(1), 2);
    EXPECT_TRUE(loaded.plugin.IsParameterStepped(1));
    EXPECT_EQ(loaded.plugin.GetParameterSteps(0), 1);
    EXPECT_FALSE(loaded.plugin.IsParameterStepped(0));
    // An index past the end answers 0 steps, which sets it apart from a continuous parameter's 1.
    EXPECT_EQ(loaded.plugin.GetParameterSteps(9), 0);
    EXPECT_FALSE(loaded.plugin.IsParameterStepped(9));
}

TEST(CQuorvelPluginVST3, ANaNValueReachesThePluginAsZero)
{
    Loaded loaded("Fake3Gain", Table(kClass0));
    ASSERT_EQ(loaded.result, 1);
    FakeModule fake("Fake3Gain");
    // A value other than zero goes first, so the 0.000 below must come from the NaN and not from a
    // starting value. A NaN needs its own check, since comparisons with it are false and a plain
    // clamp can let it through. Unlike the threshold, a plug-in parameter does not keep its
    // previous value.
    loaded.plugin.SetParameter(0, 0.5f, false);
    loaded.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
    fake.clearLog();
    loaded.plugin.SetParameter(0, std::nanf(""), false);
    loaded.plugin.Process(nullptr, 0, nullptr, 0, 0, nullptr);
    EXPECT_EQ(fake.Log(), "process(0,0,0,100=0.000);");
    EXPECT_EQ(fake.controllerValue(100), 0.0);
}
