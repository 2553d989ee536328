// Wire bytes of the probe, Morv, impulse-response, related-product, OSD,
// DAW-control and USB messages: the byte strings these schemas promise,
// built from text form and parsed back through the generated classes.

#include <gtest/gtest.h>

#include "WireTestSupport.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "Quorvel.Command.Plugin.Probe.pb.h"
#include "Quorvel.Data.Log.pb.h"
#include "Quorvel.Data.Probe.pb.h"
#include "Quorvel.Interface.OSD.pb.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace
{

using google::protobuf::Message;
using google::protobuf::TextFormat;
using QuorvelWireTest::Bytes;
using QuorvelWireTest::Golden;
using QuorvelWireTest::Hex;
using QuorvelWireTest::NewMessage;
using QuorvelWireTest::ReadForm;

// Builds a message of the named type from text form. Errors are recorded with EXPECT, so the test
// goes on: an unknown type comes back as null, and a text that does not parse comes back as a
// message holding whatever was read. An empty text is valid and gives the empty message.
std::unique_ptr<Message> FromText(const std::string& type, const std::string& text)
{
    std::unique_ptr<Message> message = NewMessage(type);
    EXPECT_NE(message.get(), nullptr) << type;
    if (message != nullptr)
    {
        EXPECT_TRUE(TextFormat::ParseFromString(text, message.get())) << type << " { " << text << " }";
    }
    return message;
}

// Collects what the protobuf runtime logs (it names a field with bad UTF-8).
class LogCapture
{
  public:
    LogCapture()
    {
        // The log handler belongs to the whole process, so the old one is kept to be put back. The
        // text is cleared as well, because it is shared by all captures and would otherwise still
        // hold what an earlier one collected. Two captures must not be alive side by side for the
        // same reason.
        m_pPrevious = google::protobuf::SetLogHandler(&LogCapture::Handle);
        Text().clear();
    }
    ~LogCapture()
    {
        // Restoring in the destructor also covers a test that an ASSERT leaves early.
        google::protobuf::SetLogHandler(m_pPrevious);
    }
    // The handler is a plain function pointer and cannot carry an object with it, so the collected
    // text has to be static. It keeps its content after a capture ends, until the next one starts.
    static std::string& Text()
    {
        static std::string text;
        return text;
    }

  private:
    static void Handle(google::protobuf::LogLevel, const char*, int, const std::string& message)
    {
        // Level, source file and line are dropped. The newline keeps one message from running into
        // the next, so a search cannot match across two of them.
        Text() += message + "\n";
    }
    // May be null when logging was switched off before; handing null back to SetLogHandler
    // switches it off again.
    google::protobuf::LogHandler* m_pPrevious;
};

// --- canonical bytes: text form -> exact bytes -> the same message ----------

const Golden kGolden[] = {
    // Probe records.
    {"Quorvel.Data.Probe.Setting", "", ""},
    // A type and a tap that their enums do not list survive unchanged.
    {"Quorvel.Data.Probe.Setting", "type: 9 configurations { inputs: 400 }", "08 09 3A 04 12 02 90 03"},
    {"Quorvel.Data.Probe.Configuration", "downsampling_method: Undefined merge_method: 0", ""},
    {"Quorvel.Data.Probe.Configuration", "output: [1, 0.5] inputs: [INPUT, OUTPUT] channels: [0, 1]",
     "0A 08 00 00 80 3F 00 00 00 3F 12 03 01 C8 01 1A 02 00 01"},
    {"Quorvel.Data.Probe.EQProbeResult", "band_type: Bypass", "10 64"},
    {"Quorvel.Command.Plugin.SetProbe", "index: 6 setting {}", "08 06 12 00"},
    {"Quorvel.Command.Plugin.DestroyProbe", "index: 3", "08 03"},
    {"Quorvel.Command.Plugin.GetProbeData", "index: 12", "08 0C"},

    // Analyser configuration and log records.
    {"Quorvel.Data.Configurations.FFT", "blocksize: 0 channel_conf: 0 fft_mode: 0 tilt_mode: 0 fft_smooth: 0", ""},
    {"Quorvel.Data.Log.Message", "float {}", "A2 01 00"},
    {"Quorvel.Data.Log.Message", "sender: \"a\" time_stamp: 1 int { int: [1, 2] }",
     "0A 01 61 20 01 AA 01 04 0A 02 01 02"},

    // Morv records.
    {"Quorvel.Data.Morv.Morv", "", ""},
    {"Quorvel.Data.Morv.MorvProcessing", "macro_param_values: [1, 0.5, -2]",
     "1A 0C 00 00 80 3F 00 00 00 3F 00 00 00 C0"},
    {"Quorvel.Data.Morv.ParamMapping", "mapping_mode: 7", "20 07"},
    {"Quorvel.Data.Morv.MeterMapping", "mode: 9", "08 09"},
    {"Quorvel.Data.Morv.MorvPlugins", "plugin_chunk: \"\\377\\376\"", "22 02 FF FE"},
    {"Quorvel.Data.Morv.MacroParam", "meter_mapping {}", "32 00"},
    {"Quorvel.Data.MixingMorv.MixingMorv", "unlocked_mode: true macro_metadata { macro_id: 1 } focused_module: 2",
     "18 01 22 02 08 01 28 02"},
    {"Quorvel.Data.MixingMorv.MixingMacroMetadata", "designer_minimized_mapping_indices: [0, 1, 300]",
     "12 04 00 01 AC 02"},
    {"Quorvel.Data.MixingMorv.MixingMacroMetadata", "designer_minimized_mapping_indices: -1",
     "12 0A FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.Data.MixingMorv.NotifyMixingMetadataChanged", "", ""},
    {"Quorvel.Data.MixingMorv.NotifyFocusedModuleChanged", "", ""},
    {"Quorvel.Data.MorvChunk.DynamicsCurveSettings", "dynamic_range_target: 0", ""},
    {"Quorvel.Data.MorvChunk.DynamicsCurveSettings", "dynamic_range_target: -6", "2D 00 00 C0 C0"},
    {"Quorvel.Data.MorvChunk.MorvChunk", "morvs { uuid: \"a\" } active_uuid: \"b\"", "0A 03 22 01 61 12 01 62"},
    {"Quorvel.Command.Plugin.Morv", "subsystem: 3", "10 03"},
    {"Quorvel.Command.Plugin.Morv", "morv {} subsystem: 3", "0A 00 10 03"},
    {"Quorvel.Command.Plugin.Morv", "subsystem: -1", "10 FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.Command.Plugin.SetupMacroControl", "macro_params {} macro_params {}", "0A 00 0A 00"},

    // Impulse-response messages.
    {"Quorvel.Command.Plugin.LoadedIRRequest", "", ""},
    {"Quorvel.Data.LoadIRChunk.LoadIRChunk", "", ""},
    {"Quorvel.Data.LoadIRChunk.LoadIRChunk", "data {}", "0A 00"},
    {"Quorvel.Data.LoadIRChunk.List", "data: [1, -2]", "0A 08 00 00 80 3F 00 00 00 C0"},
    {"Quorvel.Data.LoadIRChunk.CustomData", "data_entries_size: [3, 0]", "1A 02 03 00"},
    {"Quorvel.Data.LoadIRChunk.CustomData", "nr_data_entries: 0", ""},
    // Counts that disagree with the lists are nobody's business here.
    {"Quorvel.Data.LoadIRChunk.CustomData", "custom_paths: \"p\" nr_data_entries: 3 custom_data {}",
     "0A 01 70 10 03 22 00"},
    {"Quorvel.Data.IRData.IRData", "channels: -1", "10 FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.Command.Plugin.LoadedIR", "basepath: \"b\" path: \"p\"", "0A 01 62 12 01 70"},
    {"Quorvel.Command.Plugin.LoadIRData", "ir_data { samplerate: 48000 }", "0A 04 18 80 F7 02"},

    // State chunks of related products.
    {"Quorvel.Data.OstrelChunk.OstrelChunk", "custom_names { index: 2 names: \"a ### b\" }",
     "0A 0B 08 02 12 07 61 20 23 23 23 20 62"},
    {"Quorvel.Data.KavrinChunk.KavrinChunk", "program_number: 5", "08 05"},
    {"Quorvel.Data.KavrinChunk.KavrinChunk", "program_number: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.Data.SontrelChunk.SontrelChunk", "show_band: [true, false, true]", "12 03 01 00 01"},
    {"Quorvel.Data.VorlanChunk.VorlanStateChunk", "previous_sustain_mode: 0.5", "1D 00 00 00 3F"},
    {"Quorvel.Data.DravelExciterChunk.GraphSettingsChanged", "", ""},
    {"Quorvel.Data.SontrelChunk.SontrelChunkChanged", "", ""},
    {"Quorvel.Data.DravelExciterChunk.DravelExciterSettings", "graph_settings {}", "0A 00"},
    {"Quorvel.Data.DravelExciterChunk.DravelExciterSettings",
     "graph_settings { diff_scaling_option: 0 auto_scale: false analyzer_tilt_option: 0 }", "0A 00"},
    {"Quorvel.Data.PranthChunk.PranthChunk", "selected_layer: 2", "08 02"},
    {"Quorvel.Data.StripControlPIChunk.StripControlPISettingsChunk",
     "collapsed_subsystem { subsystem_id: 1 collapsed: true }", "0A 04 08 01 10 01"},

    // On-screen-display envelopes and payloads.
    {"Quorvel.Interface.OSD.ServerMsg", "", ""},
    {"Quorvel.Interface.OSD.ServerMsg", "undo_redo { steps: -2 }", "DA 01 0B 08 FE FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.Interface.OSD.ServerMsg", "copy_snapshot {}", "BA 02 00"},
    {"Quorvel.Interface.OSD.ServerMsg", "paste_snapshot {}", "C2 02 00"},
    {"Quorvel.Interface.OSD.ServerMsg", "update_track_info {}", "CA 02 00"},
    {"Quorvel.Interface.OSD.ServerMsg", "save_to_multi_state { state_from: 1 state_to: 2 }", "9A 02 04 08 01 10 02"},
    {"Quorvel.Interface.OSD.ServerMsg", "set_default_preset { uuid: \"abc\" }", "B2 02 05 0A 03 61 62 63"},
    {"Quorvel.Interface.OSD.ServerMsg", "preset_op {}", "B2 01 00"},
    {"Quorvel.Interface.OSD.ClientMsg", "multi_state { state: 3 }", "82 02 02 08 03"},
    {"Quorvel.Interface.OSD.ClientMsg", "multi_state { state: 0 }", "82 02 00"},
    {"Quorvel.Interface.OSD.ClientMsg", "undo_redo_info { index: 4 size: 10 }", "8A 02 04 08 04 10 0A"},
    {"Quorvel.Interface.OSD.ClientMsg", "plugin_metadata { id: \"wheg\" }", "AA 02 06 0A 04 77 68 65 67"},
    {"Quorvel.Interface.OSD.ClientMsg", "preset_list {}", "FA 01 00"},
    {"Quorvel.Interface.OSD.Meter", "id: 3 values: [1, 0.5]", "08 03 12 08 00 00 80 3F 00 00 00 3F"},
    {"Quorvel.Interface.OSD.Meter", "id: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.Interface.OSD.Parameter", "id: 0 value: 0 type: eChangeValueTypeNormalRelative", ""},
    {"Quorvel.Interface.OSD.LimitedFavourites", "", ""},
    {"Quorvel.Interface.OSD.ParamEx", "id: 5 value: 0.5 name: \"\" unit: \"\" value_text: \"\" num_steps: 0",
     "08 05 15 00 00 00 3F"},
    {"Quorvel.Interface.OSD.TrackNumber", "id: -1 track_number_source: eValueFromApp",
     "08 FF FF FF FF FF FF FF FF FF 01 10 02"},
    {"Quorvel.Interface.OSD.TrackNumber", "id: 0 track_number_source: eValueFromUser", ""},
    {"Quorvel.Interface.OSD.SendDisplayData",
     "values: [0.25] sub_plugin_index: 1 valid_display_data: true makeup_ratio: 0 estimate_display_curves: true "
     "project_specific_handler_applied: false",
     "0A 04 00 00 80 3E 10 01 18 01 28 01"},
    {"Quorvel.Interface.OSD.SendFFTData",
     "channels { values: [1, 0.5, 2, 3] } channels { values: [1, 0.5, 2, 3] } channel_config: 3",
     "0A 12 0A 10 00 00 80 3F 00 00 00 3F 00 00 00 40 00 00 40 40 "
     "0A 12 0A 10 00 00 80 3F 00 00 00 3F 00 00 00 40 00 00 40 40 10 03"},
    {"Quorvel.Interface.OSD.SubSystemProcessOrder", "sub_plugin_index: [0, 1, 2, 3, 4, 5, 6, 7, 8]",
     "0A 09 00 01 02 03 04 05 06 07 08"},
    {"Quorvel.Interface.OSD.Parameters", "values { id: 2 value: 1 } values { id: -1 }",
     "0A 07 08 02 15 00 00 80 3F 0A 0B 08 FF FF FF FF FF FF FF FF FF 01"},

    // DAW control: wrappers tell "sent as default" from "not sent".
    {"Quorvel.Interface.DAWControl.TrackInfo", "volume { value: 0 }", "82 01 00"},
    {"Quorvel.Interface.DAWControl.TrackInfo", "", ""},
    {"Quorvel.Interface.DAWControl.TrackInfo", "meter: [1, 0.5, -2]", "8A 02 0C 00 00 80 3F 00 00 00 3F 00 00 00 C0"},
    {"Quorvel.Interface.DAWControl.TrackInfo", "cmd: PING track { value: -1 }",
     "10 04 5A 0B 08 FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.Interface.DAWControl.Handshake", "protocol_version: [1, 2]", "1A 02 01 02"},
    {"Quorvel.Interface.DAWControl.Handshake", "ack { value: false }", "0A 00"},

    // Controller USB: host to device.
    {"Quorvel.HW.USB.HTDMessage",
     "message_id: 0 get_hw_info: false apply_default_settings: false run_diagnostics: false clock: 0 "
     "reset_usb_timeout: 0",
     ""},
    {"Quorvel.HW.USB.HTDMessage", "message_id: 7", "08 07"},
    {"Quorvel.HW.USB.HTDMessage", "cap_touch { calibrate: false }", "B2 01 00"},
    {"Quorvel.HW.USB.HTDMessage", "clock: 5000000000", "68 80 E4 97 D0 12"},
    {"Quorvel.HW.USB.HTDMessage", "reset_usb_timeout: -1", "98 01 FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.HW.USB.HTDMessage", "set_leds { led_id: 1 } set_leds { led_id: 1 led_value: 1 }",
     "22 02 08 01 22 07 08 01 15 00 00 80 3F"},
    {"Quorvel.HW.USB.FaderInitiateCalibration", "pos: -1", "10 FF FF FF FF FF FF FF FF FF 01"},
    {"Quorvel.HW.USB.SetLEDMeter", "led_meter_display_mode: 12", "18 0C"},
    {"Quorvel.HW.USB.Midi", "data: \"\\377\\000\" cable: 1", "0A 02 FF 00 10 01"},

    // Controller USB: device to host.
    {"Quorvel.HW.USB.UpdateFirmwareReply", "firmware_pkt_id: 0 ack: ACK", ""},
    {"Quorvel.HW.USB.DTHMessage", "update_firmware_reply { firmware_pkt_id: 0 ack: ACK }", "52 00"},
    {"Quorvel.HW.USB.PotValue", "pot_index: 0 pot_delta_angle: 0 touch_state: TOUCHED", ""},
    {"Quorvel.HW.USB.PotValue", "touch_state: HELD", "18 01"},
    {"Quorvel.HW.USB.FaderValue", "touch_state: NO_TOUCH", "18 03"},
    {"Quorvel.HW.USB.DTHMessage", "display_error { display_error_code: UNSPECIFIED_ERROR }", "3A 00"},
    {"Quorvel.HW.USB.SystemDiagnostics",
     "led_error { chip_id: 1 } led_error { chip_id: 2 } led_error { error_type: OPEN }",
     "12 02 08 01 12 02 08 02 12 00"},
    {"Quorvel.HW.USB.LEDError", "error_type: UNSPECIFIED", "20 02"},
    {"Quorvel.HW.USB.SettingInfo", "setting_uint { value: 5 } setting_float { value: 1 }",
     "0A 02 10 05 22 05 15 00 00 80 3F"},
    {"Quorvel.HW.USB.DTHMessage", "setting { setting_uint { name: \"a\" } } setting { setting_bool { value: true } }",
     "32 05 0A 03 0A 01 61 32 04 1A 02 10 01"},
    {"Quorvel.HW.USB.StatusReply", "status_message_id: 3 status_success: false", "08 03"},
    {"Quorvel.HW.USB.SettingByteArray", "values: \"\\001\\002\" value_default: 3", "12 02 01 02 18 03"},
};

// How a row reads, with "08 09 3A 04 12 02 90 03" as the example: a tag is the field number times
// 8 plus the wire type, so 08 is field 1 as a varint, here 9. 3A is field 7 with a length, 4
// bytes. Inside, 12 02 is field 2 as a packed list of 2 bytes, and 90 03 is 16 + 3 * 128 = 400.
// Negative int32 values are widened to 64 bits first, which is why -1 takes ten bytes.
TEST(ExtendedSchemaWire, GoldenBytesAreWrittenAndReadBack)
{
    // Rows with empty bytes pin down that proto3 leaves out scalar fields at their default.
    // Sub-messages are different, since their presence counts: "volume { value: 0 }" gives 82 01
    // 00, field 16 with length 0, and "multi_state { state: 0 }" still selects its oneof case.
    // Changing a field number, a field's type or its packing in a schema makes rows here fail, and
    // that means stored or sent data would no longer be read the same way.
    for (const Golden& row : kGolden) QuorvelWireTest::CheckGolden(row);
}

// --- other inputs that must read as a given message ---------------------------

const ReadForm kAlsoAccepted[] = {
    // Unpacked repeated numbers, and mixes of packed and unpacked records.
    {"Quorvel.Data.Morv.MorvProcessing", "1D 00 00 80 3F 1D 00 00 00 3F 1D 00 00 00 C0",
     "macro_param_values: [1, 0.5, -2]"},
    {"Quorvel.Data.MixingMorv.MixingMacroMetadata", "10 00 10 01 10 AC 02",
     "designer_minimized_mapping_indices: [0, 1, 300]"},
    {"Quorvel.Data.LoadIRChunk.CustomData", "18 03 18 00", "data_entries_size: [3, 0]"},
    {"Quorvel.Data.LoadIRChunk.List", "0D 00 00 80 3F 0D 00 00 00 C0", "data: [1, -2]"},
    {"Quorvel.Data.IRData.IRData", "0A 04 00 00 80 3F 0A 04 00 00 00 40 0D 00 00 40 40", "samples: [1, 2, 3]"},
    {"Quorvel.Data.SontrelChunk.SontrelChunk", "10 01 10 00 10 01", "show_band: [true, false, true]"},
    {"Quorvel.Interface.OSD.Meter", "08 03 15 00 00 80 3F 15 00 00 00 3F", "id: 3 values: [1, 0.5]"},
    {"Quorvel.Interface.DAWControl.TrackInfo", "8D 02 00 00 80 3F 8D 02 00 00 00 3F 8D 02 00 00 00 C0",
     "meter: [1, 0.5, -2]"},
    {"Quorvel.Interface.DAWControl.Handshake", "18 01 18 02", "protocol_version: [1, 2]"},
    {"Quorvel.Data.Probe.Configuration", "10 01 10 02 18 01", "inputs: [INPUT, SIDECHAIN] channels: [1]"},
    // The last oneof member read wins.
    {"Quorvel.Data.Log.Message", "A2 01 00 B2 01 00", "probe_setting {}"},
    {"Quorvel.Interface.OSD.ServerMsg", "0A 00 BA 01 02 08 02", "multi_state { state: 2 }"},
    // The same case twice merges into one payload.
    {"Quorvel.Interface.OSD.ServerMsg", "DA 01 02 08 01 DA 01 02 08 03", "undo_redo { steps: 3 }"},
    {"Quorvel.Interface.OSD.ServerMsg", "DA 01 02 08 05 DA 01 00", "undo_redo { steps: 5 }"},
    {"Quorvel.HW.USB.HTDMessage", "12 02 08 01 12 02 18 05",
     "update_firmware { firmware_pkt_id: 1 firmware_total_bytes: 5 }"},
    {"Quorvel.HW.USB.HTDMessage", "08 01 08 02", "message_id: 2"},
    // The field-compatible analyser settings read as each other.
    {"Quorvel.Data.MorvChunk.MorvSettings", "08 80 08 28 03", "blocksize: 1024 fft_smooth: 3"},
    // A string field is checked; a bytes field is not.
    {"Quorvel.Data.Morv.MorvPlugins", "22 01 FF", "plugin_chunk: \"\\377\""},
    {"Quorvel.HW.USB.CrashLog", "0A 01 FF 10 01", "chunk: \"\\377\" last_chunk: true"},
};

// These inputs differ from what the library writes, so they are only read and not expected to come
// out again byte for byte. A repeated number may arrive packed or one by one: for field 2, tag 12
// opens a packed list and tag 10 brings a single value. In the IRData row two packed lists of one
// float each are followed by a single float under tag 0D, and the three are appended in order as
// 1, 2, 3.
TEST(ExtendedSchemaWire, OtherEncodingsReadAsTheSameMessage)
{
    // The merge rows follow from reading field by field. In "DA 01 02 08 05 DA 01 00" the second
    // undo_redo is empty, so it changes nothing and steps stays 5. In "0A 00 BA 01 02 08 02" field
    // 23 belongs to the same oneof as field 1 and pushes it out.
    for (const ReadForm& row : kAlsoAccepted) QuorvelWireTest::CheckReadForm(row);
}

// --- fields a message does not know are kept and written back ----------------

struct Kept
{
    const char* szType;
    const char* szWire;   // as read and as written again
    const char* szKnown;  // the known part, in text form
    // Counts top-level records in the unknown set, not bytes; unknown records inside sub-messages
    // would not be included.
    int iUnknownFields;
};

// Each row puts the known fields first, since that is the order in which they are written again,
// and so one string can serve as input and as expected output. In "12 00 0A 00" the unknown field
// 1 therefore stands behind the known field 2. A known number with another wire type counts as
// unknown too: B8 01 is field 23 as a varint, whereas multi_state comes as BA 01, with a length.
const Kept kKept[] = {
    {"Quorvel.Interface.OSD.ServerMsg", "B8 01 05", "", 1},  // a case number with another wire type
    {"Quorvel.Interface.OSD.ServerMsg", "C0 01 01", "", 1},  // reserved number 24
    {"Quorvel.Data.MorvChunk.DynamicsCurveSettings", "10 01 08 01 18 05", "follow_transport: true", 2},
    {"Quorvel.Data.Configurations.FFT", "08 80 08 38 01", "blocksize: 1024", 1},
    {"Quorvel.HW.USB.SystemDiagnostics", "12 00 0A 00", "led_error {}", 1},
    {"Quorvel.Data.Morv.Morv", "22 01 61 A8 06 07", "uuid: \"a\"", 1},
    {"Quorvel.Data.IRData.IRData", "10 02 15 00 00 80 3F", "channels: 2", 1},  // known number, other wire type
    {"Quorvel.Data.KavrinChunk.KavrinChunk", "08 05 20 01", "program_number: 5", 1},
    {"Quorvel.HW.USB.DTHMessage", "0A 00 62 01 00", "status_reply {}", 1},
};

TEST(ExtendedSchemaWire, UnknownFieldsAreKeptAndWrittenAfterTheKnownOnes)
{
    for (const Kept& row : kKept)
    {
        // The rows share the same checks, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(row.szType) + " from " + row.szWire);
        std::unique_ptr<Message> parsed = NewMessage(row.szType);
        ASSERT_TRUE(parsed->ParseFromString(Bytes(row.szWire)));
        const auto* reflection = parsed->GetReflection();
        EXPECT_EQ(reflection->GetUnknownFields(*parsed).field_count(), row.iUnknownFields);
        // The expected text goes through Bytes and Hex as well, so spacing in the table does not
        // matter and a failure prints readable bytes.
        EXPECT_EQ(Hex(parsed->SerializeAsString()), Hex(Bytes(row.szWire)));

        // MessageDifferencer also compares unknown fields, and a message built from text has none.
        // They are cleared here, after the byte check above that still needs them, so that only
        // the known part is compared.
        reflection->MutableUnknownFields(parsed.get())->Clear();
        std::unique_ptr<Message> known = FromText(row.szType, row.szKnown);
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*known, *parsed)) << parsed->ShortDebugString();
    }
}

