// What the companion client tells the application: the description once per
// connection, then only what changed since it was last sent.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Interface.Hub.pb.h"
#include "Quorvel.Interface.OSD.pb.h"
#include "core/CQuorvelModel.h"
#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "core/Project.h"
#include "engine/CQuorvelEngine.h"
#include "link/CQuorvelQCClient.h"
#include "link/QuorvelClientMessages.h"
#include "link/QuorvelNetworkThread.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelClock.h"
#include "presets/PresetRecord.h"
#include "protocol/src/MessageHelpers.h"

namespace OSD = Quorvel::Interface::OSD;
using Quorvel::Data::LegacyPreset::PluginPresetList;

namespace {

// The parameter with this name is kept from the client: SendParameter refuses it, and the loop
// over DAW values in the full description skips its index.
constexpr const char* kChangeCounterName = "Internal Change Counter";
// Smallest difference that counts as a change in Moved. From 0.5, a step to 0.5000005 is ignored
// and a step to 0.50001 is sent.
constexpr float kValueChange = 1e-6f;
// Bits of the changeBits mask given to SendChangedValues. They combine: 0x1001 means that both the
// parameters and the preset list changed.
constexpr uint32_t kChangeParameters = 0x1;
constexpr uint32_t kChangePresetList = 0x1000;
constexpr uint32_t kChangeDawValues = 0x200000;
// Counts the runs of SendChangedValues that got the network mutex, including those that then
// return early for want of a model or a connection.
std::atomic<int64_t> g_iChangedValuesRuns{0};

// The host whose track numbers come through OSC.
constexpr int32_t kHostWithOscTrackNumbers = 11;

// The process's preset lists: this bundle's instances write their own under
// the empty key (the last writer wins), lists from the hub under their id.
struct PresetListRegistry {
  // Guards lists. Hub messages write to the map while SendPresetList reads all of it, so both take
  // this lock.
  std::mutex mutex;
  std::map<std::string, PluginPresetList> lists;
};
// Built on first use and then shared by every instance in the process.
PresetListRegistry& Registry() {
  static PresetListRegistry registry;
  return registry;
}

// Written as "not less than" so that a NaN on either side counts as a change; every comparison
// with NaN is false.
bool Moved(float sent, float now) { return !(std::fabs(now - sent) < kValueChange); }

std::string HostBundleVersion() { return CQuorvelOS().provider->GetHostBundleVersion(); }

// The model's undo position and size; the model throws while the current
// state slot has no history.
std::pair<int32_t, int32_t> UndoState(const CQuorvelModel& model) {
  // Callers compare this pair with the last one sent, so a slot without history reports {-1, 0}
  // once and then stays quiet until a history appears.
  try {
    return {model.GetUndoPosition(), model.GetUndoHistorySize()};
  } catch (const std::exception&) {
    return {-1, 0};
  }
}

}  // namespace

int64_t CQuorvelQCClient::ChangedValuesRunCount() { return g_iChangedValuesRuns.load(); }

// Sends the first frameSize bytes of m_vFrame. Callers pass an encoder's result straight in, so
// each frame leaves before the next one is encoded over it.
void CQuorvelQCClient::Send(uint32_t frameSize) {
  // A size of zero means that the encoder produced no frame; it is dropped without an error.
  if (frameSize == 0 || m_pNetworkClient == nullptr || m_pConnection == nullptr) return;
  m_pNetworkClient->SendData(m_pConnection, m_vFrame.data(), static_cast<int32_t>(frameSize));
}

// ---- parameters and DAW values ---------------------------------------------

bool CQuorvelQCClient::SendParameter(CQuorvelModel& model, int32_t index) {
  // The false result tells callers that nothing went out, so they don't mark the display data for
  // this parameter. Its stored value isn't touched either.
  if (model.GetParameterName(index, 1000) == kChangeCounterName) return false;
  const float value = model.GetParameterValue(index, kSourceHost);
  // Zero steps tells the client that the parameter is continuous.
  const int32_t steps = model.IsParameterStepped(index) ? model.GetParameterSteps(index) : 0;
  Send(EncodeParamEx(Frame(), index, model.GetParameterName(index, 32).c_str(),
                     model.GetParameterLabel(index, 16).c_str(), model.GetParameterDisplay(index, 32).c_str(), steps,
                     value));
  // Later runs of SendChangedValues measure change from this value, so it has to be the same one
  // that was encoded.
  m_vSentParameters[static_cast<size_t>(index)] = value;
  return true;
}

// Sends without comparing, for cases where the client needs everything again, such as a new
// sub-plug-in in a slot. One parameter sent is enough to mark the display data.
void CQuorvelQCClient::SendAllParameters(CQuorvelModel& model) {
  for (int32_t i = 0; i < m_iParameterCount; ++i)
    if (SendParameter(model, i)) m_bDisplayDataDirty = true;
}

