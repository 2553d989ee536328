// Structure of the probe, Morv, impulse-response, related-product, OSD,
// DAW-control and USB schema files, read back from the generated pool.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/generated_message_bases.h>
#include <google/protobuf/message.h>

#include "Quorvel.Command.Plugin.LoadedIRRequest.pb.h"
#include "Quorvel.Command.Plugin.Morv.pb.h"
#include "Quorvel.Data.DravelExciterChunk.pb.h"
#include "Quorvel.Data.MixingMorv.pb.h"
#include "Quorvel.Data.MorvChunk.pb.h"
#include "Quorvel.Data.SontrelChunk.pb.h"
#include "Quorvel.HW.USB.pb.h"
#include "Quorvel.Interface.OSD.pb.h"

#include <type_traits>

#include <string>
#include <vector>

namespace
{

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MessageFactory;

// The reference is to the process-wide pool that the linked generated code registers itself with.
// The pool owns the descriptors it hands out, so the raw pointers that the tests keep are not to
// be deleted and stay valid for the whole run. A lookup by name returns null for a schema that is
// not linked into the test binary, which is why the callers check each result before using it.
const DescriptorPool& Pool()
{
    return *DescriptorPool::generated_pool();
}

// One row says what a single schema file must contain. The three lists are compared as whole
// vectors, so a missing, additional or moved entry counts as a difference. Nested types do not
// belong here, because the descriptor calls that these lists are compared with report top-level
// declarations.
struct FileLayout
{
    // This is the key given to FindFileByName. It has to equal the name the file was registered
    // under when its code was generated, including any directory part, as in
    // google/protobuf/any.proto.
    const char* szFile;
    // The package serves twice: it is compared with the file's own package, and it is the prefix
    // from which the full names of the listed messages and enums are built. Several files may
    // share one, as the Quorvel.Command.Plugin files do.
    const char* szPackage;
    // These are the direct imports. What an imported file imports in turn is not listed, and an
    // import needs no row of its own: the OSD row names Quorvel.Command.Plugin.proto and
    // Quorvel.Data.PluginInfo.proto, and neither has a row here.
    std::vector<std::string> vImports;   // in order
    std::vector<std::string> vMessages;  // top level, in declaration order
    std::vector<std::string> vEnums;     // top level, in declaration order
};

// Three tests walk this table: the file structure check, the lookup by full name and the
// explicit-presence check. A row added here is therefore covered by all three at once. The OSD and
// USB totals are written out separately in their own tests and have to be changed along with the
// lists here.
const std::vector<FileLayout>& Layouts()
{
    // The table is a function-local static, so it is built on the first call and lives until the
    // program ends. This lets callers hold references to its rows, and it avoids any dependence on
    // the initialization order of globals.
    static const std::vector<FileLayout> layouts = {
        {"Quorvel.Data.Probe.proto",
         "Quorvel.Data.Probe",
         {"google/protobuf/any.proto"},
         {"Configuration", "Setting", "SpectralAnalyzer", "SpectralAnalyzerConfiguration", "Oscilloscope",
          "SampleGrabber", "RMSMeter", "RMSMeterConfiguration", "LUFSMeter", "LUFSMeterConfiguration", "PeakMeter",
          "PeakMeterConfiguration", "EQProbe", "EQProbeResult"},
         {"Scaling"}},
        {"Quorvel.Command.Plugin.Probe.proto",
         "Quorvel.Command.Plugin",
         {"Quorvel.Data.Probe.proto"},
         {"SetProbe", "DestroyProbe", "GetProbeData"},
         {}},
        {"Quorvel.Data.Configurations.proto",
         "Quorvel.Data.Configurations",
         {"google/protobuf/any.proto"},
         {"FFT"},
         {}},
        {"Quorvel.Data.Log.proto",
         "Quorvel.Data.Log",
         {"Quorvel.Data.Probe.proto"},
         {"FloatMessage", "IntMessage", "Message"},
         {}},
        {"Quorvel.Data.Morv.proto",
         "Quorvel.Data.Morv",
         {},
         {"MappingPoint", "ParamMapping", "Meter", "MeterMapping", "MorvPlugins", "MacroParamContext", "MacroParam",
          "MorvProcessing", "MorvMetadata", "Morv"},
         {}},
        {"Quorvel.Data.MorvChunk.proto",
         "Quorvel.Data.MorvChunk",
         {"Quorvel.Data.Morv.proto"},
         {"FFTDisabledChannels", "DynamicsCurveSettings", "MorvSettings", "MorvChunk"},
         {}},
        {"Quorvel.Data.MixingMorv.proto",
         "Quorvel.Data.MixingMorv",
         {"Quorvel.Data.Configurations.proto"},
         {"NotifyMixingMetadataChanged", "NotifyFocusedModuleChanged", "NotifyLockedModeChanged", "MixingMacroMetadata",
          "MixingMorv", "MixingMorvSettings"},
         {}},
        {"Quorvel.Command.Plugin.Morv.proto", "Quorvel.Command.Plugin", {"Quorvel.Data.Morv.proto"}, {"Morv"}, {}},
        {"Quorvel.Command.Plugin.SetupMacroControl.proto",
         "Quorvel.Command.Plugin",
         {"Quorvel.Data.Morv.proto"},
         {"SetupMacroControl"},
         {}},
        {"Quorvel.Data.LoadIRChunk.proto", "Quorvel.Data.LoadIRChunk", {}, {"List", "CustomData", "LoadIRChunk"}, {}},
        {"Quorvel.Data.IRData.proto", "Quorvel.Data.IRData", {}, {"IRData"}, {}},
        {"Quorvel.Command.Plugin.LoadedIRRequest.proto", "Quorvel.Command.Plugin", {}, {"LoadedIRRequest"}, {}},
        {"Quorvel.Command.Plugin.LoadedIR.proto", "Quorvel.Command.Plugin", {}, {"LoadedIR"}, {}},
        {"Quorvel.Command.Plugin.LoadIRData.proto",
         "Quorvel.Command.Plugin",
         {"Quorvel.Data.IRData.proto"},
         {"LoadIRData"},
         {}},
        {"Quorvel.Data.DravelExciterChunk.proto",
         "Quorvel.Data.DravelExciterChunk",
         {},
         {"GraphSettingsChanged", "GraphSettings", "DravelExciterSettings"},
         {}},
        {"Quorvel.Data.PranthChunk.proto", "Quorvel.Data.PranthChunk", {}, {"PranthChunk"}, {}},
        {"Quorvel.Data.VorlanChunk.proto", "Quorvel.Data.VorlanChunk", {}, {"VorlanStateChunk"}, {}},
        {"Quorvel.Data.OstrelChunk.proto", "Quorvel.Data.OstrelChunk", {}, {"CustomNames", "OstrelChunk"}, {}},
        {"Quorvel.Data.KavrinChunk.proto", "Quorvel.Data.KavrinChunk", {}, {"PedalOnOffStatus", "KavrinChunk"}, {}},
        {"Quorvel.Data.SontrelChunk.proto",
         "Quorvel.Data.SontrelChunk",
         {},
         {"SontrelChunkChanged", "SontrelChunk"},
         {}},
        {"Quorvel.Data.StripControlPIChunk.proto",
         "Quorvel.Data.StripControlPIChunk",
         {},
         {"CollapsedSubsystem", "StripControlPISettingsChunk"},
         {}},
        {"Quorvel.Interface.OSD.proto",
         "Quorvel.Interface.OSD",
         {"Quorvel.Command.Plugin.proto", "Quorvel.Data.PluginInfo.proto"},
         {"Meter",
          "DawMeter",
          "Parameter",
          "DawParameter",
          "Parameters",
          "FaderTouched",
          "DawFaderTouched",
          "AskNextTrackNumber",
          "RequestTrackNumber",
          "TrackRequestStatusBusy",
          "TrackNumber",
          "SetTrackNumber",
          "Select",
          "SelectReply",
          "ChannelConfig",
          "TrackName",
          "TrackNameRequest",
          "TrackColor",
          "SetSubPlugin",
          "SetSubSystemCollection",
          "ParamEx",
          "RequestDisplayData",
          "SendDisplayData",
          "RequestTrackNumberResponse",
          "AskNextTrackNumberResponse",
          "TrackNumberReleased",
          "SubPluginIsLoaded",
          "SupportsSidechain",
          "RequestFFTData",
          "SendFFTData",
          "DAWFeatures",
          "UseDAWFeatures",
          "Host",
          "Favourite",
          "LimitedFavourites",
          "AskOSCTrackNumber",
          "TrackUUID",
          "SubPluginInfo",
          "MainOutVolume",
          "ChangeOrder",
          "SubSystemProcessOrder",
          "MultiState",
          "SaveToMultiState",
          "UndoRedo",
          "UndoRedoInfo",
          "Setting",
          "PluginVisible",
          "SubPluginVisible",
          "AskSubPluginsVisible",
          "SetDefaultPreset",
          "DefaultPresetInfo",
          "CopySnapshot",
          "CopySnapshotResponse",
          "PasteSnapshot",
          "UpdateTrackInfo",
          "ServerMsg",
          "ClientMsg"},
         {"Source", "ValueType"}},
        {"Quorvel.Interface.DAWControl.proto",
         "Quorvel.Interface.DAWControl",
         {"google/protobuf/wrappers.proto"},
         {"Handshake", "TrackInfo"},
         {"TouchState", "MeterType", "Command"}},
        {"Quorvel.HW.USB.proto",
         "Quorvel.HW.USB",
         {},
         {"HTDMessage",
          "UpdateFirmware",
          "UpdateFirmwareReply",
          "SetHWInfo",
          "SetLED",
          "SetLEDMeter",
          "SetLEDRGBMeter",
          "SetLEDRGBMeterColor",
          "CapTouch",
          "SetFader",
          "SetLEDRGB",
          "SetSetting",
          "GetSetting",
          "DisplayWrite",
          "CustomGraphics",
          "TextGraphics",
          "DisplayError",
          "DisplayBufferStatus",
          "LEDError",
          "SystemDiagnostics",
          "FaderInitiateCalibration",
          "DTHMessage",
          "StatusReply",
          "CrashLog",
          "DebugMessage",
          "ThreadInfo",
          "PotValue",
          "FaderValue",
          "ButtonState",
          "HwInfo",
          "SettingInfo",
          "SettingUint",
          "SettingString",
          "SettingBool",
          "SettingFloat",
          "SettingByteArray",
          "ProductionData",
          "Midi",
          "FaderHapticPoint",
          "HapticEvent"},
         {"UpdateFirmwareAck", "LEDErrorType", "DisplayErrorCode", "TouchState", "LEDMeterMode",
          "HapticPointActionType", "HapticEventType"}},
    };
    return layouts;
}

// For each row the test finds the file and compares it with the table. The null check is an ASSERT
// because every later line dereferences the file; it leaves the test function, so rows after a
// missing file are not examined in that run. The other checks are EXPECTs and let the loop go on,
// so one run can report several differences.
TEST(ExtendedSchema, EveryFileIsInThePoolWithItsPackageImportsAndOrder)
{
    for (const FileLayout& layout : Layouts())
    {
        // A mismatch further down prints just the two values. The trace adds the file name to each
        // failure raised in this iteration.
        SCOPED_TRACE(layout.szFile);
        const FileDescriptor* file = Pool().FindFileByName(layout.szFile);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->package(), layout.szPackage);
        // The syntax decides defaults that other tests here depend on. In proto3 a repeated
        // numeric or enum field is packed without being marked so, and a singular scalar has no
        // presence unless it is declared optional or sits in a oneof.
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
        // Option messages record which options were set, so even an option written out with its
        // default value takes up bytes. A size of zero therefore means that no option was set,
        // without having to name them one by one.
        EXPECT_EQ(file->options().ByteSizeLong(), 0u) << "no file options";

        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
        // One vector comparison covers the count, the names and the order together, and gtest
        // prints both lists on a mismatch. The same holds for the messages and enums below.
        EXPECT_EQ(imports, layout.vImports);

        std::vector<std::string> messages;
        // The index follows the order of declaration in the schema file, so moving a message
        // changes this list although its wire format stays the same. Inserting one in the middle
        // of the file means inserting its name at the same place in the table.
        for (int i = 0; i < file->message_type_count(); ++i) messages.push_back(file->message_type(i)->name());
        EXPECT_EQ(messages, layout.vMessages);

        std::vector<std::string> enums;
        for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
        EXPECT_EQ(enums, layout.vEnums);
    }
}

