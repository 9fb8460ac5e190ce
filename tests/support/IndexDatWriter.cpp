/*
 * Lays out an index.dat image: records are built as whole 128-byte blocks when added, and Build
 * places them after a chain of hash tables that starts at offset 0x4000, then fills in the header,
 * the directory table, the allocation bitmap and one hash entry per record. Record and table
 * offsets are computed anew on each Build, so HashEntryOffset, RecordOffset and TableOffset
 * reflect the last Build. The hash entry of record i lives in table i / entriesPerTable.
 */
#include "support/IndexDatWriter.h"

#include <algorithm>
#include <stdexcept>

#include "support/TestSupport.h"

namespace testing_support {

namespace {

constexpr std::uint32_t kBlock = 128;
constexpr std::uint32_t kFirstRecord = 0x4000;
constexpr std::uint32_t kBitmapOffset = 0x250;
constexpr std::uint32_t kUrlFixedPart = 0x68;  // fields, then the strings

// Rounds up: the 104-byte fixed part plus a 30-byte tail takes 2 blocks.
std::uint32_t BlocksFor(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + kBlock - 1) / kBlock); }

// A multiply-xor hash over the bytes.
std::uint32_t KeyFor(const std::string& url) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : url) h = (h ^ c) * 16777619u;
    // The low bits mark special entries (1 deleted, 3 free): keep them clear.
    h &= ~0x3Fu;
    // A hash with no bits left above the cleared ones becomes 0x40, so no key is 0.
    return h == 0 ? 0x40 : h;
}

}  // namespace

void PutLe32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    // at() throws std::out_of_range rather than writing past the buffer.
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

