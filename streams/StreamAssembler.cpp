#include "streams/StreamAssembler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/MediaSniffer.h"
#include "streams/DashManifest.h"
#include "streams/HlsPlaylist.h"
#include "streams/StreamUrl.h"

namespace {

using Piece = CStreamEntry::Piece;
using Track = CStreamEntry::Track;

// Byte ranges placed past this are no file a browser fetched: refused.
constexpr std::uint64_t kMostRangeEnd = std::uint64_t{1} << 40;
// Reads of one resource whose parts are segments (HLS byte ranges) in a
// stream: the parts in order need one (two with an init section apart).
constexpr std::size_t kMostPartReads = 8;
// Bytes of a range group's first piece looked at for its track header.
constexpr std::size_t kTrackHeaderBytes = 256 * 1024;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Whether the entry says by its MIME type or its name that it is a
// playlist or manifest.
bool IsNamedAsText(const CCacheElement& entry) {
    const std::string mime = CStreamUrl::Narrow(std::wstring(entry.m_contentType));
    if (mime.find("mpegurl") != std::string::npos || mime.find("MPEGURL") != std::string::npos ||
        mime.find("mpegURL") != std::string::npos || mime.find("dash+xml") != std::string::npos)
        return true;
    const std::string path(CStreamUrl::WithoutQuery(CStreamUrl::Narrow(std::wstring(entry.m_url))));
    return EndsWith(path, ".m3u8") || EndsWith(path, ".m3u") || EndsWith(path, ".mpd");
}

bool IsTextCandidate(const CCacheElement& entry) {
    // Playlists and manifests come as their own MIME types (none of which
    // the content types know), as text/plain, XML, or octet-stream; and
    // some servers call a playlist "audio/mpegurl", which reads as MP3.
    const std::int32_t type = entry.m_type;
    if (type == CT_UNKNOWN || type == CT_PLAIN || type == CT_XML || type == CT_HTML) return true;
    return IsNamedAsText(entry);
}

std::wstring Bandwidth(std::uint64_t bitsPerSecond) {
    if (bitsPerSecond >= 1000000) {
        const std::uint64_t tenths = bitsPerSecond / 100000;
        return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" Mbit/s";
    }
    return std::to_wstring(bitsPerSecond / 1000) + L" kbit/s";
}

class Assembly {
public:
    explicit Assembly(CCacheBrowser& reader) : m_reader(reader) {}

    CStreamAssembler::Result Run() {
        Index();
        FindTexts();
        for (Text& text : m_texts) {
            if (text.hls && text.hls->isMaster) Master(text);
        }
        for (Text& text : m_texts) {
            if (text.hls && !text.hls->isMaster && !text.usedByMaster) MediaPlaylistAlone(text);
            if (text.dash) Manifest(text);
        }
        Ranges();
        return std::move(m_result);
    }

private:
    struct Text {
        const CCacheElement* entry = nullptr;
        std::string url;
        std::optional<CHlsPlaylist> hls;
        std::optional<CDashManifest> dash;
        bool usedByMaster = false;
    };

    void Note(std::string note) {
        if (m_result.notes.size() < 100) m_result.notes.push_back(std::move(note));
    }

    void Index() {
        for (const auto& entry : m_reader.GetEntries()) {
            const std::string key = CStreamUrl::Key(CStreamUrl::Narrow(std::wstring(entry->m_url)));
            auto [it, inserted] = m_byUrl.emplace(key, entry.get());
            if (inserted) continue;
            // Of two entries of one URL (two caches, two partitions) the
            // whole one, then the newer one.
            const CCacheElement* kept = it->second;
            if ((kept->m_partial && !entry->m_partial) ||
                (kept->m_partial == entry->m_partial && entry->m_time > kept->m_time))
                it->second = entry.get();
        }
    }

