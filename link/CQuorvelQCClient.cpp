/*
 * Ties one model to a companion application and turns that application's messages into model
 * calls. The client starts once both sides hold a model: the model-dependent state is reset under
 * the network mutex, then the network client is created outside it. Messages from the network and
 * from the model's hub meet in HandleServerMessage, which takes the instance lock and hands them
 * to Dispatch. Some cases write to the model at once, while others store a request or raise a flag
 * for the periodic update. The process order is not stored as such but derived from one selector
 * parameter and nine order parameters, so changing it means writing those parameters in a fixed
 * sequence.
 */
#include "link/CQuorvelQCClient.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "Quorvel.Command.Plugin.CopiedSnapshot.pb.h"
#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "core/CQuorvelModel.h"
#include "core/CQuorvelModelWithEngine.h"
#include "core/HubMux.h"
#include "link/QuorvelNetworkThread.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelClock.h"
#include "platform/settings/CQuorvelSettings.h"
#include "protocol/src/MessageHelpers.h"

namespace OSD = Quorvel::Interface::OSD;

namespace {

constexpr const char* kPortKey = "TCP_PORT_NR";
constexpr const char* kPortDescription = "TCP Port Number";
constexpr const char* kDawFeaturesKey = "DAW_FEATURES_SETTINGS";
constexpr const char* kUnknownKey = "UNKNOWN";

// Order entries by the value an order parameter holds: index k covers
// [k * 0.125 - 0.0625, k * 0.125 + 0.0625).
constexpr int32_t kEntryOfStep[9] = {8, 0, 1, 5, 2, 6, 3, 7, 4};

// Callers test std::isfinite first, because a NaN compares false with both bounds and would come
// out unchanged.
float Clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// Sizes the spectrum buffer. Configuration 0 needs no values, 3 and 6 need two channels, and any
// other number, known or not, counts as one channel.
int32_t ChannelCountOf(int32_t channelConfig) {
  switch (channelConfig) {
    case 0:
      return 0;
    case 3:
    case 6:
      return 2;
    default:
      return 1;
  }
}

// Entries 3, 5 and 6 of the order by the three positions of the selector.
void SetSelectorEntries(QuorvelProcessOrder& order, float selector) {
  // The limits lie midway between the positions 0, 0.5 and 1. Each branch writes 1, 2 and 3 once,
  // so an order that already held those three at these places stays free of duplicates.
  if (selector < 0.25f) {
    order[3] = 1, order[5] = 2, order[6] = 3;
  } else if (selector < 0.75f) {
    order[3] = 1, order[5] = 3, order[6] = 2;
  } else {
    order[3] = 2, order[5] = 1, order[6] = 3;
  }
}

}  // namespace

// The service exists before a side can attach, so Notify has somewhere to post from the first
// notification on.
CQuorvelQCClient::CQuorvelQCClient()
    : m_pUpdateService(Quorvel::OS::CreateAsyncService()), m_vFrame(static_cast<size_t>(kFrameBufferBytes)) {}

CQuorvelQCClient::~CQuorvelQCClient() {
  // No lock held here: the last unregistration joins the network thread, and
  // stopping the update service waits for an update running on the main queue.
  if (m_pNetworkClient != nullptr) {
    // The member stays set until the unregistration has returned, because OnDisconnected reads it
    // to decide on a restart. It is then cleared under the mutex.
    CQuorvelNetworkClient* client = m_pNetworkClient;
    UnregisterNetworkClient(client);
    std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
    m_pNetworkClient = nullptr;
  }
  // The hub handlers capture this, so they go before the service that runs this client's posted
  // work.
  m_upServerMessageRegistration.reset();
  m_upHostMessageRegistration.reset();
  Quorvel::OS::DestroyAsyncService(m_pUpdateService);
  m_pUpdateService = nullptr;
}

// ---- attachment -------------------------------------------------------------

void CQuorvelQCClient::OnObservableAttached(CQuorvelObservable* observable) {
  // An observable that is not a CQuorvelModel casts to null, so the side stays empty and no start
  // follows.
  AttachSide(m_pObservedModel, dynamic_cast<CQuorvelModel*>(observable));
}

void CQuorvelQCClient::OnControllableAttached(CQuorvelControllable* controllable) {
  AttachSide(m_pControlledModel, dynamic_cast<CQuorvelModel*>(controllable));
}

