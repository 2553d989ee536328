// Every file, message and enum of the schema resolves by full name in the
// generated pool of a binary that references none of them, with the file and
// declaration order the formats rely on.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;

// Compares the protobuf descriptors linked into the test binary with tables written out by hand.
// Each lookup goes through Pool(), and Files() is shared by the three tests that walk the schema
// file by file; the other tests name their messages directly. Nothing is parsed or serialised, and
// no test changes state, so they can run in any order. A file added to the schema goes unnoticed
// until it gets a row in Files(), while a changed import, message or order in a listed file fails
// at once.
const DescriptorPool& Pool()
{
    // The pool belongs to the protobuf library and is shared by the whole process, so the
    // reference stays valid and nothing here frees it. Generated code registers its files during
    // static initialisation. A linker may drop an unreferenced object file from a static library;
    // its schema file is then missing here and the lookups return null.
    return *DescriptorPool::generated_pool();
}

// One expected schema file. The vectors are compared whole with the descriptor, so an empty one
// means the file must declare none of that kind, not that the check is skipped.
struct FileCase
{
    const char* szFile;
    // Joined with a dot to a message or enum name to form its full name. It can't be worked out
    // from szFile: Quorvel.File.ProgramFile.proto has the package Quorvel.File.Default, and many
    // files share Quorvel.Command.Plugin.
    const char* szPackage;
    // Direct imports in the order the file lists them, the library's own google/protobuf files
    // included. Imports of imports don't belong here: the Snapshot row lists ProcessState alone,
    // though ProcessState itself imports four files.
    std::vector<std::string> vImports;
    std::vector<std::string> vMessages;  // top level, in declaration order
    std::vector<std::string> vEnums;     // top level, in declaration order
};