void PutLe64(std::string& bytes, std::size_t offset, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

IndexDatWriter::IndexDatWriter(std::string signature, std::uint32_t entriesPerTable)
    : m_signature(std::move(signature)), m_entriesPerTable(std::max<std::uint32_t>(entriesPerTable, 1)) {}

void IndexDatWriter::AddDirectory(const std::string& name) { m_directories.push_back(name); }

std::size_t IndexDatWriter::AddUrl(const Url& url) {
    std::string tail;
    const std::uint32_t urlOffset = kUrlFixedPart;
    tail += url.url;
    tail += '\0';
    std::uint32_t fileOffset = 0;
    if (!url.fileName.empty()) {
        // String offsets count from the record's start: the URL at 0x68, then the file name, then
        // the headers, each with its NUL; an absent file name or headers leaves its offset 0.
        fileOffset = kUrlFixedPart + static_cast<std::uint32_t>(tail.size());
        tail += url.fileName;
        tail += '\0';
    }
    std::uint32_t headerOffset = 0;
    if (url.headers) {
        headerOffset = kUrlFixedPart + static_cast<std::uint32_t>(tail.size());
        tail += *url.headers;
        tail += '\0';
    }
    const std::uint32_t blocks = BlocksFor(kUrlFixedPart + tail.size());
    std::string bytes(blocks * kBlock, '\0');
    bytes.replace(0, 4, "URL ");
    PutLe32(bytes, 4, blocks);
    PutLe64(bytes, 8, 0x01D0000000000000ull);   // last modified
    PutLe64(bytes, 16, 0x01D0000000000000ull);  // last access
    PutLe32(bytes, 24, url.syncTime);           // expiry
    PutLe64(bytes, 32, url.fileSize);
    PutLe32(bytes, 52, urlOffset);
    bytes[56] = static_cast<char>(url.directory);
    PutLe32(bytes, 60, fileOffset);
    PutLe32(bytes, 64, url.entryType);
    PutLe32(bytes, 68, headerOffset);
    // The stored header length excludes the NUL.
    PutLe32(bytes, 72, url.headers ? static_cast<std::uint32_t>(url.headers->size()) : 0);
    PutLe32(bytes, 80, url.syncTime);
    PutLe32(bytes, 84, 1);  // hit count
    bytes.replace(kUrlFixedPart, tail.size(), tail);
    m_records.push_back({std::move(bytes)});
    return m_records.size() - 1;
}

std::size_t IndexDatWriter::AddOtherRecord(const std::string& signature, std::uint32_t blocks) {
    // A record of zero blocks is made one block long.
    std::string bytes(std::max<std::uint32_t>(blocks, 1) * kBlock, '\0');
    bytes.replace(0, 4, signature.substr(0, 4));
    PutLe32(bytes, 4, std::max<std::uint32_t>(blocks, 1));
    m_records.push_back({std::move(bytes)});
    return m_records.size() - 1;
}

std::uint32_t IndexDatWriter::HashEntryOffset(std::size_t record) const {
    // Each table has a 16-byte head and then 8-byte entries: with 510 per table, record 511 is
    // entry 1 of table 1, at that table's offset plus 24.
    return m_tableOffsets.at(record / m_entriesPerTable) + 16 + static_cast<std::uint32_t>(record % m_entriesPerTable) * 8;
}

std::string IndexDatWriter::Build() {
    // At least one table even with no records, so the header always has a first table offset.
    const std::size_t tables = std::max<std::size_t>(1, (m_records.size() + m_entriesPerTable - 1) / m_entriesPerTable);
    // 510 entries take 16 + 4080 bytes, 32 blocks per table.
    const std::uint32_t tableBlocks = BlocksFor(16 + m_entriesPerTable * 8);

    // Hash tables first, then the records.
    std::uint32_t offset = kFirstRecord;
    m_tableOffsets.clear();
    for (std::size_t t = 0; t < tables; ++t) {
        m_tableOffsets.push_back(offset);
        offset += tableBlocks * kBlock;
    }
    m_recordOffsets.clear();
    for (const Record& r : m_records) {
        m_recordOffsets.push_back(offset);
        offset += static_cast<std::uint32_t>(r.bytes.size());
    }
    // Counts the blocks from 0x4000 on, tables included.
    const std::uint32_t usedBlocks = (offset - kFirstRecord) / kBlock;
    // The file grows in steps of 256 blocks, as Internet Explorer's does.
    const std::uint32_t capacity = std::max<std::uint32_t>(256, (usedBlocks + 255) / 256 * 256);
    // The bitmap between 0x250 and 0x4000 has one bit per block, 126336 in all.
    if (capacity > (kFirstRecord - kBitmapOffset) * 8) throw std::length_error("index.dat: more blocks than the bitmap holds");

    std::string file(kFirstRecord + capacity * kBlock, '\0');
    // The signature is cut to 27 characters.
    file.replace(0, std::min<std::size_t>(m_signature.size(), 27), m_signature.substr(0, 27));
    PutLe32(file, 28, static_cast<std::uint32_t>(file.size()));
    PutLe32(file, 32, m_tableOffsets[0]);
    PutLe32(file, 36, capacity);
    PutLe32(file, 40, usedBlocks);
    PutLe32(file, 72, static_cast<std::uint32_t>(m_directories.size()));
    for (std::size_t i = 0; i < m_directories.size(); ++i) {
        const std::size_t at = 76 + i * 12;
        PutLe32(file, at, 1);
        const std::string name = m_directories[i].substr(0, 8);
        file.replace(at + 4, name.size(), name);
    }
    // Marks blocks 0 to usedBlocks - 1, lowest bit first in each byte.
    for (std::uint32_t b = 0; b < usedBlocks; ++b) file[kBitmapOffset + b / 8] = static_cast<char>(file[kBitmapOffset + b / 8] | (1 << (b % 8)));

    for (std::size_t t = 0; t < tables; ++t) {
        const std::uint32_t at = m_tableOffsets[t];
        file.replace(at, 4, "HASH");
        PutLe32(file, at + 4, tableBlocks);
        // Each table links to the next; the last one ends the chain with 0.
        PutLe32(file, at + 8, t + 1 < tables ? m_tableOffsets[t + 1] : 0);
        PutLe32(file, at + 12, static_cast<std::uint32_t>(t));
        // Entries not in use hold the "free" key, as in a fresh table.
        for (std::uint32_t e = 0; e < m_entriesPerTable; ++e) {
            PutLe32(file, at + 16 + e * 8, 3);
            PutLe32(file, at + 16 + e * 8 + 4, 0);
        }
    }
    for (std::size_t r = 0; r < m_records.size(); ++r) {
        file.replace(m_recordOffsets[r], m_records[r].bytes.size(), m_records[r].bytes);
        // The key mixes up to 64 bytes from offset 0x68 with the record number, so two records
        // with one URL still get different keys; other kinds of record hash the zero bytes found
        // there.
        const std::string url = m_records[r].bytes.substr(kUrlFixedPart, 64);
        PutLe32(file, HashEntryOffset(r), KeyFor(url + std::to_string(r)));
        PutLe32(file, HashEntryOffset(r) + 4, m_recordOffsets[r]);
    }
    return file;
}

void IndexDatWriter::WriteTo(const std::string& folder) {
    MakeFolders(folder);
    WriteFileBytes(folder + "/index.dat", Build());
}

std::uint32_t IndexDatWriter::DosDateTime(int year, int month, int day, int hour, int minute, int second) {
    // Date in the low half, time in the high half; seconds are stored halved, so 12 and 13 seconds
    // pack alike.
    const std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | month << 5 | day);
    const std::uint32_t time = static_cast<std::uint32_t>(hour << 11 | minute << 5 | second / 2);
    return time << 16 | date;
}

}  // namespace testing_support
