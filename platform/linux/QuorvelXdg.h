#pragma once
// XDG base folders, read from the environment at each call so that a test
// that points HOME and XDG_* at a temporary folder never touches a real home.
// No trailing "/".

#include <string>

namespace QuorvelXdg {
std::string EnvValue(const char* name);  // empty when unset
std::string StripTrailingSlashes(std::string path);

std::string Home();
std::string ConfigHome();   // $XDG_CONFIG_HOME or ~/.config
std::string DataHome();     // $XDG_DATA_HOME or ~/.local/share
std::string SystemData();   // first of $XDG_DATA_DIRS or /usr/local/share
std::string SystemConfig(); // first of $XDG_CONFIG_DIRS or /etc/xdg
}  // namespace QuorvelXdg
