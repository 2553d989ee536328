// What the companion client does with each server message, its process-order
// arithmetic, and what it refuses. The network client it starts dials nothing
// (scripted sockets that fail to be made); its thread waits on a stepper.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvel.Command.Plugin.CopiedSnapshot.pb.h"
#include "Quorvel.Interface.Hub.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "core/CQuorvelModelWithEngine.h"
#include "core/HubMux.h"
#include "core/IQuorvelChainEngine.h"
#include "link/CQuorvelQCClient.h"
#include "link/testing/ClientTesting.h"
#include "link/testing/NetworkFakes.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "platform/settings/SettingsTestFixture.h"
#include "protocol/src/MessageHelpers.h"

using namespace quorvel_link_testing;
namespace OSD = Quorvel::Interface::OSD;

namespace {

class ClientMessages : public ScriptedClientFixture {
 protected:
  void SetUp() override {
    ScriptedClientFixture::SetUp();
    // Set after the base fixture's own set-up so that this value stands; a pause of half a second
    // then ends at 10500.
    QuorvelClock::SetTestClock(10000);
  }
  bool Send(const OSD::ServerMsg& message) {
    // The hub message takes ownership of its payload, so it gets a copy on the heap. The caller
    // keeps its own message and can change it and send it again, as the fader tests do.
    HubMessage hubMessage(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(message)));
    // The result tells whether the client took the message, not whether the message changed
    // anything: a server message with refused contents still gives true once the client has
    // started.
    return client->HandleServerMessage(hubMessage, model.get());
  }
  // What the refused messages must leave alone.
  std::string ModelState() const {
    // Flattens the state into one string, so that a test can compare it before and after a message
    // that has to be ignored. State left out of this string is not covered by those comparisons.
    std::ostringstream s;
    for (int32_t i = 0; i < ClientTestModel::kParameters; ++i) s << model->GetParameterValue(i, kSourceUser) << ',';
    for (int32_t i = 0; i < 4; ++i) s << model->GetDawParameterValue(i, 0) << '/' << model->GetDawParameterTouch(i);
    // Edits enter as a count only. Each begin or end adds one, so a stray gesture shows up even
    // when no value has moved.
    s << '|' << model->m_vEdits.size() << '|';
    for (const std::string& call : model->m_vCalls) s << call << ';';
    s << '|' << client->IsSpectrumPending() << client->GetSpectrumBufferSize() << client->IsDisplayDataDirty();
    return s.str();
  }
  std::vector<float> UserValues(int32_t first, int32_t count) const {
    std::vector<float> values;
    for (int32_t i = first; i < first + count; ++i) values.push_back(model->GetParameterValue(i, kSourceUser));
    return values;
  }
  // Nine begin/end pairs, one per order parameter, in order.
  std::vector<std::pair<char, int32_t>> OrderGestures() const {
    std::vector<std::pair<char, int32_t>> gestures;
    // The process order occupies parameters 120 to 128, one for each of its nine positions.
    for (int32_t p = 120; p <= 128; ++p) {
      gestures.emplace_back('b', p);
      gestures.emplace_back('e', p);
    }
    return gestures;
  }

};

OSD::ServerMsg Parameter(int32_t id, float value) {
  OSD::ServerMsg message;
  message.mutable_parameter()->set_id(id);
  message.mutable_parameter()->set_value(value);
  return message;
}

TEST_F(ClientMessages, NothingIsHandledBeforeTheStartNorAfterADetach) {
  EXPECT_FALSE(Send(Parameter(3, 0.5f)));
  Attach();
  ASSERT_TRUE(client->IsStarted());
  EXPECT_TRUE(Send(Parameter(3, 0.5f)));
  EXPECT_FLOAT_EQ(0.5f, model->GetParameterValue(3, kSourceUser));

  // Removing the controller alone ends the handling. The 0.25 sent afterwards is refused with
  // false, and the earlier 0.5 stays.
  model->RemoveController(&client->Controller());
  EXPECT_FALSE(client->IsStarted());
  EXPECT_FALSE(Send(Parameter(3, 0.25f)));
  EXPECT_FLOAT_EQ(0.5f, model->GetParameterValue(3, kSourceUser));
}

TEST_F(ClientMessages, OnlyServerMessagesAreTakenAndOneWithoutACaseChangesNothing) {
  Attach();
  const std::string before = ModelState();
  // An envelope is a valid protobuf message but not a server message, so it is refused with false,
  // as is a hub message without payload. An empty server message has the right type and is taken,
  // though it does nothing.
  HubMessage envelope(std::unique_ptr<google::protobuf::Message>(new Quorvel::Interface::Hub::Message));
  EXPECT_FALSE(client->HandleServerMessage(envelope, model.get()));
  HubMessage empty;
  EXPECT_FALSE(client->HandleServerMessage(empty, model.get()));
  EXPECT_TRUE(Send(OSD::ServerMsg()));
  OSD::ServerMsg trackNumber;
  trackNumber.mutable_track_number()->set_id(7);
  EXPECT_TRUE(Send(trackNumber));
  EXPECT_EQ(before, ModelState());
}

