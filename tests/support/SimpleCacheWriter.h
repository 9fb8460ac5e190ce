#pragma once
// Writes a Chromium simple-cache folder byte by byte: one "<hash>_0" file
// per entry (header, key, body, end record, pickled response info, key
// digest, end record) and a "<hash>_s" file of range records for entries
// stored as ranges, beside an "index" file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class SimpleCacheWriter {
public:
    struct Entry {
        std::string key;   // the whole key, prefixes included
        std::string head;  // status line and headers, one per line ('\n'), stored NUL-separated
        std::string body;  // stream 1
        std::vector<std::pair<std::uint64_t, std::string>> ranges;  // the sparse file's ranges, in file order
        std::int64_t responseTime = 0;  // seconds since 1970
        bool keySha256 = true;          // a digest before the last end record
        bool extraFlags = false;        // an extra flags word and an original response time
        std::uint32_t version = 5;
        std::int64_t lastUsed = 0;      // in the index, seconds since 1970; 0: responseTime
        // The end records carry their stream's CRC-32 (and the flag that
        // says so), and each range record its bytes' CRC-32, as Chromium
        // writes them.
        bool crc = true;
    };

    // The key Chromium gives a top-level load of url from http://127.0.0.1.
    static std::string KeyOf(const std::string& url);
    // The 16 hex digits an entry's files are named after (any stable hash
    // serves: the reader never checks it).
    static std::string HashName(const std::string& key);

    static std::string EntryFileBytes(const Entry& entry);
    static std::string SparseFileBytes(const Entry& entry);
    static std::string ResponseInfoBytes(const Entry& entry);

    void Add(Entry entry) { m_entries.push_back(std::move(entry)); }
    // Writes the folder (created when missing); the names of the entry files.
    // Its "index-dir/the-real-index" is none a browser writes.
    std::vector<std::string> WriteTo(const std::string& folder) const;
    // The index Chromium writes of the entries, for a folder last changed at
    // folderModified (microseconds since 1970).
    std::string IndexFileBytes(std::int64_t folderModified) const;
    // Writes that index into a folder WriteTo wrote, as of the folder's
    // last change.
    void WriteIndex(const std::string& folder) const;

private:
    std::vector<Entry> m_entries;
};

}  // namespace testing_support
