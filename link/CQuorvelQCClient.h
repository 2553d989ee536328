#pragma once
// The companion application's client of one plug-in instance: it watches the
// model (observer), drives it (controller), owns one network client to the
// application on the loopback host and carries out the application's server
// messages, which come over the network or through the model's hub.
//
// The peer is not authenticated: any local process that listens on the port
// can drive the model. Builds ship with the client off.
//
// Threads: attachment, Start, detachment and destruction run on the host
// thread that sets up or closes the effect, holding no instance lock. Network
// callbacks and network server messages run on the main-queue thread under the
// network mutex; hub server messages on the hub's thread under the instance
// lock. Lock order: network mutex, then the instance lock, never the reverse:
// detachment takes the network mutex, and the client's model calls from the
// network road take the instance lock inside it.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/CQuorvelController.h"
#include "core/CQuorvelObserver.h"
#include "core/HubMessage.h"
#include "core/HubRegistration.h"
#include "link/CQuorvelNetwork.h"
#include "link/CQuorvelQCProtoBufProtocolClient.h"
#include "link/QuorvelClientMessages.h"

class CQuorvelModel;
class CQuorvelSettings;

namespace Quorvel::OS {
class IAsyncService;
}

namespace Quorvel::Interface::OSD {
class ServerMsg;
class Parameter;
class Parameters;
class RequestDisplayData;
class RequestFFTData;
class ChangeOrder;
}  // namespace Quorvel::Interface::OSD

// Nine sub-plug-in slots in processing order.
using QuorvelProcessOrder = std::array<int32_t, 9>;

class CQuorvelQCClient final : public CQuorvelNetworkCallbackContext, public CQuorvelQCProtoBufProtocolClientCallback {
 public:
  static constexpr int32_t kDefaultPort = 3500;
  // The order selector and the nine order parameters.
  static constexpr int32_t kOrderSelectorParameter = 30;
  static constexpr int32_t kFirstOrderParameter = 120;
  // Display points one request may ask for.
  static constexpr int32_t kMaxDisplayPoints = 1999;
  // Spectrum values (all channels) one SendFFTData frame can carry.
  static constexpr int32_t kMaxSpectrumValues = (kFrameBufferBytes - 1024) / 4;
  // How long a released host track number holds the periodic update.
  static constexpr int64_t kTrackReleasePauseMs = 500;

  CQuorvelQCClient();
  ~CQuorvelQCClient() override;
  CQuorvelQCClient(const CQuorvelQCClient&) = delete;
  CQuorvelQCClient& operator=(const CQuorvelQCClient&) = delete;

  // Two sides, so that detaching as observer and as controller stay apart.
  // Attach the observer first, then the controller: the second attachment
  // starts the client.
  CQuorvelObserver& Observer() { return m_ObserverSide; }
  CQuorvelController& Controller() { return m_ControllerSide; }

  // --- network client callbacks
  void OnConnected(CQuorvelNetworkConnection* connection) override;
  void OnDisconnected(CQuorvelNetworkConnection* connection) override;
  // Each timer tick of a ready connection.
  void OnNetworkTimer() override { SendPluginDescription(); }
  IQuorvelNetworkProtocol* CreateProtocol() override;
  void DestroyProtocol(IQuorvelNetworkProtocol* protocol) override;

  // A ServerMsg held by the hub message: false when it holds none or the
  // client is not started, else true (also for cases the client ignores).
  bool HandleServerMessage(HubMessage& message, void* context) override;
  // The host-message hub handler (hub thread, instance lock): display data for
  // a stored request is framed here and sent from the main queue; preset
  // lists of other instances go into the process-wide registry.
  bool OnHubMessageForHost(HubMessage* message, CQuorvelModel* model);
  // Main queue, posted by a model notification: parameter and DAW values.
  void SendChangedValues(uint32_t changeBits);
  // Main queue, network mutex held: the description once per connection,
  // then what changed since the last tick.
  void SendPluginDescription();
  void SendFullDescription();
  // Stores this instance's list under the empty key and sends every list of
  // the registry in one frame.
  void SendPresetList();

  // --- process order (sub-plug-in slots 0 to 8)
  QuorvelProcessOrder DefaultProcessOrder() const;
  QuorvelProcessOrder ComputeProcessOrder() const;
  // The default order when the slot is not in the order, the position is
  // outside it or the result is not a valid order.
  QuorvelProcessOrder MoveInProcessOrder(int32_t position, int32_t slot) const;
  static bool IsValidProcessOrder(const QuorvelProcessOrder& order);
  // The normalised value an order parameter holds for an entry (-1 outside
  // 0 to 8), and back.
  static float OrderEntryToValue(int32_t entry);
  static int32_t OrderValueToEntry(float value);

