/*
 * Turns a hosted plug-in's saved bytes into a host chunk, or hands them back as they came.
 * ConvertSubPluginChunk first tries the bytes as an envelope, then looks the id up in the shared
 * identifier table, and only then calls Rebuild. Rebuild sets the legacy parser's options, parses,
 * and moves the result through records into one snapshot, which is serialised into the envelope.
 * Two ids get special treatment on the way: one fixes the parameter count, the other is relabelled
 * in the metadata.
 */
#include "state/SubPluginChunkConvert.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "Quorvel.Data.LoadIRChunk.pb.h"
#include "core/ModuleHooks.h"
#include "state/CQuorvelLegacyChunkParser.h"
#include "state/HostChunk.h"
#include "state/InternalChunk.h"

namespace {

constexpr std::size_t kSixParameters = 6;
constexpr const char* kStandardPageTable = "<standard>";

bool IsSpecial(const std::string& pluginId, const std::string& special)
{
    // A special that is not four characters long matches nothing, not even a plug-in id equal to
    // it.
    return special.size() == 4 && pluginId == special;
}

std::unique_ptr<QsxHostDetailsRecord> HostDetailsFrom(const CQuorvelLegacyChunkParser& parser)
{
    // No sub-module ids means no host details at all; external parameters alone do not create the
    // record.
    if (parser.m_vsSubModuleIds.empty())
        return nullptr;
    auto details = std::make_unique<QsxHostDetailsRecord>();
    const auto& ids = parser.m_vsSubModuleIds;
    const auto& mapFiles = parser.m_vsSubModuleMapFiles;
    // The id list sets the length. With three ids and one map file, the first entry gets that file
    // and the other two get the standard page table.
    for (std::size_t i = 0; i < ids.size(); ++i)
        details->subPlugins.emplace_back(static_cast<int32_t>(i), ids[i],
                                         i < mapFiles.size() ? mapFiles[i] : std::string(kStandardPageTable),
                                         std::string());
    // The position is the external index and the stored number the internal one: {3, 1} gives the
    // links 0 to 3 and 1 to 1.
    for (std::size_t k = 0; k < parser.m_viExternalParameters.size(); ++k) {
        ExternalParameterLink link;
        link.external_index = static_cast<int32_t>(k);
        link.internal_index = parser.m_viExternalParameters[k];
        details->externalParameters.push_back(link);
    }
    return details;
}

// The impulse-response entries as the loader's project-specific data; null
// without entries. Sizes and sample lists may disagree in a damaged chunk:
// only samples that are there are copied.
std::unique_ptr<google::protobuf::Any> ImpulseResponsesFrom(const CQuorvelLegacyChunkParser& parser)
{
    if (parser.m_iImpulseResponseCount <= 0)
        return nullptr;
    Quorvel::Data::LoadIRChunk::LoadIRChunk message;
    auto* data = message.mutable_data();
    for (const std::string& path : parser.m_vsImpulseResponsePaths)
        data->add_custom_paths(path);
    // The count goes out as read, even when fewer sizes follow it; only the loop below is held to
    // the sizes present.
    data->set_nr_data_entries(parser.m_iImpulseResponseCount);
    const auto& sizes = parser.m_viImpulseResponseSizes;
    const auto& samples = parser.m_vvfImpulseResponseData;
    const std::size_t entries = std::min<std::size_t>(static_cast<std::size_t>(parser.m_iImpulseResponseCount),
                                                      sizes.size());
    for (std::size_t e = 0; e < entries; ++e) {
        data->add_data_entries_size(sizes[e]);
        // The list is added before the check for samples, so custom_data keeps the same index as
        // data_entries_size; an entry without samples gets an empty list.
        auto* list = data->add_custom_data();
        if (sizes[e] <= 0 || e >= samples.size())
            continue;
        // An entry of size 5 with only 3 samples copies 3, while its size entry still says 5.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sizes[e]), samples[e].size());
        for (std::size_t s = 0; s < n; ++s)
            list->add_data(samples[e][s]);
    }
    auto any = std::make_unique<google::protobuf::Any>();
    any->PackFrom(message);
    return any;
}

std::string Rebuild(const std::string& chunk, bool hostsSubModules, std::string pluginId, const std::string& name,
                    const std::string& version, bool skipTrailingSections)
{
    const SubPluginChunkIdentifiers& ids = GetSubPluginChunkIdentifiers();
    CQuorvelLegacyChunkParser parser(Quorvel::CurrentModule().productName, kLegacyChunkVersionText, false,
                                     hostsSubModules);
    // The parser was built with this module's product name, but the chunk may name another
    // product. These options have to be set before Parse, which works by them.
    parser.m_bAcceptOtherProduct = true;
    parser.m_bReadExternalParameters = false;
    parser.m_bReadMidiAssignments = false;
    parser.m_bSkipTrailingSections = skipTrailingSections;
    PluginFormatSettings settings;
    settings.m_iHostMode = 5;
    settings.m_bMultiEngine = false;
    settings.m_bUndoEnabled = false;
    settings.m_bSubPluginFlag = false;
    settings.m_iSlotCount = 0;
    // Whatever the reader filled in is converted, a refusal included.
    const std::size_t length = std::min<std::size_t>(chunk.size(), std::numeric_limits<int32_t>::max());
    parser.Parse(chunk.data(), static_cast<int32_t>(length), settings);

    auto details = std::make_unique<ProcessDetailsRecord>();
    const bool sixParameters = IsSpecial(pluginId, ids.sixParameterId);
    // For the six-parameter id, eight values stop after index 5; for other ids every value is
    // taken.
    for (std::size_t i = 0; i < parser.m_vfParameterValues.size(); ++i) {
        if (sixParameters && i == kSixParameters)
            break;
        details->parameters.emplace_back(static_cast<int32_t>(i), std::string(), parser.m_vfParameterValues[i]);
    }
    // Fills up to six with entries of index -1 and value -1: four values get two such fillers.
    while (sixParameters && details->parameters.size() < kSixParameters)
        details->parameters.emplace_back(-1, std::string(), -1.0f);
    details->hostDetails = HostDetailsFrom(parser);
    details->stored_state = parser.m_vStoredState;
    details->num_params = sixParameters ? static_cast<int32_t>(kSixParameters)
                                        : static_cast<int32_t>(parser.m_vfParameterValues.size());
    details->bypass = false;

    Quorvel::Snapshot snapshot;
    snapshot.processState = std::make_unique<ProcessStateRecord>();
    snapshot.processState->projectSpecific = ImpulseResponsesFrom(parser);
    snapshot.processState->processDetails = std::move(details);

    Quorvel::InternalChunk internal;
    internal.activeState = 0;
    internal.states.push_back(std::move(snapshot));

    // Swapped only after the six-parameter test, which therefore sees the id the caller passed.
    // The successor goes into the metadata alone; sub-module ids stay as read.
    if (IsSpecial(pluginId, ids.supersededId))
        pluginId = ids.successorId;
    internal.metadata = std::make_unique<PluginMetadataRecord>();
    internal.metadata->Clear();
    internal.metadata->id = pluginId;
    internal.metadata->name = name;
    internal.metadata->version = version;
    internal.metadata->revision = "N/A";
    internal.metadata->format = 1;

    Quorvel::Data::Chunk::HostChunk host = MakeHostChunk();
    host.set_data(internal.SerializeInternalChunk());
    return host.SerializeAsString();
}

}  // namespace

