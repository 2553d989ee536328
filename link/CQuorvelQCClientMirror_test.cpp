// What the companion client tells a test server: the description once per
// connection in its order, then only what changed; the preset-list registry;
// display data from the hub, sent from the main queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/text_format.h>

#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Interface.Hub.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "link/testing/ClientTesting.h"
#include "protocol/src/MessageHelpers.h"

using namespace quorvel_link_testing;
namespace OSD = Quorvel::Interface::OSD;

namespace {

// Names the oneof case a frame carries, so that expectations compare readable strings. An empty
// frame has case number 0, which belongs to no field, so the lookup gives null and the answer is
// "none".
std::string CaseOf(const OSD::ClientMsg& message) {
  const auto* field = OSD::ClientMsg::descriptor()->FindFieldByNumber(message.msg_case());
  return field != nullptr ? field->name() : "none";
}

std::vector<std::string> Cases(const std::vector<OSD::ClientMsg>& frames) {
  std::vector<std::string> cases;
  for (const OSD::ClientMsg& frame : frames) cases.push_back(CaseOf(frame));
  return cases;
}

// Common ground of the tests: set up the model, Connect(), then Tick() once to take the
// description. Whatever the model holds before Connect() belongs to the description; what changes
// after that tick is what the later comparisons must find.
class ClientMirror : public LoopbackClientFixture {
 protected:
  // Connected and past the description; answers the server's socket.
  std::unique_ptr<CQuorvelSocket> Connect() {
    // The order is fixed: the client is attached first, then ticked until it is connected, and
    // only then is the server's end accepted. A null result means no connection, so callers assert
    // on it before reading.
    Attach();
    if (!TickUntilConnected()) return nullptr;
    return AcceptOne();
  }
  // The frames of the description: what SendFullDescription sends for the
  // test model, then the display data of its three sub-plug-ins.
  static constexpr size_t kDescriptionFrames = 14 + 3 * 3 + 129 + 4 + 6 + 3;

