#include "platform/QuorvelPath.h"

#include <algorithm>

#include "platform/QuorvelText.h"

namespace {
std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}
}  // namespace

bool IsSinglePathComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

QuorvelPath::QuorvelPath(const std::string& path, int32_t pathKind) : kind(pathKind) {
  // The names stay the bytes the file system gave: a Linux file system does
  // not normalise, so a composed form of a decomposed name opens nothing.
  fullPath = Replaced(path, '\\', '/');
  fullPathBackslash = Replaced(fullPath, '/', '\\');
  if (kind == kKindFolder && !fullPath.empty() && fullPath.back() == '/') fullPath.pop_back();

  const size_t dot = fullPath.rfind('.');
  if (dot != std::string::npos) extension = fullPath.substr(dot + 1);

  const size_t slash = fullPath.rfind('/');
  if (slash == std::string::npos) return;

  // A path whose only "/" is its first character has no folder name.
  if (slash > 0) {
    const size_t before = fullPath.rfind('/', slash - 1);
    if (before != std::string::npos) folderName = fullPath.substr(before + 1, slash - before - 1);
  }
  folderPath = fullPath.substr(0, slash);
  folderPathBackslash = Replaced(folderPath, '/', '\\');
  fileName = fullPath.substr(slash + 1);

  if (kind == kKindFolder || dot == std::string::npos || dot < slash)
    baseName = fileName;
  else
    baseName = fullPath.substr(slash + 1, dot - slash - 1);
}

std::string ComparableName(const std::string& name) { return QuorvelNormalizeNFC(name); }