// --- input that must be refused -----------------------------------------------

struct Refused
{
    const char* szType;
    const char* szWire;
    const char* szLoggedField;  // the field the runtime names, for bad UTF-8
};

// The first rows break the wire format itself: "DA 01 05 08 01" announces 5 bytes and brings 2, a
// tag of 0 is not allowed, and a varint whose bytes all have the top bit set never ends. The rows
// with a field name are well formed but carry text that is not UTF-8: FF never occurs in it, and
// C3 opens a two-byte character that is then cut off. A new string field can be covered by adding
// a row with its full name.
const Refused kRefused[] = {
    {"Quorvel.Interface.OSD.ServerMsg", "DA 01 05 08 01", nullptr},                    // length past the end
    {"Quorvel.Interface.OSD.ServerMsg", "DA 01 02 08 03 00", nullptr},                 // trailing zero tag
    {"Quorvel.Interface.OSD.ServerMsg", "DA 01 02 08", nullptr},                       // truncated payload
    {"Quorvel.Interface.OSD.ServerMsg", "08 FF FF FF FF FF FF FF FF FF FF", nullptr},  // varint too long
    {"Quorvel.Interface.OSD.ServerMsg", "A2 01 03 12 01 FF", "Quorvel.Interface.OSD.MainOutVolume.uuid"},
    {"Quorvel.Interface.OSD.ServerMsg", "B2 02 03 0A 01 C3", "Quorvel.Interface.OSD.SetDefaultPreset.uuid"},
    {"Quorvel.Data.Morv.Morv", "22 01 FF", "Quorvel.Data.Morv.Morv.uuid"},
    {"Quorvel.Data.Morv.MorvPlugins", "1A 01 FF", "Quorvel.Data.Morv.MorvPlugins.plugin_id"},
    {"Quorvel.Data.MorvChunk.MorvChunk", "12 01 FF", "Quorvel.Data.MorvChunk.MorvChunk.active_uuid"},
    {"Quorvel.Data.MorvChunk.MorvChunk", "0A 03 22 01 FF", "Quorvel.Data.Morv.Morv.uuid"},
    {"Quorvel.Command.Plugin.SetupMacroControl", "0A 03 1A 01 FF", "Quorvel.Data.Morv.MacroParam.macro_param_name"},
    {"Quorvel.Data.Log.Message", "0A 01 FF", "Quorvel.Data.Log.Message.sender"},
    {"Quorvel.Data.IRData.IRData", "2A 01 FF", "Quorvel.Data.IRData.IRData.path"},
    {"Quorvel.Command.Plugin.LoadedIR", "0A 01 FF", "Quorvel.Command.Plugin.LoadedIR.basepath"},
    {"Quorvel.Data.LoadIRChunk.LoadIRChunk", "0A 03 0A 01 FF", "Quorvel.Data.LoadIRChunk.CustomData.custom_paths"},
    {"Quorvel.Data.OstrelChunk.OstrelChunk", "0A 03 12 01 FF", "Quorvel.Data.OstrelChunk.CustomNames.names"},
    {"Quorvel.Interface.DAWControl.TrackInfo", "62 01 FF", "Quorvel.Interface.DAWControl.TrackInfo.name"},
    {"Quorvel.HW.USB.SetHWInfo", "0A 01 FF", "Quorvel.HW.USB.SetHWInfo.serial_number"},
    {"Quorvel.HW.USB.StatusReply", "1A 01 FF", "Quorvel.HW.USB.StatusReply.status_msg"},
    {"Quorvel.HW.USB.ProductionData", "0A 01 FF", "Quorvel.HW.USB.ProductionData.fa_serial_number"},
    {"Quorvel.HW.USB.HTDMessage", "3A 03 1A 01 FF", nullptr},  // a sub-message that does not parse
};

