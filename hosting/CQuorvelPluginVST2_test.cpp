/*
 * Checks the VST2 host class against small fake plug-in libraries and, in one test, against a real
 * bundle. A typical test loads a fixture, drives the host and compares the calls that a FakeLog
 * recorded, their opcodes, order and arguments, with what is expected. Tests clear the log after
 * the load when just the later calls matter. RecordingCallbacks supplies the host's answers to the
 * plug-in, and Block supplies audio whose input buffers are inspected after processing too,
 * because the host scales them in place.
 */
#include "hosting/CQuorvelPluginVST2.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "Quorvel.Interface.Hub.pb.h"
#include "hosting/testing/FakeVst2Fixture.h"

using namespace hosting_test;
using namespace Vst2;

namespace {

// Host callbacks that answer with the handle they were asked for.
class RecordingCallbacks : public IQuorvelPluginHostCallbacks
{
public:
    // The registration is removed through the class, not through one plug-in. Locals die in
    // reverse order, so a plug-in declared after the callbacks is destroyed before this runs.
    ~RecordingCallbacks() override { CQuorvelPluginVST2::ClearHostCallbacks(this); }
    int32_t ForwardSubPluginVendorCall(int32_t, const void*, int32_t) override { return -1; }
    int32_t GetHostSampleRate() override { return 44100; }
    // The answer encodes the handle: 1007 means the call came in for plug-in 7, and 999 means it
    // came with handle -1, that is, without a slot.
    int32_t GetSubPluginBlockSize(int32_t iHandle) override { return 1000 + iHandle; }
    float GetSubPluginTempo(int32_t) override { return tempo; }
    double GetSubPluginPpqPosition(int32_t) override { return position; }
    bool IsSubPluginTransportPlaying(int32_t) override { return playing; }
    void OnSubPluginAutomate(int32_t, int32_t, float) override {}
    int32_t GetSubPluginFormatType(int32_t) override { return -1; }

    // Tempo and position start at -1, so GetTime can be checked with negative values before a test
    // sets real ones.
    float tempo = -1.0f;
    double position = -1.0;
    bool playing = true;
};

int Load(CQuorvelPluginVST2& plugin, const char* fixture, bool skipSetup = false, int32_t mapType = 1,
         int sampleRate = 48000)
{
    CQuorvelPluginPagetable table = MakePageTable(mapType);
    return plugin.LoadWithPagetable(FakePath(fixture), sampleRate, skipSetup, 256, &table);
}

}  // namespace

TEST(CQuorvelPluginVST2, LoadResults)
{
    struct Case {
        const char* fixture;
        int result;
    };
    // Each failure has its own code, and only 1 means loaded. The input count doubles as a check
    // on the state left behind: 2 channels after a success, -1 after a failure.
    for (const Case& c : {Case{"FakeMissing", 4}, Case{"FakeNoEntry", 5}, Case{"FakeNullEffect", 2},
                          Case{"FakeWrongMagic", 3}, Case{"FakePlain", 1}}) {
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        EXPECT_EQ(Load(plugin, c.fixture, false, CQuorvelPlugin::kCompressorMapType), c.result) << c.fixture;
        EXPECT_EQ(plugin.GetNumInputs(), c.result == 1 ? 2 : -1) << c.fixture;
    }
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    EXPECT_EQ(plugin.Load(FakePath("FakePlain"), 48000, false, 256, nullptr), 7);
}

