#pragma once
// The URLs of a stream's pieces: resolved against the playlist's or
// manifest's URL the way a player resolves them (RFC 3986), and compared
// with the cache's URLs without what differs between caches of the same
// fetch (the fragment, the origin's port, the case of scheme and host).

#include <optional>
#include <string>
#include <string_view>

class CStreamUrl {
public:
    // reference resolved against base (RFC 3986, section 5.2), dot segments
    // removed, query kept. Only http and https results: a piece named by a
    // file:, data: or other URL is never looked for (none).
    static std::optional<std::string> Resolve(std::string_view base, std::string_view reference);
    // What two URLs of one fetch have in common: scheme and host in lower
    // case, no port, no user part, no fragment.
    static std::string Key(std::string_view url);
    // The URL without its query and fragment.
    static std::string_view WithoutQuery(std::string_view url);
    // UTF-8 of a cache entry's wide URL text.
    static std::string Narrow(std::wstring_view url);
    static std::wstring Widen(std::string_view url);
};
