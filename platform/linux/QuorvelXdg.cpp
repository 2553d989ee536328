/*
 * Works out the user's and the system's base folders from environment variables, with a fallback
 * for each. A raw value passes through a filter that accepts only absolute paths, then through
 * StripTrailingSlashes, so callers can append "/name". Home also supplies the base of the two
 * per-user fallbacks.
 */
#include "platform/linux/QuorvelXdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace QuorvelXdg {

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Stops at one character, so "/" survives while "/a//" becomes "/a".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace QuorvelXdg

namespace {

using QuorvelXdg::EnvValue;
using QuorvelXdg::StripTrailingSlashes;

// An XDG variable counts only when it holds an absolute path.
std::string XdgRoot(const char* variable, const std::string& fallback) {
  const std::string value = EnvValue(variable);
  return !value.empty() && value.front() == '/' ? value : fallback;
}

// First absolute entry of a colon-separated XDG list.
std::string FirstXdgEntry(const char* variable, const std::string& fallback) {
  std::stringstream list(EnvValue(variable));
  std::string entry;
  // Empty and relative entries are skipped: ":rel:/opt/share:/usr/share" gives "/opt/share". An
  // unset variable yields no entries, hence the fallback.
  while (std::getline(list, entry, ':'))
    if (!entry.empty() && entry.front() == '/') return entry;
  return fallback;
}

}  // namespace

namespace QuorvelXdg {

std::string Home() {
  std::string home = EnvValue("HOME");
  if (home.empty()) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // A user without an entry gives 0 with found left null, so both are checked. pw_dir points
    // into buffer and must be copied before this block ends.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
      home = found->pw_dir;
  }
  return StripTrailingSlashes(home);
}

std::string ConfigHome() { return StripTrailingSlashes(XdgRoot("XDG_CONFIG_HOME", Home() + "/.config")); }
std::string DataHome() { return StripTrailingSlashes(XdgRoot("XDG_DATA_HOME", Home() + "/.local/share")); }
std::string SystemData() { return StripTrailingSlashes(FirstXdgEntry("XDG_DATA_DIRS", "/usr/local/share")); }
std::string SystemConfig() { return StripTrailingSlashes(FirstXdgEntry("XDG_CONFIG_DIRS", "/etc/xdg")); }

}  // namespace QuorvelXdg
