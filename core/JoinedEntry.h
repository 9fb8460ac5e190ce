#pragma once
// A listed file that no single cache entry holds: the pieces of one stream
// (HLS segments, DASH chunks, byte ranges of one file) joined on demand.
// It stands in the result lists like any entry, so that the tree, the
// summary and the counts treat it as one file; saving and previewing it
// write the joined file instead of copying one entry.

#include <cstdint>
#include <string>

#include "core/CacheBrowser.h"

class CJoinedEntry : public CCacheBrowser::CCacheElement {
public:
    // Writes the joined (and, for separate tracks, muxed) file to target
    // through reader, whole or not at all: a failure leaves target as it
    // was. Reports progress through copy_progress and gives up when
    // copy_cancel is requested.
    virtual CCacheBrowser::SaveResult WriteJoined(CCacheBrowser& reader, const std::wstring& target) const = 0;
    // A piece that lies in the cache, for the checks a save makes of its
    // source (that it stays inside the cache folder).
    virtual const CCacheElement& FirstPiece() const = 0;
    // What the tree and the summary add behind the name:
    // " (stream, 8 pieces)", " (stream, 7 of 8 pieces)".
    virtual std::wstring Mark() const = 0;

    // The file the first preview joined into the work folder, reused by the
    // next one (it goes with the work folder's other files).
    mutable std::wstring m_joinedPath;
};