TEST_F(ClientMessages, ServerMessagesReachTheClientThroughTheModelsHub) {
  Attach();
  model->DispatchPending();  // this thread owns the hub
  HubMessage message(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(Parameter(5, 0.75f))));
  // On the thread that owns the hub the message is handled inside this call, so the value can be
  // checked at once without a pump.
  EXPECT_TRUE(model->PostOrDispatch(&message, 1));
  EXPECT_FLOAT_EQ(0.75f, model->GetParameterValue(5, kSourceUser));
}

TEST_F(ClientMessages, ParametersOutsideTheModelOrNotFiniteAreDropped) {
  Attach();
  const std::string before = ModelState();
  // Ids run from 0 to 128, so -1 and 129 are the nearest ones outside. An infinite value is
  // dropped, not clamped to 1 as the finite 1.5 is further down.
  for (const OSD::ServerMsg& message :
       {Parameter(-1, 0.5f), Parameter(129, 0.5f), Parameter(3, std::numeric_limits<float>::quiet_NaN()),
        Parameter(3, std::numeric_limits<float>::infinity())})
    EXPECT_TRUE(Send(message));
  OSD::ServerMsg fader;
  // A touch would begin a gesture, and the snapshot counts edits, so the comparison also shows
  // that no gesture was begun for the unknown id.
  fader.mutable_fader_touched()->set_id(129);
  fader.mutable_fader_touched()->set_touched(true);
  EXPECT_TRUE(Send(fader));
  EXPECT_EQ(before, ModelState());
  EXPECT_TRUE(Send(Parameter(3, 1.5f)));
  EXPECT_FLOAT_EQ(1.0f, model->GetParameterValue(3, kSourceUser)) << "the model clamps";
}

TEST_F(ClientMessages, FaderTouchStartsAGestureAndSetsTheValueReleaseOnlyEndsIt) {
  Attach();
  OSD::ServerMsg message;
  message.mutable_fader_touched()->set_id(7);
  message.mutable_fader_touched()->set_value(0.625f);
  message.mutable_fader_touched()->set_touched(true);
  EXPECT_TRUE(Send(message));
  EXPECT_EQ((std::vector<std::pair<char, int32_t>>{{'b', 7}}), model->m_vEdits);
  EXPECT_FLOAT_EQ(0.625f, model->GetParameterValue(7, kSourceUser));

  // The release carries another value on purpose: it has to end the gesture and leave 0.625 in
  // place.
  message.mutable_fader_touched()->set_value(0.125f);
  message.mutable_fader_touched()->set_touched(false);
  EXPECT_TRUE(Send(message));
  EXPECT_EQ((std::vector<std::pair<char, int32_t>>{{'b', 7}, {'e', 7}}), model->m_vEdits);
  EXPECT_FLOAT_EQ(0.625f, model->GetParameterValue(7, kSourceUser));
}

TEST_F(ClientMessages, DawValuesAreClampedAndCarryTheirTouchState) {
  Attach();
  OSD::ServerMsg message;
  message.mutable_daw_fader_touched()->set_id(2);
  message.mutable_daw_fader_touched()->set_value(1.5f);
  message.mutable_daw_fader_touched()->set_touched(true);
  EXPECT_TRUE(Send(message));
  // The value is clamped to the range 0 to 1, so 1.5 becomes 1 and later -0.5 becomes 0. The touch
  // state reads 1 after a touch, 2 after a release, and 0 for a value that came without touch
  // information.
  EXPECT_FLOAT_EQ(1.0f, model->GetDawParameterValue(2, 0));
  EXPECT_EQ(1, model->GetDawParameterTouch(2));

  message.mutable_daw_fader_touched()->set_value(-0.5f);
  message.mutable_daw_fader_touched()->set_touched(false);
  EXPECT_TRUE(Send(message));
  EXPECT_FLOAT_EQ(0.0f, model->GetDawParameterValue(2, 0));
  EXPECT_EQ(2, model->GetDawParameterTouch(2));

  OSD::ServerMsg plain;
  plain.mutable_daw_parameter()->set_id(1);
  plain.mutable_daw_parameter()->set_value(0.25f);
  EXPECT_TRUE(Send(plain));
  EXPECT_FLOAT_EQ(0.25f, model->GetDawParameterValue(1, 0));
  EXPECT_EQ(0, model->GetDawParameterTouch(1));

  // Beyond the model's four DAW values: ignored by the model.
  const std::string before = ModelState();
  plain.mutable_daw_parameter()->set_id(4);
  EXPECT_TRUE(Send(plain));
  message.mutable_daw_fader_touched()->set_id(100);
  EXPECT_TRUE(Send(message));
  EXPECT_EQ(before, ModelState());
}

