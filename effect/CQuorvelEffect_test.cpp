// The VST2 effect through the fake host: entry and factory, host interface,
// audio, parameter and MIDI path, programs and teardown.
#include "effect/CQuorvelEffect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "effect/CQuorvelEffectVST.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "engine/CQuorvelEngine.h"
#include "engine/testing/AllocationHook.h"
#include "platform/QuorvelAlerts.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "state/testing/BadChunks.h"
#include "tools/testhost/FakeVstHost.h"

// Drives the VST2 effect as a host would. A fake host creates an AEffect through an entry function
// and sends it opcodes, then each test compares what the host sees with the C++ object, engine and
// model behind it. The fixture points the settings folder at a temporary directory, turns the
// process-wide sidechain switch on and installs a pass-through model, all before the first effect
// exists. Tests that need other host answers or preferences set them before creation. Small effect
// subclasses, brought in by entries of their own, record MIDI delivery and probe the instance
// lock.
extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

using namespace Vst2;
using QuorvelTest::FakeVstHost;
using QuorvelEffectTest::MakerHostEntry;
using QuorvelEffectTest::Object;

namespace {

// The host values of a fresh effect, in parameter order. They are compared for exact equality on
// the host side. In the engine only indexes 0 and 1 can be compared this way, because the other
// two are stepped there.
constexpr float kCompDefaults[] = {0.25f, 0.6f, 0.333333f, 0.68f};
// A second host (one with other answers) loads the module through its entry.
AEffect* CreateThroughEntry(FakeVstHost& h) {
    // The fixture sets the entry for its own host only, so a host made inside a test must get one
    // before Create.
    h.UseEntry(&VSTPluginMain);
    return h.Create();
}

// Gives null when the engine has no current holder or when its model is of another class. Tests
// use the result without a check, so they rely on the holder factory that SetUp installs.
CQuorvelAmp_EffectPassThrough* ModelOf(CQuorvelEffect* effect) {
    CQuorvelKavrin* holder = effect->GetEngine()->GetCurrentHolderOrNull();
    return holder ? dynamic_cast<CQuorvelAmp_EffectPassThrough*>(holder->GetModel()) : nullptr;
}

// Gives each test a settings folder of its own, so preferences on the machine or from another test
// don't change the result. The members are destroyed only after TearDown has run, so the host
// still exists while the folder is being removed.
class EffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/effect-XXXXXX";
        // mkdtemp writes the final name over the six X characters in place, so it needs the
        // string's own writable buffer. m_Root is taken afterwards and so holds the real name. A
        // failure here ends SetUp and the test body does not run.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Root = pattern;
        ::setenv("XDG_CONFIG_HOME", (m_Root / "config").c_str(), 1);
        // This switch belongs to the whole process and an effect can turn it off when it reads its
        // preferences. It is turned on again before any effect of this test is created.
        QuorvelSidechainSupport() = true;
        // Holders made from now on wrap the pass-through model, which ModelOf expects and whose
        // output can be compared bit for bit with its input. It has to be in place before Create
        // builds an engine.
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        host.UseEntry(&VSTPluginMain);
    }
    void TearDown() override {
        // Puts the switch back for whatever runs next in this process, even when the test ended
        // early on a failed ASSERT.
        QuorvelSidechainSupport() = true;
        // With an error_code, remove_all reports a failure instead of throwing, so a folder that
        // can't be removed does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_Root, ignored);
    }

    // Writes the preferences file with the given text as the members of its "Preferences" object.
    // The text is pasted in as raw JSON, so the caller supplies quotes and commas, as in
    // "ENABLE_SIDECHAIN_SUPPORT": false. Call it before creating the effect that is to read it. A
    // second call replaces the file.
    void PlantPreferences(const std::string& members) {
        const auto folder = m_Root / "config" / "Quorvel";
        // SetUp creates only the root, and an output stream does not create folders. Nothing
        // happens here if the folder already exists, as on a second call.
        std::filesystem::create_directories(folder);
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk when the function returns.
        std::ofstream(folder / "Pultavo 1 KRV Mosk Tev Comp.txt")
            << R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1, "Preferences": {)" << members
            << "}}";
    }

    // Text of a string opcode in a buffer of sentinels; `written` counts the
    // bytes that changed.
    std::string Text(AEffect* e, Int32 opcode, Int32 index, int* written = nullptr) {
        // The count compares with the fill byte 0x55, so a written byte of that same value (a
        // capital U) is not counted. "Thresh" with its terminator counts as 7.
        std::vector<char> buffer(256, '\x55');
        e->dispatcher(e, opcode, index, 0, buffer.data(), 0.0f);
        int changed = 0;
        for (char c : buffer)
            changed += c != '\x55';
        if (written)
            *written = changed;
        // With no zero byte in all 256, the marker text comes back. Tests use it, together with a
        // count of 0, to show that the effect did not touch the buffer.
        auto end = std::find(buffer.begin(), buffer.end(), '\0');
        return end == buffer.end() ? std::string("<unterminated>") : std::string(buffer.begin(), end);
    }

    std::filesystem::path m_Root;
    FakeVstHost host;
};

// --- Entry and factory ---------------------------------------------------------------

TEST_F(EffectTest, HostVersionZeroGetsNoEffect) {
    // An entry that refuses the host must also leave nothing half-built behind. Both counts cover
    // the whole process, so they also need earlier tests to have left no instance.
    host.answers.version = 0;
    EXPECT_EQ(host.Create(), nullptr);
    EXPECT_EQ(QuorvelEffectInstanceCount(), 0);
    EXPECT_EQ(CQuorvelEngine::GetEngineCount(), 0);
}

TEST_F(EffectTest, OrdinaryHostGetsModeTwoAndTheModuleIdentity) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    EXPECT_EQ(effect->GetFormatSettings().m_iHostMode, 2);
    EXPECT_TRUE(effect->GetFormatSettings().m_bUndoEnabled);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, 0x77686567);
    // The loops over four parameters further down, and the table of defaults above, rest on this
    // count.
    EXPECT_EQ(e->numParams, 4);
    EXPECT_EQ(e->numPrograms, 1);
    // Each flag is masked on its own, so the test fixes these four and says nothing about other
    // bits.
    EXPECT_EQ(e->flags & effFlagsHasEditor, 0);
    EXPECT_NE(e->flags & effFlagsCanReplacing, 0);
    EXPECT_NE(e->flags & effFlagsProgramChunks, 0);
    EXPECT_EQ(e->flags & effFlagsCanDoubleReplacing, 0);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_TRUE(effect->IsSetupComplete());
    EXPECT_NE(effect->GetPresetManager(), nullptr);  // made at start-up outside the host application
    EXPECT_EQ(Text(e, effGetVendorString, 0), "Quorvel");
    EXPECT_EQ(Text(e, effGetProductString, 0), "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(Text(e, effGetEffectName, 0), "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(host.Dispatch(e, effGetVendorVersion), 2610);
    EXPECT_EQ(host.Dispatch(e, effGetVstVersion), 2400);
    EXPECT_EQ(host.Dispatch(e, effGetPlugCategory), kPlugCategEffect);
    EXPECT_EQ(host.Dispatch(e, effGetTailSize), 0);
    EXPECT_EQ(host.Dispatch(e, effGetCurrentMidiProgram), -1);
    // The value the host passes comes straight back as the answer.
    EXPECT_EQ(host.Dispatch(e, effSetTotalSampleToProcess, 0, 77), 77);
    EXPECT_EQ(QuorvelEffectInstanceCount(), 1);
    EXPECT_EQ(effect->GetUndoHistorySize(), 1);  // the set-up records the first snapshot
    EXPECT_NE(effect->GetInitialSnapshot(), nullptr);
    EXPECT_EQ(effect->GetHostIdentity(), kHostUnknown);
    EXPECT_EQ(effect->GetHostId(), kHostUnknown);
}

// Mode 5 needs both the maker's entry path and the vendor string "Quorvel". Either one alone gives
// the ordinary mode 2, as rows two and three show. Undo and the asynchronous service then follow
// the mode.
TEST_F(EffectTest, HostModeFollowsPathAndVendor) {
    struct Row {
        bool makerPath;
        const char* vendor;
        int mode;
    } rows[] = {
        {true, "Quorvel", 5},
        {true, "Another Vendor", 2},
        {false, "Quorvel", 2},
    };
    for (const Row& row : rows) {
        FakeVstHost h;
        // Answers are set before Create because the effect asks for the vendor while it is being
        // built. Changing them later would not test the choice of mode.
        h.answers.vendor = row.vendor;
        h.UseEntry(row.makerPath ? &MakerHostEntry : &VSTPluginMain);
        AEffect* e = h.Create();
        ASSERT_NE(e, nullptr);
        const PluginFormatSettings& s = Object(e)->GetFormatSettings();
        EXPECT_EQ(s.m_iHostMode, row.mode) << row.vendor << " " << row.makerPath;
        EXPECT_EQ(s.m_bUndoEnabled, row.mode == 2);
        EXPECT_FALSE(s.m_bMultiEngine);
        EXPECT_FALSE(s.m_bSubPluginFlag);
        EXPECT_EQ(s.m_iSlotCount, 1);
        EXPECT_TRUE(Object(e)->IsSetupComplete());
        // The maker's host application wakes the hub itself.
        EXPECT_EQ(Object(e)->GetAsyncService() != nullptr, row.mode == 2);
        // A fresh model's collection is unchosen (-1); the set-up settles it on 0.
        EXPECT_EQ(Object(e)->GetSubSystemCollection(), 0);
    }
}

