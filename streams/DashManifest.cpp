/*
 * Turns an MPD manifest into a flat list of representations, each with its init URL and its
 * segment URLs in play order. Parse walks Period, AdaptationSet and Representation in document
 * order. At each level it carries a BaseURL resolved against the level above, and a TemplateInfo
 * that Inherit builds from the period's, then the set's, then the representation's
 * SegmentTemplate, so the nearest level wins. Segment URLs come from ExpandTemplate driven by a
 * SegmentTimeline or by a fixed duration over the period length from DurationSeconds, or from a
 * SegmentList, or from the base URL alone. Every segment passes one add step that keeps the
 * per-representation and overall caps, and every URI one resolve step that counts refusals.
 */
#include "streams/DashManifest.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "streams/StreamUrl.h"
#include "streams/XmlTree.h"

namespace {

using Element = CXmlTree::Element;

// Reads a whole string of decimal digits. Null, empty, any non-digit or a value whose next step
// could pass UINT64_MAX gives fallback, so "12a" or "-3" returns fallback rather than 12 or a
// wrapped value.
std::uint64_t Number(const std::string* text, std::uint64_t fallback) {
    if (!text || text->empty()) return fallback;
    std::uint64_t n = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return fallback;
        if (n > (UINT64_MAX - 9) / 10) return fallback;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// A leading '-' is stripped and the rest read as unsigned with UINT64_MAX as the failure mark;
// anything above INT64_MAX, that mark included, gives fallback. "-3" gives -3, while "-" alone
// gives fallback.
std::int64_t SignedNumber(const std::string* text, std::int64_t fallback) {
    if (!text || text->empty()) return fallback;
    if ((*text)[0] == '-') {
        const std::string rest = text->substr(1);
        const std::uint64_t n = Number(&rest, UINT64_MAX);
        return n > static_cast<std::uint64_t>(INT64_MAX) ? fallback : -static_cast<std::int64_t>(n);
    }
    const std::uint64_t n = Number(text, UINT64_MAX);
    return n > static_cast<std::uint64_t>(INT64_MAX) ? fallback : static_cast<std::int64_t>(n);
}

// First direct child with that name in document order, or nullptr; deeper descendants are not
// searched.
const Element* Child(const CXmlTree& tree, const Element& parent, std::string_view name) {
    for (std::size_t i : parent.children) {
        if (tree.At(i).name == name) return &tree.At(i);
    }
    return nullptr;
}

// The segment information a level gives, each part overriding the one its
// parent level gave.
struct TemplateInfo {
    // An unset optional means no level has given the attribute yet, so a lower level can tell an
    // absent value from a parsed zero.
    std::optional<std::string> media, initialization;
    std::optional<std::uint64_t> startNumber, timescale, duration;
    const Element* timeline = nullptr;
};

// Copies only the attributes the level carries, so calling it for period, then set, then
// representation leaves the nearest level's value in each field. Unreadable numbers fall back to 1
// for startNumber and timescale and to 0 for duration; a null level changes nothing.
void Inherit(const CXmlTree& tree, const Element* level, TemplateInfo& info) {
    if (!level) return;
    if (auto* v = level->Attribute("media")) info.media = *v;
    if (auto* v = level->Attribute("initialization")) info.initialization = *v;
    if (auto* v = level->Attribute("startNumber")) info.startNumber = Number(v, 1);
    if (auto* v = level->Attribute("timescale")) info.timescale = Number(v, 1);
    if (auto* v = level->Attribute("duration")) info.duration = Number(v, 0);
    if (const Element* t = Child(tree, *level, "SegmentTimeline")) info.timeline = t;
}

// Looks only at the first five characters, so both a contentType of "video" and a mimeType of
// "video/mp4" map to Video.
CDashManifest::Kind KindOf(std::string_view mimeOrType) {
    if (mimeOrType.substr(0, 5) == "video") return CDashManifest::Kind::Video;
    if (mimeOrType.substr(0, 5) == "audio") return CDashManifest::Kind::Audio;
    return CDashManifest::Kind::Other;
}

}  // namespace

// Only the first 4096 bytes are searched, so a long prologue before <MPD hides the manifest.
bool CDashManifest::LooksLikeManifest(std::string_view bytes) {
    return bytes.substr(0, 4096).find("<MPD") != std::string_view::npos;
}

// Sums each number-and-unit pair after the leading P. H, S and the minute sense of M count only
// after T; M before T is a 30-day month, Y is 365 days, W is 7 days and D is a day in either part.
// Example: "PT1M30.5S" gives 60 + 30.5 = 90.5. A missing number, a missing unit, or H or S before
// T gives -1; a bare "P" gives 0.
double CDashManifest::DurationSeconds(std::string_view text) {
    if (text.empty() || text[0] != 'P') return -1;
    double seconds = 0;
    bool inTime = false;
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == 'T') {
            inTime = true;
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
        if (i == start || i >= text.size()) return -1;
        const double value = std::atof(std::string(text.substr(start, i - start)).c_str());
        const char unit = text[i++];
        if (unit == 'D') seconds += value * 86400;
        else if (unit == 'H' && inTime) seconds += value * 3600;
        else if (unit == 'M' && inTime) seconds += value * 60;
        else if (unit == 'S' && inTime) seconds += value;
        else if (unit == 'Y') seconds += value * 365 * 86400;
        else if (unit == 'M') seconds += value * 30 * 86400;
        else if (unit == 'W') seconds += value * 7 * 86400;
        else return -1;
    }
    // Values too large for a double become infinite and are reported as unreadable too.
    return std::isfinite(seconds) ? seconds : -1;
}

