// A Flash movie's stage size and background colour from its header, for
// movies written byte by byte here: uncompressed, zlib-compressed (a stored
// deflate block, so that the bytes are plain to see), cut short, LZMA, and
// headers that lie.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/SwfHeader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Bit fields, most significant bit first, as the RECT stores them.
class Bits {
public:
    void Put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (m_used % 8 == 0) m_bytes.push_back(0);
            if ((value >> i) & 1u) m_bytes.back() |= static_cast<unsigned char>(0x80 >> (m_used % 8));
            ++m_used;
        }
    }
    Bytes Take() { return m_bytes; }

private:
    Bytes m_bytes;
    int m_used = 0;
};

void PutU16(Bytes& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
void PutU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutTag(Bytes& out, int code, const Bytes& body, bool longForm = false) {
    if (longForm || body.size() >= 0x3f) {
        PutU16(out, static_cast<unsigned>(code << 6 | 0x3f));
        PutU32(out, static_cast<std::uint32_t>(body.size()));
    } else {
        PutU16(out, static_cast<unsigned>(code << 6 | body.size()));
    }
    out.insert(out.end(), body.begin(), body.end());
}

// The body after the 8-byte signature: RECT in twips, frame rate 24, 48
// frames, then the tags.
Bytes Body(std::int32_t widthTwips, std::int32_t heightTwips, const Bytes& tags) {
    Bits rect;
    const int bits = 16;
    rect.Put(bits, 5);
    rect.Put(0, bits);
    rect.Put(static_cast<std::uint32_t>(widthTwips) & 0xffff, bits);
    rect.Put(0, bits);
    rect.Put(static_cast<std::uint32_t>(heightTwips) & 0xffff, bits);
    Bytes body = rect.Take();
    body.push_back(0);   // frame rate 24.0: fraction, then whole part
    body.push_back(24);
    PutU16(body, 48);
    body.insert(body.end(), tags.begin(), tags.end());
    return body;
}

Bytes Movie(char compression, const Bytes& body) {
    Bytes out = {static_cast<unsigned char>(compression), 'W', 'S', 10};
    PutU32(out, static_cast<std::uint32_t>(8 + body.size()));
    if (compression == 'C') {
        // zlib: header, one stored block (final), the Adler-32 of the data.
        out.push_back(0x78);
        out.push_back(0x01);
        out.push_back(0x01);
        PutU16(out, static_cast<unsigned>(body.size()));
        PutU16(out, static_cast<unsigned>(~body.size() & 0xffff));
        out.insert(out.end(), body.begin(), body.end());
        std::uint32_t a = 1, b = 0;
        for (unsigned char c : body) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        const std::uint32_t adler = b << 16 | a;
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(adler >> (8 * i)));
    } else {
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

TEST(SwfHeaderTest, StageSizeAndBackgroundFromTheHeader) {
    Bytes attributes, background = {0x33, 0x66, 0x99}, metadata(300, 'm'), end;
    PutU32(attributes, 0x08);
    Bytes usual, afterLongTag, withoutColour;
    PutTag(usual, 69, attributes);
    PutTag(usual, 9, background);
    PutTag(usual, 0, end);
    PutTag(afterLongTag, 77, metadata);
    PutTag(afterLongTag, 9, background);
    PutTag(withoutColour, 1, end);
    PutTag(withoutColour, 0, end);
    PutTag(withoutColour, 9, background);  // after the End tag: not the movie's

    const Bytes compressed = Movie('C', Body(11000, 8000, usual));
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        int width, height;
        bool background;
    };
    const Case cases[] = {
        {"uncompressed", Movie('F', Body(11000, 8000, usual)), true, 550, 400, true},
        {"zlib", compressed, true, 550, 400, true},
        {"after a long tag", Movie('F', Body(6400, 9600, afterLongTag)), true, 320, 480, true},
        {"no colour before the end", Movie('F', Body(11000, 8000, withoutColour)), true, 550, 400, false},
        {"zlib cut inside the tags", Bytes(compressed.begin(), compressed.begin() + 8 + 7 + 13 + 3), true, 550, 400, false},
        {"zlib cut inside the RECT", Bytes(compressed.begin(), compressed.begin() + 8 + 7 + 5), false, 0, 0, false},
        {"empty stage", Movie('F', Body(0, 8000, usual)), false, 0, 0, false},
        {"stage upside down", Movie('F', Body(-200, 8000, usual)), false, 0, 0, false},
        {"lzma", Movie('Z', Body(11000, 8000, usual)), false, 0, 0, false},
        {"not a movie", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, false, 0, 0, false},
        {"signature alone", Bytes{'F', 'W', 'S', 9}, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of exactly its size: a read past it is a fault the sanitizers catch.
        const Bytes bytes = c.bytes;
        const SwfInfo info = CSwfHeader::Parse(bytes.data(), bytes.size());
        EXPECT_EQ(info.ok, c.ok);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.hasBackground, c.background);
        if (c.background) {
            EXPECT_EQ(info.red, 0x33);
            EXPECT_EQ(info.green, 0x66);
            EXPECT_EQ(info.blue, 0x99);
        }
        if (c.ok) {
            EXPECT_EQ(info.frameRate, 24.0);
            EXPECT_EQ(info.frameCount, 48);
            EXPECT_EQ(info.version, 10);
        }
    }
    EXPECT_EQ(CSwfHeader::Parse(Movie('Z', Body(1, 1, usual)).data(), 20).compression, 'Z');
}

}  // namespace
