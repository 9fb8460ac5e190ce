#pragma once
// Builds a Firefox disk cache folder byte by byte: the map file with its
// header and records, the three block files with their headers, entry
// records in spans of blocks, and separate data files. Tests reach into the
// bytes (Map(), Block()) to cut or spoil them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

class FirefoxCacheWriter {
public:
    static constexpr std::uint32_t kEarlyVersion = 0x0001000B;  // 1.11: 4096-byte block-file headers
    static constexpr std::uint32_t kLaterVersion = 0x00010013;  // 1.19: 16384/4096/1024-byte headers

    // The map header carries version; the block files are laid out early or
    // late as that version says (for a version in between, early unless
    // SetLaterHeader says otherwise for a file).
    explicit FirefoxCacheWriter(std::uint32_t version = kEarlyVersion);
    void SetLaterHeader(int file, bool later);

    static std::string BigEndian(std::uint32_t word);
    static std::uint32_t BlockSize(int file) { return 256u << (2 * (file - 1)); }
    std::uint32_t HeaderSize(int file) const;

    // Location words as Firefox writes them, with its "initialized" bit 31
    // set (the reader must ignore it).
    static std::uint32_t BlockLocation(int file, std::uint32_t firstBlock, std::uint32_t blockCount);
    static std::uint32_t SeparateLocation(std::uint32_t generation);

    // "request-method", "GET", "response-head", head: the metadata texts
    // Firefox stores for an HTTP entry, each ended by its NUL.
    static std::string HttpMetadata(const std::string& responseHead);
    // A status line and the given header lines, each ended by CR LF.
    static std::string ResponseHead(const std::vector<std::string>& headerLines);
    // Nine header words, the key and its NUL, then metadata as given.
    static std::string EntryRecord(const std::string& key, const std::string& metadata, std::uint32_t dataSize,
                                   std::uint32_t time, std::uint32_t headerVersion = 0x0001000B);

    // Writes bytes into a block file at firstBlock, spanning as many blocks
    // as they need (at least blockCount); returns the location word.
    std::uint32_t PutInBlocks(int file, std::uint32_t firstBlock, const std::string& bytes, std::uint32_t blockCount = 1);
    // Same at the next free block of the file.
    std::uint32_t AppendToBlocks(int file, const std::string& bytes);

    void AddMapRecord(std::uint32_t hash, std::uint32_t dataLocation, std::uint32_t metadataLocation);
    // Bytes of a separate file, under a name relative to the cache folder.
    void AddFile(const std::string& relativeName, const std::string& bytes);

    // A whole HTTP entry: its record in block file metaFile, its data in
    // block file dataFile (1 to 3) or, with dataFile 0, in a separate file
    // (flat, or in the hashed subfolders). Returns the entry's data location.
    struct Entry {
        std::uint32_t hash = 0;
        std::string url;           // the key is "HTTP:" + url
        std::string mime;          // empty: no Content-Type line
        std::string data;
        std::uint32_t time = 1300000000;
        int dataFile = 1;
        int metaFile = 1;
        std::uint32_t generation = 1;
        bool hashedName = false;
    };
    std::uint32_t Add(const Entry& entry);

    std::string& Map() { return m_map; }
    std::string& Block(int file) { return m_blocks[file - 1]; }

    // Writes the cache into folder (created when missing).
    void WriteTo(const std::string& folder) const;

    static std::string FlatName(std::uint32_t hash, std::uint32_t generation);
    static std::string HashedName(std::uint32_t hash, std::uint32_t generation);

private:
    std::uint32_t m_version;
    bool m_later[3];
    std::string m_map;
    std::string m_blocks[3];
    std::uint32_t m_nextBlock[3] = {0, 0, 0};
    std::map<std::string, std::string> m_files;
};

}  // namespace testing_support