// Every message resolves by its full name and has a generated class behind it
// (the class is what Any unpacking and the hub's type matching need).
TEST(ExtendedSchema, EveryMessageAndEnumResolvesByFullName)
{
    // The layout table holds top-level names, so nested messages that should be looked up as well
    // are written out here by full name. The enclosing message is part of that name, as in
    // Parameters.Value. Enums nested in messages are looked up by the enum value tests further
    // down.
    const std::vector<std::string> nested = {
        "Quorvel.Data.MorvChunk.DynamicsCurveSettings.ShownDynamicsCurves",
        "Quorvel.Interface.OSD.Parameters.Value",
        "Quorvel.Interface.OSD.SendFFTData.Channel",
    };
    std::vector<std::string> messages = nested;
    std::vector<std::string> enums;
    for (const FileLayout& layout : Layouts())
    {
        // The full name is the package, a dot and the declared name: "Quorvel.Data.Probe" and
        // "Setting" give "Quorvel.Data.Probe.Setting". The package keeps equal short names apart,
        // for example Quorvel.Command.Plugin.Morv and Quorvel.Data.Morv.Morv.
        for (const std::string& name : layout.vMessages) messages.push_back(std::string(layout.szPackage) + "." + name);
        for (const std::string& name : layout.vEnums) enums.push_back(std::string(layout.szPackage) + "." + name);
    }
    for (const std::string& name : messages)
    {
        SCOPED_TRACE(name);
        // Full names are passed to the pool without a leading dot. The same form is used for the
        // type names in the oneof and field tables.
        const Descriptor* descriptor = Pool().FindMessageTypeByName(name);
        ASSERT_NE(descriptor, nullptr);
        // The generated factory returns the default instance of the compiled class, or null when
        // it has no class for the descriptor. This is a stronger check than the lookup above,
        // which needs the schema alone. The factory owns the instance, so it must not be deleted
        // or changed.
        const google::protobuf::Message* prototype = MessageFactory::generated_factory()->GetPrototype(descriptor);
        ASSERT_NE(prototype, nullptr);
        // Going from name to descriptor to class and back to a name shows that the class found
        // really belongs to the requested type, and not just that some class was returned.
        EXPECT_EQ(prototype->GetDescriptor()->full_name(), name);
    }
    for (const std::string& name : enums)
    {
        // Enums have no message class, so the lookup is the whole check. Nothing dereferences the
        // result, so an EXPECT is enough and one run reports every missing enum.
        EXPECT_NE(Pool().FindEnumTypeByName(name), nullptr) << name;
    }
}

// The totals are written as plain numbers and not taken from the layout table, so an edit that
// changes the schema and the table together still has to be confirmed here. When a message is
// added to the OSD file, both the list in Layouts and the 57 need changing.
TEST(ExtendedSchema, OsdFileHoldsFiftySevenMessagesTwoNestedAndTwoEnums)
{
    const FileDescriptor* file = Pool().FindFileByName("Quorvel.Interface.OSD.proto");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->message_type_count(), 57);
    int nested = 0;
    // The sum counts direct children of the top-level messages. Parameters.Value and
    // SendFFTData.Channel make up the expected two. A map field would raise the sum as well, since
    // protoc creates a nested entry message for it.
    for (int i = 0; i < file->message_type_count(); ++i) nested += file->message_type(i)->nested_type_count();
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(file->enum_type_count(), 2);
}

// The loop pins the flat shape of the USB schema: messages and enums at top level, no oneofs, no
// reserved numbers, and no presence on anything but message fields. A new top-level message needs
// the 40 here and the list in Layouts updated together.
TEST(ExtendedSchema, UsbFileHoldsFortyTopLevelMessagesAndSevenEnumsNothingNested)
{
    const FileDescriptor* file = Pool().FindFileByName("Quorvel.HW.USB.proto");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->message_type_count(), 40);
    EXPECT_EQ(file->enum_type_count(), 7);
    for (int i = 0; i < file->message_type_count(); ++i)
    {
        const Descriptor* message = file->message_type(i);
        // Zero nested types also rules out map fields, because protoc turns each map into a
        // repeated field of a nested entry type.
        EXPECT_EQ(message->nested_type_count(), 0) << message->name();
        EXPECT_EQ(message->enum_type_count(), 0) << message->name();
        // This count includes the synthetic oneof that protoc creates for a proto3 field marked
        // optional, so zero excludes ordinary oneofs and optional scalars at the same time. The
        // envelope test further down uses real_oneof_decl_count, which leaves the synthetic ones
        // out.
        EXPECT_EQ(message->oneof_decl_count(), 0) << message->name();
        // Reserved numbers are what is counted here. Reserved names are kept in a separate list of
        // the descriptor and would not show up in this check.
        EXPECT_EQ(message->reserved_range_count(), 0) << message->name();
        for (int f = 0; f < message->field_count(); ++f)
        {
            const FieldDescriptor* field = message->field(f);
            // Every repeated field of this file is message-typed, so none is packed.
            if (field->is_repeated())
            {
                EXPECT_EQ(field->type(), FieldDescriptor::TYPE_MESSAGE) << field->full_name();
            }
            // A singular message field has presence by nature, so it is let through. Any other
            // field with presence would be an optional one or a oneof member. Without presence, a
            // scalar holding its default value is not written, and the receiver cannot tell zero
            // from unset.
            EXPECT_FALSE(field->has_presence() && field->type() != FieldDescriptor::TYPE_MESSAGE) << field->full_name();
        }
    }
}

// --- oneofs -----------------------------------------------------------------

