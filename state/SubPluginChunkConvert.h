#pragma once
// Brings the saved chunk of a hosted sub-plug-in into the current host-chunk
// form: a current host chunk and the chunk of another maker's plug-in pass
// unchanged; anything else is read as a legacy multi-state chunk and rebuilt
// as an uncompressed host chunk holding one snapshot. Works on values only.

#include <set>
#include <string>

// The identifiers the converter looks at. The pass-through sets (other makers'
// products) stay empty here; the three special identifiers are placeholders
// that nothing matches unless a caller sets them.
struct SubPluginChunkIdentifiers {
    std::set<std::string> passThroughIds;    // four-character codes and "{GUID}" class ids
    std::set<std::string> passThroughNames;  // product names
    std::string sixParameterId;              // always rebuilt with exactly six parameters
    std::string supersededId;                // labelled with its successor
    std::string successorId;
};

// The process-wide table; tests replace it with their own.
SubPluginChunkIdentifiers& GetSubPluginChunkIdentifiers();

// The bytes unchanged or a rebuilt host chunk. Never throws: on any failure the
// input comes back unchanged, as for a chunk that passes through.
std::string ConvertSubPluginChunk(const std::string& chunk, bool hostsSubModules, std::string pluginId,
                                  const std::string& name, const std::string& version,
                                  bool skipTrailingSections) noexcept;