// Also sends without comparing, and stores each value so that the next SendChangedValues doesn't
// repeat it.
void CQuorvelQCClient::SendAllDawValues(CQuorvelModel& model) {
  for (int32_t i = 0; i < m_iDawParameterCount; ++i) {
    const float value = model.GetDawParameterValue(i, kSourceHost);
    Send(EncodeDawParameter(Frame(), i, 0, value));
    m_vSentDawValues[static_cast<size_t>(i)] = value;
  }
}

// Handles a change notification from the model. Parameter and DAW values go out at once; the
// remaining fields are only marked, and SendComparisons finds them at the next tick.
void CQuorvelQCClient::SendChangedValues(uint32_t changeBits) {
  // A notification may run here under the instance lock (a server message or
  // a hub handler changed the model): never wait for the network mutex then.
  std::unique_lock<std::recursive_mutex> network(QuorvelNetworkMutex(), std::try_to_lock);
  if (!network.owns_lock()) {
    // The update is marked now: a notification without bits of its own
    // leaves nothing to replay at the next tick.
    if (m_pControlledModel.load() != nullptr && m_pObservedModel.load() != nullptr) m_bUpdatePending = true;
    // Bits of several missed notifications add up: 0x1 and then 0x200000 leave 0x200001, which
    // SendPluginDescription replays in a single call.
    m_uDeferredChanges.fetch_or(changeBits);
    return;
  }
  g_iChangedValuesRuns.fetch_add(1);
  CQuorvelModel* model = m_pControlledModel.load();
  if (model == nullptr || m_pObservedModel.load() == nullptr) return;
  // Set before the connection is checked, so the mark outlasts a time without a connection.
  m_bUpdatePending = true;
  // The bits can be dropped here, because the full description reads the values and the preset
  // list afresh from the model once the client is connected.
  if (!m_bStarted.load() || !m_bConnected) return;
  // Lock order is the network mutex first and the instance lock second, as in
  // SendPluginDescription. A caller that already holds the instance lock is why the network mutex
  // is only tried above.
  std::lock_guard<std::recursive_mutex> instance(model->GetHandlerMutex());
  if ((changeBits & kChangeParameters) != 0) {
    // The smaller count keeps the loop inside both the client's own arrays and the model, should
    // the model now have fewer parameters.
    const int32_t count = std::min(m_iParameterCount, model->GetParameterCount());
    for (int32_t i = 0; i < count; ++i) {
      if (!Moved(m_vSentParameters[static_cast<size_t>(i)], model->GetParameterValue(i, kSourceHost))) continue;
      // A hidden plug-in still sends its parameters, but its curves aren't recomputed for them.
      if (SendParameter(*model, i) && m_bPluginVisible) m_bDisplayDataDirty = true;
    }
  }
  if ((changeBits & kChangeDawValues) != 0) {
    const int32_t count = std::min(m_iDawParameterCount, model->GetDawParameterCount());
    for (int32_t i = 0; i < count; ++i) {
      const float value = model->GetDawParameterValue(i, kSourceHost);
      // DAW values are compared exactly, without the tolerance used for parameters, so even a step
      // of 1e-7 is sent.
      if (value == m_vSentDawValues[static_cast<size_t>(i)]) continue;
      Send(EncodeDawParameter(Frame(), i, 0, value));
      m_vSentDawValues[static_cast<size_t>(i)] = value;
      if (m_bPluginVisible) m_bDisplayDataDirty = true;
    }
  }
  // Only marked here. SendComparisons sends the list, and it will run because m_bUpdatePending was
  // set above.
  if ((changeBits & kChangePresetList) != 0) m_bPresetListPending = true;
}

// ---- meters, track number, sub-plug-ins -------------------------------------

void CQuorvelQCClient::SendMeters(CQuorvelModel& model) {
  // Within the smaller of the model's list and the count taken at the start.
  const std::vector<float>& meters = model.GetMeterValueArray();
  const size_t meterCount = std::min(meters.size(), m_vSentMeters.size());
  bool moved = false;
  for (size_t i = 0; i < meterCount; ++i) {
    // The stored value stays put on a small move, so slow drift still adds up. From 0.5 in steps
    // of 4e-7, the third tick is 1.2e-6 away and counts as moved.
    if (!Moved(m_vSentMeters[i], meters[i])) continue;
    m_vSentMeters[i] = meters[i];
    moved = true;
  }
  // One moved meter sends the whole array, labelled with the track number last sent. That is why
  // the description sends the track number before the meters.
  if (moved) Send(EncodeMeter(Frame(), m_iSentTrackNumber, m_vSentMeters));

  const std::vector<float>& dawMeters = model.GetDawMeterValues();
  // The DAW meter count follows the model at each call. New entries start at 0, so an added meter
  // that reads 0 causes no message by itself.
  m_vSentDawMeters.resize(dawMeters.size(), 0.0f);
  moved = false;
  for (size_t i = 0; i < dawMeters.size(); ++i) {
    if (!Moved(m_vSentDawMeters[i], dawMeters[i])) continue;
    m_vSentDawMeters[i] = dawMeters[i];
    moved = true;
  }
  if (moved) Send(EncodeDawMeter(Frame(), m_iSentTrackNumber, m_vSentDawMeters));
}

