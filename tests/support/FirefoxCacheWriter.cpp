/*
 * Assembles an old-style disk cache in memory: a map file made of a version header followed by
 * sixteen-byte records, three block files that start as zeroed headers and grow block by block,
 * and named separate files. Add turns an entry into a metadata record appended to one block file,
 * data placed in another block file or a separate file, and one map record that points at both.
 * Each block file keeps its own next-free-block counter, so appended spans never overlap, while
 * PutInBlocks can place bytes at any block. SetLaterHeader must run before a file gets its first
 * block, and WriteTo only copies the buffers out.
 */
#include "support/FirefoxCacheWriter.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "support/TestSupport.h"

namespace testing_support {

namespace {
// Size of the map header: the version is its first word, the rest stays zero, and map records are
// appended right after it.
constexpr std::size_t kMapHeaderSize = 276;
}

// Every file starts with the layout the version implies; at or above kLaterVersion all three use
// the later header sizes.
FirefoxCacheWriter::FirefoxCacheWriter(std::uint32_t version) : m_version(version) {
    const bool later = version >= kLaterVersion;
    for (bool& l : m_later) l = later;
    m_map = BigEndian(version) + std::string(kMapHeaderSize - 4, '\0');
    // Each block file begins as only its zeroed header, so block 0 starts at HeaderSize(file).
    for (int file = 1; file <= 3; ++file) m_blocks[file - 1] = std::string(HeaderSize(file), '\0');
}

void FirefoxCacheWriter::SetLaterHeader(int file, bool later) {
    // Changing the header size would shift every block already written, so this throws once the
    // file has a block; it also drops the current header bytes.
    if (m_nextBlock[file - 1] != 0) throw std::logic_error("set the header before placing blocks");
    m_later[file - 1] = later;
    m_blocks[file - 1] = std::string(HeaderSize(file), '\0');
}

std::uint32_t FirefoxCacheWriter::HeaderSize(int file) const {
    static constexpr std::uint32_t kLater[3] = {16384, 4096, 1024};
    // Later layout: 16384, 4096 and 1024 bytes for files 1 to 3; early layout: 4096 for each.
    return m_later[file - 1] ? kLater[file - 1] : 4096;
}

std::string FirefoxCacheWriter::BigEndian(std::uint32_t word) {
    return {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
            static_cast<char>(word)};
}

std::uint32_t FirefoxCacheWriter::BlockLocation(int file, std::uint32_t firstBlock, std::uint32_t blockCount) {
    // Bit 31, the file from bit 28, the block count minus one from bit 24, the first block in the
    // low bits: file 2, block 5, 3 blocks gives 0xA2000005.
    return 0x80000000u | (static_cast<std::uint32_t>(file) << 28) | ((blockCount - 1) << 24) | firstBlock;
}

// The file bits stay zero, which marks data kept in a separate file named after the generation.
std::uint32_t FirefoxCacheWriter::SeparateLocation(std::uint32_t generation) { return 0x80000000u | generation; }

std::string FirefoxCacheWriter::HttpMetadata(const std::string& responseHead) {
    using namespace std::string_literals;
    return "request-method\0GET\0response-head\0"s + responseHead + '\0';
}

std::string FirefoxCacheWriter::ResponseHead(const std::vector<std::string>& headerLines) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const std::string& line : headerLines) head += line + "\r\n";
    return head;
}

std::string FirefoxCacheWriter::EntryRecord(const std::string& key, const std::string& metadata,
                                            std::uint32_t dataSize, std::uint32_t time, std::uint32_t headerVersion) {
    // The key size counts the NUL that follows the key.
    const auto keySize = static_cast<std::uint32_t>(key.size() + 1);
    std::string record = BigEndian(headerVersion) + BigEndian(0) /*meta location*/ + BigEndian(1) /*fetch count*/ +
                         BigEndian(time) /*last fetched*/ + BigEndian(time) /*last modified*/ +
                         BigEndian(0) /*expiration*/ + BigEndian(dataSize) + BigEndian(keySize) +
                         BigEndian(static_cast<std::uint32_t>(metadata.size()));
    record += key;
    record += '\0';
    record += metadata;
    return record;
}

