/*
 * Reads an HLS playlist line by line, either into a master playlist's variants and renditions or
 * into a media playlist's segments, keys and init maps. Tag lines update state that later URI
 * lines consume. EXT-X-STREAM-INF waits in pendingVariant and EXT-X-BYTERANGE applies to a single
 * segment, while the current key index, map index and media sequence carry on to every later
 * segment. Keys and maps are kept in their own lists, and each segment refers to them by index,
 * with -1 for none. Every URI is resolved against the playlist URL and each refusal is counted;
 * reaching a cap sets truncated, and some caps stop the reading.
 */
#include "streams/HlsPlaylist.h"

#include <cstdlib>
#include <unordered_map>

#include "streams/StreamUrl.h"

namespace {

// Drops spaces and tabs at both ends and a carriage return at the end, so CRLF lines read like LF
// ones.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The value of NAME in an attribute list (NAME=value,NAME="quoted",...).
std::optional<std::string> Attribute(std::string_view list, std::string_view name) {
    // Returns the first pair whose key matches exactly, case included. A quoted value runs to the
    // next quote and may hold commas, so CODECS in
    // BANDWIDTH=1280000,CODECS="avc1.4d401f,mp4a.40.2" gives avc1.4d401f,mp4a.40.2; an unquoted
    // value runs to the next comma and is trimmed.
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && (list[at] == ',' || list[at] == ' ')) ++at;
        const std::size_t equals = list.find('=', at);
        // A pair with no '=' ends the search, even if the name appears later.
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = Trim(list.substr(at, equals - at));
        std::size_t valueStart = equals + 1;
        std::string_view value;
        if (valueStart < list.size() && list[valueStart] == '"') {
            const std::size_t close = list.find('"', valueStart + 1);
            const std::size_t end = close == std::string_view::npos ? list.size() : close;
            value = list.substr(valueStart + 1, end - valueStart - 1);
            // An unclosed quote takes the rest of the list as the value.
            at = end == list.size() ? end : end + 1;
        } else {
            const std::size_t comma = list.find(',', valueStart);
            const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
            value = Trim(list.substr(valueStart, end - valueStart));
            at = end;
        }
        if (key == name) return std::string(value);
    }
    return std::nullopt;
}

