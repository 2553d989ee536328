// The companion client's life: start, port and DAW-feature settings,
// connection and loss against a test server on 127.0.0.1 (port 0, real
// sockets and the real network thread, paced by the test clock), posted
// updates, and a close in the middle of a connection.

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Quorvel.Interface.OSD.pb.h"
#include "link/CQuorvelQCClient.h"
#include "link/QuorvelNetworkThread.h"
#include "link/testing/ClientTesting.h"
#include "link/testing/NetworkFakes.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "platform/settings/SettingsTestFixture.h"
#include "platform/testing/ProcessEntries.h"

using namespace quorvel_link_testing;

namespace {

using quorvel_testing::EntriesOf;

using ClientStart = ScriptedClientFixture;

// The client starts only when both its observer and its controller are attached to the model, in
// either order. The first half attaches the observer first, the second half the controller first;
// each time one attachment alone leaves it unstarted.
TEST_F(ClientStart, StartsOnceAtTheSecondAttachmentWhicheverComesFirst) {
  model->AddObserver(&client->Observer());
  EXPECT_FALSE(client->IsStarted());
  EXPECT_EQ(nullptr, client->GetNetworkClient());
  model->AddController(&client->Controller());
  EXPECT_TRUE(client->IsStarted());
  EXPECT_EQ(1, client->GetStartCount());
  EXPECT_NE(nullptr, client->GetNetworkClient());
  EXPECT_TRUE(client->HoldsHubRegistrations());
  EXPECT_TRUE(IsNetworkThreadRunning());
  // A change notice after the start must not start the client again, so the count stays at 1.
  model->NotifyChange(0x1);
  EXPECT_EQ(1, client->GetStartCount());
  Close();
  EXPECT_FALSE(IsNetworkThreadRunning());

  client = std::make_unique<CQuorvelQCClient>();
  model->AddController(&client->Controller());
  EXPECT_FALSE(client->IsStarted());
  model->AddObserver(&client->Observer());
  EXPECT_EQ(1, client->GetStartCount());
}

TEST_F(ClientStart, ThePortComesFromItsSettingOrStaysAtItsDefault) {
  struct Case {
    const char* stored;  // null: nothing stored
    bool registry;
    int32_t port;
  };
  // With no registry, or with nothing stored, the port is 3500. A stored 4000 is used, while 0 and
  // 70000 are no usable TCP ports and the quoted 4000 is a string instead of a number, so these
  // three fall back to 3500 as well.
  for (const Case& c : {Case{nullptr, false, 3500}, Case{nullptr, true, 3500}, Case{"4000", true, 4000},
                        Case{"0", true, 3500}, Case{"70000", true, 3500}, Case{"\"4000\"", true, 3500}}) {
    SCOPED_TRACE(c.stored ? c.stored : "none");
    RemoveAllFiles();
    if (c.stored) Plant(kProductNameComp, PreferencesDocument(std::string("\"TCP_PORT_NR\": ") + c.stored));
    // The file is planted before the registry is made, and the registry before the client, so
    // whichever of them reads the stored value finds it.
    settings = MakeRegistry();
    model->m_pSettings = c.registry ? settings.get() : nullptr;
    client = std::make_unique<CQuorvelQCClient>();
    Attach();
    EXPECT_EQ(c.port, client->GetPort());
    EXPECT_EQ(std::to_string(c.port), client->GetNetworkClient()->GetPort());
    Close();
  }
  // Registered once, however often a registry's clients start, and hidden:
  // the client's own state, not a user option.
  size_t records = 0;
  for (const CQuorvelSetting& setting : settings->GetScopeSettings(kSettingsScopeProduct)) {
    if (setting.m_sKey != "TCP_PORT_NR") continue;
    ++records;
    EXPECT_TRUE(setting.m_bHidden);
  }
  EXPECT_EQ(1u, records);
}

TEST_F(ClientStart, TheDawFeatureSettingMasksTheModelsFeatures) {
  struct Case {
    bool registered;
    int32_t value;
    int32_t enabled;
  };
  // The setting is a bit mask over the model's 0x25: 255 keeps all of it, 0 clears it, and 0x21 &
  // 0x25 leaves 0x21. When the setting is not registered the features pass unmasked, whatever the
  // value column says.
  for (const Case& c : {Case{false, 0, 0x25}, Case{true, 255, 0x25}, Case{true, 0, 0}, Case{true, 0x21, 0x21}}) {
    SCOPED_TRACE(c.value);
    settings = MakeRegistry();
    if (c.registered) {
      settings->DefineDawFeaturesSetting();
      settings->GetPlatformGroupSetting("DAW_FEATURES_SETTINGS").SetInt(c.value);
    }
    model = std::make_unique<ClientTestModel>();
    model->m_pSettings = settings.get();
    model->AddDawFeatures(0x25);
    client = std::make_unique<CQuorvelQCClient>();
    Attach();
    EXPECT_EQ(c.enabled, client->GetEnabledDawFeatures());
    EXPECT_EQ(c.enabled, model->GetDawFeatureMask());
    Close();
  }
}

TEST_F(ClientStart, APostedUpdateRunsOnTheMainQueueAndIsDroppedOnceTheClientIsGone) {
  Attach();
  // The run count is static and shared by the process's clients, so only its change from here on
  // means anything.
  const int64_t before = CQuorvelQCClient::ChangedValuesRunCount();
  std::thread([this] { model->NotifyChange(0x1); }).join();
  EXPECT_EQ(before, CQuorvelQCClient::ChangedValuesRunCount()) << "posted, not run";
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(before + 1, CQuorvelQCClient::ChangedValuesRunCount());
  EXPECT_TRUE(client->IsUpdatePending());

  // This update is still queued when the client closes. The pump then has to drop it, not run it
  // against a client that no longer exists, so the count stays at before + 1.
  std::thread([this] { model->NotifyChange(0x1); }).join();
  Close();
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(before + 1, CQuorvelQCClient::ChangedValuesRunCount());
}

TEST_F(ClientStart, NotificationsBeforeBothSidesAreAttachedPostNothing) {
  const int64_t before = CQuorvelQCClient::ChangedValuesRunCount();
  model->AddObserver(&client->Observer());
  std::thread([this] { model->NotifyChange(0x1); }).join();
  // An update posted by mistake would run in this pump and raise the count; without the pump the
  // check would prove nothing.
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(before, CQuorvelQCClient::ChangedValuesRunCount());
}

using ClientLoopback = LoopbackClientFixture;

TEST_F(ClientLoopback, DialsTheStoredPortTracksTheConnectionAndReconnectsAfterALoss) {
  Attach();
  EXPECT_EQ(port, client->GetPort());
  EXPECT_FALSE(model->IsCompanionConnected());
  ASSERT_TRUE(TickUntilConnected());
  // The system completes a connection to a listening socket by itself, so the client can be
  // connected before the server accepts; this takes the waiting connection.
  std::unique_ptr<CQuorvelSocket> server = AcceptOne();
  ASSERT_NE(nullptr, server);
  EXPECT_TRUE(model->IsCompanionConnected());
  EXPECT_NE(nullptr, client->GetConnection());

  // A server message over the wire: length, then the message.
  Quorvel::Interface::OSD::ServerMsg message;
  message.mutable_parameter()->set_id(9);
  message.mutable_parameter()->set_value(0.75f);
  const std::string bytes = message.SerializeAsString();
  std::vector<uint8_t> frame = Frame(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  int32_t sent = 0;
  ASSERT_EQ(kSendDone, p->Send(server.get(), frame.data(), static_cast<int32_t>(frame.size()), sent));
  // The message comes in through the network thread, so the test waits for the value instead of
  // looking once. 0.75 is exact in binary, which makes the plain comparison sound.
  ASSERT_TRUE(PumpUntil([&] { return model->GetParameterValue(9, kSourceUser) == 0.75f; }));

  server.reset();
  ASSERT_TRUE(PumpUntil([&] { return !client->IsConnected(); }));
  EXPECT_FALSE(model->IsCompanionConnected());
  EXPECT_EQ(nullptr, client->GetConnection());
  // Taken once the loss has been noticed. If that is at 5000 on the test clock, the next
  // connection may come at 6000 at the earliest, not at once.
  const int64_t lostAt = QuorvelClock::NowMs();
  ASSERT_TRUE(TickUntilConnected());
  EXPECT_GE(QuorvelClock::NowMs(), lostAt + 1000) << "at a later due tick";
  EXPECT_TRUE(model->IsCompanionConnected());
  server = AcceptOne();
  ASSERT_NE(nullptr, server);
}

// A start after a detach makes a network client of its own, as the first
// start did: the old connection closes and a new one is dialled and used.
TEST_F(ClientLoopback, AStartAfterADetachDialsAgainOnANewNetworkClient) {
  Attach();
  ASSERT_TRUE(TickUntilConnected());
  std::unique_ptr<CQuorvelSocket> first = AcceptOne();
  ASSERT_NE(nullptr, first);

  // Taking off one side is enough to stop the client. The observer stays attached, so adding the
  // controller alone completes the pair and causes the second start.
  model->RemoveController(&client->Controller());
  EXPECT_FALSE(client->IsStarted());
  model->AddController(&client->Controller());
  EXPECT_EQ(2, client->GetStartCount());
  EXPECT_FALSE(client->IsConnected()) << "the old connection went with its network client";
  EXPECT_EQ(1, GetNetworkClientCount());
  ASSERT_TRUE(TickUntilConnected());
  std::unique_ptr<CQuorvelSocket> second = AcceptOne();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(nullptr, client->GetConnection());
  EXPECT_TRUE(model->IsCompanionConnected());
  // The old peer reads an end of stream only if the first socket was really closed; a leaked
  // socket would just stay silent.
  EXPECT_TRUE(SeesEndOfStream(first.get()));

  client->OnNetworkTimer();  // the description, on the new connection
  EXPECT_TRUE(client->IsDescriptionSent());
  // The flag alone does not tell which socket was written to; reading a frame from the second one
  // does.
  EXPECT_FALSE(ReadFrames(second.get(), 1).empty());
}

TEST_F(ClientLoopback, ClosedInTheMiddleOfAConnectionItLeavesNoThreadNorSocket) {
  // A sanitizer runtime starts its own thread at the first thread created:
  // let that happen, and the thread go, before counting.
  quorvel_testing::RunOneThreadToItsEnd();
  // Linux lists one entry per thread here and one per open descriptor in the next directory. Both
  // baselines are taken before the client starts.
  const size_t threads = EntriesOf("/proc/self/task");
  const size_t descriptors = EntriesOf("/proc/self/fd");
  Attach();
  ASSERT_TRUE(TickUntilConnected());
  std::unique_ptr<CQuorvelSocket> server = AcceptOne();
  ASSERT_NE(nullptr, server);
  EXPECT_GT(EntriesOf("/proc/self/task"), threads);

  Close();
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_EQ(0u, GetNetworkClientListSize());
  EXPECT_TRUE(SeesEndOfStream(server.get()));
  // Both ends of the connection live in this process, so the server's end has to be closed before
  // descriptors are compared, or it would count as one too many.
  server.reset();
  // A thread that has been joined can stay listed for a moment, hence the wait for the count to
  // settle.
  EXPECT_LE(quorvel_testing::ThreadsOnceSettled(threads), threads);
  EXPECT_EQ(descriptors, EntriesOf("/proc/self/fd"));
}

}  // namespace