// Stores number and source together, since a change in either one makes SendComparisons call this
// again.
void CQuorvelQCClient::SendTrackNumber(CQuorvelModel& model) {
  m_iSentTrackNumber = model.GetCurrentTrackNumber();
  m_iSentTrackNumberSource = model.GetTrackNumberSource();
  Send(EncodeTrackNumber(Frame(), m_iSentTrackNumber, m_iSentTrackNumberSource));
  // With the companion as source and no number yet (-1), the client is asked to hand out the next
  // one.
  if (m_iSentTrackNumber == -1 && m_iSentTrackNumberSource == kSourceCompanion) Send(EncodeAskNextTrackNumber(Frame()));
}

// Sends the plug-in id and page table of one slot, with the status the model gives for that pair.
// Both strings are stored first, and the frame is encoded from the stored copies.
void CQuorvelQCClient::SendSubPlugin(CQuorvelModel& model, int32_t index) {
  const size_t at = static_cast<size_t>(index);
  m_vSentSubPluginIds[at] = model.GetSlotPluginId(index);
  m_vSentPageTables[at] = model.GetSlotPageTable(index);
  Send(EncodeSetSubPlugin(Frame(), m_vSentSubPluginIds[at].c_str(), index, m_vSentPageTables[at].c_str(),
                         model.GetSubPluginStatus(m_vSentSubPluginIds[at], m_vSentPageTables[at])));
}

// ---- the description --------------------------------------------------------

void CQuorvelQCClient::SendFullDescription() {
  // Not checked for null: SendPluginDescription has done so, and it holds the network mutex and
  // the instance lock during this call.
  CQuorvelModel& model = *m_pObservedModel.load();
  const Quorvel::ModuleConstants& module = Quorvel::CurrentModule();
  // Takes characters five to eight of the stored id text: "ABCDEFGH" would give "EFGH". The text
  // must therefore have at least eight characters.
  Send(EncodePluginMetadata(Frame(), std::string(module.storedIdText + 4, 4), module.productName,
                            Quorvel::kBuildVersionText, Quorvel::kBuildVersionLongText,
                            Quorvel::GetPluginFormatType()));
  // The model's full capability mask, once per connection: the comparisons
  // of each tick have no DAWFeatures, so a later change goes out with the
  // next connection's description.
  Send(EncodeDAWFeatures(Frame(), model.GetDawFeatures()));
  // From here on values are stored in their m_...Sent members as they go out. These are the
  // baseline for SendComparisons, so a field sent without being stored would be sent again or
  // missed later.
  m_iSentHostId = model.GetHostId();
  Send(EncodeHost(Frame(), m_iSentHostId, HostBundleVersion().c_str()));
  m_iSentInputs = model.GetNumInputs();
  m_iSentOutputs = model.GetNumOutputs();
  Send(EncodeChannelConfig(Frame(), m_iSentInputs, m_iSentOutputs));
  m_bSentFavourite = model.IsFavouriteTrack();
  Send(EncodeFavourite(Frame(), m_bSentFavourite));
  m_bSentMainOutSelected = model.IsMainOutVolumeSelected();
  m_sSentMainOutUuid = model.GetMainOutVolumeUuid();
  Send(EncodeMainOutVolume(Frame(), m_bSentMainOutSelected, m_sSentMainOutUuid));
  m_sSentSubPluginInfo = model.GetSlotPluginInfo();
  Send(EncodeSubPluginInfo(Frame(), m_sSentSubPluginInfo));
  m_sSentTrackName = model.GetCurrentTrackName();
  Send(EncodeTrackName(Frame(), m_sSentTrackName.c_str(), model.GetTrackNameSource()));
  m_sSentTrackUuid = model.GetCurrentTrackUuid();
  Send(EncodeTrackUUID(Frame(), m_sSentTrackUuid, model.GetTrackUuidSource()));
  m_vSentLimitedFavourites = model.GetFavouriteLimitedTracks();
  Send(EncodeLimitedFavourites(Frame(), m_vSentLimitedFavourites));
  Send(EncodeAskSubPluginsVisible(Frame()));
  SendTrackNumber(model);
  if (model.GetHostId() == kHostWithOscTrackNumbers) Send(EncodeAskOSCTrackNumber(Frame()));
  if (m_pNetworkClient != nullptr) {
    m_iSentCollection = model.GetSubSystemCollection();
    Send(EncodeSetSubSystemCollection(Frame(), m_iSentCollection));
  }
  // Runs over the slots the client keeps records for. SendSubPlugin goes first, so the client
  // knows what is in a slot before it hears about its loaded and sidechain states.
  for (int32_t i = 0; i < static_cast<int32_t>(m_vSentSubPluginIds.size()); ++i) {
    SendSubPlugin(model, i);
    m_vSentLoaded[static_cast<size_t>(i)] = model.GetSlotFlag(i);
    Send(EncodeSubPluginIsLoaded(Frame(), m_vSentLoaded[static_cast<size_t>(i)], i));
    m_vSentSidechain[static_cast<size_t>(i)] = model.SubPluginSupportsSidechain(i);
    Send(EncodeSupportsSidechain(Frame(), m_vSentSidechain[static_cast<size_t>(i)], i));
  }
  // The result can be ignored, because the display data is marked below in any case.
  for (int32_t i = 0; i < m_iParameterCount; ++i) SendParameter(model, i);
  for (int32_t i = 0; i < m_iDawParameterCount; ++i) {
    if (model.GetParameterName(i, 1000) == kChangeCounterName) continue;
    m_vSentDawValues[static_cast<size_t>(i)] = model.GetDawParameterValue(i, kSourceHost);
    Send(EncodeDawParameter(Frame(), i, 0, m_vSentDawValues[static_cast<size_t>(i)]));
  }
  SendMeters(model);
  // Remembering the request keeps the next SendComparisons from sending it a second time. It is
  // passed on only when the host doesn't supply the number itself.
  m_iTrackNumberRequestSeen = model.GetTrackNumberRequest();
  if (m_iTrackNumberRequestSeen == 1 && model.GetTrackNumberSource() != kSourceHost)
    Send(EncodeRequestTrackNumber(Frame()));
  // A value of -1 sends no selection here. Otherwise 0 goes out as not selected and other values
  // as selected.
  if (model.GetSelect(kSourceHost) != -1) {
    m_iSentSelection = model.GetSelect(kSourceHost);
    Send(EncodeSelect(Frame(), m_iSentSelection != 0));
  }
  m_iSentTrackColour = model.GetCurrentTrackColour();
  Send(EncodeTrackColor(Frame(), m_iSentTrackColour, model.GetTrackColourSource()));
  // Sends the order as last stored. If the computed order differs, the next tick finds the
  // difference and sends the new one.
  Send(EncodeSubSystemProcessOrder(Frame(), std::vector<int32_t>(m_SentProcessOrder.begin(), m_SentProcessOrder.end())));
  // SendPluginDescription tests this flag right after the description, so the curves follow in the
  // same tick.
  m_bDisplayDataDirty = true;
  m_iSentStateSlot = model.GetCurrentStateSlot();
  Send(EncodeMultiState(Frame(), m_iSentStateSlot));
  std::tie(m_iSentUndoPosition, m_iSentUndoSize) = UndoState(model);
  Send(EncodeUndoRedoInfo(Frame(), m_iSentUndoPosition, m_iSentUndoSize));
  m_sSentDefaultPreset = model.GetDefaultPresetUuid();
  Send(EncodeDefaultPresetInfo(Frame(), m_sSentDefaultPreset));
  for (int32_t i = 0; i < static_cast<int32_t>(m_vSentSubPluginIds.size()); ++i) EnablePresetManagerOnSubPlugin(model, i);
  SendPresetList();
}

