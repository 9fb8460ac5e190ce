#include "caches/webkit/WebKitRecord.h"

#include <cstring>
#include <string_view>

#include "platform/Sha1Digest.h"

namespace {

// The checksum of the persistent encoding covers each value after a word
// that names its kind, so that equal bytes of different kinds differ.
enum Kind : std::uint32_t {
    kBool = 3,
    kUInt32 = 11,
    kUInt64 = 13,
    kInt64 = 19,
    kDouble = 29,
    kBytes = 101,
    kInt16 = 103,
};

constexpr std::uint32_t kNullString = 0xFFFFFFFFu;

// A cursor over the encoding that feeds what it reads to the checksum.
class Decoder {
public:
    Decoder(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}

    std::size_t Offset() const { return m_pos; }
    // Set when a read wanted more bytes than there are.
    bool Short() const { return m_short; }

    bool Take(Kind kind, void* value, std::size_t size) {
        if (m_length - m_pos < size) {
            m_short = true;
            return false;
        }
        const std::uint32_t word = kind;
        m_sha.Add(&word, sizeof word);  // little-endian, as the encoder writes it
        m_sha.Add(m_bytes + m_pos, size);
        if (value) std::memcpy(value, m_bytes + m_pos, size);
        m_pos += size;
        return true;
    }
    bool UInt32(std::uint32_t& v) { return TakeLittle(kUInt32, v); }
    bool UInt64(std::uint64_t& v) { return TakeLittle(kUInt64, v); }
    bool Int64(std::int64_t& v) { return TakeLittle(kInt64, v); }
    bool Int16(std::int16_t& v) { return TakeLittle(kInt16, v); }
    bool Bool(bool& v) {
        unsigned char byte = 0;
        if (!Take(kBool, &byte, 1)) return false;
        if (byte > 1) return false;  // no encoder writes another value
        v = byte == 1;
        return true;
    }
    bool Double(double& v) {
        std::uint64_t bits = 0;
        if (!TakeLittle(kDouble, bits)) return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool Digest(CWebKitRecord::Digest& d) { return Take(kBytes, d.data(), d.size()); }

    // A string: its length, or the null string's mark; whether it is 8-bit
    // (Latin-1) or 16-bit (UTF-16); its characters. latin1, when given,
    // gets an 8-bit string's bytes as they are (a 16-bit one's characters
    // above 0xFF as '?').
    bool String(std::wstring* wide, std::string* latin1 = nullptr) {
        std::uint32_t length = 0;
        if (!UInt32(length)) return false;
        if (wide) wide->clear();
        if (latin1) latin1->clear();
        if (length == kNullString) return true;
        bool is8Bit = false;
        if (!Bool(is8Bit)) return false;
        const std::uint64_t size = std::uint64_t{length} * (is8Bit ? 1 : 2);
        if (size > m_length - m_pos) {
            m_short = true;
            return false;
        }
        const unsigned char* chars = m_bytes + m_pos;
        if (!Take(kBytes, nullptr, static_cast<std::size_t>(size))) return false;
        if (is8Bit) {
            if (wide) wide->assign(chars, chars + length);
            if (latin1) latin1->assign(reinterpret_cast<const char*>(chars), length);
            return true;
        }
        if (wide) wide->reserve(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint32_t unit = chars[2 * i] | (chars[2 * i + 1] << 8);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
                const std::uint32_t low = chars[2 * i + 2] | (chars[2 * i + 3] << 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            // A lone surrogate stays a character of its own: nothing is lost.
            if (wide) *wide += static_cast<wchar_t>(unit);
            if (latin1) *latin1 += unit <= 0xFF ? static_cast<char>(unit) : '?';
        }
        return true;
    }

    // The checksum of everything read so far, compared with the digest
    // that follows it.
    bool ChecksumMatches() {
        const platform::Sha1Digest::Digest computed = m_sha.Finish();
        CWebKitRecord::Digest stored{};
        if (m_length - m_pos < stored.size()) {
            m_short = true;
            return false;
        }
        std::memcpy(stored.data(), m_bytes + m_pos, stored.size());
        m_pos += stored.size();
        return computed == stored;
    }

private:
    template <typename T>
    bool TakeLittle(Kind kind, T& value) {
        unsigned char raw[sizeof(T)];
        if (!Take(kind, raw, sizeof raw)) return false;
        std::uint64_t v = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | raw[i];
        value = static_cast<T>(v);
        return true;
    }

    const unsigned char* m_bytes;
    std::size_t m_length;
    std::size_t m_pos = 0;
    bool m_short = false;
    platform::Sha1Digest m_sha;
};

// Text that the head's parser reads as one line: no CR, LF or NUL (which
// ends a line of a head too).
bool IsOneLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

CWebKitRecord::Result Failed(const Decoder& decoder) {
    return decoder.Short() ? CWebKitRecord::Result::kTruncated : CWebKitRecord::Result::kSpoilt;
}

}  // namespace

CWebKitRecord::Result CWebKitRecord::DecodeMetadata(const unsigned char* bytes, std::size_t length) {
    Decoder d(bytes, length);
    if (!d.UInt32(version)) return Failed(d);
    // Another version may lay out anything after its number.
    if (version != kVersion) return Result::kUnknownVersion;
    std::wstring range;
    if (!d.String(&partition) || !d.String(&type) || !d.String(&identifier) || !d.String(&range) ||
        !d.Digest(keyHash) || !d.Digest(partitionHash) || !d.Double(timeStamp) || !d.Digest(headerHash) ||
        !d.UInt64(headerSize) || !d.Digest(bodyHash) || !d.UInt64(bodySize) || !d.Bool(bodyInline))
        return Failed(d);
    if (!d.ChecksumMatches()) return Failed(d);
    headerOffset = d.Offset();
    if (headerSize > kMaxHeaderSize || bodySize > kMaxBodySize) return Result::kAbsurdSize;
    return Result::kOk;
}

CWebKitRecord::Result CWebKitRecord::DecodeHeader(const unsigned char* bytes, std::size_t length) {
    Decoder d(bytes, length);
    bool isNull = true;
    std::wstring ignored;
    std::string statusText, httpVersion;
    std::uint64_t fields = 0;
    if (!d.Bool(isNull)) return Failed(d);
    if (isNull) return Result::kSpoilt;  // a record of no response
    if (!d.String(&url) || !d.String(nullptr, &mimeType) || !d.Int64(expectedContentLength) ||
        !d.String(nullptr) || !d.String(nullptr, &statusText) || !d.String(nullptr, &httpVersion) || !d.UInt64(fields))
        return Failed(d);
    // Each field takes at least the ten bytes of two empty strings.
    if (fields > length / 10) return Result::kSpoilt;
    std::string lines;
    std::string name, value;
    for (std::uint64_t i = 0; i < fields; ++i) {
        if (!d.String(nullptr, &name) || !d.String(nullptr, &value)) return Failed(d);
        // A field that would end its line early is no field WebKit stored.
        if (!IsOneLine(name) || !IsOneLine(value)) continue;
        lines += name;
        lines += ": ";
        lines += value;
        lines += "\r\n";
    }
    std::int16_t code = 0;
    if (!d.Int16(code)) return Failed(d);
    if (!IsOneLine(statusText)) statusText.clear();
    if (!IsOneLine(httpVersion)) httpVersion.clear();
    status = code;
    head = (httpVersion.empty() ? std::string("HTTP/1.1") : httpVersion) + " " + std::to_string(status) + " " +
           statusText + "\r\n" + lines;
    return Result::kOk;
}

std::wstring CWebKitRecord::HexName(const Digest& digest) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring name;
    name.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0xF];
    }
    return name;
}

bool CWebKitRecord::ParseHexName(std::wstring_view name, Digest& digest) {
    if (name.size() != digest.size() * 2) return false;
    auto value = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;  // WebKit writes upper case only
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(name[2 * i]), low = value(name[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

CWebKitRecord::Digest CWebKitRecord::SaltedDigest(const std::string& salt, const unsigned char* bytes,
                                                  std::size_t length) {
    platform::Sha1Digest sha;
    sha.Add(salt.data(), salt.size());
    sha.Add(bytes, length);
    return sha.Finish();
}
