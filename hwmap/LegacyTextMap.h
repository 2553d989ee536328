#pragma once
// The older line-based form of controller maps.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "hwmap/CQuorvelPluginPagetable.h"

// Appends to `out` one page table for each map block of the open text map
// read from `sMapPath` (the QSX folder entry `sEntryName`, folder kind
// `iFolderKind`).
void ReadLegacyTextMap(std::istream& stream, std::int32_t iFolderKind, const std::string& sEntryName,
                       const std::string& sMapPath, std::vector<CQuorvelPluginPagetable>& out);
