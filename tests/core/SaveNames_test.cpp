/*
 * Tests CSaveNames. SafeName turns a URL and a content type into a file name, and UniqueName finds
 * an unused variant of a name through a check the caller supplies. The cases show that the last
 * path segment is percent-decoded as UTF-8. Bytes that are unsafe, control or invalid become '_',
 * leading dots are dropped, and an empty result becomes "file" plus the type's extension. Long
 * names are cut so a counter still fits.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/ContentType.h"
#include "core/SaveNames.h"

namespace {

TEST(SaveNamesTest, NamesFromUrlsAreSafeForTheFileSystem) {
    const std::wstring longName(400, L'x');
    const struct {
        const char* why;
        std::wstring url;
        std::int32_t type;
        std::wstring name;
    } cases[] = {
        {"plain", L"http://h/media/clip.mp4", CT_MP4, L"clip.mp4"},
        {"query and fragment left out", L"http://h/v/clip.flv?x=1#t", CT_FLV, L"clip.flv"},
        {"extension of the type added", L"http://h/videoplayback?id=3", CT_MP4, L"videoplayback.mp4"},
        {"extension in another case kept", L"http://h/CLIP.MP4", CT_MP4, L"CLIP.MP4"},
        {"percent-decoded UTF-8", L"http://h/caf%C3%A9%20song.mp3", CT_MP3, L"caf\u00E9 song.mp3"},
        {"empty: the path ends in /", L"http://h/dir/", CT_FLV, L"file.flv"},
        {"no path at all", L"http://h", CT_FLV, L"file.flv"},
        {"all dots", L"http://h/...", CT_FLV, L"file.flv"},
        {"dot-dot", L"http://h/a/..", CT_SWF, L"file.swf"},
        {"encoded slash", L"http://h/a%2Fb.flv", CT_FLV, L"a_b.flv"},
        {"encoded NUL", L"http://h/a%00b.flv", CT_FLV, L"a_b.flv"},
        {"control characters", L"http://h/a%0A%1Fb.flv", CT_FLV, L"a__b.flv"},
        {"invalid UTF-8", L"http://h/a%FF%C3b.flv", CT_FLV, L"a__b.flv"},
        {"overlong UTF-8", L"http://h/%C0%AFx.flv", CT_FLV, L"__x.flv"},
        {"leading dots hide nothing", L"http://h/.hidden.flv", CT_FLV, L"hidden.flv"},
        {"unknown type keeps the name", L"http://h/a.bin", CT_UNKNOWN, L"a.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CSaveNames::SafeName(c.url, c.type), c.name);
    }
}

TEST(SaveNamesTest, ALongNameIsCutWithinTheLimitWithoutSplittingACharacter) {
    // Each segment encodes to 400 bytes of UTF-8: 400 × 1, 200 × 2 and 100 × 4.
    for (const std::wstring& segment : {std::wstring(400, L'x'), std::wstring(200, L'\u00E9'), std::wstring(100, L'\U0001F600')}) {
        std::wstring url = L"http://h/";
        for (wchar_t c : segment) {
            if (c < 0x80) {
                url += c;
                continue;
            }
            // Percent-encode the character's UTF-8.
            char bytes[4];
            int n = 0;
            const auto u = static_cast<std::uint32_t>(c);
            if (u < 0x800) {
                bytes[n++] = static_cast<char>(0xC0 | (u >> 6));
            } else if (u < 0x10000) {
                bytes[n++] = static_cast<char>(0xE0 | (u >> 12));
                bytes[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            } else {
                bytes[n++] = static_cast<char>(0xF0 | (u >> 18));
                bytes[n++] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
                bytes[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            }
            bytes[n++] = static_cast<char>(0x80 | (u & 0x3F));
            static const char* hex = "0123456789ABCDEF";
            for (int i = 0; i < n; ++i) {
                url += L'%';
                url += static_cast<wchar_t>(hex[(static_cast<unsigned char>(bytes[i]) >> 4)]);
                url += static_cast<wchar_t>(hex[static_cast<unsigned char>(bytes[i]) & 15]);
            }
        }
        const std::wstring name = CSaveNames::SafeName(url, CT_MP4);
        EXPECT_LE(CSaveNames::Utf8Bytes(name) + 8, CSaveNames::kMaxNameBytes);  // room for " (99999)"
        // Over 200 bytes are kept and the first character survives, so the cut takes the end of
        // the name but leaves the extension.
        EXPECT_GT(CSaveNames::Utf8Bytes(name), 200u);
        EXPECT_EQ(name.substr(name.size() - 4), L".mp4");
        EXPECT_EQ(name[0], segment[0]);
    }
}

TEST(SaveNamesTest, UniqueNamesCountUpAndNeverTakeAnExistingName) {
    std::set<std::wstring> there = {L"clip.mp4", L"clip (2).mp4", L"noext"};
    auto exists = [&](const std::wstring& n) { return there.count(n) > 0; };
    EXPECT_EQ(CSaveNames::UniqueName(L"other.mp4", exists), L"other.mp4");
    // clip.mp4 and "clip (2).mp4" are both taken, so counting goes on to 3; the counter goes
    // before the extension.
    EXPECT_EQ(CSaveNames::UniqueName(L"clip.mp4", exists), L"clip (3).mp4");
    // A name with no extension gets the counter at its end.
    EXPECT_EQ(CSaveNames::UniqueName(L"noext", exists), L"noext (2)");
}

}  // namespace