  // One timer tick, then a read of up to the given number of frames. Fewer may come back, so a
  // test that indexes into the result checks its size first. Frames not asked for stay queued and
  // are met by the next read.
  std::vector<OSD::ClientMsg> Tick(std::unique_ptr<CQuorvelSocket>& server, size_t frames) {
    client->OnNetworkTimer();
    return ReadFrames(server.get(), frames);
  }
};

TEST_F(ClientMirror, TheDescriptionGoesOutOnceInItsOrderAndAgainAfterAReconnect) {
  // Two meters exist but both stand at 0, so the description must hold no meter frame and the
  // count stays 14 + 9 + 129 + 4 + 6 + 3 = 165.
  model->SetNumMeterValues(2);
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  std::vector<OSD::ClientMsg> frames = Tick(server, kDescriptionFrames);
  ASSERT_EQ(kDescriptionFrames, frames.size());
  EXPECT_TRUE(client->IsDescriptionSent());

  std::vector<std::string> expected = {"plugin_metadata", "daw_features", "host", "channel_config", "favourite",
                                       "main_out_volume", "sub_plugin_info", "track_name", "track_uuid",
                                       "limited_favourites", "ask_sub_plugins_visible", "track_number",
                                       "ask_next_track_number", "set_sub_system_collection"};
  // The three frames of one sub-plug-in stay together, then the next one follows: nine frames in
  // all, not three groups by kind.
  for (int i = 0; i < 3; ++i)
    for (const char* name : {"set_sub_plugin", "sub_plugin_is_loaded", "supports_sidechain"}) expected.push_back(name);
  // One frame for each of the model's 129 parameters, then one for each of its 4 DAW values.
  expected.insert(expected.end(), 129, "param_ex");
  expected.insert(expected.end(), 4, "daw_parameter");
  for (const char* name : {"track_color", "sub_system_process_order", "multi_state", "undo_redo_info",
                           "default_preset_info", "preset_list", "send_display_data", "send_display_data",
                           "send_display_data"})
    expected.push_back(name);
  // The meters are all at 0 and not sent; nothing is selected.
  EXPECT_EQ(expected, Cases(frames));

  const auto& metadata = frames[0].plugin_metadata();
  EXPECT_EQ("wheg", metadata.id());
  EXPECT_EQ("Pultavo 1 KRV Mosk Tev Comp", metadata.name());
  EXPECT_EQ("2.6.10", metadata.version());
  EXPECT_EQ("2.6.10 (b128304 311459ba)", metadata.revision());
  EXPECT_EQ(0, metadata.format());
  // Index 11 is the place of track_number in the order above, so these lines rely on the order
  // check having passed. With no number set the id is -1.
  EXPECT_EQ(-1, frames[11].track_number().id());
  EXPECT_EQ(2, frames[11].track_number().track_number_source());
  // The last frame belongs to the last sub-plug-in. With nothing requested it has no values and is
  // still marked valid.
  const OSD::SendDisplayData& display = frames.back().send_display_data();
  EXPECT_EQ(0, display.values_size());
  EXPECT_TRUE(display.valid_display_data()) << "a sub-plug-in with no request";

  // After a loss and a new connection, the whole description again.
  server.reset();
  // Closing the server's end is noticed by pumping, without a timer tick. The sent flag has to
  // drop with the connection, or the next server would get only changes and no description.
  ASSERT_TRUE(PumpUntil([&] { return !client->IsConnected(); }));
  EXPECT_FALSE(client->IsDescriptionSent());
  ASSERT_TRUE(TickUntilConnected());
  server = AcceptOne();
  ASSERT_NE(nullptr, server);
  // Drops what was kept from the old connection, so that the frame read next can only come from
  // the new one.
  received.clear();
  // One frame is enough here: plugin_metadata opens the description and is sent nowhere else in
  // it.
  frames = Tick(server, 1);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("plugin_metadata", CaseOf(frames[0]));
}

TEST_F(ClientMirror, ASubPluginGoesOutWithItsStatusFromTheModel) {
  // The qualified call runs the base class's SetSubPlugin and bypasses virtual dispatch. The
  // status is looked up by plug-in id and page table name joined with a slash, as in "abcd/Map".
  model->CQuorvelModel::SetSubPlugin("abcd", "Map", 1);
  model->CQuorvelModel::SetSubPlugin("efgh", "Other", 2);
  model->m_mapStatus["abcd/Map"] = 2;
  model->m_mapStatus["efgh/Other"] = 3;
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  const std::vector<OSD::ClientMsg> frames = Tick(server, kDescriptionFrames);
  std::map<int32_t, OSD::SetSubPlugin> sent;
  for (const OSD::ClientMsg& frame : frames)
    if (frame.has_set_sub_plugin()) sent[frame.set_sub_plugin().sub_plugin_index()] = frame.set_sub_plugin();
  // Three distinct indices must have arrived, because operator[] on the map would quietly add an
  // empty entry for an absent one. Index 0 was given no sub-plug-in and reports -1.
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(-1, sent[0].status());
  EXPECT_EQ("abcd", sent[1].plugin_id());
  EXPECT_EQ("Map", sent[1].page_table_name());
  EXPECT_EQ(2, sent[1].status());
  EXPECT_EQ(3, sent[2].status());
}

// Host id 11 adds one frame to the description. It comes right after ask_next_track_number, at
// index 13, so the read asks for 165 + 1 frames.
TEST_F(ClientMirror, AHostWithOscTrackNumbersIsAskedForOne) {
  model->SetHostId(11);
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  const std::vector<std::string> cases = Cases(Tick(server, kDescriptionFrames + 1));
  ASSERT_GT(cases.size(), 13u);
  EXPECT_EQ("ask_next_track_number", cases[12]);
  EXPECT_EQ("ask_osc_track_number", cases[13]);
}

// The comparison is with the value last sent: from 0.5 a move of 0.0000005 is too small, while
// 0.50001 is far enough. Once one meter has moved enough, a single frame carries the values of
// both.
TEST_F(ClientMirror, MetersMovingLessThanTheThresholdSendNothing) {
  model->SetNumMeterValues(2);
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  Tick(server, kDescriptionFrames);
  model->SetMeter(0, 0.5f);
  std::vector<OSD::ClientMsg> frames = Tick(server, 1);
  ASSERT_EQ(1u, frames.size());
  ASSERT_EQ("meter", CaseOf(frames[0]));

  model->SetMeter(0, 0.5000005f);
  // Ticks without reading. Had this tick sent a frame, it would be the first one read below and
  // would hold 0.5000005 and 0, not 0.50001 and 0.25.
  client->OnNetworkTimer();
  model->SetMeter(1, 0.25f);
  model->SetMeter(0, 0.50001f);
  frames = Tick(server, 1);
  ASSERT_EQ(1u, frames.size());
  ASSERT_EQ("meter", CaseOf(frames[0])) << "nothing went out in between";
  ASSERT_EQ(2, frames[0].meter().values_size());
  EXPECT_FLOAT_EQ(0.50001f, frames[0].meter().values(0));
  EXPECT_FLOAT_EQ(0.25f, frames[0].meter().values(1));

  // Fewer meter values than meters at the start: nothing read beyond them.
  model->SetNumMeterValues(1);
  model->SetMeter(0, 0.75f);
  frames = Tick(server, 1);
  ASSERT_EQ(1u, frames.size());
  // The frame keeps the two places fixed at the start, although the model now supplies one value.
  // Only the supplied one is compared.
  EXPECT_EQ(2, frames[0].meter().values_size());
  EXPECT_FLOAT_EQ(0.75f, frames[0].meter().values(0));
}

// The parameter is recognised by its name, not by its index. Naming parameter 0 this way and
// leaving the model one parameter takes 129 param_ex frames and one daw_parameter frame out of the
// description.
TEST_F(ClientMirror, TheChangeCounterIsNeverSent) {
  model->SetNumParameters(1);
  model->SetParameterName(0, "Internal Change Counter");
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  // No parameter values, and the DAW value of index 0 is skipped by that
  // parameter's name too.
  const std::vector<std::string> cases = Cases(Tick(server, kDescriptionFrames - 130));
  // That leaves 165 - 130 = 35 frames. The size alone proves little, since the read stops at 35
  // anyway; the count of param_ex shows that none slipped in.
  EXPECT_EQ(kDescriptionFrames - 130, cases.size());
  EXPECT_EQ(0, std::count(cases.begin(), cases.end(), "param_ex"));
  model->SetParameterValue(0, kSourceHost, 0.5f);
  client->SendChangedValues(0x1);
  // The favourite serves as a marker. A frame for the counter would have been sent before it and
  // would then be the one read.
  model->SetFavouriteTrack(true);
  client->SendChangedValues(0x10);
  const std::vector<std::string> next = Cases(Tick(server, 1));
  EXPECT_EQ(std::vector<std::string>{"favourite"}, next);
}

// Two server messages are covered: update_track_info makes the next tick repeat the track frames
// though nothing changed, and track_number_released holds back the comparisons for a while,
// parameters excepted.
TEST_F(ClientMirror, TrackInfoIsSentAgainOnRequestAndAReleasePausesAllButParameters) {
  model->AddDawFeatures(0xFF);
  model->SetNumMeterValues(1);
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  Tick(server, kDescriptionFrames);
  client->OnNetworkTimer();  // the comparisons after the description find nothing new

  OSD::ServerMsg update;
  update.mutable_update_track_info();
  HubMessage message(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(update)));
  ASSERT_TRUE(client->HandleServerMessage(message, model.get()));
  EXPECT_EQ((std::vector<std::string>{"track_name", "track_number", "ask_next_track_number", "track_color"}),
            Cases(Tick(server, 4)));

