/*
 * Checks the conversion from outside: legacy chunks are written with the test writer, converted,
 * and decoded again layer by layer. The fixture swaps its own identifiers into the process-wide
 * table for each test, so the special cases can be reached by id. Legacy and WithSubModules supply
 * the input, Convert fixes the name and version, and Decode checks the envelope before handing out
 * the inner message. The cases cover unchanged bytes, metadata, parameter counts, sub-modules,
 * impulse responses and repeatability.
 */
#include "state/SubPluginChunkConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quorvel.Data.Chunk.pb.h"
#include "Quorvel.Data.LoadIRChunk.pb.h"
#include "state/HostChunk.h"
#include "state/testing/LegacyChunkWriter.h"

namespace {

using QuorvelStateTest::LegacyChunkFields;
using QuorvelStateTest::LegacyChunkWriter;
using QuorvelStateTest::WriteLegacyChunk;
namespace Chunk = Quorvel::Data::Chunk;

// Identifiers of the tests' own, in place of the process-wide placeholders.
class SubPluginChunkConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table outlives the test, so it is copied before being changed and TearDown puts the
        // copy back; otherwise these ids would leak into later tests in the same process.
        m_Saved = GetSubPluginChunkIdentifiers();
        SubPluginChunkIdentifiers& ids = GetSubPluginChunkIdentifiers();
        ids.passThroughIds = {"XoTh", "{0123ABCD-4567-89EF-0123-456789ABCDEF}"};
        ids.passThroughNames = {"Other Maker Reverb"};
        ids.sixParameterId = "Six6";
        ids.supersededId = "OldA";
        ids.successorId = "NewB";
    }
    void TearDown() override { GetSubPluginChunkIdentifiers() = m_Saved; }

    SubPluginChunkIdentifiers m_Saved;
};

// A minimal legacy chunk from a product other than this module's. The stored state has a zero byte
// in the middle, and the explicit length 3 keeps it, so a conversion that treated it as a C string
// would show.
std::string Legacy(const std::vector<float>& values)
{
    LegacyChunkFields f;
    f.product = "Some Older Product";
    f.values = values;
    f.storedState = std::string("\x01\x00\x02", 3);
    return WriteLegacyChunk(f).bytes;
}

// The two layers of a result: the envelope, and the message parsed from its data field.
struct Converted {
    Chunk::HostChunk envelope;
    Chunk::InternalChunk internal;
};

// Uses EXPECT rather than ASSERT because the fatal macros return without a value and so need a
// void function. After a failure the caller goes on with whatever was parsed.
Converted Decode(const std::string& bytes)
{
    Converted c;
    EXPECT_TRUE(c.envelope.ParseFromString(bytes));
    EXPECT_EQ(c.envelope.identifier(), kHostChunkIdentifier);
    EXPECT_EQ(c.envelope.data_compression(), Chunk::HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_NONE);
    EXPECT_TRUE(c.internal.ParseFromString(c.envelope.data()));
    return c;
}

// Name and version are the same for every call, so differences between results come from the
// chunk, the id or the two flags.
std::string Convert(const std::string& chunk, const std::string& id, bool hostsSubModules = false,
                    bool skipTrailing = false)
{
    return ConvertSubPluginChunk(chunk, hostsSubModules, id, "Sub Name", "1.2.3", skipTrailing);
}

TEST_F(SubPluginChunkConvert, ACurrentHostChunkAndOtherMakersChunksPassByteForByte)
{
    // The content is no real inner chunk and the compression field says Zstandard. Coming back
    // unchanged shows that the envelope's identifier decides alone, before any id is looked at and
    // without opening the data.
    Chunk::HostChunk current = MakeHostChunk();
    current.set_data("whatever is inside");
    current.set_data_compression(Chunk::HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD);
    const std::string bytes = current.SerializeAsString();
    // Includes the six-parameter and the superseded id: a current chunk is neither padded nor
    // relabelled.
    for (const char* id : {"abcd", "Six6", "OldA", "XoTh"})
        EXPECT_EQ(Convert(bytes, id), bytes) << id;

    // These bytes are no envelope, so here it is the id sets that let them pass; the last id is
    // found in the set of names.
    const std::string legacy = Legacy({0.5f});
    for (const char* id : {"XoTh", "{0123ABCD-4567-89EF-0123-456789ABCDEF}", "Other Maker Reverb"})
        EXPECT_EQ(Convert(legacy, id), legacy) << id;
    // Membership is exact: another letter case is converted.
    for (const char* id : {"xoth", "other maker reverb"})
        EXPECT_NE(Convert(legacy, id), legacy) << id;

    // An envelope with another identifier is read as a legacy chunk.
    Chunk::HostChunk foreign = current;
    // Only the identifier differs from the chunk that passed above, so the different outcome rests
    // on it.
    foreign.set_identifier(std::string(36, 'A'));
    EXPECT_NE(Convert(foreign.SerializeAsString(), "abcd"), foreign.SerializeAsString());
}

