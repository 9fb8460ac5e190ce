// Entry-record decoding over arbitrary bytes: the decoder must stay inside
// the span it is given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "caches/firefox/MozillaCache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy, so that one byte too far is a finding.
    std::vector<unsigned char> span(data, data + size);
    CMozillaCache::CMozillaCacheElement element;
    CMozillaCache::ReadEntryRecord(span.data(), span.size(), element);
    return 0;
}