  model->SetTrackNumber(4, kSourceHost);
  model->SetTrackNumberSource(kSourceHost);
  OSD::ServerMsg released;
  released.mutable_track_number_released();
  HubMessage releaseMessage(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(released)));
  ASSERT_TRUE(client->HandleServerMessage(releaseMessage, model.get()));
  // A meter and a parameter change together during the pause. Reading param_ex as the first frame
  // shows that the tick in between sent no meter.
  model->SetMeter(0, 0.5f);
  model->SetParameterValue(7, kSourceHost, 0.25f);
  client->OnNetworkTimer();  // paused: no meter
  client->SendChangedValues(0x1);
  std::vector<OSD::ClientMsg> frames = ReadFrames(server.get(), 1);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("param_ex", CaseOf(frames[0]));
  EXPECT_EQ(7, frames[0].param_ex().id());
  // Moves the test clock beyond the end of the pause without waiting. The meter change was held
  // back, not lost, and is the first frame of the next tick.
  QuorvelClock::AdvanceTestClock(501);
  const std::vector<std::string> after = Cases(Tick(server, 2));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ("meter", after[0]);
}

TEST_F(ClientMirror, AReleaseOnTheHubsThreadMeetsTheTicksOfTheMainThread) {
  // In a host that runs the hub on its own thread, releases land while the
  // main thread ticks; the pause they set must be read under the same lock.
  model->AddDawFeatures(0xFF);
  model->SetTrackNumber(4, kSourceHost);
  model->SetTrackNumberSource(kSourceHost);
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  Tick(server, kDescriptionFrames);
  OSD::ServerMsg released;
  released.mutable_track_number_released();
  std::atomic<bool> hubDone{false};
  // The releases are handled on this thread while the main thread ticks. Yielding after each one
  // lets the two interleave instead of letting all 200 land in one burst.
  std::thread hub([&] {
    model->DispatchPending();  // this thread becomes the hub's
    for (int i = 0; i < 200; ++i) {
      HubMessage message(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(released)));
      model->PostOrDispatch(&message, 1);
      std::this_thread::yield();
    }
    hubDone = true;
  });
  // Stops when the hub thread is done and after 2000 ticks at the latest. Every eighth tick moves
  // the clock by 501, past the length of a pause, so the ticks meet pauses that begin and pauses
  // that end.
  for (int i = 0; i < 2000 && !hubDone.load(); ++i) {
    client->OnNetworkTimer();
    if (i % 8 == 0) QuorvelClock::AdvanceTestClock(501);
  }
  hub.join();
  // Only after the join can no further release start a new pause. One more step of 501 then has to
  // end the last one.
  QuorvelClock::AdvanceTestClock(501);
  client->OnNetworkTimer();
  EXPECT_FALSE(client->AreUpdatesPaused()) << "the last pause ends on time";
}

Quorvel::Data::LegacyPreset::PresetMetadata Preset(const std::string& uuid, std::vector<std::string> tags) {
  Quorvel::Data::LegacyPreset::PresetMetadata preset;
  preset.set_uuid(uuid);
  preset.set_name(uuid);
  for (const std::string& tag : tags) preset.add_tags(tag);
  return preset;
}

// Wraps a list with the single preset "<id>-1" in a hub envelope and hands it straight to the
// client. The result is the client's answer, true when it took the message. The model argument is
// null, so this path must work without one.
bool PostListFromHub(CQuorvelQCClient& client, const std::string& pluginId) {
  Quorvel::Data::LegacyPreset::PluginPresetList list;
  list.set_plugin_id(pluginId);
  *list.add_presets() = Preset(pluginId + "-1", {});
  HubMessage message(std::unique_ptr<google::protobuf::Message>(
      new Quorvel::Interface::Hub::Message(Quorvel::Protocol::MakeEnvelope(list))));
  return client.OnHubMessageForHost(&message, nullptr);
}

