#pragma once
// What one entry of a Chromium cache says, whichever of the two back ends
// keeps it (the simple cache's entry files, the block files' records): its
// key, its response info (the pickled response head and times) and, for an
// entry file, where its body lies. Both readers fill it; the element made of
// it is the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CChromiumEntry {
public:
    std::string key;
    std::uint32_t entryVersion = 0;
    std::uint64_t bodyOffset = 0;  // stream 1 in the entry file
    std::uint64_t bodySize = 0;
    std::string head;              // raw response head, NUL-separated lines
    std::uint32_t infoFlags = 0;
    std::int64_t responseTime = 0;  // microseconds since 1601
    bool bodyHasCrc = false;        // the body's end record holds the body's CRC-32
    std::uint32_t bodyCrc = 0;

    // Largest key and response info a reader takes; anything larger is no
    // entry a browser wrote.
    static constexpr std::size_t kMaxKeyLength = 2u << 20;
    static constexpr std::size_t kMaxStream0Size = 4u << 20;

    // Decodes stream 0 (the pickled response info) into entry: its flags,
    // its response time and its head.
    static bool ParseResponseInfo(const unsigned char* bytes, std::size_t length, CChromiumEntry& entry);
    // The URL inside a key, which it views: keys carry prefixes such as
    // "1/0/_dk_<site> <site> ".
    static std::string_view UrlOfKey(std::string_view key);
    static std::int64_t UnixTimeOf(std::int64_t microsecondsSince1601);
};
