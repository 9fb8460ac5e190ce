/*
 * Reads the browser's simple-cache index into a list of (hash, last-used seconds) pairs sorted for
 * lookup, so that a scan can ask when an entry file was last used. Load opens
 * index-dir/the-real-index in the held folder, turns down a file that did not open, is too large
 * or was written before keptFrom, and hands its bytes to Parse. Parse checks the pickle size, the
 * CRC-32, the magic, the version, the entry count and the folder time the index was written for,
 * then fills and sorts m_entries. Both calls clear earlier results first, so LastUsed answers only
 * after one of them has succeeded.
 */
#include "caches/chromium/ChromiumSimpleIndex.h"

#include <algorithm>
#include <array>

#include "caches/chromium/SimpleCacheFormat.h"
#include "platform/CacheFiles.h"
#include "platform/Crc32.h"

using namespace simple_cache;

namespace {

constexpr const wchar_t* kIndexFolder = L"index-dir";
constexpr const wchar_t* kIndexFile = L"the-real-index";
// Larger than any index a browser writes (a million entries take 24 MB).
constexpr std::uint64_t kMaxIndexSize = 64u << 20;
// The trailer counts from 1601, while folderModified counts microseconds from 1970; this offset
// moves one onto the other.
constexpr std::int64_t kMicrosecondsFrom1601To1970 = kSecondsFrom1601To1970 * kMicrosecondsPerSecond;

}  // namespace

std::uint32_t CChromiumSimpleIndex::Crc32(const unsigned char* bytes, std::size_t length, std::uint32_t previous) {
    return platform::Crc32(bytes, length, previous);
}

bool CChromiumSimpleIndex::Load(const platform::HeldFolder& cacheFolder, std::int64_t keptFrom) {
    // Cleared first, so that every early return below leaves IsLoaded false and no entries from an
    // earlier load.
    m_loaded = false;
    m_entries.clear();
    const std::int64_t folderModified = cacheFolder.ModifiedMicroseconds();
    const platform::ReadOnlyFile file = cacheFolder.Subfolder(kIndexFolder).OpenFile(kIndexFile);
    // A folder time of zero or less gives nothing to compare the trailer with; the size cap also
    // bounds the buffer allocated below.
    if (!file.IsOpen() || file.Size() > kMaxIndexSize || folderModified <= 0) return false;
    // Written before the last scan, the index may miss what the browser
    // used since.
    if (file.ModifiedMicroseconds() < keptFrom * kMicrosecondsPerSecond) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(file.Size()));
    if (!file.ReadAt(0, bytes.data(), bytes.size())) return false;
    return Parse(bytes.data(), bytes.size(), folderModified);
}

bool CChromiumSimpleIndex::Parse(const unsigned char* p, std::size_t length, std::int64_t folderModified) {
    m_loaded = false;
    m_entries.clear();
    // The smallest acceptable file is 8 + 32 + 8 = 48 bytes with no entries; checking it first
    // keeps the fixed-offset reads below inside the buffer.
    if (length < kIndexPickleHeaderSize + kIndexMetadataSize + kIndexTrailerSize) return false;
    const std::uint32_t payloadSize = LittleEndian<std::uint32_t>(p);
    // The first word must give exactly the rest of the file, so a cut-short or padded file fails
    // here.
    if (payloadSize != length - kIndexPickleHeaderSize) return false;
    const unsigned char* payload = p + kIndexPickleHeaderSize;
    // The CRC at offset 4 covers the whole payload, metadata through trailer.
    if (LittleEndian<std::uint32_t>(p + 4) != Crc32(payload, payloadSize)) return false;
    if (LittleEndian<std::uint64_t>(payload) != kIndexMagic || LittleEndian<std::uint32_t>(payload + 8) != kIndexVersion)
        return false;
    const std::uint64_t count = LittleEndian<std::uint64_t>(payload + 12);
    const std::size_t room = payloadSize - kIndexMetadataSize - kIndexTrailerSize;
    // With one entry, the payload is 32 + 24 + 8 = 64 bytes, room is 24 and count must be 1;
    // leftover bytes or a wrong count reject the file, which keeps the loop below inside the
    // payload.
    if (room % kIndexEntrySize != 0 || count != room / kIndexEntrySize) return false;
    // The folder as it was when the index was written: an entry file made
    // or removed since changed it.
    // (Counted without a sign, so that no value of the file can overflow.)
    const auto writtenFor = LittleEndian<std::uint64_t>(payload + payloadSize - kIndexTrailerSize);
    // Any change to the folder since the index was written gives a different time, and the index
    // is then rejected.
    if (writtenFor - static_cast<std::uint64_t>(kMicrosecondsFrom1601To1970) != static_cast<std::uint64_t>(folderModified))
        return false;

    m_entries.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* e = payload + kIndexMetadataSize + i * kIndexEntrySize;
        const auto lastUsed = LittleEndian<std::int64_t>(e + 8);
        // Each record holds the hash at offset 0 and the last-used time at offset 8; its third
        // field is not read. Microseconds from 1601 become seconds since 1970:
        // (kSecondsFrom1601To1970 × 10^6 + 5,000,000) gives 5.
        m_entries.emplace_back(LittleEndian<std::uint64_t>(e), lastUsed / kMicrosecondsPerSecond - kSecondsFrom1601To1970);
    }
    // Sorted by hash and then by time, so that LastUsed can search by binary search.
    std::sort(m_entries.begin(), m_entries.end());
    m_loaded = true;
    return true;
}

bool CChromiumSimpleIndex::HashOfName(std::wstring_view name, std::uint64_t& hash) {
    // Only lower-case digits are accepted: "00000000000000ff_0" gives 255, while "FF…" fails.
    if (name.size() < 16) return false;
    hash = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const wchar_t c = name[i];
        const int v = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
        if (v < 0) return false;
        hash = hash << 4 | static_cast<std::uint64_t>(v);
    }
    return true;
}

bool CChromiumSimpleIndex::LastUsed(std::wstring_view entryName, std::int64_t& seconds) const {
    std::uint64_t hash = 0;
    if (!m_loaded || !HashOfName(entryName, hash)) return false;
    // Pairing the hash with INT64_MIN finds the first pair with that hash whatever its time; when
    // a hash appears twice, the earlier time is returned.
    const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), std::make_pair(hash, INT64_MIN));
    if (found == m_entries.end() || found->first != hash) return false;
    seconds = found->second;
    return true;
}