// The registry is shared by the clients of the process, so a frame from one instance also carries
// lists that others stored. The preset given here has two tags, and only "x" may reach the server.
TEST_F(ClientMirror, OneFrameCarriesThePresetListsOfTheProcessInKeyOrder) {
  model->SetPresets({Preset("first", {"x", "QUORVEL: TEST PRESET"})});
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  Tick(server, kDescriptionFrames);
  EXPECT_TRUE(PostListFromHub(*client, "zeta"));
  EXPECT_TRUE(PostListFromHub(*client, "alpha"));
  EXPECT_TRUE(client->IsPresetListPending());

  // A second instance writes its own list under the same empty key.
  ClientTestModel other;
  other.m_pSettings = settings.get();
  other.SetPresets({Preset("second", {})});
  CQuorvelQCClient second;
  other.AddObserver(&second.Observer());
  other.AddController(&second.Controller());
  // Overwrites the shared entry with "second". The tick below must store this instance's own list
  // again before it builds the frame, or the server would be shown the other instance's presets.
  second.SendPresetList();  // not connected: stored, not sent

  std::vector<OSD::ClientMsg> frames = Tick(server, 1);
  ASSERT_EQ(1u, frames.size());
  ASSERT_EQ("preset_list", CaseOf(frames[0]));
  const auto& lists = frames[0].preset_list().presets();
  // At least three, not exactly three: the registry belongs to the process, so lists stored by
  // other tests of the same run can be in the frame as well.
  ASSERT_GE(lists.size(), 3);
  EXPECT_EQ("", lists[0].plugin_id());
  ASSERT_EQ(1, lists[0].presets_size());
  EXPECT_EQ("first", lists[0].presets(0).uuid()) << "this instance wrote last";
  EXPECT_EQ((std::vector<std::string>{"x"}),
            std::vector<std::string>(lists[0].presets(0).tags().begin(), lists[0].presets(0).tags().end()));
  std::vector<std::string> keys;
  for (const auto& list : lists) keys.push_back(list.plugin_id());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(std::find(keys.begin(), keys.end(), "alpha"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "zeta"), keys.end());

  // Both are locals, and the client is destroyed before the model because it was declared later.
  // Detaching it first keeps the model from holding pointers to a client that is gone.
  other.RemoveController(&second.Controller());
  other.RemoveObserver(&second.Observer());
}

// Display data from the hub is passed on only if it fits a request the server made before: the
// same sub-plug-in and as many values as points were asked for.
TEST_F(ClientMirror, HubDisplayDataGoesOutFromTheMainQueueOnlyForAStoredRequest) {
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  Tick(server, kDescriptionFrames);
  client->OnNetworkTimer();
  OSD::ServerMsg request;
  // Three points for sub-plug-in 1 are stored as the request. The answers below are measured
  // against this index and this count.
  for (float point : {0.1f, 0.2f, 0.3f}) request.mutable_request_display_data()->add_values(point);
  request.mutable_request_display_data()->set_sub_plugin_index(1);
  HubMessage requestMessage(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(request)));
  ASSERT_TRUE(client->HandleServerMessage(requestMessage, model.get()));
  ASSERT_EQ(3u, Tick(server, 3).size());  // the dirty display data of the three sub-plug-ins

  // Builds a hub answer with the values 0, 0.5, 1.0 and so on. The HubMessage takes ownership of
  // the allocated message.
  auto display = [](int32_t index, int values) {
    auto* message = new OSD::SendDisplayData;
    message->set_sub_plugin_index(index);
    for (int i = 0; i < values; ++i) message->add_values(0.5f * static_cast<float>(i));
    return HubMessage(std::unique_ptr<google::protobuf::Message>(message));
  };
  // The hub dispatches on a thread of its own.
  std::vector<HubMessage> messages;
  for (const auto& [index, values] : std::vector<std::pair<int32_t, int>>{{7, 3}, {-1, 3}, {1, 2}, {1, 3}})
    messages.push_back(display(index, values));
  // The messages were built on the main thread and stay alive until the join. Three of them do not
  // fit the request: 7 and -1 are not the index asked for, and {1, 2} has two values where three
  // were requested. Only {1, 3} fits.
  std::thread hub([&] {
    model->DispatchPending();
    for (HubMessage& message : messages) model->PostOrDispatch(&message, 1);
  });
  hub.join();
  // The hub's thread only queues the sending; the frame leaves when the main queue is pumped. It
  // is read without a timer tick, and being first in line it shows that the three earlier answers
  // were dropped.
  CQuorvelMainQueue::Pump();
  std::vector<OSD::ClientMsg> frames = ReadFrames(server.get(), 1);
  ASSERT_EQ(1u, frames.size());
  ASSERT_EQ("send_display_data", CaseOf(frames[0]));
  EXPECT_EQ(1, frames[0].send_display_data().sub_plugin_index());
  EXPECT_EQ(3, frames[0].send_display_data().values_size());

  // Other hub messages are left to the other handlers.
  HubMessage envelope(std::unique_ptr<google::protobuf::Message>(new Quorvel::Interface::Hub::Message));
  EXPECT_FALSE(client->OnHubMessageForHost(&envelope, model.get()));
  // A message that holds nothing must be declined as well, not dereferenced.
  HubMessage empty;
  EXPECT_FALSE(client->OnHubMessageForHost(&empty, model.get()));
}

}  // namespace

