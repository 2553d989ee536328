#include "state/ZstdFrame.h"

#include <zstd.h>

#include <new>

namespace QuorvelZstd {

std::optional<std::string> CompressFrame(std::string_view data, int level)
{
    try {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        // The single-shot compressor knows the input size, so it writes it into
        // the frame header; readers size their buffer from it.
        const std::size_t written = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
        if (ZSTD_isError(written))
            return std::nullopt;
        out.resize(written);
        out.shrink_to_fit();
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string> DecompressFrame(std::string_view frame, std::size_t maxContentSize)
{
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR || declared > maxContentSize)
        return std::nullopt;
    try {
        std::string out(static_cast<std::size_t>(declared), '\0');
        // Anything after the frame (a second frame, stray bytes) does not fit
        // the declared size and makes this fail.
        const std::size_t produced = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
        if (ZSTD_isError(produced) || produced != out.size())
            return std::nullopt;
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace QuorvelZstd
