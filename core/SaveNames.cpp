/*
 * Builds file names from URLs. LastSegment takes the path's last segment and decodes its percent
 * escapes as UTF-8. SafeName replaces characters a file system cannot take, strips leading dots,
 * settles the type's extension and cuts the name to kMaxNameBytes, leaving room for a counter.
 * UniqueName appends " (n)" to such a name until the caller's exists() reports it free. Lengths
 * are measured and cut in UTF-8 bytes, so a cut never splits a character.
 */
#include "core/SaveNames.h"

#include <string>

#include "core/ContentType.h"

namespace {

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Bytes the character takes in UTF-8, by its value: 0x41 takes 1, 0xE9 takes 2, 0x20AC takes 3,
// and 0x1F600 takes 4.
std::size_t CharBytes(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// Decodes UTF-8 bytes; every byte that does not belong to a well-formed
// sequence becomes U+FFFD, to be made "_" by the caller.
std::wstring DecodeUtf8(const std::string& bytes) {
    std::wstring out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
        // A continuation byte or 0xF8 and above gives 0 and is rejected below.
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        std::uint32_t code = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            ok = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        static const std::uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0, which is below kLeast[2] = 0x80, so it is overlong and
        // rejected.
        if (ok && (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) ok = false;
        // Only the lead byte is skipped, so the continuation bytes of a rejected sequence each
        // become U+FFFD on their own turns.
        if (!ok) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += length;
    }
    return out;
}

bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
    if (tail.size() > text.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        wchar_t a = text[text.size() - tail.size() + i], b = tail[i];
        if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
        if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b - L'A' + L'a');
        if (a != b) return false;
    }
    return true;
}

// The longest start of text whose UTF-8 fits into bytes.
std::wstring CutToBytes(const std::wstring& text, std::size_t bytes) {
    // Stops at the first character that no longer fits, so a cut to 10 bytes of "aaaaaaaaaé" keeps
    // only the nine a's.
    std::size_t used = 0, i = 0;
    while (i < text.size() && used + CharBytes(text[i]) <= bytes) used += CharBytes(text[i++]);
    return text.substr(0, i);
}

}  // namespace

std::size_t CSaveNames::Utf8Bytes(const std::wstring& text) {
    std::size_t bytes = 0;
    for (wchar_t c : text) bytes += CharBytes(c);
    return bytes;
}

std::wstring CSaveNames::LastSegment(const std::wstring& url) {
    std::size_t end = url.find_first_of(L"?#");
    if (end == std::wstring::npos) end = url.size();
    // The path starts after "scheme://host"; a URL without one is all path.
    std::size_t pathStart = 0;
    if (const std::size_t scheme = url.find(L"://"); scheme != std::wstring::npos && scheme < end) {
        pathStart = url.find(L'/', scheme + 3);
        if (pathStart == std::wstring::npos || pathStart > end) return {};
    }
    const std::size_t slash = url.rfind(L'/', end == 0 ? 0 : end - 1);
    const std::size_t start = slash == std::wstring::npos || slash < pathStart ? pathStart : slash + 1;
    if (start >= end) return {};
    // Percent escapes are bytes of UTF-8; the other characters are taken
    // as they are (a cache may hold them undecoded).
    std::wstring out;
    std::string bytes;
    auto flush = [&] {
        if (!bytes.empty()) out += DecodeUtf8(bytes);
        bytes.clear();
    };
    for (std::size_t i = start; i < end; ++i) {
        // Only a '%' followed by two hex digits is an escape. A lone "%" or "%zz" stays as
        // written.
        if (url[i] == L'%' && i + 2 < end && HexValue(url[i + 1]) >= 0 && HexValue(url[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
            i += 2;
            continue;
        }
        // Escaped bytes collected so far are decoded as one run before a literal character, so
        // "%C3%A9" gives a single é.
        flush();
        out += url[i];
    }
    flush();
    return out;
}

std::wstring CSaveNames::SafeName(const std::wstring& url, std::int32_t type) {
    std::wstring name = LastSegment(url);
    for (wchar_t& c : name) {
        const auto u = static_cast<std::uint32_t>(c);
        // Slashes, controls (C0, DEL, C1), the replacement mark from bad UTF-8, surrogates and
        // values past Unicode all become '_'.
        if (c == L'/' || c == L'\\' || u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0xFFFD ||
            (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
            c = L'_';
    }
    // Leading dots would hide the file; a name of dots only names a folder.
    std::size_t dots = 0;
    while (dots < name.size() && name[dots] == L'.') ++dots;
    name.erase(0, dots);
    if (name.empty()) name = L"file";

    std::wstring extension;
    const std::wstring typeExtension = ExtensionForType(type);
    // When ExtensionForType gives "all", no extension is added or split off, so the cut below may
    // shorten the whole name.
    if (typeExtension != L"all" && !EndsWithNoCase(name, L"." + typeExtension)) extension = L"." + typeExtension;
    else if (typeExtension != L"all") {
        // The name already ends in the type's extension, in any case. That ending is split off
        // with its own case, so the cut below keeps it: "Clip.MP4" becomes name "Clip" and
        // extension ".MP4".
        extension = name.substr(name.size() - typeExtension.size() - 1);
        name.erase(name.size() - extension.size());
        if (name.empty()) name = L"file";
    }
    // Room for " (99999)" so that a unique name still fits.
    constexpr std::size_t kCounterRoom = 8;
    // With ".mp4", room is 255 - 8 - 4 = 243 bytes for the name before the extension.
    const std::size_t room = kMaxNameBytes - kCounterRoom - Utf8Bytes(extension);
    if (Utf8Bytes(name) > room) name = CutToBytes(name, room);
    return name + extension;
}

std::wstring CSaveNames::UniqueName(const std::wstring& name, const std::function<bool(const std::wstring&)>& exists) {
    if (!exists(name)) return name;
    // A name whose only dot is its first character, such as ".x", is all base, so the counter goes
    // at its end.
    std::size_t dot = name.rfind(L'.');
    if (dot == 0 || dot == std::wstring::npos) dot = name.size();
    const std::wstring base = name.substr(0, dot);
    const std::wstring extension = name.substr(dot);
    // "clip.mp4" tries "clip (2).mp4", then "clip (3).mp4", and so on, calling exists() once for
    // each.
    for (unsigned n = 2;; ++n) {
        const std::wstring candidate = base + L" (" + std::to_wstring(n) + L")" + extension;
        if (!exists(candidate)) return candidate;
    }
}
