#pragma once
// Conversions between the texts of cache files and pages (the multibyte
// encoding of the user's locale, the "ANSI code page" of the caches) and the
// program's wide strings.

#include <string>
#include <string_view>

namespace platform {

// Switch the C runtime to the user's locale (all categories), so that the
// conversions below use the user's encoding.
void UseUserLocale();

// Bytes in the locale's multibyte encoding to wide text. A byte sequence the
// encoding cannot decode is kept as the Latin-1 character of each byte, so no
// text is lost.
std::wstring AnsiToWide(std::string_view bytes);

// Wide text to the locale's multibyte encoding. Converts up to the first
// character the encoding cannot represent; returns false when it met one
// (out then holds the bytes of everything before it).
bool WideToLocale(std::wstring_view text, std::string& out);

}  // namespace platform
