/*
 * Turns plain arguments into length-prefixed protobuf frames in a buffer the caller supplies. An
 * encoder builds a ClientMsg on the stack, picks its case through the matching mutable_ call,
 * fills the fields and hands the message to FrameClientMessage, the one place that checks sizes
 * and writes bytes. The encoders therefore share one failure rule: 0 comes back and the buffer is
 * as it was. Nothing is kept between calls, so they can run in any order, and a frame lasts only
 * until the caller reuses its buffer.
 */
#include "link/QuorvelClientMessages.h"

#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "link/CQuorvelNetworkConnection.h"

using Quorvel::Interface::OSD::ClientMsg;
using Quorvel::Interface::OSD::Source;
using Quorvel::Interface::OSD::ValueType;

namespace {

// A protobuf string field cannot be set from a null pointer, so null becomes empty text. The
// receiver cannot tell the two apart, as both give the same frame.
const char* TextOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// The length counts the message and the zero byte but not its own four bytes. A 2-byte message
// gives 03 00 00 00, the two bytes and 00, and 7 is returned. Even a message of no bytes would
// return 5, so 0 can only mean a refusal.
uint32_t FrameClientMessage(QuorvelFrameOut out, const ClientMsg& message) {
  // Sized before anything is written: a frame that would not fit the buffer,
  // or that no send queue could take, is refused.
  const size_t size = message.ByteSizeLong();
  // The 5 is the four length bytes plus the zero byte. Both limits are inclusive, so a frame
  // exactly as large as the buffer is written. The comparison is made in size_t, before the size
  // is narrowed to 32 bits, so the casts below lose nothing.
  if (size + 5 > static_cast<size_t>(kMaxSendFrameBytes) || size + 5 > out.size()) return 0;
  const uint32_t length = static_cast<uint32_t>(size) + 1;
  // Shifted out low byte first, which gives the same bytes whatever the host's byte order: a
  // length of 300 becomes 2C 01 00 00.
  out[0] = static_cast<uint8_t>(length);
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = static_cast<uint8_t>(length >> 16);
  out[3] = static_cast<uint8_t>(length >> 24);
  // Relies on the sizes that ByteSizeLong cached in the message above, so the message must not
  // change between the two calls. It is told nothing of where the buffer ends, which is why the
  // size check has to come first.
  message.SerializeWithCachedSizesToArray(out.data() + 4);
  out[4 + size] = 0;
  return static_cast<uint32_t>(size) + 5;
}

uint32_t EncodeMeter(QuorvelFrameOut out, int32_t id, const std::vector<float>& values) {
  ClientMsg message;
  auto* meter = message.mutable_meter();
  meter->set_id(id);
  // Values keep the vector's order, and an empty vector still sends the id. Each float takes 4
  // bytes, so 40,000 values need 160,000 bytes and are refused whole rather than cut short.
  meter->mutable_values()->Add(values.begin(), values.end());
  return FrameClientMessage(out, message);
}

// Fills the same two fields as EncodeMeter, so only the case tells the two frames apart.
uint32_t EncodeDawMeter(QuorvelFrameOut out, int32_t id, const std::vector<float>& values) {
  ClientMsg message;
  auto* meter = message.mutable_daw_meter();
  meter->set_id(id);
  meter->mutable_values()->Add(values.begin(), values.end());
  return FrameClientMessage(out, message);
}

uint32_t EncodeDawParameter(QuorvelFrameOut out, int32_t id, int32_t type, float value) {
  ClientMsg message;
  auto* parameter = message.mutable_daw_parameter();
  parameter->set_id(id);
  // The number goes into the protobuf enum unchanged, so callers must use the enum's own numbers:
  // 2 is sent as eChangeValueTypeDerativeRelative.
  parameter->set_type(static_cast<ValueType>(type));
  parameter->set_value(value);
  return FrameClientMessage(out, message);
}

// Each of the three texts may be null and is then sent empty; numSteps and value are passed on as
// given.
uint32_t EncodeParamEx(QuorvelFrameOut out, int32_t id, const char* name, const char* unit, const char* valueText,
                       int32_t numSteps, float value) {
  ClientMsg message;
  auto* parameter = message.mutable_param_ex();
  parameter->set_id(id);
  parameter->set_name(TextOf(name));
  parameter->set_unit(TextOf(unit));
  parameter->set_value_text(TextOf(valueText));
  parameter->set_num_steps(numSteps);
  parameter->set_value(value);
  return FrameClientMessage(out, message);
}

uint32_t EncodeSelect(QuorvelFrameOut out, bool select) {
  ClientMsg message;
  // mutable_select() sets the case whatever the flag is, so a false still goes out as a select
  // message and not as one without a case.
  message.mutable_select()->set_select(select);
  return FrameClientMessage(out, message);
}

uint32_t EncodeTrackNumber(QuorvelFrameOut out, int32_t id, int32_t source) {
  ClientMsg message;
  auto* track = message.mutable_track_number();
  track->set_id(id);
  // Takes the number of the Source enum as it is, 1 being eValueFromHost and 2 eValueFromApp. The
  // track name, colour and UUID encoders do the same.
  track->set_track_number_source(static_cast<Source>(source));
  return FrameClientMessage(out, message);
}

uint32_t EncodeAskNextTrackNumber(QuorvelFrameOut out) {
  ClientMsg message;
  // The call is needed although its result is dropped: it creates the empty sub-message and so
  // sets the case. Without it the message would serialise to no bytes and the receiver would find
  // no case. The other encoders without arguments work the same way.
  message.mutable_ask_next_track_number();
  return FrameClientMessage(out, message);
}

uint32_t EncodeRequestTrackNumber(QuorvelFrameOut out) {
  ClientMsg message;
  message.mutable_request_track_number();
  return FrameClientMessage(out, message);
}

uint32_t EncodeTrackName(QuorvelFrameOut out, const char* name, int32_t source) {
  ClientMsg message;
  auto* track = message.mutable_track_name();
  track->set_track_name(TextOf(name));
  track->set_track_name_source(static_cast<Source>(source));
  return FrameClientMessage(out, message);
}

uint32_t EncodeTrackNameRequest(QuorvelFrameOut out) {
  ClientMsg message;
  message.mutable_track_name_request();
  return FrameClientMessage(out, message);
}

uint32_t EncodeTrackColor(QuorvelFrameOut out, int32_t colour, int32_t source) {
  ClientMsg message;
  auto* track = message.mutable_track_color();
  track->set_track_color(colour);
  track->set_track_color_source(static_cast<Source>(source));
  return FrameClientMessage(out, message);
}

uint32_t EncodeSendDisplayData(QuorvelFrameOut out, int32_t count, const float* values, int32_t subPluginIndex,
                               bool valid) {
  ClientMsg message;
  auto* data = message.mutable_send_display_data();
  // With a count of zero or less, or null values, the list stays empty but the index and the flag
  // are still sent. Otherwise values must point to at least count floats.
  if (count > 0 && values != nullptr) data->mutable_values()->Add(values, values + count);
  data->set_sub_plugin_index(subPluginIndex);
  data->set_valid_display_data(valid);
  return FrameClientMessage(out, message);
}

uint32_t EncodeSendFFTData(QuorvelFrameOut out, int32_t valuesPerChannel, int32_t channelCount, const float* values,
                           int32_t channelConfig) {
  ClientMsg message;
  auto* data = message.mutable_send_fft_data();
  // An entry is added for a channel even when it gets no values, so the channel count survives: 3
  // channels of 0 values are sent as three empty entries. A channelCount of zero or less adds
  // none.
  for (int32_t channel = 0; channel < channelCount; ++channel) {
    auto* entry = data->add_channels();
    if (valuesPerChannel > 0 && values != nullptr) {
      // Multiplied in size_t because the product of two int32_t could overflow. With 2 channels of
      // 3 values, channel 1 starts at values + 3 and ends with values[5], so the array must hold
      // both channels back to back.
      const float* first = values + static_cast<size_t>(channel) * static_cast<size_t>(valuesPerChannel);
      entry->mutable_values()->Add(first, first + valuesPerChannel);
    }
  }
  data->set_channel_config(channelConfig);
  return FrameClientMessage(out, message);
}

uint32_t EncodeSetSubPlugin(QuorvelFrameOut out, const char* pluginId, int32_t subPluginIndex,
                            const char* pageTableName, int32_t status) {
  ClientMsg message;
  auto* subPlugin = message.mutable_set_sub_plugin();
  subPlugin->set_plugin_id(TextOf(pluginId));
  subPlugin->set_sub_plugin_index(subPluginIndex);
  subPlugin->set_page_table_name(TextOf(pageTableName));
  subPlugin->set_status(status);
  // Fixed at false, as no argument of this encoder feeds the field.
  subPlugin->set_retain_values(false);
  return FrameClientMessage(out, message);
}

uint32_t EncodeSubPluginIsLoaded(QuorvelFrameOut out, bool loaded, int32_t subPluginIndex) {
  ClientMsg message;
  auto* subPlugin = message.mutable_sub_plugin_is_loaded();
  subPlugin->set_is_loaded(loaded);
  subPlugin->set_sub_plugin_index(subPluginIndex);
  return FrameClientMessage(out, message);
}

uint32_t EncodeSupportsSidechain(QuorvelFrameOut out, bool supports, int32_t subPluginIndex) {
  ClientMsg message;
  auto* sidechain = message.mutable_supports_sidechain();
  sidechain->set_supports_sidechain(supports);
  sidechain->set_sub_plugin_index(subPluginIndex);
  return FrameClientMessage(out, message);
}

uint32_t EncodeChannelConfig(QuorvelFrameOut out, int32_t inputs, int32_t outputs) {
  ClientMsg message;
  auto* config = message.mutable_channel_config();
  config->set_inputs(inputs);
  config->set_outputs(outputs);
  return FrameClientMessage(out, message);
}

uint32_t EncodeHost(QuorvelFrameOut out, int32_t host, const char* version) {
  ClientMsg message;
  auto* entry = message.mutable_host();
  entry->set_host(host);
  entry->set_version(TextOf(version));
  return FrameClientMessage(out, message);
}

uint32_t EncodeDAWFeatures(QuorvelFrameOut out, int32_t features) {
  ClientMsg message;
  message.mutable_daw_features()->set_features(features);
  return FrameClientMessage(out, message);
}

uint32_t EncodeFavourite(QuorvelFrameOut out, bool favourite) {
  ClientMsg message;
  message.mutable_favourite()->set_favourite(favourite);
  return FrameClientMessage(out, message);
}

uint32_t EncodeLimitedFavourites(QuorvelFrameOut out, const std::vector<std::string>& uuids) {
  ClientMsg message;
  auto* favourites = message.mutable_limited_favourites();
  // Order and duplicates are kept as the caller gave them.
  for (const std::string& uuid : uuids) favourites->add_uuids(uuid);
  return FrameClientMessage(out, message);
}

uint32_t EncodeAskOSCTrackNumber(QuorvelFrameOut out) {
  ClientMsg message;
  message.mutable_ask_osc_track_number();
  return FrameClientMessage(out, message);
}

uint32_t EncodeTrackUUID(QuorvelFrameOut out, const std::string& uuid, int32_t source) {
  ClientMsg message;
  auto* track = message.mutable_track_uuid();
  track->set_uuid(uuid);
  track->set_source(static_cast<Source>(source));
  return FrameClientMessage(out, message);
}

uint32_t EncodeSubPluginInfo(QuorvelFrameOut out, const std::string& info) {
  ClientMsg message;
  message.mutable_sub_plugin_info()->set_info(info);
  return FrameClientMessage(out, message);
}

uint32_t EncodeMainOutVolume(QuorvelFrameOut out, bool selected, const std::string& uuid) {
  ClientMsg message;
  auto* volume = message.mutable_main_out_volume();
  volume->set_selected(selected);
  volume->set_uuid(uuid);
  return FrameClientMessage(out, message);
}

uint32_t EncodeSubSystemProcessOrder(QuorvelFrameOut out, const std::vector<int32_t>& subPluginIndexes) {
  ClientMsg message;
  // The order of the list is what is being sent, so it is neither sorted nor checked: {2, 0, 1}
  // goes out as 2, 0, 1.
  message.mutable_sub_system_process_order()->mutable_sub_plugin_index()->Add(subPluginIndexes.begin(),
                                                                              subPluginIndexes.end());
  return FrameClientMessage(out, message);
}

uint32_t EncodePresetList(QuorvelFrameOut out,
                          const std::map<std::string, Quorvel::Data::LegacyPreset::PluginPresetList>& lists) {
  ClientMsg message;
  auto* presetList = message.mutable_preset_list();
  // Walks the map in ascending key order and copies each list. The keys themselves are not sent,
  // so they decide only the order: a list under "" goes before one under "b", whichever was
  // inserted first.
  for (const auto& entry : lists) *presetList->add_presets() = entry.second;
  return FrameClientMessage(out, message);
}

uint32_t EncodeMultiState(QuorvelFrameOut out, int32_t state) {
  ClientMsg message;
  message.mutable_multi_state()->set_state(state);
  return FrameClientMessage(out, message);
}

uint32_t EncodeUndoRedoInfo(QuorvelFrameOut out, int32_t index, int32_t size) {
  ClientMsg message;
  auto* info = message.mutable_undo_redo_info();
  info->set_index(index);
  info->set_size(size);
  return FrameClientMessage(out, message);
}

uint32_t EncodeSetSubSystemCollection(QuorvelFrameOut out, int32_t collection) {
  ClientMsg message;
  message.mutable_set_sub_system_collection()->set_sub_system_collection(collection);
  return FrameClientMessage(out, message);
}

uint32_t EncodeAskSubPluginsVisible(QuorvelFrameOut out) {
  ClientMsg message;
  message.mutable_ask_sub_plugins_visible();
  return FrameClientMessage(out, message);
}

uint32_t EncodeDefaultPresetInfo(QuorvelFrameOut out, const std::string& uuid) {
  ClientMsg message;
  message.mutable_default_preset_info()->set_uuid(uuid);
  return FrameClientMessage(out, message);
}

// Four string arguments stand side by side, so swapping two of them would still compile; callers
// must keep to the order id, name, version, revision.
uint32_t EncodePluginMetadata(QuorvelFrameOut out, const std::string& id, const std::string& name,
                              const std::string& version, const std::string& revision, int32_t format) {
  ClientMsg message;
  auto* metadata = message.mutable_plugin_metadata();
  metadata->set_id(id);
  metadata->set_name(name);
  metadata->set_version(version);
  metadata->set_revision(revision);
  metadata->set_format(format);
  return FrameClientMessage(out, message);
}

uint32_t EncodeCopySnapshotResponse(QuorvelFrameOut out) {
  ClientMsg message;
  message.mutable_copy_snapshot_response();
  return FrameClientMessage(out, message);
}