TEST(CQuorvelPluginVST2, WrongMagicRecordIsNeitherReadNorCalled)
{
    // The log opens the library ahead of the host, so it can show afterwards what the load did to
    // the effect record. A successful load writes the plug-in's number into resvd1; with the
    // number 4, a 0 found there proves that nothing was written.
    FakeLog log("FakeWrongMagic");
    ASSERT_TRUE(log.Loaded());
    log.Clear();
    CQuorvelPluginVST2 plugin(4, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakeWrongMagic", false, CQuorvelPlugin::kCompressorMapType), 3);
    EXPECT_TRUE(log.Calls().empty());
    EXPECT_EQ(log.LastEffect()->resvd1, 0);
    EXPECT_EQ(plugin.GetEffect(), nullptr);
    // No dry path was built from it: dry outputs are left alone.
    float in[4] = {1, 2, 3, 4}, out[4] = {}, dry[4] = {9, 9, 9, 9};
    float* ins[2] = {in, in};
    float* outs[2] = {out, out};
    float* drys[2] = {dry, dry};
    plugin.Process(ins, 2, outs, 2, 4, drys);
    EXPECT_EQ(dry[0], 9.0f);
}

TEST(CQuorvelPluginVST2, OpenSequencesCallByCall)
{
    struct Case {
        const char* fixture;
        bool skipSetup;
        std::vector<int32_t> opcodes;
    };
    // The order is the point. An outside plug-in is opened before it gets rate and block size, a
    // recognised one after. Skipping the set-up leaves an outside plug-in opened but not started,
    // while a recognised one goes through the full sequence anyway. effSetProgram is absent where
    // the fixture has no programs.
    const std::vector<Case> cases = {
        {"FakeNoPrograms", false,
         {effCanDo, effOpen, effSetSampleRate, effSetBlockSize, effSetSpeakerArrangement, effMainsChanged,
          effStartProcess, effCanDo}},
        {"FakePlain", false,
         {effCanDo, effOpen, effSetSampleRate, effSetBlockSize, effSetSpeakerArrangement, effSetProgram,
          effMainsChanged, effStartProcess, effCanDo}},
        {"FakePlain", true, {effCanDo, effOpen, effCanDo}},
        {"FakeRecognised", false,
         {effCanDo, effSetSampleRate, effSetBlockSize, effOpen, effSetProgram, effMainsChanged, effStartProcess,
          effCanDo}},
        {"FakeRecognised", true,
         {effCanDo, effSetSampleRate, effSetBlockSize, effOpen, effSetProgram, effMainsChanged, effStartProcess,
          effCanDo}},
    };
    for (const Case& c : cases) {
        FakeLog log(c.fixture);
        log.Clear();
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        ASSERT_EQ(Load(plugin, c.fixture, c.skipSetup), 1);
        EXPECT_EQ(log.Opcodes(), c.opcodes) << c.fixture << " skip " << c.skipSetup;
        for (const LoggedCall& call : log.Calls()) {
            if (call.opcode == effSetSampleRate) {
                EXPECT_EQ(call.opt, 48000.0f);
            }
            if (call.opcode == effSetBlockSize) {
                EXPECT_EQ(call.value, 256);
            }
            if (call.opcode == effSetSpeakerArrangement) {
                EXPECT_EQ(call.index, kSpeakerArrStereo);
                EXPECT_EQ(call.value, 4);
                EXPECT_EQ(call.opt, 2.0f);
            }
            if (call.opcode == effMainsChanged) {
                EXPECT_EQ(call.value, 1);
            }
        }
        EXPECT_EQ(plugin.IsRecognised(), std::string(c.fixture) == "FakeRecognised");
        EXPECT_EQ(plugin.IsStarted(), !c.skipSetup || plugin.IsRecognised());
    }
}

TEST(CQuorvelPluginVST2, BlockSizeReachesOnlyRecognisedPluginsAndOnlyWhenItChanges)
{
    for (const char* fixture : {"FakePlain", "FakeRecognised"}) {
        FakeLog log(fixture);
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        ASSERT_EQ(Load(plugin, fixture), 1);
        log.Clear();
        plugin.SetBlockSize(256);
        EXPECT_TRUE(log.Calls().empty()) << fixture;
        plugin.SetBlockSize(512);
        EXPECT_EQ(plugin.GetBlockSize(), 512);
        // A block size may change only while the plug-in is off, hence stop, off, size, on, start.
        // The outside plug-in is told nothing, though the host itself keeps the new 512.
        if (plugin.IsRecognised()) {
            EXPECT_EQ(log.Opcodes(), (std::vector<int32_t>{effStopProcess, effMainsChanged, effSetBlockSize,
                                                          effMainsChanged, effStartProcess}));
            EXPECT_EQ(log.Calls()[2].value, 512);
        } else {
            EXPECT_TRUE(log.Calls().empty());
        }
    }
}

TEST(CQuorvelPluginVST2, StartAndStopAreSentOnce)
{
    FakeLog log("FakePlain");
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    // Loaded with the set-up skipped, the plug-in is open but not started. A stop then has nothing
    // to undo and sends no call.
    ASSERT_EQ(Load(plugin, "FakePlain", true), 1);
    log.Clear();
    plugin.StopProcessing();
    EXPECT_TRUE(log.Calls().empty());
    // A new rate starts the plug-in, with no stop before it because it was not running. The
    // StartProcessing that follows adds nothing, so the count stays at 3.
    plugin.SetSampleRate(96000);
    EXPECT_EQ(log.Opcodes(), (std::vector<int32_t>{effSetSampleRate, effMainsChanged, effStartProcess}));
    EXPECT_FLOAT_EQ(plugin.GetSmoothingCoefficient(), 0.9996728f);
    plugin.StartProcessing();
    EXPECT_EQ(log.Calls().size(), 3u);
    log.Clear();
    plugin.Close(false);
    // Closing undoes the start in reverse: stop, off, and then close.
    EXPECT_EQ(log.Opcodes(), (std::vector<int32_t>{effStopProcess, effMainsChanged, effClose}));
}

TEST(CQuorvelPluginVST2, SmoothingCoefficientBySampleRate)
{
    struct Case {
        int rate;
        float k;
    };
    // The distance of the coefficient from 1 halves when the rate doubles: 0.0006543 at 48000 and
    // 0.0003272 at 96000. The low rate 22050 is expected to get the value of 44100.
    for (const Case& c : {Case{48000, 0.9993457f}, Case{44100, 0.9992879f}, Case{88200, 0.9996439f},
                          Case{96000, 0.9996728f}, Case{176400, 0.9998219f}, Case{192000, 0.9998364f},
                          Case{22050, 0.9992879f}}) {
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        ASSERT_EQ(Load(plugin, "FakePlain", false, 1, c.rate), 1);
        EXPECT_EQ(plugin.GetSmoothingCoefficient(), c.k) << c.rate;
    }
}

TEST(CQuorvelPluginVST2, CallbacksFromInsideTheEntryHaveNoSlotAndTheOpenSequenceHasItsOwn)
{
    RecordingCallbacks callbacks;
    FakeLog log("FakePlain");
    CQuorvelPluginVST2 plugin(7, &callbacks, nullptr);
    // While the library's entry function runs, the host has no effect record yet that could carry
    // a number, so it must ask with -1. By the time of the open call the number 7 is known and the
    // answer is 1007.
    ASSERT_EQ(Load(plugin, "FakePlain"), 1);
    EXPECT_EQ(log.EntryBlockSize(), 1000 - 1);
    EXPECT_EQ(log.OpenBlockSize(), 1000 + 7);
    EXPECT_EQ(plugin.GetEffect()->resvd1, 7);
}

TEST(CQuorvelPluginVST2, HostCallbackAnswers)
{
    RecordingCallbacks callbacks;
    FakeLog log("FakePlain");
    CQuorvelPluginVST2 plugin(2, &callbacks, nullptr);
    ASSERT_EQ(Load(plugin, "FakePlain"), 1);
    AEffect* e = plugin.GetEffect();

    EXPECT_EQ(log.CallHost(e, audioMasterVersion), 2400);
    EXPECT_EQ(log.CallHost(e, audioMasterIOChanged), 1);
    // The rate comes from the host callbacks, which say 44100, and not from the 48000 the plug-in
    // was loaded with.
    EXPECT_EQ(log.CallHost(e, audioMasterGetSampleRate), 44100);
    EXPECT_EQ(log.CallHost(e, audioMasterGetVendorVersion), 2610);
    EXPECT_EQ(log.CallHost(e, 99), 0);

    char vendor[16];
    // The filler shows how far the host writes: seven letters and the terminator take bytes 0 to
    // 7, so byte 8 must still be 'x'.
    std::memset(vendor, 'x', sizeof vendor);
    EXPECT_EQ(log.CallHost(e, audioMasterGetVendorString, 0, 0, vendor), 1);
    EXPECT_EQ(std::memcmp(vendor, "Quorvel\0", 8), 0);
    EXPECT_EQ(vendor[8], 'x');

    char product[kMaxProductStrLen];
    EXPECT_EQ(log.CallHost(e, audioMasterGetProductString, 0, 0, product), 1);
    EXPECT_STREQ(product, "Pultavo 1 KRV Mosk Tev Comp");

    // The match covers the whole string: a text that merely starts with the known name is answered
    // with 0.
    for (const char* text : {"isCQuorvelPluginHost", "isCQuorvelPluginHost2", "sendVstEvents", ""})
        EXPECT_EQ(log.CallHost(e, audioMasterCanDo, 0, 0, const_cast<char*>(text)),
                  std::string(text) == "isCQuorvelPluginHost" ? 1 : 0)
            << text;
}

TEST(CQuorvelPluginVST2, GetTimeReportsTempoPositionAndTransport)
{
    RecordingCallbacks callbacks;
    FakeLog log("FakePlain");
    CQuorvelPluginVST2 plugin(3, &callbacks, nullptr);
    ASSERT_EQ(Load(plugin, "FakePlain"), 1);
    AEffect* e = plugin.GetEffect();

    // The callback returns the address of a time record as an integer, hence the cast. With both
    // values at -1 the tempo is still flagged as valid and passed on, while the negative position
    // is not flagged and reads 0.
    auto* info = reinterpret_cast<VstTimeInfo*>(log.CallHost(e, audioMasterGetTime, 0, 0xFFFF));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->flags, kVstTempoValid | kVstTransportPlaying);
    EXPECT_EQ(info->tempo, -1.0);
    EXPECT_EQ(info->ppqPos, 0.0);

    callbacks.tempo = 120.5f;
    callbacks.position = 8.25;
    callbacks.playing = false;
    info = reinterpret_cast<VstTimeInfo*>(log.CallHost(e, audioMasterGetTime));
    EXPECT_EQ(info->flags, kVstTempoValid | kVstPpqPosValid);
    EXPECT_EQ(info->tempo, 120.5);
    EXPECT_EQ(info->ppqPos, 8.25);
    EXPECT_EQ(info->samplePos, 0.0);
}

