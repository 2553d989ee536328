#pragma once
// Single Zstandard frames whose header declares the content size: the form of
// host chunks and plug-in information files. The declared size comes from
// outside (a project, a file), so it is capped before anything is allocated.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace QuorvelZstd {

// Far above any state we write; a frame declaring more is refused unread.
constexpr std::size_t kMaxFrameContentSize = std::size_t(32) << 20;

// One frame at `level` with its content size in the header; empty when the
// compressor reports an error.
std::optional<std::string> CompressFrame(std::string_view data, int level);

// The content of `frame`, which must be one frame declaring a content size of at
// most `maxContentSize` and decoding to exactly that many bytes. Empty on any
// failure; never throws.
std::optional<std::string> DecompressFrame(std::string_view frame,
                                           std::size_t maxContentSize = kMaxFrameContentSize);

}  // namespace QuorvelZstd