// Hands out one table by reference, so the tests that loop over it check the same rows. The order
// of the rows has no effect, since each is found by name, but the order inside a row's vectors
// does.
const std::vector<FileCase>& Files()
{
    // Built on the first call and kept until the program ends. Names must match the schema letter
    // for letter, as in SetupStreaminGUI. Simple names repeat between rows, such as Parameter in
    // ProcessState, PluginInfo and LegacyPreset; the package keeps them apart.
    static const std::vector<FileCase> files = {
        {"Quorvel.Interface.Hub.proto", "Quorvel.Interface.Hub", {"google/protobuf/any.proto"}, {"Message"}, {}},
        {"Quorvel.Command.Plugin.proto", "Quorvel.Command.Plugin", {"Quorvel.Data.LegacyPreset.proto"},
         {"DefeatAutoMakeUp", "HubNotify", "EnablePresetManager", "LoadPreset", "SavePreset", "DeletePreset",
          "RequestPresetList", "PresetOp", "PresetList"},
         {}},
        {"Quorvel.Command.Plugin.CopiedSnapshot.proto", "Quorvel.Command.Plugin", {}, {"CopiedSnapshot"}, {}},
        {"Quorvel.Command.Plugin.DefaultProgram.proto", "Quorvel.Command.Plugin",
         {"Quorvel.Data.LegacyPreset.proto"}, {"DefaultProgram"}, {}},
        {"Quorvel.Command.Plugin.SetProcessState.proto", "Quorvel.Command.Plugin",
         {"Quorvel.Data.ProcessState.proto"}, {"SetProcessState"}, {}},
        {"Quorvel.Command.Plugin.SetDefaultValuesFromChunk.proto", "Quorvel.Command.Plugin", {},
         {"SetDefaultValuesFromChunk"}, {}},
        {"Quorvel.Command.Plugin.PresetChanged.proto", "Quorvel.Command.Plugin", {}, {"PresetChanged"}, {}},
        {"Quorvel.Command.Plugin.DecodeQPTFile.proto", "Quorvel.Command.Plugin",
         {"Quorvel.Data.Preset.proto", "Quorvel.File.QPT.proto"}, {"Answer", "DecodeQPTFile"}, {}},
        {"Quorvel.Command.Plugin.PrintParam.proto", "Quorvel.Command.Plugin", {}, {"PrintParam"}, {}},
        {"Quorvel.Command.Plugin.ProjectSpecificData.proto", "Quorvel.Command.Plugin",
         {"google/protobuf/any.proto"},
         {"ProjectSpecificDataRequest", "ProjectSpecificDataSave", "ProjectSpecificDataResponse"}, {}},
        {"Quorvel.Command.Plugin.SetupStreamingGUI.proto", "Quorvel.Command.Plugin", {"Quorvel.Data.Qsx.proto"},
         {"SetupStreaminGUI"}, {"StreamingHost"}},
        {"Quorvel.Command.Plugin.CloseStreamingGUI.proto", "Quorvel.Command.Plugin", {}, {"CloseStreamingGUI"}, {}},
        {"Quorvel.Command.Plugin.LinkParameterToHostPlugin.proto", "Quorvel.Command.Plugin",
         {"Quorvel.Data.ProcessState.proto"},
         {"LinkParameterToHostPlugin", "SubpluginLinkedParameter", "AvailableParameterList"}, {}},
        {"Quorvel.Command.Plugin.SetQSXMetadata.proto", "Quorvel.Command.Plugin", {}, {"SetQSXMetadata"}, {}},
        {"Quorvel.Command.Plugin.LoadSubplugin.proto", "Quorvel.Command.Plugin", {}, {"LoadSubplugin"}, {}},
        {"Quorvel.Command.Plugin.LoadedSubpluginRequest.proto", "Quorvel.Command.Plugin", {},
         {"LoadedSubpluginRequest"}, {}},
        {"Quorvel.Command.Plugin.AvailableSubpluginsRequest.proto", "Quorvel.Command.Plugin", {},
         {"AvailableSubpluginsRequest"}, {}},
        {"Quorvel.Command.Plugin.UpdatedSubPlugin.proto", "Quorvel.Command.Plugin", {},
         {"UpdatedSubPlugin", "UpdatedSubPluginBypass"}, {}},
        {"Quorvel.Command.Plugin.SubPluginLoadedPreset.proto", "Quorvel.Command.Plugin", {},
         {"SubPluginLoadedPreset"}, {}},
        {"Quorvel.Data.LoadedSubplugin.proto", "Quorvel.Data.LoadedSubplugin", {}, {"LoadedSubplugin"}, {}},
        {"Quorvel.Data.AvailableSubplugins.proto", "Quorvel.Data.AvailableSubplugins", {},
         {"Subpluginfo", "AvailableSubplugins"}, {}},
        {"Quorvel.Data.VST3Persistence.proto", "Quorvel.Data.VST3Persistence", {}, {"State"}, {}},
        {"Quorvel.Data.Chunk.proto", "Quorvel.Data.Chunk",
         {"Quorvel.Data.General.proto", "Quorvel.Data.PluginInfo.proto", "Quorvel.Data.Snapshot.proto",
          "Quorvel.Data.Midi.proto", "Quorvel.Data.TarnelExtensions.proto", "Quorvel.Data.PluginSettings.proto",
          "Quorvel.Data.LockedState.proto"},
         {"HostChunk", "InternalChunk"}, {}},
        {"Quorvel.Data.General.proto", "Quorvel.Data.General", {}, {"VersionNumber"}, {}},
        {"Quorvel.Data.ProcessState.proto", "Quorvel.Data.ProcessState",
         {"google/protobuf/any.proto", "Quorvel.Data.Qsx.proto", "Quorvel.Data.ParameterMapping.proto",
          "Quorvel.Data.PatchForwardNode.proto"},
         {"SubPlugin", "Parameter", "ExternalParameter", "CustomNames", "SignalChainInfo", "QsxHostDetails",
          "ParameterMappingDetails", "ProcessDetails", "ExtendedFeatures", "ProcessState"},
         {}},
        {"Quorvel.Data.Snapshot.proto", "Quorvel.Data.Snapshot", {"Quorvel.Data.ProcessState.proto"}, {"Snapshot"}, {}},
        {"Quorvel.Data.UndoRedo.proto", "Quorvel.Data.UndoRedo", {"Quorvel.Data.Snapshot.proto"}, {"UndoRedo"}, {}},
        {"Quorvel.Data.LockedState.proto", "Quorvel.Data.LockedState", {}, {"LockedState"}, {}},
        {"Quorvel.Data.PluginSettings.proto", "Quorvel.Data.PluginSettings", {"google/protobuf/any.proto"},
         {"ExtendedFeaturesMeterLayout", "PluginSettings"}, {}},
        {"Quorvel.Data.Midi.proto", "Quorvel.Data.Midi", {"Quorvel.File.MidiCC.proto"}, {"Midi"}, {}},
        {"Quorvel.Data.TarnelExtensions.proto", "Quorvel.Data.TarnelExtensions", {}, {"TarnelExtensions"}, {}},
        {"Quorvel.Data.PatchForwardNode.proto", "Quorvel.Data.PatchForwardNode", {}, {"PatchForwardNode"}, {}},
        {"Quorvel.Command.Plugin.SetPatchNodes.proto", "Quorvel.Command.Plugin",
         {"Quorvel.Data.PatchForwardNode.proto"}, {"SetPatchNodes"}, {}},
        {"Quorvel.Data.ParameterMapping.proto", "Quorvel.Data.ParameterMapping", {"Quorvel.Data.PluginInfo.proto"},
         {"FollowerMappingPoint", "MacroFollowerMapping", "MacroMetadata", "MacroProcessingInfo", "Macro",
          "ParameterMappingInfo"},
         {"FollowerMappingMode"}},
        {"Quorvel.Command.Plugin.ParameterMapping.proto", "Quorvel.Command.Plugin.ParameterMapping", {},
         {"UpdatedParameterMappings", "UpdatedMacroMetadata", "MacroParametersReordered"}, {}},
        {"Quorvel.Data.Preset.proto", "Quorvel.Data.Preset",
         {"Quorvel.Data.PluginInfo.proto", "Quorvel.Data.ProcessState.proto"},
         {"PresetMetadata", "Preset", "PresetData", "ImageData"}, {}},
        {"Quorvel.File.QPT.proto", "Quorvel.File.QPT", {"Quorvel.Data.General.proto", "google/protobuf/any.proto"},
         {"QPT"}, {}},
        {"Quorvel.File.PresetTextProxy.proto", "Quorvel.File.PresetTextProxy",
         {"Quorvel.Data.General.proto", "google/protobuf/any.proto", "Quorvel.Data.Preset.proto",
          "Quorvel.File.QPT.proto"},
         {"PresetTextProxy"}, {}},
        {"Quorvel.Data.PluginInfo.proto", "Quorvel.Data.PluginInfo", {},
         {"Parameter", "Meter", "ChannelConfig", "Program", "Plugin", "PluginMetadata", "Color"}, {}},
        {"Quorvel.File.PluginInfo.proto", "Quorvel.File.PluginInfo",
         {"Quorvel.Data.PluginInfo.proto", "Quorvel.Data.General.proto", "Quorvel.Data.Build.proto"},
         {"PluginInfoFile", "PluginInfoPayload"}, {}},
        {"Quorvel.Data.LegacyPreset.proto", "Quorvel.Data.LegacyPreset",
         {"Quorvel.Data.Qsx.proto", "google/protobuf/struct.proto"},
         {"Parameter", "ExternalParameter", "CustomNames", "Submodule", "ParameterData",
          "ExtendedFeaturesParameterData", "Preset", "PresetMetadata", "PluginPresetList"},
         {}},
        {"Quorvel.File.LegacyPreset.proto", "Quorvel.File.LegacyPreset", {"Quorvel.Data.LegacyPreset.proto"},
         {"PresetFile"}, {}},
        {"Quorvel.Data.Multistate.proto", "Quorvel.Data.Multistate", {"Quorvel.Data.LegacyPreset.proto"},
         {"Multistate"}, {}},
        {"Quorvel.File.ProgramFile.proto", "Quorvel.File.Default", {"Quorvel.File.LegacyPreset.proto"},
         {"Program", "ProgramFile"}, {}},
        {"Quorvel.File.MidiCC.proto", "Quorvel.File.MidiCC", {}, {"Setting", "SettingsList"}, {}},
        {"Quorvel.File.MidiQMC.proto", "Quorvel.File.MidiQMC", {}, {"Address", "Track", "MidiMap"}, {"Type"}},
        {"Quorvel.File.QCMap.proto", "Quorvel.File.QCMap",
         {"google/protobuf/wrappers.proto", "Quorvel.Data.Qsx.proto", "Quorvel.File.QGF.proto"},
         {"Color", "LeadParam", "HapticPoint", "Thumbnail", "ParamMapValue", "PluginPagetable", "File"},
         {"KnobMode", "LeadOutcome", "HapticAction", "ThumbnailVersion", "VisibleState", "SupportedOperatingSystem"}},
        {"Quorvel.Data.Qsx.proto", "Quorvel.Data.Qsx", {}, {},
         {"Type", "Visualization", "GUIType", "Collection", "Category"}},
        {"Quorvel.File.QGF.proto", "Quorvel.File.QGF", {}, {"Image"}, {}},
        {"Quorvel.Data.Build.proto", "Quorvel.Data.Build", {"google/protobuf/timestamp.proto"},
         {"Project", "Dependant", "Installer", "InstallerGroup", "Product", "Platform", "Build"}, {}},
        {"Quorvel.Data.Process.proto", "Quorvel.Data.Process", {},
         {"ChannelConfiguration", "AudioChannel", "AudioChannels"}, {}},
        {"Quorvel.Test.Case.proto", "Quorvel.Test", {}, {"TestCase"}, {}},
        {"Quorvel.Test.Suite.proto", "Quorvel.Test", {"Quorvel.Test.Case.proto"}, {"TestSuite"}, {}},
        {"Quorvel.Data.Test.proto", "Quorvel.Data.Test",
         {"Quorvel.Data.LegacyPreset.proto", "Quorvel.Data.Process.proto", "Quorvel.Data.Preset.proto"},
         {"Screenshot", "ConverToQPT", "TestCase", "Command", "Log"}, {}},
        {"Quorvel.Command.TestTool.proto", "Quorvel.Command.TestTool", {}, {}, {}},
        {"Quorvel.Data.Storefront.proto", "Quorvel.Data.Storefront", {},
         {"installer", "installers", "price", "product", "query", "installers_for_product", "release"}, {}},
    };
    return files;
}

