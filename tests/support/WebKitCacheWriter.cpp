/*
 * Builds a WebKit network cache on disk for tests. The constructor makes the version folder with
 * its Blobs and Records folders and the salt file. Add turns each Response into record bytes
 * through RecordBytes, writes them under the partition's folder and, for a body kept outside the
 * record, into a shared blob with a "-blob" link. RecordBytes encodes the response header and then
 * the metadata with Encoder, each ending in its own SHA-1 checksum, and names files by salted
 * SHA-1 digests.
 */
#include "support/WebKitCacheWriter.h"

#include <unistd.h>

#include <cstring>

#include "platform/Sha1Digest.h"
#include "support/TestSupport.h"

namespace testing_support {

namespace {

// The default inline rule: a body of 16384 bytes stays in the record, one of 16385 goes to a blob.
constexpr std::size_t kMaxInlineBody = 16 * 1024;

// WebKit's persistent encoder: each value little-endian, and a SHA-1 over
// each value after a word naming its kind.
class Encoder {
public:
    // Only the values are appended here; the kind words go into the running hash alone.
    std::string bytes;

    void UInt32(std::uint32_t v) { Number(11, v, 4); }
    void UInt64(std::uint64_t v) { Number(13, v, 8); }
    void Int64(std::int64_t v) { Number(19, static_cast<std::uint64_t>(v), 8); }
    void Int16(std::int16_t v) { Number(103, static_cast<std::uint16_t>(v), 2); }
    void Bool(bool v) { Number(3, v ? 1 : 0, 1); }
    void Double(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        Number(29, bits, 8);
    }
    void Fixed(const std::string& data) {
        Salt(101);
        m_sha.Add(data.data(), data.size());
        bytes += data;
    }
    void Digest(const std::array<unsigned char, 20>& d) { Fixed(std::string(d.begin(), d.end())); }
    // The length written is the character count, not the byte count; with sixteenBit each Latin-1
    // byte gains a zero high byte, so "ab" is stored as 61 00 62 00 with the flag false.
    void String(const std::string& latin1, bool sixteenBit = false) {
        UInt32(static_cast<std::uint32_t>(latin1.size()));
        Bool(!sixteenBit);
        if (!sixteenBit) return Fixed(latin1);
        std::string wide;
        for (const char c : latin1) {
            wide += c;
            wide += '\0';
        }
        Fixed(wide);
    }
    // An all-ones length marks a null string, with no flag or data after it.
    void NullString() { UInt32(0xFFFFFFFFu); }
    // Appends the 20-byte digest of every kind word and value fed so far; each encoder here calls
    // it last.
    void Checksum() {
        const auto digest = m_sha.Finish();
        bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }

private:
    void Salt(std::uint32_t kind) {
        // Only the low byte of the kind is set, which holds every kind used here, giving a
        // little-endian 32-bit word.
        unsigned char word[4] = {static_cast<unsigned char>(kind), 0, 0, 0};
        m_sha.Add(word, 4);
    }
    void Number(std::uint32_t kind, std::uint64_t v, int size) {
        Salt(kind);
        std::string raw;
        // Least significant byte first: UInt32(0x01020304) appends 04 03 02 01.
        for (int i = 0; i < size; ++i) raw += static_cast<char>((v >> (8 * i)) & 0xFF);
        m_sha.Add(raw.data(), raw.size());
        bytes += raw;
    }
    platform::Sha1Digest m_sha;
};

}  // namespace

WebKitCacheWriter::WebKitCacheWriter(std::string folder, std::uint32_t version, std::string salt)
    : m_folder(std::move(folder)), m_version(version), m_salt(std::move(salt)) {
    // Making the Blobs folder also makes "Version N" itself, so the salt file can be written next.
    MakeFolders(VersionFolder() + "/Blobs");
    MakeFolders(VersionFolder() + "/Records");
    WriteFileBytes(VersionFolder() + "/salt", m_salt);
}

std::string WebKitCacheWriter::VersionFolder() const { return m_folder + "/Version " + std::to_string(m_version); }

// High nibble first: a byte 0xAB becomes "AB".
std::string WebKitCacheWriter::HexName(const std::array<unsigned char, 20>& digest) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string name;
    for (const unsigned char b : digest) {
        name += kDigits[b >> 4];
        name += kDigits[b & 0xF];
    }
    return name;
}

