#pragma once
// The companion client's test model and fixtures.
//
// The model: 129 parameters (the order selector 30 and the order parameters
// 120 to 128 among them) with engine defaults of its own, four DAW
// parameters, two state slots, three sub-plug-in slots and a list of the
// controllable calls the client makes that the base model does not record.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quorvel.Interface.Hub.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "core/testing/CQuorvelTestModel.h"
#include "engine/CQuorvelEngine.h"
#include "link/CQuorvelQCClient.h"
#include "link/CQuorvelSocket.h"
#include "link/QuorvelNetworkThread.h"
#include "link/testing/NetworkFakes.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "platform/settings/SettingsTestFixture.h"

namespace quorvel_link_testing {

inline PluginFormatSettings ClientTestSettings() {
  PluginFormatSettings settings;
  settings.m_iSlotCount = 2;
  return settings;
}

class ClientTestModel : public CQuorvelTestModel {
 public:
  static constexpr int32_t kParameters = 129;

  ClientTestModel() : CQuorvelTestModel(ClientTestSettings()) {
    SetNumParameters(kParameters);
    SetNumMatrixColumns(4);
    SetNumSubPluginSlots(3);
    m_vDefaults.assign(kParameters, 0.0f);
    // Default order 0 1 2 3 5 6 7 8 4.
    const float order[9] = {0.125f, 0.25f, 0.5f, 0.75f, 0.375f, 0.625f, 0.875f, 0.0f, 1.0f};
    for (int32_t i = 0; i < 9; ++i) m_vDefaults[120 + i] = order[i];
    m_vDefaults[30] = 0.0f;
  }

  float GetParameterDefault(int32_t index) override {
    return index >= 0 && index < kParameters ? m_vDefaults[static_cast<size_t>(index)] : -1.0f;
  }
  CQuorvelSettings* GetSettings() override { return m_pSettings; }

  void Undo(uint32_t steps) override { m_vCalls.push_back("undo " + std::to_string(steps)); }
  void Redo(uint32_t steps) override { m_vCalls.push_back("redo " + std::to_string(steps)); }
  void SwitchToStateSlot(int32_t slot) override { m_vCalls.push_back("switch " + std::to_string(slot)); }
  void CopyCurrentStateToSlot(int32_t slot) override { m_vCalls.push_back("save " + std::to_string(slot)); }
  void CopySnapshotToClipboard() override { m_vCalls.push_back("copy"); }
  void PasteSnapshot() override { m_vCalls.push_back("paste"); }
  void SetDefaultPreset(const std::string& uuid) override { m_vCalls.push_back("default " + uuid); }
  std::string GetDefaultPresetUuid() override { return m_sDefaultPreset; }
  // The base's answers (an out-of-range error without a history) until a test sets its own.
  int32_t GetUndoPosition() const override {
    return m_iUndoPosition >= 0 ? m_iUndoPosition : CQuorvelTestModel::GetUndoPosition();
  }
  int32_t GetUndoHistorySize() const override {
    return m_iUndoPosition >= 0 ? m_iUndoSize : CQuorvelTestModel::GetUndoHistorySize();
  }
  // The flags as they come (the second is no reset: a reset takes the engine
  // model's load).
  bool SetSubPlugin(const std::string& id, const std::string& pageTable, int32_t slot, bool notify, bool option,
                    int64_t) override {
    m_vCalls.push_back("load " + id + " " + pageTable + " " + std::to_string(slot) + (notify ? " notify" : "") +
                       (option ? " option" : ""));
    return true;
  }
  void SetSubPluginVisible(int32_t index) override { m_vCalls.push_back("visible " + std::to_string(index)); }
  int32_t GetSubPluginStatus(const std::string& id, const std::string& pageTable) const override {
    const auto it = m_mapStatus.find(id + "/" + pageTable);
    return it != m_mapStatus.end() ? it->second : -1;
  }

  void SetMeter(size_t index, float value) { m_vecMeterValues.at(index) = value; }
  // The analyser answers a frame of 0.25 while m_bAnalyserData is set; the
  // modes it was configured with are kept.
  bool ReadAnalyser(float* out, const AnalyserSettings& settings) override {
    m_vAnalyserModes.push_back(settings.iMode);
    if (out == nullptr || !m_bAnalyserData) return false;
    const int channels = settings.iMode == 3 || settings.iMode == 6 ? 2 : 1;
    std::fill(out, out + settings.iPoints * channels, 0.25f);
    return true;
  }
  bool SubPluginSupportsSidechain(int32_t index) override {
    return index >= 0 && index < static_cast<int32_t>(m_vSidechain.size()) && m_vSidechain[static_cast<size_t>(index)];
  }
  bool IsParameterStepped(int32_t index) override { return m_mapSteps.count(index) != 0; }
  int32_t GetParameterSteps(int32_t index) override { return m_mapSteps.count(index) ? m_mapSteps[index] : 0; }

  void SendToSubPlugin(int32_t index, const Quorvel::Interface::Hub::Message& message) override {
    m_vSubPluginMessages.emplace_back(index, message);
  }

  bool m_bAnalyserData = false;
  std::vector<std::pair<int32_t, Quorvel::Interface::Hub::Message>> m_vSubPluginMessages;
  std::vector<int32_t> m_vAnalyserModes;
  std::vector<bool> m_vSidechain = std::vector<bool>(8, false);
  std::map<int32_t, int32_t> m_mapSteps;
  std::map<std::string, int32_t> m_mapStatus;  // "id/page table" -> status

