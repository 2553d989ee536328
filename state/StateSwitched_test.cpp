// What the switched-on tree turns on in the project state: the legacy chunk
// reader inflates zlib-packed chunks, reads external parameters (field 11)
// and MIDI assignments (field 15) and clears the standard map file of a slot
// without identifier; applying a process state always opens and closes the
// restoring bracket. In the deliverables' build none of it happens.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "state/CQuorvelLegacyChunkParser.h"
#include "state/ProcessStateApply.h"
#include "state/testing/FakeStateModel.h"
#include "state/testing/LegacyChunkWriter.h"

using QuorvelStateTest::LegacyChunkExtras;
using QuorvelStateTest::LegacyChunkFields;
using QuorvelStateTest::PackLegacyChunk;
using QuorvelStateTest::WriteLegacyChunk;

namespace {

const char* const kComp = "Pultavo 1 KRV Mosk Tev Comp";

LegacyChunkFields Fields()
{
    LegacyChunkFields f;
    f.product = kComp;
    f.values = {0.1f, 0.2f, 0.3f, 0.4f};
    f.programs = 1;
    f.parameters = 4;
    f.storedState = "state";
    f.presetUuid = "legacy-uuid";
    f.width = 640;
    f.height = 360;
    return f;
}

LegacyChunkExtras Extras()
{
    LegacyChunkExtras x;
    x.externalCount = 2;
    x.external = {3, 1};
    x.midi = {{2, 7, true, 0.25f, 0.75f}, {0, 9, false, 0.0f, 1.0f}, {2, 11, false, 0.1f, 0.9f}};
    return x;
}

struct Parsed {
    bool ok;
    std::unique_ptr<CQuorvelLegacyChunkParser> parser;
};

Parsed Parse(const std::string& bytes, bool subModules = false)
{
    auto parser = std::make_unique<CQuorvelLegacyChunkParser>(kComp, kLegacyChunkVersionText, false, subModules);
    const bool ok = parser->Parse(bytes.data(), static_cast<int32_t>(bytes.size()), PluginFormatSettings());
    return {ok, std::move(parser)};
}

TEST(StateSwitched, FieldsElevenAndFifteenAreRead)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "fields 11 and 15 are not read in this build";
    const Parsed read = Parse(WriteLegacyChunk(Fields(), Extras()).bytes);
    ASSERT_TRUE(read.ok);
    const CQuorvelLegacyChunkParser& p = *read.parser;
    EXPECT_EQ(p.m_iExternalParameterCount, 2);
    EXPECT_EQ(p.m_viExternalParameters, (std::vector<int32_t>{3, 1}));
    // A later record of one parameter replaces the earlier.
    ASSERT_EQ(p.m_mapMidiAssignments.size(), 2u);
    EXPECT_EQ(p.m_mapMidiAssignments.at(2).controller, 11);
    EXPECT_FALSE(p.m_mapMidiAssignments.at(2).invert);
    EXPECT_FLOAT_EQ(p.m_mapMidiAssignments.at(2).rangeStart, 0.1f);
    EXPECT_EQ(p.m_mapMidiAssignments.at(0).controller, 9);
    // The fields after them still sit where they belong.
    EXPECT_EQ(p.m_vStoredState, "state");
    EXPECT_EQ(p.m_sPresetUuid, "legacy-uuid");
    EXPECT_EQ(p.m_iWindowWidth, 640);
    EXPECT_EQ(p.m_iWindowHeight, 360);
}

// The sub-plug-in chunk converter turns both options off: the chunk then
// reads as one without fields 11 and 15.
TEST(StateSwitched, TheOptionsStillLeaveFieldsElevenAndFifteenOut)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "fields 11 and 15 are not read in this build";
    const std::string plain = WriteLegacyChunk(Fields()).bytes;
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, false);
    parser.m_bReadExternalParameters = false;
    parser.m_bReadMidiAssignments = false;
    ASSERT_TRUE(parser.Parse(plain.data(), static_cast<int32_t>(plain.size()), PluginFormatSettings()));
    EXPECT_EQ(parser.m_iExternalParameterCount, -1);
    EXPECT_TRUE(parser.m_mapMidiAssignments.empty());
    EXPECT_EQ(parser.m_vStoredState, "state");
    EXPECT_EQ(parser.m_sPresetUuid, "legacy-uuid");
}

TEST(StateSwitched, APackedChunkReadsAsTheChunkItHolds)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "packed chunks are not inflated in this build";
    const std::string plain = WriteLegacyChunk(Fields(), Extras()).bytes;
    const Parsed packed = Parse(PackLegacyChunk(plain));
    ASSERT_TRUE(packed.ok);
    EXPECT_EQ(packed.parser->m_vfParameterValues, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(packed.parser->m_sPresetUuid, "legacy-uuid");
    EXPECT_EQ(packed.parser->m_viExternalParameters, (std::vector<int32_t>{3, 1}));
}

TEST(StateSwitched, APackedChunkThatDoesNotInflateIsReadAsItStands)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "packed chunks are not inflated in this build";
    const std::string plain = WriteLegacyChunk(Fields(), Extras()).bytes;
    std::string damaged = PackLegacyChunk(plain);
    damaged[14] = static_cast<char>(damaged[14] ^ 0x5A);
    std::string oversized = PackLegacyChunk(plain);
    oversized[7] = 0x7F;  // a size no chunk may have
    for (const std::string& bytes : {damaged, oversized, std::string("zlib\x10\0\0\0", 8)}) {
        // As it stands the chunk names no product: refused, nothing else.
        EXPECT_FALSE(Parse(bytes).ok);
    }
}

TEST(StateSwitched, TheStandardMapFileOfASlotWithoutIdentifierIsCleared)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "standard map files are kept in this build";
    LegacyChunkExtras x = Extras();
    x.subModules = true;
    x.ids = {"", "abcd", ""};
    x.mapFiles = {"<standard>", "<standard>", "Map"};
    x.subModuleCount = 3;
    x.names = {"a", "b", "c"};
    x.chunks = {"", "chunk-b", ""};
    const Parsed read = Parse(WriteLegacyChunk(Fields(), x).bytes, true);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.parser->m_vsSubModuleMapFiles, (std::vector<std::string>{"", "<standard>", "Map"}));
    EXPECT_EQ(read.parser->m_vvSubModuleChunks, (std::vector<std::string>{"", "chunk-b", ""}));
    EXPECT_EQ(read.parser->m_viExternalParameters, (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(read.parser->m_sPresetUuid, "legacy-uuid");
}

// Switched on, the bracket opens and closes around every apply, also when
// neither the model nor the state holds stored-state bytes.
TEST(StateSwitched, TheRestoringBracketAlwaysOpensAndCloses)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "the bracket follows the stored state in this build";
    const std::string kWords("\x01\0\0\0\x02\0\0\0", 8);
    for (const auto& [before, saved] : {std::pair<std::string, std::string>{"", ""}, {"", kWords}, {kWords, ""}}) {
        QuorvelStateTest::FakeStateModel model{4, 2};
        model.storedState = before;
        ProcessDetailsRecord details;
        details.num_params = 4;
        details.stored_state = saved;
        ApplyProcessDetails(details, model);
        EXPECT_EQ(model.bracket, (std::vector<std::string>{"restoring 1", "commit", "restoring 0"}))
            << before.size() << " " << saved.size();
    }
}

}  // namespace
