// libFuzzer target for the Chromium sparse-file walk. The input is a whole
// "_s" file in a buffer of exactly its size; every range found must lie
// inside it, and the element built from the ranges must count each stored
// byte once however the ranges overlap.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "caches/chromium/ChromiumCache.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    // The key the walk must find is the one the file's header names, so
    // that the fuzzer reaches the range records.
    std::string key;
    if (size >= 24) {
        const std::uint32_t keyLength = data[12] | (data[13] << 8) | (data[14] << 16) | (std::uint32_t{data[15]} << 24);
        if (keyLength <= size - 24) key.assign(reinterpret_cast<const char*>(data + 24), keyLength);
    }
    std::vector<CChromiumCache::Range> ranges;
    CChromiumCache::ParseSparseFile(bytes.empty() ? nullptr : bytes.data(), bytes.size(), key, 1, ranges);
    std::uint64_t sum = 0;
    for (const auto& r : ranges) {
        Check(r.length > 0 && r.fileOffset <= size && r.length <= size - r.fileOffset);
        sum += r.length;
    }
    CChromiumCache::EntryFile entry;
    entry.key = key;
    entry.head = std::string("HTTP/1.1 206 Partial Content\0Content-Type: video/mp4\0Content-Range: bytes 0-99/100\0\0", 78);
    CChromiumCache reader;
    CChromiumCache::CChromiumCacheElement element;
    if (reader.MakeElement(entry, L"/fuzz/cache", L"0000000000000000_0", L"0000000000000000_s", ranges, element)) {
        Check(element.m_storedBytes <= sum);
        Check(element.m_storedBytes <= element.m_bodySize);
        Check(element.m_partial == (element.m_storedBytes < element.m_bodySize));
    }
    return 0;
}