TEST_F(ClientMessages, UndoAndRedoBySteps) {
  Attach();
  struct Case {
    int32_t steps;
    std::vector<std::string> calls;
  };
  // Negative steps undo, positive steps redo and 0 calls neither. INT_MIN has no positive
  // counterpart in 32 bits, so the expected 2147483648 can only come from a wider type.
  for (const Case& c : {Case{-3, {"undo 3"}}, Case{0, {}}, Case{2, {"redo 2"}}, Case{INT_MIN, {"undo 2147483648"}}}) {
    model->m_vCalls.clear();
    OSD::ServerMsg message;
    message.mutable_undo_redo()->set_steps(c.steps);
    EXPECT_TRUE(Send(message));
    EXPECT_EQ(c.calls, model->m_vCalls) << c.steps;
  }
}

TEST_F(ClientMessages, TheSelectorWritesItsArrangementOverTheDefaultOrderInNineGestures) {
  Attach();
  // Parameter 30 is the selector. Setting it also writes all nine order parameters, each in its
  // own gesture, and the exact comparison of the edits shows that the selector itself gets none
  // here.
  EXPECT_TRUE(Send(Parameter(30, 0.5f)));
  EXPECT_FLOAT_EQ(0.5f, model->GetParameterValue(30, kSourceUser));
  EXPECT_EQ(OrderGestures(), model->m_vEdits);
  // Default order 0 1 2 3 5 6 7 8 4; entries 3, 5 and 6 become 1, 3 and 2.
  EXPECT_EQ((std::vector<float>{0.125f, 0.25f, 0.5f, 0.25f, 0.375f, 0.75f, 0.5f, 0.0f, 1.0f}), UserValues(120, 9));

  // Through a parameter list too, with the other arrangements.
  OSD::ServerMsg list;
  auto* entry = list.mutable_parameters()->add_values();
  entry->set_id(30);
  // The value 0.9 selects another arrangement: entries 3, 5 and 6 become 2, 1 and 3. The order 0 1
  // 2 2 5 1 3 8 4 is then written as values, for example 2 as 0.5 and 3 as 0.75.
  entry->set_value(0.9f);
  EXPECT_TRUE(Send(list));
  EXPECT_EQ((std::vector<float>{0.125f, 0.25f, 0.5f, 0.5f, 0.375f, 0.25f, 0.75f, 0.0f, 1.0f}), UserValues(120, 9));
}

TEST_F(ClientMessages, AParameterListSetsEachValueInItsOwnGesture) {
  Attach();
  OSD::ServerMsg list;
  // The unknown ids -2 and 500 stand between two good ones: they are skipped without a gesture,
  // and the list goes on to parameter 6.
  for (const auto& [id, value] : std::vector<std::pair<int32_t, float>>{{4, 0.5f}, {-2, 0.5f}, {500, 0.5f}, {6, 0.25f}}) {
    auto* entry = list.mutable_parameters()->add_values();
    entry->set_id(id);
    entry->set_value(value);
  }
  EXPECT_TRUE(Send(list));
  EXPECT_EQ((std::vector<std::pair<char, int32_t>>{{'b', 4}, {'e', 4}, {'b', 6}, {'e', 6}}), model->m_vEdits);
  EXPECT_FLOAT_EQ(0.5f, model->GetParameterValue(4, kSourceUser));
  EXPECT_FLOAT_EQ(0.25f, model->GetParameterValue(6, kSourceUser));
}

TEST_F(ClientMessages, ProcessOrderValuesMapBothWays) {
  for (int32_t entry = 0; entry < 9; ++entry)
    EXPECT_EQ(entry, CQuorvelQCClient::OrderValueToEntry(CQuorvelQCClient::OrderEntryToValue(entry)));
  // An entry outside 0 to 8 gives -1, which no real entry has as its value. The mark does not
  // survive the way back: as a value, -1 reads as entry 8.
  EXPECT_FLOAT_EQ(-1.0f, CQuorvelQCClient::OrderEntryToValue(9));
  EXPECT_FLOAT_EQ(-1.0f, CQuorvelQCClient::OrderEntryToValue(-1));
  // Lower bounds belong to their range.
  struct Case {
    float value;
    int32_t entry;
  };
  // The stored values are multiples of 1/8, and the bounds lie halfway between them at odd
  // sixteenths. For example, 0.3 lies between 0.1875 and 0.3125 and so reads as entry 1, whose own
  // value is 0.25. Anything below 0.0625 is entry 8, from 0.9375 up it is entry 4, and NaN ends at
  // 8 too.
  for (const Case& c : {Case{-1.0f, 8}, Case{0.0624f, 8}, Case{0.0625f, 0}, Case{0.1875f, 1}, Case{0.3125f, 5},
                        Case{0.4375f, 2}, Case{0.5625f, 6}, Case{0.6875f, 3}, Case{0.8125f, 7}, Case{0.9374f, 7},
                        Case{0.9375f, 4}, Case{2.0f, 4}, Case{std::numeric_limits<float>::quiet_NaN(), 8}})
    EXPECT_EQ(c.entry, CQuorvelQCClient::OrderValueToEntry(c.value)) << c.value;
  EXPECT_TRUE(CQuorvelQCClient::IsValidProcessOrder({8, 7, 6, 5, 4, 3, 2, 1, 0}));
  // A valid order holds each entry from 0 to 8 once. This one, which the selector writes at 0.5,
  // has 1 and 2 twice and lacks 6 and 7.
  EXPECT_FALSE(CQuorvelQCClient::IsValidProcessOrder({0, 1, 2, 1, 5, 3, 2, 8, 4}));
}

