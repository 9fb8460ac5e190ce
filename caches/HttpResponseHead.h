#pragma once
// The parts of a stored HTTP response head that a reader lists: the status,
// the content type, the body's length and, for a 206 answer, which bytes of
// how many it holds. Heads are stored with lines ended by CR LF (Firefox)
// or by NUL (Chromium); both are taken.

#include <cstdint>
#include <optional>
#include <string_view>

struct HttpResponseHead {
    int status = 0;                   // 0 when the status line is not HTTP
    std::string_view contentType;     // value of the last Content-Type line, as stored
    bool hasContentType = false;
    std::optional<std::uint64_t> contentLength;
    // Content-Range: bytes FIRST-LAST/TOTAL ("*" for an unknown total).
    std::optional<std::uint64_t> rangeFirst;
    std::optional<std::uint64_t> rangeLast;
    std::optional<std::uint64_t> rangeTotal;

    // Views point into text, which must outlive the result.
    static HttpResponseHead Parse(std::string_view text);
};
