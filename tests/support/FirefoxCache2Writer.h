#pragma once
// Builds Firefox cache2 entry files byte by byte: the data, the metadata
// (its hash, the chunk hashes, the header, the key and its NUL, the name and
// value texts) and the trailer, in any of the entry versions. Tests take the
// bytes of one file to spoil them, or write a whole cache2 folder.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FirefoxCache2Writer {
public:
    // The key prefix Firefox 153 wrote for a page of a site.
    static constexpr const char* kPartitionKeyPrefix = "O^partitionKey=%28https%2Cexample.com%29,:";

    struct Entry {
        std::string url;
        std::string key;   // empty: kPartitionKeyPrefix + url
        std::string mime;  // empty: no Content-Type line
        std::string data;
        std::uint32_t status = 200;
        // Header lines beyond Content-Type; empty: "Content-Length: <size>"
        // (or, for 206, the range of the whole data).
        std::vector<std::string> headerLines;
        std::string responseHead;  // when set, used as it is instead
        std::uint32_t time = 1300000000;
        std::uint32_t version = 4;
        bool flagsWord = true;  // versions 1 to 3 only: whether the header has it
        bool encrypted = false;
        std::vector<std::pair<std::string, std::string>> extraElements;  // after the response head
    };

    static std::string BigEndian(std::uint32_t word);
    static std::string ResponseHead(std::uint32_t status, const std::vector<std::string>& headerLines);

    // The bytes of the entry's file.
    static std::string EntryFile(const Entry& entry);
    // The parts of that file, for tests that put one together themselves:
    // everything after the metadata hash (chunk hashes, header, key, NUL,
    // elements), and the trailer.
    static std::string MetadataAfterHash(const Entry& entry);
    static std::string Trailer(const Entry& entry);
    // data + hash of afterHash + afterHash + trailer.
    static std::string Assemble(const std::string& data, const std::string& afterHash, const std::string& trailer);

    // 40 hex digits that stand in for the SHA-1 of the key (the reader
    // never checks it), the same for the same key.
    static std::string EntryName(const std::string& key);

    // Firefox's index of a cache2 folder: one record per entry file name
    // (40 hex digits) with the class Firefox gives its content.
    struct IndexRecord {
        std::string name;
        std::uint8_t contentClass = 1;  // 0 unknown, 1 other, 2 script, 3 image, 4 media, 5 style sheet, 6 wasm
        bool removed = false;           // in a journal: the entry is gone
        std::uint32_t sizeKb = 1;
    };
    static constexpr std::uint32_t kIndexVersion = 0xC;
    // The "index" file: header, records, hash of the records.
    static std::string IndexFile(const std::vector<IndexRecord>& records, bool dirty = false,
                                 std::uint32_t version = kIndexVersion);
    // The "index.log" file: records, hash of the records.
    static std::string JournalFile(const std::vector<IndexRecord>& records);
    // The class Firefox gives a response of that MIME type.
    static std::uint8_t ContentClassOf(const std::string& mime);

    // Adds the entry's file under its name; returns the name.
    std::string Add(const Entry& entry);
    // Any bytes under any name in "entries/".
    void AddFile(const std::string& name, const std::string& bytes);

    // Writes folder/entries/..., folder/doomed and an index, as Firefox
    // leaves them (the folder is created when missing).
    void WriteTo(const std::string& folder) const;

    std::map<std::string, std::string>& Files() { return m_files; }

private:
    std::map<std::string, std::string> m_files;
};

}  // namespace testing_support