    // The whole entry of the URL. One the cache holds only part of is no
    // piece to join (it counts as missing), and not listed on its own
    // either: it is a piece of the stream.
    const CCacheElement* Find(const std::string& url) {
        if (url.empty()) return nullptr;
        const auto it = m_byUrl.find(CStreamUrl::Key(url));
        if (it == m_byUrl.end()) return nullptr;
        if (it->second->m_partial) {
            m_result.used.insert(it->second);
            return nullptr;
        }
        return it->second;
    }

    // The piece of a segment (or init section): the entry of its URL, or
    // for a byte range, the bytes of its resource, present when the entry
    // holds them (the whole resource, or the part with those bytes).
    Piece PieceOf(const std::string& url, const std::optional<CHlsPlaylist::ByteRange>& range) {
        Piece piece;
        if (!range) {
            piece.entry = Find(url);
            return piece;
        }
        if (url.empty()) return piece;
        const auto it = m_byUrl.find(CStreamUrl::Key(url));
        if (it == m_byUrl.end()) return piece;
        const CCacheElement* entry = it->second;
        m_result.used.insert(entry);  // a piece of the stream, whether or not it holds this range
        std::uint64_t dataAt = 0;
        if (entry->m_partial) {
            const std::optional<std::uint64_t> part = m_reader.PartOffset(*entry);
            if (!part) return piece;
            dataAt = *part;
        }
        const auto size = static_cast<std::uint64_t>(entry->m_size);
        if (range->length == 0 || range->offset < dataAt || range->offset - dataAt > size ||
            range->length > size - (range->offset - dataAt))
            return piece;
        piece.entry = entry;
        piece.windowed = true;
        piece.from = range->offset;
        piece.length = range->length;
        piece.dataAt = dataAt;
        return piece;
    }

