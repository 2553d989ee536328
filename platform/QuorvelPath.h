#pragma once
// A path taken apart: what folder listings return and what presets and project
// state read names and extensions from. The parts keep the bytes they were
// given, so a listed path opens what was listed; names are compared through
// ComparableName.

#include <cstdint>
#include <string>

struct QuorvelPath {
  enum : int32_t { kKindNone = 0, kKindFolder = 1, kKindFile = 2 };

  QuorvelPath() = default;
  // Path text in "/" or "\" form; kind 1 folder, 2 file.
  QuorvelPath(const std::string& path, int32_t kind);

  std::string fullPath;        // "/" form
  std::string folderPath;      // up to (not including) the last "/"
  std::string folderName;      // last component of folderPath
  std::string fileName;        // last component of fullPath
  std::string baseName;        // fileName without its extension
  std::string extension;       // after the last "." of the whole full path
  int32_t kind = kKindNone;
  int32_t size = -1;           // low 32 bits of a file's size, -1 when not recorded
  std::string fullPathBackslash;
  std::string folderPathBackslash;
};

// True for a name that stays inside the folder it is joined to: not empty,
// not "." or "..", without "/" or NUL. Names from outside (plug-in names,
// file names a caller passes) are checked with it before they become paths.
bool IsSinglePathComponent(const std::string& name);

// A name as names are compared (Unicode NFC): a decomposed file name equals
// the composed text of a product, pack or uuid.
std::string ComparableName(const std::string& name);
