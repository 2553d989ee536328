// Text controller maps: header keys, map blocks and their lines, the entry
// name, the faults that end a file, and hostile input under AddressSanitizer
// on a small stack.
#include "hwmap/LegacyTextMap.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <random>
#include <regex>
#include <sstream>

#include "hwmap/testing/QsxFolderFixture.h"

namespace {

// Keeps the tables together with the captured error text, so a test can check both what was kept
// and what was reported.
struct ReadResult {
    std::vector<CQuorvelPluginPagetable> tables;
    std::string err;
};

ReadResult Read(const std::string& text, std::int32_t iKind = 1, const std::string& entry = "Entry.qsx")
{
    ReadResult result;
    std::istringstream stream(text);
    ::testing::internal::CaptureStderr();
    // The path is not opened, since the text comes from the string stream; it only turns up in the
    // error line that the fault test compares.
    ReadLegacyTextMap(stream, iKind, entry, "/qsx/Entry.qsx/Contents/Resources/map.txt", result.tables);
    result.err = ::testing::internal::GetCapturedStderr();
    return result;
}

// "Plug" is also the bundle that the path test installs, and "Comp" is the source of map type 6
// wherever a block names no display type.
const std::string kHeader = "PluginID: abcd\nPluginName: \"Plug\"\nPluginType: Comp\n";

// `lines` has to end in a newline. Otherwise "MapEnd" joins the last line, which then closes the
// block without adding its entry.
std::string Block(const std::string& name, const std::string& lines)
{
    return "MapStart<" + name + ">\n" + lines + "MapEnd\n";
}

// One line of a block: its parameter and meter entries.
ReadResult ReadLine(const std::string& line)
{
    return Read(kHeader + Block("Default", line + "\n"));
}

TEST(TextMap, LinesGiveNamedEntries)
{
    // A value of -1 stands for "none given", the same mark the reader uses. The names and targets
    // of a list that should be empty are not compared.
    struct Case {
        std::string line;
        int parameters, meters;
        std::string name, mapsTo, meterName, meterMapsTo;
        float value;
    };
    // The odd rows follow from the scans. In "Both" the meter takes the first parentheses of the
    // line, hence "X", and the parameter takes the name. In "Cr" the carriage return stops the
    // name from matching but not the control. In "k=v" the tab ends the run, so the name falls
    // back to what stands before "=".
    const Case cases[] = {
        {"Threshold <Control>(cE04) <Min>(0.1)", 1, 0, "Threshold", "cE04", "", "", -1.0f},
        {"Gain=<Value>(0.5)", 1, 0, "Gain", "", "", "", 0.5f},
        {"Both <Control>(X) <Meter>(Y)", 1, 1, "Both", "X", "", "X", -1.0f},
        {"Level <Meter>(Y)", 0, 1, "", "", "Level", "Y", -1.0f},
        {" Lead <Control>(X)", 1, 0, "", "X", "", "", -1.0f},
        {"a=b <Control>(x)", 1, 0, "a=b", "x", "", "", -1.0f},
        {"Cr <Control>(x)\r", 1, 0, "", "x", "", "", -1.0f},
        {"Tab\t<Control>(x)", 1, 0, "", "x", "", "", -1.0f},
        {"k=v\t<Control>(x)", 1, 0, "k", "x", "", "", -1.0f},
        {"Off <Value>(-1)", 0, 0, "", "", "", "", -1.0f},
        {"# just a comment", 0, 0, "", "", "", "", -1.0f},
        {"Empty <Meter>()", 0, 0, "", "", "", "", -1.0f},
        {"Gone <MeterNotMapped>", 0, 1, "", "", "Gone", "", -1.0f},
    };
    for (const Case& c : cases) {
        const ReadResult r = ReadLine(c.line);
        // Fatal on purpose, as are the size checks below: the following lines index into these
        // vectors.
        ASSERT_EQ(r.tables.size(), 1u) << c.line << r.err;
        const CQuorvelPluginPagetable& t = r.tables[0];
        ASSERT_EQ(t.parameters.size(), static_cast<std::size_t>(c.parameters)) << c.line;
        ASSERT_EQ(t.meters.size(), static_cast<std::size_t>(c.meters)) << c.line;
        if (c.parameters) {
            EXPECT_EQ(t.parameters[0].name, c.name) << c.line;
            EXPECT_EQ(t.parameters[0].maps_to, c.mapsTo) << c.line;
            EXPECT_FLOAT_EQ(t.parameters[0].value, c.value) << c.line;
            EXPECT_FALSE(t.parameters[0].is_meter) << c.line;
        }
        if (c.meters) {
            EXPECT_EQ(t.meters[0].name, c.meterName) << c.line;
            EXPECT_EQ(t.meters[0].meter_maps_to, c.meterMapsTo) << c.line;
            EXPECT_TRUE(t.meters[0].is_meter) << c.line;
        }
    }
    EXPECT_FLOAT_EQ(ReadLine("Threshold <Control>(cE04) <Min>(0.1)").tables[0].parameters[0].min_value, 0.1f);
}

TEST(TextMap, TagsAndTheirPrecedence)
{
    // One line per theme, all in one block, so the index into the parameters follows the line
    // order. The meter line goes to the other list and does not shift it.
    const ReadResult r = Read(kHeader + Block("Default",
        "A <Control>(C) <MultiControl>(T,G1) <Max>(24) <BypassValue>(0.25) <GuiQuantization>(12)\n"
        "B <Control>(b) <CustomMax>(4) <CustomValue>(1) <HiddenFromHost> <VirtualInput>(3) <MidiCC>(74)\n"
        "C <Control>(c) <MidiChannel> <MidiCVGate> <MidiCVNote> <FollowSelf> <Squared> <SubsystemIndex>\n"
        "D <Control>(d) <DisplayName>(Thresh old) <DisplayUnit>(dB) <LeadValue>(0.75) <FollowParam>(Mode,1|Power)\n"
        "E <Control>(e) <Min>() <GuiQuantization>() <Value>(x) <CustomParam>(2) <CustomMin>(3)\n"
        "M <Meter>(Lvl) <MeterNotMapped>\n"));
    ASSERT_EQ(r.tables.size(), 1u) << r.err;
    const auto& p = r.tables[0].parameters;
    ASSERT_EQ(p.size(), 5u);
    // "C" from the control tag is replaced, since the multi-control tag is handled later.
    EXPECT_EQ(p[0].maps_to, "T");
    EXPECT_EQ(p[0].multi_control_id, "G1");
    EXPECT_TRUE(p[0].multi_control);
    EXPECT_FLOAT_EQ(p[0].max_value, 24.0f);
    EXPECT_FLOAT_EQ(p[0].bypass_value, 0.25f);
    EXPECT_EQ(p[0].gui_quantization, 12);
    EXPECT_EQ(p[1].custom_group, 4);  // the lowest custom tag of the table decides
    EXPECT_TRUE(p[1].is_custom_max && p[1].is_custom_value);
    // A custom tag sets only its own flag, so the two tags missing from line B leave theirs off.
    EXPECT_FALSE(p[1].is_custom_param || p[1].is_custom_min);
    EXPECT_TRUE(p[1].hidden_from_host);
    EXPECT_EQ(p[1].virtual_input, 3);
    EXPECT_EQ(p[1].midi_cc, 74);
    EXPECT_TRUE(p[2].is_midi_channel && p[2].is_midi_cv_gate && p[2].is_midi_cv_note);
    EXPECT_TRUE(p[2].follow_self && p[2].squared && p[2].is_subsystem_index);
    EXPECT_EQ(p[3].display_name, "Thresh old");
    EXPECT_EQ(p[3].display_unit, "dB");
    EXPECT_FLOAT_EQ(p[3].lead_param_value, 0.75f);
    ASSERT_EQ(p[3].leader_params.size(), 2u);
    EXPECT_EQ(p[3].leader_params[0].name, "Mode");
    EXPECT_FLOAT_EQ(p[3].leader_params[0].value, 1.0f);
    EXPECT_EQ(p[3].leader_params[1].name, "Power");
    // "Power" has no comma and so gets -1, while "Mode,1" was split into name and number.
    EXPECT_FLOAT_EQ(p[3].leader_params[1].value, -1.0f);
    // Empty parentheses and words where numbers belong read as 0.
    EXPECT_FLOAT_EQ(p[4].min_value, 0.0f);
    EXPECT_EQ(p[4].gui_quantization, 0);
    EXPECT_FLOAT_EQ(p[4].value, 0.0f);
    // "<CustomParam>(2)" is applied first and "<CustomMin>(3)" after it, so 3 remains.
    EXPECT_EQ(p[4].custom_group, 3);
    ASSERT_EQ(r.tables[0].meters.size(), 1u);
    // "(Lvl)" was read first and then cleared by the second tag, which leaves a meter without a
    // target.
    EXPECT_TRUE(r.tables[0].meters[0].meter_maps_to.empty());
    EXPECT_TRUE(r.tables[0].meters[0].is_meter);
}

TEST(TextMap, KnobModeAndLeadOutcomeWords)
{
    // The last two words are not in the table. Their 0 is the same number that "NORMAL" gives, so
    // an unknown word cannot be told from it.
    const std::pair<const char*, int> knobs[] = {{"SINGLE", 2}, {"NORMAL", 0}, {"BIPOLAR", 5}, {"REVERSED", 7},
                                                 {"SPREAD", 8}, {"SPREAD_REVERSED", 9}, {"single", 0}, {"DISCRETE", 0}};
    for (const auto& [word, mode] : knobs)
        EXPECT_EQ(ReadLine(std::string("K <Control>(k) <KnobMode>(") + word + ")").tables[0].parameters[0].knob_mode,
                  mode)
            << word;
    // Here 0 belongs to no word of the table, so the lower-case "on" is clearly told apart from
    // "ON" with 2.
    const std::pair<const char*, int> outcomes[] = {{"OFF", 1}, {"ON", 2}, {"ACTIVE", 3}, {"INACTIVE", 4},
                                                    {"on", 0}, {"UNDEFINED", 0}};
    for (const auto& [word, outcome] : outcomes)
        EXPECT_EQ(
            ReadLine(std::string("L <Control>(l) <LeadOutcome>(") + word + ")").tables[0].parameters[0].lead_outcome,
            outcome)
            << word;
}

TEST(TextMap, IdsCountPerBlockAndList)
{
    const ReadResult r = Read(kHeader + Block("One", "a <Control>(a)\nm <Meter>(m)\nb <Control>(b)\nc <Control>(c)\n") +
                              Block("Two", "z <Control>(z)\n"));
    ASSERT_EQ(r.tables.size(), 2u);
    // "c" is the third parameter although it is the fourth line; the meter between them counts in
    // its own list.
    EXPECT_EQ(r.tables[0].parameters[2].id, 2);
    EXPECT_EQ(r.tables[0].parameters[2].name, "c");
    EXPECT_EQ(r.tables[0].meters[0].id, 0);
    // The second block begins with empty lists, so its first parameter has id 0 again.
    EXPECT_EQ(r.tables[1].parameters[0].id, 0);
}

TEST(TextMap, HeaderKeysAnywhereInATokenTakeTheNextToken)
{
    // Keys are found inside longer tokens and several may share a line. "PluginID:joined" takes
    // "real", "xxPluginType:yy" takes "EQ", and the text after the closing quote of the name is
    // dropped.
    const ReadResult r = Read("PluginID:joined real\nxxPluginType:yy EQ\nPluginName: \"My Plug\" trailing\n"
                              "PluginAutoMakeup: 0.5 PluginOstrelLatencyInSeconds: 0.01\n"
                              "PluginOstrelInputNormalling: 0.6 PluginOstrelOutputNormalling: 0.5\n"
                              "PluginExternalThreshold: 1 PluginLinearGainInput: 2 PluginLinearGainOutput: 0.5\n" +
                              Block("Default", "a <Control>(a)\n"),
                              7, "VST3QCMap_x.txt");
    ASSERT_EQ(r.tables.size(), 1u) << r.err;
    const CQuorvelPluginPagetable& t = r.tables[0];
    EXPECT_EQ(t.plugin_id, "real");
    EXPECT_EQ(t.plugin_name, "My Plug");
    // The block gives no names of its own, so both fall back to the plug-in name.
    EXPECT_EQ(t.display_name, "My Plug");
    EXPECT_EQ(t.display_name_short, "My Plug");
    EXPECT_EQ(t.map_type, 5);  // the plug-in type stands in for the display type
    EXPECT_FLOAT_EQ(t.auto_makeup, 0.5f);
    EXPECT_FLOAT_EQ(t.ostrel_latency_in_seconds, 0.01f);
    // The two inputs lie on either side of the limit: 0.6 is above one half, 0.5 is not.
    EXPECT_TRUE(t.use_ostrel_input_normalling);
    EXPECT_FALSE(t.use_ostrel_output_normalling);
    EXPECT_FLOAT_EQ(t.external_threshold, 1.0f);
    EXPECT_FLOAT_EQ(t.linear_gain_input, 2.0f);
    EXPECT_FLOAT_EQ(t.linear_gain_output, 0.5f);
    EXPECT_EQ(t.map_name, "Default");
    EXPECT_EQ(t.source_map_file, "VST3QCMap_x.txt");
    EXPECT_EQ(t.plugin_folder_kind, 7);
    EXPECT_FALSE(t.has_thumbnail);
    EXPECT_FALSE(t.override_param_map_type_master);
    EXPECT_TRUE(r.err.empty());
}

TEST(TextMap, FileValuesCarryMapValuesRestart)
{
    // The header sets the input gain to 3 and the first block replaces it with 0.25 for itself.
    // "PluginAutoMakeup" stands between the first and second blocks, so only the tables made after
    // it can show it.
    const ReadResult r = Read(
        kHeader + "PluginLinearGainInput: 3\n" +
        Block("One", "PluginDisplayName \"Shown\"\nPluginDisplayNameShort \"S\"\nPluginDisplayType <EQ>\n"
                     "PluginDoFakeGRMeter true\nPluginSupportsDryWet = \"true\"\nPluginLinearGainInput: 0.25\n"
                     "PluginLinearGainOutput:4\n") +
        "PluginAutoMakeup: 0.5\n" + Block("Two", "a <Control>(a)\n") +
        Block("Three", "PluginDoFakeGRMeter false\nRetainValuesOnLoad PluginSupportsDryWet false\n"
                       "PluginDisplayNameShort \"Only short\"\n"));
    ASSERT_EQ(r.tables.size(), 3u) << r.err;
    struct Want {
        const char* display;
        const char* shortName;
        int mapType;
        bool fakeGr, dryWet;  // carried from block to block
        float gainIn, gainOut, makeup;
    };
    // The first table is finished before the makeup key is read and keeps 0. The second is back at
    // gains 3 and 1, because 0.25 and 4 belonged to the first block alone, yet both flags set
    // there are still on.
    const Want want[] = {
        {"Shown", "S", 5, true, true, 0.25f, 4.0f, 0.0f},
        {"Plug", "Plug", 6, true, true, 3.0f, 1.0f, 0.5f},
        // "RetainValuesOnLoad" keeps that line's dry/wet key from acting.
        {"Plug", "Only short", 6, false, true, 3.0f, 1.0f, 0.5f},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const CQuorvelPluginPagetable& t = r.tables[i];
        EXPECT_EQ(t.display_name, want[i].display) << i;
        EXPECT_EQ(t.display_name_short, want[i].shortName) << i;
        EXPECT_EQ(t.map_type, want[i].mapType) << i;
        EXPECT_EQ(t.do_fake_gr_meter, want[i].fakeGr) << i;
        EXPECT_EQ(t.supports_dry_wet, want[i].dryWet) << i;
        EXPECT_FLOAT_EQ(t.linear_gain_input, want[i].gainIn) << i;
        EXPECT_FLOAT_EQ(t.linear_gain_output, want[i].gainOut) << i;
        EXPECT_FLOAT_EQ(t.auto_makeup, want[i].makeup) << i;
    }
}

TEST(TextMap, MapEndInsideAControlNameEndsTheBlock)
{
    // "MapEndless" closes the block with one parameter stored. The "c" line then lies outside any
    // block, where its tokens match no key and are passed over.
    const ReadResult r = Read(kHeader + "MapStart<One>\na <Control>(a)\nMapEndless <Control>(b)\nc <Control>(c)\n");
    ASSERT_EQ(r.tables.size(), 1u);
    EXPECT_EQ(r.tables[0].parameters.size(), 1u);
}

TEST(TextMap, WithoutMapStartNothingAndNoComplaint)
{
    // The entry line is read as header tokens. None of them is a key, so the read ends without a
    // fault and without a table.
    const ReadResult r = Read(kHeader + "a <Control>(a)\n");
    EXPECT_TRUE(r.tables.empty());
    EXPECT_TRUE(r.err.empty());
}

TEST(TextMap, PluginPathWhenInstalledAndEmptyOtherwise)
{
    QuorvelTest::QsxFolder qsx;
    // Installed under the name that the common header gives, so the lookup has something to find.
    qsx.InstallBundle("Plug");
    const std::string text = Block("One", "a <Control>(a)\n");
    const ReadResult installed = Read(kHeader + text);
    ASSERT_EQ(installed.tables.size(), 1u);
    EXPECT_EQ(installed.tables[0].plugin_path, qsx.PathOf("Plug.qsx/Contents/x86_64-linux/Plug.so"));
    // A plug-in that is not installed still gets its table; only the path is empty.
    const ReadResult missing = Read("PluginName: \"Absent\"\nPluginType: Dummy\n" + text);
    ASSERT_EQ(missing.tables.size(), 1u);
    EXPECT_TRUE(missing.tables[0].plugin_path.empty());
    EXPECT_EQ(missing.tables[0].map_type, 0);
    // A name with path separators is not looked up at all, so the path stays empty even while a
    // bundle is installed.
    const ReadResult escaping = Read("PluginName: \"../qsx/Plug\"\n" + text);
    ASSERT_EQ(escaping.tables.size(), 1u);
    EXPECT_TRUE(escaping.tables[0].plugin_path.empty());
}

TEST(TextMap, EveryFaultStopsTheFileAndKeepsTheBlocksBeforeIt)
{
    // Each text breaks exactly one rule, so a case that wrongly passes points to the check that
    // let it through.
    struct Case {
        const char* what;
        std::string text;  // between the first block and the last
    };
    // The causes differ in kind. A name's second quote must be on the same line, so later lines
    // cannot supply it. "1e99" is a number but too large for a float. The indented gain line is
    // cut at its first blank, which leaves the key where the number should be.
    const Case cases[] = {
        {"a word as a float header value", "PluginAutoMakeup: loud\n"},
        {"a threshold flag other than 0 and 1", "PluginExternalThreshold: 2\n"},
        {"a header key followed by no number", "PluginOstrelLatencyInSeconds:"},
        {"a plug-in name without two quotes", "PluginName: \"Half\n"},
        {"a display name without two quotes", "MapStart<B>\nPluginDisplayName \"Half\nMapEnd\n"},
        {"a short display name without quotes", "MapStart<B>\nPluginDisplayNameShort S\nMapEnd\n"},
        {"a map start without \">\"", "MapStart<Open\nMapEnd\n"},
        {"a bare map start", "MapStart\nMapEnd\n"},
        {"a display type without \">\"", "MapStart<B>\nPluginDisplayType <EQ\nMapEnd\n"},
        {"an indented gain line", "MapStart<B>\n  PluginLinearGainInput: 2\nMapEnd\n"},
        {"a gain that is not a number", "MapStart<B>\nPluginLinearGainOutput: loud\nMapEnd\n"},
        {"a gain out of range", "MapStart<B>\nPluginLinearGainOutput: 1e99\nMapEnd\n"},
        {"a lead value that is not a number", "MapStart<B>\nx <Control>(x) <LeadValue>(high)\nMapEnd\n"},
        {"an empty lead value", "MapStart<B>\nx <Control>(x) <LeadValue>()\nMapEnd\n"},
        {"a leader item ending in its comma", "MapStart<B>\nx <Control>(x) <FollowParam>(Mode,)\nMapEnd\n"},
    };
    for (const Case& c : cases) {
        // The closing block would appear as a second table if reading went on after the fault. It
        // also supplies the next token for the key that has no number: "MapStart<Last>", which
        // does not read as a float.
        const ReadResult r = Read(kHeader + Block("First", "a <Control>(a)\n") + c.text + "\n" +
                                  Block("Last", "z <Control>(z)\n"));
        ASSERT_EQ(r.tables.size(), 1u) << c.what;
        EXPECT_EQ(r.tables[0].map_name, "First") << c.what;
        // rfind with start 0 can match only at the very beginning, so this checks the prefix and
        // leaves the wording after it free.
        EXPECT_EQ(r.err.rfind("HWMAP: Failed reading \"/qsx/Entry.qsx/Contents/Resources/map.txt\", error message: ", 0),
                  0u)
            << c.what << ": " << r.err;
        // One newline means one report, so a single fault is not reported twice.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
    // The end of the file inside a block drops that block.
    const ReadResult open = Read(kHeader + Block("First", "a <Control>(a)\n") + "MapStart<Open>\nb <Control>(b)\n");
    // The first block was already stored when the file ran out, so it is the only table.
    ASSERT_EQ(open.tables.size(), 1u);
    EXPECT_NE(open.err.find("ends inside map block \"Open\""), std::string::npos) << open.err;
}

TEST(TextMap, EntryNameScanGivesWhatTheExpressionGives)
{
    // The expression is the reference: the hand-written scan has to agree with it on both the
    // result and the captured name.
    const std::regex expression("^(\\S*)[ =].*", std::regex::ECMAScript);
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 random(20261217);
    // Chosen so that the deciding characters are frequent: "=", the space, the other blanks and a
    // carriage return, with a few ordinary characters between them.
    const char alphabet[] = {'a', 'b', '=', ' ', '\t', '\r', '\v', '\f', '(', '<'};
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 8, which covers the empty line and often puts a deciding character
        // first or last.
        std::string line(random() % 9, ' ');
        for (char& c : line)
            c = alphabet[random() % sizeof alphabet];
        std::smatch match;
        const bool want = std::regex_match(line, match, expression);
        std::string name;
        ASSERT_EQ(TextMapEntryName(line, name), want) << '"' << line << '"';
        // The name is compared only after a match, because a failed scan leaves it as it was.
        if (want)
            ASSERT_EQ(name, match[1].str()) << '"' << line << '"';
    }
}

// Runs `work` on a thread with a 512 KiB stack, as some hosts give the
// thread that drains the hub.
void OnSmallStack(void (*work)())
{
    // Raw pthreads are used because std::thread has no way to set the stack size.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    // Thread start passes just one void pointer, so the function pointer travels through it and is
    // cast back inside. This is also why `work` must be a lambda without captures.
    ASSERT_EQ(pthread_create(&thread, &attributes, [](void* p) -> void* {
        reinterpret_cast<void (*)()>(p)();
        return nullptr;
    }, reinterpret_cast<void*>(work)), 0);
    // Waiting here keeps the work inside the running test, so its failed checks are counted there.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(TextMap, AMegabyteLineOnASmallStack)
{
    OnSmallStack([] {
        // 1 << 20 is 1,048,576 characters, twice the 524,288 bytes of the stack. A copy on the
        // stack, or even one byte of stack per character, would overflow it.
        const std::string longName(1 << 20, 'n');
        // The lines take the three ways through the name scan: a space after the name, an "=" with
        // no blank in the line, and a tab with no "=", where the whole run is searched in vain.
        std::string lines = longName + " <Control>(a)\n" + longName + "=<Value>(0.5)\n" + longName + "\t<Control>(b)\n";
        std::vector<CQuorvelPluginPagetable> tables;
        std::istringstream stream(kHeader + Block("Long", lines));
        ReadLegacyTextMap(stream, 1, "e", "p", tables);
        ASSERT_EQ(tables.size(), 1u);
        ASSERT_EQ(tables[0].parameters.size(), 3u);
        EXPECT_EQ(tables[0].parameters[0].name, longName);
        EXPECT_EQ(tables[0].parameters[1].name, longName);
        // The tab stops the match, so the third entry is stored without a name.
        EXPECT_TRUE(tables[0].parameters[2].name.empty());
    });
}

TEST(TextMap, MutatedMapsEndWithoutCrashOrHang)
{
    OnSmallStack([] {
        // Between them the two maps use most kinds of line the reader knows, so small edits land
        // close to its checks and not only in skipped text.
        const std::string valid[] = {
            kHeader + Block("One", "PluginDisplayName \"Shown\"\nThreshold <Control>(cE04) <Min>(0.1) <Max>(2)\n"
                                   "M <Meter>(m) <MeterNotMapped>\nF <Control>(f) <FollowParam>(Mode,1|Power)\n"
                                   "PluginLinearGainInput: 0.5\nL <Control>(l) <LeadValue>(0.5) <KnobMode>(SPREAD)\n") +
                "PluginAutoMakeup: 0.5\n" + Block("Two", "PluginDisplayType <EQ>\na=b <Control>(x)\n"),
            "PluginExternalThreshold: 1\nPluginName: \"X\"\n" + Block("B", "PluginDoFakeGRMeter true\nG=<Value>(1)\n"),
        };
        std::mt19937 random(42);
        std::vector<CQuorvelPluginPagetable> tables;
        ::testing::internal::CaptureStderr();
        // The rounds alternate between the two maps, 1500 each, and every round starts again from
        // the unedited text.
        for (int round = 0; round < 3000; ++round) {
            std::string text = valid[round % 2];
            std::vector<std::string> lines;
            std::istringstream split(text);
            for (std::string line; std::getline(split, line);)
                lines.push_back(line);
            // One to four edits keep most of the map intact, so the reader still gets into the
            // blocks. The loop also stops when the last line has been deleted, since there is then
            // none to choose.
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits && !lines.empty(); ++e) {
                std::string& line = lines[random() % lines.size()];
                // The four edits are to overwrite one byte with any value, to cut a line short, to
                // delete a line and to repeat a line at another place.
                switch (random() % 4) {
                case 0:
                    if (!line.empty())
                        line[random() % line.size()] = static_cast<char>(random() % 256);
                    break;
                // The new length is always below the old one, down to an empty line; the test for
                // empty avoids a remainder by zero.
                case 1: line.resize(line.empty() ? 0 : random() % line.size()); break;
                case 2: lines.erase(lines.begin() + static_cast<long>(random() % lines.size())); break;
                // The inserted line is an element of the same vector, which std::vector::insert
                // allows even when it has to reallocate.
                default: lines.insert(lines.begin() + static_cast<long>(random() % lines.size()), line); break;
                }
            }
            std::string mutated;
            // About one line in eight loses its newline and runs into the next, which puts keys,
            // tags and block ends on shared lines.
            for (const std::string& line : lines)
                mutated += line + (random() % 8 == 0 ? "" : "\n");
            std::istringstream stream(mutated);
            // The reader appends, so without this the check below would go over the tables of all
            // earlier rounds again.
            tables.clear();
            ReadLegacyTextMap(stream, 1, "e", "p", tables);
            // Whatever survives is whole: ids still count each list from 0.
            for (const CQuorvelPluginPagetable& table : tables) {
                // An id is the index at which the entry was stored, so this holds however much of
                // the map was lost. A dropped block cannot disturb it, because its lists are not
                // handed on.
                for (std::size_t i = 0; i < table.parameters.size(); ++i)
                    ASSERT_EQ(table.parameters[i].id, static_cast<std::int32_t>(i));
                for (std::size_t i = 0; i < table.meters.size(); ++i)
                    ASSERT_EQ(table.meters[i].id, static_cast<std::int32_t>(i));
            }
        }
        ::testing::internal::GetCapturedStderr();
    });
}

}  // namespace