TEST(CQuorvelPluginVST2, ParameterOffsetsAreClampedToTheUnitRange)
{
    FakeLog log("FakePlain");
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakePlain"), 1);
    log.Clear();
    // The offset is added to the set value and the sum is clamped: 0.9 + 0.3 gives 1.2 and is sent
    // as 1, 0.2 - 0.5 gives -0.3 and is sent as 0. The two calls with indices outside the range
    // send nothing, so four calls are logged and not six.
    plugin.SetParameter(1, 0.9f, false);
    plugin.SetParameterOffset(1, 0.3f);
    plugin.SetParameter(2, 0.2f, false);
    plugin.SetParameterOffset(2, -0.5f);
    plugin.SetParameter(3, 0.5f, false);   // outside the plug-in's parameters
    plugin.SetParameterOffset(-1, 0.5f);
    const auto calls = log.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].opt, 0.9f);
    EXPECT_EQ(calls[1].opt, 1.0f);
    EXPECT_EQ(calls[2].opt, 0.2f);
    EXPECT_EQ(calls[3].opt, 0.0f);
    EXPECT_FLOAT_EQ(plugin.GetParameter(1), 1.0f);
    EXPECT_EQ(plugin.GetParameter(5), 0.0f);
    // A value the plug-in automated becomes the base of the next offset.
    plugin.StoreAutomatedValue(1, 0.1f);
    // 0.1 + 0.2 gives 0.3; from the old base of 0.9 it would have been clamped to 1.
    plugin.SetParameterOffset(1, 0.2f);
    EXPECT_FLOAT_EQ(log.Calls().back().opt, 0.3f);
}

