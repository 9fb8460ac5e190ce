#include "core/ContentType.h"

#include <iterator>

namespace {

struct Rule {
    const char* first;
    const char* second;  // may be null
    ContentType type;
};

// Order matters where patterns overlap: "xhtml+xml" is HTML, "json" is
// JavaScript, "video/mpeg" is MPEG while "audio/mpeg" is MP3, "audio/mp4" is
// sound while any other "mp4" is video, and "audio/webm" and "video/ogg" are
// settled before the more general texts they contain.
constexpr Rule kRules[] = {
    {"jpeg", "jpg", CT_JPEG},
    {"gif", nullptr, CT_GIF},
    {"png", nullptr, CT_PNG},
    {"bmp", nullptr, CT_BMP},
    {"icon", "ico", CT_ICON},
    {"flv", nullptr, CT_FLV},
    {"shockwave-flash", "swf", CT_SWF},
    {"html", nullptr, CT_HTML},
    {"xml", nullptr, CT_XML},
    {"css", nullptr, CT_CSS},
    {"javascript", "js", CT_JAVASCRIPT},
    {"mpg", "video/mpeg", CT_MPEG},
    {"audio/mpeg", "mp3", CT_MP3},
    {"wav", nullptr, CT_WAV},
    {"pdf", nullptr, CT_PDF},
    {"plain", nullptr, CT_PLAIN},
    {"zip", nullptr, CT_ZIP},
    {"wmv", nullptr, CT_WMV},
    {"audio/mp4", "m4a", CT_M4A},
    {"mp4", nullptr, CT_MP4},
    {"audio/webm", nullptr, CT_WEBA},
    {"video/webm", "webm", CT_WEBM},
    {"video/ogg", nullptr, CT_OGV},
    {"audio/ogg", "application/ogg", CT_OGG},
    {"video/mp2t", nullptr, CT_MPEGTS},
    {"video/quicktime", nullptr, CT_MOV},
    {"video/x-matroska", nullptr, CT_MKV},
    {"audio/aac", nullptr, CT_AAC},
    {"flac", nullptr, CT_FLAC},
};

struct ExtensionRule {
    const char* extension;
    ContentType type;
};

// Extensions of URLs that no MIME pattern above finds. A DASH segment
// (.m4s) is a piece of an MP4 stream; an .ogg file is most often sound.
constexpr ExtensionRule kExtensionRules[] = {
    {"weba", CT_WEBA}, {"ogv", CT_OGV}, {"ogg", CT_OGG}, {"oga", CT_OGG}, {"ts", CT_MPEGTS},
    {"m4s", CT_MP4},   {"mov", CT_MOV}, {"mkv", CT_MKV}, {"aac", CT_AAC},
};

// Substring search of an ASCII pattern in text of any character width.
template <typename Char>
bool Contains(std::basic_string_view<Char> text, const char* pattern) {
    std::size_t n = 0;
    while (pattern[n] != '\0') ++n;
    if (n > text.size()) return false;
    for (std::size_t i = 0; i + n <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < n && text[i + k] == static_cast<Char>(static_cast<unsigned char>(pattern[k]))) ++k;
        if (k == n) return true;
    }
    return false;
}

// Whether text is the ASCII extension, or ends in a dot and the extension.
template <typename Char>
bool IsExtension(std::basic_string_view<Char> text, const char* extension) {
    std::size_t n = 0;
    while (extension[n] != '\0') ++n;
    if (text.size() < n || (text.size() > n && text[text.size() - n - 1] != static_cast<Char>('.'))) return false;
    for (std::size_t k = 0; k < n; ++k) {
        if (text[text.size() - n + k] != static_cast<Char>(static_cast<unsigned char>(extension[k]))) return false;
    }
    return true;
}

template <typename Char>
ContentType Classify(std::basic_string_view<Char> text) {
    for (const Rule& rule : kRules) {
        if (Contains(text, rule.first) || (rule.second && Contains(text, rule.second))) return rule.type;
    }
    for (const ExtensionRule& rule : kExtensionRules) {
        if (IsExtension(text, rule.extension)) return rule.type;
    }
    return CT_UNKNOWN;
}

}  // namespace

ContentType ContentTypeFromStringW(std::wstring_view text) { return Classify(text); }

ContentType ContentTypeFromStringA(std::string_view text) { return Classify(text); }

std::wstring ExtensionForType(std::int32_t type) {
    static const wchar_t* const kExtensions[] = {
        L"all",  L"jpg", L"gif", L"png", L"bmp", L"ico",  L"flv", L"swf", L"html", L"xml",
        L"css",  L"js",  L"mp3", L"wav", L"pdf", L"plain", L"zip", L"mpg", L"wmv",  L"mp4",
        L"webm", L"ogv", L"ts",  L"mov", L"mkv", L"weba", L"ogg", L"m4a", L"aac",  L"flac",
    };
    static_assert(std::size(kExtensions) == CT_FLAC + 1);
    if (type < 1 || type > CT_FLAC) return L"all";
    return kExtensions[type];
}

bool IsVideoType(std::int32_t type) {
    return type == CT_FLV || type == CT_MPEG || type == CT_WMV || type == CT_MP4 || (type >= CT_WEBM && type <= CT_MKV);
}

bool IsSoundType(std::int32_t type) {
    return type == CT_MP3 || type == CT_WAV || (type >= CT_WEBA && type <= CT_FLAC);
}

bool IsSwfType(std::int32_t type) { return type == CT_SWF; }