namespace {

OSD::ServerMsg Visible(bool visible) {
  OSD::ServerMsg message;
  message.mutable_plugin_visible()->set_visible(visible);
  return message;
}

// The channel configuration is the number the test model later records as its analyser mode, with
// 0 meaning off. The block size is the same for every request.
OSD::ServerMsg SpectrumRequest(int32_t values, int32_t config) {
  OSD::ServerMsg message;
  message.mutable_request_fft_data()->set_num_values(values);
  message.mutable_request_fft_data()->set_channel_config(config);
  message.mutable_request_fft_data()->set_fft_block_size(2048);
  return message;
}

class ClientMirrorSent : public ClientMirror {
 protected:
  // Gives the client a heap copy of the message inside a HubMessage, so that the caller's message
  // can be reused. Returns whether the client handled it.
  bool Handle(const OSD::ServerMsg& message) {
    HubMessage hubMessage(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(message)));
    return client->HandleServerMessage(hubMessage, model.get());
  }
};

// The model records the mode of each analyser call, which makes the list a timeline. A new
// configuration costs one tick without a read, then each tick reads once and sends one frame.
TEST_F(ClientMirrorSent, ASpectrumStreamsWhileVisibleAndIsSwitchedOffWhenHidden) {
  model->m_bAnalyserData = true;
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  Tick(server, kDescriptionFrames);
  client->OnNetworkTimer();
  ASSERT_TRUE(Handle(Visible(true)));
  ASSERT_TRUE(Handle(SpectrumRequest(4, 3)));
  client->OnNetworkTimer();  // takes the new configuration, reads nothing yet
  EXPECT_TRUE(model->m_vAnalyserModes.empty());
  for (int tick = 0; tick < 2; ++tick) {
    std::vector<OSD::ClientMsg> frames = Tick(server, 1);
    ASSERT_EQ(1u, frames.size());
    ASSERT_EQ("send_fft_data", CaseOf(frames[0]));
  }
  EXPECT_EQ((std::vector<int32_t>{3, 3}), model->m_vAnalyserModes);

  ASSERT_TRUE(Handle(Visible(false)));
  // Hiding causes exactly one call with mode 0. The tick after it must add nothing, so the list
  // stays at three entries.
  client->OnNetworkTimer();
  EXPECT_EQ((std::vector<int32_t>{3, 3, 0}), model->m_vAnalyserModes) << "switched off";
  EXPECT_FALSE(client->IsSpectrumPending());
  client->OnNetworkTimer();
  EXPECT_EQ(3u, model->m_vAnalyserModes.size());

  // Configuration 0 while visible switches it off too.
  ASSERT_TRUE(Handle(Visible(true)));
  ASSERT_TRUE(Handle(SpectrumRequest(4, 4)));
  // The first tick takes over configuration 4 and the second reads with it. With one tick only,
  // the 4 would be absent from the list below.
  client->OnNetworkTimer();
  client->OnNetworkTimer();
  ASSERT_TRUE(Handle(SpectrumRequest(4, 0)));
  client->OnNetworkTimer();
  EXPECT_EQ((std::vector<int32_t>{3, 3, 0, 4, 0}), model->m_vAnalyserModes);
  EXPECT_FALSE(client->IsSpectrumPending());
}

// When a sub-plug-in's sidechain support goes from true to false, the client resets parameters
// 118, 3, 31 and 119, but only if their values are the combination that belongs to that
// sub-plug-in.
TEST_F(ClientMirrorSent, ASubPlugInLeavingTheSidechainClearsTheSourceItSelected) {
  // Eight slots are five more than the usual three, hence 5 * 3 further frames for the
  // sub-plug-ins and 5 for their display data.
  model->SetNumSubPluginSlots(8);
  // Four steps leave the values 0, 1/3, 2/3 and 1. 0.7 * 3 = 2.1 rounds to 2, which gives 2/3.
  model->m_mapSteps[118] = 4;  // 0.7 reads as 2/3
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  Tick(server, kDescriptionFrames + 5 * 3 + 5);
  client->OnNetworkTimer();
  struct Case {
    int32_t subPlugin;
    float p118, p31, p119;
    bool reset;
  };
  // Sub-plug-ins 1, 3, 5 and 7 each come with their own combination and are reset. The fifth case
  // gives sub-plug-in 2 the values of 1, and the last gives 7 values that are not its own; both
  // must leave the parameters alone.
  for (const Case& c : {Case{1, 0.7f, 1.0f, 0.0f, true}, Case{3, 0.0f, 0.5f, 0.0f, true}, Case{5, 1.0f, 1.0f, 1.0f, true},
                        Case{7, 0.33333334f, 0.5f, 1.0f, true}, Case{2, 0.7f, 1.0f, 0.0f, false},
                        Case{7, 0.5f, 0.25f, 1.0f, false}}) {
    SCOPED_TRACE(c.subPlugin);
    // The client reacts to the change from true to false, so it first has to see true. The flag is
    // set without a notification, which is why SendChangedValues is called by hand here and again
    // below.
    model->m_vSidechain[static_cast<size_t>(c.subPlugin)] = true;
    client->SendChangedValues(0);
    client->OnNetworkTimer();
    model->SetParameterValue(3, kSourceHost, 1.0f);
    model->SetParameterValue(118, kSourceHost, c.p118);
    model->SetParameterValue(31, kSourceHost, c.p31);
    model->SetParameterValue(119, kSourceHost, c.p119);
    // Cleared after the values are set and before the flag drops, so that the list holds only the
    // client's own edits.
    model->m_vEdits.clear();
    model->m_vSidechain[static_cast<size_t>(c.subPlugin)] = false;
    client->SendChangedValues(0);
    client->OnNetworkTimer();
    // Each parameter is opened with 'b' and closed with 'e' before the next begins, in the order
    // 118, 3, 31, 119.
    const std::vector<std::pair<char, int32_t>> reset = {{'b', 118}, {'e', 118}, {'b', 3},   {'e', 3},
                                                         {'b', 31},  {'e', 31},  {'b', 119}, {'e', 119}};
    const std::vector<std::pair<char, int32_t>> none;
    EXPECT_EQ(c.reset ? reset : none, model->m_vEdits);
  }
}

}  // namespace

