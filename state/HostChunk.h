#pragma once
// The envelope of the block the host keeps in its project: a HostChunk message
// with a fixed identifier, a format version, a fresh UUID and the serialised
// internal chunk, one Zstandard frame unless the host is the maker's own host
// application (host mode 5).

#include <optional>
#include <string>
#include <string_view>

#include "Quorvel.Data.Chunk.pb.h"

// An 18-character ASCII tag, two upper-case hexadecimal digits a character. The
// same in every module; the sub-plug-in converter tells current chunks from
// legacy ones by it.
constexpr std::string_view kHostChunkIdentifier = "51756F7276656C486F73744368756E6B5631";
static_assert(kHostChunkIdentifier.size() == 36);

constexpr int kHostChunkVersionMajor = 1;
constexpr int kHostChunkVersionMinor = 0;
constexpr int kHostChunkVersionPatch = 0;
constexpr int kHostChunkCompressionLevel = 16;

// Numbers of the corrupt-data warning; 0 is success.
constexpr int kChunkDataOk = 0;
constexpr int kChunkErrorDecompress = 3;
constexpr int kChunkErrorParse = 4;

// Named by the corrupt-data, foreign-data and oversized-state warnings.
constexpr const char* kSupportContactAddress = "support@quorvel.com";

// Identifier, version 1.0.0 and a new lower-case UUID; compression, format and
// data left at their defaults.
Quorvel::Data::Chunk::HostChunk MakeHostChunk();

// Empty when the bytes do not parse or the identifier is not exactly ours.
std::optional<Quorvel::Data::Chunk::HostChunk> ParseHostChunk(std::string_view bytes);

struct ChunkData {
    int code = kChunkDataOk;
    std::string data;
};

// The internal-chunk bytes of an envelope: unpacked when `data_compression` is
// Zstandard (code 3 when the frame declares no size, declares more than the
// cap, or does not decode), otherwise used unchanged.
ChunkData DecompressChunkData(const Quorvel::Data::Chunk::HostChunk& chunk);

// The save road around serialised internal-chunk bytes: a new envelope whose
// data is one level-16 frame when `compress` is set and the compressor
// succeeds, else the bytes unchanged. Returns the serialised envelope.
std::string WrapInternalChunk(std::string internalBytes, bool compress);

enum class ChunkVersionCheck {
    kAccept,
    kAcceptWithWarning,  // a newer minor version: loaded, the user is warned
    kRefuse,             // a newer major version: nothing of it is applied
};
// An absent version reads as 0.0.0; the patch number is not looked at.
ChunkVersionCheck CheckChunkVersion(const Quorvel::Data::Chunk::HostChunk& chunk);

std::string CorruptDataWarningText(int errorNumber);
std::string ForeignDataWarningText(const std::string& savedPluginName);
// Shown by a save that refuses a state the load would refuse.
std::string OversizedStateWarningText();