// Reads each listed file's descriptor back into plain name lists and compares those with the row.
// Comparing whole vectors catches a missing, an extra and a misplaced entry alike, and a failure
// prints both lists.
TEST(SchemaRegistry, EveryFileIsRegisteredWithItsPackageImportsAndOrder)
{
    for (const FileCase& c : Files())
    {
        // Adds the file name to each failure in this pass of the loop; otherwise the rows would
        // all fail on the same source line with little to tell them apart.
        SCOPED_TRACE(c.szFile);
        const FileDescriptor* file = Pool().FindFileByName(c.szFile);
        // Fatal, because the lines below dereference the pointer. It returns from the test
        // function, so rows after a missing file are not checked in that run.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->package(), c.szPackage);
        // proto3 gives the schema its wire rules: plain scalars at zero are not written, and enums
        // accept undeclared numbers. The byte tables in WireFormat_test.cpp depend on both.
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i)
            imports.push_back(file->dependency(i)->name());
        EXPECT_EQ(imports, c.vImports);
        std::vector<std::string> messages;
        // message_type() covers the top level only. Nested messages, and the entry messages
        // protobuf makes for map fields, aren't counted, so PresetFile.SharedDataEntry doesn't
        // appear in its file's row.
        for (int i = 0; i < file->message_type_count(); ++i)
            messages.push_back(file->message_type(i)->name());
        EXPECT_EQ(messages, c.vMessages);
        std::vector<std::string> enums;
        for (int i = 0; i < file->enum_type_count(); ++i)
            enums.push_back(file->enum_type(i)->name());
        EXPECT_EQ(enums, c.vEnums);
        EXPECT_EQ(file->service_count(), 0);
        for (const std::string& m : c.vMessages)
        {
            const Descriptor* d = Pool().FindMessageTypeByName(std::string(c.szPackage) + "." + m);
            ASSERT_NE(d, nullptr) << m;
            // Comparing pointers is enough, since a pool holds one descriptor per file. The check
            // matters where files share a package: the name Quorvel.Command.Plugin.PrintParam
            // alone doesn't say which file declares it.
            EXPECT_EQ(d->file(), file);
        }
        for (const std::string& e : c.vEnums)
            EXPECT_NE(Pool().FindEnumTypeByName(std::string(c.szPackage) + "." + e), nullptr) << e;
    }
}