// Example: "seg-$RepresentationID$-$Number%05d$.m4s" with id "v1" and number 42 gives
// "seg-v1-00042.m4s".
std::string CDashManifest::ExpandTemplate(std::string_view pattern, const std::string& representationId,
                                          std::uint64_t number, std::uint64_t time, std::uint64_t bandwidth) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '$') {
            out += pattern[i++];
            continue;
        }
        const std::size_t close = pattern.find('$', i + 1);
        // A lone $ with no closing one: the rest of the pattern is kept literally.
        if (close == std::string_view::npos) {
            out.append(pattern.substr(i));
            break;
        }
        const std::string_view identifier = pattern.substr(i + 1, close - i - 1);
        i = close + 1;
        if (identifier.empty()) {
            out += '$';  // "$$"
            continue;
        }
        std::string_view name = identifier;
        std::string_view format;
        const std::size_t percent = identifier.find('%');
        if (percent != std::string_view::npos) {
            name = identifier.substr(0, percent);
            format = identifier.substr(percent);
        }
        std::uint64_t value = 0;
        // The id goes in as it stands; any format after it is ignored.
        if (name == "RepresentationID") {
            out += representationId;
            continue;
        } else if (name == "Number") {
            value = number;
        } else if (name == "Time") {
            value = time;
        } else if (name == "Bandwidth") {
            value = bandwidth;
        } else {
            // Not an identifier of the standard: left as it is written.
            out += '$';
            out.append(identifier);
            out += '$';
            continue;
        }
        // %0Nd (and %d): a width, filled with zeros; a width past what any
        // number has is refused rather than followed.
        std::size_t width = 0;
        // Only the digits between % and the final d count, so "%05d" gives width 5 and "%d" gives
        // 0. A format not ending in d leaves the number unpadded. Clamping inside the loop keeps a
        // long digit run from overflowing width.
        if (format.size() >= 2 && format.back() == 'd') {
            for (char c : format.substr(1, format.size() - 2)) {
                if (c >= '0' && c <= '9') width = width * 10 + static_cast<std::size_t>(c - '0');
                if (width > 32) width = 32;
            }
        }
        std::string digits = std::to_string(value);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        out += digits;
    }
    return out;
}

