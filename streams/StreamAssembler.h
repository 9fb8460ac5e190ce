#pragma once
// Finds the streams among a scan's entries: HLS playlists and the segments
// they name, DASH manifests and their representations' segments, and pieces
// of one file fetched as byte ranges named in the query. Each stream becomes
// one CStreamEntry; the entries that are its pieces are not listed on their
// own. Runs after a scan over every entry the reader read, reads only the
// few bytes it needs (the start of a candidate text, a whole playlist up to
// kMostTextBytes, a key), and does bounded work whatever the cache holds.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/CacheBrowser.h"
#include "streams/StreamEntry.h"

class CStreamAssembler {
public:
    static constexpr std::size_t kMostTextBytes = 4u << 20;  // a playlist or manifest read whole
    static constexpr std::size_t kMostTexts = 2000;           // playlists and manifests parsed
    static constexpr std::size_t kMostProbes = 20000;         // entries whose start is read to find them
    static constexpr std::size_t kMostRangePieces = 100000;   // byte-range pieces grouped

    struct Result {
        std::vector<std::unique_ptr<CStreamEntry>> streams;
        // The entries that are pieces, playlists, manifests or keys of a
        // stream found: not listed as files of their own.
        std::unordered_set<const CCacheElement*> used;
        // What a user may want to know: a playlist past the bounds, a
        // stream whose key is not in the cache, a piece no player could fetch.
        std::vector<std::string> notes;
    };

    static Result Assemble(CCacheBrowser& reader);

    // The kind of tracks an MP4 or WebM file's first bytes declare.
    struct Tracks {
        bool video = false;
        bool audio = false;
    };
    static Tracks TracksOf(const unsigned char* bytes, std::size_t length);
};
