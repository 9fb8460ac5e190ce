/*
 * Reads a stored HTTP response head split into lines at CR, LF or NUL, with empty lines skipped.
 * The first non-empty line is taken as the status line. Later lines are name: value pairs, and
 * only Content-Type, Content-Length and Content-Range are kept, with a later line overwriting an
 * earlier one.
 */
#include "caches/HttpResponseHead.h"

namespace {

bool IsLineEnd(char c) { return c == '\0' || c == '\r' || c == '\n'; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool NameIs(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only name is lowered, so wanted must already be lower-case.
        if (AsciiLower(name[i]) != wanted[i]) return false;
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Decimal digits at the start of text, consumed; nothing for no digits or a
// number too large for 64 bits.
std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Rejects the digit that would make value * 10 + digit exceed UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0) return std::nullopt;
    text.remove_prefix(i);
    return value;
}

void ParseContentRange(std::string_view value, HttpResponseHead& head) {
    // The unit "bytes" is matched without regard to case and must be followed by a space or tab.
    if (value.size() < 6 || !NameIs(value.substr(0, 5), "bytes") || !IsSpace(value[5])) return;
    value = Trim(value.substr(6));
    const auto first = TakeNumber(value);
    if (!first || value.empty() || value.front() != '-') return;
    value.remove_prefix(1);
    const auto last = TakeNumber(value);
    if (!last || *last < *first || value.empty() || value.front() != '/') return;
    value.remove_prefix(1);
    std::optional<std::uint64_t> total;
    if (value != "*") {
        total = TakeNumber(value);
        // E.g. "bytes 0-99/200" gives 0, 99 and 200; "bytes 5-3/10" and "bytes 0-10/10" are
        // rejected. The three fields are set only after the whole value checks out, so a bad line
        // leaves earlier values in place.
        if (!total || !value.empty() || *last >= *total) return;
    }
    head.rangeFirst = first;
    head.rangeLast = last;
    head.rangeTotal = total;
}

}  // namespace

HttpResponseHead HttpResponseHead::Parse(std::string_view text) {
    HttpResponseHead head;
    std::size_t pos = 0;
    bool statusLine = true;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !IsLineEnd(text[end])) ++end;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;  // the second half of CR LF, or the NULs that close a head
        if (statusLine) {
            statusLine = false;
            // The status is the number after the first space, e.g. "HTTP/1.1 206 Partial" gives
            // 206. A code of 1000 or more leaves status at 0.
            if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
                std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size()
                                                                                            : line.find(' ') + 1);
                if (const auto code = TakeNumber(rest); code && *code < 1000) head.status = static_cast<int>(*code);
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (NameIs(name, "content-type")) {
            head.contentType = value;
            head.hasContentType = true;
        } else if (NameIs(name, "content-length")) {
            std::string_view digits = value;
            const auto length = TakeNumber(digits);
            // Any text after the digits rejects the length, e.g. "12abc".
            if (length && digits.empty()) head.contentLength = length;
        } else if (NameIs(name, "content-range")) {
            ParseContentRange(value, head);
        }
    }
    return head;
}