// Returns valid == false with error set when the XML does not parse or its root is not MPD;
// otherwise valid is true even when no representation is found.
CDashManifest CDashManifest::Parse(std::string_view text, std::string_view url) {
    CDashManifest manifest;
    CXmlTree tree;
    if (!tree.Parse(text)) {
        manifest.error = "the manifest is no well-formed XML (" + tree.error + ")";
        return manifest;
    }
    const Element& mpd = tree.Root();
    if (mpd.name != "MPD") {
        manifest.error = "the document is no MPD";
        return manifest;
    }
    manifest.valid = true;
    // Without mediaPresentationDuration the total is -1, so a period without its own duration
    // cannot use the fixed-duration branch.
    const double totalSeconds = mpd.Attribute("mediaPresentationDuration")
                                    ? DurationSeconds(*mpd.Attribute("mediaPresentationDuration"))
                                    : -1;

    // A missing BaseURL inherits the parent's base, and a refused one is counted and falls back to
    // the parent's too.
    auto baseOf = [&](const Element& level, const std::string& parentBase) {
        const Element* base = Child(tree, level, "BaseURL");
        if (!base) return parentBase;
        auto resolved = CStreamUrl::Resolve(parentBase, base->text);
        if (!resolved) {
            ++manifest.refusedUris;
            return parentBase;
        }
        return *resolved;
    };
    // A refused reference becomes an empty string rather than being dropped, so the remaining
    // segments keep their play positions.
    auto resolve = [&](const std::string& base, std::string_view reference) -> std::string {
        auto resolved = CStreamUrl::Resolve(base, reference);
        if (!resolved) {
            ++manifest.refusedUris;
            return std::string();
        }
        return *resolved;
    };

    const std::string mpdBase = baseOf(mpd, std::string(url));
    // Running count over every representation, which add checks against kMostSegmentsInAll.
    std::size_t allSegments = 0;
    for (std::size_t p : mpd.children) {
        const Element& period = tree.At(p);
        if (period.name != "Period") continue;
        const std::string periodBase = baseOf(period, mpdBase);
        double periodSeconds = period.Attribute("duration") ? DurationSeconds(*period.Attribute("duration")) : -1;
        // An absent or unreadable period duration falls back to the whole presentation's, which
        // may itself be -1.
        if (periodSeconds < 0) periodSeconds = totalSeconds;
        for (std::size_t a : period.children) {
            const Element& set = tree.At(a);
            if (set.name != "AdaptationSet") continue;
            const std::string setBase = baseOf(set, periodBase);
            TemplateInfo setInfo;
            // Period first, then set, so the set's template attributes override the period's.
            Inherit(tree, Child(tree, period, "SegmentTemplate"), setInfo);
            Inherit(tree, Child(tree, set, "SegmentTemplate"), setInfo);
            const Element* setList = Child(tree, set, "SegmentList");
            std::string setKind;
            if (auto* v = set.Attribute("contentType")) setKind = *v;
            else if (auto* v = set.Attribute("mimeType")) setKind = *v;
            for (std::size_t r : set.children) {
                const Element& rep = tree.At(r);
                if (rep.name != "Representation") continue;
                // Once kMostRepresentations are kept, every later Representation in any set or
                // period is skipped.
                if (manifest.representations.size() >= kMostRepresentations) break;
                Representation out;
                out.id = rep.Attribute("id") ? *rep.Attribute("id") : std::string();
                out.bandwidth = Number(rep.Attribute("bandwidth"), 0);
                out.width = static_cast<std::uint32_t>(Number(rep.Attribute("width"), 0));
                out.height = static_cast<std::uint32_t>(Number(rep.Attribute("height"), 0));
                out.mimeType = rep.Attribute("mimeType") ? *rep.Attribute("mimeType")
                               : set.Attribute("mimeType") ? *set.Attribute("mimeType")
                                                           : std::string();
                out.codecs = rep.Attribute("codecs") ? *rep.Attribute("codecs")
                             : set.Attribute("codecs") ? *set.Attribute("codecs")
                                                       : std::string();
                // The representation's own or inherited mimeType decides first. If that gives
                // neither video nor audio, the set's contentType or mimeType is tried, and then a
                // width or height still makes it Video. Example: mimeType "application/mp4" in a
                // set with contentType "audio" ends as Audio.
                out.kind = KindOf(!out.mimeType.empty() ? out.mimeType : setKind);
                if (out.kind == Kind::Other) out.kind = KindOf(setKind);
                if (out.kind == Kind::Other && (out.width > 0 || out.height > 0)) out.kind = Kind::Video;
                const std::string repBase = baseOf(rep, setBase);

                // A copy, so one representation's template attributes never reach its siblings.
                TemplateInfo info = setInfo;
                Inherit(tree, Child(tree, rep, "SegmentTemplate"), info);
                const Element* list = Child(tree, rep, "SegmentList");
                if (!list) list = setList;
                // Refuses once this representation holds kMostSegments or all of them together
                // hold kMostSegmentsInAll, marking truncated; false tells the generating loop to
                // stop.
                auto add = [&](std::string segment) {
                    if (out.segments.size() >= kMostSegments || allSegments >= kMostSegmentsInAll) {
                        out.truncated = true;
                        return false;
                    }
                    out.segments.push_back(std::move(segment));
                    ++allSegments;
                    return true;
                };
                // A template's media pattern wins over any SegmentList. The init URL is expanded
                // with number and time 0.
                if (info.media) {
                    if (info.initialization)
                        out.init = resolve(repBase, ExpandTemplate(*info.initialization, out.id, 0, 0, out.bandwidth));
                    const std::uint64_t start = info.startNumber.value_or(1);
                    std::uint64_t number = start;
                    if (info.timeline) {
                        std::uint64_t time = 0;
                        // Each S starts at its t when given (an unreadable t keeps the running
                        // time) and yields r + 1 segments spaced d apart. Example: t=0 d=2000 r=2
                        // with startNumber 1 gives times 0, 2000 and 4000 with numbers 1, 2 and 3.
                        for (std::size_t s : info.timeline->children) {
                            const Element& entry = tree.At(s);
                            if (entry.name != "S") continue;
                            if (auto* t = entry.Attribute("t")) time = Number(t, time);
                            const std::uint64_t d = Number(entry.Attribute("d"), 0);
                            std::int64_t repeat = SignedNumber(entry.Attribute("r"), 0);
                            // A negative repeat runs to the end of the period:
                            // bounded by kMostSegments like every other count.
                            if (repeat < 0) repeat = static_cast<std::int64_t>(kMostSegments);
                            bool more = true;
                            // Even a huge positive r stays bounded, because add returns false at
                            // the caps.
                            for (std::int64_t k = 0; k <= repeat && more; ++k) {
                                more = add(resolve(repBase, ExpandTemplate(*info.media, out.id, number, time, out.bandwidth)));
                                ++number;
                                time += d;
                            }
                            // With d of 0 every later segment would share one time, so the
                            // timeline ends after this entry; a refused add ends it too.
                            if (!more || d == 0) break;
                        }
                    } else if (info.duration && *info.duration > 0 && periodSeconds > 0) {
                        // Period length in timescale units over duration, rounded up. Example: 60
                        // s, timescale 1000 and duration 4000 give 15. The 1e-9 keeps a quotient
                        // that rounding puts a hair above a whole number from gaining an extra
                        // segment.
                        const double count =
                            std::ceil(periodSeconds * static_cast<double>(info.timescale.value_or(1)) /
                                      static_cast<double>(*info.duration) - 1e-9);
                        // kMostSegments + 1 keeps the loop short while still letting add refuse
                        // once and set truncated.
                        const std::uint64_t n =
                            count > static_cast<double>(kMostSegments) ? kMostSegments + 1 : static_cast<std::uint64_t>(count);
                        for (std::uint64_t k = 0; k < n; ++k) {
                            // $Time$ is the segment's start in timescale units, counted from
                            // startNumber.
                            if (!add(resolve(repBase, ExpandTemplate(*info.media, out.id, number, (number - start) * *info.duration,
                                                                     out.bandwidth))))
                                break;
                            ++number;
                        }
                    } else {
                        out.truncated = true;  // a template whose count cannot be told
                    }
                } else if (list) {
                    // A SegmentList's init URL comes only from Initialization's sourceURL.
                    if (const Element* init = Child(tree, *list, "Initialization")) {
                        if (auto* source = init->Attribute("sourceURL")) out.init = resolve(repBase, *source);
                    }
                    for (std::size_t s : list->children) {
                        const Element& segment = tree.At(s);
                        if (segment.name != "SegmentURL") continue;
                        const std::string* media = segment.Attribute("media");
                        // A SegmentURL without media stands for the base URL itself.
                        if (!add(media ? resolve(repBase, *media) : repBase)) break;
                    }
                } else {
                    // SegmentBase or nothing: the representation is one file.
                    add(repBase);
                }
                // Kept even with no segments.
                manifest.representations.push_back(std::move(out));
            }
        }
    }
    return manifest;
}
