// libFuzzer target for the Opera index reader. The input is a whole
// dcache4.url, read through a stream over the input bytes exactly as the
// reader reads the file. The input is also handed to ReadUrlRecord as one
// record payload in a buffer of exactly its size, so that any read past a
// payload is an address sanitizer finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "caches/opera/OperaCache.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Every listed entry names a file inside the cache folder.
void CheckEntries(const COperaCache& cache) {
    for (const auto& entry : cache.GetEntries()) {
        Check(COperaCache::IsSafeRelativeName(entry->m_localFile));
        Check(!cache.GetLocalPath(*entry).empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        COperaCache cache;
        cache.SetCacheFolder(L"/fuzz/cache");
        if (size > 0) {
            std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
            if (file) {
                cache.ReadIndexFrom(file);
                std::fclose(file);
            }
        }
        CheckEntries(cache);
    }
    if (size > 0) {
        // The first byte picks the field widths, the rest is the payload.
        const unsigned tagSize = data[0] & 0x07;
        const unsigned lengthSize = (data[0] >> 3) & 0x07;
        std::vector<std::uint8_t> payload(data + 1, data + size);
        COperaCache cache;
        cache.SetCacheFolder(L"/fuzz/cache");
        cache.ReadUrlRecord(payload.empty() ? nullptr : payload.data(), payload.size(), tagSize, lengthSize);
        Check(cache.GetEntries().size() <= 1);
        CheckEntries(cache);
    }
    return 0;
}
