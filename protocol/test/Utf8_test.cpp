// A text field holding invalid UTF-8 fails the parse of the whole message;
// bytes fields take any bytes.

#include "protocol/test/WireTestSupport.h"

#include "Quorvel.Data.LegacyPreset.pb.h"

namespace {

using QuorvelWireTest::Bytes;

// Checks how string and bytes fields treat arbitrary bytes. Each row names a message type and
// gives its wire bytes in the notation that Bytes() decodes, hex pairs with quoted text in
// between. The first test expects the parse to fail; the second expects it to succeed and the same
// bytes to come out when written again. The last test sets a field through a generated class and
// looks only at the writing side.
struct Case
{
    const char* szType;
    const char* szWire;
};

TEST(Utf8, InvalidTextFailsTheParse)
{
    // C3 28 is a lead byte without its continuation; FF never occurs in UTF-8.
    const Case cases[] = {
        {"Quorvel.Interface.Hub.Message", "22 05 0A 03 'a' C3 28"},  // Any.type_url
        {"Quorvel.Command.Plugin.LoadPreset", "0A 02 C3 28"},
        {"Quorvel.Command.Plugin.PresetOp", "1A 04 0A 02 C3 28"},
        {"Quorvel.Command.Plugin.DecodeQPTFile", "0A 01 FF"},
        {"Quorvel.Command.Plugin.LoadSubplugin", "1A 01 FF"},
        {"Quorvel.Data.LoadedSubplugin.LoadedSubplugin", "22 01 FF"},
        {"Quorvel.Data.Chunk.HostChunk", "0A 02 C3 28"},
        {"Quorvel.Data.Chunk.HostChunk", "32 01 FF"},
        {"Quorvel.Data.Snapshot.Snapshot", "12 01 FF"},
        // nested three levels down: still the whole message fails
        {"Quorvel.Data.Snapshot.Snapshot", "0A 07 12 05 0A 03 1A 01 FF"},
        {"Quorvel.Data.TarnelExtensions.TarnelExtensions", "2A 01 FF"},
        {"Quorvel.Data.PluginSettings.PluginSettings", "42 03 0A 01 FF"},
        {"Quorvel.Data.ParameterMapping.MacroMetadata", "0A 01 FF"},
        {"Quorvel.Data.Preset.PresetMetadata", "52 01 FF"},
        {"Quorvel.Data.Preset.ImageData", "0A 03 12 01 FF"},  // map value
        {"Quorvel.Data.PluginInfo.PluginMetadata", "42 01 FF"},
        {"Quorvel.Data.LegacyPreset.Preset", "82 01 01 FF"},  // UUID
        {"Quorvel.Data.LegacyPreset.Preset", "6A 01 FF"},     // Tags
        {"Quorvel.File.LegacyPreset.PresetFile", "22 03 0A 01 FF"},  // map key
        {"Quorvel.File.QCMap.PluginPagetable", "2A 01 FF"},
        {"Quorvel.File.QGF.Image", "52 01 FF"},
        {"Quorvel.Data.Build.Dependant", "2A 01 FF"},
        {"Quorvel.Test.TestSuite", "2A 03 0A 01 FF"},
        {"Quorvel.Test.TestCase", "42 01 FF"},
        {"Quorvel.Data.Test.Command", "1A 01 FF"},
        {"Quorvel.Data.Test.Log", "0A 01 FF"},
        {"Quorvel.Data.Storefront.product", "82 01 01 FF"},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<google::protobuf::Message> m = QuorvelWireTest::NewMessage(c.szType);
        ASSERT_NE(m, nullptr) << c.szType;
        // A wrong length would also fail the parse and hide what is being tested, so each row's
        // lengths have to fit. In 82 01 01 FF, 82 01 is the tag (130 = 16 * 8 + 2, field 16 with a
        // length), 01 the length and FF the text.
        EXPECT_FALSE(m->ParseFromString(Bytes(c.szWire))) << c.szType << " <- " << c.szWire;
    }
}

TEST(Utf8, BytesFieldsTakeAnyBytes)
{
    // The Hub row is field 5, payload_bin; the same C3 28 inside the type_url of field 4 fails in
    // the test above.
    const Case cases[] = {
        {"Quorvel.Interface.Hub.Message", "2A 02 C3 28"},
        {"Quorvel.Command.Plugin.SetDefaultValuesFromChunk", "0A 01 FF"},
        {"Quorvel.Data.Chunk.HostChunk", "2A 02 C3 28"},
        {"Quorvel.Data.ProcessState.ProcessDetails", "1A 01 FF"},
        {"Quorvel.Data.VST3Persistence.State", "0A 01 FF 12 01 FF"},
        {"Quorvel.Data.LegacyPreset.Preset", "A2 01 01 FF"},
        {"Quorvel.Data.LegacyPreset.Submodule", "32 01 FF"},
        {"Quorvel.File.QPT.QPT", "2A 01 FF"},
        {"Quorvel.File.QGF.Image", "4A 01 FF"},
        {"Quorvel.Data.Test.Screenshot", "0A 01 FF"},
        {"Quorvel.Data.Multistate.Multistate", "3A 01 FF"},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<google::protobuf::Message> m = QuorvelWireTest::NewMessage(c.szType);
        ASSERT_NE(m, nullptr) << c.szType;
        EXPECT_TRUE(m->ParseFromString(Bytes(c.szWire))) << c.szType << " <- " << c.szWire;
        // Equal bytes can be expected because the rows list their fields in number order with the
        // shortest lengths, as the writer does.
        EXPECT_EQ(m->SerializeAsString(), Bytes(c.szWire)) << c.szType;
    }
}

TEST(Utf8, WritingInvalidTextStillWritesTheBytes)
{
    Quorvel::Data::LegacyPreset::Preset preset;
    // Neither the setter nor serialising stops on bad text, so a message can be written that the
    // parser then refuses, as the UUID row above shows.
    preset.set_uuid(std::string("\xC3\x28", 2));
    EXPECT_EQ(preset.SerializeAsString(), Bytes("82 01 02 C3 28"));
}

} // namespace
