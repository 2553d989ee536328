/*
 * Moves the whole project state between serialized bytes, an InternalChunk and the running model.
 * Loading parses the bytes in the constructor, has FindInternalChunkFault look the result over,
 * then hands it to ApplyInternalChunk; saving runs PopulateMessage and then
 * SerializeInternalChunk. Stored state slots go through CQuorvelModel, live values and the other
 * families through IQuorvelStateModel, so capture and apply need both. The fault search has to
 * come before the apply, which checks only the active index itself.
 */
#include "state/InternalChunk.h"

#include <cmath>

#include "core/CQuorvelModel.h"
#include "state/IQuorvelStateModel.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/StateFamilies.h"

namespace Quorvel {

namespace {

// Returns the fault as text, or an empty string when there is none. The index is tested first, so
// the value message names an index that is not negative: index 2 holding NaN gives "parameter 2
// value is not a number". Infinities fail the same test.
std::string FindParameterFault(const Parameter& parameter, const char* what)
{
    if (parameter.index < 0)
        return std::string("negative ") + what + " index";
    if (!std::isfinite(parameter.value))
        return std::string(what) + " " + std::to_string(parameter.index) + " value is not a number";
    return {};
}

std::string FindStateFault(const Snapshot& state, const InternalChunkLimits& limits)
{
    // A state without a process state has nothing to check and passes.
    return state.processState ? FindProcessStateFault(*state.processState, limits) : std::string();
}

}  // namespace

// Stops at the first fault, looking at parameters before extended features. A part that is absent
// counts as having no fault.
std::string FindProcessStateFault(const ProcessStateRecord& state, const InternalChunkLimits& /*limits*/)
{
    if (const auto& details = state.processDetails) {
        for (const Parameter& parameter : details->parameters)
            if (std::string fault = FindParameterFault(parameter, "parameter"); !fault.empty())
                return fault;
    }
    if (const auto& features = state.extendedFeatures)
        for (const Parameter& feature : *features)
            if (std::string fault = FindParameterFault(feature, "extended feature"); !fault.empty())
                return fault;
    return {};
}

InternalChunk::InternalChunk(std::string_view bytes, bool bMultiModule)
{
    Data::Chunk::InternalChunk message;
    // The size is tested before the parse, so an oversized chunk costs no parsing memory and the
    // cast to int cannot overflow. On either failure valid stays false and the members keep their
    // defaults.
    if (bytes.size() > kMaxInternalChunkSize ||
        !message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return;
    valid = true;
    InternalChunkFromMessage(message, bMultiModule);
}

void InternalChunk::InternalChunkFromMessage(const Data::Chunk::InternalChunk& message, bool bMultiModule)
{
    activeState = message.active_plugin_state();
    for (const auto& stateMessage : message.states()) {
        Snapshot state;
        SnapshotFromMessage(state, stateMessage, bMultiModule);
        // States are appended, so an object that already held some would keep them in front and
        // activeState would point at the wrong one.
        states.push_back(std::move(state));
    }
    visited.assign(message.visited().begin(), message.visited().end());
    // Presence is kept apart from content: an absent family stays null and the apply leaves the
    // model's own alone, while one that is present but empty is still applied.
    if (message.has_plugin_settings())
        settings = PluginSettingsFromMessage(message.plugin_settings());
    if (message.has_midi())
        midi = MidiFromMessage(message.midi());
    if (message.has_tarnel_extensions())
        tarnelExtensions = TarnelExtensionsFromMessage(message.tarnel_extensions());
    metadata = std::make_unique<PluginMetadataRecord>();
    if (message.has_plugin_metadata())
        PluginMetadataFromMessage(*metadata, message.plugin_metadata());
    else
        PluginMetadataFromBuild(*metadata);  // passes the identity check as this module's own
    if (message.has_locked_state())
        lockedState = LockedStateFromMessage(message.locked_state());
}

Data::Chunk::InternalChunk InternalChunk::InternalChunkToMessage() const
{
    Data::Chunk::InternalChunk message;
    message.set_active_plugin_state(activeState);
    for (const Snapshot& state : states)
        *message.add_states() = SnapshotToMessage(state);
    for (bool flag : visited)
        message.add_visited(flag);
    if (settings)
        *message.mutable_plugin_settings() = PluginSettingsToMessage(*settings);
    if (midi)
        *message.mutable_midi() = MidiToMessage(*midi);
    if (tarnelExtensions)
        *message.mutable_tarnel_extensions() = TarnelExtensionsToMessage(*tarnelExtensions);
    if (metadata)
        *message.mutable_plugin_metadata() = PluginMetadataToMessage(*metadata);
    if (lockedState)
        *message.mutable_locked_state() = LockedStateToMessage(*lockedState);
    return message;
}

std::string InternalChunk::SerializeInternalChunk() const
{
    return InternalChunkToMessage().SerializeAsString();
}

void InternalChunk::PopulateMessage(CQuorvelModel& slots, const IQuorvelStateModel& model)
{
    activeState = slots.GetCurrentStateSlot();
    // activeState is an index into states, so the visit has to run in slot order from 0. Three
    // slots with slot 1 current give a copy, the live state and a copy.
    slots.ForEachStateSlot([&](const SnapshotRecord& stored, bool bIsCurrent) {
        if (bIsCurrent) {
            Snapshot live;
            live.Clear();
            SnapshotFromModel(live, model);
            states.push_back(std::move(live));
        } else {
            states.push_back(CopySnapshot(stored, model.IsMultiModule()));
        }
    });
    visited = slots.GetSlotVisitedFlags();
    settings = PluginSettingsFromModel(model);
    midi = MidiFromModel(model);
    tarnelExtensions = TarnelExtensionsFromModel(model);
    metadata = std::make_unique<PluginMetadataRecord>();
    metadata->Clear();
    PluginMetadataFromBuild(*metadata);
    lockedState = LockedStateFromModel(model);
}

void InternalChunk::ApplyInternalChunk(CQuorvelModel& slots, IQuorvelStateModel& model) const
{
    // Without states the slots and visited flags stay untouched, while the families below still
    // apply. The range test also guards the indexing of states further down.
    if (!states.empty() && activeState >= 0 && activeState < static_cast<int32_t>(states.size())) {
        slots.SetSlotVisitedFlags(visited);
        std::vector<Data::Snapshot::Snapshot> messages;
        messages.reserve(states.size());
        for (const Snapshot& state : states)
            messages.push_back(SnapshotToMessage(state));
        // Every slot and the active index are in place before the active state's values go to the
        // live model.
        slots.LoadStateSlotsFromMessages(messages, activeState);
        ApplySnapshot(states[activeState], model);
    }
    if (settings)
        ApplyPluginSettings(*settings, model);
    if (midi)
        ApplyMidi(*midi, model);
    if (tarnelExtensions)
        ApplyTarnelExtensions(*tarnelExtensions, model);
    if (metadata)
        ApplyPluginMetadata(*metadata, model);
    // Comes after the states, so these locks are not yet set while the values above are loaded.
    if (lockedState)
        ApplyLockedState(*lockedState, model);
}

std::string FindInternalChunkFault(const InternalChunk& chunk, const InternalChunkLimits& limits)
{
    // Signed 64-bit, so the comparisons with the signed limits and activeState involve no
    // conversion to unsigned.
    const auto stateCount = static_cast<int64_t>(chunk.states.size());
    if (stateCount > limits.stateCount)
        return std::to_string(stateCount) + " states, the plug-in keeps " + std::to_string(limits.stateCount);
    // With three states the index may be 0 to 2. With none it is not checked, as the apply then
    // never uses it.
    if (stateCount > 0 && (chunk.activeState < 0 || chunk.activeState >= stateCount))
        return "active state " + std::to_string(chunk.activeState) + " out of range";
    // Measured against the slots the plug-in keeps, not against the states in the chunk, so fewer
    // or more flags than states can pass.
    if (static_cast<int64_t>(chunk.visited.size()) > limits.stateCount)
        return std::to_string(chunk.visited.size()) + " visited flags";
    for (const Snapshot& state : chunk.states)
        if (std::string fault = FindStateFault(state, limits); !fault.empty())
            return fault;
    // A MIDI assignment without a parameter or a source row, and a negative
    // locked index, are single entries the apply skips: a project saved with
    // more parameters keeps everything else.
    if (chunk.midi)
        for (const MidiCCSettingRecord& setting : *chunk.midi)
            if (!std::isfinite(setting.rangeStart) || !std::isfinite(setting.rangeEnd))
                return "MIDI range is not a number";
    return {};
}

}  // namespace Quorvel