// The work of one tick: queued hub frames, deferred changes, then either the full description or
// the differences, and last the display and spectrum data.
void CQuorvelQCClient::SendPluginDescription() {
  // Waits for the mutex, unlike the notification path. It is recursive, so ForwardDisplayData and
  // SendChangedValues can take it again on this thread.
  std::lock_guard<std::recursive_mutex> network(QuorvelNetworkMutex());
  CQuorvelModel* model = m_pObservedModel.load();
  if (m_pConnection == nullptr || m_pNetworkClient == nullptr || model == nullptr) return;
  ForwardDisplayData();
  // The exchange reads and clears in one step, so bits added meanwhile are kept for the next tick.
  // It comes before the pause check, so deferred values go out even during a pause.
  if (const uint32_t deferred = m_uDeferredChanges.exchange(0)) SendChangedValues(deferred);
  // The pause is set by a release on the hub's road, under the instance lock.
  std::lock_guard<std::recursive_mutex> instance(model->GetHandlerMutex());
  if (m_bUpdatesPaused) {
    // The resume time itself still counts as paused: with 5000, a tick at 5000 returns and one at
    // 5001 goes on.
    if (QuorvelClock::NowMs() <= m_iResumeTimeMs) return;
    m_bUpdatesPaused = false;
  }
  // While the flag stays set, later ticks take the other branch and send differences only.
  if (!m_bDescriptionSent && m_bStarted.load() && m_bConnected) {
    SendFullDescription();
    m_bDescriptionSent = true;
  } else {
    SendMeters(*model);
    // Meters are compared at each of these ticks, the many other fields only after something has
    // marked an update.
    if (m_bUpdatePending) SendComparisons(*model);
    if (m_bCopySnapshotResponsePending) {
      Send(EncodeCopySnapshotResponse(Frame()));
      m_bCopySnapshotResponsePending = false;
    }
    // Computed on each pass rather than waiting for m_bUpdatePending, so a new order is noticed
    // without a notification.
    const QuorvelProcessOrder order = ComputeProcessOrder();
    if (order != m_SentProcessOrder) {
      m_SentProcessOrder = order;
      Send(EncodeSubSystemProcessOrder(Frame(), std::vector<int32_t>(order.begin(), order.end())));
    }
  }
  // Comes after both branches, so a mark set earlier in this tick is served now.
  if (m_bDisplayDataDirty) SendDisplayData(*model);
  // SendSpectrum leaves the flag set while a spectrum is running, which makes it send again on
  // later ticks.
  if (m_bSpectrumPending) SendSpectrum(*model);
}

