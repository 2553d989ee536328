// Build tool: writes the "PluginInfo.qpi" of one module's bundle from the same
// module constants and build version the plug-in reports in its own chunks.
//   quorvel_make_plugin_info <deliverable> <output file>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "state/PluginInfoFile.h"
#include "state/StateFamilies.h"
#include "state/records/PluginMetadataRecord.h"
#include "state/ZstdFrame.h"

namespace {

const Quorvel::ModuleConstants* g_pModule = &Quorvel::kModuleComp;

// "2.6.10 (b128304 311459ba)": the build number follows the "b", the hash is last.
void BuildNumberAndHash(std::string& buildNumber, std::string& hash)
{
    const std::string text = Quorvel::kBuildVersionLongText;
    const std::size_t open = text.find("(b");
    const std::size_t space = text.find(' ', open == std::string::npos ? 0 : open);
    const std::size_t close = text.find(')', space == std::string::npos ? 0 : space);
    if (open == std::string::npos || space == std::string::npos || close == std::string::npos)
        return;
    buildNumber = text.substr(open + 2, space - open - 2);
    hash = text.substr(space + 1, close - space - 1);
}

std::string PluginInfoBytes()
{
    Quorvel::SetPluginFormatType(0);  // these bundles are VST2
    PluginMetadataRecord metadata;
    PluginMetadataFromBuild(metadata);
    metadata.projectName = g_pModule->deliverable;
    BuildNumberAndHash(metadata.buildNumber, metadata.hash);

    Quorvel::File::PluginInfo::PluginInfoPayload payload;
    *payload.mutable_meta_data() = PluginMetadataToMessage(metadata);

    Quorvel::File::PluginInfo::PluginInfoFile file;
    file.set_identifier(std::string(kPluginInfoIdentifier));
    file.mutable_version_number()->set_major(1);
    auto frame = QuorvelZstd::CompressFrame(payload.SerializeAsString(), 19);
    if (frame) {
        file.set_data_compression(Quorvel::File::PluginInfo::PluginInfoFile::QPI_INTERNAL_COMPRESSION_ZSTANDARD);
        file.set_data(std::move(*frame));
    } else {
        file.set_data(payload.SerializeAsString());
    }
    return file.SerializeAsString();
}

}  // namespace

namespace Quorvel {
const ModuleConstants& CurrentModule() { return *g_pModule; }
}  // namespace Quorvel

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <deliverable> <output file>\n", argv[0]);
        return 2;
    }
    const Quorvel::ModuleConstants* modules[] = {&Quorvel::kModuleComp, &Quorvel::kModuleDeesser,
                                                 &Quorvel::kModuleEQ, &Quorvel::kModuleOutput,
                                                 &Quorvel::kModuleInput};
    g_pModule = nullptr;
    for (const auto* module : modules)
        if (std::strcmp(module->deliverable, argv[1]) == 0)
            g_pModule = module;
    if (g_pModule == nullptr) {
        std::fprintf(stderr, "%s: unknown deliverable \"%s\"\n", argv[0], argv[1]);
        return 2;
    }

    // Written beside the target and renamed, so a failed run never leaves half a file.
    const std::string output = argv[2];
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const std::string bytes = PluginInfoBytes();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A small file is only written out when closed: that is where a full disk shows.
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot rename %s\n", argv[0], temporary.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