TEST(ExtendedSchemaWire, MalformedInputAndBadUtf8AreRefused)
{
    for (const Refused& row : kRefused)
    {
        SCOPED_TRACE(std::string(row.szType) + " from " + row.szWire);
        // Made anew for each row, so that a field name logged for an earlier row cannot satisfy
        // the check for this one.
        LogCapture log;
        std::unique_ptr<Message> parsed = NewMessage(row.szType);
        ASSERT_NE(parsed.get(), nullptr);
        EXPECT_FALSE(parsed->ParseFromString(Bytes(row.szWire)));
        // Rows without a name are tested for the refusal alone; nothing is asked of the log.
        if (row.szLoggedField != nullptr)
        {
            // The quotes are part of the search, so a longer name that merely contains this one
            // does not count. The name is that of the message which declares the field: for bad
            // text in a nested Morv it is Morv's uuid, although a MorvChunk was being parsed.
            EXPECT_NE(LogCapture::Text().find(std::string("'") + row.szLoggedField + "'"), std::string::npos)
                << LogCapture::Text();
        }
    }
}

// Writing bad UTF-8 is logged under the field's name, and the bytes go out
// all the same.
TEST(ExtendedSchemaWire, BadUtf8IsWrittenWithALogLine)
{
    LogCapture log;
    Quorvel::Interface::OSD::ServerMsg message;
    // The setter takes the byte without complaint; the check comes when the message is written.
    message.mutable_set_default_preset()->set_uuid("\xFF");
    // B2 02 is field 38 with a length of 3, and inside it 0A 01 FF is the one-byte uuid. Reading
    // these bytes back would fail, as the refused rows above show for the same field, so writing
    // and reading are not symmetric here.
    EXPECT_EQ(Hex(message.SerializeAsString()), "B2 02 03 0A 01 FF");
    // Has to come after the call that serializes, because that call produces the log line.
    EXPECT_NE(LogCapture::Text().find("'Quorvel.Interface.OSD.SetDefaultPreset.uuid'"), std::string::npos);
}

