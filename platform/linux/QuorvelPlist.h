#pragma once
// The few Info.plist reads the platform layer makes: a bundle's
// Contents/Info.plist holds <key>…</key> followed by its <string>…</string>.

#include <string>

namespace QuorvelPlist {
// The string value of `key` in the property list at `plistPath`; empty when
// the file, the key or its string is missing.
std::string ReadString(const std::string& plistPath, const std::string& key);

// "CFBundleVersion" of the bundle an executable lies in (the executable is
// <Bundle>/Contents/<platform folder>/<name>, as ours are); empty when there
// is none or it holds 255 bytes or more.
std::string BundleVersionOfExecutable(const std::string& executablePath);
}  // namespace QuorvelPlist