struct OneofMember
{
    // The number is what identifies the member on the wire. Renaming a member keeps the encoded
    // bytes the same, while changing its number makes older data decode as something else or as an
    // unknown field. The table checks both, since code refers to the name.
    int iNumber;
    const char* szName;
    // This is the full type name, package included. It matters where a member comes from another
    // package, such as preset_op with Quorvel.Command.Plugin.PresetOp inside an OSD envelope.
    const char* szType;
};

// A row describes a message that has exactly one real oneof. The members are listed in declaration
// order, because the test compares them by index and does not look them up by number.
struct OneofTable
{
    const char* szMessage;
    const char* szOneof;
    std::vector<OneofMember> vMembers;
    int iFieldsOutside;  // fields of the message that are not members
};

// Numbers belong to their envelope and do not carry over: select is 7 in ServerMsg and 5 in
// ClientMsg, and daw_parameter is 2 in one and 3 in the other. Gaps in the numbering are
// deliberate parts of the expected layout; those of ServerMsg are checked again in the test on
// reserved numbers.
const std::vector<OneofTable>& Oneofs()
{
    static const std::vector<OneofTable> tables = {
        {"Quorvel.Interface.OSD.ServerMsg",
         "msg",
         {
             {1, "parameter", "Quorvel.Interface.OSD.Parameter"},
             {2, "daw_parameter", "Quorvel.Interface.OSD.DawParameter"},
             {3, "parameters", "Quorvel.Interface.OSD.Parameters"},
             {5, "fader_touched", "Quorvel.Interface.OSD.FaderTouched"},
             {6, "daw_fader_touched", "Quorvel.Interface.OSD.DawFaderTouched"},
             {7, "select", "Quorvel.Interface.OSD.Select"},
             {8, "track_number", "Quorvel.Interface.OSD.TrackNumber"},
             {9, "ask_next_track_number_response", "Quorvel.Interface.OSD.AskNextTrackNumberResponse"},
             {10, "request_track_number_response", "Quorvel.Interface.OSD.RequestTrackNumberResponse"},
             {11, "track_number_released", "Quorvel.Interface.OSD.TrackNumberReleased"},
             {12, "track_name", "Quorvel.Interface.OSD.TrackName"},
             {13, "track_color", "Quorvel.Interface.OSD.TrackColor"},
             {14, "request_display_data", "Quorvel.Interface.OSD.RequestDisplayData"},
             {15, "request_fft_data", "Quorvel.Interface.OSD.RequestFFTData"},
             {16, "set_sub_plugin", "Quorvel.Interface.OSD.SetSubPlugin"},
             {18, "favourite", "Quorvel.Interface.OSD.Favourite"},
             {19, "limited_favourites", "Quorvel.Interface.OSD.LimitedFavourites"},
             {20, "main_out_volume", "Quorvel.Interface.OSD.MainOutVolume"},
             {21, "change_order", "Quorvel.Interface.OSD.ChangeOrder"},
             {22, "preset_op", "Quorvel.Command.Plugin.PresetOp"},
             {23, "multi_state", "Quorvel.Interface.OSD.MultiState"},
             {26, "setting", "Quorvel.Interface.OSD.Setting"},
             {27, "undo_redo", "Quorvel.Interface.OSD.UndoRedo"},
             {34, "plugin_visible", "Quorvel.Interface.OSD.PluginVisible"},
             {35, "save_to_multi_state", "Quorvel.Interface.OSD.SaveToMultiState"},
             {36, "set_sub_system_collection", "Quorvel.Interface.OSD.SetSubSystemCollection"},
             {37, "sub_plugin_visible", "Quorvel.Interface.OSD.SubPluginVisible"},
             {38, "set_default_preset", "Quorvel.Interface.OSD.SetDefaultPreset"},
             {39, "copy_snapshot", "Quorvel.Interface.OSD.CopySnapshot"},
             {40, "paste_snapshot", "Quorvel.Interface.OSD.PasteSnapshot"},
             {41, "update_track_info", "Quorvel.Interface.OSD.UpdateTrackInfo"},
         },
         0},
        {"Quorvel.Interface.OSD.ClientMsg",
         "msg",
         {
             {1, "meter", "Quorvel.Interface.OSD.Meter"},
             {2, "daw_meter", "Quorvel.Interface.OSD.DawMeter"},
             {3, "daw_parameter", "Quorvel.Interface.OSD.DawParameter"},
             {4, "param_ex", "Quorvel.Interface.OSD.ParamEx"},
             {5, "select", "Quorvel.Interface.OSD.Select"},
             {6, "track_number", "Quorvel.Interface.OSD.TrackNumber"},
             {7, "ask_next_track_number", "Quorvel.Interface.OSD.AskNextTrackNumber"},
             {8, "request_track_number", "Quorvel.Interface.OSD.RequestTrackNumber"},
             {9, "track_name", "Quorvel.Interface.OSD.TrackName"},
             {10, "track_name_request", "Quorvel.Interface.OSD.TrackNameRequest"},
             {11, "track_color", "Quorvel.Interface.OSD.TrackColor"},
             {12, "send_display_data", "Quorvel.Interface.OSD.SendDisplayData"},
             {13, "send_fft_data", "Quorvel.Interface.OSD.SendFFTData"},
             {14, "set_sub_plugin", "Quorvel.Interface.OSD.SetSubPlugin"},
             {15, "sub_plugin_is_loaded", "Quorvel.Interface.OSD.SubPluginIsLoaded"},
             {16, "supports_sidechain", "Quorvel.Interface.OSD.SupportsSidechain"},
             {20, "channel_config", "Quorvel.Interface.OSD.ChannelConfig"},
             {21, "host", "Quorvel.Interface.OSD.Host"},
             {22, "daw_features", "Quorvel.Interface.OSD.DAWFeatures"},
             {23, "use_daw_features", "Quorvel.Interface.OSD.UseDAWFeatures"},
             {24, "favourite", "Quorvel.Interface.OSD.Favourite"},
             {25, "limited_favourites", "Quorvel.Interface.OSD.LimitedFavourites"},
             {26, "ask_osc_track_number", "Quorvel.Interface.OSD.AskOSCTrackNumber"},
             {27, "track_uuid", "Quorvel.Interface.OSD.TrackUUID"},
             {28, "sub_plugin_info", "Quorvel.Interface.OSD.SubPluginInfo"},
             {29, "main_out_volume", "Quorvel.Interface.OSD.MainOutVolume"},
             {30, "sub_system_process_order", "Quorvel.Interface.OSD.SubSystemProcessOrder"},
             {31, "preset_list", "Quorvel.Command.Plugin.PresetList"},
             {32, "multi_state", "Quorvel.Interface.OSD.MultiState"},
             {33, "undo_redo_info", "Quorvel.Interface.OSD.UndoRedoInfo"},
             {34, "set_sub_system_collection", "Quorvel.Interface.OSD.SetSubSystemCollection"},
             {35, "ask_sub_plugins_visible", "Quorvel.Interface.OSD.AskSubPluginsVisible"},
             {36, "default_preset_info", "Quorvel.Interface.OSD.DefaultPresetInfo"},
             {37, "plugin_metadata", "Quorvel.Data.PluginInfo.PluginMetadata"},
             {38, "copy_snapshot_response", "Quorvel.Interface.OSD.CopySnapshotResponse"},
         },
         0},
        {"Quorvel.Data.Log.Message",
         "payload",
         {
             {20, "float", "Quorvel.Data.Log.FloatMessage"},
             {21, "int", "Quorvel.Data.Log.IntMessage"},
             {22, "probe_setting", "Quorvel.Data.Probe.Setting"},
         },
         5},
    };
    return tables;
}

// Each table row is compared with its message member by member. The ASSERTs stand where a later
// line would otherwise use a null pointer or an index out of range; the first of them to fail ends
// the whole test, including the rows still to come.
TEST(ExtendedSchema, MembersAndNumbersMatchTheirTables)
{
    for (const OneofTable& table : Oneofs())
    {
        SCOPED_TRACE(table.szMessage);
        const Descriptor* message = Pool().FindMessageTypeByName(table.szMessage);
        ASSERT_NE(message, nullptr);
        // The count has to be one before oneof_decl(0) is taken, since index 0 does not exist in a
        // message without oneofs. Synthetic oneofs are left out of this count, and real ones come
        // first in the index order, so index 0 is the real oneof even if the message also had an
        // optional scalar.
        ASSERT_EQ(message->real_oneof_decl_count(), 1);
        const google::protobuf::OneofDescriptor* oneof = message->oneof_decl(0);
        EXPECT_EQ(oneof->name(), table.szOneof);
        // The loop below runs over the table and uses the same index for the descriptor. Equal
        // sizes keep that index in range, and they also expose a member that exists in the schema
        // but not in the table.
        ASSERT_EQ(oneof->field_count(), static_cast<int>(table.vMembers.size()));
        for (size_t i = 0; i < table.vMembers.size(); ++i)
        {
            const OneofMember& expected = table.vMembers[i];
            const FieldDescriptor* field = oneof->field(static_cast<int>(i));
            // This trace is added to the one for the message, so a failure shows both the envelope
            // and the expected member.
            SCOPED_TRACE(expected.szName);
            EXPECT_EQ(field->number(), expected.iNumber);
            EXPECT_EQ(field->name(), expected.szName);
            // For a field that is not a message, message_type() returns null, and the next line
            // would dereference it. The check also states a rule of these oneofs: each member is a
            // message, never a bare scalar.
            ASSERT_EQ(field->type(), FieldDescriptor::TYPE_MESSAGE);
            EXPECT_EQ(field->message_type()->full_name(), expected.szType);
        }
        // Subtracting the members leaves the ordinary fields. For Quorvel.Data.Log.Message the
        // expected 5 with 3 members means 8 fields in total; for the two OSD envelopes the
        // difference is 0, so everything they carry is inside the oneof.
        EXPECT_EQ(message->field_count() - oneof->field_count(), table.iFieldsOutside);
    }
}

