// The HLS playlist parser over arbitrary text, against a base URL taken
// from the input's first line, then every URI it gives resolved again: each
// must be an http(s) URL and the counts stay within the bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "streams/HlsPlaylist.h"
#include "streams/StreamUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view base = newline == std::string_view::npos ? "http://h/a/p.m3u8" : input.substr(0, newline);
    const std::string_view text = newline == std::string_view::npos ? input : input.substr(newline + 1);
    const CHlsPlaylist playlist = CHlsPlaylist::Parse(text, base);
    if (playlist.segments.size() > CHlsPlaylist::kMostSegments || playlist.variants.size() > CHlsPlaylist::kMostVariants)
        std::abort();
    auto check = [](const std::string& uri) {
        if (uri.empty()) return;
        if (uri.rfind("http://", 0) != 0 && uri.rfind("https://", 0) != 0) std::abort();
        if (!CStreamUrl::Resolve(uri, "")) std::abort();
    };
    for (const auto& s : playlist.segments) {
        check(s.uri);
        if (s.key >= static_cast<int>(playlist.keys.size()) || s.map >= static_cast<int>(playlist.maps.size())) std::abort();
        // A byte range never ends past 2^64.
        if (s.range && s.range->length > UINT64_MAX - s.range->offset) std::abort();
    }
    if (playlist.mapRanges.size() != playlist.maps.size()) std::abort();
    for (const auto& v : playlist.variants) check(v.uri);
    for (const auto& m : playlist.maps) check(m);
    CStreamUrl::Key(text);
    return 0;
}