TEST(CQuorvelPluginVST2, ParameterTextsOfAnOutsidePlugin)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakePlain"), 1);
    EXPECT_EQ(plugin.GetParameterName(0, 64), "Drive");
    EXPECT_EQ(plugin.GetParameterName(0, 3), "Dri");
    EXPECT_EQ(plugin.GetParameterLabel(1, 64), "dB");
    EXPECT_EQ(plugin.GetParameterDisplay(1, 64), "0.50");
    EXPECT_EQ(plugin.GetParameterDisplayForValue(1, 64, 0.3f), "NOT IMPLEMENTED");
    EXPECT_EQ(plugin.GetParameterName(3, 64), "");
    float value = 0.25f;
    // A failed parse must leave the caller's value alone, so 0.25 is still there afterwards.
    EXPECT_FALSE(plugin.ParseParameterText(0, "0.7", &value));
    EXPECT_EQ(value, 0.25f);
    EXPECT_EQ(plugin.GetVersionString(), "1.2.3");
    CQuorvelPluginVST2 unloaded(0, nullptr, nullptr);
    EXPECT_EQ(unloaded.GetVersionString(), "N/A");
}

namespace {

class NamedVST2 : public CQuorvelPluginVST2
{
public:
    using CQuorvelPluginVST2::CQuorvelPluginVST2;
    // The table is resized to end at this index, so new lower indices get empty lists and names at
    // higher ones are dropped. A parameter with an empty list falls back to the host's standard
    // answer.
    void SetValueNames(int index, std::vector<std::string> names)
    {
        m_vValueNames.resize(static_cast<size_t>(index) + 1);
        m_vValueNames[static_cast<size_t>(index)] = std::move(names);
    }
};

}  // namespace