// The switches of the engine choice are constants of the build; every pair
// runs here, and the factory uses the build's own.
TEST(EffectEngineChoice, ForcedOrAskedForAndNotForbidden) {
    // The rows are all eight combinations of the three switches. Force wins over everything, so
    // not asked, forced and forbidden still gives true. Without force the answer is asked and not
    // forbidden, so asked plus forbidden gives false.
    struct Row {
        bool asked, force, forbid, multi;
    } rows[] = {
        {false, false, false, false}, {true, false, false, true}, {true, false, true, false},
        {false, false, true, false},  {false, true, false, true}, {false, true, true, true},
        {true, true, false, true},    {true, true, true, true},
    };
    for (const Row& row : rows) {
        PluginFormatSettings settings;
        settings.m_bMultiEngine = row.asked;
        EXPECT_EQ(UsesMultiEngine(settings, row.force, row.forbid), row.multi)
            << row.asked << row.force << row.forbid;
    }
    PluginFormatSettings asked;
    asked.m_bMultiEngine = true;
    // With asked set to true, the rule shrinks to forced or not forbidden. The next check uses
    // default settings, which do not ask, so only force can make it true. Both hold whichever way
    // the build's constants are set.
    EXPECT_EQ(UsesMultiEngine(asked), QuorvelEffectConfig::kForceMultiEngine || !QuorvelEffectConfig::kForbidMultiEngine);
    EXPECT_EQ(UsesMultiEngine(PluginFormatSettings{}), QuorvelEffectConfig::kForceMultiEngine);
}

TEST_F(EffectTest, HostApplicationWithItsDeveloperSwitchStillGetsModeFive) {
    ::setenv("QUORVEL_DEVELOPER", "1", 1);
    ::setenv("QUORVEL_MULTI_ENGINE", "0", 1);
    host.answers.vendor = "Quorvel";
    host.answers.product = "Pultavo";
    host.UseEntry(&MakerHostEntry);
    // Both environment variables are removed right after this call and before the ASSERT. A failed
    // ASSERT leaves the function at once and would otherwise leave them set for later tests.
    AEffect* e = host.Create();
    ::unsetenv("QUORVEL_DEVELOPER");
    ::unsetenv("QUORVEL_MULTI_ENGINE");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Object(e)->GetFormatSettings().m_iHostMode, 5);
    // The counterpart of the ordinary host, where a preset manager exists straight after start-up.
    EXPECT_EQ(Object(e)->GetPresetManager(), nullptr);
}

// --- Sidechain and channels ---------------------------------------------------------------

TEST_F(EffectTest, SidechainSettingOnGivesFourInputs) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The host counts main and sidechain channels together, 2 + 2, while the effect object keeps
    // them as two separate numbers.
    EXPECT_EQ(e->numInputs, 4);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(Object(e)->GetNumInputs(), 2);
    EXPECT_EQ(Object(e)->GetNumSidechainInputs(), 2);
}

TEST_F(EffectTest, SidechainSettingOffGivesTwoInputsForTheRestOfTheProcess) {
    // The file must exist before Create, since the preference takes effect while the effect is
    // built.
    PlantPreferences(R"("ENABLE_SIDECHAIN_SUPPORT": false)");
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(Object(e)->GetNumSidechainInputs(), 0);
    // The same question is answered with 1 while the sidechain is on, so the answer follows the
    // switch and not a fixed list.
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("4in2out")), -1);

    // Turning it back on needs a new process.
    PlantPreferences(R"("ENABLE_SIDECHAIN_SUPPORT": true)");
    AEffect* later = host.Create();
    ASSERT_NE(later, nullptr);
    // The first effect turned the process-wide switch off, and the new preference does not turn it
    // on again. Only the fixture does that between tests, which stands in for a new process here.
    EXPECT_EQ(later->numInputs, 2);
}

// --- Host identification -----------------------------------------------------------------

TEST(EffectHostId, ProductStringTable) {
    // Names are found anywhere in the product text and upper and lower case matter: "my REAPER
    // build" and "reaper64" give 21, but "Reaper" gives 0. The second argument matters as well,
    // since "Live" passed with false gives 0 while a text containing "Live" passed with true gives
    // 1. A text that matches nothing, the empty one included, gives 0.
    struct Row {
        const char* product;
        bool reported;
        int id;
    } rows[] = {
        {"Ableton Live 11", true, 1},       {"Cubase Pro", true, 2},          {"PreSonus VST2 Host", true, 17},
        {"Plogue Bidule", true, 3},         {"Maschine 2", true, 14},         {"Komplete Kontrol", true, 15},
        {"SONAR X3", true, 16},             {"Mixbus32C", true, 19},          {"Ardour 7.3", true, 19},
        {"my REAPER build", true, 21},      {"reaper64", true, 21},           {"Nuendo 12", true, 23},
        {"PluginDoctor", true, 24},         {"Fruity Wrapper", true, 25},     {"Reaper", true, 0},
        {"Some Host", true, 0},             {"", true, 0},                    {"Ardour-ish", false, 19},
        {"Mixbus", false, 19},              {"x DigitalPerformer", false, 12}, {"Live", false, 0},
        // "Live" comes first in the table.
        {"Live Cubase", true, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IdentifyHost(row.product, row.reported), row.id) << row.product;
}

// The limit comes from the identified host. Two of the products get 8 characters and the others
// 63, including "Ardour 8", which is a host the table knows. A long parameter name is used so that
// the cut is visible in every row.
TEST_F(EffectTest, ParameterNamesAreCutToTheHostsLimit) {
    struct Row {
        const char* product;
        std::size_t maxChars;
    } rows[] = {{"Test Host", 63}, {"Ardour 8", 63}, {"Komplete Kontrol", 8}, {"Maschine", 8}};
    for (const Row& row : rows) {
        FakeVstHost h;
        h.answers.product = row.product;
        AEffect* e = CreateThroughEntry(h);
        ASSERT_NE(e, nullptr);
        int written = 0;
        std::string name = Text(e, effGetParamName, CQuorvelAmp_EffectPassThrough::kLongName, &written);
        EXPECT_EQ(name.size(), row.maxChars) << row.product;
        // One byte more than the limit is allowed for the terminator, so at a limit of 8 at most 9
        // bytes of the host's buffer may change.
        EXPECT_LE(written, static_cast<int>(row.maxChars) + 1) << row.product;
        // "Threshold" has 9 letters and does not fit into 8, and the host gets the shorter name
        // "Thresh" instead of a cut "Threshol". At 63 characters the name is simply the beginning
        // of the full text.
        if (row.maxChars == 8)
            EXPECT_EQ(Text(e, effGetParamName, 0), "Thresh");
        else
            EXPECT_EQ(name, std::string(CQuorvelAmp_EffectPassThrough::kLongNameText).substr(0, row.maxChars));
    }
}

// --- Capabilities, pins, speakers ---------------------------------------------------------

TEST_F(EffectTest, CanDoTable) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The answers are 1 for yes, -1 for no and 0 for a text the effect does not know. A text of
    // the form number, "in", number, "out" gets 1 or -1, even when the number is far too large for
    // an integer. One extra letter or space breaks the form and gives 0, and so does different
    // case, as in "Bypass".
    struct Row {
        const char* text;
        // canDo returns a signed 32-bit value that is widened on its way to the host. The
        // 0xBEEF0000 rows therefore go through Int32 too, which makes both sides -1091633152. The
        // plain unsigned literal would widen to 3203334144 and never match.
        IntPtr answer;
    } rows[] = {
        {"receiveVstEvents", -1},
        {"receiveVstMidiEvent", -1},
        {"receiveVstTimeInfo", -1},
        {"bypass", 1},
        {"POWERCORE", 1},
        {"hasCockosExtensions", static_cast<Int32>(0xBEEF0000)},
        {"hasCockosViewAsConfig", static_cast<Int32>(0xBEEF0000)},
        {"hasQuorvelExtensions", 1},
        {"MPE", -1},
        {"1in1out", 1},
        {"2in2out", 1},
        {"4in2out", 1},
        {"1in2out", -1},
        {"4in4out", -1},
        {"99999999999999999999in2out", -1},
        {"2in2outs", 0},
        {"2 in2out", 0},
        {"Bypass", 0},
        {"", 0},
    };
    CQuorvelEffectVST* effect = Object(e);
    // Asking about an extension has a side effect: the effect takes the question as a sign that
    // the host has it. This must be read before the loop, because the loop asks the questions that
    // set all three marks.
    EXPECT_FALSE(effect->HostHasQuorvelExtensions());
    for (const Row& row : rows)
        EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>(row.text)), row.answer) << row.text;
    EXPECT_TRUE(effect->HostHasQuorvelExtensions());
    EXPECT_TRUE(effect->HostHasCockosExtensions());
    EXPECT_TRUE(effect->HostHasCockosViewAsConfig());
    // A null text counts as unknown and gets the same 0 as an unknown word.
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, nullptr), 0);
}