// Storing the side and testing both happen under one lock. With two first attachments, the earlier
// one sees the other side empty and only the later one starts. Attaching a side again while the
// other is set starts once more.
void CQuorvelQCClient::AttachSide(std::atomic<CQuorvelModel*>& side, CQuorvelModel* model) {
  bool start = false;
  CQuorvelNetworkClient* previous = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
    side.store(model);
    start = m_pObservedModel.load() != nullptr && m_pControlledModel.load() != nullptr;
    if (start) {
      // Runs before the network client exists, so the port and the send caches are ready when a
      // connection is made.
      Start();
      // A start forgets the network client of an earlier one.
      previous = std::exchange(m_pNetworkClient, nullptr);
    }
  }
  if (start) StartNetworkClient(previous);
}

void CQuorvelQCClient::StartNetworkClient(CQuorvelNetworkClient* previous) {
  // Outside the network mutex: the last unregistration joins the network
  // thread, and creation takes the registry's lifecycle lock first, as that
  // unregistration does. The network client of a start before a detach goes
  // first (its connection closes), so none is left calling back into this
  // client, and the new one dials afresh.
  if (previous != nullptr) UnregisterNetworkClient(previous);
  // Uses the port that ReadPortSetting settled during Start, so Start has to come first.
  CreateNetworkClient(m_iPort, kNetworkLoopbackHost, kNetworkClientLoopbackTcp, this, &m_pNetworkClient);
}

// Called by whichever side detaches first. The network client stays registered here; it goes at
// the next start or at destruction.
void CQuorvelQCClient::ReleaseHubRegistrations() {
  // Waits for a hub handler of this client running on the hub's thread.
  if (m_upServerMessageRegistration) m_upServerMessageRegistration->Release();
  if (m_upHostMessageRegistration) m_upHostMessageRegistration->Release();
  // From here HandleServerMessage turns network messages away, although the connection may still
  // be open.
  m_bStarted.store(false);
  m_bDescriptionSent = false;
}

// Only the first of the two detachments finds the other side set and releases the handlers. The
// release comes before the pointer is cleared, so a handler still running keeps its model.
void CQuorvelQCClient::OnObservableDetached() {
  // Held while the release waits for a running hub handler. Such a handler must therefore not wait
  // for the network mutex, or the two threads would block each other.
  std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
  if (m_pControlledModel.load() != nullptr) ReleaseHubRegistrations();
  m_pObservedModel.store(nullptr);
}

// Mirror of OnObservableDetached, so the sides may detach in either order.
void CQuorvelQCClient::OnControllableDetached() {
  std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
  if (m_pObservedModel.load() != nullptr) ReleaseHubRegistrations();
  m_pControlledModel.store(nullptr);
}

// Reads only the atomics and takes no lock, so a notifying thread is not held up by network work.
// The result is true even when a side is missing and nothing is posted.
bool CQuorvelQCClient::Notify(uint32_t changeBits) {
  if (m_pObservedModel.load() != nullptr && m_pControlledModel.load() != nullptr)
    Quorvel::OS::PostMainThreadEvent(m_pUpdateService, &CQuorvelQCClient::RunChangedValues,
                                     static_cast<int32_t>(changeBits), this);
  return true;
}

// The change bits pass through a signed argument and are cast back, which keeps the bit pattern,
// the highest bit included.
void CQuorvelQCClient::RunChangedValues(int32_t changeBits, void* context) {
  static_cast<CQuorvelQCClient*>(context)->SendChangedValues(static_cast<uint32_t>(changeBits));
}

// ---- start ------------------------------------------------------------------

int32_t CQuorvelQCClient::ReadPortSetting() {
  // Without a registry the current port stands, which is kDefaultPort unless an earlier start read
  // another.
  if (m_pSettings == nullptr) return m_iPort;
  // Registered once per registry; later starts find the first record.
  if (m_pSettings->GetProductSetting(kPortKey).m_sKey == kUnknownKey) {
    // State the client keeps, not a user option.
    CQuorvelSetting portSetting = MakeIntSetting(kPortKey, kPortDescription, m_iPort);
    portSetting.m_bHidden = true;
    m_pSettings->RegisterProductSetting(portSetting);
  }
  // Looked up again because the record may only just have been registered. If the key is still
  // unknown, the port is left alone.
  const CQuorvelSetting setting = m_pSettings->GetProductSetting(kPortKey);
  if (setting.m_sKey == kUnknownKey) return m_iPort;
  // A stored value that is no TCP port leaves the port as it was.
  const int32_t port = setting.GetInt();
  // For example, a stored 70000 on the first start leaves 3500 in place.
  if (port >= 1 && port <= 65535) m_iPort = port;
  return m_iPort;
}