TEST(ExtendedSchema, ServerMsgReservesFourTwentyFourAndTwentyFive)
{
    const Descriptor* message = Pool().FindMessageTypeByName("Quorvel.Interface.OSD.ServerMsg");
    ASSERT_NE(message, nullptr);
    // Reserving a number makes protoc reject any later field that tries to use it. That keeps data
    // written with the old meaning of the number from being read as a new field.
    for (int number : {4, 24, 25}) EXPECT_TRUE(message->IsReservedNumber(number)) << number;
    // These are the remaining gaps between 1 and 41 in ServerMsg. They are neither reserved nor in
    // use, and the two checks keep that distinction visible. A new member given one of these
    // numbers fails here as well as in the oneof table, so both have to be updated.
    for (int number : {17, 28, 29, 30, 31, 32, 33})
    {
        EXPECT_FALSE(message->IsReservedNumber(number)) << number;
        EXPECT_EQ(message->FindFieldByNumber(number), nullptr) << number;
    }
    const Descriptor* client = Pool().FindMessageTypeByName("Quorvel.Interface.OSD.ClientMsg");
    ASSERT_NE(client, nullptr);
    // ClientMsg has a gap too, 17 to 19 between supports_sidechain and channel_config, but none of
    // it is reserved. Zero ranges pins that.
    EXPECT_EQ(client->reserved_range_count(), 0);
}

// --- enums --------------------------------------------------------------------

std::string EnumValues(const EnumDescriptor* descriptor)
{
    std::string text;
    for (int i = 0; i < descriptor->value_count(); ++i)
    {
        // The space goes in front of every entry but the first, so the text has no space at either
        // end and matches the table exactly.
        if (!text.empty()) text += ' ';
        text += descriptor->value(i)->name() + "=" + std::to_string(descriptor->value(i)->number());
    }
    return text;
}

// The expected list is built from the numbering rule and then compared index by index, so the
// order of declaration counts as well as the numbers. The groups add up as 3 + 20 + 20 + 1 + 9 +
// 20 = 73.
TEST(ExtendedSchema, PositionFollowsItsRuleWithSeventyThreeNames)
{
    std::vector<std::pair<std::string, int>> expected = {{"UNDEFINED", 0}, {"INPUT", 1}, {"SIDECHAIN", 2}};
    // The names count from 1 and the numbers start at 100: CUSTOM_DSP_1 is 100 and CUSTOM_DSP_20
    // is 119.
    for (int n = 1; n <= 20; ++n) expected.emplace_back("CUSTOM_DSP_" + std::to_string(n), 99 + n);
    // The same pattern applies from 150: DSP_DATA_1 is 150 and DSP_DATA_20 is 169, which leaves
    // 120 to 149 unused between the two groups.
    for (int n = 1; n <= 20; ++n) expected.emplace_back("DSP_DATA_" + std::to_string(n), 149 + n);
    expected.emplace_back("OUTPUT", 200);
    // This group continues directly after OUTPUT at 200, from DISPLAY_DATA_1 at 201 to
    // DISPLAY_DATA_9 at 209. It has nine entries where the other groups have twenty.
    for (int n = 1; n <= 9; ++n) expected.emplace_back("DISPLAY_DATA_" + std::to_string(n), 200 + n);
    // STATIC_DATA_1 is 300 and STATIC_DATA_20 is 319. The offsets of 99, 149 and 299 in these
    // loops are one below the first number of their group, because n starts at 1.
    for (int n = 1; n <= 20; ++n) expected.emplace_back("STATIC_DATA_" + std::to_string(n), 299 + n);
    // This checks the list built above, not the schema. It catches a slip in one of the loop
    // bounds before the enum is blamed for it.
    ASSERT_EQ(expected.size(), 73u);

    const EnumDescriptor* position = Pool().FindEnumTypeByName("Quorvel.Data.Probe.Configuration.Position");
    ASSERT_NE(position, nullptr);
    // The sizes have to agree before the loop, because value(i) is called for every index of the
    // expected list and must not run past the end of the enum.
    ASSERT_EQ(position->value_count(), 73);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(position->value(static_cast<int>(i))->name(), expected[i].first);
        EXPECT_EQ(position->value(static_cast<int>(i))->number(), expected[i].second) << expected[i].first;
    }
}

// Each enum is flattened to text by EnumValues and compared with its row in one step. A renamed,
// renumbered, added, removed or moved value therefore shows up as a difference between two
// readable lines.
TEST(ExtendedSchema, ValuesMatchTheirTables)
{
    struct Row
    {
        const char* szName;
        const char* szValues;
    };
    // Similar names do not mean equal numbers. Uniform is 1 in Configuration.DownsamplingMethod
    // but 0 in the enums of SampleGrabber and RMSMeter. TOUCHED is 1 in DAWControl.TouchState and
    // 0 in USB.TouchState, where 1 means HELD. Converting between such enums has to go by name,
    // not by a cast. Every row begins with 0, as proto3 demands, and that first value is what an
    // unset field reads as.
    const Row rows[] = {
        {"Quorvel.Data.Probe.Configuration.Channel", "L=0 R=1 Extra_1=2 Extra_2=3 Extra_3=4 Extra_4=5"},
        {"Quorvel.Data.Probe.Configuration.MergeMethod", "SUM=0 MAX=1 MID=2 SIDE=3 DIFF=4 MS_DIFF=5"},
        {"Quorvel.Data.Probe.Configuration.DownsamplingMethod", "Undefined=0 Uniform=1 Random=2 Max=3 Max_Abs=4 Min=5"},
        {"Quorvel.Data.Probe.Setting.Type",
         "UNDEFINED=0 SPECTRAL_ANALYZER=1 SAMPLE_GRABBER=2 OSCILLOSCOPE=3 PEAK_METER=4 LUFS_METER=5 "
         "RMS_METER=6 EQ_PROBE=7 NUM_PROBE_TYPES=8"},
        {"Quorvel.Data.Probe.Scaling", "Lin=0 DB=1 AbsLin=2"},
        {"Quorvel.Data.Probe.SpectralAnalyzerConfiguration.ProcessType", "ABS_DB=0 ABS_DB_DIFF=1 NUM_SIGNAL_TYPES=2"},
        {"Quorvel.Data.Probe.SampleGrabber.DownsamplingMethod", "Uniform=0 Random=1 Max=2 Max_Abs=3 Min=4"},
        {"Quorvel.Data.Probe.RMSMeter.DownsamplingMethod", "Uniform=0 Random=1 Max=2 Max_Abs=3 Min=4"},
        {"Quorvel.Data.Probe.LUFSMeterConfiguration.Type", "MOMENTARY=0 SHORT_TERM=1 INTEGRATED=2"},
        {"Quorvel.Data.Probe.PeakMeterConfiguration.Type", "MOMENTARY=0 HOLD_PEAK=1 MAX=2"},
        {"Quorvel.Data.Probe.EQProbeResult.BandType",
         "Undefined=0 Peak=1 Notch=2 Loshelf=3 hishelf=4 Lopass=5 Hipass=6 Lopass_1p=7 Hipass_1p=8 "
         "Bandpass=9 Bypass=100"},
        {"Quorvel.Data.Morv.ParamMapping.MappingMode", "mode_unknown=0 mode_continuous=1 mode_discreet=2"},
        {"Quorvel.Data.Morv.MeterMapping.MeterMode", "mode_off=0 mode_min=1 mode_max=2 mode_mult=3 mode_add=4"},
        {"Quorvel.Data.Morv.MacroParam.VisualizationType",
         "visualization_fft=0 visualization_goniometer=1 visualization_waveform=2 visualization_dynamics=3"},
        {"Quorvel.Data.Morv.MacroParam.ReadoutValueType",
         "valuetype_undefined=0 valuetype_default=1 valuetype_percentage=2"},
        {"Quorvel.Data.Morv.MacroParam.ControlAppearance", "control_knob=0 control_switch=1 control_slider=2"},
        {"Quorvel.Data.Morv.MacroParam.ProcessingCategory",
         "category_tonal=0 category_dynamics=1 category_stereo=2 category_limiter=3"},
        {"Quorvel.Data.MorvChunk.DynamicsCurveSettings.Curve", "LUFS=0 DYNAMIC_RANGE=1"},
        {"Quorvel.Interface.OSD.Source", "eValueFromUser=0 eValueFromHost=1 eValueFromApp=2 eValueNumberOfSources=3"},
        {"Quorvel.Interface.OSD.ValueType",
         "eChangeValueTypeNormalRelative=0 eChangeValueTypeAbsolute=1 eChangeValueTypeDerativeRelative=2 "
         "eChangeValueTypedBRelative=3 eChangeValueTypeDentInMiddle=4 eChangeValueTypeDiscreteWraparound=5 "
         "eChangeValueTypeAdditiveRelative=6"},
        {"Quorvel.Interface.DAWControl.TouchState", "UNKNOWN_TOUCH=0 TOUCHED=1 RELEASED=2"},
        {"Quorvel.Interface.DAWControl.MeterType", "UNKNOWN_METER=0 PEAK=1 VU=2"},
        {"Quorvel.Interface.DAWControl.Command", "NO_COMMAND=0 RESET=1 ENABLE=2 DISABLE=3 PING=4 PONG=5 PLUGIN=6"},
        {"Quorvel.HW.USB.UpdateFirmwareAck", "ACK=0 NACK=1"},
        {"Quorvel.HW.USB.LEDErrorType", "OPEN=0 SHORT=1 UNSPECIFIED=2"},
        {"Quorvel.HW.USB.DisplayErrorCode",
         "UNSPECIFIED_ERROR=0 DECODE_ERROR=1 PACKET_INDEX_ERROR=2 BUFFER_FULL_ERROR=3 CORRUPTED_DATA_ERROR=4"},
        {"Quorvel.HW.USB.TouchState", "TOUCHED=0 HELD=1 RELEASED=2 NO_TOUCH=3"},
        {"Quorvel.HW.USB.LEDMeterMode",
         "SINGLE_QUANTIZED=0 SINGLE=1 NORMAL_QUANTIZED=2 NORMAL=3 BIDIRECTIONAL_QUANTIZED=4 BIDIRECTIONAL=5 "
         "REVERSED_QUANTIZED=6 REVERSED=7 SPREAD=8 DISCRETE=9"},
        {"Quorvel.HW.USB.HapticPointActionType",
         "CLEAR_ALL_POINTS=0 ADD_TICK_POINT=1 ADD_SNAP_POINT=2 ADD_NOTCH_POINT=3"},
        {"Quorvel.HW.USB.HapticEventType", "TICK_EVENT=0 LONG_TICK_EVENT=1 EMPTY_TIMER_EVENT=2"},
    };
    for (const Row& row : rows)
    {
        const EnumDescriptor* descriptor = Pool().FindEnumTypeByName(row.szName);
        // EnumValues dereferences its argument, so a name that is not found has to stop the test
        // here. Rows after it are then not checked in that run.
        ASSERT_NE(descriptor, nullptr) << row.szName;
        EXPECT_EQ(EnumValues(descriptor), row.szValues) << row.szName;
    }
}