// A float is written unless all its bits are zero: NaN goes out, and so does
// -0.0, with its sign. Protobuf 3.21 decides by the bits; the older runtime
// the schemas were first written for compared with zero and left -0.0 out.
TEST(ExtendedSchemaWire, FloatsAreWrittenUnlessTheirBitsAreZero)
{
    struct Row
    {
        const char* szType;
        const char* szField;
        float fValue;
        const char* szWire;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats go out as four bytes, lowest first. -0.0 has just the sign bit set, 80000000, and is
    // written 00 00 00 80; the quiet NaN 7FC00000 is written 00 00 C0 7F. The tags 1D and 15 are
    // fields 3 and 2 with a fixed 4-byte value. The last row is the counterpart: plain 0.0 has no
    // bits set and leaves no bytes.
    const Row rows[] = {
        {"Quorvel.Data.VorlanChunk.VorlanStateChunk", "previous_sustain_mode", -0.0f, "1D 00 00 00 80"},
        {"Quorvel.Data.VorlanChunk.VorlanStateChunk", "previous_sustain_mode", nan, "1D 00 00 C0 7F"},
        {"Quorvel.HW.USB.SetLED", "led_value", -0.0f, "15 00 00 00 80"},
        {"Quorvel.HW.USB.SetLED", "led_value", nan, "15 00 00 C0 7F"},
        {"Quorvel.Interface.OSD.Parameter", "value", -0.0f, "15 00 00 00 80"},
        {"Quorvel.Interface.OSD.Parameter", "value", 0.0f, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.szType) + " " + row.szWire);
        std::unique_ptr<Message> built = NewMessage(row.szType);
        ASSERT_NE(built.get(), nullptr);
        // Looked up by name, so a renamed field stops the test here and is not passed on as a null
        // descriptor. The same descriptor serves the parsed message below, which is of the same
        // type.
        const auto* field = built->GetDescriptor()->FindFieldByName(row.szField);
        ASSERT_NE(field, nullptr);
        built->GetReflection()->SetFloat(built.get(), field, row.fValue);
        // Compared with the table text as it stands, so szWire has to be spelled the way Hex
        // prints: capitals with single spaces.
        EXPECT_EQ(Hex(built->SerializeAsString()), row.szWire);

        std::unique_ptr<Message> parsed = NewMessage(row.szType);
        ASSERT_TRUE(parsed->ParseFromString(Bytes(row.szWire)));
        const float value = parsed->GetReflection()->GetFloat(*parsed, field);
        // Compared as bits, because comparing as floats would go wrong both ways: NaN is not equal
        // to itself, and -0.0 equals 0.0, so a lost sign would pass. For the row without bytes the
        // absent field reads as 0.0, whose bits are zero.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(row.fValue));
    }
}

