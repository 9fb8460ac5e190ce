#pragma once
// One stream found in a cache: the pieces (HLS segments, DASH segments,
// byte ranges of one file) that together make one video or sound, in play
// order, a missing piece kept as an empty place. It is listed as one file;
// saving or previewing it joins the pieces from the cache files into the
// target by streaming, a piece at a time, and muxes a separate video and
// sound track into one file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/JoinedEntry.h"

class CStreamEntry : public CJoinedEntry {
public:
    enum class Kind { Hls, Dash, Ranges };

    struct Key {
        std::array<std::uint8_t, 16> bytes{};
        std::optional<std::array<std::uint8_t, 16>> iv;  // none: the segment's media sequence number
    };
    struct Piece {
        const CCacheElement* entry = nullptr;  // null: listed, but not in the cache
        std::uint64_t offset = 0;               // where its bytes go in a file of byte ranges
        int key = -1;                           // index into the track's keys; -1: not encrypted
        std::uint64_t sequence = 0;             // the media sequence number (an IV)
        // A piece that is part of its entry's resource (HLS byte ranges):
        // the resource's bytes [from, from + length), read from an entry
        // whose data starts at the resource's byte dataAt.
        bool windowed = false;
        std::uint64_t from = 0, length = 0, dataAt = 0;
        // The bytes the piece adds to the joined file.
        std::uint64_t Bytes() const {
            return !entry ? 0 : windowed ? length : static_cast<std::uint64_t>(entry->m_size);
        }
    };
    struct Track {
        std::vector<Piece> pieces;
        std::vector<Key> keys;
        bool placedByOffset = false;  // byte ranges: each piece at its offset, a gap left as zeros
        std::int32_t type = CT_UNKNOWN;
    };

    Kind m_kind = Kind::Hls;
    std::vector<Track> m_tracks;  // one, or a video track and a sound track to mux
    std::size_t m_pieceCount = 0;  // pieces in the cache
    std::size_t m_missing = 0;     // pieces listed but not in the cache
    bool m_encrypted = false;      // encrypted, and not to be decrypted: never joined
    // The encryption that is not decrypted (SAMPLE-AES, SAMPLE-AES-CTR, one
    // not known); empty when what is missing is the key.
    std::wstring m_cipher;
    std::wstring m_label;          // a variant's resolution or bandwidth, "video and sound" ...

    CCacheBrowser::SaveResult WriteJoined(CCacheBrowser& reader, const std::wstring& target) const override;
    const CCacheElement& FirstPiece() const override;
    std::wstring Mark() const override;
    // "hls", "dash" or "ranges".
    const char* KindName() const;

private:
    CCacheBrowser::SaveResult JoinTrack(CCacheBrowser& reader, const Track& track, const std::wstring& target,
                                        std::uint64_t& done, std::uint64_t total) const;
};
