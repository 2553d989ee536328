#pragma once
// Reading a whole small file that comes from outside (a preset, a bundle's
// information file). The open never blocks: a named pipe or a device at the
// path is refused at once instead of stalling the caller.

#include <cstddef>
#include <string>

// The whole of the regular file at `path` when it holds at most `maxSize`
// bytes; false for anything else (missing, a folder, a pipe, too large, or a
// file that changed size while it was read).
bool ReadRegularFileBytes(const std::string& path, std::size_t maxSize, std::string& bytes);