// A probe's per-type setting travels in an Any and is found again by its type
// name, the way the probes unpack it.
TEST(ExtendedSchemaWire, PerTypeProbeSettingTravelsInAnAny)
{
    Quorvel::Command::Plugin::SetProbe command;
    // The bracketed type name makes the text parser pack the inner message into the Any. That
    // works only when SampleGrabber is linked into the test, as the parser looks the type up by
    // name.
    ASSERT_TRUE(TextFormat::ParseFromString(
        "index: 1 setting { type: SAMPLE_GRABBER probe_specific_setting {"
        " [type.googleapis.com/Quorvel.Data.Probe.SampleGrabber] { internal_sample_rate: 8000 } } }",
        &command));

    // Any: type URL (52 bytes), then the packed SampleGrabber {internal_sample_rate: 8000}.
    const std::string expected =
        Bytes("08 01 12 3F 08 02 42 3B 0A 34 'type.googleapis.com/Quorvel.Data.Probe.SampleGrabber' 12 03 08 C0 3E");
    // The lengths nest: 12 3F is a setting of 63 bytes, made of 08 02 for the type, 42 3B for the
    // Any's tag and length, and the Any's 59 bytes. Those are 2 + 52 for the URL, then 12 03 and
    // the 3 bytes 08 C0 3E, where C0 3E is 64 + 62 * 128 = 8000. A longer package or message name
    // changes the URL and each length around it.
    EXPECT_EQ(Hex(command.SerializeAsString()), Hex(expected));

    Quorvel::Command::Plugin::SetProbe parsed;
    ASSERT_TRUE(parsed.ParseFromString(expected));
    const google::protobuf::Any& packed = parsed.setting().probe_specific_setting();
    // Is looks at the type URL and does not parse the value, so it answers which type is packed
    // and not whether its bytes are well formed.
    EXPECT_TRUE(packed.Is<Quorvel::Data::Probe::SampleGrabber>());
    EXPECT_FALSE(packed.Is<Quorvel::Data::Probe::PeakMeter>());
    Quorvel::Data::Probe::SampleGrabber grabber;
    ASSERT_TRUE(packed.UnpackTo(&grabber));
    EXPECT_EQ(grabber.internal_sample_rate(), 8000);

    // Unpacking into another type leaves the expected message at its zero values.
    Quorvel::Data::Probe::PeakMeter meter;
    // UnpackTo compares the type first and returns before touching the target. The result has to
    // be checked, because a rate of 0 alone does not tell a wrong type from a setting that was
    // sent with 0.
    EXPECT_FALSE(packed.UnpackTo(&meter));
    EXPECT_EQ(meter.internal_sample_rate(), 0);
}

