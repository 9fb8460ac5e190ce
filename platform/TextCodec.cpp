#include "platform/TextCodec.h"

#include <climits>
#include <clocale>
#include <cwchar>

namespace platform {

void UseUserLocale() { std::setlocale(LC_ALL, ""); }

std::wstring AnsiToWide(std::string_view bytes) {
    // Cache texts are nearly always ASCII, which reads the same in every
    // locale encoding: check all bytes in one pass without an early exit
    // (the compiler does it many bytes at a time) and widen them directly.
    unsigned char high = 0;
    for (char c : bytes) high |= static_cast<unsigned char>(c);
    if (!(high & 0x80)) {
        std::wstring text(bytes.size(), L'\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
        return text;
    }

    std::wstring out;
    out.reserve(bytes.size());
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {  // ASCII is the same in every locale encoding we meet
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            state = std::mbstate_t{};
            out += static_cast<wchar_t>(b);
            ++i;
        } else {
            out += wc;
            i += n;
        }
    }
    return out;
}

bool WideToLocale(std::wstring_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t wc : text) {
        if (wc >= 0 && wc < 0x80) {
            out += static_cast<char>(wc);
            continue;
        }
        const std::size_t n = std::wcrtomb(buffer, wc, &state);
        if (n == static_cast<std::size_t>(-1)) return false;
        out.append(buffer, n);
    }
    return true;
}

}  // namespace platform