// --- field tables of the messages whose layout is easy to get wrong ----------

// "number name [repeated] [packed] type" per field, in declaration order.
std::string Fields(const Descriptor* message)
{
    // The text records what fixes both the wire format and the generated accessors: number, name,
    // label and type. A message without fields yields an empty text, and entries are joined by ";
    // " with nothing after the last one.
    std::string text;
    // The index follows the order in the schema file, not the field numbers. MixingMorv shows the
    // difference: its text runs 4, 3, 5, and sorting the table row by number would make the
    // comparison fail.
    for (int i = 0; i < message->field_count(); ++i)
    {
        const FieldDescriptor* field = message->field(i);
        if (!text.empty()) text += "; ";
        text += std::to_string(field->number()) + " " + field->name();
        // A map field is reported as repeated too, since it is stored as a list of key and value
        // entries. A singular field gets no label.
        if (field->is_repeated()) text += " repeated";
        // Packed applies to repeated numbers, bools and enums, and proto3 turns it on by default.
        // Strings, bytes and messages cannot be packed. So inputs reads "2 inputs repeated packed"
        // followed by its enum type, while ecoSystems reads "16 ecoSystems repeated string".
        if (field->is_packed()) text += " packed";
        text += " ";
        // message_type() and enum_type() return null when the field is of another kind, so the two
        // tests choose the case. Messages and enums are written with their full name because
        // type_name() would give no more than "message" or "enum", and a swap for another type
        // would go unseen.
        if (field->message_type() != nullptr)
        {
            text += field->message_type()->full_name();
        }
        else if (field->enum_type() != nullptr)
        {
            text += field->enum_type()->full_name();
        }
        else
        {
            // type_name() gives the type as declared in the schema, so int32 and sint32 come out
            // differently. They share a C++ type but are encoded differently on the wire, which
            // makes the declared type the one to compare.
            text += field->type_name();
        }
    }
    return text;
}

// One message's fields, as Fields writes them.
struct LayoutRow
{
    // The full name is looked up in the pool, so nested messages can be listed as well, with the
    // enclosing message as part of the name.
    const char* szMessage;
    const char* szFields;
};

// Taking the array by reference lets the compiler deduce N, so callers pass a plain local array
// without a count. The function returns void because gtest's ASSERT macros need that. A failed
// ASSERT leaves this helper and not the calling test; in the three tests that use it the call is
// the last statement, so nothing runs on afterwards.
template <std::size_t N>
void ExpectLayouts(const LayoutRow (&rows)[N])
{
    for (const LayoutRow& row : rows)
    {
        const Descriptor* message = Pool().FindMessageTypeByName(row.szMessage);
        ASSERT_NE(message, nullptr) << row.szMessage;
        // The whole layout is compared as one string, so a failure prints the expected and the
        // actual field list next to the message name.
        EXPECT_EQ(Fields(message), row.szFields) << row.szMessage;
    }
}