TEST(SchemaRegistry, NestedTypesResolveByFullName)
{
    // Names ending in Entry are not written in the schema. protobuf makes one for each map field
    // from the field's name, so the map SharedData gives SharedDataEntry and vcs gives VcsEntry.
    // BoundingRect is an ordinary nested message.
    const char* messages[] = {
        "Quorvel.File.QGF.Image.BoundingRect",
        "Quorvel.File.LegacyPreset.PresetFile.SharedDataEntry",
        "Quorvel.Data.Multistate.Multistate.SharedDataEntry",
        "Quorvel.Data.Preset.ImageData.ImagesEntry",
        "Quorvel.Test.TestSuite.VcsEntry",
        "Quorvel.Test.TestCase.SettingsEntry",
        "Quorvel.Test.TestCase.ResultEntry",
        "Quorvel.Data.Storefront.product.ImagesEntry",
        "Quorvel.Data.Storefront.release.ProductsEntry",
    };
    for (const char* name : messages)
    {
        const Descriptor* d = Pool().FindMessageTypeByName(name);
        ASSERT_NE(d, nullptr) << name;
        // The option separates a real map field from a repeated message that merely has the same
        // name and layout. Only with it does the library treat the field as a map, where a
        // repeated key replaces the earlier value.
        if (std::string(name).ends_with("Entry")) {
            EXPECT_TRUE(d->options().map_entry()) << name;
        }
    }
    const char* enums[] = {
        "Quorvel.Data.Chunk.HostChunk.Compression", "Quorvel.Data.Chunk.HostChunk.Format",
        "Quorvel.Data.ParameterMapping.MacroMetadata.ControlAppearance",
        "Quorvel.Data.ParameterMapping.MacroMetadata.AssociatedVisualization",
        "Quorvel.Data.Preset.PresetMetadata.Category", "Quorvel.Data.Preset.PresetMetadata.Color",
        "Quorvel.File.QPT.QPT.Compression", "Quorvel.File.QPT.QPT.Format",
        "Quorvel.File.PluginInfo.PluginInfoFile.Compression", "Quorvel.File.QGF.Image.FilterType",
        "Quorvel.File.QGF.Image.PixelFormat", "Quorvel.File.QGF.Image.Compression",
        "Quorvel.Data.Build.Project.Format", "Quorvel.Data.Build.Installer.Arch",
        "Quorvel.Data.Build.InstallerGroup.Requirement", "Quorvel.Data.Build.Platform.OS",
        "Quorvel.Data.Build.Build.State", "Quorvel.Data.Process.AudioChannel.AUDIO_SOURCE",
        "Quorvel.Data.Test.Screenshot.PixelFormat", "Quorvel.Data.Test.Command.ActionType",
    };
    for (const char* name : enums)
        EXPECT_NE(Pool().FindEnumTypeByName(name), nullptr) << name;
}

