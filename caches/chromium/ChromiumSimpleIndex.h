#pragma once
// Chromium's own index of a simple-cache folder, "index-dir/the-real-index",
// written while the browser runs and at its close: for each entry, by the
// hash its file is named after, the time it was last used. A scan that keeps
// only entries at least as new as the last scan need not open one the index
// shows unused since well before it. docs/formats/chromium-simple-cache.md
// describes the layout.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class HeldFolder;
}

class CChromiumSimpleIndex {
public:
    // Reads the index of the held cache folder. False, leaving no entries,
    // when it is not to be trusted: missing or no regular file, failing its
    // CRC or size checks, of a version this reader does not know, written
    // before keptFrom (uses since then may be missing from it), or older than
    // the folder's last change (entries made or removed since).
    bool Load(const platform::HeldFolder& cacheFolder, std::int64_t keptFrom);

    // The same from the file's bytes, for a folder last changed at
    // folderModified (microseconds since 1970).
    bool Parse(const unsigned char* bytes, std::size_t length, std::int64_t folderModified);

    bool IsLoaded() const { return m_loaded; }
    std::size_t EntryCount() const { return m_entries.size(); }

    // The last-used time (seconds since 1970) the index keeps for the entry
    // whose file names begin with these 16 hex digits; false when the entry
    // is not in it.
    bool LastUsed(std::wstring_view entryName, std::int64_t& seconds) const;

    // The hash of an entry file's name ("<16 hex digits>_…"), or false.
    static bool HashOfName(std::wstring_view entryName, std::uint64_t& hash);

    // zlib's CRC-32; previous carries on the CRC of the bytes before these.
    static std::uint32_t Crc32(const unsigned char* bytes, std::size_t length, std::uint32_t previous = 0);

private:
    bool m_loaded = false;
    std::vector<std::pair<std::uint64_t, std::int64_t>> m_entries;  // hash, last used; sorted
};