TEST(ExtendedSchema, LayoutsMatchTheirTables)
{
    // Type names in these rows are full names, imported ones included: the wrapper types of
    // TrackInfo appear as google.protobuf.BoolValue and the like. As messages they have presence,
    // so an unset mute can be told from a mute that is false, which a plain bool in these files
    // would not allow.
    const LayoutRow rows[] = {
        {"Quorvel.Data.Probe.Configuration",
         "1 output repeated packed float; 2 inputs repeated packed Quorvel.Data.Probe.Configuration.Position; "
         "3 channels repeated packed int32; 4 merge_method int32; "
         "5 configuration_specific_setting google.protobuf.Any; "
         "6 downsampling_method Quorvel.Data.Probe.Configuration.DownsamplingMethod; "
         "7 configuration_specific_result google.protobuf.Any"},
        {"Quorvel.Data.Probe.Setting",
         "1 type Quorvel.Data.Probe.Setting.Type; 2 display_points int32; 3 returned_display_points int32; "
         "4 sample_rate int32; 5 latency_in_samples int32; 6 output_rate float; "
         "7 configurations repeated Quorvel.Data.Probe.Configuration; "
         "8 probe_specific_setting google.protobuf.Any; 9 scaling Quorvel.Data.Probe.Scaling; 10 db_floor float"},
        {"Quorvel.Command.Plugin.SetProbe", "1 index int32; 2 setting Quorvel.Data.Probe.Setting"},
        {"Quorvel.Data.Morv.MappingPoint", "1 parameter_value float; 2 macro_mapping_value float"},
        {"Quorvel.Data.Morv.ParamMapping",
         "1 module_id int32; 2 param int32; 3 mapping_point repeated Quorvel.Data.Morv.MappingPoint; "
         "4 mapping_mode Quorvel.Data.Morv.ParamMapping.MappingMode; 5 morvdesigner_mapping_is_minimized bool; "
         "6 is_unlinked bool"},
        {"Quorvel.Data.Morv.Meter", "1 module_id int32; 2 meter int32"},
        {"Quorvel.Data.Morv.MeterMapping",
         "1 mode Quorvel.Data.Morv.MeterMapping.MeterMode; 2 meters repeated Quorvel.Data.Morv.Meter"},
        {"Quorvel.Data.Morv.MorvPlugins",
         "1 module_id int32; 2 mapping string; 3 plugin_id string; 4 plugin_chunk bytes; "
         "5 plugin_description string"},
        {"Quorvel.Data.Morv.MacroParamContext", "1 description string"},
        {"Quorvel.Data.Morv.MacroParam",
         "1 macro_param int32; 2 param_mapping repeated Quorvel.Data.Morv.ParamMapping; "
         "3 macro_param_name string; 4 param_quantization int32; "
         "5 readout_value_type Quorvel.Data.Morv.MacroParam.ReadoutValueType; "
         "6 meter_mapping Quorvel.Data.Morv.MeterMapping; "
         "7 visualization Quorvel.Data.Morv.MacroParam.VisualizationType; "
         "8 morvdesigner_macro_is_minimized bool; 9 context Quorvel.Data.Morv.MacroParamContext; "
         "10 control_appearance Quorvel.Data.Morv.MacroParam.ControlAppearance; "
         "11 control_category Quorvel.Data.Morv.MacroParam.ProcessingCategory; 12 control_is_bipolar bool; "
         "13 control_spacing_before bool"},
        {"Quorvel.Data.Morv.MorvProcessing",
         "1 morv_plugins repeated Quorvel.Data.Morv.MorvPlugins; "
         "2 macro_params repeated Quorvel.Data.Morv.MacroParam; 3 macro_param_values repeated packed float; "
         "4 process_order repeated packed float; 5 bypass_param_values repeated packed float"},
        {"Quorvel.Data.Morv.MorvMetadata", "2 morv_description string; 3 morv_slogan string"},
        {"Quorvel.Data.Morv.Morv",
         "1 morv_metadata Quorvel.Data.Morv.MorvMetadata; 2 morv_processing Quorvel.Data.Morv.MorvProcessing; "
         "3 morv_name string; 4 uuid string"},
        {"Quorvel.Data.MorvChunk.FFTDisabledChannels", "1 ch_1_off bool; 2 ch_2_off bool; 3 diff_off bool"},
        {"Quorvel.Data.MorvChunk.DynamicsCurveSettings.ShownDynamicsCurves",
         "1 main_curve Quorvel.Data.MorvChunk.DynamicsCurveSettings.Curve; 2 show_sc bool; 3 show_target bool; "
         "4 show_peak bool; 5 show_histogram bool"},
        {"Quorvel.Data.MorvChunk.MorvChunk", "1 morvs repeated Quorvel.Data.Morv.Morv; 2 active_uuid string"},
        {"Quorvel.Data.MixingMorv.NotifyLockedModeChanged", "1 is_locked bool"},
        {"Quorvel.Data.MixingMorv.MixingMacroMetadata",
         "1 macro_id int32; 2 designer_minimized_mapping_indices repeated packed int32"},
        {"Quorvel.Data.MixingMorv.MixingMorvSettings", "1 fft_settings Quorvel.Data.Configurations.FFT"},
        {"Quorvel.Command.Plugin.Morv", "1 morv Quorvel.Data.Morv.Morv; 2 subsystem int32"},
        {"Quorvel.Command.Plugin.SetupMacroControl", "1 macro_params repeated Quorvel.Data.Morv.MacroParam"},
        {"Quorvel.Data.MixingMorv.MixingMorv",
         "4 macro_metadata repeated Quorvel.Data.MixingMorv.MixingMacroMetadata; 3 unlocked_mode bool; "
         "5 focused_module int32"},
        {"Quorvel.Data.MorvChunk.DynamicsCurveSettings",
         "2 follow_transport bool; "
         "4 shown_curves Quorvel.Data.MorvChunk.DynamicsCurveSettings.ShownDynamicsCurves; "
         "5 dynamic_range_target float"},
        {"Quorvel.Data.MorvChunk.MorvSettings",
         "1 blocksize int32; 2 channel_conf int32; 3 fft_mode int32; 4 tilt_mode int32; 5 fft_smooth int32; "
         "6 visualization_setting int32; 7 guides_enabled bool; "
         "8 fft_disabled_channels Quorvel.Data.MorvChunk.FFTDisabledChannels; 9 visualization_menu_enabled bool; "
         "10 dynamics_settings Quorvel.Data.MorvChunk.DynamicsCurveSettings"},
        {"Quorvel.Data.Configurations.FFT",
         "1 blocksize int32; 2 channel_conf int32; 3 fft_mode int32; 4 tilt_mode int32; 5 fft_smooth int32"},
        {"Quorvel.Interface.DAWControl.Handshake",
         "1 ack google.protobuf.BoolValue; 2 daw_name string; 3 protocol_version repeated packed int32"},
        {"Quorvel.Interface.DAWControl.TrackInfo",
         "1 handshake Quorvel.Interface.DAWControl.Handshake; 2 cmd Quorvel.Interface.DAWControl.Command; "
         "10 track_id string; 11 track google.protobuf.Int32Value; 12 name string; "
         "13 color google.protobuf.UInt32Value; 14 is_active google.protobuf.BoolValue; "
         "15 selected google.protobuf.BoolValue; 16 volume google.protobuf.FloatValue; "
         "17 pan google.protobuf.FloatValue; 18 mute google.protobuf.BoolValue; 19 solo google.protobuf.BoolValue; "
         "20 send1 google.protobuf.FloatValue; 21 send2 google.protobuf.FloatValue; "
         "22 send3 google.protobuf.FloatValue; 23 send4 google.protobuf.FloatValue; "
         "24 send5 google.protobuf.FloatValue; 25 send6 google.protobuf.FloatValue; "
         "26 send1_on google.protobuf.BoolValue; 27 send2_on google.protobuf.BoolValue; "
         "28 send3_on google.protobuf.BoolValue; 29 send4_on google.protobuf.BoolValue; "
         "30 send5_on google.protobuf.BoolValue; 31 send6_on google.protobuf.BoolValue; "
         "32 touch_state Quorvel.Interface.DAWControl.TouchState; 33 meter repeated packed float; "
         "34 channels google.protobuf.UInt32Value; 35 max_volume_value google.protobuf.FloatValue; "
         "36 max_send_value google.protobuf.FloatValue; 37 meter_type Quorvel.Interface.DAWControl.MeterType; "
         "38 plugin google.protobuf.BoolValue"},
        {"Quorvel.HW.USB.HTDMessage",
         "1 message_id uint32; 2 update_firmware Quorvel.HW.USB.UpdateFirmware; "
         "3 set_hw_info Quorvel.HW.USB.SetHWInfo; 4 set_leds repeated Quorvel.HW.USB.SetLED; "
         "5 set_led_meters repeated Quorvel.HW.USB.SetLEDMeter; 6 get_hw_info bool; "
         "7 display_write Quorvel.HW.USB.DisplayWrite; 8 set_led_rgb repeated Quorvel.HW.USB.SetLEDRGB; "
         "9 set_setting Quorvel.HW.USB.SetSetting; 10 get_setting Quorvel.HW.USB.GetSetting; "
         "11 apply_default_settings bool; 12 set_fader repeated Quorvel.HW.USB.SetFader; 13 clock uint64; "
         "14 run_diagnostics bool; 15 midi_data Quorvel.HW.USB.Midi; "
         "16 fader_haptic_points repeated Quorvel.HW.USB.FaderHapticPoint; "
         "17 haptic_events repeated Quorvel.HW.USB.HapticEvent; "
         "18 fader_initiate_calibration repeated Quorvel.HW.USB.FaderInitiateCalibration; "
         "19 reset_usb_timeout int32; 20 set_led_rgb_meters repeated Quorvel.HW.USB.SetLEDRGBMeter; "
         "21 set_led_rgb_meter_colors repeated Quorvel.HW.USB.SetLEDRGBMeterColor; "
         "22 cap_touch Quorvel.HW.USB.CapTouch"},
        {"Quorvel.HW.USB.DTHMessage",
         "1 status_reply Quorvel.HW.USB.StatusReply; 2 pot_value Quorvel.HW.USB.PotValue; "
         "3 fader_value Quorvel.HW.USB.FaderValue; 4 button_state Quorvel.HW.USB.ButtonState; "
         "5 hw_info Quorvel.HW.USB.HwInfo; 6 setting repeated Quorvel.HW.USB.SettingInfo; "
         "7 display_error Quorvel.HW.USB.DisplayError; 8 display_buffer_usage Quorvel.HW.USB.DisplayBufferStatus; "
         "9 system_diagnostics Quorvel.HW.USB.SystemDiagnostics; "
         "10 update_firmware_reply Quorvel.HW.USB.UpdateFirmwareReply; 11 midi_data Quorvel.HW.USB.Midi"},
        {"Quorvel.HW.USB.SettingByteArray", "1 name string; 2 values bytes; 3 value_default uint32"},
        {"Quorvel.HW.USB.SystemDiagnostics", "2 led_error repeated Quorvel.HW.USB.LEDError"},
        {"Quorvel.HW.USB.FaderHapticPoint",
         "1 fader_index uint32; 2 action_type Quorvel.HW.USB.HapticPointActionType; 3 center_position float; "
         "4 power float; 5 top_position float; 6 bottom_position float"},
    };
    ExpectLayouts(rows);
}