namespace {

// Past the description and the first comparisons; Sent() ticks once and
// returns what went out since, up to a favourite flipped as a marker in a
// tick of its own.
class ClientMirrorChanges : public ClientMirror {
 protected:
  // A fatal failure in here keeps the test body from running, so tests may rely on a live server.
  // The last check makes sure that the baseline is quiet: nothing but the marker goes out while
  // nothing changes.
  void SetUp() override {
    ClientMirror::SetUp();
    server = Connect();
    ASSERT_NE(nullptr, server);
    ASSERT_EQ(kDescriptionFrames, Tick(server, kDescriptionFrames).size());
    client->OnNetworkTimer();
    ASSERT_EQ(std::vector<std::string>{}, Cases(Sent()));
  }
  // Frames arrive in the order they were sent, so everything ahead of the marker went out before
  // it, and "nothing was sent" is proved without waiting for a timeout. A test here cannot look
  // for a favourite frame of its own, since the first one ends the read.
  std::vector<OSD::ClientMsg> Sent() {
    client->OnNetworkTimer();
    // Flipped rather than set to a fixed value, so that every call makes a real change and gets
    // its marker.
    model->SetFavouriteTrack(!model->IsFavouriteTrack());
    client->SendChangedValues(0x10);
    client->OnNetworkTimer();
    std::vector<OSD::ClientMsg> frames;
    // The limit ends the loop if frames keep coming without a marker. ADD_FAILURE is used because
    // the fatal assertions of gtest need a function that returns void.
    for (int i = 0; i < 1000; ++i) {
      std::vector<OSD::ClientMsg> next = ReadFrames(server.get(), 1);
      if (next.empty()) {
        ADD_FAILURE() << "no marker";
        break;
      }
      if (next[0].has_favourite()) break;
      frames.push_back(std::move(next[0]));
    }
    return frames;
  }
  bool Handle(const OSD::ServerMsg& message) {
    HubMessage hubMessage(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(message)));
    return client->HandleServerMessage(hubMessage, model.get());
  }
  static int64_t Count(const std::vector<OSD::ClientMsg>& frames, const std::string& name) {
    const std::vector<std::string> cases = Cases(frames);
    return std::count(cases.begin(), cases.end(), name);
  }
  std::unique_ptr<CQuorvelSocket> server;
};

// Two rules side by side: a parameter is compared with the value last sent and must move by about
// 0.000001, while a DAW value goes out on any difference at all.
TEST_F(ClientMirrorChanges, ParametersMoveByTheThresholdDawValuesByAnyChangeEachOnItsOwnBit) {
  struct Case {
    const char* what;
    bool daw;
    float value;
    uint32_t bits;
    bool sent;
  };
  // Parameter 7 and DAW value 1 start at 0.5, sent. The model reports its
  // own changes with the bit of their kind; the bits given here add nothing.
  model->SetParameterValue(7, kSourceHost, 0.5f);
  model->SetDawParameterValue(1, kSourceHost, 0, 0.5f);
  // Bit 0x1 stands for the parameters and 0x200000 for the DAW values. This sends both at 0.5, the
  // starting point of the cases below.
  client->SendChangedValues(0x1 | 0x200000);
  ASSERT_EQ((std::vector<std::string>{"param_ex", "daw_parameter"}), Cases(Sent()));
  // The cases build on each other and must keep their order. 0.5000005 is not sent, so 0.5 stays
  // the reference. 0.500002 is sent, then 0.50000316 is 0.00000116 further and sent too. 0.5000036
  // lies only 0.00000044 beyond that and is held back, though it is well away from 0.5.
  for (const Case& c : {Case{"parameter below the threshold", false, 0.5000005f, 0x1, false},
                        Case{"parameter at twice the threshold", false, 0.500002f, 0x1, true},
                        Case{"parameter a little more than the threshold on", false, 0.50000316f, 0x1, true},
                        Case{"parameter under the threshold from the last send", false, 0.5000036f, 0x1, false},
                        Case{"DAW value by one step of a float", true, 0.50000006f, 0x200000, true},
                        Case{"DAW value back by one step", true, 0.5f, 0x200000, true}}) {
    SCOPED_TRACE(c.what);
    if (c.daw)
      model->SetDawParameterValue(1, kSourceHost, 0, c.value);
    else
      model->SetParameterValue(7, kSourceHost, c.value);
    client->SendChangedValues(c.bits);
    const std::vector<OSD::ClientMsg> frames = Sent();
    if (!c.sent) {
      EXPECT_EQ(std::vector<std::string>{}, Cases(frames));
      continue;
    }
    ASSERT_EQ(1u, frames.size());
    if (c.daw) {
      ASSERT_TRUE(frames[0].has_daw_parameter());
      EXPECT_EQ(1, frames[0].daw_parameter().id());
      // Compared exactly. EXPECT_FLOAT_EQ tolerates four steps of a float and could not tell 0.5
      // from 0.50000006, one step above it.
      EXPECT_EQ(c.value, frames[0].daw_parameter().value());
    } else {
      ASSERT_TRUE(frames[0].has_param_ex());
      EXPECT_EQ(7, frames[0].param_ex().id());
      EXPECT_EQ(c.value, frames[0].param_ex().value());
    }
  }
}

