/*
 * Checks the legacy chunk parser with chunks assembled field by field through LegacyChunkWriter.
 * CompFields and FullChunk supply one complete chunk without track or sub-module fields; the tests
 * read it whole, cut it short, leave sections out or change its bytes at random. Chunks for the
 * track and sub-module options are written out by hand, as those options add fields to the layout.
 * The tests on truncated, mutated and huge-count input mostly assert upper limits for list
 * lengths, since the content past the damage is arbitrary.
 */
#include "state/CQuorvelLegacyChunkParser.h"

#include <gtest/gtest.h>

#include <random>

#include "state/testing/LegacyChunkWriter.h"

using QuorvelStateTest::LegacyChunkFields;
using QuorvelStateTest::LegacyChunkWriter;
using QuorvelStateTest::WriteLegacyChunk;
using QuorvelStateTest::WriteLegacyChunkHead;
using QuorvelStateTest::WriteLegacyStates;

namespace {

const char* const kComp = "Pultavo 1 KRV Mosk Tev Comp";
const char* const kDeesser = "Pultavo 1 KRV Mosk Tev DeEsser";

// One slot by default, because Parse drops the state data when the slot count is 0.
PluginFormatSettings Settings(bool subPlugin = false, int slots = 1)
{
    PluginFormatSettings s;
    s.m_bSubPluginFlag = subPlugin;
    s.m_iSlotCount = slots;
    return s;
}

// Track and sub-module fields stay off, matching the layout CompFields and FullChunk produce; a
// parser expecting them would take the next fields for them.
CQuorvelLegacyChunkParser Parser(const char* product = kComp)
{
    return CQuorvelLegacyChunkParser(product, kLegacyChunkVersionText, false, false);
}

bool Parse(CQuorvelLegacyChunkParser& parser, const std::string& bytes, const PluginFormatSettings& s = Settings())
{
    return parser.Parse(bytes.data(), static_cast<int32_t>(bytes.size()), s);
}

LegacyChunkFields CompFields()
{
    LegacyChunkFields f;
    f.version = 7;
    f.product = kComp;
    f.values = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    f.programs = 2;
    f.parameters = 3;
    f.bypass = true;
    // The length is given because the state holds a zero byte, at which a plain literal would end.
    f.storedState = std::string("\x01\x02\x00\x03", 4);
    f.presetUuid = "0f1e2d3c-uuid";
    f.width = 800;
    f.height = 450;
    return f;
}

// Every section once, in order.
std::string FullChunk()
{
    LegacyChunkWriter w = WriteLegacyChunk(CompFields());
    // The empty middle state shows that a length of 0 still makes an entry.
    WriteLegacyStates(w, 1, {"ab", "", "xyz"});
    // The first int is read and dropped, the next three are the panels, then come 2 values and 2
    // named layouts.
    w.Tag(0x80000003u).Int(0).Int(1).Int(0).Int(1).Floats({0.25f, 0.75f}).Int(2);
    w.Line("meters").Int(3).Line("gain").Int(4);
    w.Tag(0x80000004u).Int(1);
    w.Tag(0x80000005u).Int(1).Line("track");
    // One path, two responses, their sizes 2 and 1, then the 3 samples in one run: the number of
    // paths need not equal that of responses.
    w.Tag(0x80000006u).Int(1).Line("/ir/a.wav").Int(2).Int(2).Int(1).Float(0.5f).Float(-0.5f).Float(1.0f);
    w.Tag(0x80000007u).Int(4);
    w.Tag(0x80000008u).Int(1);
    w.Tag(0x80000009u).Line("vol-uuid");
    w.Tag(0x8000000Au).Int(12);
    // Index 3 appears twice, first with 1 and then with 0, so the map ends with one entry, false.
    w.Tag(0x8000000Bu).Int(2).Int(3).Int(1).Int(3).Int(0);
    return w.bytes;
}

TEST(LegacyChunkParser, ReadsEveryFieldAndSection)
{
    auto parser = Parser();
    // The sub-plugin flag and a slot count above 0 are both needed, or section 3 and the states
    // would be dropped.
    ASSERT_TRUE(Parse(parser, FullChunk(), Settings(true, 3)));
    EXPECT_EQ(parser.m_iChunkVersion, 7);
    EXPECT_EQ(parser.m_vfParameterValues, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    EXPECT_EQ(parser.m_iProgramCount, 2);
    EXPECT_EQ(parser.m_iParameterCount, 3);
    EXPECT_TRUE(parser.m_bBypass);
    EXPECT_EQ(parser.m_vStoredState, std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(parser.m_sPresetUuid, "0f1e2d3c-uuid");
    EXPECT_EQ(parser.m_iWindowWidth, 800);
    EXPECT_EQ(parser.m_iWindowHeight, 450);
    EXPECT_EQ(parser.m_iStateCount, 3);
    EXPECT_EQ(parser.m_iActiveState, 1);
    EXPECT_EQ(parser.m_mapStateData, (std::map<int32_t, std::string>{{0, "ab"}, {1, ""}, {2, "xyz"}}));
    EXPECT_EQ(parser.m_vbPanelVisibility, (std::array<bool, 3>{true, false, true}));
    EXPECT_EQ(parser.m_vfExtendedFeatureValues, (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(parser.m_mapMeterLayouts, (std::map<std::string, int32_t>{{"gain", 4}, {"meters", 3}}));
    // Track fields are off: sections 4, 5, 8 and 9 are read and dropped.
    EXPECT_FALSE(parser.m_bFavouriteTrack);
    EXPECT_TRUE(parser.m_vsFavouriteLimitedTracks.empty());
    EXPECT_FALSE(parser.m_bMainOutVolumeSelected);
    EXPECT_EQ(parser.m_sMainOutVolumeUuid, "");
    EXPECT_EQ(parser.m_vsImpulseResponsePaths, std::vector<std::string>{"/ir/a.wav"});
    EXPECT_EQ(parser.m_iImpulseResponseCount, 2);
    EXPECT_EQ(parser.m_viImpulseResponseSizes, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(parser.m_vvfImpulseResponseData, (std::vector<std::vector<float>>{{0.5f, -0.5f}, {1.0f}}));
    EXPECT_EQ(parser.m_iPresetIndex, 4);
    EXPECT_EQ(parser.m_iSection10Value, 12);
    EXPECT_EQ(parser.m_mapParameterFlags, (std::map<int32_t, bool>{{3, false}}));
}

TEST(LegacyChunkParser, TrackFieldsKeepTheirSections)
{
    LegacyChunkWriter w;
    w.Int(1).Line(kComp).Line("").Floats({0.5f}).Int(9).Line("Vocals");
    w.Int(1).Int(1).Int(0).Int(0).Int(0).Blob("");  // fields 7, 8, 9, 13
    // Three counted lists the parser discards: 5; then 2 with "n"; then the pair 3, 4. With one
    // item too few consumed, "u" below would not land in the preset uuid.
    w.Int(1).Int(5).Int(1).Int(2).Line("n").Int(1).Int(3).Int(4);  // field 14
    // The uuid, the dropped int of field 17, then width 1 and height 2.
    w.Line("u").Int(0).Int(1).Int(2);
    w.Tag(0x80000004u).Int(1).Tag(0x80000005u).Int(2).Line("a").Line("b");
    // Sections 6 and 7 are missing: tag 8 is put back twice before section 8 takes it.
    w.Tag(0x80000008u).Int(1).Tag(0x80000009u).Line("vol");
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, true, false);
    ASSERT_TRUE(Parse(parser, w.bytes));
    EXPECT_EQ(parser.m_iTrackNumber, 9);
    EXPECT_EQ(parser.m_sTrackName, "Vocals");
    EXPECT_EQ(parser.m_sPresetUuid, "u");
    EXPECT_EQ(parser.m_iWindowHeight, 2);
    EXPECT_TRUE(parser.m_bFavouriteTrack);
    EXPECT_EQ(parser.m_vsFavouriteLimitedTracks, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parser.m_bMainOutVolumeSelected);
    EXPECT_EQ(parser.m_sMainOutVolumeUuid, "vol");
}

TEST(LegacyChunkParser, SubModuleFields)
{
    LegacyChunkWriter w;
    w.Int(1).Line(kComp).Line("").Floats({});
    w.Int(2).Line("abcd").Line("");  // field 6
    w.Int(1).Int(0).Int(0);          // fields 7, 8
    // The value 6, one map file, the sub-module count 2, one name: the lists need not be as long
    // as the identifier list.
    w.Int(6).Int(1).Line("map").Int(2).Int(1).Line("Sub");  // field 10
    w.Blob("xy").Blob("");  // field 12
    w.Blob("s");            // field 13
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, true);
    ASSERT_TRUE(Parse(parser, w.bytes));
    EXPECT_EQ(parser.m_vsSubModuleIds, (std::vector<std::string>{"abcd", ""}));
    EXPECT_EQ(parser.m_iSubModuleValue, 6);
    EXPECT_EQ(parser.m_vsSubModuleMapFiles, std::vector<std::string>{"map"});
    EXPECT_EQ(parser.m_iSubModuleCount, 2);
    EXPECT_EQ(parser.m_vsSubModuleNames, std::vector<std::string>{"Sub"});
    EXPECT_EQ(parser.m_vvSubModuleChunks, (std::vector<std::string>{"xy", ""}));
    EXPECT_EQ(parser.m_vStoredState, "s");

    // Ending before the sub-module count: the count of identifiers.
    LegacyChunkWriter cut;
    // Ends right after the value 6, so map files, count and names are all missing and 3 comes from
    // the identifiers.
    cut.Int(1).Line(kComp).Line("").Floats({}).Int(3).Line("a").Line("b").Line("c").Int(1).Int(0).Int(0).Int(6);
    CQuorvelLegacyChunkParser short_(kComp, kLegacyChunkVersionText, false, true);
    ASSERT_TRUE(Parse(short_, cut.bytes));
    EXPECT_EQ(short_.m_iSubModuleCount, 3);
    EXPECT_EQ(short_.m_vvSubModuleChunks, (std::vector<std::string>{"", "", ""}));
}

TEST(LegacyChunkParser, ProductNameDecides)
{
    auto comp = Parser(kComp);
    EXPECT_TRUE(Parse(comp, FullChunk()));
    auto deesser = Parser(kDeesser);
    EXPECT_FALSE(Parse(deesser, FullChunk()));
    EXPECT_EQ(deesser.m_sProductName, kDeesser);

    auto other = Parser(kDeesser);
    other.m_bAcceptOtherProduct = true;
    EXPECT_TRUE(Parse(other, FullChunk()));
    EXPECT_EQ(other.m_sProductName, kComp);
    EXPECT_EQ(other.m_iPresetIndex, 4);
    // A name that only starts with ours is another product.
    auto prefix = Parser("Pultavo 1 KRV Mosk Tev");
    EXPECT_FALSE(Parse(prefix, FullChunk()));
}

TEST(LegacyChunkParser, EndingAfterTheValuesKeepsTheCounts)
{
    auto parser = Parser();
    ASSERT_TRUE(Parse(parser, WriteLegacyChunkHead(CompFields()).bytes));
    EXPECT_EQ(parser.m_vfParameterValues.size(), 6u);
    // -1 and not 0, because the end test runs before the read.
    EXPECT_EQ(parser.m_iProgramCount, -1);
    EXPECT_EQ(parser.m_iParameterCount, -1);
    EXPECT_FALSE(parser.m_bBypass);
    EXPECT_TRUE(parser.m_vStoredState.empty());
    EXPECT_EQ(parser.m_iPresetIndex, -1);
}

TEST(LegacyChunkParser, AbsentTagsLeaveEverySectionAbsent)
{
    LegacyChunkWriter w = WriteLegacyChunk(CompFields());
    for (int s = 2; s <= 11; ++s)
        w.Tag(0x80000001u);
    auto parser = Parser();
    ASSERT_TRUE(Parse(parser, w.bytes, Settings(true)));
    EXPECT_EQ(parser.m_iPresetIndex, -1);
    EXPECT_EQ(parser.m_iStateCount, 0);
    EXPECT_TRUE(parser.m_mapStateData.empty());
    EXPECT_TRUE(parser.m_vfExtendedFeatureValues.empty());
    EXPECT_EQ(parser.m_iImpulseResponseCount, 0);
    EXPECT_EQ(parser.m_iSection10Value, -1);
    EXPECT_TRUE(parser.m_mapParameterFlags.empty());
}

TEST(LegacyChunkParser, AnotherTagIsPutBackForALaterSection)
{
    LegacyChunkWriter w = WriteLegacyChunk(CompFields());
    // Sections 2 to 6 each read this tag and put it back; 8 to 11 then find the end of the data.
    w.Tag(0x80000007u).Int(5);
    auto parser = Parser();
    // Section 6's members hold values from before: an unexpected tag resets them.
    parser.m_iImpulseResponseCount = 9;
    parser.m_vsImpulseResponsePaths = {"old"};
    ASSERT_TRUE(Parse(parser, w.bytes));
    EXPECT_EQ(parser.m_iPresetIndex, 5);
    EXPECT_EQ(parser.m_iStateCount, 0);
    EXPECT_EQ(parser.m_iImpulseResponseCount, 0);
    EXPECT_TRUE(parser.m_vsImpulseResponsePaths.empty());
    EXPECT_TRUE(parser.m_vvfImpulseResponseData.empty());
}

TEST(LegacyChunkParser, SettingsSkippedWithoutTheSubPluginFlag)
{
    LegacyChunkWriter w = WriteLegacyChunk(CompFields());
    // A complete section 3, so preset index 8 comes out below only if its ints, 3 floats and
    // layout were consumed although nothing is kept.
    w.Tag(0x80000003u).Int(0).Int(1).Int(1).Int(1).Floats({0.1f, 0.2f, 0.3f}).Int(1).Line("m").Int(7);
    w.Tag(0x80000007u).Int(8);
    auto parser = Parser();
    ASSERT_TRUE(Parse(parser, w.bytes, Settings(false)));
    EXPECT_TRUE(parser.m_vfExtendedFeatureValues.empty());
    EXPECT_EQ(parser.m_vbPanelVisibility, (std::array<bool, 3>{false, false, false}));
    EXPECT_TRUE(parser.m_mapMeterLayouts.empty());
    EXPECT_EQ(parser.m_iPresetIndex, 8);
}

TEST(LegacyChunkParser, SkippingTrailingSectionsStopsAfterTheStoredState)
{
    auto parser = Parser();
    // With the option on, Parse returns before the uuid, so window size and sections keep their
    // defaults.
    parser.m_bSkipTrailingSections = true;
    ASSERT_TRUE(Parse(parser, FullChunk(), Settings(true, 3)));
    EXPECT_EQ(parser.m_vStoredState.size(), 4u);
    EXPECT_EQ(parser.m_sPresetUuid, "");
    EXPECT_EQ(parser.m_iWindowWidth, 0);
    EXPECT_EQ(parser.m_iWindowHeight, 0);
    EXPECT_EQ(parser.m_iStateCount, 0);
}

TEST(LegacyChunkParser, NoSlotsDropsTheStateData)
{
    auto parser = Parser();
    ASSERT_TRUE(Parse(parser, FullChunk(), Settings(true, 0)));
    EXPECT_EQ(parser.m_iStateCount, 0);
    EXPECT_EQ(parser.m_iActiveState, 0);
    EXPECT_TRUE(parser.m_mapStateData.empty());
    EXPECT_EQ(parser.m_iPresetIndex, 4);  // the sections after it still read
}

TEST(LegacyChunkParser, EveryTruncationParses)
{
    const std::string full = FullChunk();
    // Runs from the empty chunk to the full one, so the cut falls once at each byte, inside ints,
    // lines and tags too.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        auto parser = Parser();
        // ReadLine delivers an unfinished line, so the 27-character name matches from 4 + 27 = 31
        // bytes on, its newline not yet there.
        const bool ok = Parse(parser, full.substr(0, n), Settings(true, 3));
        // The product line is complete from 4 + name + newline on.
        EXPECT_EQ(ok, n >= 4 + std::strlen(kComp)) << n;
        EXPECT_LE(parser.m_vfParameterValues.size(), 6u);
        EXPECT_LE(parser.m_mapStateData.size(), 3u);
    }
}

// A chunk's counts bounded by its bytes: at once, nothing longer than the chunk.
TEST(LegacyChunkParser, HugeCountsAreBoundedByTheBytesLeft)
{
    LegacyChunkWriter w;
    w.Int(1).Line(kComp).Line("");
    while (w.bytes.size() < 1024)
        w.Int(0x7FFFFFFF);
    // 33 bytes of head plus ints of 4 end at 1025, so the last int is cut.
    w.bytes.resize(1024);
    for (bool tracks : {false, true}) {
        for (bool subs : {false, true}) {
            CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, tracks, subs);
            ASSERT_TRUE(Parse(parser, w.bytes, Settings(true, 3)));
            // Exactly 246 here: 37 bytes are used up after the count, and the 987 left divided by
            // 4 give 246.
            EXPECT_LE(parser.m_vfParameterValues.size(), 1024u);
            EXPECT_LE(parser.m_vsSubModuleIds.size(), 1024u);
            EXPECT_LE(parser.m_vvSubModuleChunks.size(), 1024u);
            EXPECT_LE(parser.m_vStoredState.size(), 1024u);
        }
    }

    // The same counts in the sections.
    LegacyChunkWriter s = WriteLegacyChunk(CompFields());
    // The first state claims all the ints left; the states after it are read past the end and come
    // out empty, yet each still makes an entry.
    s.Tag(0x80000002u).Int(0x7FFFFFFF).Int(0).Int(0x7FFFFFFF);
    while (s.bytes.size() < 1024)
        s.Int(0x7FFFFFFF);
    auto parser = Parser();
    ASSERT_TRUE(Parse(parser, s.bytes, Settings(true, 3)));
    EXPECT_LE(parser.m_mapStateData.size(), 1024u);
    for (const auto& [i, data] : parser.m_mapStateData)
        EXPECT_LE(data.size(), 1024u);

    for (uint32_t tag : {0x80000003u, 0x80000005u, 0x80000006u, 0x8000000Bu}) {
        LegacyChunkWriter t = WriteLegacyChunk(CompFields());
        t.Tag(tag);
        while (t.bytes.size() < 1024)
            t.Int(0x7FFFFFFF);
        CQuorvelLegacyChunkParser p(kComp, kLegacyChunkVersionText, true, true);
        ASSERT_TRUE(Parse(p, t.bytes, Settings(true, 3)));
        EXPECT_LE(p.m_vfExtendedFeatureValues.size(), 1024u);
        EXPECT_LE(p.m_mapMeterLayouts.size(), 1024u);
        EXPECT_LE(p.m_vsFavouriteLimitedTracks.size(), 1024u);
        EXPECT_LE(p.m_vsImpulseResponsePaths.size(), 1024u);
        EXPECT_LE(p.m_vvfImpulseResponseData.size(), 1024u);
        for (const auto& data : p.m_vvfImpulseResponseData)
            EXPECT_LE(data.size(), 1024u);
        EXPECT_LE(p.m_mapParameterFlags.size(), 1024u);
    }
}

TEST(LegacyChunkParser, SeededMutationsNeverCrash)
{
    const std::string full = FullChunk();
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(35);
    for (int round = 0; round < 4000; ++round) {
        std::string bytes = full;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // Needs at least one byte for the modulo, which is why an emptied chunk is refilled
            // below.
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.erase(at, 1 + random() % 8);
                break;
            default:
                // Shifts the rest of the chunk by one byte, so that ints and tags behind it are
                // read across their borders; 0x80 and 0xFF have the top bit set and can make
                // counts negative.
                bytes.insert(at, 1, static_cast<char>(random() & 1 ? 0xFF : 0x80));
                break;
            }
            if (bytes.empty())
                bytes = full;
        }
        // Periods 2, 3 and 5 (the last in Settings below) combine the three switches in all eight
        // ways within 30 rounds.
        CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, round % 2 == 0, round % 3 == 0);
        // Otherwise an edit inside the name would end the round before the fields are read.
        parser.m_bAcceptOtherProduct = true;
        Parse(parser, bytes, Settings(round % 5 != 0, 3));
        EXPECT_LE(parser.m_vfParameterValues.size(), bytes.size());
        EXPECT_LE(parser.m_mapStateData.size(), bytes.size());
    }
}

}  // namespace