TEST(CQuorvelPluginVST2, RecognisedPluginShowsItsValueNames)
{
    NamedVST2 plugin(0, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakeRecognised"), 1);
    ASSERT_TRUE(plugin.IsRecognised());
    plugin.SetValueNames(1, {"Off", "Soft", "Hard"});
    // Three names split the range as rounding value times 2 would: 0.25 gives 0.5 and lands on
    // Soft, 0.24 gives 0.48 and stays on Off. 7.0 is held at the last name, and parameter 0, whose
    // list is empty, has no name to show.
    EXPECT_EQ(plugin.GetParameterDisplayForValue(1, 64, 0.25f), "Soft");
    EXPECT_EQ(plugin.GetParameterDisplayForValue(1, 64, 0.24f), "Off");
    EXPECT_EQ(plugin.GetParameterDisplayForValue(1, 64, 1.0f), "Hard");
    EXPECT_EQ(plugin.GetParameterDisplayForValue(1, 64, 7.0f), "Hard");
    EXPECT_EQ(plugin.GetParameterDisplayForValue(0, 64, 0.5f), "NOT IMPLEMENTED");
    EXPECT_FALSE(plugin.ProgramsAreChunks());
}

TEST(CQuorvelPluginVST2, ProgramChunkRoundTripAndBadSizes)
{
    FakeLog log("FakeChunks");
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakeChunks"), 1);
    ASSERT_TRUE(plugin.ProgramsAreChunks());
    const std::vector<uint8_t> first = plugin.GetState();
    EXPECT_EQ(std::string(first.begin(), first.end()), "fake-chunk");
    plugin.SetState({'n', 'e', 'w'});
    const std::vector<uint8_t> second = plugin.GetState();
    EXPECT_EQ(std::string(second.begin(), second.end()), "new");
    // A negative size and one byte above the limit are both outside the accepted range. GetState
    // must answer with an empty vector for either and not try to copy that many bytes.
    for (IntPtr size : {IntPtr(-5), CQuorvelPluginVST2::kMaxChunkBytes + 1}) {
        log.SetChunkSize(size);
        EXPECT_TRUE(plugin.GetState().empty()) << size;
    }
    log.SetChunkSize(0);

    CQuorvelPluginVST2 plain(0, nullptr, nullptr);
    ASSERT_EQ(Load(plain, "FakePlain"), 1);
    EXPECT_FALSE(plain.ProgramsAreChunks());
    EXPECT_TRUE(plain.GetState().empty());
}

namespace {

// Two channels of audio with the pointer arrays that Process takes. The pointers refer to this
// object's own vectors, so a copied Block would still point at the buffers of its source.
struct Block {
    explicit Block(int frames, float value = 1.0f)
        : in(2, std::vector<float>(static_cast<size_t>(frames), value)),
          out(2, std::vector<float>(static_cast<size_t>(frames), 0.0f))
    {
        inputs[0] = in[0].data();
        inputs[1] = in[1].data();
        outputs[0] = out[0].data();
        outputs[1] = out[1].data();
    }
    std::vector<std::vector<float>> in, out;
    float* inputs[2];
    float* outputs[2];
};

}  // namespace

TEST(CQuorvelPluginVST2, ThresholdRampsStopAtTheirTargets)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(1, 0);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 4096, &table), 1);
    // A threshold value of 0.75 stands for 20 dB, a gain of 10 in and 0.1 out. The gain grows by a
    // factor of 1.001 per frame, so going from 1 to 10 takes 2304 frames, and the block of 4096
    // has room for the whole ramp.
    plugin.SetParameter(0, 0.75f, false);
    Block block(4096);
    plugin.Process(block.inputs, 2, block.outputs, 2, 4096, nullptr);
    // The ramp is applied in place, so the input buffers show it. The first frame already carries
    // one step, the second two, and once the target is reached the gain equals it exactly.
    EXPECT_FLOAT_EQ(block.in[0][0], 1.001f);
    EXPECT_FLOAT_EQ(block.in[1][1], 1.001f * 1.001f);
    EXPECT_EQ(block.in[0][4095], 10.0f);
    EXPECT_EQ(block.in[1][4095], 10.0f);
    // Output: the plug-in passes 10 through, the output gain has fallen to 0.1.
    EXPECT_FLOAT_EQ(block.out[0][4095], 10.0f * 0.1f);
    EXPECT_FLOAT_EQ(block.out[0][0], 1.001f * 0.99900097f);

    // Back to 0 dB: both ramps return to exactly 1.
    plugin.SetParameter(0, 0.5f, false);
    Block back(4096);
    plugin.Process(back.inputs, 2, back.outputs, 2, 4096, nullptr);
    EXPECT_EQ(back.in[0][4095], 1.0f);
    EXPECT_EQ(back.out[0][4095], 1.0f);
}

