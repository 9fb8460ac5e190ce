#pragma once
// File names for saving many files into one folder: each made from the last
// path segment of the file's URL, safe for the file system whatever the URL
// holds, ending in the extension of the file's type, and never the name of
// a file already there.

#include <cstdint>
#include <functional>
#include <string>

class CSaveNames {
public:
    // Longest name the file systems take, in bytes of the name's UTF-8.
    static constexpr std::size_t kMaxNameBytes = 255;

    // The last segment of the URL's path (query and fragment left out),
    // percent-decoded as UTF-8: the name a user reads for the file. Empty
    // when the path ends in "/" or has none.
    static std::wstring LastSegment(const std::wstring& url);

    // A name for the file: LastSegment made safe (a "/", NUL, control
    // character or byte that is no UTF-8 becomes "_"; an empty or all-dots
    // name becomes "file"), with ".ext" of the type added unless the name
    // already ends in it, cut to kMaxNameBytes without splitting a
    // character and keeping the extension.
    static std::wstring SafeName(const std::wstring& url, std::int32_t type);

    // name, or "base (2).ext", "base (3).ext"... the first that exists()
    // says is free.
    static std::wstring UniqueName(const std::wstring& name, const std::function<bool(const std::wstring&)>& exists);

    // The UTF-8 length of a text (a lone surrogate counts as 3 bytes).
    static std::size_t Utf8Bytes(const std::wstring& text);
};