TEST_F(SubPluginChunkConvert, ALegacyChunkBecomesOneUncompressedSnapshotWithItsMetadata)
{
    const Converted c = Decode(Convert(Legacy({0.1f, 0.2f, 0.3f}), "abcd"));
    ASSERT_EQ(c.internal.states_size(), 1);
    EXPECT_EQ(c.internal.active_plugin_state(), 0);
    // This and the plug-in settings below are never filled by the rebuild and have to stay unset.
    EXPECT_EQ(c.internal.visited_size(), 0);
    EXPECT_FALSE(c.internal.has_plugin_settings());
    const auto& state = c.internal.states(0);
    EXPECT_EQ(state.preset_uuid(), "");
    EXPECT_FALSE(state.process_state().has_project_specific());
    const auto& details = state.process_state().process_details();
    ASSERT_EQ(details.parameters_size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(details.parameters(i).index(), i);
        // The inputs are 0.1, 0.2 and 0.3, so the value at index i is 0.1 times i + 1.
        EXPECT_FLOAT_EQ(details.parameters(i).value(), 0.1f * static_cast<float>(i + 1));
        EXPECT_EQ(details.parameters(i).name(), "");
    }
    EXPECT_EQ(details.num_params(), 3);
    EXPECT_EQ(details.stored_state(), std::string("\x01\x00\x02", 3));
    EXPECT_FALSE(details.bypass());
    // The rebuild does not set a program, so the record's own initial value of -1 comes through.
    EXPECT_EQ(details.active_program(), -1);
    EXPECT_FALSE(details.translated_from_old_format());
    EXPECT_FALSE(details.has_qsx_host_details());
    const auto& meta = c.internal.plugin_metadata();
    EXPECT_EQ(meta.id(), "abcd");
    EXPECT_EQ(meta.name(), "Sub Name");
    EXPECT_EQ(meta.version(), "1.2.3");
    EXPECT_EQ(meta.revision(), "N/A");
    EXPECT_EQ(meta.format(), 1);
    EXPECT_EQ(meta.project_name(), "");

    // Bytes the reader cannot read still give one empty, labelled snapshot.
    const Converted empty = Decode(Convert("", "abcd"));
    ASSERT_EQ(empty.internal.states_size(), 1);
    EXPECT_EQ(empty.internal.states(0).process_state().process_details().parameters_size(), 0);
    EXPECT_EQ(empty.internal.plugin_metadata().id(), "abcd");
}

TEST_F(SubPluginChunkConvert, TheSixParameterIdentifierAlwaysGivesSix)
{
    // Too few values: the four real ones keep their indexes and two fillers follow, marked by -1
    // in both index and value.
    const Converted four = Decode(Convert(Legacy({0.1f, 0.2f, 0.3f, 0.4f}), "Six6"));
    const auto& d4 = four.internal.states(0).process_state().process_details();
    ASSERT_EQ(d4.parameters_size(), 6);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d4.parameters(i).index(), i);
    for (int i = 4; i < 6; ++i) {
        EXPECT_EQ(d4.parameters(i).index(), -1);
        EXPECT_FLOAT_EQ(d4.parameters(i).value(), -1.0f);
    }
    EXPECT_EQ(d4.num_params(), 6);

    // Too many values: each value equals its index, so the last one kept must be 5. It arrives as
    // 5.0, which also shows that the conversion does not clamp values to 0...1.
    const Converted eight = Decode(Convert(Legacy({0, 1, 2, 3, 4, 5, 6, 7}), "Six6"));
    const auto& d8 = eight.internal.states(0).process_state().process_details();
    ASSERT_EQ(d8.parameters_size(), 6);
    EXPECT_EQ(d8.parameters(5).index(), 5);
    EXPECT_FLOAT_EQ(d8.parameters(5).value(), 5.0f);
    EXPECT_EQ(d8.num_params(), 6);
}

// Fields of a module that hosts sub-modules: their identifiers, map files,
// names and chunks come between the values and the stored state.
std::string WithSubModules(const std::vector<std::string>& ids, const std::vector<std::string>& mapFiles)
{
    // Written field by field because the reader takes them strictly in sequence. Ids and map files
    // carry separate counts, so a test can give fewer files than ids.
    LegacyChunkWriter w;
    w.Int(3).Line("Host Product").Line("").Floats({0.5f});
    w.Int(static_cast<int32_t>(ids.size()));
    for (const std::string& id : ids)
        w.Line(id);
    w.Int(-1).Int(-1).Int(0);  // programs, parameters, bypass
    w.Int(7).Int(static_cast<int32_t>(mapFiles.size()));
    for (const std::string& file : mapFiles)
        w.Line(file);
    w.Int(static_cast<int32_t>(ids.size())).Int(0);  // sub-module count, no names
    // One chunk per id, matching the sub-module count written just before.
    for (std::size_t i = 0; i < ids.size(); ++i)
        w.Blob("sub");
    w.Blob("");  // stored state
    w.Line("uuid").Int(0).Int(0).Int(0);
    return w.bytes;
}