class OrderInModel : public ClientMessages {
 protected:
  // The host's values hold the default order; the selector is at its default.
  void SetUp() override {
    ClientMessages::SetUp();
    // The client computes the current order from the host's values, so the default order is put
    // there and not among the user's.
    for (int32_t i = 0; i < 9; ++i) model->SetParameterValue(120 + i, kSourceHost, model->m_vDefaults[120 + i]);
    // Only the user's value of the selector moves, which leaves the computed order alone but makes
    // a later reset to 0 visible.
    model->SetParameterValue(30, kSourceUser, 0.9f);
    Attach();
    // Drops whatever edits the set-up has recorded, so that a test can compare the whole list with
    // its own gestures.
    model->m_vEdits.clear();
  }
  OSD::ServerMsg ChangeOrder(int32_t slot, int32_t position) {
    OSD::ServerMsg message;
    message.mutable_change_order()->set_sub_plugin_index(slot);
    message.mutable_change_order()->set_position(position);
    return message;
  }
};

TEST_F(OrderInModel, MovingTheLastSlotFirstShiftsTheRestAndResetsTheSelector) {
  EXPECT_EQ((QuorvelProcessOrder{0, 1, 2, 3, 5, 6, 7, 8, 4}), client->ComputeProcessOrder());
  // Slot 4 stands last in the default order. Moved to position 0, it pushes the other eight back
  // by one without changing their sequence.
  EXPECT_TRUE(Send(ChangeOrder(4, 0)));
  // 4 0 1 2 3 5 6 7 8
  EXPECT_EQ((std::vector<float>{1.0f, 0.125f, 0.25f, 0.5f, 0.75f, 0.375f, 0.625f, 0.875f, 0.0f}), UserValues(120, 9));
  auto gestures = OrderGestures();
  // The selector is reset in a gesture of its own after the nine order gestures. Left away from
  // its default, it would go on replacing entries 3, 5 and 6 of the order just written.
  gestures.emplace_back('b', 30);
  gestures.emplace_back('e', 30);
  EXPECT_EQ(gestures, model->m_vEdits);
  EXPECT_FLOAT_EQ(0.0f, model->GetParameterValue(30, kSourceUser)) << "back at its default";
}

TEST_F(OrderInModel, MovesTowardsTheBackAndUnknownSlotsGiveTheDefaultOrder) {
  // The arguments are the position and then the slot, the reverse of ChangeOrder above. Slot 0
  // leaves the front, 1 2 3 5 move up by one, and 0 lands at position 4.
  EXPECT_EQ((QuorvelProcessOrder{1, 2, 3, 5, 0, 6, 7, 8, 4}), client->MoveInProcessOrder(4, 0));
  EXPECT_EQ((QuorvelProcessOrder{0, 1, 2, 3, 5, 6, 7, 8, 4}), client->MoveInProcessOrder(3, 3));
  // A selector away from its default arranges entries 3, 5 and 6.
  model->SetParameterValue(30, kSourceHost, 0.9f);
  EXPECT_EQ((QuorvelProcessOrder{0, 1, 2, 2, 5, 1, 3, 8, 4}), client->ComputeProcessOrder());
  // The order computed here, 0 1 2 2 5 1 3 8 4, repeats 1 and 2. Moving an entry cannot remove a
  // repeat, so the validity check fails and the default order is returned.
  EXPECT_EQ(client->DefaultProcessOrder(), client->MoveInProcessOrder(0, 1)) << "the result is no valid order";
  // A slot that is not in the order: the default order is written and the
  // selector reset; the order is not left as it was.
  EXPECT_TRUE(Send(ChangeOrder(11, 2)));
  EXPECT_EQ((std::vector<float>{0.125f, 0.25f, 0.5f, 0.75f, 0.375f, 0.625f, 0.875f, 0.0f, 1.0f}), UserValues(120, 9));
  EXPECT_FLOAT_EQ(0.0f, model->GetParameterValue(30, kSourceUser));
}

TEST_F(OrderInModel, PositionsOutsideTheOrderAreRefused) {
  const std::string before = ModelState();
  // Positions 0 to 8 exist. Unlike an unknown slot, a bad position writes nothing at all: neither
  // the default order nor the selector's reset, which the snapshot would show.
  for (int32_t position : {-1, 9, INT_MAX, INT_MIN}) EXPECT_TRUE(Send(ChangeOrder(4, position)));
  EXPECT_EQ(before, ModelState());
}

