// The index.dat record source over arbitrary bytes: every record the
// enumeration hands out is walked to the end of its strings and put through
// the reader's header and time rules, as a scan does.

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "core/IECache.h"
#include "platform/UrlCache.h"

namespace {

void Consume(const platform::UrlCacheEntryInfo& record) {
    // Reading every character makes the sanitizers check that the strings
    // lie inside the buffer and end in a NUL.
    volatile std::size_t total = 0;
    if (record.lpszSourceUrlName) total = total + std::wcslen(record.lpszSourceUrlName);
    if (record.lpszLocalFileName) total = total + std::wcslen(record.lpszLocalFileName);
    if (record.lpHeaderInfo) {
        total = total + std::wcslen(record.lpHeaderInfo);
        total = total + CIECache::ContentTypeFromHeader(record.lpHeaderInfo).size();
    }
    total = total + static_cast<std::size_t>(CIECache::TimeFromSyncTime(record.LastSyncTime) & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Start small so that the "insufficient buffer" answers are exercised.
    std::vector<std::uint64_t> storage(64);
    auto buffer = [&storage] { return reinterpret_cast<platform::UrlCacheEntryInfo*>(storage.data()); };
    std::uint32_t bytes = static_cast<std::uint32_t>(storage.size() * sizeof(std::uint64_t));
    platform::UrlCache* handle = nullptr;
    for (int attempt = 0; attempt < 2 && !handle; ++attempt) {
        handle = platform::FindFirstUrlCacheEntryInBytes(std::vector<std::uint8_t>(data, data + size), L"/cache", buffer(), &bytes);
        if (handle || platform::GetUrlCacheLastError() != platform::kErrorInsufficientBuffer) break;
        storage.resize(bytes / sizeof(std::uint64_t) + 1);
        bytes = static_cast<std::uint32_t>(storage.size() * sizeof(std::uint64_t));
    }
    if (!handle) return 0;
    Consume(*buffer());
    for (;;) {
        bytes = static_cast<std::uint32_t>(storage.size() * sizeof(std::uint64_t));
        if (platform::FindNextUrlCacheEntry(handle, buffer(), &bytes)) {
            Consume(*buffer());
        } else if (platform::GetUrlCacheLastError() == platform::kErrorInsufficientBuffer) {
            // Exactly the size asked for must be enough.
            storage.resize((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        } else {
            break;
        }
    }
    platform::FindCloseUrlCache(handle);
    return 0;
}
