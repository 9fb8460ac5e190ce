#pragma once
// Writes an Internet Explorer URL cache index (index.dat) for tests and
// benchmarks: file header, cache directory table, allocation bitmap, a chain
// of hash tables and the records they point to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class IndexDatWriter {
public:
    static constexpr const char* kIE5Signature = "Client UrlCache MMF Ver 5.2";
    static constexpr const char* kWineSignature = "WINE URLCache Ver 0.2012001";
    static constexpr std::uint32_t kNormalEntry = 0x00000001;
    static constexpr std::uint32_t kCookieEntry = 0x00100001;
    static constexpr std::uint32_t kHistoryEntry = 0x00200001;
    static constexpr std::uint8_t kInCacheFolder = 0xFE;  // directory index of a file in the cache folder itself

    struct Url {
        std::string url;
        std::string fileName;                // empty: the record names no file
        std::uint8_t directory = 0;          // index into the directory table, or kInCacheFolder
        std::optional<std::string> headers;  // nullopt: stored without headers
        std::uint32_t entryType = kNormalEntry;
        std::uint64_t fileSize = 0;
        std::uint32_t syncTime = 0;          // DOS date (low half) and time (high half); 0: none
    };

    // entriesPerTable: hash entries per hash table; more records than that
    // make a chain of tables.
    explicit IndexDatWriter(std::string signature = kIE5Signature, std::uint32_t entriesPerTable = 510);

    void AddDirectory(const std::string& name);
    // Returns the record's number (its position among the added records).
    std::size_t AddUrl(const Url& url);
    // A record of another kind ("REDR", "LEAK"), listed in the hash table.
    std::size_t AddOtherRecord(const std::string& signature, std::uint32_t blocks);

    // The file's bytes. RecordOffset and TableOffset are valid after Build.
    std::string Build();
    std::uint32_t RecordOffset(std::size_t record) const { return m_recordOffsets.at(record); }
    std::uint32_t TableOffset(std::size_t table) const { return m_tableOffsets.at(table); }
    // Byte offset, in the built file, of the hash entry naming a record.
    std::uint32_t HashEntryOffset(std::size_t record) const;

    // Writes folder/index.dat.
    void WriteTo(const std::string& folder);

    // A DOS date and time packed as the index stores it.
    static std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

private:
    struct Record {
        std::string bytes;  // whole blocks
    };

    std::string m_signature;
    std::uint32_t m_entriesPerTable;
    std::vector<std::string> m_directories;
    std::vector<Record> m_records;
    std::vector<std::uint32_t> m_recordOffsets;
    std::vector<std::uint32_t> m_tableOffsets;
};

// Writes a little-endian integer into bytes at offset.
void PutLe32(std::string& bytes, std::size_t offset, std::uint32_t value);
void PutLe64(std::string& bytes, std::size_t offset, std::uint64_t value);

}  // namespace testing_support