  // --- state, for the effect and tests
  bool IsStarted() const { return m_bStarted.load(); }
  int32_t GetStartCount() const { return m_iStartCount; }
  bool IsConnected() const { return m_bConnected; }
  int32_t GetPort() const { return m_iPort; }
  int32_t GetEnabledDawFeatures() const { return m_iEnabledDawFeatures; }
  CQuorvelNetworkClient* GetNetworkClient() const { return m_pNetworkClient; }
  CQuorvelNetworkConnection* GetConnection() const { return m_pConnection; }
  bool IsPluginVisible() const { return m_bPluginVisible; }
  bool IsUpdatePending() const { return m_bUpdatePending; }
  bool AreUpdatesPaused() const { return m_bUpdatesPaused; }
  int64_t GetResumeTime() const { return m_iResumeTimeMs; }
  int32_t GetSentTrackNumber() const { return m_iSentTrackNumber; }
  bool IsCopySnapshotResponsePending() const { return m_bCopySnapshotResponsePending; }
  bool IsDisplayDataDirty() const { return m_bDisplayDataDirty; }
  const std::vector<int32_t>& GetDisplayRequestSizes() const { return m_vDisplayRequestSizes; }
  const std::vector<std::vector<float>>& GetDisplayRequestPoints() const { return m_vvDisplayRequestPoints; }
  bool IsSpectrumPending() const { return m_bSpectrumPending; }
  size_t GetSpectrumBufferSize() const { return m_vSpectrumBuffer.size(); }
  bool GetResendTrackColour() const { return m_bResendTrackColour; }
  bool GetResendTrackName() const { return m_bResendTrackName; }
  bool GetResendTrackNumber() const { return m_bResendTrackNumber; }
  bool HoldsHubRegistrations() const { return m_upServerMessageRegistration != nullptr; }
  bool IsDescriptionSent() const { return m_bDescriptionSent; }
  bool IsPresetListPending() const { return m_bPresetListPending; }
  // SendChangedValues runs of every client of the process (tests).
  static int64_t ChangedValuesRunCount();

 private:
  class ObserverSide final : public CQuorvelObserver {
   public:
    explicit ObserverSide(CQuorvelQCClient& client) : m_Client(client) {}
    bool OnNotify(uint32_t changeBits) override { return m_Client.Notify(changeBits); }
    void OnAttached(CQuorvelObservable* observable) override { m_Client.OnObservableAttached(observable); }
    void OnDetached() override { m_Client.OnObservableDetached(); }

   private:
    CQuorvelQCClient& m_Client;
  };
  class ControllerSide final : public CQuorvelController {
   public:
    explicit ControllerSide(CQuorvelQCClient& client) : m_Client(client) {}
    void OnAttached(CQuorvelControllable* controllable) override { m_Client.OnControllableAttached(controllable); }
    void OnDetached() override { m_Client.OnControllableDetached(); }

   private:
    CQuorvelQCClient& m_Client;
  };

  struct SpectrumRequest {
    int32_t valuesPerChannel = 0;
    int32_t channelConfig = 0;
    int32_t blockSize = 0;
    int32_t windowFunction = 0;
    int32_t smoothSize = 0;
    float attackFraction = 0.0f;
    float releaseTime = 0.0f;
    float lowestFrequency = 20.0f;
    float highestFrequency = 20000.0f;
  };

  bool Notify(uint32_t changeBits);
  void OnObservableAttached(CQuorvelObservable* observable);
  void OnObservableDetached();
  void OnControllableAttached(CQuorvelControllable* controllable);
  void OnControllableDetached();
  // Sets one side; the second side set starts the client.
  void AttachSide(std::atomic<CQuorvelModel*>& side, CQuorvelModel* model);
  void ReleaseHubRegistrations();
  // The model side of the start, under the network mutex; then the network
  // client, outside it, after the one of an earlier start is unregistered.
  void Start();
  void StartNetworkClient(CQuorvelNetworkClient* previous);
  int32_t ReadPortSetting();
  static void RunChangedValues(int32_t changeBits, void* context);

  void Dispatch(const Quorvel::Interface::OSD::ServerMsg& message, CQuorvelModel& model);
  void HandleParameter(const Quorvel::Interface::OSD::Parameter& message, CQuorvelModel& model);
  void HandleParameters(const Quorvel::Interface::OSD::Parameters& message, CQuorvelModel& model);
  void HandleTrackNumberReleased(CQuorvelModel& model);
  void HandleRequestDisplayData(const Quorvel::Interface::OSD::RequestDisplayData& message, CQuorvelModel& model);
  void HandleRequestFFTData(const Quorvel::Interface::OSD::RequestFFTData& message);
  void HandleChangeOrder(const Quorvel::Interface::OSD::ChangeOrder& message, CQuorvelModel& model);
  void HandleCopySnapshot(CQuorvelModel& model);
  void ApplySelector(float selectorValue, CQuorvelModel& model);
  void WriteOrderParameters(const QuorvelProcessOrder& order, CQuorvelModel& model);
  void SetInEditGesture(CQuorvelModel& model, int32_t index, float value);