// The controller's device-to-host payloads and the storefront records: every
// field's number, label and type.
TEST(ExtendedSchema, DeviceAndStorefrontLayoutsMatchTheirTables)
{
    // The Storefront package has no row in Layouts, so its coverage in these tests comes from the
    // rows below. ImagesEntry and ProductsEntry have the shape protoc gives to map fields: a
    // nested message with key as 1 and value as 2, held in a repeated field. A hand-written nested
    // message with the same fields would print the same text, so the rows show the layout and not
    // the map option itself.
    const LayoutRow rows[] = {
        {"Quorvel.HW.USB.ButtonState", "1 button_index uint32; 2 button_state uint32"},
        {"Quorvel.HW.USB.HwInfo",
         "1 major_version uint32; 2 minor_version uint32; 3 revision_version uint32; 4 build_timestamp string; "
         "5 firmware_revision string; 6 mculib_revision string"},
        {"Quorvel.HW.USB.DisplayBufferStatus", "1 capacity uint32; 2 used uint32"},
        {"Quorvel.HW.USB.UpdateFirmwareReply", "1 firmware_pkt_id uint32; 2 ack Quorvel.HW.USB.UpdateFirmwareAck"},
        {"Quorvel.HW.USB.DebugMessage",
         "1 debug_msg string; 2 thread_info repeated Quorvel.HW.USB.ThreadInfo; 3 crash_log Quorvel.HW.USB.CrashLog"},
        {"Quorvel.HW.USB.ThreadInfo",
         "1 thread_name string; 2 stack_size uint32; 3 stack_used uint32; 4 utilization uint32; 5 timestamp uint32"},
        {"Quorvel.Data.Storefront.installer",
         "1 version string; 2 url string; 3 revision string; 4 branch string; 5 build_name string; "
         "6 build_number int32"},
        {"Quorvel.Data.Storefront.installers",
         "1 win64 Quorvel.Data.Storefront.installer; 2 macOs Quorvel.Data.Storefront.installer; "
         "3 linux Quorvel.Data.Storefront.installer"},
        {"Quorvel.Data.Storefront.price",
         "1 campaign string; 2 normal string; 3 campaignDecimal float; 4 normalDecimal float"},
        {"Quorvel.Data.Storefront.product",
         "1 id string; 2 name string; 3 fullProductId string; 4 demoProductId string; 5 featureHighlight string; "
         "6 url string; 7 legacyPdfStorageUrl string; 8 description string; 9 notSoldOnWebsite bool; "
         "10 hasDemo bool; 11 isHardwareProduct bool; 12 isInStock bool; 13 freeProduct bool; 14 isBeta bool; "
         "15 isVisible bool; 16 ecoSystems repeated string; 17 productionRoles repeated string; "
         "18 price Quorvel.Data.Storefront.price; 19 images repeated Quorvel.Data.Storefront.product.ImagesEntry; "
         "20 installers Quorvel.Data.Storefront.installers; 21 includedPlugins repeated string"},
        {"Quorvel.Data.Storefront.product.ImagesEntry", "1 key string; 2 value string"},
        {"Quorvel.Data.Storefront.query", "1 totalResults int32; 2 result repeated Quorvel.Data.Storefront.product"},
        {"Quorvel.Data.Storefront.installers_for_product",
         "1 installers repeated Quorvel.Data.Storefront.installers"},
        {"Quorvel.Data.Storefront.release",
         "1 name string; 2 products repeated Quorvel.Data.Storefront.release.ProductsEntry"},
        {"Quorvel.Data.Storefront.release.ProductsEntry",
         "1 key string; 2 value Quorvel.Data.Storefront.installers_for_product"},
    };
    ExpectLayouts(rows);
}

// The per-type probe messages, the track, sub-plug-in and display-data
// messages of the on-screen display, and the controller's host-to-device
// payloads: every field's number, label and type.
TEST(ExtendedSchema, PayloadLayoutsMatchTheirTables)
{
    // Several messages here have equal layouts. AskNextTrackNumberResponse,
    // RequestTrackNumberResponse and TrackNumberReleased are each just "1 id int32", so their
    // bytes alone cannot tell them apart; in ServerMsg the member numbers 9, 10 and 11 do.
    // SampleGrabber and RMSMeter likewise agree on fields 1 to 3 apart from the enum type, and the
    // full type name in the text is what would reveal a mix-up.
    const LayoutRow rows[] = {
        {"Quorvel.Data.Probe.SpectralAnalyzer",
         "1 fft_block_size int32; 2 step_size int32; 3 min_frequency float; 4 max_frequency float; "
         "5 db_floor float; 6 db_octave_slope float; 7 attack float; 8 release float; "
         "9 smoothing_window_width float"},
        {"Quorvel.Data.Probe.SpectralAnalyzerConfiguration",
         "1 process_type Quorvel.Data.Probe.SpectralAnalyzerConfiguration.ProcessType; 2 db_floor float; "
         "3 attack float; 4 release float; 5 smoothing_window_width float; 6 normalize bool; "
         "7 normalize_target float; 8 normalize_silence_thresh float; 9 normalize_speed float; "
         "10 normalize_max_gain float"},
        {"Quorvel.Data.Probe.Oscilloscope",
         "1 internal_rate int32; 2 trig_level float; 3 hold_on float; 4 max_time float; 5 time float; "
         "6 y_scale float; 7 y_auto int32; 8 max_pre_delay float; 9 pre_delay float"},
        {"Quorvel.Data.Probe.SampleGrabber",
         "1 internal_sample_rate int32; 2 downsampling_method Quorvel.Data.Probe.SampleGrabber.DownsamplingMethod; "
         "3 min_num_samples int32"},
        {"Quorvel.Data.Probe.RMSMeter",
         "1 internal_sample_rate int32; 2 downsampling_method Quorvel.Data.Probe.RMSMeter.DownsamplingMethod; "
         "3 min_num_samples int32; 4 hold_time float"},
        {"Quorvel.Data.Probe.RMSMeterConfiguration", "1 hold_time float"},
        {"Quorvel.Data.Probe.LUFSMeter", "1 gain float"},
        {"Quorvel.Data.Probe.LUFSMeterConfiguration", "1 type Quorvel.Data.Probe.LUFSMeterConfiguration.Type"},
        {"Quorvel.Data.Probe.PeakMeter", "1 internal_sample_rate int32; 2 gain float; 3 true_peak bool"},
        {"Quorvel.Data.Probe.PeakMeterConfiguration",
         "1 type Quorvel.Data.Probe.PeakMeterConfiguration.Type; 2 hold_time float"},
        {"Quorvel.Data.Probe.EQProbe", "1 min_frequency float; 2 max_frequency float"},
        {"Quorvel.Data.Probe.EQProbeResult",
         "1 peak_frequency float; 2 band_type Quorvel.Data.Probe.EQProbeResult.BandType"},

        {"Quorvel.Interface.OSD.TrackNumber", "1 id int32; 2 track_number_source Quorvel.Interface.OSD.Source"},
        {"Quorvel.Interface.OSD.AskNextTrackNumber", ""},
        {"Quorvel.Interface.OSD.AskNextTrackNumberResponse", "1 id int32"},
        {"Quorvel.Interface.OSD.RequestTrackNumber", ""},
        {"Quorvel.Interface.OSD.RequestTrackNumberResponse", "1 id int32"},
        {"Quorvel.Interface.OSD.TrackNumberReleased", "1 id int32"},
        {"Quorvel.Interface.OSD.AskOSCTrackNumber", ""},
        {"Quorvel.Interface.OSD.TrackRequestStatusBusy", ""},
        {"Quorvel.Interface.OSD.SetTrackNumber", "1 id int32"},
        {"Quorvel.Interface.OSD.TrackName", "1 track_name string; 2 track_name_source Quorvel.Interface.OSD.Source"},
        {"Quorvel.Interface.OSD.TrackNameRequest", ""},
        {"Quorvel.Interface.OSD.TrackColor", "1 track_color int32; 2 track_color_source Quorvel.Interface.OSD.Source"},
        {"Quorvel.Interface.OSD.TrackUUID", "1 uuid string; 2 source Quorvel.Interface.OSD.Source"},
        {"Quorvel.Interface.OSD.SetSubPlugin",
         "1 plugin_id string; 2 sub_plugin_index int32; 3 page_table_name string; 4 retain_values bool; "
         "5 status int32"},
        {"Quorvel.Interface.OSD.SubPluginIsLoaded", "1 is_loaded bool; 2 sub_plugin_index int32"},
        {"Quorvel.Interface.OSD.SupportsSidechain", "1 supports_sidechain bool; 2 sub_plugin_index int32"},
        {"Quorvel.Interface.OSD.SubPluginInfo", "1 info string"},
        {"Quorvel.Interface.OSD.SetSubSystemCollection", "1 sub_system_collection int32"},
        {"Quorvel.Interface.OSD.ChangeOrder", "1 sub_plugin_index int32; 2 position int32"},
        {"Quorvel.Interface.OSD.SubSystemProcessOrder", "1 sub_plugin_index repeated packed int32"},
        {"Quorvel.Interface.OSD.RequestDisplayData", "1 values repeated packed float; 2 sub_plugin_index int32"},
        {"Quorvel.Interface.OSD.SendDisplayData",
         "1 values repeated packed float; 2 sub_plugin_index int32; 3 valid_display_data bool; "
         "4 makeup_ratio float; 5 estimate_display_curves bool; 6 project_specific_handler_applied bool"},
        {"Quorvel.Interface.OSD.RequestFFTData",
         "1 num_values int32; 2 channel_config int32; 3 fft_block_size int32; 4 window_function int32; "
         "5 smooth_size int32; 6 time_avg_attack_fract float; 7 time_avg_release float"},
        {"Quorvel.Interface.OSD.SendFFTData",
         "1 channels repeated Quorvel.Interface.OSD.SendFFTData.Channel; 2 channel_config int32"},
        {"Quorvel.Interface.OSD.SendFFTData.Channel", "1 values repeated packed float"},

        {"Quorvel.HW.USB.UpdateFirmware", "1 firmware_pkt_id uint32; 2 firmware_data bytes; 3 firmware_total_bytes uint32"},
        {"Quorvel.HW.USB.SetHWInfo", "1 serial_number string"},
        {"Quorvel.HW.USB.SetLED", "1 led_id uint32; 2 led_value float"},
        {"Quorvel.HW.USB.SetLEDMeter",
         "1 led_meter_id uint32; 2 led_meter_value float; 3 led_meter_display_mode Quorvel.HW.USB.LEDMeterMode; "
         "4 led_meter_brightness float; 5 led_meter_param uint32"},
        {"Quorvel.HW.USB.SetLEDRGBMeter",
         "1 led_rgb_meter_id uint32; 2 led_rgb_meter_layer uint32; 3 led_rgb_meter_value float; "
         "4 led_rgb_meter_display_mode Quorvel.HW.USB.LEDMeterMode; 5 led_rgb_meter_brightness float; "
         "6 led_rgb_meter_param uint32"},
        {"Quorvel.HW.USB.SetLEDRGBMeterColor",
         "1 led_rgb_meter_id uint32; 2 led_rgb_meter_layer uint32; 3 led_rgb_meter_start_pos float; "
         "4 led_rgb_meter_stop_pos float; 5 led_rgb_meter_red uint32; 6 led_rgb_meter_green uint32; "
         "7 led_rgb_meter_blue uint32"},
        {"Quorvel.HW.USB.CapTouch", "1 calibrate bool"},
        {"Quorvel.HW.USB.SetFader", "1 fader_id uint32; 2 fader_position float"},
        {"Quorvel.HW.USB.SetLEDRGB",
         "1 led_rgb_id uint32; 2 led_rgb_red uint32; 3 led_rgb_green uint32; 4 led_rgb_blue uint32; "
         "5 led_rgb_brightness float"},
        {"Quorvel.HW.USB.SetSetting", "1 setting_name string; 2 setting_data bytes; 3 setting_data_len uint32"},
        {"Quorvel.HW.USB.GetSetting", "1 setting_name string"},
        {"Quorvel.HW.USB.DisplayWrite",
         "1 display_buffer bytes; 2 reset bool; 3 custom_graphics Quorvel.HW.USB.CustomGraphics"},
        {"Quorvel.HW.USB.CustomGraphics",
         "1 display_number uint32; 2 number_of_text_fields uint32; 3 background_r uint32; 4 background_g uint32; "
         "5 background_b uint32; 6 text_graphics repeated Quorvel.HW.USB.TextGraphics"},
        {"Quorvel.HW.USB.TextGraphics",
         "1 text string; 2 x uint32; 3 y uint32; 4 font_size uint32; 5 r uint32; 6 g uint32; 7 b uint32"},
        {"Quorvel.HW.USB.FaderInitiateCalibration", "1 fader_id uint32; 2 pos int32"},
        {"Quorvel.HW.USB.Midi", "1 data bytes; 2 cable uint32"},
        {"Quorvel.HW.USB.HapticEvent",
         "1 index uint32; 2 type Quorvel.HW.USB.HapticEventType; 3 power float; 4 direction bool"},
    };
    ExpectLayouts(rows);
}