std::uint32_t FirefoxCacheWriter::PutInBlocks(int file, std::uint32_t firstBlock, const std::string& bytes,
                                              std::uint32_t blockCount) {
    const std::uint32_t size = BlockSize(file);
    // At least the blocks the bytes need, rounded up: 300 bytes in file 1 (256-byte blocks) take
    // 2, and empty bytes still take blockCount.
    const std::uint32_t needed = std::max<std::uint32_t>(blockCount, (static_cast<std::uint32_t>(bytes.size()) + size - 1) / size);
    if (needed < 1 || needed > 4) throw std::logic_error("a span holds one to four blocks");
    std::string& blocks = m_blocks[file - 1];
    const std::size_t offset = HeaderSize(file) + std::size_t{firstBlock} * size;
    // Grows the file with zeros up to the span's end, so the unused tail of the last block reads
    // as zero.
    if (blocks.size() < offset + needed * size) blocks.resize(offset + needed * size, '\0');
    blocks.replace(offset, bytes.size(), bytes);
    // The append point only moves forward, so writing at an earlier block never makes
    // AppendToBlocks reuse a later one.
    m_nextBlock[file - 1] = std::max(m_nextBlock[file - 1], firstBlock + needed);
    return BlockLocation(file, firstBlock, needed);
}

std::uint32_t FirefoxCacheWriter::AppendToBlocks(int file, const std::string& bytes) {
    return PutInBlocks(file, m_nextBlock[file - 1], bytes);
}

void FirefoxCacheWriter::AddMapRecord(std::uint32_t hash, std::uint32_t dataLocation, std::uint32_t metadataLocation) {
    m_map += BigEndian(hash) + BigEndian(0) + BigEndian(dataLocation) + BigEndian(metadataLocation);
}

void FirefoxCacheWriter::AddFile(const std::string& relativeName, const std::string& bytes) {
    m_files[relativeName] = bytes;
}

std::uint32_t FirefoxCacheWriter::Add(const Entry& entry) {
    std::vector<std::string> lines;
    if (!entry.mime.empty()) lines.push_back("Content-Type: " + entry.mime);
    // Content-Length is always written, even for empty data.
    lines.push_back("Content-Length: " + std::to_string(entry.data.size()));
    const std::string record = EntryRecord("HTTP:" + entry.url, HttpMetadata(ResponseHead(lines)),
                                           static_cast<std::uint32_t>(entry.data.size()), entry.time);
    const std::uint32_t meta = AppendToBlocks(entry.metaFile, record);
    std::uint32_t data;
    // Data in a separate file goes into m_files under its relative name; otherwise it is appended
    // to the chosen block file, which throws past four blocks.
    if (entry.dataFile == 0) {
        data = SeparateLocation(entry.generation);
        AddFile(entry.hashedName ? HashedName(entry.hash, entry.generation) : FlatName(entry.hash, entry.generation),
                entry.data);
    } else {
        data = AppendToBlocks(entry.dataFile, entry.data);
    }
    AddMapRecord(entry.hash, data, meta);
    return data;
}

std::string FirefoxCacheWriter::FlatName(std::uint32_t hash, std::uint32_t generation) {
    char name[32];
    // Eight hex digits of the hash, 'd', two of the generation: hash 0x1234ABCD with generation 1
    // gives 1234ABCDd01.
    std::snprintf(name, sizeof name, "%08Xd%02X", hash, generation);
    return name;
}

std::string FirefoxCacheWriter::HashedName(std::uint32_t hash, std::uint32_t generation) {
    char name[32];
    // The top four bits, the next eight, then the low twenty: the same hash gives 1/23/4ABCDd01.
    std::snprintf(name, sizeof name, "%X/%02X/%05Xd%02X", hash >> 28, (hash >> 20) & 0xFF, hash & 0xFFFFF, generation);
    return name;
}

void FirefoxCacheWriter::WriteTo(const std::string& folder) const {
    MakeFolders(folder);
    WriteFileBytes(folder + "/_CACHE_MAP_", m_map);
    WriteFileBytes(folder + "/_CACHE_001_", m_blocks[0]);
    WriteFileBytes(folder + "/_CACHE_002_", m_blocks[1]);
    WriteFileBytes(folder + "/_CACHE_003_", m_blocks[2]);
    for (const auto& [name, bytes] : m_files) {
        const std::size_t slash = name.rfind('/');
        // Names with a slash get their subfolders created first, up to the last slash.
        if (slash != std::string::npos) MakeFolders(folder + "/" + name.substr(0, slash));
        WriteFileBytes(folder + "/" + name, bytes);
    }
}

}  // namespace testing_support