TEST(CQuorvelPluginVST2, ThresholdGainsAreNotAppliedWithoutTheExternalThreshold)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakeGainHalf"), 1);
    // The page table here sets up no external threshold, so moving parameter 0 leaves the input at
    // 1. The 0.5 at the output is the fixture's own halving.
    plugin.SetParameter(0, 0.75f, false);
    Block block(64);
    plugin.Process(block.inputs, 2, block.outputs, 2, 64, nullptr);
    EXPECT_EQ(block.in[0][63], 1.0f);
    EXPECT_EQ(block.out[1][63], 0.5f);
}

TEST(CQuorvelPluginVST2, TrimsWithinTwoFloatStepsOfOneAreSkipped)
{
    struct Case {
        float trim;
        bool applied;
    };
    // Floats just above 1 are FLT_EPSILON apart and those just below it half as much, so 1 + 2 *
    // FLT_EPSILON and 1 - FLT_EPSILON both lie two steps away and count as no trim. Four steps
    // away the trim is applied, and it then shows in the output bit for bit.
    for (const Case& c : {Case{1.0f, false}, Case{1.0f + FLT_EPSILON, false}, Case{1.0f + 2 * FLT_EPSILON, false},
                          Case{1.0f - FLT_EPSILON, false}, Case{1.0f + 4 * FLT_EPSILON, true}, Case{2.0f, true}}) {
        for (bool input : {true, false}) {
            CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
            CQuorvelPluginPagetable table = MakePageTable(1, -1, input ? c.trim : 1.0f, input ? 1.0f : c.trim);
            ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
            Block block(8, 1.0f);
            plugin.Process(block.inputs, 2, block.outputs, 2, 8, nullptr);
            EXPECT_EQ(block.out[1][0], c.applied ? c.trim : 1.0f) << c.trim << " input " << input;
        }
    }
}

TEST(CQuorvelPluginVST2, BypassLiftsTheTrim)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(1, -1, 2.0f, 1.0f);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    // The bypass is set while the smoothed trim stands at 2, so the first sample still gets it in
    // full. The second is within 0.001 of 1 and the fourth within a millionth.
    plugin.SetBypass(1);
    EXPECT_TRUE(plugin.IsBypassed());
    Block block(4);
    plugin.Process(block.inputs, 2, block.outputs, 2, 4, nullptr);
    EXPECT_EQ(block.out[0][0], 2.0f);  // the trim was fully on
    EXPECT_NEAR(block.out[0][1], 1.0f, 0.001f);
    EXPECT_NEAR(block.out[1][3], 1.0f, 1e-6f);
    // Reset drops what is left of the glide: the next block starts at exactly 1.
    plugin.Reset();
    Block after(4);
    plugin.Process(after.inputs, 2, after.outputs, 2, 4, nullptr);
    EXPECT_EQ(after.out[0][0], 1.0f);
}