// A host's text of any length is answered; a configuration text is short.
TEST_F(EffectTest, CanDoAnswersAHugeChannelText) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    std::string huge(50000, '7');
    huge += "in2out";
    // The form is right, but 50006 characters are too many to be read as a configuration, so the
    // answer is 0. The 20-digit number in the table above is still read as one and gets -1.
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, huge.data()), 0);
    // Leading zeros don't change the number, so this 47-character text still means 2in2out and is
    // accepted. It also shows that the length limit leaves room for padded texts.
    std::string padded = std::string(20, '0') + "2in" + std::string(20, '0') + "2out";
    EXPECT_EQ(host.Dispatch(e, effCanDo, 0, 0, padded.data()), 1);
    host.Close(e);
}

// Input pins run through the main channels first and then the sidechain, each group counting from
// 1, so index 2 is "Side Chain Input 1". Indexes past the end or below zero are refused.
TEST_F(EffectTest, PinTable) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    struct Row {
        Int32 opcode;
        Int32 index;
        bool answer;
        const char* label;
        const char* shortLabel;
    } rows[] = {
        {effGetInputProperties, 0, true, "Main Input 1", "Main 1"},
        {effGetInputProperties, 1, true, "Main Input 2", "Main 2"},
        {effGetInputProperties, 2, true, "Side Chain Input 1", "Side 1"},
        {effGetInputProperties, 3, true, "Side Chain Input 2", "Side 2"},
        {effGetInputProperties, 4, false, "", ""},
        {effGetInputProperties, -1, false, "", ""},
        {effGetOutputProperties, 0, true, "Main Output 1", "Main 1"},
        {effGetOutputProperties, 1, true, "Main Output 2", "Main 2"},
        {effGetOutputProperties, 2, false, "", ""},
        {effGetOutputProperties, -5, false, "", ""},
    };
    for (const Row& row : rows) {
        // A zeroed structure for each row lets the empty labels in the refused rows show that
        // nothing was filled in.
        VstPinProperties pin{};
        EXPECT_EQ(host.Dispatch(e, row.opcode, row.index, 0, &pin) != 0, row.answer) << row.index;
        EXPECT_STREQ(pin.label, row.label);
        EXPECT_STREQ(pin.shortLabel, row.shortLabel);
        if (row.answer) {
            EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
            EXPECT_EQ(pin.arrangementType, kSpeakerArrStereo);
        }
    }
}

// The answer and the configuration applied are checked apart, because one does not imply the
// other. 4/1 is refused and leaves the starting 4/2 alone, while 6/2 is also refused but moves the
// effect to 2/2 without sidechain.
TEST_F(EffectTest, SpeakerArrangementTable) {
    struct Row {
        int inputs;
        int outputs;
        bool answer;
        int vstInputs;  // the configuration applied
        int mainInputs;
        int sidechain;
        int applyOutputs;
    } rows[] = {
        {2, 2, true, 2, 2, 0, 2},   {1, 1, true, 1, 1, 0, 1},  {4, 2, true, 4, 2, 2, 2},
        {4, 1, false, 4, 2, 2, 2},  {6, 2, false, 2, 2, 0, 2}, {0, 2, false, 2, 2, 0, 2},
        {1, 2, true, 4, 2, 2, 2},  // accepted but not an offered pair: nothing applied
    };
    for (const Row& row : rows) {
        // An applied configuration stays with its effect, so each row starts from a fresh one with
        // 4 inputs and 2 outputs.
        FakeVstHost h;
        AEffect* e = CreateThroughEntry(h);
        ASSERT_NE(e, nullptr);
        VstSpeakerArrangement in{};
        VstSpeakerArrangement out{};
        in.numChannels = row.inputs;
        out.numChannels = row.outputs;
        // The opcode passes two pointers: the input arrangement goes in the integer value argument
        // and the output arrangement in the pointer argument.
        EXPECT_EQ(h.Dispatch(e, effSetSpeakerArrangement, 0, reinterpret_cast<IntPtr>(&in), &out) != 0, row.answer)
            << row.inputs << "/" << row.outputs;
        EXPECT_EQ(e->numInputs, row.vstInputs) << row.inputs << "/" << row.outputs;
        EXPECT_EQ(e->numOutputs, row.applyOutputs);
        EXPECT_EQ(Object(e)->GetNumInputs(), row.mainInputs);
        EXPECT_EQ(Object(e)->GetNumSidechainInputs(), row.sidechain);
        // Reading the arrangement back uses pointers to pointers. The effect answers 0 here,
        // whichever arrangement was set before.
        VstSpeakerArrangement* a = &in;
        VstSpeakerArrangement* b = &out;
        EXPECT_EQ(h.Dispatch(e, effGetSpeakerArrangement, 0, reinterpret_cast<IntPtr>(&a), &b), 0);
    }
}

TEST_F(EffectTest, MonoConfigurationMarksPinsMono) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    VstSpeakerArrangement in{};
    VstSpeakerArrangement out{};
    in.numChannels = 1;
    out.numChannels = 1;
    // Pins describe the configuration in force, so mono has to be applied before the pin is read.
    // An ASSERT is used because the checks below mean nothing without it.
    ASSERT_EQ(host.Dispatch(e, effSetSpeakerArrangement, 0, reinterpret_cast<IntPtr>(&in), &out), 1);
    VstPinProperties pin{};
    ASSERT_EQ(host.Dispatch(e, effGetOutputProperties, 0, 0, &pin), 1);
    // Only the active bit is left. The stereo bit, which the pins of the default configuration
    // carry, must be gone.
    EXPECT_EQ(pin.flags, kVstPinIsActive);
    EXPECT_EQ(pin.arrangementType, kSpeakerArrMono);
}

// --- Parameter texts and properties ---------------------------------------------------------

TEST_F(EffectTest, ParameterTextsComeFromTheEngineWithinTheirBuffers) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEngine* engine = Object(e)->GetEngine();
    EXPECT_EQ(Text(e, effGetParamName, 0), "Threshold");
    EXPECT_EQ(Text(e, effGetParamName, 2), "Mode");
    EXPECT_EQ(Text(e, effGetParamLabel, 0), "dB");
    for (Int32 i = 0; i < 4; ++i) {
        int written = 0;
        const std::string display = Text(e, effGetParamDisplay, i, &written);
        // The expected text is built from the host's value, not the engine's, and then cut to 8
        // characters. The terminator makes 9 bytes the most that may be written.
        EXPECT_EQ(display, engine->GetParameterDisplayForValue(i, 8, e->getParameter(e, i)).substr(0, 8));
        EXPECT_LE(written, 9);
    }
    e->setParameter(e, 0, 0.5f);
    EXPECT_EQ(Text(e, effGetParamDisplay, 0), "-20.0");

    // Indexes outside the list leave the host's buffer as it was.
    for (Int32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay})
        for (Int32 index : {-1, 4, 1000}) {
            // Starts at -1 so that the 0 below must come from the count itself. Zero changed bytes
            // also means that not even an empty string was written.
            int written = -1;
            EXPECT_EQ(Text(e, opcode, index, &written), "<unterminated>");
            EXPECT_EQ(written, 0) << opcode << " " << index;
        }
}

TEST_F(EffectTest, StringToParameterParsesThroughTheEngine) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    char text[] = "-10";
    EXPECT_EQ(host.Dispatch(e, effString2Parameter, 0, 0, text), 1);
    // The text "-10" becomes 0.75, while the test above shows 0.5 as "-20.0". Both points fit dB =
    // 40 * value - 40, so reading and display agree on the same scale.
    EXPECT_NEAR(e->getParameter(e, 0), 0.75f, 1e-6f);
    char bad[] = "loud";
    EXPECT_EQ(host.Dispatch(e, effString2Parameter, 0, 0, bad), 0);
    // A text that can't be parsed answers 0 and leaves the value from the successful call in
    // place.
    EXPECT_NEAR(e->getParameter(e, 0), 0.75f, 1e-6f);
    EXPECT_EQ(host.Dispatch(e, effString2Parameter, 9, 0, text), 0);
    EXPECT_EQ(host.Dispatch(e, effString2Parameter, -1, 0, text), 0);
}

