#pragma once
// The companion client's test model and fixtures.
//
// The model: 129 parameters (the order selector 30 and the order parameters
// 120 to 128 among them) with engine defaults of its own, four DAW
// parameters, two state slots, three sub-plug-in slots and a list of the
// controllable calls the client makes that the base model does not record.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/testing/CQuorvelTestModel.h"
#include "link/CQuorvelQCClient.h"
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
  bool SetSubPlugin(const std::string& id, const std::string& pageTable, int32_t slot, bool, bool reset,
                    int64_t) override {
    m_vCalls.push_back("load " + id + " " + pageTable + " " + std::to_string(slot) + (reset ? " reset" : " keep"));
    return true;
  }
  void SetSubPluginVisible(int32_t index) override { m_vCalls.push_back("visible " + std::to_string(index)); }

  std::vector<float> m_vDefaults;
  std::vector<std::string> m_vCalls;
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

}  // namespace quorvel_link_testing