TEST(CQuorvelPluginVST2, AnOutsidePluginReceivesNoPrivateCall)
{
    FakeLog log("FakeChunks");
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakeChunks", false, CQuorvelPlugin::kCompressorMapType), 1);
    EXPECT_FALSE(plugin.HasFrameworkExtensions());
    // The host answers these itself with a fixed neutral value, such as 0, false, an empty result,
    // or -1 for the model event. The loop at the end then goes through the log and must find no
    // effVendorSpecific among the calls.
    float cell[64] = {};
    plugin.SetInternalValue(0, 0.5f);
    plugin.SendModuleValue(0, 0.5f);
    EXPECT_EQ(plugin.GetInternalValue(0, true), 0.0f);
    EXPECT_EQ(plugin.VendorQuery1(), 0);
    EXPECT_EQ(plugin.VendorQuery2(), 0);
    EXPECT_EQ(plugin.GetModuleLatency(), 0);
    EXPECT_EQ(plugin.GetModuleSignalMetering(), nullptr);
    EXPECT_EQ(plugin.GetParameterSteps(0), 0);
    EXPECT_FALSE(plugin.IsParameterStepped(0));
    plugin.SetEnabled(false);
    EXPECT_FALSE(plugin.ModuleFlagQuery());
    plugin.AttachModuleBuffer(1, cell);
    plugin.AttachModelTableA(cell, 4);
    plugin.AttachModelTableB(cell, 4);
    plugin.AttachModulePointer(cell);
    EXPECT_TRUE(plugin.IsEnabled());
    EXPECT_FALSE(plugin.ReadModuleAnalyser(cell, cell, 1, cell));
    plugin.RefreshModuleEditor();
    EXPECT_FALSE(plugin.HasSidechainInput());
    EXPECT_FALSE(plugin.VendorQuery4(1));
    EXPECT_EQ(plugin.GetModuleChannelFactor(), 1);
    EXPECT_EQ(plugin.PostModelEvent(0, cell), -1);
    EXPECT_EQ(plugin.GetBuildString(), "");
    EXPECT_EQ(plugin.ToNormalizedValue(0, 3.0f), 0.0f);
    EXPECT_EQ(plugin.ToPlainValue(0, 0.5f), 0.0f);
    plugin.LoadModuleImpulseResponses(cell, cell, 1);
    plugin.SetCustomNames({"A", "B"});
    EXPECT_TRUE(plugin.GetCustomNames().empty());
    EXPECT_FALSE(plugin.StateMatches("abc", true));
    plugin.SendHubMessage(Quorvel::Interface::Hub::Message());
    // Starting at -1 shows that the failing call still writes 0 to the makeup.
    float makeup = -1.0f;
    EXPECT_FALSE(plugin.CalculateNativeDisplayData(cell, cell, 4, 0, cell, &makeup));
    EXPECT_EQ(makeup, 0.0f);
    plugin.SetParameter(0, 0.5f, true);
    for (const LoggedCall& call : log.Calls())
        EXPECT_NE(call.opcode, effVendorSpecific) << "index " << call.index;
}

