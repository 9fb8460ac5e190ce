#pragma once
// One record file of WebKit's network cache (WebKitGTK, WPE; GNOME Web),
// decoded. A record is WebKit's "persistent" encoding, little-endian:
//
//   metadata  the storage version, the key (partition, type, URL, range and
//             two SHA-1 digests), the time stored, the header's digest and
//             size, the body's digest and size, whether the body is inline,
//             then a SHA-1 checksum of all of it
//   header    the response: URL, MIME type, expected length, text encoding,
//             status text, HTTP version, the header fields, the status code,
//             and more this reader does not need
//   body      the response body when inline; otherwise the body is the
//             record's "-blob" file (a hard link into Blobs/)
//
// Every length is checked against the bytes at hand before it is used.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CWebKitRecord {
public:
    using Digest = std::array<unsigned char, 20>;

    enum class Result {
        kOk,
        kTruncated,       // the bytes end before what they say follows
        kSpoilt,          // a checksum does not match, or the bytes are no encoding of a record
        kUnknownVersion,  // a storage version this reader does not know
        kAbsurdSize,      // a stated size no record has
    };

    // The storage version whose layout the reader knows (WebKitGTK 2.50's).
    static constexpr std::uint32_t kVersion = 17;
    // Largest metadata and header a record may state: WebKit's are a few
    // hundred bytes, with a long URL or many header fields a few KiB.
    static constexpr std::uint64_t kMaxMetadataSize = 1u << 20;
    static constexpr std::uint64_t kMaxHeaderSize = 4u << 20;
    // Largest body a record may state (a film of 16 GiB).
    static constexpr std::uint64_t kMaxBodySize = std::uint64_t{1} << 34;

    // The metadata.
    std::uint32_t version = 0;
    std::wstring partition;
    std::wstring type;        // "Resource" for the responses of the web
    std::wstring identifier;  // the URL
    Digest keyHash{};         // the record's file name in hex
    Digest partitionHash{};   // its partition folder's name in hex
    double timeStamp = 0;     // seconds since 1970
    Digest headerHash{};      // SHA-1 of the salt and the header
    std::uint64_t headerSize = 0;
    Digest bodyHash{};        // SHA-1 of the salt and the body: the blob's name in hex
    std::uint64_t bodySize = 0;
    bool bodyInline = false;
    std::uint64_t headerOffset = 0;  // where the header starts: the end of the metadata

    // The header.
    std::wstring url;
    std::string mimeType;            // as stored; Latin-1
    std::int64_t expectedContentLength = -1;
    int status = 0;
    // The response head as text: status line, then one "Name: value" line
    // per field, each ended by CR LF.
    std::string head;

    // Decodes the metadata at the start of bytes and checks its checksum.
    Result DecodeMetadata(const unsigned char* bytes, std::size_t length);
    // Decodes the response of the header bytes (headerSize of them).
    Result DecodeHeader(const unsigned char* bytes, std::size_t length);
    // Where an inline body starts in the record file.
    std::uint64_t BodyOffset() const { return headerOffset + headerSize; }

    // A digest as WebKit names files by it: 40 upper-case hex digits.
    static std::wstring HexName(const Digest& digest);
    static bool ParseHexName(std::wstring_view name, Digest& digest);
    // WebKit's digest of a header or body: SHA-1 of the salt, then the bytes.
    static Digest SaltedDigest(const std::string& salt, const unsigned char* bytes, std::size_t length);
};