struct OneofCase
{
    const char* szMessage;
    // The oneof's simple name, looked up within szMessage. For a proto3 optional field it is the
    // field's name with an underscore in front.
    const char* szOneof;
    // Pairs of name and number, in declaration order. The number is what travels on the wire, so
    // changing one breaks messages already written, even if the name stays.
    std::vector<std::pair<std::string, int>> vMembers;
};

// protobuf wraps each proto3 optional field in a oneof of its own, with that field as the single
// member. That is why looking for a oneof can prove explicit presence: top_position is optional
// because _top_position exists and holds field 2.
TEST(SchemaRegistry, OneofMembersAndNumbers)
{
    const OneofCase cases[] = {
        {"Quorvel.Command.Plugin.PresetOp", "op",
         {{"save_preset", 2}, {"load_preset", 3}, {"delete_preset", 4}, {"request_preset_list", 5}}},
        {"Quorvel.Command.Plugin.DecodeQPTFile", "query", {{"file_to_decode", 2}, {"answer", 3}}},
        {"Quorvel.Data.Test.TestCase", "setting", {{"preset", 2}, {"program", 3}, {"qpt_preset", 10}}},
        // explicit presence of proto3 optional fields
        {"Quorvel.File.QCMap.HapticPoint", "_top_position", {{"top_position", 2}}},
        {"Quorvel.File.QCMap.HapticPoint", "_bottom_position", {{"bottom_position", 4}}},
        {"Quorvel.File.QCMap.HapticPoint", "_power", {{"power", 5}}},
        {"Quorvel.Test.TestCase", "_build_id", {{"build_id", 2}}},
        {"Quorvel.Test.TestCase", "_error", {{"error", 8}}},
        {"Quorvel.Test.TestSuite", "_build_id", {{"build_id", 2}}},
        {"Quorvel.Test.TestSuite", "_time", {{"time", 3}}},
    };
    for (const OneofCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.szMessage) + "." + c.szOneof);
        const Descriptor* d = Pool().FindMessageTypeByName(c.szMessage);
        ASSERT_NE(d, nullptr);
        const auto* oneof = d->FindOneofByName(c.szOneof);
        ASSERT_NE(oneof, nullptr);
        std::vector<std::pair<std::string, int>> members;
        for (int i = 0; i < oneof->field_count(); ++i)
            members.emplace_back(oneof->field(i)->name(), oneof->field(i)->number());
        EXPECT_EQ(members, c.vMembers);
    }
}

