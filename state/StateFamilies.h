#pragma once
// The small state families against the model: what a project saves of the
// model's MIDI map, window and meter settings, locked parameters, host
// application extensions and this build's identity, and how a load puts them
// back. The records themselves stay plain (state/records/).

#include <memory>
#include <string>

#include "state/IQuorvelStateModel.h"
#include "state/records/MidiRecord.h"
#include "state/records/PluginMetadataRecord.h"
#include "state/records/PluginSettingsRecord.h"
#include "state/records/TarnelExtensionsRecord.h"

// Sources 1 to 128: assignments to controller 0 and to the two pressures are
// not saved, pitch bend is.
std::unique_ptr<MidiCCSettingList> MidiFromModel(const IQuorvelStateModel& model);
// Clears every assignment, then enters each record whose parameter is in the
// table and whose source has a row (0..130); raises kind 0x8000 once for the
// clearing and once per record, applied or not.
void ApplyMidi(const MidiCCSettingList& list, IQuorvelStateModel& model);

// Meter layouts in the byte order of their names (the model's map order).
std::unique_ptr<PluginSettingsRecord> PluginSettingsFromModel(const IQuorvelStateModel& model);
// Window, panels and layouts raise no notification; a changed calibration
// flag raises kind 0x10000000. Layouts the record does not name keep their
// values; of repeated names the later wins.
void ApplyPluginSettings(const PluginSettingsRecord& record, IQuorvelStateModel& model);

std::unique_ptr<LockedStateRecord> LockedStateFromModel(const IQuorvelStateModel& model);
// Both sets replaced, no notification, indexes as they are.
void ApplyLockedState(const LockedStateRecord& record, IQuorvelStateModel& model);

// Track number and name from field 0 of the model; chunk type 0.
std::unique_ptr<TarnelExtensionsRecord> TarnelExtensionsFromModel(const IQuorvelStateModel& model);
// Track number -1 and an empty name leave the model's fields alone; the chunk
// type is never applied.
void ApplyTarnelExtensions(const TarnelExtensionsRecord& record, IQuorvelStateModel& model);

// id, name, version, revision and format from the module constants; project
// name, build number and hash are left as they are.
void PluginMetadataFromBuild(PluginMetadataRecord& record);
// The module's four-character ID ("wheg" for the compressor).
std::string ModuleFourCharacterId();
// Saved metadata never changes the model.
void PluginMetadataFromBuild(PluginMetadataRecord& record, const IQuorvelStateModel& model);
inline void ApplyPluginMetadata(const PluginMetadataRecord&, IQuorvelStateModel&) {}
