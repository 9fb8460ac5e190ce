#pragma once
// What a Flash movie's own header says of it: its stage's size (the frame
// RECT, in twips) and its background colour (the SetBackgroundColor tag,
// found among its first tags). The list shows a movie as a tile of that
// colour and shape. An uncompressed (FWS) and a zlib-compressed (CWS) movie
// are read; an LZMA one (ZWS) gives its version and length only.

#include <cstddef>
#include <cstdint>

struct SwfInfo {
    bool ok = false;           // the signature and the frame RECT were read
    char compression = 0;      // 'F' none, 'C' zlib, 'Z' LZMA
    int version = 0;
    std::uint32_t fileLength = 0;  // as the header states it (uncompressed)
    int width = 0, height = 0;     // the stage in pixels
    double frameRate = 0;
    int frameCount = 0;
    bool hasBackground = false;
    unsigned char red = 0, green = 0, blue = 0;
};

class CSwfHeader {
public:
    // How many of a file's first bytes Parse wants: enough for the header
    // and the first tags of a compressed movie.
    static constexpr std::size_t kBytesNeeded = 64 * 1024;
    // The most of a compressed movie's body inflated to look for its tags.
    static constexpr std::size_t kMostInflated = 64 * 1024;

    // Never reads outside bytes[0, length).
    static SwfInfo Parse(const unsigned char* bytes, std::size_t length);
};
