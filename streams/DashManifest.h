#pragma once
// A DASH manifest (MPD) expanded into the URLs of each representation's
// segments, init segment first: SegmentTemplate (with $RepresentationID$,
// $Number$ and its %0Nd width, $Time$, $Bandwidth$, startNumber and a
// SegmentTimeline's r repeats, or a fixed duration over the period),
// SegmentList, and SegmentBase or a bare BaseURL (one file per
// representation). BaseURL is taken at every level. Work is bounded: past
// kMostSegments per representation, or kMostSegmentsInAll in all, the rest
// is left out with a note.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDashManifest {
public:
    static constexpr std::size_t kMostSegments = 20000;
    static constexpr std::size_t kMostRepresentations = 256;
    // Of all representations together: a manifest of many representations
    // of many segments each costs no more than this.
    static constexpr std::size_t kMostSegmentsInAll = 100000;

    enum class Kind { Video, Audio, Other };
    struct Representation {
        std::string id;
        std::uint64_t bandwidth = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Kind kind = Kind::Other;
        std::string mimeType;
        std::string codecs;
        std::string init;                  // empty: no init segment
        std::vector<std::string> segments;  // in play order
        bool truncated = false;
    };

    bool valid = false;
    std::string error;  // why the text is no manifest that could be read
    std::vector<Representation> representations;
    std::size_t refusedUris = 0;  // no http(s) URL once resolved

    // Whether the bytes look like a manifest: an MPD element near the start.
    static bool LooksLikeManifest(std::string_view bytes);
    static CDashManifest Parse(std::string_view text, std::string_view url);
    // Seconds of an ISO 8601 duration ("PT1M30.5S"); negative when unreadable.
    static double DurationSeconds(std::string_view text);
    // A SegmentTemplate's pattern with its identifiers replaced.
    static std::string ExpandTemplate(std::string_view pattern, const std::string& representationId,
                                      std::uint64_t number, std::uint64_t time, std::uint64_t bandwidth);
};
