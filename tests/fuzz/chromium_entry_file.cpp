// libFuzzer target for the Chromium simple-cache entry parser. The input is
// a whole entry file, handed over as the reader hands it: its first and last
// bytes (as much as one end read takes, or the whole file), each in a buffer
// of exactly its size, so that any read outside them is an address
// sanitizer finding. A parsed entry must lie inside the file.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "caches/chromium/ChromiumCache.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks how much of each end the reader holds.
    const std::size_t endRead = std::size_t{1} << (data[0] % 14);
    ++data;
    --size;
    const std::size_t n = std::min(size, endRead);
    std::vector<unsigned char> head(data, data + n);
    std::vector<unsigned char> tail(data + size - n, data + size);
    CChromiumCache::EntryFile entry;
    if (CChromiumCache::ParseEntryFile(head.data(), head.size(), tail.data(), tail.size(), size, entry)) {
        Check(entry.bodyOffset + entry.bodySize <= size);
        Check(entry.key.size() <= size);
        CChromiumCache reader;
        CChromiumCache::CChromiumCacheElement element;
        if (reader.MakeElement(entry, L"/fuzz/cache", L"0000000000000000_0", L"", {}, element)) {
            Check(element.m_storedBytes <= element.m_bodySize);
            Check(element.m_ranges.size() <= 1);
        }
    }
    // Stream 0 on its own, as the pickled response info.
    CChromiumCache::EntryFile info;
    std::vector<unsigned char> whole(data, data + size);
    CChromiumCache::ParseResponseInfo(whole.data(), whole.size(), info);
    Check(info.head.size() <= size);
    return 0;
}