// Runs under the network mutex with both sides set, which is what makes the dereference below
// valid. m_bStarted is set at the very end, so a hub message that arrives while the state is being
// reset is refused.
void CQuorvelQCClient::Start() {
  CQuorvelModel& model = *m_pControlledModel.load();
  ++m_iStartCount;
  m_bUpdatesPaused = false;
  m_iResumeTimeMs = 0;
  m_pConnection = nullptr;
  m_iSentTrackNumber = -1;
  m_iSentTrackNumberSource = 2;

  // These counts are taken once per start. The parameter count is the upper bound the message
  // handlers check ids against, so it has to be read before messages are let in.
  m_iParameterCount = model.GetParameterCount();
  m_iMeterCount = model.GetNumMeterValues();
  m_iDawParameterCount = model.GetDawParameterCount();
  m_iTrackNameRequestSeen = 0;
  m_iSentSelection = -1;

  m_pSettings = model.GetSettings();
  ReadPortSetting();
  m_bUpdatePending = false;

  // A negative slot count becomes 0; cast to size_t as it is, it would ask for a huge allocation.
  const size_t subPlugins = static_cast<size_t>(std::max(model.GetNumSubPluginSlots(), 0));
  m_vSentSubPluginIds.assign(subPlugins, {});
  m_vSentPageTables.assign(subPlugins, {});
  m_vSentLoaded.assign(subPlugins, false);
  m_vSentSidechain.assign(subPlugins, false);
  // This vector and the two display vectors below keep equal lengths, so an index checked against
  // one is valid for the others.
  m_vDisplayRequestSizes.assign(subPlugins, 0);
  m_vvDisplayRequestPoints.assign(subPlugins, {});
  m_vvDisplayValues.assign(subPlugins, {});
  m_vSentParameters.assign(static_cast<size_t>(std::max(m_iParameterCount, 0)), 0.0f);
  m_vSentDawValues.assign(static_cast<size_t>(std::max(m_iDawParameterCount, 0)), 0.0f);
  m_vSentMeters.assign(static_cast<size_t>(std::max(m_iMeterCount, 0)), 0.0f);
  // Reads the observed model, which the caller has already stored.
  m_SentProcessOrder = ComputeProcessOrder();
  m_bSpectrumPending = false;
  m_iCurrentSpectrumConfig = 0;

  // The placeholder of an unregistered key reads -1: every feature passes.
  int32_t allowed = -1;
  if (m_pSettings != nullptr) allowed = m_pSettings->GetPlatformGroupSetting(kDawFeaturesKey).GetInt();
  // The setting can only take features away: 6 & 2 leaves 2, while -1 has each bit set and leaves
  // 6.
  m_iEnabledDawFeatures = model.GetDawFeatures() & allowed;
  model.SetDawFeatureMask(m_iEnabledDawFeatures);

  // A registration released by a detach stays held, so a second start does
  // not register the handlers again.
  if (m_upServerMessageRegistration == nullptr) {
    // Captures this, so the registration must not outlive the client. A null message counts as not
    // handled.
    m_upServerMessageRegistration = model.RegisterHandler([this](HubMessage* message, CQuorvelModel* owner) {
      return message != nullptr && HandleServerMessage(*message, owner);
    });
    m_upHostMessageRegistration = model.RegisterHandler(
        [this](HubMessage* message, CQuorvelModel* owner) { return OnHubMessageForHost(message, owner); });
  }

  // The network client follows (StartNetworkClient), created and started
  // under the network mutex, so no delivery meets it unstarted.
  m_bStarted.store(true);
}

// ---- connection -------------------------------------------------------------

void CQuorvelQCClient::OnConnected(CQuorvelNetworkConnection* connection) {
  m_pConnection = connection;
  if (CQuorvelModel* model = m_pControlledModel.load()) {
    // The caller already holds the network mutex, so taking the instance lock here keeps the lock
    // order.
    std::lock_guard<std::recursive_mutex> instance(model->GetHandlerMutex());
    model->SetCompanionConnected(true);
  }
  m_bConnected = true;
}

