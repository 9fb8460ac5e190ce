// Media told by its first bytes: each kind's signature, and what must not
// pass for media.

#include <gtest/gtest.h>

#include <string>

#include "core/MediaSniffer.h"
#include "support/TestSupport.h"

namespace {

// Builds a string byte by byte, so NULs and high bytes stay exactly as given.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string Repeat(const std::string& unit, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

// Passes the string's bytes and full length, including any embedded NULs.
ContentType SniffText(const std::string& bytes) {
    return CMediaSniffer::Sniff(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(MediaSniffer, TellsEachKindByItsFirstBytes) {
    // An MPEG-1 layer III frame header: 128 kbit/s, 44.1 kHz, 417 bytes a frame.
    const std::string mp3Frame = Bytes({0xFF, 0xFB, 0x90, 0x00}) + std::string(413, '\0');
    // An ADTS (AAC) frame of 100 bytes.
    const std::string adtsFrame = Bytes({0xFF, 0xF1, 0x50, 0x80, 0x0C, 0x9F, 0xFC}) + std::string(93, '\0');
    // A 188-byte packet that starts with the sync byte 0x47; three of them at 188-byte spacing
    // form the TS case.
    const std::string tsPacket = "\x47" + std::string(187, '\x1F');
    struct Case {
        std::string bytes;
        ContentType type;
    } cases[] = {
        {"FLV\x01\x05" + std::string(8, '\0'), CT_FLV},
        {"FWS\x0A", CT_SWF},
        {"CWS\x0A", CT_SWF},
        {"ZWS\x0D", CT_SWF},
        {"ID3\x04\x00", CT_MP3},
        {mp3Frame + mp3Frame, CT_MP3},
        {adtsFrame + adtsFrame, CT_AAC},
        {std::string("RIFF\x24\x08\x00\x00WAVEfmt ", 16), CT_WAV},
        {Bytes({0, 0, 0, 0x20}) + "ftypisom\0\0\x02\0", CT_MP4},
        {Bytes({0, 0, 0, 0x18}) + "ftypM4A \0\0\0\0", CT_M4A},
        {Bytes({0, 0, 0, 0x14}) + "ftypqt  ", CT_MOV},
        {Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84}) + "webm", CT_WEBM},
        {Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x88}) + "matroska", CT_MKV},
        {"OggS\0\x02" + std::string(22, '\0') + "\x01\x1E\x01vorbis", CT_OGG},
        {"OggS\0\x02" + std::string(22, '\0') + "\x01\x2A\x80theora", CT_OGV},
        {"fLaC\0\0\0\x22", CT_FLAC},
        {Repeat(tsPacket, 3), CT_MPEGTS},
    };
    // The first 16 bytes, printed escaped, show which case failed.
    for (const Case& c : cases) EXPECT_EQ(SniffText(c.bytes), c.type) << testing::PrintToString(c.bytes.substr(0, 16));
}

TEST(MediaSniffer, WhatIsNoMediaStaysUnknown) {
    const std::string tsPacket = "\x47" + std::string(187, '\x1F');
    // Each case is one step short of a match. A RIFF WEBP is not WAVE, and the EBML DocType is
    // unknown. The MP3 frame has no second frame 417 bytes on, and the second TS packet starts one
    // byte late. "FL" is too short for FLV.
    for (const std::string& bytes : {
             std::string("<!DOCTYPE html><html>"),
             std::string("#EXTM3U\n#EXT-X-VERSION:3\n"),
             std::string("RIFF\x24\x08\x00\x00WEBPVP8 ", 16),                      // an image, not sound
             Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x84}) + "abcd",  // EBML of no known DocType
             Bytes({0xFF, 0xFB, 0x90, 0x00}) + std::string(413, '\0') + "next frame is not there" + std::string(4000, 'x'),
             tsPacket + "x" + tsPacket,  // a second packet out of step
             Bytes({0x89}) + "PNG\r\n\x1A\n",
             std::string("FL"),
             std::string(),
         }) {
        EXPECT_EQ(SniffText(bytes), CT_UNKNOWN) << testing::PrintToString(bytes.substr(0, 16));
    }
    // A null pointer with a nonzero length still gives CT_UNKNOWN.
    EXPECT_EQ(CMediaSniffer::Sniff(nullptr, 100), CT_UNKNOWN);
}

TEST(MediaSniffer, OnlyGenericMimeTypesAreSniffed) {
    // Generic means empty, octet-stream in any letter case or with surrounding blanks, or
    // text/plain even with parameters; text/html counts as specific.
    for (const wchar_t* generic : {L"", L"application/octet-stream", L"Binary/Octet-Stream", L"text/plain; charset=utf-8",
                                   L" application/octet-stream "}) {
        EXPECT_TRUE(CMediaSniffer::IsGenericMimeType(generic)) << testing_support::Narrow(generic);
    }
    for (const wchar_t* specific : {L"video/mp4", L"image/png", L"text/html", L"application/vnd.apple.mpegurl"}) {
        EXPECT_FALSE(CMediaSniffer::IsGenericMimeType(specific)) << testing_support::Narrow(specific);
    }
}

}  // namespace
