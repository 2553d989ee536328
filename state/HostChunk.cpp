/*
 * Builds, reads and judges the envelope around the plug-in's internal chunk. On save,
 * WrapInternalChunk puts the bytes, compressed if asked, into a message started by MakeHostChunk.
 * On load, ParseHostChunk yields the message that CheckChunkVersion and DecompressChunkData then
 * take. Neither of the other two looks at the version, so the caller has to ask CheckChunkVersion
 * before using the data. The functions share no state.
 */
#include "state/HostChunk.h"

#include <cctype>
#include <climits>

#include "platform/CQuorvelOS.h"
#include "state/InternalChunk.h"
#include "state/ZstdFrame.h"

using Quorvel::Data::Chunk::HostChunk;

namespace {

std::string NewLowerCaseUuid()
{
    CQuorvelOS os;
    std::string uuid = os.provider->NewUuid();
    // The cast matters because std::tolower is undefined for negative values other than EOF, and a
    // plain char may be negative.
    for (char& c : uuid)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return uuid;
}

}  // namespace

HostChunk MakeHostChunk()
{
    HostChunk chunk;
    chunk.set_identifier(std::string(kHostChunkIdentifier));
    auto* version = chunk.mutable_chunk_version_number();
    version->set_major(kHostChunkVersionMajor);
    version->set_minor(kHostChunkVersionMinor);
    version->set_patch(kHostChunkVersionPatch);
    chunk.set_uuid(NewLowerCaseUuid());
    return chunk;
}

std::optional<HostChunk> ParseHostChunk(std::string_view bytes)
{
    // ParseFromArray takes its length as an int, so a larger size would be mangled by the cast
    // below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    HostChunk chunk;
    if (!chunk.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return std::nullopt;
    // Parsing alone proves little: empty input, for one, parses as a message with every field at
    // its default. The identifier turns such input away.
    if (chunk.identifier() != kHostChunkIdentifier)
        return std::nullopt;
    return chunk;
}

ChunkData DecompressChunkData(const HostChunk& chunk)
{
    ChunkData result;
    if (chunk.data_compression() != HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD) {
        // Any value but Zstandard means the data is used as it stands.
        result.data = chunk.data();
        return result;
    }
    std::optional<std::string> unpacked = QuorvelZstd::DecompressFrame(chunk.data(), kMaxInternalChunkSize);
    if (!unpacked) {
        result.code = kChunkErrorDecompress;
        return result;
    }
    result.data = std::move(*unpacked);
    return result;
}

std::string WrapInternalChunk(std::string internalBytes, bool compress)
{
    HostChunk chunk = MakeHostChunk();
    chunk.set_data_compression(HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_NONE);
    if (compress) {
        // The compression mark is changed only once a frame exists. If compression fails,
        // internalBytes is untouched and the mark set above still says NONE, so mark and data
        // agree.
        if (std::optional<std::string> frame = QuorvelZstd::CompressFrame(internalBytes, kHostChunkCompressionLevel)) {
            internalBytes = std::move(*frame);
            chunk.set_data_compression(HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD);
        }
    }
    chunk.set_data_format(HostChunk::HOST_CHUNK_INTERNAL_FORMAT_PROTOBUF);
    chunk.set_data(std::move(internalBytes));
    return chunk.SerializeAsString();
}

ChunkVersionCheck CheckChunkVersion(const HostChunk& chunk)
{
    const auto& version = chunk.chunk_version_number();  // the default instance when absent: 0.0.0
    // The major number decides first: 7.5.1 is refused, not warned about. Below 2 the minor number
    // counts whatever the major is, so 0.3.0 gets the warning.
    if (version.major() >= 2)
        return ChunkVersionCheck::kRefuse;
    if (version.minor() >= 1)
        return ChunkVersionCheck::kAcceptWithWarning;
    return ChunkVersionCheck::kAccept;
}

std::string CorruptDataWarningText(int errorNumber)
{
    return std::string("WARNING: This project contains corrupt data and cannot be read by the plug-in. Please contact ") +
           kSupportContactAddress + ". ERROR " + std::to_string(errorNumber);
}

std::string ForeignDataWarningText(const std::string& savedPluginName)
{
    return "WARNING: Cannot parse this data since it was saved using " + savedPluginName +
           ". Please verify that everything is installed correctly" + ". If the problem persists, please contact " +
           kSupportContactAddress + ".";
}

std::string OversizedStateWarningText()
{
    return std::string("WARNING: The state of this plug-in is too large to be saved with the project. Please contact ") +
           kSupportContactAddress + ".";
}
