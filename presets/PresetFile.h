#pragma once
// The ".qpt" preset file: one serialised Quorvel.File.QPT holding one preset or
// a bundle, the preset list as one Zstandard frame, and the pictures of the
// presets beside it. Also the paths of user preset files.
//
// Readers take outside bytes: every failure is a false answer (with the
// user-visible message where there is one), never an exception.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "presets/PresetRecord.h"

class IQuorvelStateModel;

// Recognises preset files; the writer uses the same value.
constexpr std::string_view kPresetFileIdentifier = "51756F7276656C50726573657446696C65563031";
static_assert(kPresetFileIdentifier.size() == 40);

constexpr int kPresetFileVersionMajor = 1;
constexpr int kPresetFileVersionMinor = 0;
constexpr int kPresetFileVersionPatch = 0;
constexpr int kPresetCompressionLevel = 16;
// A preset file on disk larger than this is not read.
constexpr std::size_t kMaxPresetFileSize = std::size_t(32) << 20;
// The unpacked preset list may be as large as a file may be: a factory bundle
// or pack holds far more than one host chunk.
constexpr std::size_t kMaxPresetPayloadSize = kMaxPresetFileSize;
// A preset list of more fields than this (nested ones counted) is refused
// unparsed, error 4: far above any real collection.
constexpr int64_t kMaxPresetListFields = 250000;

constexpr int kPresetErrorDecompress = 3;
constexpr int kPresetErrorParse = 4;

// The file's bytes; empty only when memory ran out.
std::string WriteQPTFile(const std::vector<PresetRecord>& records);

// Appends the accepted presets to `presets` (earlier ones stay, also on a
// failure part-way). `uuidFilter` not empty: only the preset of that uuid,
// which must be found exactly once. Presets saved by another plug-in are
// refused unless `acceptForeign`. `model` (or none) decides the extended
// features of the read states.
bool ReadQPTFile(const IQuorvelStateModel* model, std::string_view bytes, std::vector<PresetRecord>& presets,
                 bool readImages, const std::string& uuidFilter, bool acceptForeign);

// Clears bypass and smooth bypass in the records' states (a preset never
// stores a bypassed state), then replaces the file at `path` whole: written
// beside it, flushed and renamed over it. On a failure the old file stays as
// it was and nothing else is left behind.
bool WritePresetFileAt(std::vector<PresetRecord>& records, const std::string& path);

// The whole file through ReadQPTFile with images, no filter and no foreign
// presets; false also when the file cannot be read or is too large.
bool ReadPresetFileAt(std::vector<PresetRecord>& presets, const std::string& path, const IQuorvelStateModel* model);

std::string PresetCorruptDataText(int errorNumber);

// The whole of a regular file of at most kMaxPresetFileSize bytes; false for
// anything else (a folder, a pipe, a larger file, one that shrank while read).
bool ReadPresetFileBytes(const std::string& path, std::string& bytes);

// A uuid that can name a file in the user preset folder: 1 to 128 bytes of
// ASCII letters, digits, "-", "_", ".", "{" and "}", not starting with ".".
bool IsSafePresetUuid(std::string_view uuid);
// The user preset folder + uuid + "." + extension; empty for an unsafe uuid.
std::string UserPresetFilePath(const std::string& uuid, const std::string& extension);
