#pragma once
// The older line-based form of controller maps: header keys that describe the
// plug-in, then map blocks ("MapStart<name>" … "MapEnd") whose lines place
// one parameter or meter each on the controller.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "hwmap/CQuorvelPluginPagetable.h"

// Appends to `out` one page table for each map block of the open text map at
// `sMapPath`, which the QSX folder entry `sEntryName` led to (the page
// tables' source), looked up in folder kind `iFolderKind`. Stops at the
// first fault of the file: the blocks completed before it stay, the open
// block is dropped, and one line goes to standard error. Never throws.
void ReadLegacyTextMap(std::istream& stream, std::int32_t iFolderKind, const std::string& sEntryName,
                       const std::string& sMapPath, std::vector<CQuorvelPluginPagetable>& out);

// The standard-error line of a map that could not be read to its end.
void ReportFailedMapRead(const std::string& sMapPath, const std::string& sWhat);

// Name of a map line's entries: what "^(\S*)[ =].*" (ECMAScript, whole line)
// captures; false when the line does not match.
bool TextMapEntryName(const std::string& sLine, std::string& sName);
