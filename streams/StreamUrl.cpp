/*
 * Turns the URIs named in playlists and manifests into absolute http or https URLs, makes a key
 * under which two spellings of one URL compare equal, and converts URLs between wide strings and
 * UTF-8. Split breaks a URL into scheme, authority, path and query, dropping any fragment; Resolve
 * combines a base's and a reference's parts by the RFC 3986 rules, RemoveDotSegments normalizes
 * the path, and Join puts the parts back together.
 */
#include "streams/StreamUrl.h"

#include <cstdint>
#include <vector>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Parts {
    std::string scheme;  // lower case, without ':'
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    bool hasQuery = false;
    std::string query;
};

bool IsSchemeChar(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

Parts Split(std::string_view url) {
    Parts p;
    const std::size_t hash = url.find('#');
    if (hash != std::string_view::npos) url = url.substr(0, hash);
    std::size_t i = 0;
    while (i < url.size() && IsSchemeChar(url[i], i == 0)) ++i;
    if (i > 0 && i < url.size() && url[i] == ':') {
        for (std::size_t k = 0; k < i; ++k) p.scheme += Lower(url[k]);
        url.remove_prefix(i + 1);
    }
    // The authority runs to the first '/' or '?', so "//h?q" gives authority "h", an empty path
    // and query "q".
    if (url.substr(0, 2) == "//") {
        p.hasAuthority = true;
        url.remove_prefix(2);
        const std::size_t end = url.find_first_of("/?");
        p.authority = std::string(url.substr(0, end));
        url = end == std::string_view::npos ? std::string_view() : url.substr(end);
    }
    const std::size_t question = url.find('?');
    p.path = std::string(url.substr(0, question));
    if (question != std::string_view::npos) {
        p.hasQuery = true;
        p.query = std::string(url.substr(question + 1));
    }
    return p;
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
    std::vector<std::string_view> out;
    const bool absolute = !input.empty() && input.front() == '/';
    std::size_t at = absolute ? 1 : 0;
    bool endsInFolder = false;
    while (at <= input.size()) {
        std::size_t slash = input.find('/', at);
        if (slash == std::string_view::npos) slash = input.size();
        const std::string_view segment = input.substr(at, slash - at);
        const bool last = slash == input.size();
        if (segment == "..") {
            if (!out.empty()) out.pop_back();
            endsInFolder = true;
        } else if (segment == ".") {
            endsInFolder = true;
        } else {
            out.push_back(segment);
            endsInFolder = false;
        }
        if (last) break;
        at = slash + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) result += '/';
        result += out[i];
    }
    if (endsInFolder && !out.empty()) result += '/';
    return result;
}

// Base path "/v/index.m3u8" and "seg1.ts" give "/v/seg1.ts"; under a base with an authority and an
// empty path, "seg1.ts" becomes "/seg1.ts".
std::string Merge(const Parts& base, const std::string& path) {
    if (base.hasAuthority && base.path.empty()) return "/" + path;
    const std::size_t slash = base.path.rfind('/');
    return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

std::string Join(const Parts& p) {
    std::string url = p.scheme + ":";
    if (p.hasAuthority) url += "//" + p.authority;
    url += p.path;
    if (p.hasQuery) url += "?" + p.query;
    return url;
}

}  // namespace

std::optional<std::string> CStreamUrl::Resolve(std::string_view base, std::string_view reference) {
    // Whitespace around a URI in a playlist line or an XML text is no part of it.
    while (!reference.empty() && (reference.front() == ' ' || reference.front() == '\t' || reference.front() == '\r' ||
                                  reference.front() == '\n'))
        reference.remove_prefix(1);
    while (!reference.empty() && (reference.back() == ' ' || reference.back() == '\t' || reference.back() == '\r' ||
                                  reference.back() == '\n'))
        reference.remove_suffix(1);
    const Parts b = Split(base);
    const Parts r = Split(reference);
    Parts t;
    // A reference with a scheme of its own is used whole, apart from its dot segments; otherwise
    // it takes the base's scheme, and the base's authority too when it names none itself.
    if (!r.scheme.empty()) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else {
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = RemoveDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            // An empty reference is the base itself, without its fragment, keeping the base's
            // query unless the reference brings one of its own.
            if (r.path.empty()) {
                t.path = b.path;
                t.hasQuery = r.hasQuery ? true : b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            } else {
                t.path = RemoveDotSegments(r.path.front() == '/' ? r.path : Merge(b, r.path));
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    // Whatever does not end up as http or https with a host, such as a data: URI or a relative
    // base, gives no URL at all.
    if ((t.scheme != "http" && t.scheme != "https") || !t.hasAuthority || t.authority.empty()) return std::nullopt;
    return Join(t);
}

std::string CStreamUrl::Key(std::string_view url) {
    Parts p = Split(url);
    if (!p.hasAuthority) return std::string(url.substr(0, url.find('#')));
    std::string host = p.authority;
    const std::size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    // The port, but not a colon inside an IPv6 literal.
    const std::size_t colon = host.rfind(':');
    const std::size_t bracket = host.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.erase(colon);
    for (char& c : host) c = Lower(c);
    p.authority = host;
    if (p.path.empty()) p.path = "/";
    return Join(p);
}

// The result points into the caller's string, so it lasts only as long as that string does.
std::string_view CStreamUrl::WithoutQuery(std::string_view url) {
    const std::size_t end = url.find_first_of("?#");
    return url.substr(0, end);
}

// Each wide character is taken as one code point and written as one to four UTF-8 bytes; 0xE9
// becomes C3 A9.
std::string CStreamUrl::Narrow(std::wstring_view url) {
    std::string out;
    out.reserve(url.size());
    for (wchar_t wc : url) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            if (c > 0x10FFFF) c = 0xFFFD;
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring CStreamUrl::Widen(std::string_view url) {
    std::wstring out;
    out.reserve(url.size());
    std::size_t i = 0;
    while (i < url.size()) {
        const auto c = static_cast<unsigned char>(url[i]);
        // The lead byte sets how many continuation bytes follow; a lead byte of 0xF8 or above
        // counts as 4, which is never valid.
        const std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: with C3 A9, 0xC3 & 0x1F is 3, and (3 << 6)
        // | 0x29 is 0xE9.
        std::uint32_t code = extra == 0 ? c : c & (0x3Fu >> extra);
        // Every continuation byte must lie inside the string.
        bool valid = extra < 4 && i + extra < url.size() + (extra == 0 ? 1 : 0) && (extra == 0 || i + extra <= url.size() - 1);
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(url[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            else code = (code << 6) | (next & 0x3Fu);
        }
        // A bad or cut-short sequence yields one U+FFFD and moves on a single byte, so the bytes
        // after it are decoded afresh.
        if (!valid) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += extra + 1;
    }
    return out;
}
