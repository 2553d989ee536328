#pragma once
// The preset a new instance starts with: the user's default preset, found by
// its uuid among the user presets, then in the factory bundle and the added
// preset packs, last the preferred program of the module's legacy program
// file (a Quorvel.File.Default.ProgramFile naming presets by priority). Also
// the program file's answer to a program number.
//
// The default uuid comes from a preferences file: it is only compared with
// the names of listed files, never joined into a path. Files over 32 MiB are
// not read, and of a damaged program file the programs in front of the
// damage are used.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/QuorvelEngineConfig.h"
#include "presets/IQuorvelPresetModel.h"
#include "presets/PresetRecord.h"

// product + ".quorvelprogram", in the factory program folder.
std::string ProgramFileName();
std::string ProgramFilePath();

// Reads the preset file at `path` (a listed file) into `candidates` through
// ReadQPTFile, without images and refusing other plug-ins' presets. A file
// that cannot be read counts as empty bytes.
bool ReadPresetFileAtPath(const IQuorvelStateModel& model, const std::string& path, const std::string& uuidFilter,
                          std::vector<PresetRecord>& candidates);

// The preset's whole state, then its uuid as the current preset, then its
// values and unvisited slots.
void ApplyPresetRecord(IQuorvelPresetModel& model, const PresetRecord& record);

// The plug-in ids the preset's sub-plug-in slots name. The collector reports
// them only where sub-plug-ins are hosted (the switched-on tree); the shipped
// builds name none, so every preset fits there.
inline constexpr bool kCollectSubPluginRequirements = QuorvelEngineConfig::kSwitchedOn;
std::set<std::string> CollectRequiredSubPlugins(const PresetRecord& record,
                                                bool bCollect = kCollectSubPluginRequirements);

// Whether every sub-plug-in the preset needs is among the available names.
bool PresetFitsModel(const IQuorvelPresetModel& model, const PresetRecord& record,
                     const std::set<std::string>& availableNames);

// Applies at most one preset; true when one was applied. `addedPacks` are the
// names of the preset packs the user added. Never throws; a file that cannot
// be read leaves the model as it was.
bool ImportLegacyProgramFile(IQuorvelPresetModel& model, const std::set<std::string>& addedPacks,
                             const std::string& defaultPresetUuid) noexcept;

// The uuid of the first program, in file order, whose priority is `number`;
// empty without one or without a readable file.
std::string ReadDefaultProgramFile(int32_t number) noexcept;
