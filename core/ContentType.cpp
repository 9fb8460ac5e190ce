#include "core/ContentType.h"

namespace {

struct Rule {
    const char* first;
    const char* second;  // may be null
    ContentType type;
};

// Order matters where patterns overlap: "xhtml+xml" is HTML, "json" is
// JavaScript, "video/mpeg" is MPEG while "audio/mpeg" is MP3.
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
    {"mp4", nullptr, CT_MP4},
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

template <typename Char>
ContentType Classify(std::basic_string_view<Char> text) {
    for (const Rule& rule : kRules) {
        if (Contains(text, rule.first) || (rule.second && Contains(text, rule.second))) return rule.type;
    }
    return CT_UNKNOWN;
}

}  // namespace

ContentType ContentTypeFromStringW(std::wstring_view text) { return Classify(text); }

ContentType ContentTypeFromStringA(std::string_view text) { return Classify(text); }

std::wstring ExtensionForType(std::int32_t type) {
    static const wchar_t* const kExtensions[] = {
        L"all", L"jpg", L"gif", L"png",  L"bmp", L"ico",  L"flv", L"swf", L"html", L"xml",
        L"css", L"js",  L"mp3", L"wav",  L"pdf", L"plain", L"zip", L"mpg", L"wmv",  L"mp4",
    };
    if (type < 1 || type > CT_MP4) return L"all";
    return kExtensions[type];
}

bool IsVideoType(std::int32_t type) {
    return type == CT_FLV || type == CT_MPEG || type == CT_WMV || type == CT_MP4;
}

bool IsSoundType(std::int32_t type) { return type == CT_MP3 || type == CT_WAV; }

bool IsSwfType(std::int32_t type) { return type == CT_SWF; }
