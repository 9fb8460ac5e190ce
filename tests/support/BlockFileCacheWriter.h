#pragma once
// Writes a Chromium block-file cache folder byte by byte: an "index" with a
// small table, "data_1" of entry records (256-byte blocks), "data_2" of
// response infos (1 KiB blocks) and one "f_xxxxxx" file per body or child's
// data. Entries may be sparse parents with "Range_" children, one per MiB.

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class BlockFileCacheWriter {
public:
    struct Child {
        std::uint64_t id = 0;                   // which MiB of the body
        std::vector<bool> blocks;               // which KiB blocks of it are stored (bit set)
        int lastBlock = -1;                     // a block stored in part
        int lastBlockLength = 0;
        std::string data;                       // the child's stream 1
    };
    struct Entry {
        std::string key;
        std::string head;  // lines separated by '\n'
        std::string body;  // an ordinary entry's stream 1
        std::int64_t responseTime = 1700000000;
        std::uint64_t signature = 0x1234abcd;
        std::vector<Child> children;  // non-empty: a sparse parent
        bool parent = false;          // a sparse parent even without children
        // Where the key lies when not inline (a cache address); 0: inline.
        std::uint32_t longKey = 0;
    };
    // A file written into the folder beside the cache's own (a long key's
    // external file, say), by name.
    std::vector<std::pair<std::string, std::string>> extraFiles;

    // Adds an entry; its record's cache address.
    std::uint32_t Add(Entry entry);
    // Writes the folder. Entries are chained in one bucket, first added
    // first, unless chains is given: bucket i starts at entry chains[i].
    void WriteTo(const std::string& folder) const;

    // Overrides applied when writing.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nextOverride;  // entry index -> next address
    std::int32_t data1MaxEntries = 0;  // 0: as many as written

    static std::uint32_t BlockAddress(int fileType, int file, int start, int blocks = 1);
    static std::uint32_t ExternalAddress(int number);

private:
    std::vector<Entry> m_entries;
};

}  // namespace testing_support