SubPluginChunkIdentifiers& GetSubPluginChunkIdentifiers()
{
    // Built on the first call and then shared: a change through the reference affects every later
    // conversion in the process.
    static SubPluginChunkIdentifiers identifiers;
    return identifiers;
}

std::string ConvertSubPluginChunk(const std::string& chunk, bool hostsSubModules, std::string pluginId,
                                  const std::string& name, const std::string& version,
                                  bool skipTrailingSections) noexcept
{
    try {
        Quorvel::Data::Chunk::HostChunk envelope;
        // Parsing alone proves little, since foreign bytes can happen to form a valid message; the
        // identifier has to match as well.
        if (envelope.ParseFromString(chunk) && envelope.identifier() == kHostChunkIdentifier)
            return chunk;
        const SubPluginChunkIdentifiers& ids = GetSubPluginChunkIdentifiers();
        // Both sets are searched with pluginId, so a product name passes only when it arrives as
        // the id; the name argument is not looked at.
        if (ids.passThroughIds.count(pluginId) != 0 || ids.passThroughNames.count(pluginId) != 0)
            return chunk;
        return Rebuild(chunk, hostsSubModules, std::move(pluginId), name, version, skipTrailingSections);
    } catch (...) {
        // Returning the chunk copies it, which can throw again when memory is short. An exception
        // leaving a noexcept function ends the process, so the last resort is an empty string.
        try {
            return chunk;
        } catch (...) {
            return std::string();
        }
    }
}
