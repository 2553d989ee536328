/*
 * Tests the link's framing in both directions. Outgoing encoders write into a byte buffer,
 * ParseFrame undoes the frame, and the message is checked by case, by field and at the size
 * limits. Incoming bytes go into a connection's receive queue, are decoded by the protocol and
 * collected by RecordingCallback, which shows what was delivered, what stayed queued and whether
 * the connection was dropped. The directions differ: an outgoing length counts a closing zero
 * byte, while an incoming frame has none. The last test takes a whole client to Ready and feeds it
 * a bad length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "link/CQuorvelNetwork.h"
#include "link/CQuorvelNetworkConnection.h"
#include "link/CQuorvelSocket.h"
#include "link/CQuorvelQCProtoBufProtocolClient.h"
#include "link/QuorvelClientMessages.h"
#include "link/testing/NetworkFakes.h"
#include "platform/QuorvelClock.h"

using namespace quorvel_link_testing;
using Quorvel::Interface::OSD::ClientMsg;
using Quorvel::Interface::OSD::ServerMsg;

namespace {

// The message of an outgoing frame, after checking its length and zero byte.
ClientMsg ParseFrame(const std::vector<uint8_t>& buffer, uint32_t size) {
  ClientMsg message;
  EXPECT_GE(size, 5u);
  // EXPECT_GE only records the failure and goes on, so this return keeps a refused frame, size 0,
  // from being indexed at size - 1 below. The caller then gets a message without a case.
  if (size < 5) return message;
  int32_t length = 0;
  // Copied in the host's byte order, so the check matches the encoder's low-byte-first length on a
  // little-endian machine.
  std::memcpy(&length, buffer.data(), 4);
  EXPECT_EQ(size - 4, static_cast<uint32_t>(length));
  EXPECT_EQ(0, buffer[size - 1]);
  // The length includes the zero byte, which is not part of the message, hence length - 1. For the
  // seven-byte frame the length is 3 and 2 bytes are parsed.
  EXPECT_TRUE(message.ParseFromArray(buffer.data() + 4, length - 1));
  return message;
}

TEST(ClientMessages, EmptyMessageMakesASevenByteFrame) {
  // Filled with 0xEE so that a write past the frame would show; byte 7, the first one after it,
  // must still hold that value.
  std::vector<uint8_t> buffer(16, 0xEE);
  ASSERT_EQ(7u, EncodeAskNextTrackNumber(buffer));
  // The length 3 covers two message bytes, 0x3A 0x00, and the closing zero: an empty sub-message
  // still takes a tag and a size.
  const std::vector<uint8_t> expected = {0x03, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00};
  EXPECT_EQ(expected, std::vector<uint8_t>(buffer.begin(), buffer.begin() + 7));
  EXPECT_EQ(0xEE, buffer[7]);
}

// Runs each encoder once and checks only which case it set; the field contents are left to the
// next test. An encoder added to the header needs a row here, since nothing derives the table from
// it.
TEST(ClientMessages, EveryEncoderSetsItsCase) {
  const float values[] = {1, 2, 3, 4};
  std::map<std::string, Quorvel::Data::LegacyPreset::PluginPresetList> lists;
  lists["b"].set_plugin_id("second");
  lists[""].set_plugin_id("first");
  using Out = QuorvelFrameOut;
  struct Case {
    ClientMsg::MsgCase expected;
    std::function<uint32_t(Out)> encode;
  };
  // The rows that use values or lists capture them by reference, so both must be declared before
  // the table and outlive the loop.
  const Case cases[] = {
      {ClientMsg::kMeter, [](Out o) { return EncodeMeter(o, 3, {0.5f, 0.25f}); }},
      {ClientMsg::kDawMeter, [](Out o) { return EncodeDawMeter(o, 4, {0.5f}); }},
      {ClientMsg::kDawParameter, [](Out o) { return EncodeDawParameter(o, 5, 1, 0.75f); }},
      {ClientMsg::kParamEx, [](Out o) { return EncodeParamEx(o, 6, "Gain", "dB", "-3.0", 0, 0.5f); }},
      {ClientMsg::kSelect, [](Out o) { return EncodeSelect(o, true); }},
      {ClientMsg::kTrackNumber, [](Out o) { return EncodeTrackNumber(o, 12, 1); }},
      {ClientMsg::kAskNextTrackNumber, [](Out o) { return EncodeAskNextTrackNumber(o); }},
      {ClientMsg::kRequestTrackNumber, [](Out o) { return EncodeRequestTrackNumber(o); }},
      {ClientMsg::kTrackName, [](Out o) { return EncodeTrackName(o, "Vox", 2); }},
      {ClientMsg::kTrackNameRequest, [](Out o) { return EncodeTrackNameRequest(o); }},
      {ClientMsg::kTrackColor, [](Out o) { return EncodeTrackColor(o, 0xFF00FF, 0); }},
      {ClientMsg::kSendDisplayData, [&](Out o) { return EncodeSendDisplayData(o, 4, values, 1, true); }},
      {ClientMsg::kSendFftData, [&](Out o) { return EncodeSendFFTData(o, 2, 2, values, 3); }},
      {ClientMsg::kSetSubPlugin, [](Out o) { return EncodeSetSubPlugin(o, "id", 2, "page", 1); }},
      {ClientMsg::kSubPluginIsLoaded, [](Out o) { return EncodeSubPluginIsLoaded(o, true, 2); }},
      {ClientMsg::kSupportsSidechain, [](Out o) { return EncodeSupportsSidechain(o, true, 2); }},
      {ClientMsg::kChannelConfig, [](Out o) { return EncodeChannelConfig(o, 2, 2); }},
      {ClientMsg::kHost, [](Out o) { return EncodeHost(o, 7, "1.2"); }},
      {ClientMsg::kDawFeatures, [](Out o) { return EncodeDAWFeatures(o, 255); }},
      {ClientMsg::kFavourite, [](Out o) { return EncodeFavourite(o, true); }},
      {ClientMsg::kLimitedFavourites, [](Out o) { return EncodeLimitedFavourites(o, {"a", "b"}); }},
      {ClientMsg::kAskOscTrackNumber, [](Out o) { return EncodeAskOSCTrackNumber(o); }},
      {ClientMsg::kTrackUuid, [](Out o) { return EncodeTrackUUID(o, "u", 1); }},
      {ClientMsg::kSubPluginInfo, [](Out o) { return EncodeSubPluginInfo(o, "info"); }},
      {ClientMsg::kMainOutVolume, [](Out o) { return EncodeMainOutVolume(o, true, "u"); }},
      {ClientMsg::kSubSystemProcessOrder, [](Out o) { return EncodeSubSystemProcessOrder(o, {2, 0, 1}); }},
      {ClientMsg::kPresetList, [&](Out o) { return EncodePresetList(o, lists); }},
      {ClientMsg::kMultiState, [](Out o) { return EncodeMultiState(o, 3); }},
      {ClientMsg::kUndoRedoInfo, [](Out o) { return EncodeUndoRedoInfo(o, 1, 4); }},
      {ClientMsg::kSetSubSystemCollection, [](Out o) { return EncodeSetSubSystemCollection(o, 2); }},
      {ClientMsg::kAskSubPluginsVisible, [](Out o) { return EncodeAskSubPluginsVisible(o); }},
      {ClientMsg::kDefaultPresetInfo, [](Out o) { return EncodeDefaultPresetInfo(o, "u"); }},
      {ClientMsg::kPluginMetadata, [](Out o) { return EncodePluginMetadata(o, "id", "Name", "1", "r", 2); }},
      {ClientMsg::kCopySnapshotResponse, [](Out o) { return EncodeCopySnapshotResponse(o); }},
  };
  // One buffer serves all the rows. Bytes of an earlier, longer frame may remain behind a shorter
  // one, which does no harm because ParseFrame reads only as far as the returned size.
  std::vector<uint8_t> buffer(kFrameBufferBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // ParseFrame takes the buffer by reference and the encoder runs as an argument, so the frame
    // is complete before ParseFrame's body reads it, whichever argument is evaluated first.
    EXPECT_EQ(c.expected, ParseFrame(buffer, c.encode(buffer)).msg_case());
  }
}

// Each encoder's arguments, all distinct and none at a default, land in the
// fields of its case and nowhere else.
TEST(ClientMessages, EveryEncoderPutsEachArgumentInItsField) {
  const float values[] = {1, 2, 3, 4, 5, 6};
  std::map<std::string, Quorvel::Data::LegacyPreset::PluginPresetList> lists;
  lists["b"].set_plugin_id("second");
  lists[""].set_plugin_id("first");
  using Out = QuorvelFrameOut;
  struct Case {
    const char* expected;  // the ClientMsg, text form
    std::function<uint32_t(Out)> encode;
  };
  // Encoders without arguments have no rows here, as the case is all they set. Where two arguments
  // share a type the row gives them different values, such as inputs 4 and outputs 2, so a swap
  // would show. The colour 16711935 is 0xFF00FF in decimal.
  const Case cases[] = {
      {"meter { id: 3 values: [0.5, 0.25] }", [](Out o) { return EncodeMeter(o, 3, {0.5f, 0.25f}); }},
      {"daw_meter { id: 4 values: [0.75, 0.5] }", [](Out o) { return EncodeDawMeter(o, 4, {0.75f, 0.5f}); }},
      {"daw_parameter { id: 5 type: eChangeValueTypeDerativeRelative value: 0.75 }",
       [](Out o) { return EncodeDawParameter(o, 5, 2, 0.75f); }},
      {"param_ex { id: 6 name: \"Gain\" unit: \"dB\" value_text: \"-3.0\" num_steps: 7 value: 0.5 }",
       [](Out o) { return EncodeParamEx(o, 6, "Gain", "dB", "-3.0", 7, 0.5f); }},
      {"select { select: true }", [](Out o) { return EncodeSelect(o, true); }},
      {"track_number { id: 12 track_number_source: eValueFromHost }", [](Out o) { return EncodeTrackNumber(o, 12, 1); }},
      {"track_name { track_name: \"Vox\" track_name_source: eValueFromApp }",
       [](Out o) { return EncodeTrackName(o, "Vox", 2); }},
      {"track_color { track_color: 16711935 track_color_source: eValueFromHost }",
       [](Out o) { return EncodeTrackColor(o, 0xFF00FF, 1); }},
      {"send_display_data { values: [1, 2, 3, 4] sub_plugin_index: 2 valid_display_data: true }",
       [&](Out o) { return EncodeSendDisplayData(o, 4, values, 2, true); }},
      {"send_fft_data { channels { values: [1, 2, 3] } channels { values: [4, 5, 6] } channel_config: 6 }",
       [&](Out o) { return EncodeSendFFTData(o, 3, 2, values, 6); }},
      {"set_sub_plugin { plugin_id: \"id\" sub_plugin_index: 2 page_table_name: \"page\" status: 3 }",
       [](Out o) { return EncodeSetSubPlugin(o, "id", 2, "page", 3); }},
      {"sub_plugin_is_loaded { is_loaded: true sub_plugin_index: 4 }",
       [](Out o) { return EncodeSubPluginIsLoaded(o, true, 4); }},
      {"supports_sidechain { supports_sidechain: true sub_plugin_index: 5 }",
       [](Out o) { return EncodeSupportsSidechain(o, true, 5); }},
      {"channel_config { inputs: 4 outputs: 2 }", [](Out o) { return EncodeChannelConfig(o, 4, 2); }},
      {"host { host: 7 version: \"1.2\" }", [](Out o) { return EncodeHost(o, 7, "1.2"); }},
      {"daw_features { features: 255 }", [](Out o) { return EncodeDAWFeatures(o, 255); }},
      {"favourite { favourite: true }", [](Out o) { return EncodeFavourite(o, true); }},
      {"limited_favourites { uuids: [\"a\", \"b\"] }", [](Out o) { return EncodeLimitedFavourites(o, {"a", "b"}); }},
      {"track_uuid { uuid: \"u\" source: eValueFromApp }", [](Out o) { return EncodeTrackUUID(o, "u", 2); }},
      {"sub_plugin_info { info: \"info\" }", [](Out o) { return EncodeSubPluginInfo(o, "info"); }},
      {"main_out_volume { selected: true uuid: \"m\" }", [](Out o) { return EncodeMainOutVolume(o, true, "m"); }},
      {"sub_system_process_order { sub_plugin_index: [2, 0, 1] }",
       [](Out o) { return EncodeSubSystemProcessOrder(o, {2, 0, 1}); }},
      {"preset_list { presets { plugin_id: \"first\" } presets { plugin_id: \"second\" } }",
       [&](Out o) { return EncodePresetList(o, lists); }},
      {"multi_state { state: 3 }", [](Out o) { return EncodeMultiState(o, 3); }},
      {"undo_redo_info { index: 1 size: 4 }", [](Out o) { return EncodeUndoRedoInfo(o, 1, 4); }},
      {"set_sub_system_collection { sub_system_collection: 2 }",
       [](Out o) { return EncodeSetSubSystemCollection(o, 2); }},
      {"default_preset_info { uuid: \"p\" }", [](Out o) { return EncodeDefaultPresetInfo(o, "p"); }},
      {"plugin_metadata { id: \"id\" name: \"Name\" version: \"1\" revision: \"r\" format: 2 }",
       [](Out o) { return EncodePluginMetadata(o, "id", "Name", "1", "r", 2); }},
  };
  std::vector<uint8_t> buffer(kFrameBufferBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ClientMsg expected;
    // Stops the test if a row's text does not parse, since the comparison would otherwise run
    // against an incomplete message and blame the encoder.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.expected, &expected));
    const ClientMsg sent = ParseFrame(buffer, c.encode(buffer));
    // Compares whole messages, so a field that was set by mistake fails the row just as a missing
    // one does. The text of the sent message is printed on failure.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(expected, sent)) << sent.ShortDebugString();
  }
}

// Checks single fields of the encoders that do more than copy their arguments: the split into
// channels, the order of the preset lists and the fixed retain_values.
TEST(ClientMessages, EncodersFillTheirFieldsInOrder) {
  std::vector<uint8_t> buffer(kFrameBufferBytes);
  const float values[] = {1, 2, 3, 4, 5, 6};
  const ClientMsg fft = ParseFrame(buffer, EncodeSendFFTData(buffer, 3, 2, values, 9));
  ASSERT_EQ(2, fft.send_fft_data().channels_size());
  // Two channels of three values split 1 to 6 in half, so channel 1 must start at the fourth
  // value. An offset that ignored the channel would give 1, 2, 3 again.
  EXPECT_EQ(std::vector<float>({4, 5, 6}), std::vector<float>(fft.send_fft_data().channels(1).values().begin(),
                                                               fft.send_fft_data().channels(1).values().end()));
  EXPECT_EQ(9, fft.send_fft_data().channel_config());

  const ClientMsg param = ParseFrame(buffer, EncodeParamEx(buffer, 30, "Gain", "dB", "-3.0", 5, 0.5f));
  EXPECT_EQ("Gain", param.param_ex().name());
  EXPECT_EQ("dB", param.param_ex().unit());
  EXPECT_EQ("-3.0", param.param_ex().value_text());
  EXPECT_EQ(5, param.param_ex().num_steps());
  EXPECT_FLOAT_EQ(0.5f, param.param_ex().value());

  std::map<std::string, Quorvel::Data::LegacyPreset::PluginPresetList> lists;
  // Inserted in the reverse of key order, so presets(0) being "first" shows that the order comes
  // from the map's sorting and not from insertion.
  lists["b"].set_plugin_id("second");
  lists[""].set_plugin_id("first");
  const ClientMsg presets = ParseFrame(buffer, EncodePresetList(buffer, lists));
  ASSERT_EQ(2, presets.preset_list().presets_size());
  EXPECT_EQ("first", presets.preset_list().presets(0).plugin_id());

  const ClientMsg subPlugin = ParseFrame(buffer, EncodeSetSubPlugin(buffer, "id", 2, "page", 1));
  // EncodeSetSubPlugin has no argument for this flag and sets it to false itself.
  EXPECT_FALSE(subPlugin.set_sub_plugin().retain_values());
  EXPECT_EQ("page", subPlugin.set_sub_plugin().page_table_name());
}

// Empty input must still produce a message whose case is set, so that the receiver knows what kind
// of message came.
TEST(ClientMessages, EmptyNamesCountsAndChannelsStillSetTheCase) {
  std::vector<uint8_t> buffer(64);
  const ClientMsg name = ParseFrame(buffer, EncodeTrackName(buffer, "", 0));
  EXPECT_EQ(ClientMsg::kTrackName, name.msg_case());
  EXPECT_EQ("", name.track_name().track_name());

  const float values[] = {1, 2};
  // Two values per channel but no channels: the loop never runs, and the channel list is empty
  // although values are at hand.
  const ClientMsg none = ParseFrame(buffer, EncodeSendFFTData(buffer, 2, 0, values, 0));
  EXPECT_EQ(ClientMsg::kSendFftData, none.msg_case());
  EXPECT_EQ(0, none.send_fft_data().channels_size());
  // Three channels of no values: the entries are still added, so the list has a size of 3 and each
  // entry is empty.
  const ClientMsg empty = ParseFrame(buffer, EncodeSendFFTData(buffer, 0, 3, values, 0));
  ASSERT_EQ(3, empty.send_fft_data().channels_size());
  EXPECT_EQ(0, empty.send_fft_data().channels(2).values_size());
}

TEST(ClientMessages, AFrameThatWouldNotFitAnswersZeroAndWritesNothing) {
  std::vector<uint8_t> buffer(kFrameBufferBytes);
  // The first call, into a roomy buffer, measures the frame, so the test needs no hand-counted
  // size for the two buffers cut to fit.
  const uint32_t size = EncodeTrackName(buffer, "exact", 0);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> exact(size, 0xAA);
  EXPECT_EQ(size, EncodeTrackName(exact, "exact", 0));
  // One byte too small. The 0xAA filling shows that the refusal comes before the first write,
  // since even the length bytes are left alone.
  std::vector<uint8_t> short_(size - 1, 0xAA);
  EXPECT_EQ(0u, EncodeTrackName(short_, "exact", 0));
  EXPECT_EQ(std::vector<uint8_t>(size - 1, 0xAA), short_);

  // At 4 bytes each the values alone exceed the largest frame a send queue takes, so this is
  // refused whatever the size of the buffer.
  std::vector<float> many(40000, 0.5f);  // 160,000 bytes of values
  EXPECT_EQ(0u, EncodeMeter(buffer, 1, many));
}

// Finds the exact edge of the send limit: a frame of 119,999 bytes is built and the queue takes
// it, while one of 120,000 is refused before a byte is written.
TEST(ClientMessages, AFrameIsBuiltOnlyWhenASendQueueCanTakeIt) {
  // Predicts the frame size for a text of n characters without encoding it: the serialised message
  // plus the 5 bytes of framing.
  auto frameOf = [](size_t n) {
    ClientMsg message;
    message.mutable_sub_plugin_info()->set_info(std::string(n, 'x'));
    return message.ByteSizeLong() + 5;
  };
  // Starts a little below the limit and climbs to it. In this range the protobuf length prefixes
  // stay three bytes long, so one more character is exactly one more byte of frame and the loop
  // cannot step over 119,999.
  size_t n = 119000;
  while (frameOf(n) < 119999) ++n;
  ASSERT_EQ(119999u, frameOf(n));
  ASSERT_EQ(120000u, frameOf(n + 1));
  std::vector<uint8_t> buffer(kFrameBufferBytes + 64);
  const uint32_t size = EncodeSubPluginInfo(buffer, std::string(n, 'x'));
  EXPECT_EQ(119999u, size);
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  // Ties the encoder's limit to the queue itself: the largest frame that FrameClientMessage builds
  // must also be one that WriteSend accepts.
  EXPECT_TRUE(connection.WriteSend(buffer.data(), static_cast<int32_t>(size)));
  std::vector<uint8_t> untouched(buffer.size(), 0xAA);
  EXPECT_EQ(0u, EncodeSubPluginInfo(untouched, std::string(n + 1, 'x'))) << "one byte more than a send queue holds";
  EXPECT_EQ(std::vector<uint8_t>(buffer.size(), 0xAA), untouched);
}

// ---- incoming frames ----------------------------------------------------------

struct RecordingCallback : CQuorvelQCProtoBufProtocolClientCallback {
  bool HandleServerMessage(HubMessage& message, void* context) override {
    // Yields null if the payload is some other message type. That is recorded as a failure and the
    // message is skipped, so messages then falls behind contexts in size.
    auto* server = dynamic_cast<ServerMsg*>(HubMessagePayload(&message));
    EXPECT_NE(nullptr, server);
    // Stored as a copy, so a test can read it after Decode has returned without depending on how
    // long the payload lives.
    if (server != nullptr) messages.push_back(*server);
    contexts.push_back(context);
    return true;
  }
  std::vector<ServerMsg> messages;
  std::vector<void*> contexts;
};

// Builds the four bytes that precede an incoming message, in the host's byte order. It takes a
// signed number so that tests can also send lengths that no frame can have, such as -1.
std::vector<uint8_t> LengthBytes(int32_t length) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

// Gives the message bytes alone. Tests add the length in a separate step, so that they can send it
// wrong or hold part of the frame back.
std::vector<uint8_t> Serialised(const ServerMsg& message) {
  std::vector<uint8_t> bytes(message.ByteSizeLong());
  message.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// Wires a protocol to a connection with no live socket, so the tests decide which bytes are queued
// and when decoding runs. Members are built in the order declared and destroyed in reverse: the
// protocol must exist before the connection that receives it, and the connection goes before owned
// deletes the protocol.
class IncomingFrames : public ::testing::Test {
 protected:
  void Add(const std::vector<uint8_t>& bytes) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(connection.WriteReceive(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  // Reports whether more is left to decode, not whether a message was delivered: the tests below
  // see false both after a delivered last frame and for an incomplete one.
  bool Decode() { return protocol->DecodeFrames(connection.GetReceiveQueue()); }

  RecordingCallback callback;
  int context = 0;
  CQuorvelQCProtoBufProtocolClient* protocol = new CQuorvelQCProtoBufProtocolClient(&callback, &context);
  std::unique_ptr<CQuorvelQCProtoBufProtocolClient> owned{protocol};
  CQuorvelNetworkClientConnection connection{new CQuorvelSocket(-1, nullptr, nullptr), protocol, kTransportTcp};
};

// Three bytes are one short of a length. They must stay in the queue, as the rest of the length
// may still come and would otherwise be read from the wrong place.
TEST_F(IncomingFrames, ThreeBytesWaitAndStayQueued) {
  Add({5, 0, 0});
  EXPECT_FALSE(Decode());
  EXPECT_EQ(3, connection.GetReceiveQueue().GetReady());
  EXPECT_TRUE(callback.messages.empty());
}

TEST_F(IncomingFrames, AnIncompleteFrameWaitsForItsLastByte) {
  ServerMsg message;
  message.mutable_track_name()->set_track_name("abcdef");
  const auto bytes = Serialised(message);
  // Six characters, plus a tag and a size for the string and again for the sub-message around it,
  // make 6 + 2 + 2 = 10 bytes.
  ASSERT_EQ(10u, bytes.size());
  Add(LengthBytes(10));
  Add(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9));
  EXPECT_FALSE(Decode());
  // The 4 length bytes and 9 of the 10 message bytes are all still there: the length is not
  // consumed until its whole frame has come.
  EXPECT_EQ(13, connection.GetReceiveQueue().GetReady());
  Add({bytes[9]});
  // The last byte completes the frame and the message is delivered, yet the answer is false
  // because the queue is now empty.
  EXPECT_FALSE(Decode());
  ASSERT_EQ(1u, callback.messages.size());
  EXPECT_EQ("abcdef", callback.messages[0].track_name().track_name());
  // The pointer given to the protocol's constructor must come back unchanged with the message.
  EXPECT_EQ(&context, callback.contexts[0]);
}

TEST_F(IncomingFrames, TwoFramesAnswerTrueThenFalse) {
  ServerMsg first, second;
  first.mutable_select()->set_select(true);
  second.mutable_undo_redo()->set_steps(-3);
  for (const ServerMsg* message : {&first, &second}) {
    const auto bytes = Serialised(*message);
    Add(LengthBytes(static_cast<int32_t>(bytes.size())));
    Add(bytes);
  }
  // True while the second frame is still queued, which tells the caller to call again; false once
  // that one has been taken as well.
  EXPECT_TRUE(Decode());
  EXPECT_FALSE(Decode());
  ASSERT_EQ(2u, callback.messages.size());
  EXPECT_EQ(-3, callback.messages[1].undo_redo().steps());
}

// Zero is a valid length. No bytes parse to a message without a case, and that message is still
// handed to the callback rather than skipped.
TEST_F(IncomingFrames, LengthZeroIsAnEmptyMessage) {
  Add(LengthBytes(0));
  EXPECT_FALSE(Decode());
  ASSERT_EQ(1u, callback.messages.size());
  EXPECT_EQ(ServerMsg::MSG_NOT_SET, callback.messages[0].msg_case());
}

TEST_F(IncomingFrames, ATrailingZeroByteMakesTheFrameFailAndItIsDropped) {
  ServerMsg message;
  message.mutable_select()->set_select(true);
  auto bytes = Serialised(message);
  // The length counts this zero byte, as it would in an outgoing frame. Incoming frames have no
  // such byte, and protobuf does not accept zero as a tag, so the parse fails.
  bytes.push_back(0);
  Add(LengthBytes(static_cast<int32_t>(bytes.size())));
  Add(bytes);
  EXPECT_FALSE(Decode());
  EXPECT_TRUE(callback.messages.empty());
  // The bad frame is consumed whole, so whatever came next would be read from its own length
  // onwards.
  EXPECT_EQ(0, connection.GetReceiveQueue().GetReady());
}

TEST_F(IncomingFrames, LengthsOutsideTheFrameRangeDropTheConnection) {
  // 119,997 is one more than the largest length taken, which the next test covers; the others are
  // the negative numbers and the extremes of int32_t.
  for (const int32_t length : {-1, 119997, 0x7FFFFFFF, INT32_MIN}) {
    SCOPED_TRACE(length);
    // Each round leaves the connection disconnected, so it has to be set connected again for the
    // next check to mean anything.
    connection.SetConnected();
    Add(LengthBytes(length));
    Add(std::vector<uint8_t>(8, 0));
    EXPECT_FALSE(Decode());
    EXPECT_TRUE(connection.IsDisconnected());
    EXPECT_TRUE(callback.messages.empty());
    std::vector<uint8_t> drain(12);
    // The 4 length bytes and the 8 zeros make 12. Any left in the queue would be read ahead of the
    // next round's length.
    connection.ConsumeReceive(drain.data(), 12);
  }
}

TEST_F(IncomingFrames, TheLargestFrameIsTaken) {
  ServerMsg message;
  // 119,988 characters need a tag and a three-byte size, twice over, so 8 more bytes: 119,996 in
  // all. With the length in front that is 120,000 bytes in the queue.
  message.mutable_track_name()->set_track_name(std::string(119988, 'x'));
  const auto bytes = Serialised(message);
  ASSERT_EQ(119996u, bytes.size());
  // The queue is grown before the bytes go in, because Add fails the test if the queue does not
  // take them.
  ASSERT_TRUE(connection.GrowReceive());
  Add(LengthBytes(static_cast<int32_t>(bytes.size())));
  Add(bytes);
  EXPECT_FALSE(Decode());
  ASSERT_EQ(1u, callback.messages.size());
  EXPECT_EQ(119988u, callback.messages[0].track_name().track_name().size());
}

// A client whose protocol meets a length that can never be a frame leaves
// Ready at once, without waiting for the peer.
TEST(FramedClient, ImpossibleLengthDisconnectsTheClient) {
  // Gives the client the real protocol, with this object as its context. The context and the
  // factory are declared before the client and so outlive it.
  struct Context : RecordingContext {
    IQuorvelNetworkProtocol* CreateProtocol() override { return new CQuorvelQCProtoBufProtocolClient(&callback, this); }
    RecordingCallback callback;
  } context;
  ScriptedFactory fake;
  // The test clock moves only when told to, so the step of 1000 between the two timer events is
  // exact and nothing waits in real time.
  QuorvelClock::SetTestClock(0);
  CQuorvelNetworkClient client(3500, "127.0.0.1", kTransportTcp);
  client.Start(&context);
  client.HandleEvent(new CQuorvelNetworkEventTimerFired);
  QuorvelClock::AdvanceTestClock(1000);
  client.HandleEvent(new CQuorvelNetworkEventTimerFired);
  // An ASSERT, because the connection used below is there only if the client got this far.
  ASSERT_EQ(kNetworkStateReady, client.GetCurrentStateId());
  // Four bytes of 0xFF and no body. The length alone must be enough to end the connection, since a
  // body that long can never arrive.
  const auto bad = LengthBytes(-1);
  ASSERT_TRUE(client.GetConnection()->WriteReceive(bad.data(), 4));
  client.HandleEvent(new CQuorvelNetworkEventDataReceived);
  EXPECT_EQ(kNetworkStateDisconnected, client.GetCurrentStateId());
  // The client lets go of its connection on this path, so a pointer taken from GetConnection
  // earlier must not be used after the event.
  EXPECT_EQ(nullptr, client.GetConnection());
  // The context is told of the loss exactly once.
  EXPECT_EQ(1, context.disconnected);
  // The test clock is set through static calls and does not end with this test, so it is cleared
  // for whatever runs next in the same process.
  QuorvelClock::ClearTestClock();
}

}  // namespace