// Compares the model with what was last sent, field by field, storing each new value as it is
// sent. The caller holds the network mutex and the instance lock.
void CQuorvelQCClient::SendComparisons(CQuorvelModel& model) {
  if (model.GetHostId() != m_iSentHostId) {
    m_iSentHostId = model.GetHostId();
    Send(EncodeHost(Frame(), m_iSentHostId, HostBundleVersion().c_str()));
  }
  const int32_t numberRequest = model.GetTrackNumberRequest();
  // Reacts to a change of the request, not to its level: 0 to 1 sends once, staying at 1 sends
  // nothing, and going back to 0 only rearms it.
  if (numberRequest != m_iTrackNumberRequestSeen) {
    m_iTrackNumberRequestSeen = numberRequest;
    if (numberRequest == 1 && model.GetTrackNumberSource() != kSourceHost) Send(EncodeRequestTrackNumber(Frame()));
  }
  if (model.IsFavouriteTrack() != m_bSentFavourite) {
    m_bSentFavourite = model.IsFavouriteTrack();
    Send(EncodeFavourite(Frame(), m_bSentFavourite));
  }
  // The two fields share one message, so a change in either sends both.
  if (model.IsMainOutVolumeSelected() != m_bSentMainOutSelected || model.GetMainOutVolumeUuid() != m_sSentMainOutUuid) {
    m_bSentMainOutSelected = model.IsMainOutVolumeSelected();
    m_sSentMainOutUuid = model.GetMainOutVolumeUuid();
    Send(EncodeMainOutVolume(Frame(), m_bSentMainOutSelected, m_sSentMainOutUuid));
  }
  if (model.GetSlotPluginInfo() != m_sSentSubPluginInfo) {
    m_sSentSubPluginInfo = model.GetSlotPluginInfo();
    Send(EncodeSubPluginInfo(Frame(), m_sSentSubPluginInfo));
  }
  const int32_t nameRequest = model.GetTrackNameRequest();
  // The description doesn't read this request, so one that is already raised at connection goes
  // out with the first comparison that sees it differ.
  if (nameRequest != m_iTrackNameRequestSeen) {
    m_iTrackNameRequestSeen = nameRequest;
    if (nameRequest == 1 && model.GetTrackNameSource() != kSourceHost) Send(EncodeTrackNameRequest(Frame()));
  }
  bool resendAll = false;
  for (int32_t i = 0; i < static_cast<int32_t>(m_vSentSubPluginIds.size()); ++i) {
    const size_t at = static_cast<size_t>(i);
    // The same plug-in with another page table counts as a change too. The slot's new occupant is
    // also told to enable its preset manager.
    if (model.GetSlotPluginId(i) != m_vSentSubPluginIds[at] || model.GetSlotPageTable(i) != m_vSentPageTables[at]) {
      SendSubPlugin(model, i);
      m_bDisplayDataDirty = true;
      // Only noted here, so that several changed slots lead to one resend after the loop.
      resendAll = true;
      EnablePresetManagerOnSubPlugin(model, i);
    }
    if (model.GetSlotFlag(i) != m_vSentLoaded[at]) {
      m_vSentLoaded[at] = model.GetSlotFlag(i);
      Send(EncodeSubPluginIsLoaded(Frame(), m_vSentLoaded[at], i));
    }
    const bool sidechain = model.SubPluginSupportsSidechain(i);
    if (sidechain != m_vSentSidechain[at]) {
      m_vSentSidechain[at] = sidechain;
      Send(EncodeSupportsSidechain(Frame(), sidechain, i));
      // A sub-plug-in that lost its sidechain support must not keep a sidechain source selected,
      // so the matching parameters are set back.
      if (!sidechain) ResetSidechainSource(model, i);
    }
  }
  if (m_pNetworkClient != nullptr && model.GetSubSystemCollection() != m_iSentCollection) {
    m_iSentCollection = model.GetSubSystemCollection();
    Send(EncodeSetSubSystemCollection(Frame(), m_iSentCollection));
  }
  // SendPresetList clears the flag. The values are sent again along with the list.
  if (m_bPresetListPending) {
    SendPresetList();
    resendAll = true;
  }
  if (model.GetCurrentStateSlot() != m_iSentStateSlot) {
    m_iSentStateSlot = model.GetCurrentStateSlot();
    Send(EncodeMultiState(Frame(), m_iSentStateSlot));
  }
  const auto [undoPosition, undoSize] = UndoState(model);
  if (undoPosition != m_iSentUndoPosition || undoSize != m_iSentUndoSize) {
    m_iSentUndoPosition = undoPosition;
    m_iSentUndoSize = undoSize;
    Send(EncodeUndoRedoInfo(Frame(), undoPosition, undoSize));
  }
  if (model.GetDefaultPresetUuid() != m_sSentDefaultPreset) {
    m_sSentDefaultPreset = model.GetDefaultPresetUuid();
    Send(EncodeDefaultPresetInfo(Frame(), m_sSentDefaultPreset));
  }
  // Placed after the slots and the preset list, so the client gets the values once it knows what
  // they belong to.
  if (resendAll) {
    SendAllParameters(model);
    SendAllDawValues(model);
    // SendAllParameters marks the display data itself; this covers the DAW values, whose send
    // method doesn't.
    if (m_iDawParameterCount > 0) m_bDisplayDataDirty = true;
  }
  if (model.GetNumInputs() != m_iSentInputs || model.GetNumOutputs() != m_iSentOutputs) {
    m_iSentInputs = model.GetNumInputs();
    m_iSentOutputs = model.GetNumOutputs();
    Send(EncodeChannelConfig(Frame(), m_iSentInputs, m_iSentOutputs));
  }
  if (model.GetCurrentTrackUuid() != m_sSentTrackUuid) {
    m_sSentTrackUuid = model.GetCurrentTrackUuid();
    Send(EncodeTrackUUID(Frame(), m_sSentTrackUuid, model.GetTrackUuidSource()));
  }
  // The resend flag forces the name out even when it hasn't changed. Track number and colour below
  // work the same way.
  if (model.GetCurrentTrackName() != m_sSentTrackName || m_bResendTrackName) {
    m_bResendTrackName = false;
    m_sSentTrackName = model.GetCurrentTrackName();
    Send(EncodeTrackName(Frame(), m_sSentTrackName.c_str(), model.GetTrackNameSource()));
  }
  if (model.GetFavouriteLimitedTracks() != m_vSentLimitedFavourites) {
    m_vSentLimitedFavourites = model.GetFavouriteLimitedTracks();
    Send(EncodeLimitedFavourites(Frame(), m_vSentLimitedFavourites));
  }
  if (model.GetCurrentTrackNumber() != m_iSentTrackNumber ||
      model.GetTrackNumberSource() != m_iSentTrackNumberSource || m_bResendTrackNumber) {
    m_bResendTrackNumber = false;
    SendTrackNumber(model);
  }
  if (model.GetCurrentTrackColour() != m_iSentTrackColour || m_bResendTrackColour) {
    m_bResendTrackColour = false;
    m_iSentTrackColour = model.GetCurrentTrackColour();
    Send(EncodeTrackColor(Frame(), m_iSentTrackColour, model.GetTrackColourSource()));
  }
  if (model.GetSelect(kSourceHost) != m_iSentSelection) {
    m_iSentSelection = model.GetSelect(kSourceHost);
    Send(EncodeSelect(Frame(), m_iSentSelection != 0));
  }
  // Ticks now skip this method until the flag is set again, for example by SendChangedValues or a
  // preset list from the hub.
  m_bUpdatePending = false;
}

