#include "platform/linux/QuorvelPlist.h"

#include <fstream>
#include <iterator>

namespace QuorvelPlist {

std::string ReadString(const std::string& plistPath, const std::string& key) {
  std::ifstream file(plistPath);
  if (!file) return {};
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string keyTag = "<key>" + key + "</key>";
  const size_t at = text.find(keyTag);
  if (at == std::string::npos) return {};
  // The value is the next element; a key followed by another key has none.
  const size_t open = text.find('<', at + keyTag.size());
  if (open == std::string::npos || text.compare(open, 8, "<string>") != 0) return {};
  const size_t close = text.find("</string>", open + 8);
  if (close == std::string::npos) return {};
  return text.substr(open + 8, close - open - 8);
}

std::string BundleVersionOfExecutable(const std::string& executablePath) {
  std::string bundle = executablePath;
  for (int i = 0; i < 3; ++i) {
    const size_t slash = bundle.rfind('/');
    if (slash == std::string::npos) return {};
    bundle.resize(slash);
  }
  std::string version = ReadString(bundle + "/Contents/Info.plist", "CFBundleVersion");
  // The value must fit the 255-byte buffer the version is handed in.
  if (version.size() >= 255) return {};
  return version;
}

}  // namespace QuorvelPlist