// Reads leading digits only and stops at the first other character, so "123abc" gives 123 and an
// empty text gives 0. Past UINT64_MAX it saturates.
std::uint64_t Number(std::string_view text) {
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs 0x or 0X followed by 1 to 32 hex digits; a non-hex digit gives no IV. Example: "0xABC"
// starts at digit 29, giving iv[14] = 0x0A and iv[15] = 0xBC.
std::optional<std::array<std::uint8_t, 16>> Iv(std::string_view text) {
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    text.remove_prefix(2);
    if (text.empty() || text.size() > 32) return std::nullopt;
    // Fewer than 32 digits are the low end of the number.
    std::array<std::uint8_t, 16> iv{};
    std::size_t digit = 32 - text.size();
    for (char c : text) {
        const int v = HexDigit(c);
        if (v < 0) return std::nullopt;
        // Even digit positions fill a byte's high nibble, odd ones its low nibble.
        iv[digit / 2] = static_cast<std::uint8_t>(iv[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
        ++digit;
    }
    return iv;
}

// "<length>[@<offset>]" as a tag gives it.
struct RangeText {
    bool valid = false;
    std::uint64_t length = 0;
    bool hasOffset = false;
    std::uint64_t offset = 0;
};

// Valid only when the length, and the offset if there is an @, are each 1 to 19 digits, which
// always fit in 64 bits. Example: "1000@2000" gives length 1000 at offset 2000.
RangeText ParseRangeText(std::string_view text) {
    RangeText range;
    const std::size_t at = text.find('@');
    const std::string_view length = Trim(text.substr(0, at));
    auto digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 19 && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(length)) return range;
    range.length = Number(length);
    if (at != std::string_view::npos) {
        const std::string_view offset = Trim(text.substr(at + 1));
        if (!digits(offset)) return range;
        range.hasOffset = true;
        range.offset = Number(offset);
    }
    range.valid = true;
    return range;
}

}  // namespace

// A UTF-8 byte order mark before #EXTM3U is allowed.
bool CHlsPlaylist::LooksLikePlaylist(std::string_view bytes) {
    if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return StartsWith(bytes, "#EXTM3U");
}

CHlsPlaylist CHlsPlaylist::Parse(std::string_view text, std::string_view url) {
    CHlsPlaylist playlist;
    if (!LooksLikePlaylist(text)) return playlist;
    playlist.valid = true;
    // LooksLikePlaylist stripped the mark only from its own copy of the view, so it is stripped
    // again here.
    if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    auto resolve = [&](std::string_view uri) -> std::optional<std::string> {
        auto resolved = CStreamUrl::Resolve(url, uri);
        if (!resolved) ++playlist.refusedUris;
        return resolved;
    };

    // The sequence number of the next segment; EXT-X-MEDIA-SEQUENCE sets it and each segment adds
    // one.
    std::uint64_t sequence = 0;
    int key = -1;
    int map = -1;
    bool rangeTag = false;  // an EXT-X-BYTERANGE for the next URI
    RangeText byteRange;
    std::unordered_map<std::string, std::uint64_t> rangeEnds;  // per resource, where its last range ended
    std::optional<Variant> pendingVariant;  // EXT-X-STREAM-INF waits for its URI line
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(at, end - at));
        // Steps one past the end after the last line, which ends the loop.
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
                // The offsets 18, 13, 22, 11 and 17 used with substr are the lengths of the tag
                // prefixes just matched.
                const std::string_view list = line.substr(18);
                Variant v;
                if (auto b = Attribute(list, "BANDWIDTH")) v.bandwidth = Number(*b);
                if (auto r = Attribute(list, "RESOLUTION")) v.resolution = *r;
                if (auto a = Attribute(list, "AUDIO")) v.audioGroup = *a;
                if (auto c = Attribute(list, "CODECS")) v.codecs = *c;
                pendingVariant = v;
                playlist.isMaster = true;
            } else if (StartsWith(line, "#EXT-X-MEDIA:")) {
                const std::string_view list = line.substr(13);
                playlist.isMaster = true;
                // Renditions past kMostVariants are dropped, but reading goes on.
                if (playlist.renditions.size() >= kMostVariants) {
                    playlist.truncated = true;
                    continue;
                }
                Rendition r;
                r.type = Attribute(list, "TYPE").value_or("");
                r.groupId = Attribute(list, "GROUP-ID").value_or("");
                r.name = Attribute(list, "NAME").value_or("");
                r.isDefault = Attribute(list, "DEFAULT").value_or("") == "YES";
                // A rendition whose URI is refused is dropped; one with no URI is kept with its
                // URI empty.
                if (auto uri = Attribute(list, "URI")) {
                    if (auto resolved = resolve(*uri)) r.uri = *resolved;
                    else continue;
                }
                playlist.renditions.push_back(std::move(r));
            } else if (StartsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
                // The colon in "#EXT-X-MEDIA:" keeps this tag from being taken as a rendition.
                sequence = Number(line.substr(22));
            } else if (StartsWith(line, "#EXT-X-KEY:")) {
                const std::string_view list = line.substr(11);
                Key k;
                k.method = Attribute(list, "METHOD").value_or("NONE");
                // METHOD=NONE, or no METHOD at all, clears the key for the segments that follow.
                if (k.method == "NONE") {
                    key = -1;
                    continue;
                }
                if (auto uri = Attribute(list, "URI")) {
                    if (auto resolved = resolve(*uri)) k.uri = *resolved;
                }
                // An IV that Iv cannot read leaves k.iv empty; a refused key URI leaves k.uri
                // empty, but the key is still added.
                if (auto iv = Attribute(list, "IV")) k.iv = Iv(*iv);
                // A key repeated for every segment is one key.
                if (playlist.keys.size() >= kMostSegments) {
                    playlist.truncated = true;
                    // This stops reading the whole playlist, not only the keys.
                    break;
                }
                playlist.keys.push_back(std::move(k));
                key = static_cast<int>(playlist.keys.size() - 1);
            } else if (StartsWith(line, "#EXT-X-MAP:")) {
                const std::string_view list = line.substr(11);
                // Every MAP tag clears the current map first, so one that is refused or has a bad
                // BYTERANGE leaves the following segments with no map.
                map = -1;
                if (auto uri = Attribute(list, "URI")) {
                    if (auto resolved = resolve(*uri)) {
                        std::optional<ByteRange> range;
                        if (auto r = Attribute(list, "BYTERANGE")) {
                            const RangeText parsed = ParseRangeText(*r);
                            // Without @ the offset is 0; a range ending past 2^64 - 1 is refused
                            // like unreadable text.
                            if (!parsed.valid || parsed.length > UINT64_MAX - parsed.offset) {
                                map = -1;
                                continue;
                            }
                            range = ByteRange{parsed.offset, parsed.length};
                        }
                        // A MAP equal to the last one, with the same URI and the same range or no
                        // range on both, reuses its index; maps and mapRanges grow together and
                        // stay the same length.
                        const bool same = !playlist.maps.empty() && playlist.maps.back() == *resolved &&
                                          (playlist.mapRanges.back().has_value() == range.has_value()) &&
                                          (!range || (playlist.mapRanges.back()->offset == range->offset &&
                                                      playlist.mapRanges.back()->length == range->length));
                        if (!same) {
                            if (playlist.maps.size() >= kMostSegments) {
                                playlist.truncated = true;
                                break;
                            }
                            playlist.maps.push_back(*resolved);
                            playlist.mapRanges.push_back(range);
                        }
                        map = static_cast<int>(playlist.maps.size() - 1);
                    }
                }
            } else if (StartsWith(line, "#EXT-X-BYTERANGE:")) {
                // Applies only to the next URI line.
                rangeTag = true;
                byteRange = ParseRangeText(line.substr(17));
            }
            continue;  // comments and tags this join does not need
        }
        // A URI line.
        if (pendingVariant) {
            // Variants past kMostVariants and variants with a refused URI are dropped; reading
            // goes on.
            if (playlist.variants.size() >= kMostVariants) {
                playlist.truncated = true;
            } else if (auto resolved = resolve(line)) {
                pendingVariant->uri = *resolved;
                playlist.variants.push_back(std::move(*pendingVariant));
            }
            pendingVariant.reset();
            continue;
        }
        if (playlist.isMaster) continue;  // a stray line of a master playlist
        // The segment cap stops reading altogether.
        if (playlist.segments.size() >= kMostSegments) {
            playlist.truncated = true;
            break;
        }
        Segment s;
        s.sequence = sequence++;
        s.key = key;
        s.map = map;
        // A refused URI leaves s.uri empty.
        if (auto resolved = resolve(line)) s.uri = *resolved;
        if (rangeTag) {
            // Ranges are chained per resolved URI: a range without @ starts where the previous
            // range of the same resource ended. Example: 500@1000 and then 300 on one URI give
            // offsets 1000 and 1500.
            std::uint64_t& end = rangeEnds[s.uri];
            const std::uint64_t offset = byteRange.hasOffset ? byteRange.offset : end;
            if (byteRange.valid && byteRange.length <= UINT64_MAX - offset) {
                s.range = ByteRange{offset, byteRange.length};
                end = offset + byteRange.length;
            } else {
                // No range (text that is none, one past 2^64) names no
                // bytes to fetch: the segment counts as missing.
                s.uri.clear();
            }
        }
        // Cleared after every segment, so a BYTERANGE tag never reaches the segment after.
        rangeTag = false;
        // A segment that cannot be fetched from the web is still a segment
        // of the stream: it counts as missing.
        playlist.segments.push_back(std::move(s));
    }
    return playlist;
}