// The schema Parts say "no explicit presence" and "no oneof" outside the
// envelopes: a stray `optional` would change what is written.
TEST(ExtendedSchema, NoScalarHasExplicitPresence)
{
    // The walk starts from Layouts, so a schema file without a row there is not examined, even if
    // its messages appear in the field tables above.
    for (const FileLayout& layout : Layouts())
    {
        const FileDescriptor* file = Pool().FindFileByName(layout.szFile);
        ASSERT_NE(file, nullptr) << layout.szFile;
        // This is a work list for visiting nested messages at any depth without recursion. It
        // starts with the top-level messages, and each one taken out adds its direct children.
        // Nesting forms a tree, so every message is visited once and the loop ends. The pointers
        // belong to the pool.
        std::vector<const Descriptor*> pending;
        for (int i = 0; i < file->message_type_count(); ++i) pending.push_back(file->message_type(i));
        while (!pending.empty())
        {
            // The pointer is copied before pop_back, because the pushes that follow may reallocate
            // the vector. Taking from the back visits messages in no particular order, which does
            // not matter as each is checked on its own.
            const Descriptor* message = pending.back();
            pending.pop_back();
            for (int i = 0; i < message->nested_type_count(); ++i) pending.push_back(message->nested_type(i));
            // Map entry types carry the map_entry option, so a map field added to one of the
            // listed files would be reported here, under the name of its generated entry message.
            EXPECT_EQ(message->options().ByteSizeLong(), 0u) << message->full_name();
            for (int f = 0; f < message->field_count(); ++f)
            {
                const FieldDescriptor* field = message->field(f);
                // No field option may be set, not even one that repeats a default, such as packed
                // = true on a repeated number. The packing seen in the field tables therefore
                // comes from the proto3 default.
                EXPECT_EQ(field->options().ByteSizeLong(), 0u) << field->full_name();
                if (field->has_presence() && field->type() != FieldDescriptor::TYPE_MESSAGE)
                {
                    // A scalar may have presence as a member of a real oneof. A proto3 optional
                    // sits in a synthetic oneof, for which real_containing_oneof() returns null,
                    // so it fails here. The plain containing_oneof() would return that synthetic
                    // oneof and let the field pass.
                    EXPECT_NE(field->real_containing_oneof(), nullptr) << field->full_name();
                }
            }
        }
    }
}

// The class names other code will spell out, nested types included.
TEST(ExtendedSchema, GeneratedClassesCarryThePackageAsTheirScope)
{
    using google::protobuf::Message;
    // A message nested in another is generated as a class at namespace level, with the two names
    // joined by an underscore. These asserts are evaluated by the compiler, so a renamed or moved
    // type stops the build of this test and is not reported as a failed run.
    static_assert(std::is_base_of_v<Message, Quorvel::Data::MorvChunk::DynamicsCurveSettings_ShownDynamicsCurves>);
    static_assert(std::is_base_of_v<Message, Quorvel::Interface::OSD::Parameters_Value>);
    static_assert(std::is_base_of_v<Message, Quorvel::Interface::OSD::SendFFTData_Channel>);
    // The command message and the data message share a short name but are different classes: the
    // first wraps the second and adds a subsystem number. Code that imports names from both
    // namespaces has to qualify them.
    static_assert(!std::is_same_v<Quorvel::Command::Plugin::Morv, Quorvel::Data::Morv::Morv>);

    Quorvel::Command::Plugin::Morv command;
    // mutable_morv() creates the sub-message on first use and returns a pointer that command still
    // owns. Writing through it also marks the field as present.
    command.mutable_morv()->set_morv_name("chain");
    // The inner and outer objects are asked for their descriptors, which shows that the accessor
    // of the command returns the data class and not the command's own type of the same short name.
    EXPECT_EQ(command.morv().GetDescriptor()->full_name(), "Quorvel.Data.Morv.Morv");
    EXPECT_EQ(command.GetDescriptor()->full_name(), "Quorvel.Command.Plugin.Morv");

    // Messages without fields are generated on the library's empty-message base.
    using google::protobuf::internal::ZeroFieldsBase;
    // Giving one of these messages its first field would move its class to another base, and the
    // matching assert would then fail to compile. ZeroFieldsBase lives in the library's internal
    // namespace, so these lines depend on a detail that may change with the library and not just
    // on the schema.
    static_assert(std::is_base_of_v<ZeroFieldsBase, Quorvel::Command::Plugin::LoadedIRRequest>);
    static_assert(std::is_base_of_v<ZeroFieldsBase, Quorvel::Data::MixingMorv::NotifyFocusedModuleChanged>);
    static_assert(std::is_base_of_v<ZeroFieldsBase, Quorvel::Data::DravelExciterChunk::GraphSettingsChanged>);
    static_assert(std::is_base_of_v<ZeroFieldsBase, Quorvel::Data::SontrelChunk::SontrelChunkChanged>);
    static_assert(std::is_base_of_v<ZeroFieldsBase, Quorvel::Interface::OSD::CopySnapshot>);

    // Arena construction works for the envelopes as for every message.
    google::protobuf::Arena arena;
    // The arena owns the message, so there is no delete here and the pointer must not be used once
    // the arena is gone. The arena is a local declared before the message, and it releases
    // everything at the end of the test.
    auto* usb = google::protobuf::Arena::CreateMessage<Quorvel::HW::USB::HTDMessage>(&arena);
    // The new list element is allocated on the arena of its parent message. add_set_leds() returns
    // a pointer to it, which is used directly to set the id.
    usb->add_set_leds()->set_led_id(3);
    // GetArena() returns null for a message on the heap, so equality with the address of the local
    // arena shows that the message was really built there.
    EXPECT_EQ(usb->GetArena(), &arena);
    EXPECT_EQ(usb->set_leds(0).led_id(), 3u);
}

}  // namespace