void CQuorvelQCClient::OnDisconnected(CQuorvelNetworkConnection*) {
  m_pConnection = nullptr;
  m_iTrackNumberRequestSeen = 0;
  m_iTrackNameRequestSeen = 0;
  if (CQuorvelModel* model = m_pControlledModel.load()) {
    std::lock_guard<std::recursive_mutex> instance(model->GetHandlerMutex());
    model->SetCompanionConnected(false);
  }
  // A client being closed is not started again.
  if (m_pNetworkClient != nullptr && m_pNetworkClient->IsAlive()) m_pNetworkClient->Start(this);
  m_bConnected = false;
  // The full description is due once per connection, so the next connection has to find this flag
  // cleared.
  m_bDescriptionSent = false;
}

// The protocol belongs to the connection and comes back through DestroyProtocol; m_pProtocol
// merely remembers the latest one.
IQuorvelNetworkProtocol* CQuorvelQCClient::CreateProtocol() {
  m_pProtocol = new CQuorvelQCProtoBufProtocolClient(this, m_pControlledModel.load());
  return m_pProtocol;
}

void CQuorvelQCClient::DestroyProtocol(IQuorvelNetworkProtocol* protocol) {
  auto* framing = dynamic_cast<CQuorvelQCProtoBufProtocolClient*>(protocol);
  // An older protocol may be destroyed after a newer one was created, so the pointer is cleared
  // only on a match. A protocol of another type casts to null, and deleting null does nothing.
  if (framing == m_pProtocol) m_pProtocol = nullptr;
  delete framing;
}

// ---- server messages --------------------------------------------------------

bool CQuorvelQCClient::HandleServerMessage(HubMessage& message, void*) {
  // A null payload and a payload of another type both give null here, so one test covers them.
  const auto* server = dynamic_cast<const OSD::ServerMsg*>(HubMessagePayload(&message));
  if (server == nullptr || !m_bStarted.load()) return false;
  // Inside the network mutex on the network road, inside the instance lock on
  // the hub's: both end up network mutex, then instance lock.
  CQuorvelModel* model = m_pControlledModel.load();
  // The pointer is loaded once and checked, since a detachment on another thread can clear it at
  // any time.
  if (model == nullptr) return false;
  // The mutex is recursive, so the hub's thread can take it again while already holding it.
  std::lock_guard<std::recursive_mutex> instance(model->GetHandlerMutex());
  Dispatch(*server, *model);
  return true;
}