TEST_F(ClientMessages, DisplayDataRequestsAreKeptWithinTheirLimits) {
  Attach();
  auto request = [](int32_t count, int32_t index) {
    OSD::ServerMsg message;
    // The values count up from 0, so the last one tells that a request was kept whole: 1999 values
    // end in 1998.
    for (int32_t i = 0; i < count; ++i) message.mutable_request_display_data()->add_values(static_cast<float>(i));
    message.mutable_request_display_data()->set_sub_plugin_index(index);
    return message;
  };
  // The limit is exclusive: 2000 values are refused and 1999 are taken.
  EXPECT_TRUE(Send(request(2000, 0)));
  EXPECT_FALSE(client->IsDisplayDataDirty());
  EXPECT_TRUE(Send(request(1999, 0)));
  EXPECT_TRUE(client->IsDisplayDataDirty());
  EXPECT_EQ((std::vector<int32_t>{1999, 0, 0}), client->GetDisplayRequestSizes());
  EXPECT_FLOAT_EQ(1998.0f, client->GetDisplayRequestPoints()[0].back());
  // Each of these breaks one rule: no values, an index past the three slots, a negative index, too
  // many values. A refused request must not clear or shorten the one already kept.
  for (const OSD::ServerMsg& refused : {request(0, 1), request(5, 3), request(5, -1), request(2000, 1)})
    EXPECT_TRUE(Send(refused));
  EXPECT_EQ((std::vector<int32_t>{1999, 0, 0}), client->GetDisplayRequestSizes()) << "the previous request stays";
}

TEST_F(ClientMessages, SpectrumRequestsSizeTheBufferAndRefuseImpossibleCounts) {
  Attach();
  auto request = [](int32_t values, int32_t config) {
    OSD::ServerMsg message;
    message.mutable_request_fft_data()->set_num_values(values);
    message.mutable_request_fft_data()->set_channel_config(config);
    return message;
  };
  const std::string before = ModelState();
  // Refused counts must leave the pending flag and the buffer size as they were; both are part of
  // the snapshot. 20000 values are too many with config 6, so the count is not judged by the sizes
  // of single fields alone.
  for (const OSD::ServerMsg& refused : {request(-1, 1), request(INT_MIN, 3), request(100000, 1), request(20000, 6)})
    EXPECT_TRUE(Send(refused));
  EXPECT_EQ(before, ModelState());
  EXPECT_TRUE(Send(request(0, 0)));
  EXPECT_FALSE(client->IsSpectrumPending()) << "nothing to switch on or off";
  // Config 3 doubles the buffer, 100 values giving 200 places. Config 9 leaves it at one place per
  // value, and the later request for 64 also shows that the buffer shrinks to the new size.
  EXPECT_TRUE(Send(request(100, 3)));
  EXPECT_TRUE(client->IsSpectrumPending());
  EXPECT_EQ(200u, client->GetSpectrumBufferSize());
  EXPECT_TRUE(Send(request(64, 9)));
  EXPECT_EQ(64u, client->GetSpectrumBufferSize());
}

TEST_F(ClientMessages, StateSlotIndexesOutsideTheSlotsAreRefused) {
  Attach();
  // There are two slots, 0 and 1, so -1 and 2 are the nearest indexes outside. The index is
  // checked both for switching and as the target of a save.
  for (int32_t slot : {-1, 2, INT_MAX}) {
    OSD::ServerMsg select, save;
    select.mutable_multi_state()->set_state(slot);
    save.mutable_save_to_multi_state()->set_state_to(slot);
    EXPECT_TRUE(Send(select));
    EXPECT_TRUE(Send(save));
  }
  EXPECT_TRUE(model->m_vCalls.empty());
  OSD::ServerMsg select, save;
  select.mutable_multi_state()->set_state(1);
  save.mutable_save_to_multi_state()->set_state_to(0);
  save.mutable_save_to_multi_state()->set_state_from(1);
  EXPECT_TRUE(Send(select));
  EXPECT_TRUE(Send(save));
  EXPECT_EQ((std::vector<std::string>{"switch 1", "save 0"}), model->m_vCalls);
}

TEST_F(ClientMessages, AReleasedHostTrackNumberPausesTheUpdatesForHalfASecond) {
  model->AddDawFeatures(0xFF);  // the host may give the track number
  Attach();
  model->SetTrackNumberRequest(1);
  model->SetTrackNumber(12, kSourceHost);
  model->SetTrackNumberSource(kSourceHost);
  OSD::ServerMsg released;
  // The id 99 is not the model's number 12, yet the release is acted on: the source of the number
  // decides what happens, not the id in the message.
  released.mutable_track_number_released()->set_id(99);
  EXPECT_TRUE(Send(released));
  EXPECT_TRUE(client->AreUpdatesPaused());
  EXPECT_EQ(QuorvelClock::NowMs() + 500, client->GetResumeTime());
  EXPECT_EQ(-1, client->GetSentTrackNumber());
  EXPECT_TRUE(client->IsUpdatePending());
  EXPECT_EQ(0, model->GetTrackNumberRequest());
  EXPECT_EQ(kSourceHost, model->GetTrackNumberSource());

  // From another source the number is dropped and reported again.
  model->SetTrackNumberSource(kSourceUser);
  // The first release has cleared the request, so it is raised again; otherwise the final check
  // for 0 would pass without the second release doing anything.
  model->SetTrackNumberRequest(1);
  EXPECT_TRUE(Send(released));
  EXPECT_EQ(kSourceCompanion, model->GetTrackNumberSource());
  EXPECT_EQ(-1, model->GetCurrentTrackNumber());
  // The sent number -2 differs from the model's -1, so the dropped number does not look as if it
  // had been reported already.
  EXPECT_EQ(-2, client->GetSentTrackNumber());
  EXPECT_EQ(0, model->GetTrackNumberRequest());
}