// Answers the stored display request of each slot, with the number of points that was asked for.
void CQuorvelQCClient::SendDisplayData(CQuorvelModel& model) {
  const int32_t count = std::min(model.GetNumSubPluginSlots(), static_cast<int32_t>(m_vDisplayRequestSizes.size()));
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i);
    const int32_t points = m_vDisplayRequestSizes[at];
    std::vector<float>& values = m_vvDisplayValues[at];
    // A request for no points gets an empty reply marked as valid.
    if (points <= 0) {
      Send(EncodeSendDisplayData(Frame(), 0, nullptr, i, true));
    } else if (model.GetSlotFlag(i)) {
      bool defer = false;
      const bool valid = model.ComputeDisplayData(values, m_vvDisplayRequestPoints[at], points, i, defer);
      // When the model defers, nothing is sent for this slot. The dirty flag is cleared below all
      // the same, so the slot waits for the next mark.
      if (!defer) Send(EncodeSendDisplayData(Frame(), points, values.data(), i, valid));
    } else {
      // An unloaded slot repeats the values held for it, marked as not valid. The buffer must hold
      // at least that many points, since the encoder gets only a pointer and a count.
      Send(EncodeSendDisplayData(Frame(), points, values.data(), i, false));
    }
  }
  m_bDisplayDataDirty = false;
}