// Runs under the instance lock taken by HandleServerMessage. An unset or unknown case changes
// nothing, yet the message still counts as handled.
void CQuorvelQCClient::Dispatch(const OSD::ServerMsg& message, CQuorvelModel& model) {
  switch (message.msg_case()) {
    case OSD::ServerMsg::kParameter:
      HandleParameter(message.parameter(), model);
      break;
    case OSD::ServerMsg::kDawParameter:
      // An infinite value is dropped here rather than clamped to 1, whereas a finite 1.7 becomes
      // 1.
      if (!std::isfinite(message.daw_parameter().value())) break;
      model.SetDawParameterValue(message.daw_parameter().id(), kSourceUser, 0,
                                 Clamp01(message.daw_parameter().value()));
      break;
    case OSD::ServerMsg::kParameters:
      HandleParameters(message.parameters(), model);
      break;
    case OSD::ServerMsg::kFaderTouched: {
      const OSD::FaderTouched& fader = message.fader_touched();
      if (fader.id() < 0 || fader.id() >= m_iParameterCount) break;
      if (fader.touched()) {
        // Checked before the gesture begins, so a refused touch leaves none open. A release
        // carries no value that is used and needs no such check.
        if (!std::isfinite(fader.value())) break;
        model.BeginParameterEdit(fader.id());
        model.SetParameterValueClamped(fader.id(), fader.type(), kSourceUser, fader.value());
      } else {
        model.EndParameterEdit(fader.id());
      }
      break;
    }
    case OSD::ServerMsg::kDawFaderTouched: {
      const OSD::DawFaderTouched& fader = message.daw_fader_touched();
      if (fader.id() < 0 || fader.id() >= m_iParameterCount || !std::isfinite(fader.value())) break;
      // The third argument tells the phase: 1 for a touch, 2 for a release, and 0 for the plain
      // change in the kDawParameter case.
      model.SetDawParameterValue(fader.id(), kSourceUser, fader.touched() ? 1 : 2, Clamp01(fader.value()));
      break;
    }
    case OSD::ServerMsg::kSelect:
      model.SetSelect(message.select().select() ? 1 : 0, kSourceUser);
      break;
    case OSD::ServerMsg::kAskNextTrackNumberResponse:
      model.SetTrackNumber(message.ask_next_track_number_response().id(), kSourceCompanion);
      m_iSentTrackNumber = -1;
      break;
    case OSD::ServerMsg::kRequestTrackNumberResponse:
      // This answer is entered as a user's change and closes the request. The case above records
      // the companion as the source and leaves the request state alone.
      model.SetTrackNumber(message.request_track_number_response().id(), kSourceUser);
      model.SetTrackNumberRequest(0);
      m_iSentTrackNumber = -1;
      break;
    case OSD::ServerMsg::kTrackNumberReleased:
      HandleTrackNumberReleased(model);
      break;
    case OSD::ServerMsg::kTrackName:
      model.SetTrackName(message.track_name().track_name(), kSourceUser);
      model.SetTrackNameSource(kSourceUser);
      model.SetTrackNameRequest(0);
      break;
    case OSD::ServerMsg::kTrackColor: {
      const OSD::TrackColor& colour = message.track_color();
      // The colour's source comes from the message, whereas a track name is always entered with
      // kSourceUser.
      model.SetTrackColour(colour.track_color(), colour.track_color_source());
      model.SetTrackColourSource(colour.track_color_source());
      model.SetTrackColourRequest(0);
      break;
    }
    case OSD::ServerMsg::kRequestDisplayData:
      HandleRequestDisplayData(message.request_display_data(), model);
      break;
    case OSD::ServerMsg::kRequestFftData:
      HandleRequestFFTData(message.request_fft_data());
      break;
    case OSD::ServerMsg::kSetSubPlugin: {
      // Values not retained: the page table's own go to the plug-in, which
      // only the engine model's load does (SetSubPlugin's option flag is the
      // chain's notice of a position made unavailable, not a reset).
      const OSD::SetSubPlugin& load = message.set_sub_plugin();
      // The engine model takes the inverse of the message's flag. Other models have no such
      // argument, so there the flag has no effect.
      if (auto* engineModel = dynamic_cast<CQuorvelModelWithEngine*>(&model))
        engineModel->LoadSubPlugin(load.plugin_id(), load.page_table_name(), load.sub_plugin_index(),
                                   !load.retain_values(), false);
      else
        model.SetSubPlugin(load.plugin_id(), load.page_table_name(), load.sub_plugin_index());
      break;
    }
    case OSD::ServerMsg::kFavourite:
      model.SetFavouriteTrack(message.favourite().favourite());
      break;
    case OSD::ServerMsg::kLimitedFavourites: {
      const auto& uuids = message.limited_favourites().uuids();
      model.SetFavouriteLimitedTracks(std::vector<std::string>(uuids.begin(), uuids.end()));
      break;
    }
    case OSD::ServerMsg::kMainOutVolume:
      model.SetMainOutVolumeSelected(message.main_out_volume().selected());
      model.SetMainOutVolumeUuid(message.main_out_volume().uuid());
      break;
    case OSD::ServerMsg::kChangeOrder:
      HandleChangeOrder(message.change_order(), model);
      break;
    case OSD::ServerMsg::kPresetOp: {
      auto envelope = std::make_unique<Quorvel::Protocol::Envelope>(Quorvel::Protocol::MakeEnvelope(message.preset_op()));
      // Ownership of the envelope moves into hubMessage. If the model has no hub, it is freed at
      // the end of this case.
      HubMessage hubMessage(std::unique_ptr<google::protobuf::Message>(envelope.release()));
      if (CQuorvelModelHub* hub = model.GetHub()) hub->PostOrDispatch(&hubMessage, 1);
      break;
    }
    case OSD::ServerMsg::kMultiState: {
      // An index beyond the state slots would overrun the model's list.
      const int32_t slot = message.multi_state().state();
      if (slot >= 0 && slot < model.GetSlotCount()) model.SwitchToStateSlot(slot);
      break;
    }
    case OSD::ServerMsg::kSetting:
      if (m_pSettings != nullptr) m_pSettings->SaveAllPreferences();
      break;
    case OSD::ServerMsg::kUndoRedo: {
      const int64_t steps = message.undo_redo().steps();
      // The sign picks the direction and the magnitude the count: -3 undoes three steps, 2 redoes
      // two, and 0 does nothing.
      if (steps < 0) model.Undo(static_cast<uint32_t>(-steps));
      else if (steps > 0) model.Redo(static_cast<uint32_t>(steps));
      break;
    }
    case OSD::ServerMsg::kPluginVisible:
      m_bPluginVisible = message.plugin_visible().visible();
      break;
    case OSD::ServerMsg::kSaveToMultiState: {
      const int32_t slot = message.save_to_multi_state().state_to();
      if (slot >= 0 && slot < model.GetSlotCount()) model.CopyCurrentStateToSlot(slot);
      break;
    }
    case OSD::ServerMsg::kSetSubSystemCollection:
      model.SetSubSystemCollection(message.set_sub_system_collection().sub_system_collection());
      break;
    case OSD::ServerMsg::kSubPluginVisible:
      model.SetSubPluginVisible(message.sub_plugin_visible().sub_plugin_index());
      break;
    case OSD::ServerMsg::kSetDefaultPreset:
      model.SetDefaultPreset(message.set_default_preset().uuid());
      break;
    case OSD::ServerMsg::kCopySnapshot:
      HandleCopySnapshot(model);
      break;
    case OSD::ServerMsg::kPasteSnapshot:
      model.PasteSnapshot();
      break;
    case OSD::ServerMsg::kUpdateTrackInfo:
      // Only flags are raised, because this can run on the hub's thread while frames are built on
      // the main queue under the network mutex.
      m_bResendTrackColour = m_bResendTrackName = m_bResendTrackNumber = true;
      m_bUpdatePending = true;
      break;
    default:  // track_number and cases this client does not know
      break;
  }
}