TEST_F(EffectTest, ParameterPropertiesByKind) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    VstParameterProperties p{};
    // A stray bit is planted so that the 0 expected below shows the effect writes the flags anew
    // and does not add to what the host left there.
    p.flags = 0x40;
    ASSERT_EQ(host.Dispatch(e, effGetParameterProperties, 0, 0, &p), 1);
    EXPECT_EQ(p.flags, 0);
    EXPECT_STREQ(p.label, "Threshold");
    EXPECT_STREQ(p.shortLabel, "Thresh");

    p = {};
    ASSERT_EQ(host.Dispatch(e, effGetParameterProperties, 1, 0, &p), 1);
    // The label field ends up with 63 characters plus terminator and the short label with 7 plus
    // terminator, so a long name is cut in both and still ends with a zero.
    EXPECT_EQ(std::strlen(p.label), 63u);
    EXPECT_STREQ(p.shortLabel, "LongNam");

    p = {};
    ASSERT_EQ(host.Dispatch(e, effGetParameterProperties, 2, 0, &p), 1);
    EXPECT_EQ(p.flags, kVstParameterIsSwitch);

    p = {};
    ASSERT_EQ(host.Dispatch(e, effGetParameterProperties, 3, 0, &p), 1);
    EXPECT_EQ(p.flags, kVstParameterUsesFloatStep);
    // A step of 0.25 divides the range 0 to 1 into five settings. The small and large steps are
    // the same, so the host is offered only positions the parameter has.
    EXPECT_FLOAT_EQ(p.stepFloat, 0.25f);
    EXPECT_FLOAT_EQ(p.smallStepFloat, 0.25f);
    EXPECT_FLOAT_EQ(p.largeStepFloat, 0.25f);

    EXPECT_EQ(host.Dispatch(e, effGetParameterProperties, 4, 0, &p), 0);
    EXPECT_EQ(host.Dispatch(e, effGetParameterProperties, -1, 0, &p), 0);
    EXPECT_EQ(host.Dispatch(e, effCanBeAutomated, 0), 1);
    // Parameter 3 exists but can't be automated, which the automation test below builds on.
    // Indexes outside the list get the same answer 0.
    EXPECT_EQ(host.Dispatch(e, effCanBeAutomated, 3), 0);
    EXPECT_EQ(host.Dispatch(e, effCanBeAutomated, 4), 0);
    EXPECT_EQ(host.Dispatch(e, effCanBeAutomated, -1), 0);
}

// --- Parameter path and automation ----------------------------------------------------------

TEST_F(EffectTest, UserChangeGoesOutAsAutomationAndComesBackFromTheHost) {
    // A user's change passes through the host: begin edit, one automation call, end edit.
    // Afterwards the host value, the engine and the current program must all hold it. A missing
    // step would show as one of the three lagging behind.
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    // Drops whatever the effect called during creation, so the counts below belong to the edit
    // alone.
    host.ClearRecords();

    effect->BeginParameterEdit(0);
    effect->SetParameterBySource(0, 0, 0.7f);
    effect->EndParameterEdit(0);
    auto automation = host.Automation();
    ASSERT_EQ(automation.size(), 1u);
    EXPECT_EQ(automation[0].index, 0);
    EXPECT_FLOAT_EQ(automation[0].value, 0.7f);
    EXPECT_EQ(host.BeginEdits(), std::vector<int>{0});
    EXPECT_EQ(host.EndEdits(), std::vector<int>{0});
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.7f);
    EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(0), 0.7f);
    EXPECT_FLOAT_EQ(effect->GetProgramValue(0, 0), 0.7f);

    // Below -0.5 means the default.
    effect->SetParameterBySource(0, 0, -1.0f);
    // -1.0 lies outside the range and below -0.5, so it works as a request for the default and is
    // not clamped to 0.
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), effect->GetDefaultValue(0));

    // A parameter the host cannot automate is set directly, with no host call.
    host.ClearRecords();
    // The begin and end calls are made just as for parameter 0, so the empty records below show
    // that the effect itself holds them back.
    effect->BeginParameterEdit(3);
    effect->SetParameterBySource(3, 0, 0.5f);
    effect->EndParameterEdit(3);
    EXPECT_TRUE(host.Automation().empty());
    EXPECT_TRUE(host.BeginEdits().empty());
    EXPECT_TRUE(host.EndEdits().empty());
    EXPECT_FLOAT_EQ(e->getParameter(e, 3), 0.5f);

    // The host's own change is not echoed back.
    e->setParameter(e, 1, 0.2f);
    // Sending a host's change back as automation would make the host record its own change again,
    // so the records must stay empty while the value is taken over.
    EXPECT_TRUE(host.Automation().empty());
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.2f);
}

TEST_F(EffectTest, OutOfRangeParameterIndexesAreHarmless) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // The answer for an unknown index lies outside 0 to 1, so it can't be mistaken for a real
    // value.
    EXPECT_EQ(e->getParameter(e, -1), -1.0f);
    EXPECT_EQ(e->getParameter(e, 4), -1.0f);
    e->setParameter(e, 4, 0.5f);
    e->setParameter(e, -7, 0.5f);
    Object(e)->SetParameterBySource(99, 0, 0.5f);
    Object(e)->BeginParameterEdit(-1);
    // None of the calls with a wrong index may land on a neighbouring parameter, so all four must
    // still have their start values.
    for (Int32 i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(e->getParameter(e, i), kCompDefaults[i]);
}

TEST_F(EffectTest, AHostValueThatIsNoNumberKeepsTheParameter) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    e->setParameter(e, 1, 0.2f);
    // The value is read back and later compared exactly. NaN is unequal to everything, itself
    // included, so a stored NaN would fail the comparison and not slip through.
    const float kept = e->getParameter(e, 1);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        e->setParameter(e, 1, bad);
        EXPECT_EQ(e->getParameter(e, 1), kept);
    }
    EXPECT_TRUE(std::isfinite(Object(e)->GetParameterValue(1, 1)));
}

// --- Programs -------------------------------------------------------------------------------

TEST_F(EffectTest, TheOneProgramIsDefaultWithTheModuleValues) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    std::vector<char> name(64, 0);
    EXPECT_EQ(host.Dispatch(e, effGetProgramNameIndexed, 0, 0, name.data()), 1);
    EXPECT_STREQ(name.data(), "Default");
    // There is one program, so index 1 is already past the end and nothing is given.
    EXPECT_EQ(host.Dispatch(e, effGetProgramNameIndexed, 1, 0, name.data()), 0);
    EXPECT_EQ(Text(e, effGetProgramName, 0), "Default");
    EXPECT_EQ(host.Dispatch(e, effGetProgram), 0);
    for (Int32 i = 0; i < 4; ++i) {
        EXPECT_EQ(e->getParameter(e, i), kCompDefaults[i]) << i;
        EXPECT_EQ(effect->GetProgramValue(0, i), kCompDefaults[i]) << i;
    }
    // The continuous ones reach the engine as they are (the stepped ones snap).
    EXPECT_EQ(effect->GetEngine()->GetParameterValue(0), kCompDefaults[0]);
    EXPECT_EQ(effect->GetEngine()->GetParameterValue(1), kCompDefaults[1]);

    // Host changes land in the current program; selecting it again writes its values.
    e->setParameter(e, 0, 0.9f);
    EXPECT_FLOAT_EQ(effect->GetProgramValue(0, 0), 0.9f);
    host.Dispatch(e, effSetProgram, 0, 0);
    // If the host's change had not been stored in the program, selecting the program would bring
    // back the default 0.25 here.
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.9f);
    host.Dispatch(e, effSetProgram, 0, 5);  // no such program
    // The request for program 5 is ignored and not clamped, so the current program stays 0.
    EXPECT_EQ(host.Dispatch(e, effGetProgram), 0);

    char longName[] = "A program name longer than twenty-four characters";
    host.Dispatch(e, effSetProgramName, 0, 0, longName);
    int written = 0;
    EXPECT_EQ(Text(e, effGetProgramName, 0, &written), std::string(longName).substr(0, 24));
    // 24 characters and the terminator make 25 bytes. The longer text from the host is cut and not
    // refused.
    EXPECT_LE(written, 25);
}

TEST_F(EffectTest, SlotNamesAndDataAreMirroredIntoTheCurrentProgram) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    // With one slot, index 0 is the only valid one. That is what makes 5 and -1 out of range at
    // the end of the test.
    effect->SetNumSubPluginSlots(1);
    effect->SetSlotText(0, "Hosted");
    EXPECT_EQ(effect->GetProgramSlotText(0, 0), "Hosted");
    const CQuorvelModel::Bytes data{1, 2, 3};
    effect->SetSlotData(0, data);
    EXPECT_EQ(effect->GetProgramSlotChunk(0, 0), data);
    // A plug-in the single engine cannot load is not recorded.
    EXPECT_FALSE(effect->SetSubPlugin("plugin", "map", 0));
    // The program may only record what the engine accepted, so after the failed load its plug-in
    // id is still empty.
    EXPECT_EQ(effect->GetProgramSlotPluginId(0, 0), "");
    // Slots out of range change nothing.
    effect->SetSlotText(5, "Nowhere");
    effect->SetSlotData(-1, data);
    EXPECT_EQ(effect->GetProgramSlotText(0, 5), "");
}

// --- Audio ----------------------------------------------------------------------------------