// The counterpart of the test above: it walks the top-level messages in Files() and requires
// oneofs in the listed ones and none in the rest. Making a field optional in an unlisted message
// fails here until that message joins the list.
TEST(SchemaRegistry, OnlyTheNamedMessagesHaveOneofs)
{
    // Full names are needed, since Quorvel.Test.TestCase and Quorvel.Data.Test.TestCase are
    // different messages. HapticPoint, Quorvel.Test.TestCase and TestSuite are here because of
    // their optional fields.
    const std::vector<std::string> withOneofs = {
        "Quorvel.Command.Plugin.PresetOp", "Quorvel.Command.Plugin.DecodeQPTFile", "Quorvel.Data.Test.TestCase",
        "Quorvel.File.QCMap.HapticPoint", "Quorvel.Test.TestCase", "Quorvel.Test.TestSuite"};
    for (const FileCase& c : Files())
        for (const std::string& m : c.vMessages)
        {
            const std::string name = std::string(c.szPackage) + "." + m;
            const Descriptor* d = Pool().FindMessageTypeByName(name);
            ASSERT_NE(d, nullptr);
            const bool expected = std::find(withOneofs.begin(), withOneofs.end(), name) != withOneofs.end();
            // oneof_decl_count() includes the oneofs made for optional fields, which
            // real_oneof_decl_count() would leave out. Comparing two booleans checks both
            // directions at once.
            EXPECT_EQ(d->oneof_decl_count() > 0, expected) << name;
        }
}