// Wraps a single write in a complete gesture. The index is tested before the gesture begins, so
// callers may pass one that is too high and nothing happens.
void CQuorvelQCClient::SetInEditGesture(CQuorvelModel& model, int32_t index, float value) {
  if (index < 0 || index >= m_iParameterCount) return;
  model.BeginParameterEdit(index);
  model.SetParameterValue(index, kSourceUser, value);
  model.EndParameterEdit(index);
}

void CQuorvelQCClient::HandleParameter(const OSD::Parameter& message, CQuorvelModel& model) {
  // Values that are not finite would reach the engine as they are.
  if (message.id() < 0 || message.id() >= m_iParameterCount || !std::isfinite(message.value())) return;
  model.SetParameterValueClamped(message.id(), message.type(), kSourceUser, message.value());
  // Moving the selector also rewrites the nine order parameters, so that they agree with the
  // arrangement it stands for.
  if (message.id() == kOrderSelectorParameter) ApplySelector(message.value(), model);
}

void CQuorvelQCClient::HandleParameters(const OSD::Parameters& message, CQuorvelModel& model) {
  for (const OSD::Parameters::Value& entry : message.values()) {
    // A bad entry is skipped and the rest of the batch still applies. Ids that are too high are
    // stopped in SetInEditGesture.
    if (entry.id() < 0 || !std::isfinite(entry.value())) continue;
    SetInEditGesture(model, entry.id(), entry.value());
    // Entries apply in message order, so order parameters listed after the selector replace what
    // it writes here.
    if (entry.id() == kOrderSelectorParameter) ApplySelector(entry.value(), model);
  }
}

void CQuorvelQCClient::ApplySelector(float selectorValue, CQuorvelModel& model) {
  // Starts from the default order rather than the current one, so earlier single moves are dropped
  // when the selector is used.
  QuorvelProcessOrder order = DefaultProcessOrder();
  SetSelectorEntries(order, selectorValue);
  WriteOrderParameters(order, model);
}

void CQuorvelQCClient::WriteOrderParameters(const QuorvelProcessOrder& order, CQuorvelModel& model) {
  // Writes parameters 120 to 128. The order should be valid, since an entry outside 0 to 8 would
  // be written as -1.
  for (int32_t i = 0; i < 9; ++i) SetInEditGesture(model, kFirstOrderParameter + i, OrderEntryToValue(order[i]));
}

void CQuorvelQCClient::HandleTrackNumberReleased(CQuorvelModel& model) {
  if (model.GetTrackNumberSource() == kSourceHost) {
    m_iSentTrackNumber = -1;
    // A number set by the host is kept and only the update is held: released at 10000 ms, it
    // resumes at 10500 ms.
    m_iResumeTimeMs = QuorvelClock::NowMs() + kTrackReleasePauseMs;
    m_bUpdatesPaused = true;
    m_bUpdatePending = true;
  } else {
    // The number becomes -1, so the remembered one must be something else for the difference to
    // show; hence the -2 below.
    model.SetTrackNumber(-1, kSourceCompanion);
    model.SetTrackNumberSource(kSourceCompanion);
    m_iSentTrackNumber = -2;  // the next comparison reports the number again
  }
  model.SetTrackNumberRequest(0);
}