// The id is the track number last sent, -1 while there is none. The threshold decides for each
// value whether it is renewed, and one renewed value sends the whole list.
TEST_F(ClientMirrorChanges, DawMetersGoOutWholeWhenOneMovesByTheThreshold) {
  model->SetDawMeterValues({0.5f, 0.0f});
  std::vector<OSD::ClientMsg> frames = Sent();
  ASSERT_EQ(std::vector<std::string>{"daw_meter"}, Cases(frames));
  EXPECT_EQ(-1, frames[0].daw_meter().id()) << "the sent track number";
  EXPECT_EQ((std::vector<float>{0.5f, 0.0f}),
            std::vector<float>(frames[0].daw_meter().values().begin(), frames[0].daw_meter().values().end()));

  model->SetDawMeterValues({0.5000005f, 0.0f});
  EXPECT_EQ(std::vector<std::string>{}, Cases(Sent()));
  // The second value moves and a third appears, so a frame is due. The first is still within the
  // threshold of the 0.5 already sent, and 0.5 is what the frame repeats.
  model->SetDawMeterValues({0.5000005f, 0.25f, 0.125f});
  frames = Sent();
  ASSERT_EQ(std::vector<std::string>{"daw_meter"}, Cases(frames));
  EXPECT_EQ((std::vector<float>{0.5f, 0.25f, 0.125f}),
            std::vector<float>(frames[0].daw_meter().values().begin(), frames[0].daw_meter().values().end()))
      << "an unmoved value stays as it was sent";
}

// Both events make the server's picture of the values stale, so every parameter and DAW value
// follows again even though none has moved. The frame of the event itself comes first.
TEST_F(ClientMirrorChanges, APresetListOrANewSubPluginSendsEveryValueAgain) {
  const size_t parameters = ClientTestModel::kParameters;
  ASSERT_TRUE(PostListFromHub(*client, "other"));
  std::vector<OSD::ClientMsg> frames = Sent();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ("preset_list", CaseOf(frames[0]));
  EXPECT_EQ(static_cast<int64_t>(parameters), Count(frames, "param_ex"));
  EXPECT_EQ(4, Count(frames, "daw_parameter"));

  // The description already sent such messages to the sub-plug-ins. Clearing them leaves only what
  // the new one at index 2 causes.
  model->m_vSubPluginMessages.clear();
  model->CQuorvelModel::SetSubPlugin("abcd", "Map", 2);
  client->SendChangedValues(0);
  frames = Sent();
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ("set_sub_plugin", CaseOf(frames[0]));
  EXPECT_EQ(2, frames[0].set_sub_plugin().sub_plugin_index());
  EXPECT_EQ(static_cast<int64_t>(parameters), Count(frames, "param_ex"));
  EXPECT_EQ(4, Count(frames, "daw_parameter"));
  EXPECT_EQ(3, Count(frames, "send_display_data")) << "the display data is dirty";
  ASSERT_EQ(1u, model->m_vSubPluginMessages.size());
  EXPECT_EQ(2, model->m_vSubPluginMessages[0].first);
  Quorvel::Command::Plugin::EnablePresetManager enable;
  // Unpacking succeeds only for the right payload type, so this shows which message it was. It
  // went to sub-plug-in 2 alone.
  EXPECT_TRUE(Quorvel::Protocol::UnpackPayload(model->m_vSubPluginMessages[0].second, &enable));

  // Nothing new: nothing again.
  EXPECT_EQ(std::vector<std::string>{}, Cases(Sent()));
}

TEST_F(ClientMirrorChanges, ANewProcessOrderAndACopiedSnapshotAreReportedOnce) {
  // The default order with its first two entries swapped.
  const float values[9] = {0.25f, 0.125f, 0.5f, 0.75f, 0.375f, 0.625f, 0.875f, 0.0f, 1.0f};
  // Parameters 120 to 128 describe the order place by place. The 0.25 in the first place comes out
  // as index 1, the 0.125 after it as 0, and the 1.0 in the last place as 4.
  for (int32_t i = 0; i < 9; ++i) model->SetParameterValue(120 + i, kSourceHost, values[i]);
  std::vector<OSD::ClientMsg> frames = Sent();
  // The parameters just set also send their own frames. They are taken out to leave the order
  // alone.
  std::erase_if(frames, [](const OSD::ClientMsg& frame) { return frame.has_param_ex(); });
  ASSERT_EQ(std::vector<std::string>{"sub_system_process_order"}, Cases(frames));
  const auto& order = frames[0].sub_system_process_order().sub_plugin_index();
  EXPECT_EQ((std::vector<int32_t>{1, 0, 2, 3, 5, 6, 7, 8, 4}), std::vector<int32_t>(order.begin(), order.end()));

  OSD::ServerMsg copy;
  copy.mutable_copy_snapshot();
  ASSERT_TRUE(Handle(copy));
  // The first call finds the answer to the copy request, the second finds nothing: the pending
  // answer is cleared once it is sent.
  EXPECT_EQ(std::vector<std::string>{"copy_snapshot_response"}, Cases(Sent()));
  EXPECT_EQ(std::vector<std::string>{}, Cases(Sent()));
}