TEST(CQuorvelPluginVST2, HostsOneOfOurBundlesThroughThePrivateCalls)
{
    CQuorvelPluginVST2 plugin(5, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(CQuorvelPlugin::kCompressorMapType);
    ASSERT_EQ(plugin.LoadWithPagetable(QUORVEL_COMP_BUNDLE, 48000, false, 256, &table), 1);
    EXPECT_TRUE(plugin.HasFrameworkExtensions());
    EXPECT_TRUE(plugin.HasNamedParameterExtension());
    EXPECT_EQ(plugin.GetBuildString(), "2.6.10 (b128304 311459ba)");
    EXPECT_EQ(plugin.GetVersionString(), "2.6.10");
    EXPECT_EQ(plugin.GetModuleChannelFactor(), 1);
    EXPECT_TRUE(plugin.IsEnabled());
    EXPECT_TRUE(plugin.HasSidechainInput());
    EXPECT_EQ(plugin.GetCustomNames().size(), 2u);
    EXPECT_EQ(plugin.GetParameterCount(), 4);
    // The compressor model's answers: 4 samples of latency at 48 kHz, a
    // continuous Attack of 100 steps and a stepped Ratio of 6, eleven meters.
    EXPECT_EQ(plugin.GetModuleLatency(), 4);
    EXPECT_EQ(plugin.GetParameterName(0, 64), "Attack");
    EXPECT_EQ(plugin.GetParameterSteps(0), 100);
    EXPECT_FALSE(plugin.IsParameterStepped(0));
    EXPECT_EQ(plugin.GetParameterName(1, 64), "Ratio");
    EXPECT_EQ(plugin.GetParameterSteps(1), 6);
    EXPECT_TRUE(plugin.IsParameterStepped(1));
    EXPECT_EQ(plugin.VendorQuery1(), 11);
    (void)plugin.VendorQuery2();
    EXPECT_FALSE(plugin.ModuleFlagQuery());
    plugin.SetInternalValue(0, 0.25f);
    (void)plugin.GetInternalValue(0, false);
    (void)plugin.ToNormalizedValue(0, 0.0f);
    (void)plugin.ToPlainValue(0, 0.5f);
    plugin.RefreshModuleEditor();
    plugin.SetCustomNames({"Lead", "Back"});
    plugin.SetParameter(0, 0.5f, true);
    plugin.SetEnabled(true);
    plugin.SendHubMessage(Quorvel::Interface::Hub::Message());
    EXPECT_FALSE(plugin.GetParameterName(0, 64).empty());
    EXPECT_FALSE(plugin.GetParameterDisplay(0, 64).empty());
    std::vector<std::vector<float>> in(4, std::vector<float>(256, 0.25f)), out(2, std::vector<float>(256));
    float* inputs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    plugin.Process(inputs, 4, outputs, 2, 256, nullptr);
    for (float v : out[0])
        ASSERT_TRUE(std::isfinite(v));
    plugin.Close(false);

    // At 192 kHz the model runs without latency.
    CQuorvelPluginVST2 fast(6, nullptr, nullptr);
    ASSERT_EQ(fast.LoadWithPagetable(QUORVEL_COMP_BUNDLE, 192000, false, 256, &table), 1);
    EXPECT_EQ(fast.GetModuleLatency(), 0);
    fast.Close(false);
}

TEST(CQuorvelPluginVST2, ANaNValueReachesThePluginAsZero)
{
    FakeLog log("FakePlain");
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    ASSERT_EQ(Load(plugin, "FakePlain"), 1);
    const float nan = std::nanf("");
    log.Clear();
    // NaN compares false with both bounds, so a plain clamp could let it through. It must arrive
    // as 0, both as a set value and as an offset on top of 0.4, while the ordinary 0.4 between
    // them arrives unchanged.
    plugin.SetParameter(1, nan, false);
    plugin.SetParameter(2, 0.4f, false);
    plugin.SetParameterOffset(2, nan);
    const auto calls = log.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const LoggedCall& call : {calls[0], calls[2]})
        EXPECT_EQ(call.opt, 0.0f) << "parameter " << call.index;
    EXPECT_EQ(calls[1].opt, 0.4f);
}

// The threshold is the host's own parameter even where its index is below
// the plug-in's parameter count: the plug-in is told nothing.
TEST(CQuorvelPluginVST2, TheThresholdIsNotSentToThePlugin)
{
    FakeLog log("FakePlain");
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(1, 1);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    ASSERT_LT(1, plugin.GetParameterCount());
    log.Clear();
    plugin.SetParameter(1, 0.25f, false);
    EXPECT_TRUE(log.Calls().empty());
    EXPECT_FLOAT_EQ(plugin.GetThresholdValue(), 0.25f);
}

// The bypass is kept before there is an effect; the first block after the
// load already runs bypassed (the trim lifted).
TEST(CQuorvelPluginVST2, ABypassSetBeforeTheLoadIsKept)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    plugin.SetBypass(1);
    EXPECT_TRUE(plugin.IsBypassed());
    // An input trim of 0.5 would halve the ones in the block; an output of exactly 1 shows that
    // the bypass was in force.
    CQuorvelPluginPagetable table = MakePageTable(1, -1, 0.5f);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    Block block(16);
    plugin.Process(block.inputs, 2, block.outputs, 2, 16, nullptr);
    EXPECT_EQ(block.out[0][8], 1.0f);
}

TEST(CQuorvelPluginVST2, TailAndPrivateCallsAreThePluginsAnswers)
{
    CQuorvelPluginVST2 unloaded(0, nullptr, nullptr);
    EXPECT_EQ(unloaded.GetTailSize(), 0);
    EXPECT_FALSE(unloaded.HasVendorExtensions());
    CQuorvelPluginVST2 tail(1, nullptr, nullptr);
    ASSERT_EQ(Load(tail, "FakeTail"), 1);
    EXPECT_EQ(tail.GetTailSize(), 333);
    EXPECT_FALSE(tail.HasVendorExtensions()) << "an outside plug-in";
}