TEST(SchemaRegistry, NoFileDeclaresOptions)
{
    for (const FileCase& c : Files())
    {
        const FileDescriptor* file = Pool().FindFileByName(c.szFile);
        ASSERT_NE(file, nullptr);
        // file->options() can't answer the question, since it returns a default object when the
        // file sets nothing. Converting back to a FileDescriptorProto keeps the difference:
        // options are copied only if the file has them. The proto is local to the loop, so no row
        // sees what another left behind.
        google::protobuf::FileDescriptorProto proto;
        file->CopyTo(&proto);
        EXPECT_FALSE(proto.has_options()) << c.szFile;
    }
}

TEST(SchemaRegistry, ReservedNumbersAndDeclarationOrder)
{
    struct Reserved
    {
        const char* szMessage;
        std::vector<int> vNumbers;
    };
    // Numbers 3 and 7 of PresetMetadata stay reserved so that a new field can't take them. Reuse
    // would let the bytes of an old message be read as the new field.
    const Reserved reserved[] = {
        {"Quorvel.Data.Preset.PresetMetadata", {3, 7}},
        {"Quorvel.File.QCMap.PluginPagetable", {14}},
        {"Quorvel.Data.Preset.PresetData", {}},  // number 1 unused, not reserved
        {"Quorvel.Data.PluginSettings.PluginSettings", {}},
    };
    for (const Reserved& r : reserved)
    {
        const Descriptor* d = Pool().FindMessageTypeByName(r.szMessage);
        ASSERT_NE(d, nullptr) << r.szMessage;
        std::vector<int> numbers;
        // The end of a message's reserved range is exclusive: reserving 3 alone is stored as start
        // 3, end 4, so the inner loop adds just 3. With 7 stored the same way the result is {3,
        // 7}.
        for (int i = 0; i < d->reserved_range_count(); ++i)
            for (int n = d->reserved_range(i)->start; n < d->reserved_range(i)->end; ++n)
                numbers.push_back(n);
        EXPECT_EQ(numbers, r.vNumbers) << r.szMessage;
        EXPECT_EQ(d->reserved_name_count(), 0) << r.szMessage;
    }

    // the members of `setting` stand together between fields 1 and 4
    const Descriptor* testCase = Pool().FindMessageTypeByName("Quorvel.Data.Test.TestCase");
    ASSERT_NE(testCase, nullptr);
    std::vector<int> order;
    for (int i = 0; i < testCase->field_count(); ++i)
        order.push_back(testCase->field(i)->number());
    // field(i) counts in declaration order, so qpt_preset, number 10, comes fourth. Writing
    // follows field numbers instead: the wire table in WireFormat_test.cpp has field 10 after
    // field 6 for this message.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 10, 4, 5, 6}));

    const Descriptor* image = Pool().FindMessageTypeByName("Quorvel.File.QGF.Image");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->nested_type_count(), 1);
    EXPECT_EQ(image->nested_type(0)->name(), "BoundingRect");
    std::vector<std::string> enums;
    for (int i = 0; i < image->enum_type_count(); ++i)
        enums.push_back(image->enum_type(i)->name());
    EXPECT_EQ(enums, (std::vector<std::string>{"FilterType", "PixelFormat", "Compression"}));
    EXPECT_EQ(image->FindFieldByNumber(11)->name(), "boundingRect");
    EXPECT_EQ(image->FindFieldByNumber(11)->json_name(), "boundingRect");

    const Descriptor* samples = Pool().FindMessageTypeByName("Quorvel.Data.Process.AudioChannel");
    ASSERT_NE(samples, nullptr);
    // This reads the option as written in the schema. proto3 packs repeated numbers without it,
    // and is_packed() would be true either way, so the check is for an explicit packed = true on
    // the field.
    EXPECT_TRUE(samples->FindFieldByName("samples")->options().packed());
}

} // namespace