struct Buffers {
    // Channels 0 to 3 are input and 4 and 5 are output, which start at zero so that an unwritten
    // output can't pass for a copy. Samples lie between about -1 and 1 and differ by channel:
    // frame 1 gives 37 / 50 - 1 = -0.26 on channel 0 and 48 / 50 - 1 = -0.04 on channel 1. A
    // swapped channel therefore shows.
    explicit Buffers(int frames) : data(6, std::vector<float>(frames, 0.0f)) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < frames; ++i)
                data[c][i] = static_cast<float>((i * 37 + c * 11) % 101) / 50.0f - 1.0f + 1e-7f * static_cast<float>(c);
        for (int c = 0; c < 4; ++c)
            in[c] = data[c].data();
        out[0] = data[4].data();
        out[1] = data[5].data();
    }
    std::vector<std::vector<float>> data;
    // The order is the host's pin order: main 1 and 2, then sidechain 1 and 2. These pointers lead
    // into data of the same object, so a copied Buffers would still point at the original.
    float* in[4] = {};
    float* out[2] = {};
};

// resume gives the engine every host value again and leaves the stored host
// values as they are.
TEST_F(EffectTest, ResumeGivesTheEngineEveryHostValueAgain) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    ASSERT_GE(e->numParams, 2);
    CQuorvelEffect* effect = Object(e);
    e->setParameter(e, 0, 0.25f);
    e->setParameter(e, 1, 0.75f);
    host.Dispatch(e, effMainsChanged, 0, 0);
    // Writes to the engine directly and past the host value, so the two now disagree, 0.5 against
    // 0.25. Only a resume that sends the host values again can bring them together.
    effect->GetEngine()->SetParameter(0, 0, 0.5f);  // the engine alone strays
    effect->GetEngine()->SetParameter(1, 0, 0.0f);
    host.Dispatch(e, effMainsChanged, 0, 1);
    EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(0), 0.25f);
    EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(1), 0.75f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.25f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.75f);

    // A host value that is no number (the model's own road stores one) is
    // not handed on, and resume ends.
    effect->SetParameterValue(1, kSourceHost, std::numeric_limits<float>::quiet_NaN());
    // Read after the NaN was stored on the host side and before the resume, so it is what the
    // engine must still hold if the NaN is not passed on.
    const float engineValue = effect->GetEngine()->GetParameterValue(1);
    host.Dispatch(e, effMainsChanged, 0, 0);
    host.Dispatch(e, effMainsChanged, 0, 1);
    EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(1), engineValue);
    EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(0), 0.25f);
}

TEST_F(EffectTest, AudioPassesBitExactWithTheSidechainPicked) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    // Sample rate and block size are set before processing is switched on, which is the order in
    // which VST2 hosts prepare an effect.
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host.Dispatch(e, effSetBlockSize, 0, 512);
    host.Dispatch(e, effMainsChanged, 0, 1);
    constexpr int kFrames = 512;
    Buffers b(kFrames);
    // Several blocks in a row are compared as raw bytes, so a change that only starts after the
    // first block, or that touches only the sign of a zero, is found too.
    for (int block = 0; block < 4; ++block) {
        e->processReplacing(e, b.in, b.out, kFrames);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(std::memcmp(b.out[c], b.in[c], sizeof(float) * kFrames), 0) << "block " << block;
    }
    EXPECT_EQ(ModelOf(Object(e))->m_iLastSidechainChannels, 2);

    // Blocks the host should not send are ignored.
    e->processReplacing(e, nullptr, b.out, kFrames);
    e->processReplacing(e, b.in, nullptr, kFrames);
    e->processReplacing(e, b.in, b.out, 0);
    e->processReplacing(e, b.in, b.out, -5);

    // A missing sidechain buffer: the block runs without sidechain.
    b.in[3] = nullptr;
    // Only one of the two sidechain pointers is null, yet the model sees 0 channels and not 1: the
    // sidechain is used as a pair or not at all. The main channels still pass through.
    e->processReplacing(e, b.in, b.out, kFrames);
    EXPECT_EQ(ModelOf(Object(e))->m_iLastSidechainChannels, 0);
    EXPECT_EQ(std::memcmp(b.out[0], b.in[0], sizeof(float) * kFrames), 0);
}

TEST_F(EffectTest, FourHostInputsWithSidechainOffGiveNoSidechain) {
    PlantPreferences(R"("ENABLE_SIDECHAIN_SUPPORT": false)");
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    Buffers b(256);
    // The host hands over four buffers although the effect has announced two. The extra pair must
    // not reach the model as a sidechain.
    e->processReplacing(e, b.in, b.out, 256);
    EXPECT_EQ(ModelOf(Object(e))->m_iLastSidechainChannels, 0);
    EXPECT_EQ(std::memcmp(b.out[1], b.in[1], sizeof(float) * 256), 0);
}

TEST_F(EffectTest, ProcessReplacingNeitherAllocatesNorFrees) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    Buffers b(512);
    e->processReplacing(e, b.in, b.out, 512);  // first block outside the check

    VstMidiEvent cc{};
    cc.type = kVstMidiType;
    cc.byteSize = sizeof cc;
    cc.midiData[0] = static_cast<char>(0xB0);
    cc.midiData[1] = 7;
    cc.midiData[2] = 100;
    VstEvents events{};
    events.numEvents = 1;
    // VstEvents holds pointers to the common event type, so the MIDI event is cast. The type field
    // then tells the receiver what it really is.
    events.events[0] = reinterpret_cast<VstEvent*>(&cc);

    // Counts heap calls from this point on, so everything that may allocate, such as the buffers
    // and the event, is prepared above. The loop repeats what a host does around a block: events,
    // audio, setting a parameter and reading it.
    quorvel_test::ScopedAllocationCheck check;
    for (int block = 0; block < 8; ++block) {
        e->dispatcher(e, effProcessEvents, 0, 0, &events, 0.0f);
        e->processReplacing(e, b.in, b.out, 512);
        e->setParameter(e, 0, 0.1f * static_cast<float>(block));
        (void)e->getParameter(e, 0);
    }
    EXPECT_EQ(check.Calls(), 0);
}

// --- MIDI -------------------------------------------------------------------------------------

TEST(EffectMidi, EventTable) {
    // Controller changes keep their number. Pitch bend, channel pressure and key pressure become
    // 128, 129 and 130, above the 0 to 127 a MIDI controller number can take, so they can't
    // collide. Seven-bit values are divided by 127. Bend is (data2 * 128 + data1) / 16384, so
    // data2 = 64 gives 8192 / 16384 = 0.5 and the largest bend stays just below 1.
    struct Row {
        unsigned char status, data1, data2;
        bool mapped;
        int controller;
        float value;
    } rows[] = {
        {0xB0, 7, 127, true, 7, 1.0f},
        {0xB5, 74, 0, true, 74, 0.0f},  // the channel is ignored
        {0xA0, 60, 127, true, 130, 1.0f},
        {0xD3, 127, 0, true, 129, 1.0f},
        {0xE0, 0, 64, true, 128, 0.5f},
        {0xE0, 127, 127, true, 128, 16383.0f / 16384.0f},
        {0xC0, 5, 0, false, 0, 0.0f},  // program change
        {0x90, 60, 100, false, 0, 0.0f},
    };
    for (const Row& row : rows) {
        VstMidiEvent midi{};
        midi.type = kVstMidiType;
        midi.midiData[0] = static_cast<char>(row.status);
        midi.midiData[1] = static_cast<char>(row.data1);
        midi.midiData[2] = static_cast<char>(row.data2);
        std::int32_t controller = 0;
        float value = 0.0f;
        ASSERT_EQ(MapMidiEvent(reinterpret_cast<const VstEvent&>(midi), controller, value), row.mapped)
            << std::hex << int(row.status);
        // Controller and value mean something only when the event was mapped, so they are not
        // compared for the refused rows.
        if (row.mapped) {
            EXPECT_EQ(controller, row.controller);
            EXPECT_FLOAT_EQ(value, row.value);
        }
    }
    VstEvent sysex{};
    sysex.type = kVstSysExType;
    std::int32_t controller = 0;
    float value = 0.0f;
    // System exclusive events are refused by their type, before any status byte could be read as a
    // controller.
    EXPECT_FALSE(MapMidiEvent(sysex, controller, value));
}

// An effect that records what reaches the model's controller input.
class MidiRecordingEffect : public CQuorvelEffectVST {
public:
    using CQuorvelEffectVST::CQuorvelEffectVST;
    // Stands in for the normal handling and does not call it, so the list holds exactly what was
    // delivered and in that order.
    void OnMidiController(std::int32_t controller, float value) override { seen.push_back({controller, value}); }
    // The main-queue thread may add to this list under the instance lock, so a test takes the same
    // lock to read it.
    std::vector<std::pair<std::int32_t, float>> seen;
};

// The fake host creates effects through a plain entry function, so using a subclass takes an entry
// of its own. It builds a single engine, hands it to the recording effect and returns the
// structure the host works with.
AEffect* MidiRecordingEntry(HostCallback host) {
    PluginFormatSettings settings;
    return (new MidiRecordingEffect(host, 1, CreateSingleEngine(0, &settings, 0), &settings, 0))->getAeffect();
}