    void FindTexts() {
        std::vector<unsigned char> bytes;
        std::size_t probes = 0;
        for (const auto& entry : m_reader.GetEntries()) {
            if (entry->m_partial || !IsTextCandidate(*entry) || entry->m_size <= 0) continue;
            if (static_cast<std::uint64_t>(entry->m_size) > CStreamAssembler::kMostTextBytes) {
                // A playlist of a million segments: too long to read.
                if (IsNamedAsText(*entry))
                    Note(CStreamUrl::Narrow(std::wstring(entry->m_url)) + ": a playlist or manifest larger than " +
                         std::to_string(CStreamAssembler::kMostTextBytes >> 20) + " MiB; not read");
                continue;
            }
            if (++probes > CStreamAssembler::kMostProbes) {
                Note("more candidate playlists than " + std::to_string(CStreamAssembler::kMostProbes) +
                     "; the rest were not looked at");
                break;
            }
            if (!m_reader.ReadDataStart(*entry, 512, bytes)) continue;
            const std::string_view start(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            const bool hls = CHlsPlaylist::LooksLikePlaylist(start);
            const bool dash = !hls && CDashManifest::LooksLikeManifest(start);
            if (!hls && !dash) continue;
            if (m_texts.size() >= CStreamAssembler::kMostTexts) {
                Note("more playlists and manifests than " + std::to_string(CStreamAssembler::kMostTexts) +
                     "; the rest were not read");
                break;
            }
            if (!m_reader.ReadDataStart(*entry, static_cast<std::size_t>(entry->m_size), bytes)) continue;
            Text text;
            text.entry = entry.get();
            text.url = CStreamUrl::Narrow(std::wstring(entry->m_url));
            const std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (hls) {
                text.hls = CHlsPlaylist::Parse(body, text.url);
                if (text.hls->truncated)
                    Note(text.url + ": the playlist names more than the " +
                         std::to_string(CHlsPlaylist::kMostSegments) + " segments looked at");
                if (text.hls->refusedUris > 0)
                    Note(text.url + ": " + std::to_string(text.hls->refusedUris) +
                         " URIs are no web address (file:, data: ...) and were not looked for");
            } else {
                text.dash = CDashManifest::Parse(body, text.url);
                if (!text.dash->valid) {
                    Note(text.url + ": " + text.dash->error);
                    text.dash.reset();
                    continue;
                }
            }
            m_result.used.insert(entry.get());
            m_texts.push_back(std::move(text));
        }
    }

    Text* TextOf(const std::string& url) {
        const CCacheElement* entry = Find(url);
        if (!entry) return nullptr;
        for (Text& text : m_texts) {
            if (text.entry == entry) return &text;
        }
        return nullptr;
    }

    // The track of a media playlist: its init section first, then its
    // segments, each looked up in the cache. Keys read where present.
    std::optional<Track> HlsTrack(const Text& text, bool& encrypted, std::size_t& present, std::size_t& missing,
                                  bool audio) {
        const CHlsPlaylist& playlist = *text.hls;
        Track track;
        present = missing = 0;
        encrypted = false;
        std::vector<int> keyIndex(playlist.keys.size(), -2);  // -2: not read yet, -1: not usable
        int lastMap = -1;
        std::int32_t segmentType = CT_UNKNOWN;
        // Each piece found or missing; a part of a resource placed after
        // the part before it joins that piece.
        auto add = [&](Piece piece) {
            if (!piece.entry) {
                ++missing;
                track.pieces.push_back(piece);
                return;
            }
            ++present;
            if (!track.pieces.empty()) {
                Piece& last = track.pieces.back();
                if (piece.windowed && last.windowed && last.entry == piece.entry && last.key < 0 && piece.key < 0 &&
                    last.from + last.length == piece.from) {
                    last.length += piece.length;
                    return;
                }
            }
            track.pieces.push_back(piece);
        };
        for (const CHlsPlaylist::Segment& segment : playlist.segments) {
            if (segment.map >= 0 && segment.map != lastMap) {
                lastMap = segment.map;
                const auto m = static_cast<std::size_t>(segment.map);
                add(PieceOf(playlist.maps[m], playlist.mapRanges[m]));
            }
            Piece piece = PieceOf(segment.uri, segment.range);
            piece.sequence = segment.sequence;
            if (segment.key >= 0) {
                const auto k = static_cast<std::size_t>(segment.key);
                if (keyIndex[k] == -2) keyIndex[k] = ReadKey(playlist.keys[k], track);
                if (keyIndex[k] < 0) encrypted = true;
                piece.key = keyIndex[k];
            }
            if (piece.entry && segmentType == CT_UNKNOWN) segmentType = piece.entry->m_type;
            add(piece);
        }
        // Each part of a resource reads its entry whole (what the reader
        // checks covers all of it): parts out of order, each its own read
        // of a resource that may be large, cost bounded work or are left.
        std::unordered_map<const CCacheElement*, std::size_t> reads;
        for (const Piece& piece : track.pieces) {
            if (piece.windowed && ++reads[piece.entry] > kMostPartReads) {
                Note(text.url + ": the segments' byte ranges of one resource come out of order; not joined");
                return std::nullopt;
            }
        }
        if (present == 0) return std::nullopt;
        if (lastMap >= 0) track.type = audio ? CT_M4A : CT_MP4;
        else if (segmentType == CT_MPEGTS || segmentType == CT_UNKNOWN || segmentType == CT_PLAIN) track.type = CT_MPEGTS;
        else track.type = segmentType;
        for (const Piece& piece : track.pieces) {
            if (piece.entry) m_result.used.insert(piece.entry);
        }
        return track;
    }

    // Index of the key in track.keys, -1 when it cannot be used. Sample
    // encryption (SAMPLE-AES, SAMPLE-AES-CTR) leaves the container readable
    // and its samples not: joined, it would pass for media that does not
    // play. It, and any method not known, is named in m_cipher.
    int ReadKey(const CHlsPlaylist::Key& key, Track& track) {
        if (key.method != "AES-128") {
            std::string method;
            for (const char c : key.method.substr(0, 32)) method += (c >= 0x20 && c < 0x7F) ? c : '?';
            if (method.empty()) method = "?";
            Note(key.uri + ": encrypted with " + method + ", which is not decrypted; the stream is not joined");
            if (m_cipher.empty()) m_cipher = CStreamUrl::Widen(method);
            return -1;
        }
        const CCacheElement* entry = Find(key.uri);
        std::vector<unsigned char> bytes;
        if (!entry || entry->m_size != 16 || !m_reader.ReadDataStart(*entry, 16, bytes) || bytes.size() != 16) {
            Note(key.uri + ": the stream's key is not in the cache");
            return -1;
        }
        m_result.used.insert(entry);
        CStreamEntry::Key k;
        std::memcpy(k.bytes.data(), bytes.data(), 16);
        k.iv = key.iv;
        track.keys.push_back(k);
        return static_cast<int>(track.keys.size() - 1);
    }

    void AddStream(std::unique_ptr<CStreamEntry> stream, const CCacheElement& named) {
        stream->m_url = named.m_url;
        std::int64_t time = named.m_time;
        std::int64_t size = 0;
        for (const Track& track : stream->m_tracks) {
            for (const Piece& piece : track.pieces) {
                if (!piece.entry) continue;
                time = std::max(time, piece.entry->m_time);
                size += static_cast<std::int64_t>(piece.Bytes());
            }
        }
        stream->m_time = time;
        stream->m_size = size;
        stream->m_localFile = stream->FirstPiece().m_localFile;
        stream->m_index = named.m_index;
        m_result.streams.push_back(std::move(stream));
    }

    void Master(Text& master) {
        const CHlsPlaylist& playlist = *master.hls;
        for (const CHlsPlaylist::Variant& variant : playlist.variants) {
            Text* media = TextOf(variant.uri);
            if (!media || !media->hls) continue;
            if (media == &master || media->hls->isMaster) {
                Note(master.url + ": a variant names a master playlist; not followed");
                continue;
            }
            media->usedByMaster = true;
            m_cipher.clear();
            bool encrypted = false;
            std::size_t present = 0, missing = 0;
            std::optional<Track> video = HlsTrack(*media, encrypted, present, missing, false);
            if (!video) continue;
            auto stream = std::make_unique<CStreamEntry>();
            stream->m_kind = CStreamEntry::Kind::Hls;
            stream->m_encrypted = encrypted;
            stream->m_pieceCount = present;
            stream->m_missing = missing;
            stream->m_tracks.push_back(std::move(*video));
            // The variant's sound, where it comes as a rendition of its own.
            if (!variant.audioGroup.empty()) {
                const CHlsPlaylist::Rendition* chosen = nullptr;
                for (const CHlsPlaylist::Rendition& r : playlist.renditions) {
                    if (r.type != "AUDIO" || r.groupId != variant.audioGroup || r.uri.empty()) continue;
                    Text* text = TextOf(r.uri);
                    if (!text || !text->hls || text->hls->isMaster) continue;
                    if (!chosen || r.isDefault) chosen = &r;
                }
                if (chosen) {
                    Text* text = TextOf(chosen->uri);
                    text->usedByMaster = true;
                    bool audioEncrypted = false;
                    std::size_t audioPresent = 0, audioMissing = 0;
                    if (std::optional<Track> audio = HlsTrack(*text, audioEncrypted, audioPresent, audioMissing, true)) {
                        stream->m_tracks.push_back(std::move(*audio));
                        stream->m_encrypted = stream->m_encrypted || audioEncrypted;
                        stream->m_pieceCount += audioPresent;
                        stream->m_missing += audioMissing;
                    }
                }
            }
            stream->m_cipher = m_cipher;
            stream->m_type = stream->m_tracks.size() > 1 ? MuxedType(variant.codecs) : stream->m_tracks.front().type;
            if (!variant.resolution.empty()) stream->m_label = CStreamUrl::Widen(variant.resolution);
            else if (variant.bandwidth > 0) stream->m_label = Bandwidth(variant.bandwidth);
            m_result.used.insert(media->entry);
            AddStream(std::move(stream), *master.entry);
        }
    }

    static std::int32_t MuxedType(const std::string& codecs) {
        for (const char* webm : {"vp8", "vp9", "vp09", "av01", "opus", "vorbis"}) {
            if (codecs.find(webm) != std::string::npos) return CT_WEBM;
        }
        return CT_MP4;
    }

    void MediaPlaylistAlone(Text& text) {
        m_cipher.clear();
        bool encrypted = false;
        std::size_t present = 0, missing = 0;
        std::optional<Track> track = HlsTrack(text, encrypted, present, missing, false);
        if (!track) return;
        auto stream = std::make_unique<CStreamEntry>();
        stream->m_kind = CStreamEntry::Kind::Hls;
        stream->m_encrypted = encrypted;
        stream->m_cipher = m_cipher;
        stream->m_pieceCount = present;
        stream->m_missing = missing;
        stream->m_type = track->type;
        stream->m_tracks.push_back(std::move(*track));
        AddStream(std::move(stream), *text.entry);
    }

    std::optional<Track> DashTrack(const CDashManifest::Representation& rep, std::size_t& present, std::size_t& missing) {
        Track track;
        present = missing = 0;
        if (!rep.init.empty()) {
            Piece init;
            init.entry = Find(rep.init);
            init.entry ? ++present : ++missing;
            track.pieces.push_back(init);
        }
        for (const std::string& url : rep.segments) {
            Piece piece;
            piece.entry = Find(url);
            piece.entry ? ++present : ++missing;
            track.pieces.push_back(piece);
        }
        // Only the init segment is no stream a player played.
        const bool anySegment = std::any_of(track.pieces.begin() + (rep.init.empty() ? 0 : 1), track.pieces.end(),
                                            [](const Piece& p) { return p.entry != nullptr; });
        if (!anySegment) return std::nullopt;
        const bool webm = rep.mimeType.find("webm") != std::string::npos;
        track.type = rep.kind == CDashManifest::Kind::Audio ? (webm ? CT_WEBA : CT_M4A) : (webm ? CT_WEBM : CT_MP4);
        return track;
    }

    void Manifest(Text& text) {
        const CDashManifest& manifest = *text.dash;
        struct Found {
            const CDashManifest::Representation* rep;
            Track track;
            std::size_t present, missing;
        };
        std::vector<Found> videos, audios;
        for (const CDashManifest::Representation& rep : manifest.representations) {
            if (rep.truncated)
                Note(text.url + ": representation " + rep.id + " lists more segments than were looked at");
            std::size_t present = 0, missing = 0;
            std::optional<Track> track = DashTrack(rep, present, missing);
            if (!track) continue;
            (rep.kind == CDashManifest::Kind::Audio ? audios : videos).push_back({&rep, std::move(*track), present, missing});
        }
        auto markUsed = [&](const Track& track) {
            for (const Piece& piece : track.pieces) {
                if (piece.entry) m_result.used.insert(piece.entry);
            }
        };
        // The sound the player kept most of, then the best.
        const Found* audio = nullptr;
        for (const Found& a : audios) {
            if (!audio || a.present > audio->present ||
                (a.present == audio->present && a.rep->bandwidth > audio->rep->bandwidth))
                audio = &a;
        }
        auto make = [&](const Found* video, const Found* sound) {
            auto stream = std::make_unique<CStreamEntry>();
            stream->m_kind = CStreamEntry::Kind::Dash;
            std::string codecs;
            for (const Found* f : {video, sound}) {
                if (!f) continue;
                stream->m_tracks.push_back(f->track);
                stream->m_pieceCount += f->present;
                stream->m_missing += f->missing;
                codecs += f->rep->codecs + "," + f->rep->mimeType + ",";
                markUsed(f->track);
            }
            stream->m_type = stream->m_tracks.size() > 1 ? MuxedType(codecs) : stream->m_tracks.front().type;
            if (video && video->rep->height > 0)
                stream->m_label = std::to_wstring(video->rep->width) + L"x" + std::to_wstring(video->rep->height);
            else if (video && video->rep->bandwidth > 0)
                stream->m_label = Bandwidth(video->rep->bandwidth);
            if (videos.size() <= 1 && stream->m_tracks.size() > 1) stream->m_label.clear();
            AddStream(std::move(stream), *text.entry);
        };
        for (const Found& video : videos) make(&video, audio);
        if (videos.empty()) {
            for (const Found& a : audios) make(nullptr, &a);
        }
    }

    // Pieces of one file named by a range in their query ("range=0-262143").
    struct RangePiece {
        const CCacheElement* entry;
        std::uint64_t first, last;
        std::vector<std::pair<std::string, std::string>> params;  // the other parameters
    };

    static std::optional<std::pair<std::uint64_t, std::uint64_t>> RangeValue(std::string_view value) {
        const std::size_t dash = value.find('-');
        if (dash == std::string_view::npos || dash == 0 || dash + 1 >= value.size()) return std::nullopt;
        std::uint64_t parts[2] = {0, 0};
        std::string_view texts[2] = {value.substr(0, dash), value.substr(dash + 1)};
        for (int i = 0; i < 2; ++i) {
            if (texts[i].size() > 19) return std::nullopt;
            for (char c : texts[i]) {
                if (c < '0' || c > '9') return std::nullopt;
                parts[i] = parts[i] * 10 + static_cast<std::uint64_t>(c - '0');
            }
        }
        return std::make_pair(parts[0], parts[1]);
    }

    void Ranges() {
        // Grouped by the URL without its query and the range parameter's name.
        std::map<std::string, std::vector<RangePiece>> groups;
        std::size_t pieces = 0;
        for (const auto& entry : m_reader.GetEntries()) {
            if (m_result.used.count(entry.get()) || entry->m_size <= 0) continue;
            // Where the reader knows the part of a file an entry holds (a
            // 206 answer's Content-Range, a sparse entry's offsets), that
            // places it; otherwise only a whole entry with a range in its
            // query is a piece.
            const std::optional<std::uint64_t> part = m_reader.PartOffset(*entry);
            if (entry->m_partial && !part) continue;
            const std::string url = CStreamUrl::Narrow(std::wstring(entry->m_url));
            const std::size_t question = url.find('?');
            if (question == std::string::npos && !part) continue;
            std::string_view query =
                question == std::string::npos ? std::string_view() : std::string_view(url).substr(question + 1);
            query = query.substr(0, query.find('#'));
            RangePiece piece{entry.get(), 0, 0, {}};
            std::string rangeName;
            bool found = false;
            while (!query.empty()) {
                const std::size_t amp = query.find('&');
                const std::string_view param = query.substr(0, amp);
                query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
                const std::size_t equals = param.find('=');
                const std::string name(param.substr(0, equals));
                const std::string value(equals == std::string_view::npos ? std::string_view() : param.substr(equals + 1));
                if (!found) {
                    if (auto range = RangeValue(value)) {
                        piece.first = range->first;
                        piece.last = range->second;
                        rangeName = name;
                        found = true;
                        continue;
                    }
                }
                piece.params.emplace_back(name, value);
            }
            if (part) {
                // The stored bytes say where they go, whatever the query says.
                piece.first = *part;
                piece.last = *part + static_cast<std::uint64_t>(entry->m_size) - 1;
            } else if (!found) {
                continue;
            }
            if (++pieces > CStreamAssembler::kMostRangePieces) {
                Note("more byte-range pieces than " + std::to_string(CStreamAssembler::kMostRangePieces) +
                     "; the rest were not grouped");
                break;
            }
            groups[CStreamUrl::Key(CStreamUrl::WithoutQuery(url)) + "\n" + rangeName].push_back(std::move(piece));
        }
        std::vector<CStreamEntry*> complete;
        for (auto& [name, members] : groups) {
            // A parameter whose value differs in every piece is a request
            // counter; the others tell files apart (a video and its sound
            // from one address).
            std::map<std::string, std::unordered_set<std::string>> values;
            for (const RangePiece& p : members) {
                for (const auto& [k, v] : p.params) values[k].insert(v);
            }
            std::map<std::string, std::vector<RangePiece>> files;
            for (RangePiece& p : members) {
                std::string identity;
                for (const auto& [k, v] : p.params) {
                    if (members.size() > 1 && values[k].size() == members.size()) continue;
                    identity += k + "=" + v + "&";
                }
                files[identity].push_back(std::move(p));
            }
            for (auto& [identity, file] : files) {
                if (CStreamEntry* stream = RangeFile(file)) complete.push_back(stream);
            }
        }
        OfferMuxed(complete);
    }

    // The stream of one file's range pieces; returned when it is complete.
    CStreamEntry* RangeFile(std::vector<RangePiece>& file) {
        if (file.size() < 2) return nullptr;  // one range is one entry, listed as it is
        std::sort(file.begin(), file.end(), [](const RangePiece& a, const RangePiece& b) {
            return a.first != b.first ? a.first < b.first : a.entry->m_size > b.entry->m_size;
        });
        const std::string url = CStreamUrl::Narrow(std::wstring(file.front().entry->m_url));
        Track track;
        track.placedByOffset = true;
        std::uint64_t end = 0;  // one past the last byte placed
        std::size_t present = 0, gaps = 0;
        for (const RangePiece& p : file) {
            if (p.last < p.first || p.last >= kMostRangeEnd) {
                Note(url + ": a range of " + std::to_string(p.first) + "-" + std::to_string(p.last) +
                     " is no range of a real file; the pieces were not joined");
                return nullptr;
            }
            const auto size = static_cast<std::uint64_t>(p.entry->m_size);
            // The range names the piece's place; the bytes stored are what
            // there is of it.
            if (p.first < end) continue;  // overlaps a piece placed already
            if (p.first > end) ++gaps;
            Piece piece;
            piece.entry = p.entry;
            piece.offset = p.first;
            track.pieces.push_back(piece);
            m_result.used.insert(p.entry);
            ++present;
            end = p.first + size;
        }
        auto stream = std::make_unique<CStreamEntry>();
        stream->m_kind = CStreamEntry::Kind::Ranges;
        stream->m_pieceCount = present;
        stream->m_missing = gaps;
        // The type the bytes of the file's start tell, else the pieces'.
        std::int32_t type = file.front().entry->m_type;
        std::vector<unsigned char> head;
        CStreamAssembler::Tracks tracks;
        if (file.front().first == 0 && m_reader.ReadDataStart(*file.front().entry, kTrackHeaderBytes, head)) {
            tracks = CStreamAssembler::TracksOf(head.data(), head.size());
            const std::int32_t sniffed = CMediaSniffer::Sniff(head.data(), head.size());
            if (sniffed != CT_UNKNOWN) type = sniffed;
        }
        if (tracks.audio && !tracks.video) {
            if (type == CT_MP4) type = CT_M4A;
            if (type == CT_WEBM) type = CT_WEBA;
        }
        track.type = type;
        stream->m_type = type;
        stream->m_tracks.push_back(std::move(track));
        // Named by the pieces' common URL: the query without range and counters.
        CStreamEntry* raw = stream.get();
        AddStream(std::move(stream), *file.front().entry);
        raw->m_url = CStreamUrl::Widen(CommonUrl(url, file));
        const bool completeFromZero = gaps == 0 && file.front().first == 0;
        if (!completeFromZero) return nullptr;
        m_trackKinds[raw] = tracks;
        return raw;
    }

    static std::string CommonUrl(const std::string& url, const std::vector<RangePiece>& file) {
        std::string common(CStreamUrl::WithoutQuery(url));
        std::string query;
        for (const auto& param : file.front().params) {
            const bool same = std::all_of(file.begin(), file.end(), [&](const RangePiece& p) {
                return std::find(p.params.begin(), p.params.end(), param) != p.params.end();
            });
            if (!same) continue;
            query += (query.empty() ? "?" : "&") + param.first + (param.second.empty() ? "" : "=" + param.second);
        }
        return common + query;
    }

    // A complete video file and a complete sound file fetched from one host
    // within minutes of each other: offered muxed, as one more stream.
    void OfferMuxed(const std::vector<CStreamEntry*>& complete) {
        std::vector<CStreamEntry*> videos, sounds;
        for (CStreamEntry* s : complete) {
            const CStreamAssembler::Tracks& t = m_trackKinds[s];
            if (t.video && !t.audio) videos.push_back(s);
            else if (t.audio && !t.video) sounds.push_back(s);
        }
        auto host = [](const CStreamEntry* s) {
            const std::string key = CStreamUrl::Key(CStreamUrl::Narrow(std::wstring(s->m_url)));
            const std::size_t start = key.find("//");
            return start == std::string::npos ? key : key.substr(start + 2, key.find('/', start + 2) - start - 2);
        };
        for (CStreamEntry* video : videos) {
            CStreamEntry* best = nullptr;
            for (CStreamEntry* sound : sounds) {
                if (host(sound) != host(video)) continue;
                const std::int64_t apart = sound->m_time > video->m_time ? sound->m_time - video->m_time : video->m_time - sound->m_time;
                if (apart > 600) continue;
                if (!best || std::llabs(sound->m_time - video->m_time) < std::llabs(best->m_time - video->m_time)) best = sound;
            }
            if (!best) continue;
            auto stream = std::make_unique<CStreamEntry>();
            stream->m_kind = CStreamEntry::Kind::Ranges;
            stream->m_tracks = {video->m_tracks.front(), best->m_tracks.front()};
            stream->m_pieceCount = video->m_pieceCount + best->m_pieceCount;
            stream->m_label = L"video and sound";
            stream->m_type = (video->m_type == CT_WEBM || best->m_type == CT_WEBA) ? CT_WEBM : CT_MP4;
            stream->m_url = video->m_url;
            stream->m_time = std::max(video->m_time, best->m_time);
            stream->m_size = video->m_size + best->m_size;
            stream->m_localFile = video->m_localFile;
            stream->m_index = video->m_index;
            m_result.streams.push_back(std::move(stream));
        }
    }

    CCacheBrowser& m_reader;
    std::unordered_map<std::string, const CCacheElement*> m_byUrl;
    std::vector<Text> m_texts;
    std::wstring m_cipher;  // of the stream being assembled: an encryption not decrypted
    std::unordered_map<const CStreamEntry*, CStreamAssembler::Tracks> m_trackKinds;
    CStreamAssembler::Result m_result;
};

}  // namespace

CStreamAssembler::Result CStreamAssembler::Assemble(CCacheBrowser& reader) { return Assembly(reader).Run(); }

CStreamAssembler::Tracks CStreamAssembler::TracksOf(const unsigned char* bytes, std::size_t length) {
    Tracks tracks;
    if (!bytes) return tracks;
    // MP4: each track's handler box ("hdlr", then version and flags, a
    // pre-defined word, and the handler type).
    for (std::size_t i = 4; i + 16 <= length; ++i) {
        if (std::memcmp(bytes + i, "hdlr", 4) != 0) continue;
        const unsigned char* type = bytes + i + 12;
        if (std::memcmp(type, "vide", 4) == 0) tracks.video = true;
        else if (std::memcmp(type, "soun", 4) == 0) tracks.audio = true;
    }
    if (tracks.video || tracks.audio) return tracks;
    // WebM/Matroska: TrackType (0x83, size 1) inside a TrackEntry: 1 video, 2 sound.
    if (length >= 4 && bytes[0] == 0x1A && bytes[1] == 0x45 && bytes[2] == 0xDF && bytes[3] == 0xA3) {
        for (std::size_t i = 0; i + 3 <= length; ++i) {
            if (bytes[i] != 0x83 || bytes[i + 1] != 0x81) continue;
            if (bytes[i + 2] == 1) tracks.video = true;
            else if (bytes[i + 2] == 2) tracks.audio = true;
        }
    }
    return tracks;
}
