#pragma once
// Writes a WebKit network cache folder ("WebKitCache") byte by byte, as
// WebKitGTK 2.50 writes it: "Version N/salt", one record per response under
// "Version N/Records/<partition>/Resource/", a small body inline in its
// record and a larger one in "Version N/Blobs/<digest>" with the record's
// "-blob" hard link to it (equal bodies share one blob).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class WebKitCacheWriter {
public:
    struct Response {
        std::string url;
        std::string mimeType;
        std::string body;
        int status = 200;
        std::string statusText = "OK";
        // Header fields beyond Content-Type and Content-Length, which are
        // written from mimeType and the body (contentLength overrides it).
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<std::uint64_t> contentLength;
        std::string partition;        // the top site; "" for none
        double time = 1797149753.5;   // seconds since 1970
        // Inline in the record, else a blob; by default as WebKit chooses
        // (bodies up to 16 KiB inline).
        std::optional<bool> inlineBody;
        bool sixteenBitUrl = false;   // the URL stored as UTF-16, as WebKit stores non-Latin-1 text
        // Sizes the metadata states instead of the true ones (the checksum
        // still matches): for records that lie.
        std::optional<std::uint64_t> statedHeaderSize;
        std::optional<std::uint64_t> statedBodySize;
    };

    // folder: the "WebKitCache" folder, made when missing.
    explicit WebKitCacheWriter(std::string folder, std::uint32_t version = 17,
                               std::string salt = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));

    // Writes the response's record (and blob); the record's path.
    std::string Add(const Response& response);

    std::string VersionFolder() const;
    const std::string& Salt() const { return m_salt; }

    // The bytes of a response's record file, and where its parts lie.
    struct Record {
        std::string bytes;
        std::size_t headerOffset = 0;
        std::size_t headerSize = 0;
        bool inlineBody = false;
        std::string keyName;        // the record's file name
        std::string partitionName;  // its partition folder's name
        std::string bodyName;       // the blob's name
    };
    static Record RecordBytes(const Response& response, std::uint32_t version, const std::string& salt);
    // WebKit's file name of a digest: 40 upper-case hex digits.
    static std::string HexName(const std::array<unsigned char, 20>& digest);
    static std::array<unsigned char, 20> SaltedDigest(const std::string& salt, const std::string& bytes);

private:
    std::string m_folder;
    std::uint32_t m_version;
    std::string m_salt;
};

}  // namespace testing_support