  std::vector<float> m_vDefaults;
  std::vector<std::string> m_vCalls;
  std::string m_sDefaultPreset;
  int32_t m_iUndoPosition = -1;
  int32_t m_iUndoSize = 0;
  CQuorvelSettings* m_pSettings = nullptr;
};

// A client and its model in a fresh preferences folder, with the test clock,
// a manual main queue and the network thread's waits on a stepper.
class ClientFixture : public SettingsTestFixture {
 protected:
  void SetUp() override {
    SettingsTestFixture::SetUp();
    CQuorvelMainQueue::EnableManualPump();
    QuorvelClock::SetTestClock(0);
    SetNetworkWait(&stepper);
    settings = MakeRegistry();
    model = std::make_unique<ClientTestModel>();
    model->m_pSettings = settings.get();
    client = std::make_unique<CQuorvelQCClient>();
  }
  void TearDown() override {
    Close();
    EXPECT_FALSE(IsNetworkThreadRunning());
    model.reset();
    CQuorvelMainQueue::Pump();
    SetNetworkWait(nullptr);
    QuorvelClock::ClearTestClock();
    CQuorvelMainQueue::DisableManualPump();
    SettingsTestFixture::TearDown();
  }
  void Attach() {
    model->AddObserver(&client->Observer());
    model->AddController(&client->Controller());
  }
  // The effect's order: controller, observer, then the client.
  void Close() {
    if (client == nullptr) return;
    model->RemoveController(&client->Controller());
    model->RemoveObserver(&client->Observer());
    client.reset();
  }

  SteppedWait stepper;
  std::unique_ptr<CQuorvelSettings> settings;
  std::unique_ptr<ClientTestModel> model;
  std::unique_ptr<CQuorvelQCClient> client;
};

// Scripted sockets that cannot be made: the client dials nothing.
class ScriptedClientFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    std::lock_guard<std::mutex> lock(factory.sockets.mutex);
    factory.sockets.createFails = true;
  }
  ScriptedFactory factory;
};

// A test server on 127.0.0.1 (port 0) named by TCP_PORT_NR, real sockets and
// the real network thread, paced by the test clock.
class LoopbackClientFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    p = api.provider;
    listener.reset(p->CreateListenSocket("0", "127.0.0.1"));
    ASSERT_NE(nullptr, listener);
    port = p->GetLocalPort(listener.get());
    Plant(kProductNameComp, PreferencesDocument("\"TCP_PORT_NR\": " + std::to_string(port)));
    settings = MakeRegistry();
    model->m_pSettings = settings.get();
  }
  template <typename Done>
  bool PumpUntil(Done done) { return PumpMainQueueUntil(done); }
  // Lets the idle thread tick (one second each) until the client connects.
  bool TickUntilConnected() {
    for (int tick = 0; tick < 10 && !client->IsConnected(); ++tick) {
      const size_t seen = stepper.WaitCount();
      if (!stepper.AwaitWaits(seen == 0 ? 1 : seen)) return false;
      stepper.Grant();
      if (!stepper.AwaitWaits(seen + 1)) return false;
      CQuorvelMainQueue::Pump();
    }
    if (!client->IsConnected()) return false;
    stepper.Grant();
    return true;
  }
  std::unique_ptr<CQuorvelSocket> AcceptOne() {
    if (p->Select({listener.get()}, {}, {}, 5, 0) != kWaitEvents) return nullptr;
    CQuorvelSocket* accepted = nullptr;
    return p->Accept(listener.get(), accepted) == kAcceptDone ? std::unique_ptr<CQuorvelSocket>(accepted) : nullptr;
  }
  // True when the peer closed its end.
  // What the client sent before it closed (its description) is read past.
  bool SeesEndOfStream(CQuorvelSocket* socket) {
    std::vector<uint8_t> bytes(4096);
    for (int round = 0; round < 1000; ++round) {
      if (p->Select({socket}, {}, {}, 5, 0) != kWaitEvents) continue;
      int32_t received = 0;
      const int32_t result = p->Receive(socket, bytes.data(), static_cast<int32_t>(bytes.size()), received);
      if (result == kReceivePeerClosed) return true;
      if (result != kReceiveWouldBlock && result != kReceiveData) return false;
    }
    return false;
  }

  CQuorvelSocketAPI api{kTransportTcp};
  IQuorvelSocketAPIProvider* p = nullptr;
  std::unique_ptr<CQuorvelSocket> listener;
  int32_t port = 0;
  // The next `count` client frames from the server side (length N + 1, N
  // bytes of a ClientMsg, a zero byte); fewer after ten seconds.
  std::vector<Quorvel::Interface::OSD::ClientMsg> ReadFrames(CQuorvelSocket* socket, size_t count) {
    std::vector<Quorvel::Interface::OSD::ClientMsg> frames;
    std::vector<uint8_t> buffer(65536);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames.size() < count) {
      while (frames.size() < count && received.size() >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, received.data(), 4);
        if (length == 0 || received.size() < 4 + static_cast<size_t>(length)) break;
        Quorvel::Interface::OSD::ClientMsg message;
        EXPECT_TRUE(message.ParseFromArray(received.data() + 4, static_cast<int>(length - 1)));
        EXPECT_EQ(0, received[3 + length]) << "each frame ends in a zero byte";
        frames.push_back(std::move(message));
        received.erase(received.begin(), received.begin() + 4 + length);
      }
      if (frames.size() >= count || std::chrono::steady_clock::now() > giveUp) break;
      if (p->Select({socket}, {}, {}, 0, 100) != kWaitEvents) continue;
      int32_t got = 0;
      const int32_t result = p->Receive(socket, buffer.data(), static_cast<int32_t>(buffer.size()), got);
      if (result == kReceiveData) received.insert(received.end(), buffer.begin(), buffer.begin() + got);
      else if (result != kReceiveWouldBlock) break;
    }
    return frames;
  }
  std::vector<uint8_t> received;
};

}  // namespace quorvel_link_testing