void CQuorvelQCClient::HandleRequestDisplayData(const OSD::RequestDisplayData& message, CQuorvelModel& model) {
  const int32_t count = message.values_size();
  // A request that is too large is refused whole, not shortened, and the previous request for that
  // slot stays in force.
  if (count < 1 || count > kMaxDisplayPoints) return;
  const int32_t index = message.sub_plugin_index();
  // The vectors were sized at the start while the model is asked now, so the smaller count is the
  // bound: 9 slots now and 8 then allow indices 0 to 7.
  const int32_t known = std::min(model.GetNumSubPluginSlots(), static_cast<int32_t>(m_vDisplayRequestSizes.size()));
  if (index < 0 || index >= known) return;
  const size_t at = static_cast<size_t>(index);
  m_vDisplayRequestSizes[at] = count;
  m_vvDisplayRequestPoints[at].assign(message.values().begin(), message.values().end());
  // The value buffer gets the same length as the point list, one value for each requested point.
  m_vvDisplayValues[at].resize(static_cast<size_t>(count));
  m_bDisplayDataDirty = true;
}

void CQuorvelQCClient::HandleRequestFFTData(const OSD::RequestFFTData& message) {
  // The limit below counts at least one channel, so configuration 0 cannot store an unbounded
  // count. The product is formed in 64 bits, where a large 32-bit count times two cannot overflow.
  const int32_t channels = ChannelCountOf(message.channel_config());
  // A count below zero, or more values than one frame carries, is refused.
  if (message.num_values() < 0 ||
      static_cast<int64_t>(message.num_values()) * std::max(channels, 1) > kMaxSpectrumValues)
    return;
  m_SpectrumRequest.valuesPerChannel = message.num_values();
  m_SpectrumRequest.channelConfig = message.channel_config();
  m_SpectrumRequest.blockSize = message.fft_block_size();
  m_SpectrumRequest.windowFunction = message.window_function();
  m_SpectrumRequest.smoothSize = message.smooth_size();
  m_SpectrumRequest.attackFraction = message.time_avg_attack_fract();
  m_SpectrumRequest.releaseTime = message.time_avg_release();
  // The range is fixed and not taken from the message.
  m_SpectrumRequest.lowestFrequency = 20.0f;
  m_SpectrumRequest.highestFrequency = 20000.0f;
  // For example, 512 values with configuration 3 give 1024 floats, while configuration 0 empties
  // the buffer.
  m_vSpectrumBuffer.resize(static_cast<size_t>(message.num_values()) * static_cast<size_t>(channels));
  // Going from a running configuration to 0 is marked as well, so that the change is noticed. Only
  // 0 following 0 leaves the flag as it was.
  if (m_iCurrentSpectrumConfig != 0 || message.channel_config() != 0) m_bSpectrumPending = true;
}

void CQuorvelQCClient::HandleChangeOrder(const OSD::ChangeOrder& message, CQuorvelModel& model) {
  // A position outside the nine entries would move entries beyond the order.
  if (message.position() < 0 || message.position() > 8) return;
  // A slot that is not in the current order (or a result that is no valid
  // order) writes the default order and resets the selector, as the
  // handling of the message has it; it does not leave the order unchanged.
  WriteOrderParameters(MoveInProcessOrder(message.position(), message.sub_plugin_index()), model);
  // Needed for the move to count: ComputeProcessOrder reads the nine parameters only while the
  // selector is at its default. Written directly, not through HandleParameter, because
  // ApplySelector would overwrite the order just stored.
  SetInEditGesture(model, kOrderSelectorParameter, model.GetParameterDefault(kOrderSelectorParameter));
}

void CQuorvelQCClient::HandleCopySnapshot(CQuorvelModel& model) {
  // The snapshot is put on the clipboard before the broadcast, so whoever is told about it can
  // find it there.
  model.CopySnapshotToClipboard();
  BroadcastHubMessage(Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::CopiedSnapshot()));
  m_bCopySnapshotResponsePending = true;
}

// ---- process order ----------------------------------------------------------

