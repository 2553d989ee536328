#pragma once
// Hands a path to the desktop's opener ("xdg-open") without a shell: the path
// travels as one argument, whatever characters it holds.

#include <string>

namespace QuorvelDesktopOpen {
// The first executable file named `program` in the folders of $PATH; empty
// when there is none.
std::string FindOnPath(const std::string& program);

// Starts the opener on `path` and returns at once: the opener is detached
// (reparented to init), so nothing waits on it and it leaves no zombie in the
// host. False when no opener is installed or it could not be started.
bool Open(const std::string& path);
}  // namespace QuorvelDesktopOpen
