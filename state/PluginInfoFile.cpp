/*
 * Reads a plug-in information file in two layers: an outer message with version, identifier and a
 * data block, and a payload message inside that block. The reader checks the outer layer first,
 * unpacks the block, then parses the payload and copies it into plain records. Any step that fails
 * ends the read with a default result, so a caller never sees a half-filled one.
 */
#include "state/PluginInfoFile.h"

#include "platform/QuorvelFileRead.h"
#include "state/ZstdFrame.h"

using Quorvel::File::PluginInfo::PluginInfoFile;
using Quorvel::File::PluginInfo::PluginInfoPayload;

namespace {

constexpr int kPluginInfoMajorVersion = 1;
constexpr int kDataOk = 0;
constexpr int kDataErrorDecompress = 3;
constexpr int kDataErrorCompression = 4;

// A Zstandard frame starts with 0xFD2FB528, little-endian.
constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

}  // namespace

PluginInfoData DecompressPluginInfoData(const PluginInfoFile& file)
{
    PluginInfoData result;
    switch (file.data_compression()) {
    case PluginInfoFile::QPI_INTERNAL_COMPRESSION_NONE:
        result.data = file.data();
        return result;
    case PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD: {
        // Works on a copy, since the file is const and the first bytes are about to be
        // overwritten.
        std::string frame = file.data();
        // The loop below writes four bytes, so shorter data has to be turned away first.
        if (frame.size() < sizeof kZstdMagic) {
            result.code = kDataErrorDecompress;
            return result;
        }
        // Whatever the first four bytes were, the decoder sees the right magic; damage after them
        // is still left for it to detect.
        for (std::size_t i = 0; i < sizeof kZstdMagic; ++i)
            frame[i] = static_cast<char>(kZstdMagic[i]);
        std::optional<std::string> payload = QuorvelZstd::DecompressFrame(frame);
        if (!payload) {
            result.code = kDataErrorDecompress;
            return result;
        }
        result.data = std::move(*payload);
        return result;
    }
    // Reached by enum values that this code does not know, such as 2 or -1; data stays empty.
    default:
        result.code = kDataErrorCompression;
        return result;
    }
}

PluginInformationFile MakePluginInformationFile(bool success, PluginMetadataRecord metadata,
                                                std::vector<DependantRecord> dependants)
{
    PluginInformationFile result;
    result.success = success;
    result.metadata = std::move(metadata);
    result.dependants = std::move(dependants);
    return result;
}

PluginInformationFile ReadPluginInformation(const std::string& path)
{
    try {
        // A real file is a few hundred bytes; anything near the frame cap is
        // not ours. A pipe at the path is refused, never waited on.
        std::string bytes;
        if (!ReadRegularFileBytes(path, QuorvelZstd::kMaxFrameContentSize, bytes))
            return {};
        PluginInfoFile file;
        if (!file.ParseFromString(bytes))
            return {};
        // Only the major number decides; minor and patch are not compared.
        if (file.version_number().major() != kPluginInfoMajorVersion)
            return {};
        if (file.identifier() != kPluginInfoIdentifier)
            return {};
        PluginInfoData data = DecompressPluginInfoData(file);
        if (data.code != kDataOk)
            return {};
        PluginInfoPayload payload;
        if (!payload.ParseFromString(data.data))
            return {};

        PluginMetadataRecord metadata;
        PluginMetadataFromMessage(metadata, payload.meta_data());  // the default message when absent
        // Filled by position in the order of DependantRecord's fields. The message's installer_id
        // is not carried over.
        std::vector<DependantRecord> dependants;
        dependants.reserve(payload.dependants_size());
        for (const auto& dependant : payload.dependants())
            dependants.push_back({dependant.plugin_id(), dependant.deploy_name(), dependant.installer_name(),
                                  dependant.minimum_version()});
        return MakePluginInformationFile(true, std::move(metadata), std::move(dependants));
    } catch (const std::exception&) {
        return {};
    }
}