TEST_F(ClientMessages, ASettingMessageSavesThePreferencesWhateverItsValues) {
  Attach();
  // No file exists yet, so the one read below must have been written because of the message.
  EXPECT_FALSE(std::filesystem::exists(PathOf(kProductNameComp)));
  OSD::ServerMsg message;
  message.mutable_setting()->set_type(-7);
  message.mutable_setting()->set_value(123456);
  EXPECT_TRUE(Send(message));
  // The saved document holds the client's own port, at its default of 3500, although the message
  // carried neither that setting nor that value.
  EXPECT_NE(std::string::npos, ReadText(PathOf(kProductNameComp)).find("\"TCP_PORT_NR\": 3500"));
}

TEST_F(ClientMessages, TheOtherCasesReachTheModelOrTheClientsFlags) {
  Attach();
  // Each case fills the message, and where needed prepares the model, then checks the outcome. A
  // new message case needs only a new entry in the table.
  struct Case {
    const char* name;
    std::function<void(OSD::ServerMsg&)> fill;
    std::function<bool()> check;
  };
  const std::vector<Case> cases = {
      {"select", [](OSD::ServerMsg& m) { m.mutable_select()->set_select(true); },
       [&] { return model->GetSelect(kSourceUser) == 1; }},
      {"ask next track number", [](OSD::ServerMsg& m) { m.mutable_ask_next_track_number_response()->set_id(5); },
       [&] { return model->GetTrackNumber(kSourceCompanion) == 5 && client->GetSentTrackNumber() == -1; }},
      {"request track number",
       [&](OSD::ServerMsg& m) {
         // Raised beforehand, here and in the name and colour cases, so that reading 0 afterwards
         // proves that the response cleared the request.
         model->SetTrackNumberRequest(1);
         m.mutable_request_track_number_response()->set_id(8);
       },
       [&] { return model->GetTrackNumber(kSourceUser) == 8 && model->GetTrackNumberRequest() == 0; }},
      {"track name",
       [&](OSD::ServerMsg& m) {
         model->SetTrackNameRequest(1);
         m.mutable_track_name()->set_track_name("Vox");
         // The source number on the wire is mapped to the model's own: 1 arrives as the user, and
         // 2, in the colour case, as the companion.
         m.mutable_track_name()->set_track_name_source(OSD::Source(1));
       },
       [&] {
         return model->GetTrackName(kSourceUser) == "Vox" && model->GetTrackNameSource() == kSourceUser &&
                model->GetTrackNameRequest() == 0;
       }},
      {"track colour",
       [&](OSD::ServerMsg& m) {
         model->SetTrackColourRequest(1);
         m.mutable_track_color()->set_track_color(0x123456);
         m.mutable_track_color()->set_track_color_source(OSD::Source(2));
       },
       [&] {
         return model->GetTrackColour(kSourceCompanion) == 0x123456 &&
                model->GetTrackColourSource() == kSourceCompanion && model->GetTrackColourRequest() == 0;
       }},
      {"sub-plug-in",
       [](OSD::ServerMsg& m) {
         m.mutable_set_sub_plugin()->set_plugin_id("id");
         m.mutable_set_sub_plugin()->set_page_table_name("pt");
         m.mutable_set_sub_plugin()->set_sub_plugin_index(1);
       },
       [&] { return model->m_vCalls == std::vector<std::string>{"load id pt 1 notify"}; }},
      {"favourite", [](OSD::ServerMsg& m) { m.mutable_favourite()->set_favourite(true); },
       [&] { return model->IsFavouriteTrack(); }},
      {"limited favourites",
       [](OSD::ServerMsg& m) {
         m.mutable_limited_favourites()->add_uuids("a");
         m.mutable_limited_favourites()->add_uuids("b");
       },
       [&] { return model->GetFavouriteLimitedTracks() == std::vector<std::string>{"a", "b"}; }},
      {"main out volume",
       [](OSD::ServerMsg& m) {
         m.mutable_main_out_volume()->set_selected(true);
         m.mutable_main_out_volume()->set_uuid("u");
       },
       [&] { return model->IsMainOutVolumeSelected() && model->GetMainOutVolumeUuid() == "u"; }},
      {"plug-in visible", [](OSD::ServerMsg& m) { m.mutable_plugin_visible()->set_visible(true); },
       [&] { return client->IsPluginVisible(); }},
      {"collection", [](OSD::ServerMsg& m) { m.mutable_set_sub_system_collection()->set_sub_system_collection(3); },
       [&] { return model->GetSubSystemCollection() == 3; }},
      {"sub-plug-in visible", [](OSD::ServerMsg& m) { m.mutable_sub_plugin_visible()->set_sub_plugin_index(2); },
       [&] { return model->m_vCalls == std::vector<std::string>{"visible 2"}; }},
      {"default preset", [](OSD::ServerMsg& m) { m.mutable_set_default_preset()->set_uuid("p"); },
       [&] { return model->m_vCalls == std::vector<std::string>{"default p"}; }},
      {"copy snapshot", [](OSD::ServerMsg& m) { m.mutable_copy_snapshot(); },
       [&] { return model->m_vCalls == std::vector<std::string>{"copy"} && client->IsCopySnapshotResponsePending(); }},
      {"paste snapshot", [](OSD::ServerMsg& m) { m.mutable_paste_snapshot(); },
       [&] { return model->m_vCalls == std::vector<std::string>{"paste"}; }},
      {"update track info", [](OSD::ServerMsg& m) { m.mutable_update_track_info(); },
       [&] {
         return client->GetResendTrackColour() && client->GetResendTrackName() && client->GetResendTrackNumber() &&
                client->IsUpdatePending();
       }},
  };
  for (const Case& c : cases) {
    // All cases run on the same model and client. The recorded calls are cleared each time, but
    // values and flags stay from one case to the next, so a check has to look at something its own
    // message changes.
    model->m_vCalls.clear();
    OSD::ServerMsg message;
    c.fill(message);
    EXPECT_TRUE(Send(message)) << c.name;
    EXPECT_TRUE(c.check()) << c.name;
  }
}