TEST_F(SubPluginChunkConvert, SubModulesGetPageTablesAndASupersededIdItsSuccessor)
{
    // Three ids but one map file, and the superseded id appears twice: as the plug-in itself and
    // as its third sub-module.
    const std::string legacy = WithSubModules({"Sub1", "Sub2", "OldA"}, {"table.map"});
    const Converted c = Decode(Convert(legacy, "OldA", true));
    // Only the plug-in's own label changes to the successor; the sub-module list below still
    // expects OldA.
    EXPECT_EQ(c.internal.plugin_metadata().id(), "NewB");
    const auto& host = c.internal.states(0).process_state().process_details().qsx_host_details();
    ASSERT_EQ(host.sub_plugins_size(), 3);
    const char* pageTables[] = {"table.map", "<standard>", "<standard>"};
    const char* ids[] = {"Sub1", "Sub2", "OldA"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.sub_plugins(i).subplugin_index(), i);
        EXPECT_EQ(host.sub_plugins(i).plugin_id(), ids[i]);
        EXPECT_EQ(host.sub_plugins(i).pagetable(), pageTables[i]);
        // The input held "sub" for each of them; the conversion does not carry these chunks over.
        EXPECT_EQ(host.sub_plugins(i).subplugin_chunk(), "");
    }
    EXPECT_EQ(host.external_parameters_size(), 0);
    EXPECT_EQ(host.collection_id(), 0);
}

TEST_F(SubPluginChunkConvert, ImpulseResponseEntriesBecomeTheLoadersData)
{
    LegacyChunkFields f;
    f.product = "Some Older Product";
    f.values = {0.5f};
    LegacyChunkWriter w = WriteLegacyChunk(f);
    // The section is appended behind the regular fields: one path, then the entry count, one size
    // per entry, and the samples in a single run.
    w.Tag(0x80000006u).Int(1).Line("/irs/hall.wav");
    w.Int(2).Int(3).Int(0);          // two entries: three samples, none
    w.Float(0.5f).Float(-0.25f).Float(1.0f);

    const Converted c = Decode(Convert(w.bytes, "abcd"));
    const auto& state = c.internal.states(0).process_state();
    ASSERT_TRUE(state.has_project_specific());
    Quorvel::Data::LoadIRChunk::LoadIRChunk ir;
    ASSERT_TRUE(state.project_specific().UnpackTo(&ir));
    EXPECT_EQ(std::vector<std::string>(ir.data().custom_paths().begin(), ir.data().custom_paths().end()),
              std::vector<std::string>{"/irs/hall.wav"});
    // The count, the sizes and the sample lists must agree: two entries, sizes 3 and 0, two lists.
    EXPECT_EQ(ir.data().nr_data_entries(), 2);
    EXPECT_EQ(std::vector<int>(ir.data().data_entries_size().begin(), ir.data().data_entries_size().end()),
              (std::vector<int>{3, 0}));
    ASSERT_EQ(ir.data().custom_data_size(), 2);
    EXPECT_EQ(std::vector<float>(ir.data().custom_data(0).data().begin(), ir.data().custom_data(0).data().end()),
              (std::vector<float>{0.5f, -0.25f, 1.0f}));
    // The entry without samples still has its list, so list and size share an index.
    EXPECT_EQ(ir.data().custom_data(1).data_size(), 0);

    // The trailing sections skipped: no impulse responses.
    const Converted skipped = Decode(Convert(w.bytes, "abcd", false, true));
    // The bytes are the same as above, so only the skip flag can have removed the data.
    EXPECT_FALSE(skipped.internal.states(0).process_state().has_project_specific());
}

TEST_F(SubPluginChunkConvert, TwoConversionsDifferInTheUuidOnly)
{
    const std::string legacy = Legacy({0.1f, 0.9f});
    Chunk::HostChunk a, b;
    ASSERT_TRUE(a.ParseFromString(Convert(legacy, "abcd")));
    ASSERT_TRUE(b.ParseFromString(Convert(legacy, "abcd")));
    // Each rebuild gets a fresh envelope uuid. With it cleared, comparing the serialised bytes
    // covers all other fields at once.
    EXPECT_NE(a.uuid(), b.uuid());
    a.clear_uuid();
    b.clear_uuid();
    EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
}

}  // namespace
