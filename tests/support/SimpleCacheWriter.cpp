/*
 * Assembles cache files as byte strings with Put, which writes integers least significant byte
 * first. EntryFileBytes joins FileHeader, the body, EofRecord and ResponseInfoBytes;
 * SparseFileBytes appends range records to a header. WriteTo writes each entry under the name
 * HashName gives its key, beside placeholder index files, and WriteIndex, which must come after
 * it, replaces the index with IndexFileBytes.
 */
#include "support/SimpleCacheWriter.h"

#include <sys/stat.h>

#include <cstdio>

#include "caches/chromium/ChromiumSimpleIndex.h"
#include "support/TestSupport.h"

namespace testing_support {

namespace {

// Put(out, 0x0102, 4) appends 02 01 00 00; bits above 8 * bytes are dropped.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr std::uint64_t kInitialMagic = 0xfcfb6d1ba7725c30ULL;
constexpr std::uint64_t kFinalMagic = 0xf4fa6f45970d41d8ULL;
constexpr std::uint64_t kRangeMagic = 0xeb97bf016553676bULL;

std::string FileHeader(const SimpleCacheWriter::Entry& entry) {
    std::string out;
    Put(out, kInitialMagic, 8);
    Put(out, entry.version, 4);
    Put(out, entry.key.size(), 4);
    Put(out, 0x12345678, 4);  // key hash: not checked by the reader
    Put(out, 0, 4);
    return out + entry.key;
}

// The end record of a stream; with crc, flagged as holding the stream's CRC-32.
std::string EofRecord(std::uint32_t flags, const std::string& stream, bool crc, std::uint32_t streamSize) {
    std::string out;
    Put(out, kFinalMagic, 8);
    // Bit 0 of the flags marks that the CRC-32 of stream follows; without crc both are 0.
    Put(out, flags | (crc ? 1u : 0u), 4);
    Put(out, crc ? CChromiumSimpleIndex::Crc32(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()) : 0, 4);
    Put(out, streamSize, 4);
    Put(out, 0, 4);
    return out;
}

// Shifts Unix seconds to the 1601 epoch and scales to microseconds: 0 gives 11644473600000000.
std::int64_t MicrosecondsSince1601(std::int64_t unixSeconds) { return (unixSeconds + 11644473600LL) * 1000000; }

}  // namespace

std::string SimpleCacheWriter::KeyOf(const std::string& url) {
    return "1/0/_dk_http://127.0.0.1 http://127.0.0.1 " + url;
}

std::string SimpleCacheWriter::HashName(const std::string& key) {
    std::uint64_t hash = 14695981039346656037ULL;
    // Each byte is XORed in, then the hash is multiplied; the result is printed as 16 zero-padded
    // lowercase hex digits.
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string SimpleCacheWriter::ResponseInfoBytes(const Entry& entry) {
    std::string payload;
    std::uint32_t flags = 3;  // the response info version
    // With extraFlags, the high bit of the flags word is set and a second word with bit 2 follows.
    if (entry.extraFlags) flags |= 1u << 31;
    Put(payload, flags, 4);
    if (entry.extraFlags) Put(payload, 1u << 2, 4);  // an original response time follows the two times
    Put(payload, static_cast<std::uint64_t>(MicrosecondsSince1601(entry.responseTime - 1)), 8);  // request
    Put(payload, static_cast<std::uint64_t>(MicrosecondsSince1601(entry.responseTime)), 8);
    if (entry.extraFlags) Put(payload, static_cast<std::uint64_t>(MicrosecondsSince1601(entry.responseTime - 100)), 8);
    std::string raw = entry.head;
    // Line feeds become NULs and two more NULs end the list, so 'a', line feed, 'b' is stored as
    // a, NUL, b, NUL, NUL with a length of 5, then zeros pad the payload to a multiple of 4 bytes.
    for (char& c : raw) {
        if (c == '\n') c = '\0';
    }
    raw += std::string("\0\0", 2);
    Put(payload, raw.size(), 4);
    payload += raw;
    while (payload.size() % 4 != 0) payload += '\0';
    // Fields chromium writes after the headers (certificates, addresses)
    // are left to the reader to ignore.
    Put(payload, 0x7F000001, 4);
    std::string out;
    Put(out, payload.size(), 4);
    return out + payload;
}

std::string SimpleCacheWriter::EntryFileBytes(const Entry& entry) {
    const std::string info = ResponseInfoBytes(entry);
    // Header, body, the body's end record with a stream size of 0, then the response info; with
    // keySha256 a 32-byte digest comes next and the info's end record gets flag 2.
    std::string out = FileHeader(entry) + entry.body + EofRecord(0, entry.body, entry.crc, 0) + info;
    if (entry.keySha256) out += std::string(32, '\x5A');
    out += EofRecord(entry.keySha256 ? 2 : 0, info, entry.crc, static_cast<std::uint32_t>(info.size()));
    return out;
}

std::string SimpleCacheWriter::SparseFileBytes(const Entry& entry) {
    std::string out = FileHeader(entry);
    for (const auto& [offset, bytes] : entry.ranges) {
        // Each range: magic, offset, length, CRC-32 or 0, a zero word, then its bytes.
        Put(out, kRangeMagic, 8);
        Put(out, offset, 8);
        Put(out, bytes.size(), 8);
        // Chromium keeps each range's CRC-32.
        Put(out, entry.crc ? CChromiumSimpleIndex::Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) : 0, 4);
        Put(out, 0, 4);
        out += bytes;
    }
    return out;
}

std::vector<std::string> SimpleCacheWriter::WriteTo(const std::string& folder) const {
    MakeFolders(folder + "/index-dir");
    // The reader lists entries from their own files; the index only marks
    // the folder as a cache.
    WriteFileBytes(folder + "/index", std::string(24, '\0'));
    WriteFileBytes(folder + "/index-dir/the-real-index", std::string(40, '\0'));
    std::vector<std::string> names;
    for (const Entry& entry : m_entries) {
        const std::string hash = HashName(entry.key);
        WriteFileBytes(folder + "/" + hash + "_0", EntryFileBytes(entry));
        // A sparse file only for entries with ranges; only the _0 names are returned.
        if (!entry.ranges.empty()) WriteFileBytes(folder + "/" + hash + "_s", SparseFileBytes(entry));
        names.push_back(hash + "_0");
    }
    return names;
}

std::string SimpleCacheWriter::IndexFileBytes(std::int64_t folderModified) const {
    constexpr std::int64_t kFrom1601 = 11644473600LL * 1000000;
    std::string payload;
    Put(payload, 0x656e74657220796fULL, 8);  // magic
    Put(payload, 9, 4);                      // version
    Put(payload, m_entries.size(), 8);
    Put(payload, 0, 8);  // cache size
    Put(payload, 0, 4);  // why it was written
    for (const Entry& entry : m_entries) {
        // The hash is parsed back from its hex name, so the index matches the file names.
        Put(payload, std::stoull(HashName(entry.key), nullptr, 16), 8);
        // Last-used time as microseconds since 1601, with responseTime used when lastUsed is 0.
        Put(payload, static_cast<std::uint64_t>((entry.lastUsed ? entry.lastUsed : entry.responseTime) * 1000000 + kFrom1601), 8);
        // Size rounded up past the next 256 bytes: a 1000-byte body gives (3 + 1) << 8 = 1024, and
        // a 256-byte body gives 512.
        Put(payload, (entry.body.size() / 256 + 1) << 8, 8);
    }
    Put(payload, static_cast<std::uint64_t>(folderModified + kFrom1601), 8);
    std::string file;
    Put(file, payload.size(), 4);
    Put(file, CChromiumSimpleIndex::Crc32(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()), 4);
    return file + payload;
}

void SimpleCacheWriter::WriteIndex(const std::string& folder) const {
    struct stat st;
    // A folder that cannot be stat'ed gets no index, and no error is reported.
    if (::stat(folder.c_str(), &st) != 0) return;
    WriteFileBytes(folder + "/index-dir/the-real-index",
                   IndexFileBytes(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000));
}

}  // namespace testing_support