std::array<unsigned char, 20> WebKitCacheWriter::SaltedDigest(const std::string& salt, const std::string& bytes) {
    platform::Sha1Digest sha;
    sha.Add(salt.data(), salt.size());
    sha.Add(bytes.data(), bytes.size());
    return sha.Finish();
}

WebKitCacheWriter::Record WebKitCacheWriter::RecordBytes(const Response& r, std::uint32_t version, const std::string& salt) {
    Record out;
    // An explicit inlineBody wins over the size rule.
    out.inlineBody = r.inlineBody.value_or(r.body.size() <= kMaxInlineBody);

    // The header: the response as WebKit encodes it.
    Encoder header;
    header.Bool(false);  // not a null response
    header.String(r.url, r.sixteenBitUrl);
    header.String(r.mimeType);
    header.Int64(static_cast<std::int64_t>(r.contentLength.value_or(r.body.size())));
    header.String("");  // text encoding
    header.String(r.statusText);
    header.String("HTTP/1.1");
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Content-Type", r.mimeType}, {"Content-Length", std::to_string(r.contentLength.value_or(r.body.size()))}};
    fields.insert(fields.end(), r.fields.begin(), r.fields.end());
    header.UInt64(fields.size());
    for (const auto& [name, value] : fields) {
        header.String(name);
        header.String(value);
    }
    header.Int16(static_cast<std::int16_t>(r.status));
    // What WebKit stores after the status (certificate, source, timing
    // flags...) matters to no reader of media: a few zero bytes stand for it.
    header.Fixed(std::string(24, '\0'));
    // The header's checksum is appended before its digest is taken below, so that digest covers
    // it.
    header.Checksum();

    // The key digest is over the partition, a newline and the URL; an empty partition gives "\n"
    // followed by the URL.
    const auto keyHash = SaltedDigest(salt, r.partition + "\n" + r.url);
    const auto partitionHash = SaltedDigest(salt, r.partition);
    Encoder meta;
    meta.UInt32(version);
    meta.String(r.partition);
    meta.String("Resource");
    meta.String(r.url, r.sixteenBitUrl);
    meta.NullString();  // range
    meta.Digest(keyHash);
    meta.Digest(partitionHash);
    meta.Double(r.time);
    meta.Digest(SaltedDigest(salt, header.bytes));
    meta.UInt64(r.statedHeaderSize.value_or(header.bytes.size()));
    const auto bodyHash = SaltedDigest(salt, r.body);
    meta.Digest(bodyHash);
    meta.UInt64(r.statedBodySize.value_or(r.body.size()));
    meta.Bool(out.inlineBody);
    meta.Checksum();

    // The metadata comes first in the file, so the header starts right after it.
    out.headerOffset = meta.bytes.size();
    out.headerSize = header.bytes.size();
    out.bytes = meta.bytes + header.bytes;
    if (out.inlineBody) out.bytes += r.body;
    out.keyName = HexName(keyHash);
    out.partitionName = HexName(partitionHash);
    out.bodyName = HexName(bodyHash);
    return out;
}

std::string WebKitCacheWriter::Add(const Response& response) {
    const Record record = RecordBytes(response, m_version, m_salt);
    const std::string folder = VersionFolder() + "/Records/" + record.partitionName + "/Resource";
    MakeFolders(folder);
    const std::string path = folder + "/" + record.keyName;
    WriteFileBytes(path, record.bytes);
    // The blob is named by the body's digest and written once, so equal bodies share it.
    if (!record.inlineBody) {
        const std::string blob = VersionFolder() + "/Blobs/" + record.bodyName;
        if (!FileExists(blob)) WriteFileBytes(blob, response.body);
        ::unlink((path + "-blob").c_str());
        if (::link(blob.c_str(), (path + "-blob").c_str()) != 0) WriteFileBytes(path + "-blob", response.body);
    }
    return path;
}

}  // namespace testing_support
