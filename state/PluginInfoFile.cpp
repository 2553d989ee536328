#include "state/PluginInfoFile.h"

#include <fstream>
#include <iterator>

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

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // A real file is a few hundred bytes; anything near the frame cap is not ours.
    if (size < 0 || static_cast<unsigned long long>(size) > QuorvelZstd::kMaxFrameContentSize)
        return false;
    file.seekg(0, std::ios::beg);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad() && bytes.size() == static_cast<std::size_t>(size);
}

}  // namespace

PluginInfoData DecompressPluginInfoData(const PluginInfoFile& file)
{
    PluginInfoData result;
    switch (file.data_compression()) {
    case PluginInfoFile::QPI_INTERNAL_COMPRESSION_NONE:
        result.data = file.data();
        return result;
    case PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD: {
        std::string frame = file.data();
        if (frame.size() < sizeof kZstdMagic) {
            result.code = kDataErrorDecompress;
            return result;
        }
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
        std::string bytes;
        if (!ReadWholeFile(path, bytes))
            return {};
        PluginInfoFile file;
        if (!file.ParseFromString(bytes))
            return {};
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