// A chain engine that records its position loads and the page-table values
// it is asked to send.
class LoadRecordingChain : public CQuorvelEngine, public IQuorvelChainEngine {
 public:
  explicit LoadRecordingChain(PluginFormatSettings* settings) : CQuorvelEngine(0, settings, 0) {}
  std::string GetSlotName(int32_t) override { return "abcd"; }
  int32_t LoadIntoPosition(const std::string& id, const std::string& pageTable, int32_t position, bool,
                           CQuorvelEngine::IPluginResponder*, bool option) override {
    // The option flag becomes part of the recorded text, so comparing the plain string in the test
    // also proves that the flag was clear.
    loads.push_back(id + " " + pageTable + " " + std::to_string(position) + (option ? " option" : ""));
    return kLoadLoaded;
  }
  void SendPositionDefaults(int32_t position) override { defaultsSent.push_back(position); }

  std::vector<std::string> loads;
  std::vector<int32_t> defaultsSent;
};

// On an engine model, set_sub_plugin loads the slot, and a load that does not
// retain the values sends the page table's own; the option flag of the
// chain's load (a notice of a position made unavailable) stays clear.
TEST_F(ClientMessages, ASubPlugInLoadResetsTheValuesUnlessTheyAreRetained) {
  PluginFormatSettings formatSettings;
  LoadRecordingChain chain(&formatSettings);
  CQuorvelModelWithEngine engineModel(formatSettings);
  engineModel.AttachEngine(&chain);
  // Slot 1, which the message addresses, has to exist before the load.
  engineModel.SetNumSubPluginSlots(3);
  CQuorvelQCClient engineClient;
  engineModel.AddObserver(&engineClient.Observer());
  engineModel.AddController(&engineClient.Controller());
  ASSERT_TRUE(engineClient.IsStarted());

  for (const bool retain : {false, true}) {
    SCOPED_TRACE(retain ? "retained" : "reset");
    chain.loads.clear();
    chain.defaultsSent.clear();
    OSD::ServerMsg message;
    message.mutable_set_sub_plugin()->set_plugin_id("efgh");
    message.mutable_set_sub_plugin()->set_page_table_name(retain ? "Kept" : "Map");
    message.mutable_set_sub_plugin()->set_sub_plugin_index(1);
    message.mutable_set_sub_plugin()->set_retain_values(retain);
    HubMessage hubMessage(std::unique_ptr<google::protobuf::Message>(new OSD::ServerMsg(message)));
    EXPECT_TRUE(engineClient.HandleServerMessage(hubMessage, &engineModel));
    EXPECT_EQ(std::vector<std::string>{std::string("efgh ") + (retain ? "Kept" : "Map") + " 1"}, chain.loads);
    // Without retained values the chain is asked once for the defaults of position 1; with them it
    // must not be asked at all.
    EXPECT_EQ(retain ? std::vector<int32_t>{} : std::vector<int32_t>{1}, chain.defaultsSent);
  }
  // The client is declared after the model and so destroyed before it. Both sides are taken off
  // here, while both objects still exist.
  engineModel.RemoveController(&engineClient.Controller());
  engineModel.RemoveObserver(&engineClient.Observer());
}