// Moves between starting, running and stopping by comparing the requested configuration with the
// current one. With 4 requested and 0 current, the first tick only stores 4, the second reads and
// sends, and a later request for 0 stops it.
void CQuorvelQCClient::SendSpectrum(CQuorvelModel& model) {
  const int32_t requested = m_SpectrumRequest.channelConfig;
  AnalyserSettings settings;
  settings.iPoints = m_SpectrumRequest.valuesPerChannel;
  settings.iMode = requested;
  settings.iSize = m_SpectrumRequest.blockSize;
  settings.iWindowMode = m_SpectrumRequest.windowFunction;
  settings.iBand = m_SpectrumRequest.smoothSize;
  settings.fRise = m_SpectrumRequest.attackFraction;
  settings.fFallDb = m_SpectrumRequest.releaseTime;
  settings.fMinHz = m_SpectrumRequest.lowestFrequency;
  settings.fMaxHz = m_SpectrumRequest.highestFrequency;
  if (requested == m_iCurrentSpectrumConfig && m_bPluginVisible) {
    // Configurations 1-3 read the input side, 4-6 the output side.
    if (requested < 1 || requested > 6) return;
    // Configurations 3 and 6 carry two channels: 512 values per channel then need a buffer of
    // 1024.
    const int32_t channels = requested == 3 || requested == 6 ? 2 : 1;
    m_vSpectrumBuffer.resize(static_cast<size_t>(settings.iPoints) * static_cast<size_t>(channels));
    if (model.ReadAnalyser(m_vSpectrumBuffer.data(), settings))
      Send(EncodeSendFFTData(Frame(), settings.iPoints, channels, m_vSpectrumBuffer.data(), requested));
  } else if (requested != 0 && m_bPluginVisible) {
    // Takes up the new configuration without reading; data follows from the next tick on.
    m_iCurrentSpectrumConfig = requested;
  } else {
    // Reached when 0 is requested or the plug-in is hidden. If a configuration was in use, the
    // model gets one last call with mode 0 and no buffer, and the pending flag then ends the
    // calls.
    if (m_iCurrentSpectrumConfig >= 1 && m_iCurrentSpectrumConfig <= 6) {
      settings.iMode = 0;
      model.ReadAnalyser(nullptr, settings);
    }
    m_bSpectrumPending = false;
    m_iCurrentSpectrumConfig = requested;
  }
}

// ---- sub-plug-ins -----------------------------------------------------------

void CQuorvelQCClient::EnablePresetManagerOnSubPlugin(CQuorvelModel& model, int32_t subPlugin) {
  model.SendToSubPlugin(subPlugin, Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::EnablePresetManager()));
}

// Sets two pairs of parameters, 3 with 118 and 31 with 119, back to 0 where they currently point
// at the given sub-plug-in. Each pair is tested and reset on its own.
void CQuorvelQCClient::ResetSidechainSource(CQuorvelModel& model, int32_t subPlugin) {
  struct Selection {
    int32_t subPlugin;
    float source118, source31, source119;
  };
  constexpr Selection kSelections[] = {
      {1, 0.6666667f, 1.0f, 0.0f}, {3, 0.0f, 0.5f, 0.0f}, {5, 1.0f, 1.0f, 1.0f}, {7, 0.33333334f, 0.5f, 1.0f}};
  const Selection* selection = nullptr;
  for (const Selection& row : kSelections)
    if (row.subPlugin == subPlugin) selection = &row;
  // Sub-plug-ins without a row in the table have nothing to reset.
  if (selection == nullptr) return;
  // Stepped parameters read as the parameter model quantises them.
  auto read = [&model](int32_t index) {
    float value = model.GetParameterValue(index, kSourceHost);
    if (model.IsParameterStepped(index)) {
      const int32_t steps = model.GetParameterSteps(index);
      // With fewer than two steps the division below would be by zero, so the value is only
      // clamped.
      if (steps >= 2) {
        // Up to 1000 steps, the range is cut into equal parts: with 4 steps, 0.7 gives 2.8, then
        // 2, then 2/3, which matches the table's 0.6666667. Above 1000, the value is rounded to
        // the nearest step.
        const float scaled = steps > 1000 ? static_cast<float>(steps - 1) * value + 0.5f : static_cast<float>(steps) * value;
        value = std::trunc(scaled) / static_cast<float>(steps - 1);
      }
      // Needed at the top of the range: with 4 steps, a value of 1.0 gives 4/3 before the clamp.
      value = std::clamp(value, 0.0f, 1.0f);
    }
    return value;
  };
  // The tolerance absorbs the rounding of fractions such as 1/3 and 2/3.
  auto matches = [](float value, float wanted) { return std::fabs(value - wanted) < 0.0001f; };
  // All four are read before any is set, so resetting the first pair can't influence the test of
  // the second.
  const float p3 = read(3), p118 = read(118), p31 = read(31), p119 = read(119);
  // For sub-plug-in 1 this needs parameter 3 at 1.0 and 118 at 2/3. If only one of them matches,
  // both keep their values.
  if (matches(p3, 1.0f) && matches(p118, selection->source118)) {
    SetInEditGesture(model, 118, 0.0f);
    SetInEditGesture(model, 3, 0.0f);
  }
  if (matches(p31, selection->source31) && matches(p119, selection->source119)) {
    SetInEditGesture(model, 31, 0.0f);
    SetInEditGesture(model, 119, 0.0f);
  }
}

// ---- preset lists -----------------------------------------------------------

