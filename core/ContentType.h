#pragma once
// Media content types: the small number every cache entry is tagged with.
// It decides whether an entry is listed, in which category, which preview
// page it gets and which extension a saved copy receives.

#include <cstdint>
#include <string>
#include <string_view>

enum ContentType : std::int32_t {
    CT_UNKNOWN = 0,
    CT_JPEG = 1,
    CT_GIF = 2,
    CT_PNG = 3,
    CT_BMP = 4,
    CT_ICON = 5,
    CT_FLV = 6,
    CT_SWF = 7,
    CT_HTML = 8,
    CT_XML = 9,
    CT_CSS = 10,
    CT_JAVASCRIPT = 11,
    CT_MP3 = 12,
    CT_WAV = 13,
    CT_PDF = 14,
    CT_PLAIN = 15,
    CT_ZIP = 16,
    CT_MPEG = 17,
    CT_WMV = 18,
    CT_MP4 = 19,
    // The media browsers cache today: video, then sound.
    CT_WEBM = 20,
    CT_OGV = 21,
    CT_MPEGTS = 22,
    CT_MOV = 23,
    CT_MKV = 24,
    CT_WEBA = 25,
    CT_OGG = 26,
    CT_M4A = 27,
    CT_AAC = 28,
    CT_FLAC = 29,
};

// Classify a MIME type text or a file extension. Case-sensitive substring
// tests in a fixed order, the first that matches deciding; then the short
// extensions of the newer media types, each matched only as the whole text
// or its last dot-separated part, since as substrings ("ts", "mov") they
// would be found inside unrelated texts.
ContentType ContentTypeFromStringW(std::wstring_view text);
ContentType ContentTypeFromStringA(std::string_view text);

// The extension (without a dot) a saved copy of this type receives; "all"
// for any value without one of its own.
std::wstring ExtensionForType(std::int32_t type);

// The result list a type belongs to.
bool IsVideoType(std::int32_t type);
bool IsSoundType(std::int32_t type);
bool IsSwfType(std::int32_t type);