TEST_F(ClientMessages, ACopiedSnapshotIsAnnouncedToEveryInstancesHub) {
  Attach();
  // Another instance of the process: its own hub in the process's table.
  CQuorvelModelHub other(nullptr, 64);
  int copied = 0;
  // Counts only envelopes whose payload unpacks as the copy notice, so other traffic on the hub
  // cannot make the test pass.
  HubRegistrationPtr registration = other.RegisterHandler([&](HubMessage* message, CQuorvelModel*) {
    auto* envelope = dynamic_cast<Quorvel::Interface::Hub::Message*>(HubMessagePayload(message));
    Quorvel::Command::Plugin::CopiedSnapshot notice;
    if (envelope != nullptr && Quorvel::Protocol::UnpackPayload(*envelope, &notice)) ++copied;
    return true;
  });
  other.DispatchPending();  // this thread owns it
  AddHubToMux(&other);
  OSD::ServerMsg copy;
  copy.mutable_copy_snapshot();
  EXPECT_TRUE(Send(copy));
  EXPECT_EQ(std::vector<std::string>{"copy"}, model->m_vCalls);
  EXPECT_EQ(1, copied);
  registration.reset();
  // The table was given the address of a local hub, so the entry has to go before the hub does at
  // the end of the test.
  RemoveHubFromMux(other.GetHubId());
}

TEST_F(ClientMessages, APresetOperationGoesToTheModelsHub) {
  Attach();
  model->DispatchPending();  // this thread owns the hub
  std::vector<std::string> seen;
  HubRegistrationPtr spy = model->RegisterHandler([&seen](HubMessage* message, CQuorvelModel*) {
    auto* envelope = dynamic_cast<Quorvel::Interface::Hub::Message*>(HubMessagePayload(message));
    if (envelope != nullptr) seen.push_back(envelope->payload().type_url());
    // The spy notes the type and reports the message as not handled.
    return false;
  });
  OSD::ServerMsg message;
  message.mutable_preset_op();
  EXPECT_TRUE(Send(message));
  ASSERT_EQ(1u, seen.size());
  // A type URL carries a prefix before the full message name, hence the search instead of an
  // equality check.
  EXPECT_NE(std::string::npos, seen[0].find("Quorvel.Command.Plugin.PresetOp"));
}

// Bytes from the peer are outside input: whatever arrives, the decoder and
// the handler refuse or act, never crash (run under ASan and UBSan).
TEST_F(ClientMessages, RandomAndMangledFramesAreTakenOrRefusedWithoutHarm) {
  Attach();
  CQuorvelQCProtoBufProtocolClient* protocol = new CQuorvelQCProtoBufProtocolClient(client.get(), model.get());
  // Declared before the connection, which holds a plain pointer to the protocol: locals are
  // destroyed in reverse order, so the connection goes first.
  std::unique_ptr<CQuorvelQCProtoBufProtocolClient> owned(protocol);
  // No real socket is behind this connection, its descriptor being -1; the test puts the bytes
  // into the receive queue itself.
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), protocol, kTransportTcp);

  std::vector<std::string> seeds;
  for (const OSD::ServerMsg& message : {Parameter(30, 0.5f), Parameter(7, 0.2f)}) seeds.push_back(message.SerializeAsString());
  OSD::ServerMsg rich;
  rich.mutable_request_display_data()->add_values(0.5f);
  rich.mutable_request_display_data()->set_sub_plugin_index(1);
  seeds.push_back(rich.SerializeAsString());
  rich.mutable_change_order()->set_sub_plugin_index(4);
  rich.mutable_change_order()->set_position(3);
  seeds.push_back(rich.SerializeAsString());

  // The generator's sequence is fixed by the C++ standard for a given seed, so a failing round
  // comes back on the next run.
  std::mt19937 random(20261218);
  for (int round = 0; round < 3000; ++round) {
    std::string payload;
    // Even rounds send 0 to 63 random bytes, which mostly test the parser. Odd rounds overwrite
    // one to three bytes of a valid message, so that more of them get past the parser and reach
    // the handler.
    if (round % 2 == 0) {
      payload.resize(random() % 64);
      for (char& byte : payload) byte = static_cast<char>(random());
    } else {
      payload = seeds[random() % seeds.size()];
      for (int flips = 1 + static_cast<int>(random() % 3); flips > 0 && !payload.empty(); --flips)
        payload[random() % payload.size()] = static_cast<char>(random());
    }
    std::vector<uint8_t> frame(payload.size() + 4);
    const int32_t length = static_cast<int32_t>(payload.size());
    // The prefix is the payload's length without its own four bytes: a payload of 10 makes a frame
    // of 14 with 10 in front. It is always correct here; only the contents are mangled.
    std::memcpy(frame.data(), &length, 4);
    std::memcpy(frame.data() + 4, payload.data(), payload.size());
    ASSERT_TRUE(connection.WriteReceive(frame.data(), static_cast<int32_t>(frame.size())));
    protocol->DecodeFrames(connection.GetReceiveQueue());
    // Bytes left in the queue would be read as the start of the next frame and put every later
    // round out of step.
    ASSERT_EQ(0, connection.GetReceiveQueue().GetReady()) << "every frame is taken whole";
  }
  // Random bytes can spell NaN or infinity as a parameter value, and none of these may have
  // reached the model.
  for (int32_t i = 0; i < ClientTestModel::kParameters; ++i) {
    const float value = model->GetParameterValue(i, kSourceUser);
    EXPECT_TRUE(std::isfinite(value)) << i;
  }
}

}  // namespace