class EffectMidiTest : public EffectTest {
protected:
    // Gives its results through references because ASSERT macros only work in a function returning
    // void. A failure ends just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    void CreateMidiRecorder(AEffect*& e, MidiRecordingEffect*& effect) {
        host.UseEntry(&MidiRecordingEntry);
        e = host.Create();
        ASSERT_NE(e, nullptr);
        // The object field is a void pointer, which dynamic_cast can't take. It is turned into the
        // polymorphic base first, and the second cast then checks that the entry really built the
        // recording class.
        effect = dynamic_cast<MidiRecordingEffect*>(static_cast<AudioEffectX*>(e->object));
        ASSERT_NE(effect, nullptr);
    }
};

TEST_F(EffectMidiTest, HostMidiReachesTheControllerInputUnlessVendorEventsArePending) {
    AEffect* e = nullptr;
    MidiRecordingEffect* effect = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateMidiRecorder(e, effect));

    VstMidiEvent bend{};
    bend.type = kVstMidiType;
    // Bend on the second channel with data2 = 64 maps to controller 128 and value 0.5. The program
    // change sent with it is not mapped, so one block with both events yields one record.
    bend.midiData[0] = static_cast<char>(0xE1);
    bend.midiData[1] = 0;
    bend.midiData[2] = 64;
    VstMidiEvent program{};
    program.type = kVstMidiType;
    program.midiData[0] = static_cast<char>(0xC0);
    VstEvents events{};
    events.numEvents = 2;
    events.events[0] = reinterpret_cast<VstEvent*>(&bend);
    events.events[1] = reinterpret_cast<VstEvent*>(&program);

    // The main queue's delivery runs under the instance lock; holding it here
    // keeps the records still while the test reads them.
    auto seen = [&] {
        std::lock_guard<std::recursive_mutex> lock(effect->GetInstanceLock());
        // Delivers the waiting values at once, so the test does not depend on when the main queue
        // gets to them. The list is then copied while the lock is still held.
        effect->DeliverMidiControllers();
        return effect->seen;
    };
    Buffers b(64);
    EXPECT_EQ(host.Dispatch(e, effProcessEvents, 0, 0, &events), 1);
    e->processReplacing(e, b.in, b.out, 64);
    auto values = seen();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, 128);
    EXPECT_FLOAT_EQ(values[0].second, 0.5f);

    // Events are consumed by one block only.
    e->processReplacing(e, b.in, b.out, 64);
    // The list is never emptied, so the sizes here are running totals. Still 1 means the second
    // block added nothing.
    EXPECT_EQ(seen().size(), 1u);

    // The host application's events (vendor-specific -5993) are not VstEvents.
    host.Dispatch(e, effProcessEvents, 0, 0, &events);
    // This question marks the host as having the extensions. It comes before the vendor-specific
    // call so that the effect treats the call as coming from the host application.
    host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("hasQuorvelExtensions"));
    host.Dispatch(e, effVendorSpecific, -5993, 3, &events);
    e->processReplacing(e, b.in, b.out, 64);
    // The host's own events, handed over just before, would have raised the total to 2. Waiting
    // vendor events keep the block from reading them.
    EXPECT_EQ(seen().size(), 1u);

    // Not even when handed with a count of 0, nor handed after the host's own.
    host.Dispatch(e, effVendorSpecific, -5993, 0, &events);
    e->processReplacing(e, b.in, b.out, 64);
    EXPECT_EQ(seen().size(), 1u);
    host.Dispatch(e, effProcessEvents, 0, 0, &events);
    host.Dispatch(e, effVendorSpecific, -5993, 0, &events);
    e->processReplacing(e, b.in, b.out, 64);
    EXPECT_EQ(seen().size(), 2u) << "the host's own events are still read";
}

TEST_F(EffectMidiTest, MidiFromTheAudioThreadNeverRunsTheModelThere) {
    AEffect* e = nullptr;
    MidiRecordingEffect* effect = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateMidiRecorder(e, effect));

    // More controller values than the ring holds: the overflow is dropped, the
    // rest arrive in order.
    std::vector<VstMidiEvent> midi(600);
    std::vector<VstEvent*> pointers;
    for (std::size_t i = 0; i < midi.size(); ++i) {
        midi[i].type = kVstMidiType;
        midi[i].midiData[0] = static_cast<char>(0xB0);
        midi[i].midiData[1] = static_cast<char>(i % 128);
        midi[i].midiData[2] = 64;
        pointers.push_back(reinterpret_cast<VstEvent*>(&midi[i]));
    }
    // VstEvents is declared with a very short pointer array, and longer lists simply run on behind
    // it. The storage is therefore sized as the structure plus one pointer per event.
    std::vector<char> storage(sizeof(VstEvents) + pointers.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(storage.data());
    events->numEvents = static_cast<Int32>(pointers.size());
    std::copy(pointers.begin(), pointers.end(), events->events);

    Buffers b(64);
    std::vector<std::pair<std::int32_t, float>> values;
    {
        // Holding the lock across the block keeps the main queue from delivering, so an empty list
        // proves that the processing call itself ran nothing. The mutex is recursive, so the
        // delivery below can run on this thread while it is held.
        std::lock_guard<std::recursive_mutex> lock(effect->GetInstanceLock());
        host.Dispatch(e, effProcessEvents, 0, 0, events);
        e->processReplacing(e, b.in, b.out, 64);
        EXPECT_TRUE(effect->seen.empty());  // nothing ran on the processing thread
        effect->DeliverMidiControllers();
        values = effect->seen;
    }
    // Of the 600 values, 511 arrive and 89 are dropped. Because entry i carries controller i % 128
    // starting from 0, the ones kept are the oldest. Dropping the oldest instead would make the
    // list start at 89.
    ASSERT_EQ(values.size(), 511u);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i].first, static_cast<std::int32_t>(i % 128));
}

// Records whether another thread could take the instance lock during a call.
class LockProbeEffect : public CQuorvelEffectVST {
public:
    using CQuorvelEffectVST::CQuorvelEffectVST;
    // The probe needs a second thread, because try_lock on a recursive mutex succeeds for the
    // thread that already owns it. After 200 tries about a millisecond apart the lock counts as
    // held. The thread is joined before the function returns, so its references to local variables
    // stay valid.
    bool OtherThreadGetsLock() {
        bool got = false;
        // Tries for a while: the preset manager's notices hold the lock
        // briefly on the main-queue thread.
        std::thread([&] {
            for (int i = 0; i < 200 && !got; ++i) {
                got = GetInstanceLock().try_lock();
                if (got)
                    GetInstanceLock().unlock();
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).join();
        return got;
    }
    Vst2::Int32 canDo(const char* text) override {
        // The probe runs inside the virtual call, so it sees the lock just as the dispatcher left
        // it for this call. The normal implementation follows, and the host still gets a real
        // answer.
        lockedDuringCanDo = !OtherThreadGetsLock();
        return CQuorvelEffectVST::canDo(text);
    }
    Vst2::Int32 processEvents(Vst2::VstEvents* events) override {
        lockedDuringEvents = !OtherThreadGetsLock();
        return CQuorvelEffectVST::processEvents(events);
    }
    Vst2::IntPtr vendorSpecific(Vst2::Int32 index, Vst2::IntPtr value, void* ptr, float opt) override {
        lockedDuringVendor[index] = !OtherThreadGetsLock();
        return CQuorvelEffectVST::vendorSpecific(index, value, ptr, opt);
    }
    // Both flags start at the opposite of what the test expects, so a call that never arrives
    // fails the test. The map does the same through at(), which throws for an index that was never
    // probed.
    bool lockedDuringCanDo = false;
    bool lockedDuringEvents = true;
    std::map<Vst2::Int32, bool> lockedDuringVendor;
};

AEffect* LockProbeEntry(HostCallback host) {
    PluginFormatSettings settings;
    return (new LockProbeEffect(host, 1, CreateSingleEngine(0, &settings, 0), &settings, 0))->getAeffect();
}

// Fails part-way through its set-up while main-queue work of the instance is
// waiting for the instance lock, which the set-up still holds.
class SetupFailsEffect : public CQuorvelEffect {
public:
    // The base part is complete when this body throws, so its destructor runs while the posted
    // task is waiting for the lock. If it waited for the queue before releasing the lock, the
    // destructor and the task would wait for each other forever.
    SetupFailsEffect(HostCallback host, CQuorvelEngine* engine, const PluginFormatSettings* settings)
        : CQuorvelEffect(host, 1, engine, settings, 0) {
        std::atomic<bool> started{false};
        std::recursive_mutex* instanceLock = &GetInstanceLock();
        // The task refers to a local variable of this constructor. That works because the
        // constructor does not leave before started is true, and the task does not touch it again
        // afterwards.
        CQuorvelMainQueue::Post(this, [instanceLock, &started] {
            started = true;
            std::lock_guard<std::recursive_mutex> lock(*instanceLock);
        });
        // Waits until the task is really running. If it were only queued, it could be dropped
        // without ever asking for the lock, and the case would not be tested.
        while (!started)
            std::this_thread::yield();
        throw std::runtime_error("set-up failed");
    }
    void ProcessFloatBlock(float**, float**, int, float**, int, VstEvents*) override {}
};

TEST_F(EffectTest, ASetUpThatFailsReleasesTheLockBeforeWaitingForTheMainQueue) {
    PluginFormatSettings settings;
    // The exception is only half of the check. If the lock is released too late, this line never
    // returns, so the test would hang rather than report a failure.
    EXPECT_THROW(new SetupFailsEffect(&FakeVstHost::Callback, CreateSingleEngine(0, &settings, 0), &settings),
                 std::runtime_error);
}

TEST_F(EffectTest, HostCallsTakeTheInstanceLockButTheAudioThreadsDoNot) {
    host.UseEntry(&LockProbeEntry);
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    auto* effect = dynamic_cast<LockProbeEffect*>(static_cast<AudioEffectX*>(e->object));
    ASSERT_NE(effect, nullptr);
    host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("bypass"));
    VstEvents events{};
    host.Dispatch(e, effProcessEvents, 0, 0, &events);
    EXPECT_TRUE(effect->lockedDuringCanDo);
    EXPECT_FALSE(effect->lockedDuringEvents);

    // The host application hands the block's events and transport on its
    // audio thread: those two calls must not wait for the lock either.
    host.Dispatch(e, effCanDo, 0, 0, const_cast<char*>("hasQuorvelExtensions"));
    // Events and transport are passed with their real structures, and a value of 0 means no events
    // for the block. Both calls are answered with 0xBEEF.
    VstTimeInfo transport{};
    EXPECT_EQ(host.Dispatch(e, effVendorSpecific, -5993, 0, &events), 0xBEEF);
    EXPECT_EQ(host.Dispatch(e, effVendorSpecific, -5992, 0, &transport), 0xBEEF);
    host.Dispatch(e, effVendorSpecific, -5975, 0);
    EXPECT_FALSE(effect->lockedDuringVendor.at(-5993));
    EXPECT_FALSE(effect->lockedDuringVendor.at(-5992));
    // Another vendor-specific index does take the lock, so the exception covers just the two calls
    // made on the audio thread.
    EXPECT_TRUE(effect->lockedDuringVendor.at(-5975));
}

// --- Lifecycle ----------------------------------------------------------------------------------

TEST_F(EffectTest, RateBlockSizeBypassAndResume) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    host.ClearRecords();
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(effect->GetEngine()->GetSampleRate(), 96000);
    EXPECT_EQ(host.IoChangedCount(), 1);
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(host.IoChangedCount(), 1);  // unchanged rate: no announcement
    host.Dispatch(e, effSetBlockSize, 0, 256);
    host.Dispatch(e, effSetBlockSize, 0, 256);
    // One announcement came from the rate and two from the block size, although the second block
    // size was the same as the first.
    EXPECT_EQ(host.IoChangedCount(), 3);  // block size always re-announces
    EXPECT_EQ(effect->GetEngine()->GetBlockSize(), 256);

