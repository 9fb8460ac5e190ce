/*
 * Reads what a Flash movie's header states. It checks the three-letter signature and takes the
 * version and stated length. For CWS it inflates a prefix of the body, and for ZWS it stops there.
 * It then reads the frame RECT bit by bit through BitReader to get the stage size, and the frame
 * rate and count after it. Finally it walks the first tags for SetBackgroundColor. Each read is
 * checked against the bytes at hand, and info.ok is set once the RECT has given a sane stage.
 */
#include "core/SwfHeader.h"

#include <vector>

#include "platform/ZlibInflate.h"

namespace {

// Three signature letters, one version byte and a four-byte little-endian length. Only the bytes
// after these are compressed.
constexpr std::size_t kSignatureLength = 8;  // "FWS", version, file length
constexpr int kTagEnd = 0;
constexpr int kTagSetBackgroundColor = 9;
// The tags looked at for the background colour: it comes first or close
// after the file's attributes and metadata.
constexpr int kMostTags = 64;
// A stage larger than this either way is no movie's: the RECT is damaged.
constexpr int kMostPixels = 16384;

// Reads bit fields most significant bit first, as the RECT is stored.
class BitReader {
public:
    BitReader(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}
    bool Read(int count, std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const std::size_t byte = m_bit / 8;
            if (byte >= m_length) return false;
            value = (value << 1) | ((m_bytes[byte] >> (7 - m_bit % 8)) & 1u);
            ++m_bit;
        }
        return true;
    }
    bool ReadSigned(int count, std::int32_t& value) {
        std::uint32_t raw = 0;
        if (!Read(count, raw)) return false;
        // Sign extension: with count 3 and raw 0b101, the top bit is set, so raw is ORed with
        // ~0b111 and becomes -3.
        if (count > 0 && count < 32 && (raw & (1u << (count - 1)))) raw |= ~((1u << count) - 1);
        value = static_cast<std::int32_t>(raw);
        return true;
    }
    // Rounds up to whole bytes: the RECT is padded to a byte boundary, and the frame rate starts
    // at the next byte.
    std::size_t BytesUsed() const { return (m_bit + 7) / 8; }

private:
    const unsigned char* m_bytes;
    std::size_t m_length;
    std::size_t m_bit = 0;
};

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

SwfInfo CSwfHeader::Parse(const unsigned char* bytes, std::size_t length) {
    SwfInfo info;
    if (bytes == nullptr || length < kSignatureLength) return info;
    if ((bytes[0] != 'F' && bytes[0] != 'C' && bytes[0] != 'Z') || bytes[1] != 'W' || bytes[2] != 'S') return info;
    info.compression = static_cast<char>(bytes[0]);
    info.version = bytes[3];
    info.fileLength = U32(bytes + 4);
    if (info.compression == 'Z') return info;  // LZMA: the RECT is compressed with the rest

    std::vector<unsigned char> inflated;
    const unsigned char* body = bytes + kSignatureLength;
    std::size_t bodyLength = length - kSignatureLength;
    if (info.compression == 'C') {
        // A body cut short still shows its first tags.
        platform::InflatePrefix(body, bodyLength, kMostInflated, inflated);
        body = inflated.data();
        bodyLength = inflated.size();
    }

    BitReader bits(body, bodyLength);
    std::uint32_t fieldBits = 0;
    std::int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    // The RECT is a 5-bit field width n, then Xmin, Xmax, Ymin and Ymax as signed n-bit fields.
    if (!bits.Read(5, fieldBits) || !bits.ReadSigned(static_cast<int>(fieldBits), xMin) ||
        !bits.ReadSigned(static_cast<int>(fieldBits), xMax) || !bits.ReadSigned(static_cast<int>(fieldBits), yMin) ||
        !bits.ReadSigned(static_cast<int>(fieldBits), yMax))
        return info;
    const std::int64_t widthTwips = static_cast<std::int64_t>(xMax) - xMin;
    const std::int64_t heightTwips = static_cast<std::int64_t>(yMax) - yMin;
    // One pixel is 20 twips, so each side may be at most 16384 * 20 twips.
    if (widthTwips <= 0 || heightTwips <= 0 || widthTwips > kMostPixels * 20LL || heightTwips > kMostPixels * 20LL)
        return info;
    // Rounds to the nearest pixel: 11000 twips gives (11000 + 10) / 20 = 550, and 9 twips gives 0,
    // which is refused below.
    info.width = static_cast<int>((widthTwips + 10) / 20);
    info.height = static_cast<int>((heightTwips + 10) / 20);
    if (info.width == 0 || info.height == 0) return info;
    info.ok = true;

    std::size_t at = bits.BytesUsed();
    // at never exceeds bodyLength here, because the RECT reads stayed inside the body, so the
    // subtraction cannot wrap.
    if (bodyLength - at < 4) return info;
    // Bytes 00 18 give 24.0 frames per second.
    info.frameRate = body[at + 1] + body[at] / 256.0;  // 8.8 fixed point, fraction first
    info.frameCount = U16(body + at + 2);
    at += 4;
    for (int tags = 0; tags < kMostTags && bodyLength - at >= 2; ++tags) {
        const std::uint16_t codeAndLength = U16(body + at);
        at += 2;
        // The upper 10 bits are the tag code and the lower 6 bits the length. For example, 0x0243
        // is code 9 (SetBackgroundColor) with length 3. A length of 0x3f means a 32-bit length
        // follows.
        const int code = codeAndLength >> 6;
        std::uint64_t tagLength = codeAndLength & 0x3f;
        if (tagLength == 0x3f) {
            if (bodyLength - at < 4) break;
            tagLength = U32(body + at);
            at += 4;
        }
        if (code == kTagEnd) break;
        if (code == kTagSetBackgroundColor) {
            if (tagLength >= 3 && bodyLength - at >= 3) {
                info.hasBackground = true;
                info.red = body[at];
                info.green = body[at + 1];
                info.blue = body[at + 2];
            }
            break;
        }
        // A tag that runs past the available bytes ends the walk, because the tag after it cannot
        // be found.
        if (tagLength > bodyLength - at) break;
        at += static_cast<std::size_t>(tagLength);
    }
    return info;
}