  // Sends the frame an encoder left in the frame buffer (size 0: nothing).
  void Send(uint32_t frameSize);
  QuorvelFrameOut Frame() { return QuorvelFrameOut(m_vFrame.data(), m_vFrame.size()); }
  bool SendParameter(CQuorvelModel& model, int32_t index);
  void SendAllParameters(CQuorvelModel& model);
  void SendAllDawValues(CQuorvelModel& model);
  void SendMeters(CQuorvelModel& model);
  void SendTrackNumber(CQuorvelModel& model);
  void SendSubPlugin(CQuorvelModel& model, int32_t index);
  void SendComparisons(CQuorvelModel& model);
  void SendDisplayData(CQuorvelModel& model);
  void SendSpectrum(CQuorvelModel& model);
  // Clears the sidechain source parameters that a sub-plug-in in slot 1, 3,
  // 5 or 7 left selected when it stops taking a sidechain.
  void ResetSidechainSource(CQuorvelModel& model, int32_t subPlugin);
  void EnablePresetManagerOnSubPlugin(CQuorvelModel& model, int32_t subPlugin);
  static void RunForwardDisplayData(int32_t, void* context);
  void ForwardDisplayData();

  int32_t m_iParameterCount = 0;
  int32_t m_iDawParameterCount = 0;
  int32_t m_iMeterCount = 0;
  CQuorvelQCProtoBufProtocolClient* m_pProtocol = nullptr;  // its connection destroys it
  CQuorvelNetworkClient* m_pNetworkClient = nullptr;        // unregistered at destruction
  CQuorvelNetworkConnection* m_pConnection = nullptr;       // not owned
  std::vector<std::vector<float>> m_vvDisplayRequestPoints;
  std::vector<int32_t> m_vDisplayRequestSizes;
  std::vector<std::vector<float>> m_vvDisplayValues;
  bool m_bSpectrumPending = false;
  std::vector<float> m_vSpectrumBuffer;
  int32_t m_iCurrentSpectrumConfig = 0;
  SpectrumRequest m_SpectrumRequest;
  // Both sides are the same model; each is set while its side is attached.
  std::atomic<CQuorvelModel*> m_pObservedModel{nullptr};
  std::atomic<CQuorvelModel*> m_pControlledModel{nullptr};
  QuorvelProcessOrder m_SentProcessOrder{};
  bool m_bDisplayDataDirty = false;
  std::atomic<bool> m_bPresetListPending{true};  // also set on the hub thread
  bool m_bPluginVisible = false;
  std::atomic<bool> m_bUpdatePending{false};  // also set on the hub thread
  std::atomic<bool> m_bStarted{false};
  int32_t m_iStartCount = 0;
  bool m_bConnected = false;
  bool m_bDescriptionSent = false;
  int32_t m_iPort = kDefaultPort;
  Quorvel::OS::IAsyncService* m_pUpdateService = nullptr;  // owned
  bool m_bUpdatesPaused = false;
  int64_t m_iResumeTimeMs = 0;
  int32_t m_iSentTrackNumber = -1;
  int32_t m_iSentTrackNumberSource = 2;
  int32_t m_iTrackNumberRequestSeen = 0;
  int32_t m_iTrackNameRequestSeen = 0;
  int32_t m_iSentSelection = -1;
  int32_t m_iEnabledDawFeatures = 0;
  CQuorvelSettings* m_pSettings = nullptr;  // the model's
  bool m_bCopySnapshotResponsePending = false;
  bool m_bResendTrackColour = false;
  bool m_bResendTrackName = false;
  bool m_bResendTrackNumber = false;
  // What was last sent.
  std::vector<float> m_vSentParameters;
  std::vector<float> m_vSentDawValues;
  std::vector<float> m_vSentMeters;
  std::vector<float> m_vSentDawMeters;
  bool m_bSentFavourite = false;
  std::vector<std::string> m_vSentLimitedFavourites;
  bool m_bSentMainOutSelected = false;
  std::string m_sSentMainOutUuid;
  int32_t m_iSentInputs = 0;
  int32_t m_iSentOutputs = 0;
  std::string m_sSentTrackName;
  std::string m_sSentTrackUuid;
  int32_t m_iSentTrackColour = 0;
  int32_t m_iSentStateSlot = -1;
  int32_t m_iSentUndoPosition = -1;
  int32_t m_iSentUndoSize = -1;
  std::string m_sSentDefaultPreset;
  std::vector<std::string> m_vSentSubPluginIds;
  std::vector<std::string> m_vSentPageTables;
  std::vector<bool> m_vSentLoaded;
  std::vector<bool> m_vSentSidechain;
  std::string m_sSentSubPluginInfo;
  int32_t m_iSentHostId = 0;
  int32_t m_iSentCollection = -1;
  // Changes whose notification ran while another thread held the network
  // mutex (a notification never waits for it): sent at the next tick.
  std::atomic<uint32_t> m_uDeferredChanges{0};
  // One frame at a time, built on the main queue under the network mutex.
  std::vector<uint8_t> m_vFrame;
  // Display-data frames framed on the hub's thread, sent from the main queue.
  std::mutex m_ForwardMutex;
  std::vector<std::vector<uint8_t>> m_vForwardFrames;
  HubRegistrationPtr m_upServerMessageRegistration;
  HubRegistrationPtr m_upHostMessageRegistration;
  ObserverSide m_ObserverSide{*this};
  ControllerSide m_ControllerSide{*this};
};