    EXPECT_EQ(host.Dispatch(e, effSetBypass, 0, 1), 1);
    EXPECT_TRUE(effect->GetBypass());
    EXPECT_TRUE(effect->GetEngine()->IsBypassed());
    host.Dispatch(e, effSetBypass, 0, 0);
    EXPECT_FALSE(effect->GetEngine()->IsBypassed());

    // The model's latency change announces the engine's latency to the host.
    effect->setInitialDelay(99);
    // A latency of 99 is planted first so that the update visibly replaces it. The count is read
    // after that, so the planted value can't be mistaken for the announcement being tested.
    const int announced = host.IoChangedCount();
    static_cast<CQuorvelModelControllable&>(*effect).UpdateLatency();
    EXPECT_EQ(e->initialDelay, effect->GetEngine()->GetLatency());
    EXPECT_EQ(host.IoChangedCount(), announced + 1);

    // Values at the new rate's model come from the host values again.
    e->setParameter(e, 0, 0.4f);
    // The rate change comes after the host value was set, and the resume that follows must bring
    // the engine to 0.4 again.
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.Dispatch(e, effMainsChanged, 0, 1);
    EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(0), 0.4f);
    host.Dispatch(e, effMainsChanged, 0, 0);
}

// The first part covers the rate the host reports at creation, where zero, a negative number and 2
// to the power of 40, too large for an int, all fall back to 44100. The second part sends bad
// rates to a running effect, which keeps its last good one.
TEST_F(EffectTest, TheHostsRateAtStartAndRatesNoEngineCanRun) {
    struct Row {
        Vst2::IntPtr hostRate;
        int engineRate;
    } rows[] = {{96000, 96000}, {0, 44100}, {-48000, 44100}, {Vst2::IntPtr(1) << 40, 44100}};
    for (const Row& row : rows) {
        FakeVstHost h;
        h.answers.sampleRate = row.hostRate;
        AEffect* e = CreateThroughEntry(h);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Object(e)->GetEngine()->GetSampleRate(), row.engineRate) << row.hostRate;
    }

    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    for (float rate : {0.0f, -1.0f, std::nanf(""), 1e12f, std::numeric_limits<float>::infinity()})
        host.Dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
    EXPECT_EQ(Object(e)->GetEngine()->GetSampleRate(), 48000);
    // The VST base object and the engine each keep a rate. Both are checked, because refusing a
    // bad rate in only one of them would leave them apart.
    EXPECT_EQ(Object(e)->getSampleRate(), 48000.0f);
    host.Dispatch(e, effSetBlockSize, 0, 256);
    host.Dispatch(e, effSetBlockSize, 0, -4);
    host.Dispatch(e, effSetBlockSize, 0, 0);
    // Block sizes of zero and below are ignored, and the last valid one stays in force.
    EXPECT_EQ(Object(e)->GetEngine()->GetBlockSize(), 256);
}

TEST_F(EffectTest, CloseFreesEveryInstance) {
    std::vector<AEffect*> effects;
    for (int i = 0; i < 3; ++i)
        effects.push_back(host.Create());
    // Each effect owns one engine, so both counts rise and fall together. They cover the whole
    // process and need a start with no instance left over.
    EXPECT_EQ(QuorvelEffectInstanceCount(), 3);
    EXPECT_EQ(CQuorvelEngine::GetEngineCount(), 3);
    for (AEffect* e : effects)
        host.Close(e);
    EXPECT_EQ(QuorvelEffectInstanceCount(), 0);
    EXPECT_EQ(CQuorvelEngine::GetEngineCount(), 0);
    // The last instance gone ends the main-queue thread, so the bundle can be unloaded.
    EXPECT_FALSE(CQuorvelMainQueue::IsThreadRunning());
}

// --- State chunks ---------------------------------------------------------------------------

// The bytes of the effect's chunk (a bank unless `preset`), copied out of its buffer.
std::string SaveChunk(FakeVstHost& h, AEffect* e, bool preset = false) {
    void* data = nullptr;
    const IntPtr size = h.Dispatch(e, effGetChunk, preset ? 1 : 0, 0, &data);
    EXPECT_GT(size, 0);
    EXPECT_NE(data, nullptr);
    return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

IntPtr LoadChunk(FakeVstHost& h, AEffect* e, const std::string& bytes, bool preset = false) {
    // The size travels in the value argument and is all the effect has to know the length, since
    // the bytes may contain zeros.
    return h.Dispatch(e, effSetChunk, preset ? 1 : 0, static_cast<IntPtr>(bytes.size()),
                      const_cast<char*>(bytes.data()));
}

TEST_F(EffectTest, ChunkCarriesValuesBypassAndProgramIntoAFreshInstanceInHostModes2And5) {
    for (bool makerHost : {false, true}) {
        FakeVstHost h;
        // The vendor is "Quorvel" in both rounds, so the entry path alone decides between mode 2
        // and mode 5.
        h.answers.vendor = "Quorvel";
        h.UseEntry(makerHost ? &MakerHostEntry : &VSTPluginMain);
        AEffect* saved = h.Create();
        ASSERT_NE(saved, nullptr);
        ASSERT_EQ(Object(saved)->GetFormatSettings().m_iHostMode, makerHost ? 5 : 2);
        // None of these equals a default, so a value that was not loaded would show. The last one
        // is a multiple of parameter 3's step of 0.25.
        const float values[] = {0.125f, 0.8f, 1.0f, 0.5f};
        for (Int32 i = 0; i < 4; ++i)
            saved->setParameter(saved, i, values[i]);
        h.Dispatch(saved, effSetBypass, 0, 1);
        Object(saved)->SetSmoothBypass(true);
        // Taking the recorded alerts also empties the record, so the check at the end of the round
        // sees only what saving and loading raised.
        QuorvelTakeRecordedAlerts();

        const std::string bytes = SaveChunk(h, saved);
        Quorvel::Data::Chunk::HostChunk envelope;
        ASSERT_TRUE(envelope.ParseFromString(bytes));
        // The maker's host application takes the chunk raw.
        EXPECT_EQ(envelope.data_compression(), makerHost ? 0 : 1);

        AEffect* loaded = h.Create();
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(LoadChunk(h, loaded, bytes), 1) << makerHost;
        CQuorvelEffectVST* effect = Object(loaded);
        for (Int32 i = 0; i < 4; ++i) {
            EXPECT_EQ(loaded->getParameter(loaded, i), saved->getParameter(saved, i)) << i;
            // Engine is compared with engine here, since stepped parameters may sit at a snapped
            // position there that differs from the host value.
            EXPECT_EQ(effect->GetEngine()->GetParameterValue(i), Object(saved)->GetEngine()->GetParameterValue(i)) << i;
        }
        EXPECT_TRUE(effect->GetBypass());
        EXPECT_TRUE(effect->GetEngine()->IsBypassed());
        EXPECT_TRUE(effect->GetEngine()->IsSmoothBypass());
        EXPECT_EQ(h.Dispatch(loaded, effGetProgram), h.Dispatch(saved, effGetProgram));
        EXPECT_EQ(effect->GetHostProgram(), effect->GetCurrentProgram());
        EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());

        // A preset chunk is the same state; loading the chunk back changes nothing.
        EXPECT_EQ(LoadChunk(h, loaded, SaveChunk(h, saved, true), true), 1);
        EXPECT_EQ(loaded->getParameter(loaded, 1), saved->getParameter(saved, 1));
    }
}