// The state slot, the undo position and size and the default preset go out
// again whenever they change, each once; the DAW features only ever in the
// description.
TEST_F(ClientMirrorChanges, StateSlotUndoInfoAndDefaultPresetAreSentAgainOnChange) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* sent;  // the case, text form
  };
  // The cases share one model and run in order: the undo size case expects index 2 because the
  // case before it set the position. A null text means that no frame may follow.
  const Case cases[] = {
      {"state slot", [&] { model->SetCurrentStateSlot(1); }, "multi_state { state: 1 }"},
      {"undo position", [&] { model->m_iUndoPosition = 2, model->m_iUndoSize = 5; },
       "undo_redo_info { index: 2 size: 5 }"},
      {"undo size", [&] { model->m_iUndoSize = 6; }, "undo_redo_info { index: 2 size: 6 }"},
      {"default preset", [&] { model->m_sDefaultPreset = "p-1"; }, "default_preset_info { uuid: \"p-1\" }"},
      {"DAW features", [&] { model->AddDawFeatures(0x40); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Several of these values are written straight into the model, which notifies nobody, so the
    // comparison is asked for by hand. No bits are needed for it.
    client->SendChangedValues(0);
    std::vector<OSD::ClientMsg> frames = Sent();
    if (c.sent == nullptr) {
      EXPECT_EQ(std::vector<std::string>{}, Cases(frames));
      continue;
    }
    ASSERT_EQ(1u, frames.size());
    // The expected text is parsed into a message and both are printed again, so the whole frame is
    // compared and a field set by mistake shows up too.
    OSD::ClientMsg expected;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.sent, &expected));
    EXPECT_EQ(expected.ShortDebugString(), frames[0].ShortDebugString());
    client->SendChangedValues(0);
    EXPECT_EQ(std::vector<std::string>{}, Cases(Sent())) << "nothing new, nothing again";
  }
}

TEST_F(ClientMirrorChanges, AChangeDeferredWhileTheNetworkMutexIsHeldIsStillCompared) {
  std::atomic<bool> held{false}, release{false};
  // The mutex is recursive, so the main thread could simply lock it again; only a second thread
  // can really keep it busy. The two flags make sure that it is held before the call and let go
  // after it.
  std::thread network([&] {
    std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
    held = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!held.load()) std::this_thread::yield();
  model->m_vSidechain[1] = true;  // nothing the model notifies
  // Has to return without waiting for the mutex. The holder lets go only on the next line, so a
  // blocking call would hang here for good.
  client->SendChangedValues(0);
  release = true;
  network.join();
  // The change was noted, not compared. The flag carries it over to the next tick, which then
  // finds the new sidechain state.
  EXPECT_TRUE(client->IsUpdatePending());
  const std::vector<OSD::ClientMsg> frames = Sent();
  ASSERT_EQ(std::vector<std::string>{"supports_sidechain"}, Cases(frames));
  EXPECT_EQ(1, frames[0].supports_sidechain().sub_plugin_index());
}

}  // namespace

namespace {

class ClientDescription : public ClientMirror {};

TEST_F(ClientDescription, AdvertisesTheFullFeatureMaskAndEnablesEverySubPluginsPresets) {
  // Replacing the registry destroys the old one, to which the model still points, so the model is
  // given the new pointer before Connect() uses it.
  settings = MakeRegistry();
  settings->DefineDawFeaturesSetting();
  // The setting has 0x21 and the model 0x25, one bit more. The different values show which of the
  // two each side uses: 0x21 is what the client has enabled, 0x25 is what the server is told.
  settings->GetPlatformGroupSetting("DAW_FEATURES_SETTINGS").SetInt(0x21);
  model->m_pSettings = settings.get();
  model->AddDawFeatures(0x25);
  std::unique_ptr<CQuorvelSocket> server = Connect();
  ASSERT_NE(nullptr, server);
  ASSERT_EQ(0x21, client->GetEnabledDawFeatures());
  const std::vector<OSD::ClientMsg> frames = Tick(server, kDescriptionFrames);
  ASSERT_EQ(kDescriptionFrames, frames.size());
  ASSERT_EQ("daw_features", CaseOf(frames[1]));
  EXPECT_EQ(0x25, frames[1].daw_features().features()) << "the model's mask, not the enabled one";

  // One message for each of the three sub-plug-ins, in the order of their indices. A repeated or
  // skipped one would change the list.
  std::vector<int32_t> enabled;
  for (const auto& [index, message] : model->m_vSubPluginMessages) {
    Quorvel::Command::Plugin::EnablePresetManager payload;
    EXPECT_TRUE(Quorvel::Protocol::UnpackPayload(message, &payload));
    enabled.push_back(index);
  }
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), enabled);
  // The description's own preset list clears the pending flag it starts with.
  EXPECT_FALSE(client->IsPresetListPending());
}

}  // namespace
