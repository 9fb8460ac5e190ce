// The map walk over arbitrary map and block-file bytes, run over memory
// streams through the same reader code that reads a cache folder, then one
// extraction of block data.
//
// Input: three little-endian 16-bit lengths (map, _CACHE_001_, _CACHE_002_),
// then the bytes of those files one after another; the rest is _CACHE_003_.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "caches/firefox/MozillaCache.h"

namespace {

std::FILE* MemoryStream(std::vector<unsigned char>& bytes) {
    // An empty memory stream is not allowed everywhere; an empty file is.
    if (bytes.empty()) return std::fopen("/dev/null", "rb");
    return ::fmemopen(bytes.data(), bytes.size(), "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    std::size_t lengths[3];
    for (int i = 0; i < 3; ++i) lengths[i] = data[2 * i] | (data[2 * i + 1] << 8);
    std::size_t at = 6;
    std::vector<unsigned char> files[4];
    for (int i = 0; i < 3; ++i) {
        const std::size_t n = std::min(lengths[i], size - at);
        files[i].assign(data + at, data + at + n);
        at += n;
    }
    files[3].assign(data + at, data + size);

    CMozillaCache cache;
    // A folder that does not exist: separate-file names are looked up and
    // not found, and nothing is written into a cache.
    cache.SetCacheFolder(L"/nonexistent/vantrel-fuzz-cache");
    cache.AttachCacheFiles({MemoryStream(files[0]), MemoryStream(files[1]), MemoryStream(files[2]),
                            MemoryStream(files[3])});
    if (!cache.IsOpen()) return 0;
    cache.LoadEntries();
    for (const auto& entry : cache.GetEntries()) {
        if (!cache.IsOpen()) break;  // the copy closes the streams
        if (cache.NeedsExtraction(*entry)) cache.SafeCopyEntry(L"/dev/null", *entry);
    }
    return 0;
}