TEST_F(EffectTest, ChunkStaysWithTheEffectUntilTheNextSaveAndTwoSavesDifferOnlyInTheUuid) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    e->setParameter(e, 0, 0.3f);
    void* first = nullptr;
    // Asks directly and not through SaveChunk, because this test needs the raw address in order to
    // look at the effect's buffer again later.
    const IntPtr size = host.Dispatch(e, effGetChunk, 0, 0, &first);
    ASSERT_GT(size, 0);
    const std::string copy(static_cast<const char*>(first), static_cast<std::size_t>(size));
    // The host reads the bytes after the call: other calls in between leave them.
    e->setParameter(e, 0, 0.7f);
    host.Dispatch(e, effGetProgram);
    EXPECT_EQ(std::string(static_cast<const char*>(first), static_cast<std::size_t>(size)), copy);

    // The value goes back to 0.3 so that both saves describe the same state. From here on only the
    // copy is used, since the next save may replace the buffer behind the first pointer.
    e->setParameter(e, 0, 0.3f);
    const std::string second = SaveChunk(host, e);
    Quorvel::Data::Chunk::HostChunk a, b;
    ASSERT_TRUE(a.ParseFromString(copy));
    ASSERT_TRUE(b.ParseFromString(second));
    EXPECT_NE(a.uuid(), b.uuid());
    EXPECT_EQ(a.uuid().size(), 36u);
    // With the uuid removed from both, the rest must serialize to the same bytes, so nothing else
    // in the chunk may vary from save to save.
    a.clear_uuid();
    b.clear_uuid();
    EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());

    EXPECT_EQ(host.Dispatch(e, effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(host.Dispatch(e, effSetChunk, 0, 16, nullptr), 0);
    // The pointer is good and only the size is negative, so it is the size that gets the chunk
    // refused.
    EXPECT_EQ(host.Dispatch(e, effSetChunk, 0, -5, const_cast<char*>(second.data())), 0);
}

// Every bad chunk answers 0 and leaves the values, the engine and the undo
// history as they were; the legacy reader is never offered a refused
// envelope, and refuses the other bytes as not its own.
// A bank takes along what the hosted plug-ins hold now (the single engine's
// slots hold nothing); a preset chunk leaves the program's copies alone.
TEST_F(EffectTest, BankChunkRefreshesTheProgramsSlotCopies) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    effect->SetNumSubPluginSlots(1);
    const CQuorvelModel::Bytes data{1, 2, 3};
    effect->SetSlotData(0, data);
    ASSERT_EQ(effect->GetProgramSlotChunk(0, 0), data);
    // Called only for its effect on the program's copy of the slot, and the returned bytes are not
    // needed. Saving a preset must leave the copy as it was set.
    SaveChunk(host, e, true);
    EXPECT_EQ(effect->GetProgramSlotChunk(0, 0), data);
    SaveChunk(host, e);
    // Saving the bank replaced the copy with what the slot holds now. The second check makes sure
    // this really is something other than the bytes set earlier.
    EXPECT_EQ(effect->GetProgramSlotChunk(0, 0), effect->GetSlotState(0));
    EXPECT_NE(effect->GetProgramSlotChunk(0, 0), data);
}

TEST_F(EffectTest, RefusedChunksKeepTheStateAndTheUndoHistory) {
    // Still time: the undo timer records nothing behind the test's back.
    QuorvelClock::SetTestClock(0);
    struct ClockReset {
        // Done in a destructor so that the test clock is also removed when a failed ASSERT leaves
        // the test early.
        ~ClockReset() { QuorvelClock::ClearTestClock(); }
    } clockReset;
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    CQuorvelEffectVST* effect = Object(e);
    e->setParameter(e, 0, 0.9f);
    const std::string good = SaveChunk(host, e);

    // The good chunk holds 0.9 for this parameter, so the live state is moved away from it. A
    // refused chunk that had been applied in part would then show up as a changed value.
    e->setParameter(e, 0, 0.2f);
    effect->RecordUndoSnapshot();
    e->setParameter(e, 1, 0.4f);
    effect->RecordUndoSnapshot();
    const std::int32_t history = effect->GetUndoHistorySize();
    const std::int32_t position = effect->GetUndoPosition();
    ASSERT_GE(history, 2);
    ASSERT_TRUE(effect->CanUndo());

    // Gathers the messages over all chunks. Which chunk raises which warning is not fixed here,
    // only that both kinds turn up by the end.
    std::set<std::string> warned;
    for (const QuorvelChunkTest::BadChunk& bad : QuorvelChunkTest::BadChunksFrom(good)) {
        // Clears the record before each chunk, so alerts found afterwards belong to that chunk.
        QuorvelTakeRecordedAlerts();
        EXPECT_EQ(LoadChunk(host, e, bad.bytes), 0) << bad.what;
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.2f) << bad.what;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.4f) << bad.what;
        EXPECT_FLOAT_EQ(effect->GetEngine()->GetParameterValue(0), 0.2f) << bad.what;
        EXPECT_EQ(effect->GetUndoHistorySize(), history) << bad.what;
        EXPECT_EQ(effect->GetUndoPosition(), position) << bad.what;
        EXPECT_TRUE(effect->CanUndo()) << bad.what;
        for (const QuorvelAlertRecord& alert : QuorvelTakeRecordedAlerts()) {
            EXPECT_EQ(alert.title, "Pultavo 1 KRV Mosk Tev Comp") << bad.what;
            warned.insert(alert.message);
        }
    }
    EXPECT_TRUE(warned.count(ForeignDataWarningText("Pultavo 1 KRV Mosk Tev Deesser")));
    EXPECT_TRUE(warned.count(CorruptDataWarningText(kChunkErrorDecompress)));

    // The good chunk still loads, and a load starts a new undo history.
    EXPECT_EQ(LoadChunk(host, e, good), 1);
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.9f);
    EXPECT_FALSE(effect->CanUndo());
    effect->RecordUndoSnapshot();
    // The first snapshot after the load makes a history of one entry, so nothing from before the
    // load has remained.
    EXPECT_EQ(effect->GetUndoHistorySize(), 1);
}

// A single entry the plug-in cannot use is skipped and the rest of the chunk
// loads; a value beyond the range reads as its end.
TEST_F(EffectTest, SingleBadEntriesAreSkippedAndValuesHeldToTheRange) {
    AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    e->setParameter(e, 0, 0.9f);
    e->setParameter(e, 1, 0.3f);
    const std::string good = SaveChunk(host, e);
    for (const QuorvelChunkTest::BadChunk& bad : QuorvelChunkTest::SingleBadEntryChunksFrom(good)) {
        // Both values are moved away from those in the chunk before every round. Finding 0.9 and
        // 0.3 again proves that the rest of the chunk was loaded.
        e->setParameter(e, 0, 0.2f);
        e->setParameter(e, 1, 0.4f);
        QuorvelTakeRecordedAlerts();
        EXPECT_EQ(LoadChunk(host, e, bad.bytes), 1) << bad.what;
        EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.9f) << bad.what;
        EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.3f) << bad.what;
        EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty()) << bad.what;
    }
    // The value 7.5 for parameter 0 is beyond the range and is read as 1.0, on the host side and
    // in the engine. Parameter 1 still loads normally as 0.3.
    EXPECT_EQ(LoadChunk(host, e, QuorvelChunkTest::ChunkWithValue(good, 0, 7.5f)), 1);
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 1.0f);
    EXPECT_FLOAT_EQ(Object(e)->GetEngine()->GetParameterValue(0), 1.0f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.3f);
}

}  // namespace
