/*
 * Builds Firefox cache2 entry files in memory and writes them into a cache folder. An entry file
 * is its data, then a big-endian hash of the metadata, then the metadata itself (chunk hashes,
 * fixed words, key, name/value elements), then a trailer giving the data length. Add names each
 * file after its key and keeps it in m_files, and AddFile stores arbitrary bytes under a chosen
 * name. WriteTo creates entries/ and doomed/, writes a 12-byte zero index, and puts every stored
 * file into entries/. IndexFile and JournalFile only return bytes for callers.
 */
#include "support/FirefoxCache2Writer.h"

#include <cstdio>

#include "caches/firefox/MozillaCache2Format.h"
#include "support/TestSupport.h"

namespace testing_support {

namespace {

constexpr std::uint32_t kChunkSize = 256 * 1024;

// Each element is the name, a NUL byte, the value and another NUL byte.
std::string Element(const std::string& name, const std::string& value) {
    std::string text = name;
    text += '\0';
    text += value;
    text += '\0';
    return text;
}

std::uint32_t Hash(const std::string& bytes) {
    return mozilla_cache2::Hash32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// This is the 64-bit FNV-1a loop, with the seed xored into the starting value so that seeds 1 and
// 2 give two different halves of a name.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t seed) {
    std::uint64_t h = 14695981039346656037ull ^ seed;
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

// Puts the most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04.
std::string FirefoxCache2Writer::BigEndian(std::uint32_t word) {
    return {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
            static_cast<char>(word)};
}

std::string FirefoxCache2Writer::ResponseHead(std::uint32_t status, const std::vector<std::string>& headerLines) {
    // Only 200 and 206 get a real reason phrase; every other status gets "Other". The head has no
    // closing blank line.
    const char* reason = status == 206 ? "Partial Content" : status == 200 ? "OK" : "Other";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const std::string& line : headerLines) head += line + "\r\n";
    return head;
}

std::string FirefoxCache2Writer::MetadataAfterHash(const Entry& entry) {
    // An empty key falls back to kPartitionKeyPrefix + url, the same rule that Add uses for the
    // file name.
    const std::string key = entry.key.empty() ? kPartitionKeyPrefix + entry.url : entry.key;
    std::string bytes;
    // Writes one 16-bit hash per 256 KiB chunk; for example, 600 KiB of data gives three chunks
    // and six bytes, and empty data gives none.
    for (std::size_t at = 0; at < entry.data.size(); at += kChunkSize) {
        const std::string chunk = entry.data.substr(at, kChunkSize);
        bytes += BigEndian(Hash(chunk)).substr(2);  // the low 16 bits
    }
    bytes += BigEndian(entry.version) + BigEndian(1) /*fetch count*/ + BigEndian(entry.time) /*last fetched*/ +
             BigEndian(entry.time) /*last modified*/ + BigEndian(0x4A3F2E40) /*frecency*/ +
             BigEndian(entry.time + 600000) /*expiration*/ + BigEndian(static_cast<std::uint32_t>(key.size()));
    if (entry.version >= 4 || entry.flagsWord) bytes += BigEndian(0);  // flags
    bytes += key;
    bytes += '\0';

    std::string head = entry.responseHead;
    // A given responseHead is used as is. Otherwise the head is built from mime plus either
    // headerLines or a generated length header: for a 206, 10 bytes of data give "Content-Range:
    // bytes 0-9/10".
    if (head.empty()) {
        std::vector<std::string> lines;
        if (!entry.mime.empty()) lines.push_back("Content-Type: " + entry.mime);
        if (!entry.headerLines.empty()) {
            lines.insert(lines.end(), entry.headerLines.begin(), entry.headerLines.end());
        } else if (entry.status == 206) {
            const std::size_t n = entry.data.size();
            lines.push_back("Content-Range: bytes 0-" + std::to_string(n - 1) + "/" + std::to_string(n));
        } else {
            lines.push_back("Content-Length: " + std::to_string(entry.data.size()));
        }
        head = ResponseHead(entry.status, lines);
    }
    bytes += Element("strongly-framed", "1") + Element("request-method", "GET") + Element("response-head", head);
    for (const auto& [name, value] : entry.extraElements) bytes += Element(name, value);
    bytes += Element("net-response-time-onstart", "52") + Element("net-response-time-onstop", "53");
    return bytes;
}

std::string FirefoxCache2Writer::Trailer(const Entry& entry) {
    // The offset is the data length, which is where the metadata hash begins in the assembled
    // file.
    const auto offset = static_cast<std::uint32_t>(entry.data.size());
    if (entry.version < 4) return BigEndian(offset);
    // From version 4 on, the trailer holds the version followed by the offset, with the top bit
    // set when the entry is encrypted.
    return BigEndian(entry.version) + BigEndian(offset | (entry.encrypted ? 0x80000000u : 0));
}

std::string FirefoxCache2Writer::Assemble(const std::string& data, const std::string& afterHash,
                                          const std::string& trailer) {
    return data + BigEndian(Hash(afterHash)) + afterHash + trailer;
}

std::string FirefoxCache2Writer::EntryFile(const Entry& entry) {
    return Assemble(entry.data, MetadataAfterHash(entry), Trailer(entry));
}

// Gives 40 uppercase hex digits: 16 from each seeded hash and 8 from the key length; the buffer
// holds those plus the NUL.
std::string FirefoxCache2Writer::EntryName(const std::string& key) {
    char name[41];
    std::snprintf(name, sizeof name, "%016llX%016llX%08X", static_cast<unsigned long long>(Fnv1a(key, 1)),
                  static_cast<unsigned long long>(Fnv1a(key, 2)), static_cast<unsigned>(key.size()));
    return name;
}

namespace {

std::string IndexRecords(const std::vector<FirefoxCache2Writer::IndexRecord>& records) {
    std::string bytes;
    for (const FirefoxCache2Writer::IndexRecord& r : records) {
        // The first 40 characters of the name, read as hex pairs, give the record's 20-byte hash.
        for (std::size_t i = 0; i + 1 < r.name.size() && i < 40; i += 2)
            bytes += static_cast<char>(std::stoi(r.name.substr(i, 2), nullptr, 16));
        bytes += FirefoxCache2Writer::BigEndian(0x4A3F4FC8);  // frecency
        bytes += FirefoxCache2Writer::BigEndian(0x56105977) + FirefoxCache2Writer::BigEndian(0x5511535C);  // origin
        bytes += std::string("\x02\x80\x02\x80", 4);  // on-start and on-stop times
        bytes += static_cast<char>(r.contentClass);
        // The top bit is always set, 0x20000000 is added for removed records, and the size in KiB
        // is masked to 24 bits.
        bytes += FirefoxCache2Writer::BigEndian(0x80000000u | (r.removed ? 0x20000000u : 0) | (r.sizeKb & 0xFFFFFF));
    }
    // A hash of all the record bytes is appended after the last record.
    return bytes + FirefoxCache2Writer::BigEndian(Hash(bytes));
}

}  // namespace

// Five big-endian header words come before the records: the version, two fixed values, the dirty
// flag as 1 or 0, and a zero.
std::string FirefoxCache2Writer::IndexFile(const std::vector<IndexRecord>& records, bool dirty, std::uint32_t version) {
    return BigEndian(version) + BigEndian(1797112373) + BigEndian(dirty ? 1 : 0) + BigEndian(728) + BigEndian(0) +
           IndexRecords(records);
}

std::string FirefoxCache2Writer::JournalFile(const std::vector<IndexRecord>& records) { return IndexRecords(records); }

// Checks run in order, so any MIME type containing "javascript" gets 2 before the prefix tests
// run; "text/javascript" is 2, not 1. A prefix only counts at position 0.
std::uint8_t FirefoxCache2Writer::ContentClassOf(const std::string& mime) {
    auto starts = [&](const char* prefix) { return mime.rfind(prefix, 0) == 0; };
    if (mime.find("javascript") != std::string::npos) return 2;
    if (starts("text/css")) return 5;
    if (starts("application/wasm")) return 6;
    if (starts("image/")) return 3;
    if (starts("video/") || starts("audio/")) return 4;
    return 1;
}

std::string FirefoxCache2Writer::Add(const Entry& entry) {
    const std::string name = EntryName(entry.key.empty() ? kPartitionKeyPrefix + entry.url : entry.key);
    // Adding another entry with the same key, or with the same URL when no key is given, replaces
    // the earlier file.
    m_files[name] = EntryFile(entry);
    return name;
}

void FirefoxCache2Writer::AddFile(const std::string& name, const std::string& bytes) { m_files[name] = bytes; }

void FirefoxCache2Writer::WriteTo(const std::string& folder) const {
    MakeFolders(folder + "/entries");
    MakeFolders(folder + "/doomed");
    // The index written here is always twelve zero bytes, whatever was added.
    WriteFileBytes(folder + "/index", std::string(12, '\0'));
    for (const auto& [name, bytes] : m_files) WriteFileBytes(folder + "/entries/" + name, bytes);
}

}  // namespace testing_support