void CQuorvelQCClient::SendPresetList() {
  // Rebuilds this instance's list from the model, puts it in the registry and sends the whole
  // registry, lists from the hub included.
  CQuorvelModel* model = m_pObservedModel.load();
  if (model == nullptr) return;
  PluginPresetList own;
  own.set_selected_in_plugin_uuid(model->GetCurrentPresetUuid());
  // Each preset goes through a record of its own, so tags are removed from the copy and the
  // model's presets stay as they are.
  for (const Quorvel::Data::LegacyPreset::PresetMetadata& preset : model->GetPresets()) {
    PresetMetadataRecord record;
    PresetMetadataFromLegacyMessage(record, preset);
    // The application lists no test tag.
    std::erase(record.tags, kTestPresetTag);
    *own.add_presets() = PresetMetadataToMessage(record);
  }
  PresetListRegistry& registry = Registry();
  // Held until the end of the method, since the encoder walks the map that hub messages may
  // change.
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.lists[std::string()] = std::move(own);
  // A list too large for one frame is dropped by the encoder, and not tried
  // again every tick.
  Send(EncodePresetList(Frame(), registry.lists));
  m_bPresetListPending = false;
}

// ---- the hub ----------------------------------------------------------------

bool CQuorvelQCClient::OnHubMessageForHost(HubMessage* message, CQuorvelModel* model) {
  // The result says whether the message was consumed here; false leaves it to the caller.
  google::protobuf::Message* payload = HubMessagePayload(message);
  if (payload == nullptr) return false;
  if (auto* display = dynamic_cast<OSD::SendDisplayData*>(payload)) {
    // Consumed whether or not it matches a stored request.
    const int32_t index = display->sub_plugin_index();
    // The index is tested before it is used on the vector. A reply of 128 values to a request for
    // 256 points belongs to another request and is dropped.
    if (index < 0 || index >= static_cast<int32_t>(m_vvDisplayRequestPoints.size()) ||
        display->values_size() != static_cast<int32_t>(m_vvDisplayRequestPoints[static_cast<size_t>(index)].size()))
      return true;
    // The project gets the data before the frame is built, so it has it even if framing fails.
    if (model != nullptr && model->GetProject() != nullptr) model->GetProject()->OnDisplayData(model, *display);
    OSD::ClientMsg framed;
    *framed.mutable_send_display_data() = *display;
    // A buffer of its own, because m_vFrame belongs to the senders that hold the network mutex,
    // and this method doesn't take it.
    std::vector<uint8_t> frame(static_cast<size_t>(kFrameBufferBytes));
    const uint32_t size = FrameClientMessage(QuorvelFrameOut(frame.data(), frame.size()), framed);
    if (size == 0) return true;
    // Cut to the real length, since ForwardDisplayData sends the whole vector.
    frame.resize(size);
    {
      std::lock_guard<std::mutex> lock(m_ForwardMutex);
      m_vForwardFrames.push_back(std::move(frame));
    }
    // Sent from the main queue, where the network client's deliveries run.
    Quorvel::OS::PostMainThreadEvent(m_pUpdateService, &CQuorvelQCClient::RunForwardDisplayData, 0, this);
    return true;
  }
  auto* envelope = dynamic_cast<Quorvel::Interface::Hub::Message*>(payload);
  PluginPresetList list;
  // A payload that isn't an envelope, or an envelope that holds something else, isn't consumed.
  if (envelope == nullptr || !Quorvel::Protocol::UnpackPayload(*envelope, &list)) return false;
  {
    PresetListRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The move is only a cast until the assignment runs, so the id used as key is still read from
    // the intact list. A later list with the same id replaces this one.
    registry.lists[list.plugin_id()] = std::move(list);
  }
  // Both flags are needed: the second makes the next tick run SendComparisons, the first makes
  // that method send the list.
  m_bPresetListPending = true;
  m_bUpdatePending = true;
  return true;
}

// Plain function for the event queue; context is the client that posted the event, so it must
// still exist when the event runs.
void CQuorvelQCClient::RunForwardDisplayData(int32_t, void* context) {
  static_cast<CQuorvelQCClient*>(context)->ForwardDisplayData();
}

void CQuorvelQCClient::ForwardDisplayData() {
  // Posted from the hub's thread; on the main queue it may run at once, inside
  // the hub's instance lock: the frames then wait for the next tick rather
  // than the network mutex.
  std::unique_lock<std::recursive_mutex> network(QuorvelNetworkMutex(), std::try_to_lock);
  // The frames stay in the queue, and SendPluginDescription calls this method again while holding
  // the mutex.
  if (!network.owns_lock()) return;
  std::vector<std::vector<uint8_t>> frames;
  {
    std::lock_guard<std::mutex> lock(m_ForwardMutex);
    // Takes the whole queue and releases m_ForwardMutex before sending, so a hub message can add
    // frames while the network is busy.
    frames.swap(m_vForwardFrames);
  }
  // The frames have left the queue by now, so without a connection they are dropped and don't
  // reach a later one as old data.
  if (m_pNetworkClient == nullptr || m_pConnection == nullptr) return;
  for (const std::vector<uint8_t>& frame : frames)
    m_pNetworkClient->SendData(m_pConnection, frame.data(), static_cast<int32_t>(frame.size()));
}
