// The probe-and-thumbnail path over arbitrary bytes: the container read
// from memory through the program's own I/O, a frame or cover picture
// decoded within small limits and scaled; the same bytes as a Flash
// movie's header and as a kept thumbnail file. None may crash, read past
// the bytes given, or run on past its time budget.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/SwfHeader.h"
#include "core/ThumbnailPool.h"
#include "platform/MediaThumbnailer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that a read past it is caught.
    const std::vector<unsigned char> bytes(data, data + size);
    platform::ThumbnailLimits limits;
    limits.maxWidth = 2048;
    limits.maxHeight = 2048;
    limits.maxPixels = 1024 * 1024;
    limits.tileWidth = 64;
    limits.tileHeight = 48;
    limits.timeBudgetSeconds = 2;
    const platform::MediaThumbnail thumbnail = platform::ThumbnailOfBytes(bytes.data(), bytes.size(), limits);
    if (thumbnail.kind != platform::ThumbnailKind::None &&
        (thumbnail.tileWidth > limits.tileWidth || thumbnail.tileHeight > limits.tileHeight ||
         thumbnail.rgb.size() != static_cast<std::size_t>(thumbnail.tileWidth) * thumbnail.tileHeight * 3))
        __builtin_trap();
    CSwfHeader::Parse(bytes.data(), bytes.size());
    ThumbnailResult kept;
    CThumbnailPool::DecodeKept(bytes.data(), bytes.size(), L"http://example.com/a.mp4", 1000, limits, kept);
    return 0;
}
