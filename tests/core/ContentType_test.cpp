/*
 * Checks the narrow and wide classifiers on MIME types and bare extensions, along with the video,
 * sound and SWF groupings and the extension each type maps to. It also checks the reader's
 * ClassifyByUrl, which looks only at the end of a URL. ExpectType passes the same text to both
 * classifiers, widening each byte to a wchar_t, so every case must agree in both forms. A failing
 * case streams its text into the message.
 */
#include <gtest/gtest.h>

#include "core/CacheBrowser.h"
#include "core/ContentType.h"
#include "support/TestSupport.h"

namespace {

struct Case {
    const char* text;
    ContentType expected;
};

// Both classifiers, narrow and wide, give the same type.
void ExpectType(const std::string& text, ContentType expected) {
    EXPECT_EQ(ContentTypeFromStringA(text), expected) << text;
    // Widening byte by byte gives the same text only for ASCII, which is all the cases here use.
    EXPECT_EQ(ContentTypeFromStringW(std::wstring(text.begin(), text.end())), expected) << text;
}

TEST(ContentType, ClassifiesMimeTypesAndExtensionsInTableOrder) {
    // Texts are matched by substring in a fixed order, and the first hit wins.
    // "application/xhtml+xml" is HTML, "swf.flv" is FLV and "image/gif+png" is GIF. Matching is
    // case-sensitive, so "Video/X-FLV" is unknown. "flv-application/octet-stream" is FLV, while
    // plain "application/octet-stream" and the empty text are unknown.
    const Case cases[] = {
        {"video/x-flv", CT_FLV},
        {"flv-application/octet-stream", CT_FLV},
        {"application/x-shockwave-flash", CT_SWF},
        {"audio/mpeg", CT_MP3},
        {"audio/x-wav", CT_WAV},
        {"video/x-ms-wmv", CT_WMV},
        {"video/mp4", CT_MP4},
        {"text/plain", CT_PLAIN},
        {"application/octet-stream", CT_UNKNOWN},
        {"application/xhtml+xml", CT_HTML},  // html is tested before xml
        {"application/json", CT_JAVASCRIPT},  // any "js"
        {"video/mpeg", CT_MPEG},
        {"audio/x-mpeg", CT_UNKNOWN},
        {"Video/X-FLV", CT_UNKNOWN},  // no case folding
        {"image/jpeg", CT_JPEG},
        {"jpg", CT_JPEG},
        {"image/x-icon", CT_ICON},
        {"image/vnd.microsoft.icon", CT_ICON},
        {"image/gif", CT_GIF},
        {"image/png", CT_PNG},
        {"image/bmp", CT_BMP},
        {"text/css", CT_CSS},
        {"application/pdf", CT_PDF},
        {"application/zip", CT_ZIP},
        {"mpg", CT_MPEG},
        {"mp3", CT_MP3},
        {"", CT_UNKNOWN},
        {"swf.flv", CT_FLV},  // flv (6) before swf (7)
        {"image/gif+png", CT_GIF},
    };
    for (const Case& c : cases) ExpectType(c.text, c.expected);
}

TEST(ContentType, TheMediaTypesOfTodayGoToVideoOrSound) {
    struct MediaCase {
        const char* text;
        ContentType expected;
        bool video;
    };
    // An audio prefix outranks the media word it contains: "audio/webm" is WEBA and "audio/mp4" is
    // M4A, not their video types.
    const MediaCase cases[] = {
        {"video/webm", CT_WEBM, true},
        {"video/webm; codecs=\"vp9, opus\"", CT_WEBM, true},
        {"video/ogg", CT_OGV, true},
        {"video/mp2t", CT_MPEGTS, true},
        {"video/quicktime", CT_MOV, true},
        {"video/x-matroska", CT_MKV, true},
        {"audio/webm", CT_WEBA, false},  // not the video/webm of its "webm"
        {"audio/ogg", CT_OGG, false},
        {"application/ogg", CT_OGG, false},
        {"audio/mp4", CT_M4A, false},  // not the video of its "mp4"
        {"audio/x-m4a", CT_M4A, false},
        {"audio/aac", CT_AAC, false},
        {"audio/flac", CT_FLAC, false},
        {"audio/x-flac", CT_FLAC, false},
        {"audio/wav", CT_WAV, false},
        {"audio/x-wav", CT_WAV, false},
        // URL extensions; the short ones count only as a whole extension.
        {"webm", CT_WEBM, true},
        {"weba", CT_WEBA, false},
        {"ogv", CT_OGV, true},
        {"ogg", CT_OGG, false},
        {"oga", CT_OGG, false},
        {"m4a", CT_M4A, false},
        {"aac", CT_AAC, false},
        {"flac", CT_FLAC, false},
        {"ts", CT_MPEGTS, true},
        {"a.ts", CT_MPEGTS, true},
        {"m4s", CT_MP4, true},
        {"mkv", CT_MKV, true},
        {"mov", CT_MOV, true},
    };
    // Every type here is exactly one of video or sound, and none is SWF.
    for (const MediaCase& c : cases) {
        const std::string text = c.text;
        ExpectType(text, c.expected);
        EXPECT_EQ(IsVideoType(c.expected), c.video) << text;
        EXPECT_EQ(IsSoundType(c.expected), !c.video) << text;
        EXPECT_FALSE(IsSwfType(c.expected)) << text;
    }
    // Short extensions inside other texts name nothing.
    const Case unrelated[] = {
        {"posts", CT_UNKNOWN}, {"charts", CT_UNKNOWN}, {"movie", CT_UNKNOWN},
        {"ts.bin", CT_UNKNOWN}, {"application/x-aac-config", CT_UNKNOWN},
    };
    // Short extensions such as "ts" count only as a whole extension, so "posts", "charts" and
    // "ts.bin" name nothing.
    for (const Case& c : unrelated) ExpectType(c.text, c.expected);
}

TEST(ContentType, ExtensionForType) {
    // Values outside the table, such as 0, 30 and -1, all map to "all".
    EXPECT_EQ(ExtensionForType(0), L"all");
    EXPECT_EQ(ExtensionForType(30), L"all");
    EXPECT_EQ(ExtensionForType(-1), L"all");
    EXPECT_EQ(ExtensionForType(CT_PLAIN), L"plain");
    EXPECT_EQ(ExtensionForType(CT_FLV), L"flv");
    EXPECT_EQ(ExtensionForType(CT_MPEG), L"mpg");
    EXPECT_EQ(ExtensionForType(CT_JAVASCRIPT), L"js");
    EXPECT_EQ(ExtensionForType(CT_MP4), L"mp4");
    EXPECT_EQ(ExtensionForType(CT_WEBM), L"webm");
    EXPECT_EQ(ExtensionForType(CT_MPEGTS), L"ts");
    EXPECT_EQ(ExtensionForType(CT_WEBA), L"weba");
    EXPECT_EQ(ExtensionForType(CT_FLAC), L"flac");
}

TEST(ContentType, ClassifyByUrlLooksAtTheLastSixCharacters) {
    struct UrlCase {
        const wchar_t* url;
        ContentType current;
        ContentType expected;
    };
    const UrlCase cases[] = {
        {L"http://h/a.jpeg", CT_UNKNOWN, CT_JPEG},       // dot five from the end
        {L"http://h/a.mpeg", CT_UNKNOWN, CT_UNKNOWN},    // mpeg names no type
        {L"http://h/x.a.flv", CT_UNKNOWN, CT_FLV},       // leftmost dot of six wins: "a.flv"
        {L"ab.fl", CT_UNKNOWN, CT_UNKNOWN},              // five characters: no extension taken
        {L"a.flv", CT_PLAIN, CT_PLAIN},                  // under six characters
        {L"ab.flv", CT_UNKNOWN, CT_FLV},                 // exactly six
        {L"http://h/dir/", CT_PLAIN, CT_PLAIN},           // trailing slash
        {L"http://h/video.flv?start=0", CT_UNKNOWN, CT_UNKNOWN},
        {L"http://h/get?f=a.flv", CT_UNKNOWN, CT_FLV},
        {L"http://h/song.mp3", CT_PLAIN, CT_MP3},
        {L"http://h/page.html", CT_UNKNOWN, CT_HTML},
        {L"http://h/file.bin", CT_PLAIN, CT_PLAIN},       // bin names no type: current kept
        {L"ab", CT_UNKNOWN, CT_UNKNOWN},
        {L"http://h/clip.webm", CT_UNKNOWN, CT_WEBM},
        {L"http://h/seg-00012.ts", CT_UNKNOWN, CT_MPEGTS},
        {L"http://h/chunk-3.m4s", CT_PLAIN, CT_MP4},
        {L"http://h/track.flac", CT_UNKNOWN, CT_FLAC},
        {L"http://h/song.oga", CT_UNKNOWN, CT_OGG},
        {L"http://h/all.posts", CT_UNKNOWN, CT_UNKNOWN},  // "ts" only as a whole extension
    };
    testing_support::FakeReader reader;
    for (const UrlCase& c : cases) {
        CCacheElement element;
        element.m_url = c.url;
        element.m_type = c.current;
        EXPECT_EQ(reader.ClassifyByUrl(element), c.expected) << testing_support::Narrow(c.url);
    }
}

}  // namespace