float CQuorvelQCClient::OrderEntryToValue(int32_t entry) {
  // Entry 5 sits at step 3 and gives 0.375.
  for (int32_t step = 0; step < 9; ++step)
    if (kEntryOfStep[step] == entry) return 0.125f * static_cast<float>(step);
  // Lies outside the range 0 to 1, so it cannot be confused with the value of a real entry.
  return -1.0f;
}

int32_t CQuorvelQCClient::OrderValueToEntry(float value) {
  // Counts the half-step limits the value has reached: 0.375 passes 0.0625, 0.1875 and 0.3125 but
  // not 0.4375, so step 3 gives entry 5. Anything below 0.0625, negative values included, gives
  // entry 8, and anything from 0.9375 up gives entry 4.
  int32_t step = 0;
  while (step < 8 && value >= 0.0625f + 0.125f * static_cast<float>(step)) ++step;
  return kEntryOfStep[step];
}

QuorvelProcessOrder CQuorvelQCClient::DefaultProcessOrder() const {
  QuorvelProcessOrder order{};
  // Without an observed model each place reads 0 and becomes entry 8, which is not a valid order.
  CQuorvelModel* model = m_pObservedModel.load();
  for (int32_t i = 0; i < 9; ++i)
    order[i] = OrderValueToEntry(model != nullptr ? model->GetParameterDefault(kFirstOrderParameter + i) : 0.0f);
  return order;
}

QuorvelProcessOrder CQuorvelQCClient::ComputeProcessOrder() const {
  CQuorvelModel* model = m_pObservedModel.load();
  QuorvelProcessOrder order = DefaultProcessOrder();
  if (model == nullptr) return order;
  // Splits the selector's range into thirds: 0.2 gives 0, 0.4 gives 0.5, and 1.0 gives 1.5, which
  // the clamp brings back to 1.
  const float selector =
      std::clamp(0.5f * std::floor(3.0f * model->GetParameterValue(kOrderSelectorParameter, kSourceHost)), 0.0f, 1.0f);
  SetSelectorEntries(order, selector);
  // At its default the selector has no say and the nine parameters replace the whole order,
  // including the three entries just set. The tolerance absorbs float rounding.
  if (std::fabs(selector - model->GetParameterDefault(kOrderSelectorParameter)) < 0.0001f) {
    for (int32_t i = 0; i < 9; ++i) {
      const float value = model->GetParameterValue(kFirstOrderParameter + i, kSourceHost);
      // Undoes OrderEntryToValue: a stored 0.5 gives floor(4.5) = 4, back to 0.5 and entry 2. A
      // stored 1.0 gives 9 steps, or 1.125, so the clamp is needed to land on the last step.
      order[i] = OrderValueToEntry(std::clamp(0.125f * std::floor(9.0f * value), 0.0f, 1.0f));
    }
  }
  return order;
}

// With nine places and nine slots to find, finding each slot also rules out duplicates.
bool CQuorvelQCClient::IsValidProcessOrder(const QuorvelProcessOrder& order) {
  for (int32_t slot = 0; slot < 9; ++slot)
    if (std::find(order.begin(), order.end(), slot) == order.end()) return false;
  return true;
}

QuorvelProcessOrder CQuorvelQCClient::MoveInProcessOrder(int32_t position, int32_t slot) const {
  // Keeps the iterators below inside the array for callers that have not checked the position
  // themselves.
  if (position < 0 || position > 8) return DefaultProcessOrder();
  QuorvelProcessOrder order = ComputeProcessOrder();
  const auto found = std::find(order.begin(), order.end(), slot);
  if (found == order.end()) return DefaultProcessOrder();
  const int32_t k = static_cast<int32_t>(found - order.begin());
  // Moving later shifts the entries between one place forward: in 8, 0, 1, 5, taking slot 0 to
  // position 3 gives 8, 1, 5, 0. Moving earlier shifts them back: taking slot 5 to position 1
  // gives 8, 5, 0, 1. At the same position nothing moves.
  if (k < position)
    std::rotate(order.begin() + k, order.begin() + k + 1, order.begin() + position + 1);
  else if (k > position)
    std::rotate(order.begin() + position, order.begin() + k, order.begin() + k + 1);
  order[position] = slot;
  // A move keeps the same set of entries, so this fails when the order it started from had
  // duplicates, for example two order parameters holding the same value.
  return IsValidProcessOrder(order) ? order : DefaultProcessOrder();
}
