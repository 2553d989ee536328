/*
 * Moves small groups of saved state between the model and plain records, in both directions.
 * Functions ending in FromModel read a const model into a new record that the caller owns; those
 * beginning with Apply push a record back through the model's setters, with unusable MIDI records
 * and negative lock indexes skipped. Build metadata goes one way, from module constants into a
 * record the caller supplies. Nothing is kept between calls, so one family can be saved or applied
 * without the others.
 */
#include "state/StateFamilies.h"

#include <cstring>

#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"

namespace {

// Inclusive upper bound: ApplyMidi accepts source 130 and refuses 131.
constexpr int32_t kLastMidiSource = 130;
constexpr uint32_t kChangeMidi = 0x8000;

}  // namespace

std::unique_ptr<MidiCCSettingList> MidiFromModel(const IQuorvelStateModel& model)
{
    auto upList = std::make_unique<MidiCCSettingList>();
    const int32_t iCount = model.GetNumParameters();
    const int32_t iTable = model.GetMidiAssignmentCount();
    for (int32_t i = 0; i < iCount && i < iTable; ++i) {
        const MidiAssignmentEntry entry = model.GetMidiAssignment(i);
        // Narrower than what ApplyMidi accepts: sources 0, 129 and 130 can be applied but are
        // dropped here, as is -1, an unassigned parameter. The record holds its range end before
        // its start, so the initializer must keep that order.
        if (entry.source >= 1 && entry.source <= 128)
            upList->push_back({entry.source, entry.invert, i, entry.rangeEnd, entry.rangeStart});
    }
    return upList;
}

void ApplyMidi(const MidiCCSettingList& list, IQuorvelStateModel& model)
{
    // Clearing first leaves parameters that the list does not name unassigned; an empty list
    // therefore empties the whole map.
    model.ClearMidiAssignments();
    for (const auto& record : list) {
        // A source without a row would index past the MIDI map.
        if (record.parameter >= 0 && record.parameter < model.GetMidiAssignmentCount() && record.source >= 0 &&
            record.source <= kLastMidiSource)
            model.SetMidiAssignment(record.parameter, record.source, record.invert, record.rangeStart, record.rangeEnd);
        else
            model.NotifyChange(kChangeMidi);
    }
}

std::unique_ptr<PluginSettingsRecord> PluginSettingsFromModel(const IQuorvelStateModel& model)
{
    auto upRecord = std::make_unique<PluginSettingsRecord>();
    upRecord->projectSpecific = model.GetProjectSpecificSettings();
    upRecord->windowWidth = model.GetWindowWidth();
    upRecord->windowHeight = model.GetWindowHeight();
    const auto panels = model.GetPanelVisibility();
    // The flags come in the order south, west, east. A vector that is too short reads as hidden
    // for the missing panels: {true} gives south only.
    upRecord->showSouthPanel = panels.size() > 0 && panels[0];
    upRecord->showWestPanel = panels.size() > 1 && panels[1];
    upRecord->showEastPanel = panels.size() > 2 && panels[2];
    for (const auto& [sName, iValue] : model.GetMeterLayouts())
        upRecord->meterLayouts.emplace_back(sName, iValue);
    upRecord->sweetspotCalibrateUnclicked = model.GetSweetspotMeterCalibrateInputUnclicked();
    return upRecord;
}

void ApplyPluginSettings(const PluginSettingsRecord& record, IQuorvelStateModel& model)
{
    // Tests whether a value is present, not what it is; without one the model keeps its own
    // setting.
    if (record.projectSpecific)
        model.SetProjectSpecificSettings(*record.projectSpecific);
    model.SetWindowSize(record.windowWidth, record.windowHeight);
    model.SetPanelVisibility(record.showSouthPanel, record.showWestPanel, record.showEastPanel);
    for (const auto& layout : record.meterLayouts)
        model.SetMeterLayout(layout.name, layout.value);
    model.SetSweetspotMeterCalibrateInputUnclicked(record.sweetspotCalibrateUnclicked);
}

std::unique_ptr<LockedStateRecord> LockedStateFromModel(const IQuorvelStateModel& model)
{
    auto upRecord = std::make_unique<LockedStateRecord>();
    upRecord->lockedParameters = model.GetLockedParameters();
    upRecord->lockedExtendedFeaturesParameters = model.GetLockedExtendedFeaturesParameters();
    return upRecord;
}

void ApplyLockedState(const LockedStateRecord& record, IQuorvelStateModel& model)
{
    // A negative index locks nothing: it is skipped, the others kept.
    auto withoutNegatives = [](std::set<int32_t> indexes) {
        // The set is sorted, so everything before lower_bound(0) is negative: {-3, 0, 5} becomes
        // {0, 5}. The lambda works on its own copy, leaving the record untouched.
        indexes.erase(indexes.begin(), indexes.lower_bound(0));
        return indexes;
    };
    model.SetLockedParameters(withoutNegatives(record.lockedParameters));
    model.SetLockedExtendedFeaturesParameters(withoutNegatives(record.lockedExtendedFeaturesParameters));
}

std::unique_ptr<TarnelExtensionsRecord> TarnelExtensionsFromModel(const IQuorvelStateModel& model)
{
    auto upRecord = std::make_unique<TarnelExtensionsRecord>();
    upRecord->trackNumber = model.GetNumberField(0);
    upRecord->trackName = model.GetTextField(0);
    upRecord->chunkType = 0;
    upRecord->favouriteTrack = model.GetFavouriteTrack();
    upRecord->favouriteLimitedTracks = model.GetValueList();
    upRecord->mainOutVolumeSelected = model.GetMainOutVolumeSelected();
    upRecord->mainOutVolumeUuid = model.GetStateString();
    return upRecord;
}

void ApplyTarnelExtensions(const TarnelExtensionsRecord& record, IQuorvelStateModel& model)
{
    // Only -1 means "not given"; 0 is a real value and overwrites the field. An empty name is
    // skipped below, so a load cannot blank a name the model already has.
    if (record.trackNumber != -1)
        model.SetNumberField(record.trackNumber, 0);
    if (!record.trackName.empty())
        model.SetTextField(record.trackName, 0);
    model.SetFavouriteTrack(record.favouriteTrack);
    model.SetValueList(record.favouriteLimitedTracks);
    model.SetMainOutVolumeSelected(record.mainOutVolumeSelected);
    model.SetStateString(record.mainOutVolumeUuid);
}

std::string ModuleFourCharacterId()
{
    // The stored text is the little-endian code followed by the code itself.
    const char* pStored = Quorvel::CurrentModule().storedIdText;
    // The length check keeps pStored + 4 and the four characters after it inside the text. A
    // stored "gehwwheg" yields "wheg"; anything under eight characters yields an empty ID.
    return std::strlen(pStored) >= 8 ? std::string(pStored + 4, 4) : std::string();
}

void PluginMetadataFromBuild(PluginMetadataRecord& record)
{
    record.id = ModuleFourCharacterId();
    record.name = Quorvel::ModuleProductName();
    record.version = Quorvel::kBuildVersionText;
    record.revision = Quorvel::kBuildVersionLongText;
    record.format = Quorvel::GetPluginFormatType();
}

void PluginMetadataFromBuild(PluginMetadataRecord& record, const IQuorvelStateModel&)
{
    PluginMetadataFromBuild(record);
}
