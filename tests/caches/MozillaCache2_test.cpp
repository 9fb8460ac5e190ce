/*
 * Tests the reader for the browser's cache2 entry files, where each file holds the response body,
 * then a metadata block that ends in a trailer. Hand-built files from the support writer, plus one
 * real entry kept as hex, go through ReadEntry, which fills an element from the metadata. They
 * then go through ReadData, which streams the body through a sink while checking each chunk's
 * hash. Corrupt, truncated, shrinking or replaced files must be refused. The folder fixture scans
 * a whole cache2 directory and drives the cache object: SetCacheFolder, SafeOpen, LoadEntries,
 * Close, then copies from the listed entries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "caches/firefox/MozillaCache.h"
#include "caches/firefox/MozillaCache2.h"
#include "caches/firefox/MozillaCache2Format.h"
#include "caches/firefox/MozillaCache2Hash.h"
#include "support/FirefoxCache2Writer.h"
#include "support/TestSupport.h"

using namespace testing_support;
using Element = CMozillaCache2::CMozillaCache2Element;
using Writer = FirefoxCache2Writer;

namespace {

// The entry file Firefox 153 (firefox-esr) wrote for a 25-byte SWF fetched
// by a page from a local server.
const char* const kFirefox153SwfEntry =
    "4657530a200000007800055f00000fa000000c0100400000007eb01a9b21ac00000004000000016b1d91396b1d91394a"
    "3f2e9a6b26cbb900000045000000004f5e706172746974696f6e4b65793d253238687474702532433132372e302e302e"
    "312532392c3a687474703a2f2f3132372e302e302e313a383736352f67616d652e737766007374726f6e676c792d6672"
    "616d6564003100726571756573742d6d6574686f640047455400726573706f6e73652d6865616400485454502f312e30"
    "20323030204f4b0d0a5365727665723a2053696d706c65485454502f302e3620507974686f6e2f332e31312e320d0a44"
    "6174653a205361742c2031322044656320323032362031383a32333a353320474d540d0a436f6e74656e742d54797065"
    "3a206170706c69636174696f6e2f782d73686f636b776176652d666c6173680d0a436f6e74656e742d4c656e6774683a"
    "2032350d0a4163636570742d52616e6765733a2062797465730d0a4c6173742d4d6f6469666965643a2053756e2c2031"
    "33204d617220323031312030373a30363a343020474d540d0a006f726967696e616c2d726573706f6e73652d68656164"
    "657273005365727665723a2053696d706c65485454502f302e3620507974686f6e2f332e31312e320d0a446174653a20"
    "5361742c2031322044656320323032362031383a32333a353320474d540d0a436f6e74656e742d547970653a20617070"
    "6c69636174696f6e2f782d73686f636b776176652d666c6173680d0a436f6e74656e742d4c656e6774683a2032350d0a"
    "4163636570742d52616e6765733a2062797465730d0a4c6173742d4d6f6469666965643a2053756e2c203133204d6172"
    "20323031312030373a30363a343020474d540d0a00637469640031006e65742d726573706f6e73652d74696d652d6f6e"
    "737461727400313036006e65742d726573706f6e73652d74696d652d6f6e73746f7000313036000000000400000019"    ;

// Turns each pair of hex digits into one byte; "a1ff" becomes the bytes 0xA1 and 0xFF. An odd
// final digit is dropped because the loop needs both characters of a pair.
std::string FromHex(const char* hex) {
    std::string bytes;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return bytes;
}

// Parses a whole entry held in memory. A fresh MIME table and scratch buffer are made each call,
// so no state carries from one test case to the next.
bool Read(const std::string& file, Element& element) {
    CKnownMimeTypes known(CMozillaCache::ClassifyContentType);
    std::vector<unsigned char> scratch;
    CMozillaCache2::MemoryEntryBytes bytes(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    return CMozillaCache2::ReadEntry(bytes, element, known, scratch);
}

// The response body ReadData hands on, or nothing when it fails.
std::optional<std::string> Data(const std::string& file, const Element& element) {
    CMozillaCache2::MemoryEntryBytes bytes(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    std::string out;
    // The sink keeps every slice it is handed and returns true, so any failure comes from ReadData
    // itself rather than from the sink refusing.
    if (!CMozillaCache2::ReadData(bytes, element, [&](const unsigned char* p, std::size_t n) {
            out.append(reinterpret_cast<const char*>(p), n);
            return true;
        }))
        return std::nullopt;
    return out;
}

TEST(MozillaCache2Entry, ReadsAnEntryFileFirefoxWrote) {
    const std::string file = FromHex(kFirefox153SwfEntry);
    Element e;
    ASSERT_TRUE(Read(file, e));
    EXPECT_EQ(e.m_url, L"http://127.0.0.1:8765/game.swf");
    EXPECT_EQ(e.m_contentType, L"application/x-shockwave-flash");
    EXPECT_EQ(e.m_type, CT_SWF);
    EXPECT_EQ(e.m_size, 25);
    EXPECT_EQ(e.m_status, 200u);
    EXPECT_EQ(e.m_time, 0x6B1D9139);  // the header's last-modified word, not the HTTP Last-Modified
    EXPECT_FALSE(e.m_partial);
    // The body starts at offset 0 of the file, so the data handed on must equal the file's first
    // 25 bytes.
    EXPECT_EQ(Data(file, e), file.substr(0, 25));
    EXPECT_EQ(file.substr(0, 3), "FWS");
}

TEST(MozillaCache2Entry, TheHashIsJenkinsLookup2AsFirefoxComputesIt) {
    // The SWF above: its one chunk hash, and its metadata hash, as stored.
    const std::string file = FromHex(kFirefox153SwfEntry);
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    // The one chunk's 16-bit hash covers only the 25-byte body.
    EXPECT_EQ(mozilla_cache2::Hash16(p, 25), 0x21AC);
    const std::size_t trailer = 8;
    // The metadata hash covers everything from offset 29, past the 25-byte body and the 4-byte
    // word after it, up to the 8-byte trailer.
    EXPECT_EQ(mozilla_cache2::Hash32(p + 29, file.size() - 29 - trailer), 0x7EB01A9Bu);
    // Every tail length of the final switch, as a separate implementation
    // (checked against the hashes of every file of a real cache) gives them.
    const std::string abc = "abcdefghijklmnopqrstuvwxyz";
    const std::uint32_t expected[] = {0xBD49D10D, 0x29EEC818, 0x9879AC41, 0x251E4793, 0x5AE61FA5, 0x03A96866,
                                      0xDE922732, 0xB9E6762C, 0x053F775E, 0x3A7B0A5F, 0xC9CAC242, 0xE52B8E4C,
                                      0x0B1B3EA5};
    // Lengths 0 to 12 reach every branch of the hash's final tail switch, including the empty
    // input.
    for (std::size_t n = 0; n <= 12; ++n) {
        EXPECT_EQ(mozilla_cache2::Hash32(reinterpret_cast<const unsigned char*>(abc.data()), n), expected[n]) << n;
    }
}

TEST(MozillaCache2Entry, EveryVersionWithEitherHeaderLength) {
    struct Case {
        std::uint32_t version;
        bool flagsWord;
    };
    // Versions 1 to 4, each where it applies with and without the extra flags word in the header,
    // must all parse the same fields.
    const Case cases[] = {{4, true}, {3, true}, {3, false}, {2, true}, {2, false}, {1, false}, {1, true}};
    for (const Case& c : cases) {
        Writer::Entry w{.url = "http://v.example/clip.webm", .mime = "video/webm", .data = "WEBMDATA", .time = 1400000000,
                        .version = c.version, .flagsWord = c.flagsWord};
        Element e;
        ASSERT_TRUE(Read(Writer::EntryFile(w), e)) << c.version << " " << c.flagsWord;
        EXPECT_EQ(e.m_url, L"http://v.example/clip.webm");
        EXPECT_EQ(e.m_type, CT_WEBM);
        EXPECT_EQ(e.m_size, 8);
        EXPECT_EQ(e.m_time, 1400000000);
        // A second EntryFile call rebuilds the file from the same description, so the checks in
        // the element must match it byte for byte.
        EXPECT_EQ(Data(Writer::EntryFile(w), e), "WEBMDATA");
    }
}

TEST(MozillaCache2Entry, TheUrlIsTheKeyAfterItsTags) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a,:http://h.example/v.mp4", "http://h.example/v.mp4"},
        {":about:home", "about:home"},
        {"O^partitionKey=%28http%2C127.0.0.1%29,:http://127.0.0.1:8765/clip.mp4", "http://127.0.0.1:8765/clip.mp4"},
        {"a,~1614962343,:https://h/a.m4s", "https://h/a.m4s"},
        {"O^x=a,,b,:http://h/", "http://h/"},      // a doubled comma belongs to the value
        {"O^x=a,,,:http://h/", "http://h/"},       // ... also right before the tag's end
        {"O^x=a:b,:http://h/", "http://h/"},       // a colon inside a value starts nothing
        {"p,a,b,i,:http://h/x", "http://h/x"},
        {"predictor-origin", ""},
        {"a,", ""},
        {"a,,:http://h/", ""},  // the comma is doubled: the tag never ends
        {"", ""},
        {":", ""},
    };
    // The URL is what follows the first ':' that ends the tag list. Tags are comma-terminated, and
    // a doubled comma is data within a value. A key with no such colon, or a bare ':', yields an
    // empty URL.
    for (const auto& [key, url] : cases) EXPECT_EQ(CMozillaCache2::UrlOfKey(key), url) << key;
}

TEST(MozillaCache2Entry, TheResponseHeadTellsTypeStatusAndWhetherTheFileIsWhole) {
    struct Case {
        const char* head;
        std::int32_t stored;
        std::uint32_t status;
        ContentType type;
        bool partial;
        std::int64_t total;
    };
    // m_size is set before parsing because the partial flag compares the stored byte count with
    // Content-Length or the range total. For example, 100 stored against a length of 5000 gives
    // partial with total 5000. A 206 whose range starts past 0, or has an unknown '*' total, is
    // partial. An overflowing range end leaves the total at 0.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 100\r\n", 100, 200, CT_MP4, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 5000\r\n", 100, 200, CT_MP4, true, 5000},
        {"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n", 100, 200, CT_MP4, false, 0},
        {"HTTP/1.1 206 Partial Content\r\nContent-Type: video/webm\r\nContent-Range: bytes 0-99/100\r\n", 100, 206,
         CT_WEBM, false, 0},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/1000\r\ncontent-type: audio/ogg\r\n", 100, 206,
         CT_OGG, true, 1000},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n", 100, 206, CT_UNKNOWN, true, 1000},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/*\r\n", 100, 206, CT_UNKNOWN, true, 0},
        {"HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\n", 100, 206, CT_MP3, true, 0},
        // The range is the whole body, but less of it was stored.
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/1000\r\n", 100, 206, CT_UNKNOWN, true, 1000},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99999999999999999999/1000\r\n", 100, 206,
         CT_UNKNOWN, true, 0},
        // Header names in any case; the last Content-Type wins; LF alone ends a line too.
        {"HTTP/1.0 200 OK\nCONTENT-TYPE:text/plain\nContent-Type:  audio/x-flac ; q=1\n", 3, 200, CT_FLAC, false, 0},
        {"", 3, 0, CT_UNKNOWN, false, 0},
        {"garbage", 3, 0, CT_UNKNOWN, false, 0},
    };
    for (const Case& c : cases) {
        Element e;
        e.m_size = c.stored;
        CKnownMimeTypes known(CMozillaCache::ClassifyContentType);
        // The same MIME table classifies Content-Type; a parameter after ';' and extra spaces do
        // not change the result.
        CMozillaCache2::ParseResponseHead(c.head, e, known);
        EXPECT_EQ(e.m_status, c.status) << c.head;
        EXPECT_EQ(e.m_type, c.type) << c.head;
        EXPECT_EQ(e.m_partial, c.partial) << c.head;
        EXPECT_EQ(e.m_totalSize, c.total) << c.head;
    }
}

TEST(MozillaCache2Entry, HostileFilesCostOnlyThemselves) {
    const Writer::Entry good{.url = "http://v.example/a.mp4", .mime = "video/mp4", .data = std::string(300, 'v')};
    const std::string data = good.data;
    const std::string afterHash = Writer::MetadataAfterHash(good);
    const std::string trailer = Writer::Trailer(good);
    // Returns a file whose metadata header word at the given index is overwritten. The offset 2
    // skips the single 2-byte chunk hash that opens the block after the metadata hash.
    auto withHeaderWord = [&](int word, std::uint32_t value) {
        std::string spoilt = afterHash;
        spoilt.replace(2 + 4 * word, 4, Writer::BigEndian(value));  // past the one chunk hash
        return Writer::Assemble(data, spoilt, trailer);
    };
    std::string badHash = Writer::EntryFile(good);
    // Byte 310 lies past the 300-byte body and its 4-byte hash word, inside the hashed header, so
    // only the metadata hash can reject it.
    badHash[310] ^= 1;
    // The key has no ':' before a URL, so the entry parses but yields no URL.
    std::string noUrl = Writer::EntryFile({.url = "x", .key = "predictor-origin", .data = "abc"});
    Writer::Entry oldVersion = good;
    oldVersion.version = 3;
    const std::string oldFile = Writer::EntryFile(oldVersion);
    Writer::Entry encrypted = good;
    encrypted.encrypted = true;

    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"shorter than its trailer", "\x00\x04\x00"},
        {"only a trailer", Writer::BigEndian(4) + Writer::BigEndian(0)},
        {"offset of 0", Writer::Assemble("", afterHash, Writer::BigEndian(4) + Writer::BigEndian(0))},
        {"offset past the end", data + Writer::BigEndian(4) + Writer::BigEndian(0x7FFFFFF0)},
        {"offset inside the trailer", Writer::Assemble(data, afterHash, Writer::BigEndian(4) + Writer::BigEndian(
                                          static_cast<std::uint32_t>(data.size() + afterHash.size() + 5)))},
        {"key size that wraps", withHeaderWord(6, 0xFFFFFFFF)},
        {"key size one too long", withHeaderWord(6, static_cast<std::uint32_t>(std::strlen(Writer::kPartitionKeyPrefix) + 23))},
        {"unknown header version", withHeaderWord(0, 5)},
        {"version 3 header behind a two-word trailer", withHeaderWord(0, 3)},
        {"version 4 header behind a one-word trailer", oldFile.substr(0, oldFile.size() - 4 - afterHash.size() - 4) +
                                                           Writer::BigEndian(0) + afterHash + Writer::BigEndian(300)},
        {"metadata hash that does not match", badHash},
        {"encrypted", Writer::EntryFile(encrypted)},
        {"no URL in the key", noUrl},
        {"elements without their last NUL", Writer::Assemble(data, afterHash.substr(0, afterHash.size() - 1), trailer)},
        {"a name without a value", Writer::Assemble(data, afterHash + "odd", trailer)},
        {"cut short", Writer::EntryFile(good).substr(0, 350)},
        {"data only, the metadata not written yet", data},
    };
    for (const auto& [what, file] : cases) {
        Element e;
        EXPECT_FALSE(Read(file, e)) << what;
    }
    // The hostile cases start from a good entry.
    Element e;
    // The same pieces, unmodified, parse, so each failure above is due to its one change.
    EXPECT_TRUE(Read(Writer::Assemble(data, afterHash, trailer), e));
}

TEST(MozillaCache2Entry, CopyingChecksEveryChunkAndStopsAtTheBody) {
    std::string big(600 * 1024, '\0');
    // Mixing i/1000 into the pattern keeps chunks from repeating one another, so a hash swap
    // between chunks would be noticed.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
    Writer::Entry w{.url = "http://v.example/big.mkv", .mime = "video/x-matroska", .data = big};
    const std::string file = Writer::EntryFile(w);
    Element e;
    ASSERT_TRUE(Read(file, e));
    EXPECT_EQ(e.m_type, CT_MKV);
    EXPECT_EQ(Data(file, e), big);

    // A byte changed in the third chunk: the metadata still holds, the copy does not.
    std::string spoilt = file;
    // Chunks are 256 KiB, so this byte is in the third of three chunks (256 + 256 + 88 KiB). The
    // metadata does not cover body bytes, so ReadEntry still succeeds.
    spoilt[2 * 256 * 1024 + 10] ^= 0x40;
    Element s;
    ASSERT_TRUE(Read(spoilt, s));
    EXPECT_EQ(Data(spoilt, s), std::nullopt);

    // Alternative data after the body is not part of the saved file.
    Writer::Entry alt{.url = "http://v.example/app.js", .mime = "application/javascript",
                      .data = "var a = 1;BYTECODE", .extraElements = {{"alt-data", "1;10,javascript/moz-bytecode"}}};
    const std::string altFile = Writer::EntryFile(alt);
    Element a;
    ASSERT_TRUE(Read(altFile, a));
    // The alt-data value makes the saved body its first 10 bytes; "var a = 1;" is exactly 10
    // characters.
    EXPECT_EQ(a.m_size, 10);
    EXPECT_EQ(Data(altFile, a), "var a = 1;");

    // The file was replaced by another answer after the scan.
    Writer::Entry other = w;
    other.data = "something else";
    // The element read from the 600 KiB file no longer fits a file rewritten with a 14-byte body,
    // so the copy is refused.
    EXPECT_EQ(Data(Writer::EntryFile(other), e), std::nullopt);
}

TEST(MozillaCache2Entry, HashesSideBySideAreHash32s) {
    std::vector<unsigned char> bytes(8 * 1000 + 64);
    std::uint32_t state = 12345;
    for (unsigned char& b : bytes) {
        // A fixed linear congruential step gives reproducible pseudo-random bytes, so every run
        // hashes the same data.
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    using mozilla_cache2::HashLanes;
    // Every tail length of the last step (around where the vector loads
    // stop), and strides that put the lanes apart, side by side and
    // overlapping; in every way this processor can compute them.
    for (const std::size_t stride : {std::size_t{1000}, std::size_t{13}, std::size_t{0}}) {
        for (std::size_t length = 0; length <= 40; ++length) {
            std::uint32_t out[8];
            // Starting at offset 3 misaligns the lanes. Stride 0 gives all lanes the same bytes,
            // and stride 13 makes them overlap once length exceeds 13.
            mozilla_cache2::Hash32Of4(bytes.data() + 3, stride, length, out);
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_EQ(out[i], mozilla_cache2::Hash32(bytes.data() + 3 + i * stride, length)) << stride << " " << length;
            for (const HashLanes lanes : {HashLanes::kBest, HashLanes::kPlain, HashLanes::kSse2, HashLanes::kAvx2}) {
                // Lane kinds this processor cannot run are skipped; each one that can run must
                // match the scalar Hash32 of every lane.
                if (!mozilla_cache2::CanHashWith(lanes)) continue;
                mozilla_cache2::Hash32Of8(bytes.data() + 3, stride, length, out, lanes);
                for (std::size_t i = 0; i < 8; ++i)
                    EXPECT_EQ(out[i], mozilla_cache2::Hash32(bytes.data() + 3 + i * stride, length))
                        << stride << " " << length << " " << static_cast<int>(lanes);
            }
        }
    }
    std::vector<unsigned char> chunks(8 * 256 * 1024);
    for (unsigned char& b : chunks) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    std::uint32_t out[8];
    // Full 256 KiB lanes side by side exercise the long main loop rather than only the tail.
    mozilla_cache2::Hash32Of4(chunks.data(), 256 * 1024, 256 * 1024, out);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], mozilla_cache2::Hash32(chunks.data() + i * 256 * 1024, 256 * 1024));
    mozilla_cache2::Hash32Of8(chunks.data(), 256 * 1024, 256 * 1024, out);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], mozilla_cache2::Hash32(chunks.data() + i * 256 * 1024, 256 * 1024));
}

TEST(MozillaCache2Entry, ALargeEntryFailsAtItsFirstSpoiltChunk) {
    // Ten chunks and a bit: batches of eight chunks, read ahead of the sink
    // and checked while it takes them.
    constexpr std::size_t kChunk = 256 * 1024;
    std::string big(10 * kChunk + 777, '\0');
    // The body is ten full chunks plus a 777-byte eleventh, so reading runs over two batches of up
    // to eight chunks.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 4093);
    const std::string file = Writer::EntryFile({.url = "http://v.example/big.mp4", .mime = "video/mp4", .data = big});
    Element e;
    ASSERT_TRUE(Read(file, e));
    EXPECT_EQ(Data(file, e), big);

    struct Case {
        std::size_t spoiltAt;   // the byte changed
        std::size_t handedOn;   // the most bytes the sink may see before the copy fails: the batch that holds it
    };
    // Bytes in chunks 0 and 3 fall in the first batch, so at most 8 chunks are handed on. Chunks 9
    // and 10 are in the second batch, so anything up to the whole body may reach the sink first.
    const Case cases[] = {{10, 8 * kChunk}, {3 * kChunk + 5, 8 * kChunk}, {9 * kChunk, big.size()}, {10 * kChunk + 700, big.size()}};
    for (const Case& c : cases) {
        std::string spoilt = file;
        spoilt[c.spoiltAt] ^= 0x20;
        Element s;
        ASSERT_TRUE(Read(spoilt, s));
        CMozillaCache2::MemoryEntryBytes bytes(reinterpret_cast<const unsigned char*>(spoilt.data()), spoilt.size());
        std::string seen;
        EXPECT_FALSE(CMozillaCache2::ReadData(bytes, s, [&](const unsigned char* p, std::size_t n) {
            seen.append(reinterpret_cast<const char*>(p), n);
            return true;
        })) << c.spoiltAt;
        EXPECT_LE(seen.size(), c.handedOn) << c.spoiltAt;
        // Whatever the sink saw must be an unaltered prefix of the body, which begins at file
        // offset 0.
        EXPECT_TRUE(seen == spoilt.substr(0, seen.size())) << c.spoiltAt;
        // The start of the body is read without the chunks past it.
        CMozillaCache2::MemoryEntryBytes again(reinterpret_cast<const unsigned char*>(spoilt.data()), spoilt.size());
        std::string start;
        const bool read = CMozillaCache2::ReadData(again, s, [&](const unsigned char* p, std::size_t n) {
            start.append(reinterpret_cast<const char*>(p), n);
            return true;
        }, 1000);
        // With a 1000-byte limit only the first chunk is read and checked, so the read succeeds
        // exactly when the changed byte lies past that chunk.
        EXPECT_EQ(read, c.spoiltAt >= kChunk) << c.spoiltAt;
        if (read) {
            EXPECT_TRUE(start == big.substr(0, 1000));
        }
    }

    // A sink that refuses half-way stops the copy (and the reading ahead).
    CMozillaCache2::MemoryEntryBytes bytes(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    std::size_t calls = 0;
    // The sink accepts the first slice and refuses the second, so ReadData fails after exactly two
    // calls.
    EXPECT_FALSE(CMozillaCache2::ReadData(bytes, e, [&](const unsigned char*, std::size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

TEST(MozillaCache2Entry, AFileThatShrinksWhileReadIsSkipped) {
    // Its size at open says more than a read finds: Firefox is rewriting it.
    class Shrinking final : public CMozillaCache2::IEntryBytes {
    public:
        explicit Shrinking(std::string bytes) : m_bytes(std::move(bytes)) {}
        // Reports 100 bytes more than ReadAt can fetch; any read reaching past the real bytes
        // returns false.
        std::uint64_t Size() const override { return m_bytes.size() + 100; }
        bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t length) override {
            if (offset + length > m_bytes.size()) return false;
            std::memcpy(buffer, m_bytes.data() + offset, length);
            return true;
        }

    private:
        std::string m_bytes;
    };
    Shrinking file(Writer::EntryFile({.url = "http://v.example/a.mp3", .mime = "audio/mpeg", .data = "ID3"}));
    Element e;
    CKnownMimeTypes known(CMozillaCache::ClassifyContentType);
    std::vector<unsigned char> scratch;
    // The trailer is looked for at the reported end, which cannot be read, so the entry is refused
    // rather than parsed from a wrong position.
    EXPECT_FALSE(CMozillaCache2::ReadEntry(file, e, known, scratch));
}

TEST(MozillaCache2Entry, MetadataLongerThanOneTailReadTakesASecondRead) {
    Writer::Entry w{.url = "http://v.example/" + std::string(9000, 'p') + ".mp3", .mime = "audio/mpeg",
                    .data = std::string(5000, 'm')};
    Element e;
    ASSERT_TRUE(Read(Writer::EntryFile(w), e));
    EXPECT_EQ(e.m_url.size(), 9021u);
    EXPECT_EQ(e.m_type, CT_MP3);
}

// A cache2 folder with the entries of a writer and whatever else a test puts there.
class MozillaCache2Folder : public ::testing::Test {
protected:
    std::wstring Folder() const { return Wide(dir.Sub("cache2")); }
    std::string Entries() const { return dir.Sub("cache2/entries"); }
    const CCacheElement* Find(const CMozillaCache2& cache, const std::wstring& url) {
        for (const auto& e : cache.GetEntries())
            if (e->m_url == url) return e.get();
        return nullptr;
    }
    // Opens the folder, reads its entries and closes it again, as a scan does.
    bool Scan(CMozillaCache2& cache) {
        cache.SetCacheFolder(Folder());
        if (!cache.SafeOpen()) return false;
        cache.LoadEntries();
        cache.Close();
        return true;
    }
    std::vector<std::wstring> Urls(const CMozillaCache2& cache) {
        std::vector<std::wstring> urls;
        for (const auto& e : cache.GetEntries()) urls.push_back(e->m_url);
        // Sorted so the comparison does not depend on the order in which files were listed.
        std::sort(urls.begin(), urls.end());
        return urls;
    }

    TempDir dir;
};

TEST_F(MozillaCache2Folder, ScansEveryEntryFileAndNothingElse) {
    Writer w;
    w.Add({.url = "http://v.example/a.mp4", .mime = "video/mp4", .data = "MP4DATA"});
    w.Add({.url = "http://v.example/b.webm", .key = "a,:http://v.example/b.webm", .mime = "video/webm", .data = "WEBM",
           .status = 206});
    w.Add({.url = "http://v.example/c.bin", .data = "no type"});
    const std::string good = Writer::EntryFile({.url = "http://v.example/elsewhere.mp4", .mime = "video/mp4", .data = "X"});
    // Lowercase hex in a 40-character name is still accepted; the names below are rejected for
    // length or non-hex characters.
    w.AddFile("0123456789abcdef0123456789abcdef01234567", Writer::EntryFile({.url = "http://v.example/lower.mp3",
                                                                             .mime = "audio/mpeg", .data = "ID3"}));
    w.AddFile("0123456789ABCDEF0123456789ABCDEF0123456", good);    // 39 digits
    w.AddFile("0123456789ABCDEF0123456789ABCDEF012345678", good);  // 41 digits
    w.AddFile("G123456789ABCDEF0123456789ABCDEF01234567", good);   // not hex
    w.AddFile("0123456789ABCDEF0123456789ABCDEF0123456X", good);
    w.WriteTo(dir.Sub("cache2"));
    // A folder, a FIFO and a link (to a good entry outside) under entry names.
    MakeFolders(Entries() + "/1111111111111111111111111111111111111111");
    ASSERT_EQ(::mkfifo((Entries() + "/2222222222222222222222222222222222222222").c_str(), 0600), 0);
    WriteFileBytes(dir.Sub("outside"), good);
    ASSERT_EQ(::symlink(dir.Sub("outside").c_str(), (Entries() + "/3333333333333333333333333333333333333333").c_str()), 0);
    // The folder's modification time is taken before the scan to show that scanning creates and
    // removes nothing in it.
    const auto before = std::filesystem::last_write_time(Entries());

    CMozillaCache2 cache;
    ASSERT_TRUE(Scan(cache));
    EXPECT_EQ(Urls(cache), (std::vector<std::wstring>{L"http://v.example/a.mp4", L"http://v.example/b.webm",
                                                      L"http://v.example/c.bin", L"http://v.example/lower.mp3"}));
    const CCacheElement* mp4 = Find(cache, L"http://v.example/a.mp4");
    ASSERT_NE(mp4, nullptr);
    EXPECT_EQ(mp4->m_type, CT_MP4);
    // Added without an explicit key, the entry's key is the partition prefix plus its URL, and the
    // file name is derived from that key.
    EXPECT_EQ(mp4->m_localFile, L"entries/" + Wide(Writer::EntryName(std::string(Writer::kPartitionKeyPrefix) +
                                                                       "http://v.example/a.mp4")));
    EXPECT_EQ(cache.GetLocalPath(*mp4), Folder() + L"/" + mp4->m_localFile);
    EXPECT_TRUE(cache.NeedsExtraction(*mp4));
    EXPECT_EQ(Find(cache, L"http://v.example/b.webm")->m_type, CT_WEBM);
    EXPECT_EQ(Find(cache, L"http://v.example/c.bin")->m_type, CT_UNKNOWN);
    // Nothing was written into the cache.
    EXPECT_EQ(std::filesystem::last_write_time(Entries()), before);
    // The link target outside the cache is neither listed nor altered.
    EXPECT_EQ(ReadFileBytes(dir.Sub("outside")), good);
}

TEST_F(MozillaCache2Folder, AScanOfManyEntriesSharedByReadersListsEachOnceByName) {
    Writer w;
    for (int i = 0; i < 700; ++i) {
        w.Add({.url = "http://v.example/" + std::to_string(i) + ".mp3", .mime = "audio/mpeg",
               .data = std::string(1 + i % 50, 'm')});
    }
    // A name with a non-hex character is skipped, so exactly 700 entries remain.
    w.AddFile("0123456789ABCDEF0123456789ABCDEF0123456Z", "not an entry");
    w.WriteTo(dir.Sub("cache2"));
    CMozillaCache2 cache;
    ASSERT_TRUE(Scan(cache));
    ASSERT_EQ(cache.GetEntries().size(), 700u);
    std::set<std::wstring> urls;
    for (std::size_t i = 0; i < 700; ++i) {
        const CCacheElement& e = *cache.GetEntries()[i];
        urls.insert(e.m_url);
        // m_index equals the position in the list, and local file names strictly increase, so each
        // entry appears once and in name order.
        EXPECT_EQ(e.m_index, i);
        if (i > 0) {
            EXPECT_LT(cache.GetEntries()[i - 1]->m_localFile, e.m_localFile);
        }
    }
    EXPECT_EQ(urls.size(), 700u);
}

TEST_F(MozillaCache2Folder, CopiesTheDataOutAndNeverAHalfFile) {
    Writer w;
    w.Add({.url = "http://v.example/a.flac", .mime = "audio/flac", .data = "fLaC-stream"});
    w.WriteTo(dir.Sub("cache2"));
    CMozillaCache2 cache;
    ASSERT_TRUE(Scan(cache));
    ASSERT_EQ(cache.GetEntries().size(), 1u);
    const CCacheElement& entry = *cache.GetEntries()[0];
    EXPECT_EQ(entry.m_type, CT_FLAC);

    const std::string target = dir.Sub("saved.flac");
    EXPECT_TRUE(cache.CopyEntry(entry, Wide(target), true));
    EXPECT_EQ(ReadFileBytes(target), "fLaC-stream");
    // The target now exists, so the same call no longer succeeds.
    EXPECT_FALSE(cache.CopyEntry(entry, Wide(target), true));  // asked not to replace it
    WriteFileBytes(target, "the user's own older file");
    EXPECT_TRUE(cache.SafeCopyEntry(Wide(target), entry));  // Save As replaces
    EXPECT_EQ(ReadFileBytes(target), "fLaC-stream");
    // ObtainLocalFile extracts into the work folder.
    TempDir work;
    cache.SetTempFolder(work.wpath());
    // ObtainLocalFile extracts the body to a new file in the temp folder and returns its path.
    EXPECT_EQ(cache.ObtainLocalFile(entry), work.wpath() + L"/1.flac");
    EXPECT_EQ(ReadFileBytes(work.Sub("1.flac")), "fLaC-stream");

    // Replaced since the scan by another answer: no copy, the old target kept.
    const std::string name = Narrow(entry.m_localFile);
    WriteFileBytes(dir.Sub("cache2/" + name),
                   Writer::EntryFile({.url = "http://v.example/a.flac", .mime = "audio/flac", .data = "other"}));
    // The entry file was rewritten with a different body, so the check fails and the earlier
    // target is untouched.
    EXPECT_FALSE(cache.SafeCopyEntry(Wide(target), entry));
    EXPECT_EQ(ReadFileBytes(target), "fLaC-stream");
    // Gone: no copy, and no file left behind.
    ::unlink(dir.Sub("cache2/" + name).c_str());
    EXPECT_FALSE(cache.SafeCopyEntry(Wide(dir.Sub("new.flac")), entry));
    EXPECT_FALSE(FileExists(dir.Sub("new.flac")));
    // A chunk spoilt after the scan: the copy fails and leaves nothing.
    WriteFileBytes(dir.Sub("cache2/" + name),
                   Writer::EntryFile({.url = "http://v.example/a.flac", .mime = "audio/flac", .data = "fLaC-stream"}));
    // The entry file is written back with the scanned content, so copying works again before a
    // body byte is spoilt.
    EXPECT_TRUE(cache.SafeCopyEntry(Wide(dir.Sub("again.flac")), entry));
    std::string spoilt = ReadFileBytes(dir.Sub("cache2/" + name));
    spoilt[3] ^= 1;
    WriteFileBytes(dir.Sub("cache2/" + name), spoilt);
    EXPECT_FALSE(cache.SafeCopyEntry(Wide(dir.Sub("again.flac")), entry));
    EXPECT_EQ(ReadFileBytes(dir.Sub("again.flac")), "fLaC-stream");
    std::size_t leftovers = 0;
    // Any dot-named file left in the folder would be a temporary that the failed copies did not
    // remove.
    for (const auto& f : std::filesystem::directory_iterator(dir.path()))
        if (f.path().filename().string()[0] == '.') ++leftovers;
    EXPECT_EQ(leftovers, 0u);
    // A FIFO at the target is not written into (nor waited on).
    ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing could block; the copy must be refused instead.
    EXPECT_FALSE(cache.SafeCopyEntry(Wide(dir.Sub("fifo")), entry));
}

TEST_F(MozillaCache2Folder, OpensOnlyAFolderWithItsOwnEntriesFolder) {
    CMozillaCache2 cache;
    // SafeOpen needs a folder to have been set, and that folder must contain a real entries
    // directory rather than a link leaving it.
    EXPECT_FALSE(cache.SafeOpen());  // no folder named
    cache.SetCacheFolder(Folder());
    EXPECT_FALSE(cache.SafeOpen());  // nothing there
    MakeFolders(dir.Sub("elsewhere/entries"));
    MakeFolders(dir.Sub("cache2"));
    ASSERT_EQ(::symlink(dir.Sub("elsewhere/entries").c_str(), Entries().c_str()), 0);
    EXPECT_FALSE(cache.SafeOpen());  // entries is a link out of the cache
    ::unlink(Entries().c_str());
    MakeFolders(Entries());
    EXPECT_TRUE(cache.SafeOpen());
    EXPECT_TRUE(cache.IsOpen());
    cache.Close();
    EXPECT_FALSE(cache.IsOpen());
}

}  // namespace
