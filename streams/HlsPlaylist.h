#pragma once
// An HLS playlist (RFC 8216) as far as joining its segments needs it: a
// master playlist's variants and alternative renditions, a media playlist's
// segments with their init section (EXT-X-MAP) and keys (EXT-X-KEY). Every
// URI is resolved against the playlist's own URL. The parser takes text of
// any content and size and does bounded work: past kMostSegments the rest
// is left out with a note.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CHlsPlaylist {
public:
    static constexpr std::size_t kMostSegments = 20000;
    static constexpr std::size_t kMostVariants = 256;

    struct Variant {
        std::string uri;
        std::uint64_t bandwidth = 0;
        std::string resolution;  // "1280x720", empty when not given
        std::string audioGroup;
        std::string codecs;
    };
    struct Rendition {
        std::string type;  // AUDIO, SUBTITLES ...
        std::string groupId;
        std::string name;
        std::string uri;  // empty: the variant's own segments carry it
        bool isDefault = false;
    };
    struct Key {
        std::string method;  // NONE, AES-128, SAMPLE-AES ...
        std::string uri;
        std::optional<std::array<std::uint8_t, 16>> iv;
    };
    // Bytes of a resource (EXT-X-BYTERANGE, EXT-X-MAP's BYTERANGE).
    struct ByteRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    struct Segment {
        std::string uri;
        std::uint64_t sequence = 0;  // media sequence number, the IV of a key without one
        int key = -1;                // index into keys; -1: not encrypted
        int map = -1;                // index into maps; -1: none
        // A sub-range of its resource; the offset the tag leaves out is
        // the end of the last range of the same resource.
        std::optional<ByteRange> range;
    };

    bool valid = false;  // the text starts with #EXTM3U
    bool isMaster = false;
    std::vector<Variant> variants;
    std::vector<Rendition> renditions;
    std::vector<Segment> segments;
    std::vector<Key> keys;
    std::vector<std::string> maps;
    std::vector<std::optional<ByteRange>> mapRanges;  // beside maps: a map that is part of its resource
    std::size_t refusedUris = 0;  // URIs that are no http(s) URL once resolved (file:, data: ...)
    bool truncated = false;       // more segments or variants than the bounds

    // Whether bytes start a playlist: "#EXTM3U", after a UTF-8 byte order mark.
    static bool LooksLikePlaylist(std::string_view bytes);
    static CHlsPlaylist Parse(std::string_view text, std::string_view url);
};