// Generated oneof accessors: switching a case drops the old payload.
TEST(ExtendedSchemaWire, SwitchingAnEnvelopeCaseDropsTheOldPayload)
{
    Quorvel::Interface::OSD::ServerMsg message;
    message.mutable_parameter()->set_id(4);
    EXPECT_EQ(message.msg_case(), Quorvel::Interface::OSD::ServerMsg::kParameter);
    // Asking for the mutable payload of another case is enough to switch: the parameter with id 4
    // is destroyed at this point, and a pointer kept to it would dangle.
    message.mutable_multi_state()->set_state(2);
    EXPECT_EQ(message.msg_case(), Quorvel::Interface::OSD::ServerMsg::kMultiState);
    EXPECT_FALSE(message.has_parameter());
    // Reading a case that is not set is allowed and gives the default message, so the id is 0 and
    // not the old 4. Code that must know the difference has to ask msg_case or the has_ accessor.
    EXPECT_EQ(message.parameter().id(), 0);
    message.clear_msg();
    EXPECT_EQ(message.msg_case(), Quorvel::Interface::OSD::ServerMsg::MSG_NOT_SET);
    // An envelope without a case takes no bytes at all, so on the wire it looks the same as a
    // fresh one.
    EXPECT_EQ(message.ByteSizeLong(), 0u);

    Quorvel::Data::Log::Message record;
    record.mutable_float_()->add_float_(1.0f);
    // The returned pointer is not needed; the call alone selects the case, with an empty payload,
    // and drops the float list added just before. The accessor above ends in an underscore because
    // float is a C++ keyword.
    record.mutable_probe_setting();
    EXPECT_EQ(record.payload_case(), Quorvel::Data::Log::Message::kProbeSetting);
    EXPECT_FALSE(record.has_float_());
}

}  // namespace
