// Exact bytes of the schema's messages, one table per file family, and the
// other wire forms each reader must accept.

#include "protocol/test/WireTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Quorvel.Data.Build.pb.h"
#include "Quorvel.Data.Chunk.pb.h"
#include "Quorvel.Data.ParameterMapping.pb.h"
#include "Quorvel.Data.Preset.pb.h"
#include "Quorvel.Data.Process.pb.h"
#include "Quorvel.Data.Qsx.pb.h"

namespace {

using QuorvelWireTest::Bytes;
using QuorvelWireTest::CheckGolden;
using QuorvelWireTest::CheckReadForm;
using QuorvelWireTest::Golden;
using QuorvelWireTest::Hex;
using QuorvelWireTest::ReadForm;

// Pins how the schema's messages look on the wire and which other encodings are still read. Table
// rows give a type name, a value in protobuf text format and bytes; CheckGolden() takes the rows
// for the written form, CheckReadForm() those for input the writer would encode differently. The
// later tests work on message objects or descriptors directly, for what those tables can't
// express: unknown fields, undeclared enum numbers, the enum values themselves and negative zero.
// The tests share no state. A byte that has to change here means that messages already stored or
// sent no longer match the schema.
TEST(WireFormat, HubEnvelopeAndCommands)
{
    // A tag is the field number times 8 plus the wire type: 18 is field 3 as a varint, 22 is field
    // 4 with a length, 35 is field 6 as a four-byte float. A negative integer is extended to 64
    // bits first, so function_id: -1 takes ten bytes after its tag. In the Any row the type URL
    // has 52 characters, hence 0A 34, and with those two bytes the payload is 54 long, hence 22
    // 36; the empty HubNotify adds no value field.
    const Golden cases[] = {
        {"Quorvel.Interface.Hub.Message", "", ""},
        {"Quorvel.Interface.Hub.Message", "function_id: -1", "18 FF FF FF FF FF FF FF FF FF 01"},
        {"Quorvel.Interface.Hub.Message", "message_id: 1 sub_plugin_index: 2 payload_bin: 'ab'",
         "08 01 10 02 2A 02 'ab'"},
        {"Quorvel.Interface.Hub.Message",
         "payload { [type.googleapis.com/Quorvel.Command.Plugin.HubNotify] {} }",
         "22 36 0A 34 'type.googleapis.com/Quorvel.Command.Plugin.HubNotify'"},
        {"Quorvel.Command.Plugin.HubNotify", "", ""},
        {"Quorvel.Command.Plugin.DefeatAutoMakeUp", "Defeat: true", "08 01"},
        {"Quorvel.Command.Plugin.PresetOp", "sub_plugin_index: 0", ""},
        {"Quorvel.Command.Plugin.PresetOp", "sub_plugin_index: -1 load_preset { uuid: 'U1' }",
         "08 FF FF FF FF FF FF FF FF FF 01 1A 04 0A 02 'U1'"},
        {"Quorvel.Command.Plugin.PresetOp", "request_preset_list {}", "2A 00"},
        {"Quorvel.Command.Plugin.PresetOp", "delete_preset { uuid: 'd' }", "22 03 0A 01 'd'"},
        {"Quorvel.Command.Plugin.SavePreset", "metadata { name: 'A' rank: 0.5 } metadata_only: true",
         "0A 08 1A 01 'A' 35 00 00 00 3F 10 01"},
        {"Quorvel.Command.Plugin.PresetList", "presets { plugin_id: 'wheg' }", "0A 06 0A 04 'wheg'"},
        {"Quorvel.Command.Plugin.DefaultProgram", "program { PluginID: 'wheg' UUID: 'u' program_number: 3 }",
         "0A 0D 3A 04 'wheg' 82 01 01 'u' D0 01 03"},
        {"Quorvel.Command.Plugin.SetProcessState", "requires_answer: true", "10 01"},
        {"Quorvel.Command.Plugin.SetProcessState", "process_state {} success: true", "0A 00 18 01"},
        {"Quorvel.Command.Plugin.SetDefaultValuesFromChunk", "plugin_chunk: '\\377'", "0A 01 FF"},
        {"Quorvel.Command.Plugin.PresetChanged", "changed: true", "08 01"},
        {"Quorvel.Command.Plugin.DecodeQPTFile", "fileid: 'f' answer {}", "0A 01 'f' 1A 00"},
        {"Quorvel.Command.Plugin.DecodeQPTFile", "file_to_decode { identifier: 'X' }", "12 03 0A 01 'X'"},
        {"Quorvel.Command.Plugin.Answer", "decoded_presets {} decoded_presets { add_automatically: true }",
         "0A 00 0A 02 20 01"},
        {"Quorvel.Command.Plugin.ProjectSpecificDataSave", "data {}", "0A 00"},
        {"Quorvel.Command.Plugin.SetupStreaminGUI",
         "ptr_setup: 5 streaming_host: SONTREL support_macro_mapping: true gui_type: STREAMING_VARIANT_1",
         "08 05 10 06 18 01 20 01"},
        {"Quorvel.Command.Plugin.AvailableParameterList",
         "parameter { index: 3 name: 'Mid' } disable_add_new_option: true "
         "subplugin_linked_parameters { subplugin_parameter: 7 linked_macro: 1 linked_macro_name: 'M' }",
         "0A 07 08 03 1A 03 'Mid' 10 01 1A 07 08 07 10 01 1A 01 'M'"},
        {"Quorvel.Command.Plugin.LinkParameterToHostPlugin", "parameter { value: 1 } linking_index: 2",
         "0A 05 15 00 00 80 3F 10 02"},
        {"Quorvel.Command.Plugin.LoadSubplugin",
         "module_index: 1 plugin_id: 'wheg' pagetable: '<standard>' reset_defaults: true clear_midi_cc: true",
         "08 01 12 04 'wheg' 1A 0A '<standard>' 20 01 28 01"},
        {"Quorvel.Command.Plugin.LoadedSubpluginRequest", "index: 4", "08 04"},
        {"Quorvel.Command.Plugin.AvailableSubpluginsRequest", "plugin_type: 6", "08 06"},
        {"Quorvel.Command.Plugin.UpdatedSubPluginBypass", "bypass: true", "08 01"},
        {"Quorvel.Data.LoadedSubplugin.LoadedSubplugin",
         "loaded: true map_file: 'M' plugin_id: 'wheg' plugin_name: 'wheg'",
         "08 01 12 01 'M' 1A 04 'wheg' 22 04 'wheg'"},
        {"Quorvel.Data.AvailableSubplugins.AvailableSubplugins",
         "module { map_file: 'm' plugin_id: 'p' plugin_name: 'n' installed: true }",
         "0A 0B 0A 01 'm' 12 01 'p' 1A 01 'n' 20 01"},
        {"Quorvel.Data.VST3Persistence.State", "Component: '\\000\\001'", "0A 02 00 01"},
        {"Quorvel.Data.VST3Persistence.State", "Controller: 'c'", "12 01 'c'"},
        {"Quorvel.Command.Plugin.SetPatchNodes", "patch_forward_nodes { module_id: 1 } patch_forward_nodes {}",
         "0A 02 18 01 0A 00"},
    };
    // Lengths count the bytes that follow and have to be recounted when a nested value changes. In
    // the SavePreset row 0A 08 covers 1A 01 'A' (3 bytes) and 35 00 00 00 3F (5 bytes).
    for (const Golden& g : cases)
        CheckGolden(g);
}

// Several rows show the difference between a zero scalar and an empty submessage. For
// InternalChunk, active_plugin_state: 0 leaves nothing on the wire, while states {} is written as
// 12 00, because a submessage that is set has to stay distinct from one that is absent.
TEST(WireFormat, ChunkProcessStateAndStateRecords)
{
    // The long ProcessState row can be checked by adding up. The first parameter has index 0,
    // which is not written, so its body is 5 bytes and not 7 like the second. With their tags and
    // lengths they take 7 + 9 bytes; num_params adds 2, active_program: -1 adds 11 and
    // smooth_bypass 2, giving 31, the 1F after the first tag. The QsxHostDetails row shows that
    // text order doesn't matter: plugin_id is given before pagetable but written after it, by
    // field number.
    const Golden cases[] = {
        // version 1.0.0 is the major record alone
        {"Quorvel.Data.General.VersionNumber", "major: 1", "08 01"},
        {"Quorvel.Data.General.VersionNumber", "major: 2 minor: 1 patch: 3", "08 02 10 01 18 03"},
        {"Quorvel.Data.Chunk.HostChunk",
         "identifier: 'ID' chunk_version_number { major: 1 } "
         "data_compression: HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD "
         "data_format: HOST_CHUNK_INTERNAL_FORMAT_PROTOBUF data: '\\001' uuid: 'U'",
         "0A 02 'ID' 12 02 08 01 18 01 2A 01 01 32 01 'U'"},
        {"Quorvel.Data.Chunk.InternalChunk", "active_plugin_state: 0 states {}", "12 00"},
        {"Quorvel.Data.Chunk.InternalChunk", "states { preset_uuid: 'p' } visited: [true, false, true]",
         "12 03 12 01 'p' 1A 03 01 00 01"},
        {"Quorvel.Data.Chunk.InternalChunk",
         "active_plugin_state: 1 plugin_settings {} plugin_metadata { id: 'wheg' } midi {} "
         "tarnel_extensions {} locked_state {}",
         "08 01 22 00 2A 06 0A 04 'wheg' 32 00 3A 00 42 00"},
        {"Quorvel.Data.Snapshot.Snapshot", "preset_uuid: ''", ""},
        {"Quorvel.Data.Snapshot.Snapshot", "process_state { process_details {} }", "0A 02 12 00"},
        {"Quorvel.Data.ProcessState.Parameter", "index: 0 value: 0", ""},
        {"Quorvel.Data.ProcessState.Parameter", "index: 3 value: 0 name: ''", "08 03"},
        {"Quorvel.Data.ProcessState.Parameter", "value: -1 name: 'n'", "15 00 00 80 BF 1A 01 'n'"},
        {"Quorvel.Data.ProcessState.ProcessState",
         "process_details { parameters { index: 0 value: 0.5 } parameters { index: 1 value: 1 } "
         "num_params: 2 active_program: -1 smooth_bypass: true }",
         "12 1F 0A 05 15 00 00 00 3F 0A 07 08 01 15 00 00 80 3F 20 02 "
         "30 FF FF FF FF FF FF FF FF FF 01 40 01"},
        {"Quorvel.Data.ProcessState.ProcessState", "project_specific {} extended_features {}", "0A 00 1A 00"},
        {"Quorvel.Data.ProcessState.ProcessDetails",
         "stored_state: '\\001\\002' bypass: true translated_from_old_format: true",
         "1A 02 01 02 28 01 38 01"},
        {"Quorvel.Data.ProcessState.ProcessDetails", "qsx_host_details {} parameter_mapping_details { mapping_info {} }",
         "12 00 4A 02 0A 00"},
        {"Quorvel.Data.ProcessState.QsxHostDetails",
         "sub_plugins { subplugin_index: 1 plugin_id: 'x' pagetable: 'Default' subplugin_chunk: 'c' } "
         "external_parameters { external_index: 1 internal_index: 2 } collection_id: QSX_COLLECTION_5 "
         "signal_chain_info { signal_chain {} }",
         "0A 11 08 01 12 07 'Default' 1A 01 'x' 22 01 'c' 12 04 08 01 10 02 18 05 22 02 0A 00"},
        {"Quorvel.Data.ProcessState.CustomNames", "module: 'm' parameter: ['a', 'b']",
         "0A 01 'm' 12 01 'a' 12 01 'b'"},
        {"Quorvel.Data.ProcessState.ExtendedFeatures", "extended_features_parameters { index: 10 value: -1 }",
         "0A 07 08 0A 15 00 00 80 BF"},
        {"Quorvel.Data.UndoRedo.UndoRedo", "multistate_index: 1 snapshot {}", "08 01 12 00"},
        {"Quorvel.Data.LockedState.LockedState", "", ""},
        // packed; a negative index takes ten bytes
        {"Quorvel.Data.LockedState.LockedState",
         "locked_plugin_parameters: [1, 300] locked_extended_features_parameters: [-1]",
         "0A 03 01 AC 02 12 0A FF FF FF FF FF FF FF FF FF 01"},
        {"Quorvel.Data.PluginSettings.PluginSettings",
         "window_size_x: 800 window_size_y: 600 show_east_panel: true "
         "extended_features_meter_layout { name: 'a' value: 2 } sweetspot_meter_calibrate_input_unclicked: true",
         "18 A0 06 20 D8 04 38 01 42 05 0A 01 'a' 10 02 48 01"},
        {"Quorvel.Data.PluginSettings.PluginSettings", "project_specific {} show_south_panel: true show_west_panel: true",
         "0A 00 28 01 30 01"},
        {"Quorvel.Data.Midi.Midi", "midi_cc_settings { CC: 7 Invert: true Parameter: 2 RangeEnd: 1 RangeStart: 0 }",
         "0A 0B 08 07 10 01 18 02 25 00 00 80 3F"},
        {"Quorvel.Data.TarnelExtensions.TarnelExtensions",
         "track_number: -1 track_name: 'T' chunk_type: 0 favourite_track: true favourite_limited_tracks: ['a', 'b'] "
         "main_out_volume_selected: true main_out_volume_uuid: 'u'",
         "08 FF FF FF FF FF FF FF FF FF 01 12 01 'T' 20 01 2A 01 'a' 2A 01 'b' 30 01 3A 01 'u'"},
        {"Quorvel.Data.PatchForwardNode.PatchForwardNode", "modules_to_use_output_from: [1, 2] is_output: true module_id: 3",
         "0A 02 01 02 10 01 18 03"},
    };
    // Repeated numbers and bools share one run with a length: visited [true, false, true] is 1A 03
    // 01 00 01, where the false keeps its place instead of being skipped like a single zero. 300
    // takes two bytes, AC 02, for 44 + 2 * 128. Strings can't be packed, so CustomNames repeats
    // the tag 12 for 'a' and 'b'.
    for (const Golden& g : cases)
        CheckGolden(g);
}

// UpdatedParameterMappings and UpdatedMacroMetadata give the same bytes for the same ids. Nothing
// on the wire tells the two apart, so a reader must learn the type elsewhere, for instance from
// the type URL of an Any.
TEST(WireFormat, ParameterMapping)
{
    // Floats are four bytes, lowest first: 0.25 is 00 00 80 3E and 1 is 00 00 80 3F. In the full
    // MacroMetadata row control_color holds r and a, each a tag and four bytes, so its length is
    // 10, or 0A; g and b are zero and left out. The tag 25 shows that a is field 4.
    const Golden cases[] = {
        {"Quorvel.Data.ParameterMapping.FollowerMappingPoint", "macro_parameter_value: 0.25 mapped_value: 1",
         "0D 00 00 80 3E 15 00 00 80 3F"},
        {"Quorvel.Data.ParameterMapping.FollowerMappingPoint", "macro_parameter_value: 0 mapped_value: 0", ""},
        {"Quorvel.Data.ParameterMapping.MacroFollowerMapping",
         "module_id: 1 follower_param: 2 mapping_points { mapped_value: 1 } mapping_mode: MODE_DISCRETE is_unlinked: true",
         "08 01 10 02 1A 05 15 00 00 80 3F 20 02 28 01"},
        {"Quorvel.Data.ParameterMapping.MacroMetadata",
         "name: 'N' description: 'D' control_is_bipolar: true control_type: CONTROL_SLIDER "
         "control_color { r: 1 a: 1 } visualization: VIZ_CAB",
         "0A 01 'N' 12 01 'D' 18 01 20 02 2A 0A 0D 00 00 80 3F 25 00 00 80 3F 30 07"},
        {"Quorvel.Data.ParameterMapping.MacroMetadata", "control_color {}", "2A 00"},
        {"Quorvel.Data.ParameterMapping.Macro", "macro_id: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
        // set but empty is written as key and zero length
        {"Quorvel.Data.ParameterMapping.Macro", "metadata {}", "22 00"},
        {"Quorvel.Data.ParameterMapping.ParameterMappingInfo",
         "macro_parameters { macro_id: 1 macro_order: 2 processing_info { follower_mappings {} } }",
         "0A 08 08 01 10 02 1A 02 0A 00"},
        {"Quorvel.Command.Plugin.ParameterMapping.UpdatedParameterMappings", "macro_ids: [1, 300]", "0A 03 01 AC 02"},
        {"Quorvel.Command.Plugin.ParameterMapping.UpdatedMacroMetadata", "macro_ids: [1, 300]", "0A 03 01 AC 02"},
        {"Quorvel.Command.Plugin.ParameterMapping.MacroParametersReordered", "", ""},
        {"Quorvel.Data.PluginInfo.Color", "r: 0.5 g: 0 b: 0 a: 0", "0D 00 00 00 3F"},
        {"Quorvel.Data.PluginInfo.Color", "g: 1 b: 1", "15 00 00 80 3F 1D 00 00 80 3F"},
    };
    // The ParameterMappingInfo row is built from the inside out: follower_mappings {} is 0A 00,
    // processing_info wraps those two bytes as 1A 02 0A 00, and with 08 01 and 10 02 in front the
    // macro is 8 bytes long, hence 0A 08.
    for (const Golden& g : cases)
        CheckGolden(g);
}

// Two messages named PresetMetadata appear here with different numbers, so their bytes are not
// interchangeable. In Quorvel.Data.Preset the name is field 2 (12) and tags are field 10 (52); in
// Quorvel.Data.LegacyPreset the name is field 3 (1A) and tags are field 9 (4A). The full row of
// the former also passes over 3 and 7, the numbers SchemaRegistry_test.cpp expects to be reserved.
TEST(WireFormat, PresetPluginInfoAndLegacyFiles)
{
    // From field 16 on, a tag takes two bytes: program_number in LegacyPreset.Preset is field 26,
    // 26 * 8 = 208, written D0 01. ParameterData holds protobuf's own list type, whose numbers are
    // doubles: 11 is field 2 with eight bytes, so each value has 9 bytes, 11 with its own tag and
    // length, and the two together 22, the 16 after the first tag.
    const Golden cases[] = {
        // rank 0, grey, no category and not pinned put nothing on the wire
        {"Quorvel.Data.Preset.PresetMetadata",
         "uuid: 'u' rank: 0 color: PRESET_METADATA_COLOR_GREY category: PRESET_METADATA_CATEGORY_NONE pinned: false",
         "0A 01 'u'"},
        {"Quorvel.Data.Preset.PresetMetadata",
         "name: 'n' description: 'd' collection: 'c' rank: 1 color: PRESET_METADATA_COLOR_RED image_key: 'k' "
         "tags: 'a' short_description: 's' creator: 'c' category: PRESET_METADATA_CATEGORY_MASTERING pinned: true",
         "12 01 'n' 22 01 'd' 2A 01 'c' 35 00 00 80 3F 40 04 4A 01 'k' 52 01 'a' 5A 01 's' 62 01 'c' 68 09 70 01"},
        {"Quorvel.Data.Preset.Preset",
         "plugin_metadata { id: 'wheg' } preset_metadata {} process_state {} add_automatically: true",
         "0A 06 0A 04 'wheg' 12 00 1A 00 20 01"},
        {"Quorvel.Data.Preset.PresetData", "presets {} presets { add_automatically: true }", "12 00 12 02 20 01"},
        {"Quorvel.Data.Preset.ImageData", "images { key: 'k' value: 'v' }", "0A 06 0A 01 'k' 12 01 'v'"},
        {"Quorvel.File.QPT.QPT",
         "identifier: 'ID' preset_version_number { major: 1 } "
         "preset_data_compression: QPT_INTERNAL_COMPRESSION_ZSTANDARD "
         "preset_data_format: QPT_INTERNAL_FORMAT_PROTOBUF preset_data: '\\001' "
         "image_data { [type.googleapis.com/Quorvel.Data.Preset.ImageData] {} }",
         "0A 02 'ID' 12 02 08 01 18 01 2A 01 01 32 33 0A 31 'type.googleapis.com/Quorvel.Data.Preset.ImageData'"},
        {"Quorvel.File.PresetTextProxy.PresetTextProxy", "presets {} qpt { identifier: 'I' }",
         "0A 00 22 03 0A 01 'I'"},
        // the running build's metadata: four fields on the wire
        {"Quorvel.Data.PluginInfo.PluginMetadata",
         "id: 'wheg' name: 'Pultavo 1 KRV Mosk Tev Comp' version: '2.6.10' "
         "revision: '2.6.10 (b128304 311459ba)' format: 0 project_name: '' build_number: '' hash: ''",
         "0A 04 'wheg' 12 1B 'Pultavo 1 KRV Mosk Tev Comp' 1A 06 '2.6.10' 22 19 '2.6.10 (b128304 311459ba)'"},
        {"Quorvel.Data.PluginInfo.PluginMetadata", "format: 1 project_name: 'p' build_number: 'b' hash: 'h'",
         "28 01 32 01 'p' 3A 01 'b' 42 01 'h'"},
        {"Quorvel.Data.PluginInfo.Plugin",
         "name: 'n' vst_id: 'v' parameters { name: 'p' default_value: 0.5 readout: 'r' } meters { current_value: 1 } "
         "channels { num_inputs: 2 num_sidechains: 1 } programs { id: 1 name: 'x' }",
         "0A 01 'n' 12 01 'v' 1A 0B 0A 01 'p' 15 00 00 00 3F 22 01 'r' 22 05 1D 00 00 80 3F "
         "2A 04 08 02 18 01 32 05 08 01 12 01 'x'"},
        {"Quorvel.File.PluginInfo.PluginInfoFile",
         "identifier: '1' version_number { major: 1 } data_compression: QPI_INTERNAL_COMPRESSION_ZSTANDARD data: '\\002'",
         "0A 01 '1' 12 02 08 01 18 01 22 01 02"},
        {"Quorvel.File.PluginInfo.PluginInfoPayload", "meta_data { id: 'a' } dependants { installer_id: 7 plugin_id: 'abc' }",
         "0A 03 0A 01 'a' 1A 07 08 07 2A 03 'abc'"},
        // all scalars zero: the tags alone
        {"Quorvel.Data.LegacyPreset.PresetMetadata", "uuid: '' user_preset: false rank: 0 category: 0 color: 0 tags: 't'",
         "4A 01 't'"},
        {"Quorvel.Data.LegacyPreset.PresetMetadata",
         "uuid: 'u' user_preset: true name: 'n' description: 'd' collection: 'c' rank: 0.5 category: 2 color: 3",
         "0A 01 'u' 10 01 1A 01 'n' 22 01 'd' 2A 01 'c' 35 00 00 00 3F 38 02 40 03"},
        {"Quorvel.Data.LegacyPreset.PluginPresetList", "plugin_id: 'wheg' selected_in_plugin_uuid: ''",
         "0A 04 'wheg'"},
        {"Quorvel.Data.LegacyPreset.PluginPresetList", "selected_in_plugin_uuid: 's' presets {}", "12 01 's' 1A 00"},
        {"Quorvel.Data.LegacyPreset.Preset",
         "Description: 'd' Category: 2 ImageChecksum: 'i' PluginID: 'wheg' Rank: 0.5 Tags: 't' Color: 1 UUID: 'u' "
         "StoredState: '\\001' parameters { Index: 1 Value: 0.5 Name: 'n' } submodules { SubPlugIndex: 2 } "
         "external_parameters { index: 1 value: 2 } extended_features { Index: 10 } type: 'Diff' "
         "program_number: 3 sub_system_collection: QSX_COLLECTION_5",
         "0A 01 'd' 10 02 1A 01 'i' 3A 04 'wheg' 65 00 00 00 3F 6A 01 't' 70 01 82 01 01 'u' A2 01 01 01 "
         "AA 01 0A 08 01 15 00 00 00 3F 1A 01 'n' B2 01 02 28 02 BA 01 04 08 01 10 02 C2 01 02 08 0A "
         "CA 01 04 'Diff' D0 01 03 D8 01 05"},
        {"Quorvel.Data.LegacyPreset.Preset",
         "ParameterData {} ExtendedFeaturesParameterData {} PluginName: 'p' PluginVersion: '2' PresetName: 'n' "
         "ProcessedSoundLink: 'a' Collection: 'c' UnprocessedSoundLink: 'b' NumberOfParameters: 4 NumberOfPrograms: 5",
         "2A 00 32 00 42 01 'p' 4A 01 '2' 52 01 'n' 5A 01 'a' 7A 01 'c' 8A 01 01 'b' 90 01 04 98 01 05"},
        {"Quorvel.Data.LegacyPreset.ParameterData",
         "Parameters { values { number_value: 1 } values { number_value: 0.5 } } Type: 'Diff'",
         "0A 16 0A 09 11 00 00 00 00 00 00 F0 3F 0A 09 11 00 00 00 00 00 00 E0 3F 22 04 'Diff'"},
        {"Quorvel.Data.LegacyPreset.ParameterData", "Submodules {} ExternalParameters {}", "12 00 1A 00"},
        {"Quorvel.Data.LegacyPreset.ExtendedFeaturesParameterData", "ExtendedFeaturesParameters {}", "0A 00"},
        {"Quorvel.Data.LegacyPreset.Submodule",
         "CustomNames { Module: 'm' Parameter: 'p' } MapFile: 'f' PluginID: 'i' PluginName: 'n' chunk: '\\377'",
         "0A 06 0A 01 'm' 12 01 'p' 12 01 'f' 1A 01 'i' 22 01 'n' 32 01 FF"},
        {"Quorvel.File.LegacyPreset.PresetFile",
         "AssetType: 'a' FileFormatVersion: 1 PresetList {} SharedData { key: 'k' value: 'v' } Color: 2 Collection: 'c'",
         "0A 01 'a' 10 01 1A 00 22 06 0A 01 'k' 12 01 'v' 28 02 32 01 'c'"},
        {"Quorvel.Data.Multistate.Multistate", "PresetList {} MultistateImage: '\\001' MultistateDefault: true",
         "1A 00 3A 01 01 40 01"},
        // priority 0 is not on the wire
        {"Quorvel.File.Default.Program", "priority: 0 uuid: 'u'", "1A 01 'u'"},
        {"Quorvel.File.Default.Program", "preset {} priority: 2", "0A 00 10 02"},
        {"Quorvel.File.Default.ProgramFile", "programs { uuid: 'u' } version: 1", "0A 03 1A 01 'u' 10 01"},
    };
    // The types are found by name, so a row needs no generated header. The name starts with the
    // package, not the .proto file's name, which is why Program and ProgramFile are listed under
    // Quorvel.File.Default.
    for (const Golden& g : cases)
        CheckGolden(g);
}

// The text side names an enum value and the wire holds its number, so KNOB becomes 08 04. An empty
// address {} reads back as type FADER with cc 0, because FADER is number 0 and is not written.
TEST(WireFormat, MidiMaps)
{
    // The order in the text hides the numbers of the two range fields: RangeEnd has the tag 25 and
    // RangeStart 2D. In the first row RangeStart is 0 and disappears, so the second row is needed
    // to pin its number. The eleven bytes of the first row also appear, behind 0A 0B, in the Midi
    // row of the previous state table.
    const Golden cases[] = {
        {"Quorvel.File.MidiCC.Setting", "CC: 7 Invert: true Parameter: 2 RangeEnd: 1 RangeStart: 0",
         "08 07 10 01 18 02 25 00 00 80 3F"},
        // RangeEnd is field 4, RangeStart field 5
        {"Quorvel.File.MidiCC.Setting", "RangeStart: 0.25", "2D 00 00 80 3E"},
        {"Quorvel.File.MidiCC.SettingsList", "AssetType: 'a' FileFormatVersion: 1 MidiPreferences { CC: 1 } Plugin: 'p'",
         "0A 01 'a' 10 01 1A 02 08 01 22 01 'p'"},
        {"Quorvel.File.MidiQMC.Address", "type: KNOB cc: 74", "08 04 10 4A"},
        {"Quorvel.File.MidiQMC.Track", "address { type: SOLO } address {}", "0A 02 08 01 0A 00"},
        {"Quorvel.File.MidiQMC.MidiMap", "file_format_version: 1 track {}", "08 01 12 00"},
    };
    for (const Golden& g : cases)
        CheckGolden(g);
}

// Puts the kinds of field presence next to each other. input_gain: 0 is a plain field and leaves
// no bytes; build_id: 0 in Quorvel.Test.TestCase is optional and gives 10 00; program: 0 gives 18
// 00, since the bytes must record which oneof member is set. Turning a plain field into an
// optional one would therefore change what is written for zero.
TEST(WireFormat, ReleaseTestAndCatalogueRecords)
{
    // Integers and floats of similar size look quite different: buffer_size 512 is the varint 80
    // 04 (4 * 128), while sample_rate is a float, so 48000 is the four bytes 00 80 3B 47. Packing
    // applies to a single element too, as in float_data: [1], written 12 04 and one float. In the
    // Log row -1 takes ten bytes and 2 takes one, which gives the length 0B.
    const Golden cases[] = {
        {"Quorvel.Data.Build.Project", "id: 3 formats: [FORMAT_VST3, FORMAT_AU]", "18 03 22 02 01 02"},
        {"Quorvel.Data.Build.Project", "project_name: 'p' deploy_name: 'd' test_presets: 't' symbols: ['s', 'y']",
         "0A 01 'p' 12 01 'd' 3A 01 't' 42 01 's' 42 01 'y'"},
        {"Quorvel.Data.Build.Dependant", "installer_id: 7 plugin_id: 'abc'", "08 07 2A 03 61 62 63"},
        {"Quorvel.Data.Build.Dependant", "minimum_version: '1' installer_name: 'i' deploy_name: 'd'",
         "12 01 '1' 1A 01 'i' 22 01 'd'"},
        {"Quorvel.Data.Build.Installer",
         "name: 'n' url: 'u' url_uninstaller: 'x' version: 'v' project_ids: [1, 2] dependants {} "
         "archs: [ARCH_X86_64] revision: 'r' branch: 'b' build_name: 'm' build_number: 9 id: 5",
         "0A 01 'n' 12 01 'u' 1A 01 'x' 22 01 'v' 2A 02 01 02 32 00 3A 01 01 52 01 'r' 5A 01 'b' 62 01 'm' 68 09 70 05"},
        {"Quorvel.Data.Build.InstallerGroup", "name: 'g' description: 'd' installer_ids: [3] requirement: REQ_OPTIONAL_SUPPORT",
         "0A 01 'g' 12 01 'd' 1A 01 03 20 03"},
        {"Quorvel.Data.Build.Product",
         "id: 'i' storefront_id: 's' name: 'n' installer_groups {} visibility_flag: 'v' manual_url: 'm' product_url: 'p'",
         "0A 01 'i' 12 01 's' 1A 01 'n' 22 00 2A 01 'v' 32 01 'm' 3A 01 'p'"},
        {"Quorvel.Data.Build.Platform", "os: OS_LINUX products {} installers {} projects {} url_base: 'u'",
         "08 02 12 00 1A 00 22 00 2A 01 'u'"},
        {"Quorvel.Data.Build.Build", "", ""},
        {"Quorvel.Data.Build.Build", "build_name: 'b' build_number: 1 name: 'n' state: STATE_GENERAL_AVAILABILITY "
                                     "platforms {} build_date {}",
         "0A 01 'b' 10 01 1A 01 'n' 20 04 2A 00 32 00"},
        {"Quorvel.Data.Process.AudioChannel", "type: Sine samples: [1, 2] gain: 0.5",
         "08 03 12 08 00 00 80 3F 00 00 00 40 1D 00 00 00 3F"},
        {"Quorvel.Data.Process.ChannelConfiguration",
         "num_inputs: 2 num_outputs: 2 num_sidechains: 1 buffer_size: 512 sample_rate: 48000 input_gain: 0",
         "08 02 10 02 18 01 20 80 04 2D 00 80 3B 47"},
        {"Quorvel.Data.Process.AudioChannels", "audio_channels {}", "0A 00"},
        // optional fields are written when set, zero or empty included
        {"Quorvel.Test.TestCase", "build_id: 0 error: ''", "10 00 42 00"},
        {"Quorvel.Test.TestCase",
         "name: 'n' plugin_name: 'p' plugin_version: 'v' settings { key: 'k' value: 'v' } "
         "result { key: 'r' value: '1' } passed: true",
         "0A 01 'n' 1A 01 'p' 22 01 'v' 2A 06 0A 01 'k' 12 01 'v' 32 06 0A 01 'r' 12 01 '1' 38 01"},
        {"Quorvel.Test.TestSuite", "time: 0 build_id: 0", "10 00 1D 00 00 00 00"},
        {"Quorvel.Test.TestSuite", "name: 's' test_cases { passed: true } vcs { key: 'k' value: 'v' }",
         "0A 01 's' 22 02 38 01 2A 06 0A 01 'k' 12 01 'v'"},
        // a oneof member is written even at zero
        {"Quorvel.Data.Test.TestCase", "program: 0", "18 00"},
        {"Quorvel.Data.Test.TestCase", "", ""},
        {"Quorvel.Data.Test.TestCase", "preset {}", "12 00"},
        // field-number order: 1 to 6, then 10
        {"Quorvel.Data.Test.TestCase",
         "channel_configuration {} audio_channels {} simulation_time_in_samples: 5 realtime: true qpt_preset {}",
         "0A 00 22 00 28 05 30 01 52 00"},
        {"Quorvel.Data.Test.ConverToQPT", "", ""},
        {"Quorvel.Data.Test.Screenshot", "pixel_data: '\\377' width: 2 height: 1 format: PF_BGRX_8 id: 'i'",
         "0A 01 FF 10 02 18 01 20 01 2A 01 'i'"},
        {"Quorvel.Data.Test.Command", "action: QUIT plugin_index: 1 path: '/p'", "08 04 10 01 1A 02 '/p'"},
        {"Quorvel.Data.Test.Log", "message: 'm' float_data: [1] int_data: [-1, 2]",
         "0A 01 'm' 12 04 00 00 80 3F 1A 0B FF FF FF FF FF FF FF FF FF 01 02"},
        {"Quorvel.Data.Storefront.product", "price {} installers { linux {} }", "92 01 00 A2 01 02 1A 00"},
        {"Quorvel.Data.Storefront.product",
         "id: 'i' notSoldOnWebsite: true isVisible: true ecoSystems: 'e' productionRoles: 'p' "
         "images { key: 'k' value: 'v' } includedPlugins: 'x'",
         "0A 01 'i' 48 01 78 01 82 01 01 'e' 8A 01 01 'p' 9A 01 06 0A 01 'k' 12 01 'v' AA 01 01 'x'"},
        {"Quorvel.Data.Storefront.installers", "win64 {} macOs { version: 'v' }", "0A 00 12 03 0A 01 'v'"},
        {"Quorvel.Data.Storefront.installer", "build_name: 'b' build_number: 4", "2A 01 'b' 30 04"},
        {"Quorvel.Data.Storefront.price", "normal: 'n' campaignDecimal: 9.5", "12 01 'n' 1D 00 00 18 41"},
        {"Quorvel.Data.Storefront.query", "totalResults: 1 result { id: 'x' }", "08 01 12 03 0A 01 'x'"},
        {"Quorvel.Data.Storefront.installers_for_product", "installers {} installers {}", "0A 00 0A 00"},
        {"Quorvel.Data.Storefront.release", "name: 'r' products { key: 'k' value { installers {} } }",
         "0A 01 'r' 12 07 0A 01 'k' 12 02 0A 00"},
    };
    // The map rows hold one entry each. protobuf doesn't promise an order for the entries of a
    // map, so exact bytes for two or more keys could differ between runs or builds.
    for (const Golden& g : cases)
        CheckGolden(g);
}

// These rows give the bytes first and the expected text second, the reverse of the Golden rows.
// They hold encodings a valid sender may use although the writer here chooses another, so they
// can't be compared byte for byte after writing.
TEST(WireFormat, ReadersAcceptOtherForms)
{
    // An unpacked element has its own tag: visited is 18 per element here, against one 1A for the
    // packed run. Both forms append to the same list, so 08 01 0A 02 AC 02 gives [1, 300]. For the
    // oneof, 52 02 20 01 12 02 10 02 sets qpt_preset and then preset, which discards the first.
    // When 52 comes twice, the second is merged into the first, and add_automatically from one and
    // preset_metadata from the other both survive.
    const ReadForm cases[] = {
        // repeated numbers and bools: unpacked, and mixed with packed
        {"Quorvel.Data.Chunk.InternalChunk", "18 01 18 00 18 01", "visited: [true, false, true]"},
        {"Quorvel.Data.LockedState.LockedState", "08 01 08 AC 02", "locked_plugin_parameters: [1, 300]"},
        {"Quorvel.Data.LockedState.LockedState", "08 01 0A 02 AC 02 10 0B", "locked_plugin_parameters: [1, 300] "
                                                                           "locked_extended_features_parameters: 11"},
        {"Quorvel.Command.Plugin.ParameterMapping.UpdatedParameterMappings", "08 01 08 AC 02", "macro_ids: [1, 300]"},
        {"Quorvel.Command.Plugin.ParameterMapping.UpdatedMacroMetadata", "0A 01 01 08 AC 02", "macro_ids: [1, 300]"},
        {"Quorvel.Data.PatchForwardNode.PatchForwardNode", "08 01 08 02", "modules_to_use_output_from: [1, 2]"},
        {"Quorvel.Data.Build.Project", "20 01 20 02", "formats: [FORMAT_VST3, FORMAT_AU]"},
        {"Quorvel.Data.Build.Installer", "28 01 28 02 38 02", "project_ids: [1, 2] archs: ARCH_ARM64"},
        {"Quorvel.Data.Build.InstallerGroup", "18 03 18 04", "installer_ids: [3, 4]"},
        {"Quorvel.Data.Process.AudioChannel", "15 00 00 80 3F 15 00 00 00 40", "samples: [1, 2]"},
        {"Quorvel.Data.Process.AudioChannel", "15 00 00 80 3F 12 04 00 00 00 40 15 00 00 40 40", "samples: [1, 2, 3]"},
        {"Quorvel.Data.Test.Log", "15 00 00 80 3F 1A 01 05 18 06", "float_data: 1 int_data: [5, 6]"},
        // oneof: the member read last is the set one; one member read twice merges
        {"Quorvel.Data.Test.TestCase", "18 05 12 00", "preset {}"},
        {"Quorvel.Data.Test.TestCase", "52 02 20 01 52 02 12 00", "qpt_preset { preset_metadata {} add_automatically: true }"},
        {"Quorvel.Data.Test.TestCase", "52 02 20 01 12 02 10 02", "preset { Category: 2 }"},
        {"Quorvel.Command.Plugin.DecodeQPTFile", "12 00 1A 00", "answer {}"},
        {"Quorvel.Command.Plugin.PresetOp", "1A 00 2A 00", "request_preset_list {}"},
        // maps: the entry read last wins; a missing key or value is empty
        {"Quorvel.Data.Storefront.product", "9A 01 06 0A 01 'k' 12 01 'a' 9A 01 06 0A 01 'k' 12 01 'b'",
         "images { key: 'k' value: 'b' }"},
        {"Quorvel.Data.Storefront.product", "9A 01 03 12 01 'v' 9A 01 03 0A 01 'k'",
         "images { key: '' value: 'v' } images { key: 'k' value: '' }"},
        {"Quorvel.File.LegacyPreset.PresetFile", "22 06 0A 01 'k' 12 01 'a' 22 06 0A 01 'k' 12 01 'b'",
         "SharedData { key: 'k' value: 'b' }"},
        {"Quorvel.Test.TestCase", "2A 06 0A 01 'k' 12 01 'a' 2A 06 0A 01 'k' 12 01 'b'", "settings { key: 'k' value: 'b' }"},
    };
    // In the map rows 9A 01 is field 19 (154 = 19 * 8 + 2). Each entry is a small message with the
    // key as field 1 and the value as field 2, which is why an entry can arrive with either one
    // left out.
    for (const ReadForm& r : cases)
        CheckReadForm(r);
}

// A reader built from this schema can pass on fields added by a newer one without losing them.
// Their position is not kept, though: known fields are written first and the unknown ones follow,
// so the output may differ from the input.
TEST(WireFormat, UnknownFieldsAndForeignWireTypesAreKeptAndWrittenAfter)
{
    struct Case
    {
        const char* szType;
        const char* szIn;
        // The bytes after one parse and one write. They contain the same fields as szIn, with the
        // unknown ones moved to the end.
        const char* szOut;
    };
    // 98 06 is the tag of field 99 as a varint (792 = 99 * 8), A2 06 is field 100 with a length
    // and 7D is field 15 with four fixed bytes. The rows thus cover three wire types, each of
    // which the parser must be able to skip without knowing the field.
    const Case cases[] = {
        {"Quorvel.Data.ProcessState.Parameter", "98 06 01 08 03", "08 03 98 06 01"},
        {"Quorvel.Data.Chunk.HostChunk", "A2 06 02 'xy' 0A 01 'I'", "0A 01 'I' A2 06 02 'xy'"},
        {"Quorvel.Data.Snapshot.Snapshot", "7D 01 02 03 04 12 01 'p'", "12 01 'p' 7D 01 02 03 04"},
        {"Quorvel.Data.Build.Dependant", "98 06 05 08 07", "08 07 98 06 05"},
        {"Quorvel.Data.Process.AudioChannel", "98 06 05 1D 00 00 00 3F", "1D 00 00 00 3F 98 06 05"},
        {"Quorvel.Test.TestSuite", "98 06 05 10 00", "10 00 98 06 05"},
        {"Quorvel.Data.Test.Log", "98 06 05 0A 01 'm'", "0A 01 'm' 98 06 05"},
        {"Quorvel.Data.Storefront.product", "98 06 05 0A 01 'i'", "0A 01 'i' 98 06 05"},
        // a known number with another wire type is an unknown field
        {"Quorvel.Data.ParameterMapping.FollowerMappingPoint", "08 05", "08 05"},
        {"Quorvel.Data.General.VersionNumber", "0D 01 00 00 00 10 02", "10 02 0D 01 00 00 00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.szType) + " <- " + c.szIn);
        std::unique_ptr<google::protobuf::Message> m = QuorvelWireTest::NewMessage(c.szType);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->ParseFromString(Bytes(c.szIn)));
        // Compared as hex, so a failure prints readable byte pairs instead of raw control
        // characters.
        EXPECT_EQ(Hex(m->SerializeAsString()), Hex(Bytes(c.szOut)));
    }
    Quorvel::Data::ParameterMapping::FollowerMappingPoint point;
    // 08 05 is field 1 as a varint, but macro_parameter_value is field 1 as a float with the tag
    // 0D. The parse succeeds and the 5 is kept as an unknown field; it is not converted, so the
    // getter still gives zero.
    ASSERT_TRUE(point.ParseFromString(Bytes("08 05")));
    EXPECT_EQ(point.macro_parameter_value(), 0.0f);
}

// The numbers used here lie outside the declared values, for example 7 for control_type, which
// ends at 2. In proto3 such a number stays in the field itself, so code that switches over an enum
// read from a message needs a branch for values it doesn't know.
TEST(WireFormat, EnumsAreOpen)
{
    Quorvel::Data::ParameterMapping::MacroMetadata meta;
    ASSERT_TRUE(meta.ParseFromString(Bytes("20 07")));
    EXPECT_EQ(static_cast<int>(meta.control_type()), 7);
    // The number is written back under its own tag and not lost or reset to 0, so a value from a
    // newer schema survives being read and saved.
    EXPECT_EQ(Hex(meta.SerializeAsString()), "20 07");

    Quorvel::Data::Chunk::HostChunk chunk;
    ASSERT_TRUE(chunk.ParseFromString(Bytes("18 05")));
    EXPECT_EQ(static_cast<int>(chunk.data_compression()), 5);
    EXPECT_EQ(Hex(chunk.SerializeAsString()), "18 05");

    Quorvel::Data::Build::Project project;
    // 20 09 is one unpacked element and 22 01 01 a packed run of one. Both land in formats in the
    // order read, giving 9 and then 1, where 9 is not a declared format.
    ASSERT_TRUE(project.ParseFromString(Bytes("20 09 22 01 01")));
    ASSERT_EQ(project.formats_size(), 2);
    EXPECT_EQ(static_cast<int>(project.formats(0)), 9);
    // Written packed whatever the input looked like: one tag, the length 2, then both numbers.
    EXPECT_EQ(Hex(project.SerializeAsString()), "22 02 09 01");

    Quorvel::Data::Process::AudioChannel channel;
    ASSERT_TRUE(channel.ParseFromString(Bytes("08 07")));
    EXPECT_EQ(static_cast<int>(channel.type()), 7);

    Quorvel::Data::Preset::PresetMetadata preset;
    // 68 is field 13, category, and 40 is field 8, color; a parser takes fields in any order. The
    // ten bytes after 40 are a 64-bit -1, which is cut to 32 bits and stays -1, so an enum field
    // can even hold a negative number.
    ASSERT_TRUE(preset.ParseFromString(Bytes("68 0A 40 FF FF FF FF FF FF FF FF FF 01")));
    EXPECT_EQ(static_cast<int>(preset.category()), 10);
    EXPECT_EQ(static_cast<int>(preset.color()), -1);
}

// Pins name and number of the values in each listed enum. The number matters to stored messages,
// the name to text format and to code that uses the generated constants, so changing either fails
// here.
TEST(WireFormat, EnumValueNumbers)
{
    struct Case
    {
        const char* szEnum;
        // Name first, then number, in declaration order. The list is complete: a value added to
        // the schema has to be added here as well.
        std::vector<std::pair<std::string, int>> vValues;
    };
    // The same value name can have different numbers in different packages: NONE is 1 in
    // StreamingHost and 0 in ThumbnailVersion, NATIVE is 0 in GUIType and 1 in ThumbnailVersion.
    // Each list starts with number 0, as proto3 requires, and that value is what an absent field
    // reads as.
    const Case cases[] = {
        {"Quorvel.Command.Plugin.StreamingHost",
         {{"UNKNOWN", 0}, {"NONE", 1}, {"MORV_DESIGNER", 2}, {"MORV_VIEWER", 3}, {"MORV_MASTERING_SUITE", 4},
          {"MORV_MIXING_SUITE", 5}, {"SONTREL", 6}, {"SONTREL_STREAMING_MORV_MIXING", 7}}},
        {"Quorvel.Data.Chunk.HostChunk.Compression",
         {{"HOST_CHUNK_INTERNAL_COMPRESSION_NONE", 0}, {"HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD", 1}}},
        {"Quorvel.Data.Chunk.HostChunk.Format", {{"HOST_CHUNK_INTERNAL_FORMAT_PROTOBUF", 0}}},
        {"Quorvel.Data.ParameterMapping.FollowerMappingMode", {{"MODE_UNKNOWN", 0}, {"MODE_CONTINOUS", 1}, {"MODE_DISCRETE", 2}}},
        {"Quorvel.Data.ParameterMapping.MacroMetadata.ControlAppearance",
         {{"CONTROL_KNOB", 0}, {"CONTROL_SWITCH", 1}, {"CONTROL_SLIDER", 2}}},
        {"Quorvel.Data.ParameterMapping.MacroMetadata.AssociatedVisualization",
         {{"VIZ_NONE", 0}, {"VIZ_EQ", 1}, {"VIZ_SHAPE", 2}, {"VIZ_COMP", 3}, {"VIZ_LOUDNESS", 4}, {"VIZ_REVERB", 5},
          {"VIZ_AMP", 6}, {"VIZ_CAB", 7}}},
        {"Quorvel.Data.Preset.PresetMetadata.Category",
         {{"PRESET_METADATA_CATEGORY_NONE", 0}, {"PRESET_METADATA_CATEGORY_VOCALS", 1},
          {"PRESET_METADATA_CATEGORY_DRUMS", 2}, {"PRESET_METADATA_CATEGORY_BEATS", 3},
          {"PRESET_METADATA_CATEGORY_GUITARS", 4}, {"PRESET_METADATA_CATEGORY_KEYS", 5},
          {"PRESET_METADATA_CATEGORY_CREATIVE", 6}, {"PRESET_METADATA_CATEGORY_MIX_BUS", 7},
          {"PRESET_METADATA_CATEGORY_SENDS", 8}, {"PRESET_METADATA_CATEGORY_MASTERING", 9}}},
        {"Quorvel.Data.Preset.PresetMetadata.Color",
         {{"PRESET_METADATA_COLOR_GREY", 0}, {"PRESET_METADATA_COLOR_BLUE", 1}, {"PRESET_METADATA_COLOR_GREEN", 2},
          {"PRESET_METADATA_COLOR_YELLOW", 3}, {"PRESET_METADATA_COLOR_RED", 4}}},
        {"Quorvel.File.QPT.QPT.Compression", {{"QPT_INTERNAL_COMPRESSION_NONE", 0}, {"QPT_INTERNAL_COMPRESSION_ZSTANDARD", 1}}},
        {"Quorvel.File.QPT.QPT.Format", {{"QPT_INTERNAL_FORMAT_PROTOBUF", 0}}},
        {"Quorvel.File.PluginInfo.PluginInfoFile.Compression",
         {{"QPI_INTERNAL_COMPRESSION_NONE", 0}, {"QPI_INTERNAL_COMPRESSION_ZSTANDARD", 1}}},
        {"Quorvel.File.MidiQMC.Type", {{"FADER", 0}, {"SOLO", 1}, {"MUTE", 2}, {"SELECT", 3}, {"KNOB", 4}}},
        {"Quorvel.File.QCMap.KnobMode",
         {{"KNOB_MODE_NORMAL", 0}, {"KNOB_MODE_SINGLE_QUANTIZED", 1}, {"KNOB_MODE_SINGLE", 2},
          {"KNOB_MODE_NORMAL_QUANTIZED", 3}, {"KNOB_MODE_BIPOLAR_QUANTIZED", 4}, {"KNOB_MODE_BIPOLAR", 5},
          {"KNOB_MODE_REVERSED_QUANTIZED", 6}, {"KNOB_MODE_REVERSED", 7}, {"KNOB_MODE_SPREAD", 8},
          {"KNOB_MODE_SPREAD_REVERSED", 9}, {"KNOB_MODE_DISCRETE", 10}}},
        {"Quorvel.File.QCMap.LeadOutcome",
         {{"LEAD_OUTCOME_UNDEFINED", 0}, {"LEAD_OUTCOME_OFF", 1}, {"LEAD_OUTCOME_ON", 2}, {"LEAD_OUTCOME_ACTIVE", 3},
          {"LEAD_OUTCOME_INACTIVE", 4}}},
        {"Quorvel.File.QCMap.HapticAction", {{"HAPTIC_ACTION_TICK", 0}, {"HAPTIC_ACTION_SNAP", 1}}},
        {"Quorvel.File.QCMap.ThumbnailVersion", {{"NONE", 0}, {"NATIVE", 1}, {"MORV_MIXING", 2}}},
        {"Quorvel.File.QCMap.VisibleState",
         {{"VISIBLE_STATE_VISIBLE", 0}, {"VISIBLE_STATE_PENDING_HIDDEN", 1}, {"VISIBLE_STATE_HIDDEN", 2}}},
        {"Quorvel.File.QCMap.SupportedOperatingSystem",
         {{"SUPPORTED_OS_ALL", 0}, {"SUPPORTED_OS_MACOS", 1}, {"SUPPORTED_OS_WINDOWS", 2}, {"SUPPORTED_OS_LINUX", 3}}},
        {"Quorvel.Data.Qsx.Visualization", {{"QSX_VISUALIZATION_GRID", 0}, {"QSX_VISUALIZATION_CIRCLE", 1}}},
        {"Quorvel.Data.Qsx.GUIType", {{"NATIVE", 0}, {"STREAMING_VARIANT_1", 1}}},
        {"Quorvel.File.QGF.Image.FilterType", {{"FILTER_NONE", 0}, {"FILTER_DIFF_X", 1}, {"FILTER_DIFF_Y", 2}}},
        {"Quorvel.File.QGF.Image.PixelFormat", {{"PF_BGRA_8", 0}, {"PF_BGRX_8", 1}}},
        {"Quorvel.File.QGF.Image.Compression", {{"COMP_NONE", 0}, {"COMP_ZSTANDARD", 1}}},
        {"Quorvel.Data.Build.Project.Format",
         {{"FORMAT_VST2", 0}, {"FORMAT_VST3", 1}, {"FORMAT_AU", 2}, {"FORMAT_AAX", 3}, {"FORMAT_AAXTI", 4},
          {"FORMAT_NKS", 5}, {"FORMAT_QSX", 6}, {"FORMAT_OTHER", 7}}},
        {"Quorvel.Data.Build.Installer.Arch", {{"ARCH_X86_32", 0}, {"ARCH_X86_64", 1}, {"ARCH_ARM64", 2}}},
        {"Quorvel.Data.Build.InstallerGroup.Requirement",
         {{"REQ_REQUIRED_FEATURE", 0}, {"REQ_REQUIRED_SUPPORT", 1}, {"REQ_OPTIONAL_FEATURE", 2}, {"REQ_OPTIONAL_SUPPORT", 3}}},
        {"Quorvel.Data.Build.Platform.OS", {{"OS_MACOS", 0}, {"OS_WINDOWS", 1}, {"OS_LINUX", 2}}},
        {"Quorvel.Data.Build.Build.State",
         {{"STATE_INTERNAL", 0}, {"STATE_STORAGE", 1}, {"STATE_EXTERNAL_BETA", 2}, {"STATE_PUBLIC_BETA", 3},
          {"STATE_GENERAL_AVAILABILITY", 4}}},
        {"Quorvel.Data.Process.AudioChannel.AUDIO_SOURCE", {{"Null", 0}, {"Sample", 1}, {"Noise", 2}, {"Sine", 3}, {"Pulse", 4}}},
        {"Quorvel.Data.Test.Screenshot.PixelFormat", {{"PF_BGRA_8", 0}, {"PF_BGRX_8", 1}}},
        {"Quorvel.Data.Test.Command.ActionType",
         {{"OPEN_PLUGIN", 0}, {"CLOSE_PLUGIN", 1}, {"OPEN_GUI", 2}, {"CLOSE_GUI", 3}, {"QUIT", 4}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szEnum);
        // Looked up by name in the generated pool, so enums such as those of QCMap and MidiQMC can
        // be checked without including their headers.
        const google::protobuf::EnumDescriptor* e =
            google::protobuf::DescriptorPool::generated_pool()->FindEnumTypeByName(c.szEnum);
        ASSERT_NE(e, nullptr);
        std::vector<std::pair<std::string, int>> values;
        // value(i) follows the order of declaration and not the numbers, so moving a value within
        // its enum fails the comparison even if its number stays the same.
        for (int i = 0; i < e->value_count(); ++i)
            values.emplace_back(e->value(i)->name(), e->value(i)->number());
        EXPECT_EQ(values, c.vValues);
    }
}

// Checks these enums by number instead of by a full list of names: the range must have no gaps,
// and selected numbers must have a fixed name. For Collection only number 0 has its name checked
// here; QSX_COLLECTION_5 is covered by rows in the golden tables, where it is written as 05.
TEST(WireFormat, QsxEnumsKeepEveryNumber)
{
    struct Case
    {
        const char* szEnum;
        // The number of values in the enum, and also the first number past its range. With 14
        // values and each of 0 to 13 found, no value can lie outside the range and no two can
        // share a number. Adding a value means raising this count.
        int iCount;
        // Number first, then name, the other way round from the pairs in EnumValueNumbers. A
        // number left out, such as 1 in Type, must exist but may have any name.
        std::vector<std::pair<int, std::string>> vNamed;
    };
    const Case cases[] = {
        {"Quorvel.Data.Qsx.Type", 14,
         {{0, "QSX_TYPE_OTHER"}, {2, "QSX_TYPE_PULTAVO1_FILTER"}, {3, "QSX_TYPE_PULTAVO1_PRE_AMP"},
          {4, "QSX_TYPE_PULTAVO1_SHAPE"}, {5, "QSX_TYPE_PULTAVO1_EQUALIZER"}, {6, "QSX_TYPE_PULTAVO1_COMPRESSOR"},
          {7, "QSX_TYPE_PULTAVO1_DRIVE"}}},
        {"Quorvel.Data.Qsx.Collection", 15, {{0, "QSX_COLLECTION_NONE"}}},
        {"Quorvel.Data.Qsx.Category", 16,
         {{0, "QSX_CATEGORY_NONE"}, {1, "QSX_CATEGORY_AMPS"}, {2, "QSX_CATEGORY_CABS"}, {3, "QSX_CATEGORY_PEDALS"},
          {4, "QSX_CATEGORY_DELAYS"}, {5, "QSX_CATEGORY_DISTORTION"}, {6, "QSX_CATEGORY_DYNAMICS"},
          {7, "QSX_CATEGORY_EQ_AND_FILTER"}, {8, "QSX_CATEGORY_IMAGING"}, {9, "QSX_CATEGORY_INSTRUMENT"},
          {10, "QSX_CATEGORY_EFFECTS"}, {11, "QSX_CATEGORY_MODULATION"}, {12, "QSX_CATEGORY_PITCH_SHIFT"},
          {13, "QSX_CATEGORY_REVERB"}, {14, "QSX_CATEGORY_TOOLS_AND_UTILITIES"}, {15, "QSX_CATEGORY_PITCH_CORRECTION"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szEnum);
        const google::protobuf::EnumDescriptor* e =
            google::protobuf::DescriptorPool::generated_pool()->FindEnumTypeByName(c.szEnum);
        ASSERT_NE(e, nullptr);
        // Fatal, because the loop below takes its upper limit from iCount; with a different count
        // its results would say little about the enum.
        ASSERT_EQ(e->value_count(), c.iCount);
        for (int i = 0; i < c.iCount; ++i)
            EXPECT_NE(e->FindValueByNumber(i), nullptr) << i;
        // The numbers in vNamed are all below iCount, so the loop above has already looked for
        // each of them.
        for (const auto& [number, name] : c.vNamed)
            EXPECT_EQ(e->FindValueByNumber(number)->name(), name);
    }
}

// The library in use (3.21) tests a float's bits, not its value, before
// writing it: -0.0 is written and reads back as -0.0. The format as first
// described skipped it (it compares equal to zero). Only the sign of a zero is
// affected; every other value, NaN included, is written in both.
TEST(WireFormat, NegativeZeroFloatIsWrittenByThisLibrary)
{
    Quorvel::Data::ParameterMapping::FollowerMappingPoint point;
    point.set_macro_parameter_value(-0.0f);
    // 0D is the tag of field 1 as a float. The sign is the top bit of the last byte, since floats
    // are stored lowest byte first, so -0.0 is three zero bytes and 80.
    EXPECT_EQ(Hex(point.SerializeAsString()), "0D 00 00 00 80");
    Quorvel::Data::ParameterMapping::FollowerMappingPoint back;
    ASSERT_TRUE(back.ParseFromString(point.SerializeAsString()));
    // This comparison holds for 0.0 and -0.0 alike, because the two are equal as numbers. The
    // signbit check on the next line is the one that shows the sign survived.
    EXPECT_EQ(back.macro_parameter_value(), 0.0f);
    EXPECT_TRUE(std::signbit(back.macro_parameter_value()));

    Quorvel::Data::Process::ChannelConfiguration config;
    config.set_input_gain(-0.0f);
    // A second message type with another field number, 35 for field 6, shows that the result isn't
    // tied to one field. A positive zero in the same field writes nothing, as the
    // ChannelConfiguration row in the golden table shows.
    EXPECT_EQ(Hex(config.SerializeAsString()), "35 00 00 00 80");

    point.set_macro_parameter_value(std::numeric_limits<float>::quiet_NaN());
    const std::string nan = point.SerializeAsString();
    // One tag byte and four bytes of float. The size is checked instead of the bytes because NaN
    // has many bit patterns, and the test doesn't depend on which one quiet_NaN() gives.
    ASSERT_EQ(nan.size(), 5u);
    // back still holds -0.0 from the earlier parse. ParseFromString clears the message first, so
    // what is read next comes from these bytes alone.
    ASSERT_TRUE(back.ParseFromString(nan));
    // NaN is not equal to anything, itself included, so EXPECT_EQ could not pass here and isnan
    // has to be used.
    EXPECT_TRUE(std::isnan(back.macro_parameter_value()));
}

} // namespace
