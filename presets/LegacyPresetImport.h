#pragma once
// Reading the presets older versions wrote: JSON preset files and bundles,
// the (possibly zlib-compressed) JSON documents of old multi-state project
// chunks, and single preset messages.
//
// Everything read here comes from outside: text that does not parse reads as
// an empty document (a preset file's read then answers false), values of the
// wrong kind or out of range read as 0 (or the module default for a parameter
// value), and no exception leaves these calls. A preset of another plug-in
// is refused and changes nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Data.Multistate.pb.h"
#include "Quorvel.File.LegacyPreset.pb.h"
#include "presets/LegacyPreset.h"

// Appends the file's presets to `presets`; false when one was refused (the
// ones before it stay, the ones after it are not read). False with nothing
// appended for a file that cannot be read, is larger than kMaxPresetFileSize
// or does not parse.
bool ReadLegacyPresetFile(std::vector<CQuorvelLegacyPreset>& presets, const std::string& path,
                          IQuorvelPresetModel* pModel);
// A refused preset that names its uuid and plug-in shows a warning, every time.
bool ConvertLegacyPresetFile(std::vector<CQuorvelLegacyPreset>& presets,
                             const Quorvel::File::LegacyPreset::PresetFile& file, IQuorvelPresetModel* pModel);

// Empty when the preset belongs to another plug-in (no message).
std::shared_ptr<CQuorvelLegacyPreset> MakeLegacyPreset(const Quorvel::Data::LegacyPreset::Preset& preset,
                                                       IQuorvelPresetModel* pModel);
// Fills `target` (its model decides whether extended features are read; none:
// they are not) and hands it back; empty, with the
// target untouched, when the preset belongs to another plug-in.
std::shared_ptr<CQuorvelLegacyPreset> ImportLegacyPreset(std::shared_ptr<CQuorvelLegacyPreset> target,
                                                         const Quorvel::Data::LegacyPreset::Preset& preset);

// Module, then " ### " and each parameter name.
std::string JoinCustomNamesMessage(const Quorvel::Data::LegacyPreset::CustomNames& names);

// A blob of 12 bytes or more starting with "zlib" holds a little-endian
// int32 size n and, from byte 12, a zlib stream of exactly n bytes; any other
// blob is the text itself. Nothing when the stream does not inflate to n
// bytes or n is negative or above kMaxInternalChunkSize.
std::optional<std::string> UnpackMultistateBlob(std::string_view blob);
// Reads one state's blob into `state`: its first preset (a refused one leaves
// the state as it was) and its default flag. Hands `state` back.
std::shared_ptr<CQuorvelLegacyMultistate> ReadLegacyMultistateFile(std::shared_ptr<CQuorvelLegacyMultistate> state,
                                                                   std::string_view blob);

// Both parsers ignore keys that name no field; a key that one map object
// names twice keeps its later value. False, with the message left empty,
// when the text does not parse.
bool ParseLegacyJson(std::string_view text, google::protobuf::Message& message);
