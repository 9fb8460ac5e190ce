// The playlist and manifest parsers and the URL resolution they use, on
// small texts that show each rule, and on hostile texts that must cost
// bounded time and memory.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "streams/DashManifest.h"
#include "streams/HlsPlaylist.h"
#include "streams/StreamUrl.h"
#include "streams/XmlTree.h"

namespace {

TEST(StreamUrl, ResolvesAsRfc3986Says) {
    // The normal and abnormal examples of RFC 3986, section 5.4, on http.
    const std::string base = "http://a/b/c/d;p?q";
    struct Case {
        const char* reference;
        const char* expected;  // null: refused
    } cases[] = {
        {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},         {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},             {"//g", "http://g"},               {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},      {"#s", "http://a/b/c/d;p?q"},      {"g;x?y#s", "http://a/b/c/g;x?y"},
        {"", "http://a/b/c/d;p?q"},       {".", "http://a/b/c/"},            {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},            {"../", "http://a/b/"},            {"../g", "http://a/b/g"},
        {"../..", "http://a/"},           {"../../g", "http://a/g"},         {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},  {"/./g", "http://a/g"},            {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},        {"..g", "http://a/b/c/..g"},       {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},    {"g/../h", "http://a/b/c/h"},      {"https://cdn/x.ts?t=1", "https://cdn/x.ts?t=1"},
        // Pieces no player could fetch from the web are refused.
        {"file:///etc/passwd", nullptr},  {"data:video/mp2t;base64,R0c=", nullptr}, {"ftp://a/x.ts", nullptr},
    };
    for (const Case& c : cases) {
        const auto resolved = CStreamUrl::Resolve(base, c.reference);
        if (c.expected) {
            ASSERT_TRUE(resolved) << c.reference;
            EXPECT_EQ(*resolved, c.expected) << c.reference;
        } else {
            EXPECT_FALSE(resolved) << c.reference;
        }
    }
}

TEST(StreamUrl, KeyLeavesOutPortCaseAndFragment) {
    EXPECT_EQ(CStreamUrl::Key("HTTP://Example.COM:8080/a/B.ts?x=1#f"), CStreamUrl::Key("http://example.com/a/B.ts?x=1"));
    EXPECT_NE(CStreamUrl::Key("http://example.com/a/B.ts"), CStreamUrl::Key("http://example.com/a/b.ts"));
    EXPECT_EQ(CStreamUrl::Key("http://[::1]:8000/x"), "http://[::1]/x");
    EXPECT_EQ(CStreamUrl::Narrow(CStreamUrl::Widen("http://h/\xC3\xA9t\xC3\xA9")), "http://h/\xC3\xA9t\xC3\xA9");
}

TEST(HlsPlaylist, MasterGivesVariantsAndAudioRenditions) {
    const CHlsPlaylist p = CHlsPlaylist::Parse(
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,URI=\"audio/en.m3u8\"\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1280000,RESOLUTION=1280x720,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aud\"\r\n"
        "720p/index.m3u8\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=400000\r\n"
        "https://other.example/low.m3u8?token=a,b\r\n",
        "https://example.com/live/master.m3u8?session=1");
    ASSERT_TRUE(p.valid);
    EXPECT_TRUE(p.isMaster);
    ASSERT_EQ(p.variants.size(), 2u);
    EXPECT_EQ(p.variants[0].uri, "https://example.com/live/720p/index.m3u8");
    EXPECT_EQ(p.variants[0].resolution, "1280x720");
    EXPECT_EQ(p.variants[0].bandwidth, 1280000u);
    EXPECT_EQ(p.variants[0].codecs, "avc1.4d401f,mp4a.40.2");
    EXPECT_EQ(p.variants[0].audioGroup, "aud");
    EXPECT_EQ(p.variants[1].uri, "https://other.example/low.m3u8?token=a,b");
    ASSERT_EQ(p.renditions.size(), 1u);
    EXPECT_EQ(p.renditions[0].uri, "https://example.com/live/audio/en.m3u8");
    EXPECT_TRUE(p.renditions[0].isDefault);
    EXPECT_TRUE(p.segments.empty());
}

TEST(HlsPlaylist, MediaPlaylistGivesSegmentsMapsAndKeys) {
    const CHlsPlaylist p = CHlsPlaylist::Parse(
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-MAP:URI=\"init.mp4\"\n"
        "#EXTINF:4,\nseg7.m4s\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1\",IV=0x000102030405060708090a0b0c0d0e0f\n"
        "#EXTINF:4,\nseg8.m4s\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/k2\"\n#EXTINF:4,\nseg9.m4s\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\n../../../x/seg10.m4s\n"
        "#EXTINF:4,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
        "http://h/v/media.m3u8");
    ASSERT_TRUE(p.valid);
    EXPECT_FALSE(p.isMaster);
    ASSERT_EQ(p.segments.size(), 5u);
    EXPECT_EQ(p.maps, std::vector<std::string>{"http://h/v/init.mp4"});
    EXPECT_EQ(p.segments[0].sequence, 7u);
    EXPECT_EQ(p.segments[0].map, 0);
    EXPECT_EQ(p.segments[0].key, -1);
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_EQ(p.keys[0].uri, "http://h/keys/k1");
    ASSERT_TRUE(p.keys[0].iv);
    EXPECT_EQ((*p.keys[0].iv)[0], 0x00);
    EXPECT_EQ((*p.keys[0].iv)[15], 0x0f);
    EXPECT_FALSE(p.keys[1].iv);  // the media sequence number serves
    EXPECT_EQ(p.segments[1].key, 0);
    EXPECT_EQ(p.segments[2].key, 1);
    EXPECT_EQ(p.segments[2].sequence, 9u);
    EXPECT_EQ(p.segments[3].key, -1);
    EXPECT_EQ(p.segments[3].uri, "http://h/x/seg10.m4s");  // ".." stops at the root
    EXPECT_EQ(p.segments[4].uri, "");                      // listed, never looked for
    EXPECT_EQ(p.refusedUris, 1u);
}

TEST(HlsPlaylist, ByteRangesFollowTheLastRangeOfTheirOwnResource) {
    const CHlsPlaylist p = CHlsPlaylist::Parse(
        "#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"100@0\"\n"
        "#EXT-X-BYTERANGE:50@100\nall.mp4\n"
        "#EXT-X-BYTERANGE:70\nother.ts\n"   // no range of other.ts before: from its start
        "#EXT-X-BYTERANGE:60\nall.mp4\n"    // after 50@100 of all.mp4
        "#EXT-X-BYTERANGE:5\nother.ts\n"
        "#EXT-X-BYTERANGE:x@1\nall.mp4\n"   // no range: nothing to fetch
        "#EXT-X-BYTERANGE:18446744073709551615@2\nall.mp4\n"  // past 2^64
        "plain.ts\n",
        "http://h/v/media.m3u8");
    ASSERT_EQ(p.segments.size(), 7u);
    ASSERT_EQ(p.mapRanges.size(), 1u);
    ASSERT_TRUE(p.mapRanges[0]);
    EXPECT_EQ(p.mapRanges[0]->length, 100u);
    struct Expected {
        const char* uri;
        std::uint64_t offset, length;
    };
    const Expected expected[] = {{"http://h/v/all.mp4", 100, 50}, {"http://h/v/other.ts", 0, 70},
                                 {"http://h/v/all.mp4", 150, 60}, {"http://h/v/other.ts", 70, 5}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p.segments[i].uri, expected[i].uri) << i;
        ASSERT_TRUE(p.segments[i].range) << i;
        EXPECT_EQ(p.segments[i].range->offset, expected[i].offset) << i;
        EXPECT_EQ(p.segments[i].range->length, expected[i].length) << i;
    }
    EXPECT_EQ(p.segments[4].uri, "");
    EXPECT_EQ(p.segments[5].uri, "");
    EXPECT_EQ(p.segments[6].uri, "http://h/v/plain.ts");
    EXPECT_FALSE(p.segments[6].range);
}

TEST(HlsPlaylist, NotAPlaylistAndHugeOnesAreBounded) {
    EXPECT_FALSE(CHlsPlaylist::Parse("<html>#EXTM3U", "http://h/").valid);
    std::string huge = "#EXTM3U\n";
    for (int i = 0; i < 1000000; ++i) huge += "s.ts\n";
    const CHlsPlaylist p = CHlsPlaylist::Parse(huge, "http://h/p.m3u8");
    EXPECT_TRUE(p.truncated);
    EXPECT_EQ(p.segments.size(), CHlsPlaylist::kMostSegments);
}

TEST(DashManifest, TemplateNumberTimeAndWidths) {
    EXPECT_EQ(CDashManifest::ExpandTemplate("$RepresentationID$/$Number%05d$-$Time$-$Bandwidth$$$.m4s", "v1", 42, 9000, 500000),
              "v1/00042-9000-500000$.m4s");
    EXPECT_EQ(CDashManifest::ExpandTemplate("$Number%0999d$", "", 7, 0, 0).size(), 32u);  // width bounded
    EXPECT_EQ(CDashManifest::ExpandTemplate("$Unknown$x$", "", 0, 0, 0), "$Unknown$x$");
    EXPECT_DOUBLE_EQ(CDashManifest::DurationSeconds("PT1M30.5S"), 90.5);
    EXPECT_DOUBLE_EQ(CDashManifest::DurationSeconds("P1DT1H"), 90000);
    EXPECT_LT(CDashManifest::DurationSeconds("1M"), 0);
}

TEST(DashManifest, ExpandsTimelineListBaseAndDuration) {
    const CDashManifest m = CDashManifest::Parse(R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" mediaPresentationDuration="PT10S">
 <BaseURL>media/</BaseURL>
 <Period>
  <AdaptationSet contentType="video" mimeType="video/mp4">
   <BaseURL>v/</BaseURL>
   <SegmentTemplate timescale="1000" initialization="init-$RepresentationID$.mp4" media="$RepresentationID$-$Time$.m4s" startNumber="5"/>
   <Representation id="hd" bandwidth="2000000" width="1280" height="720">
    <SegmentTemplate><SegmentTimeline><S t="100" d="2000" r="2"/><S d="1000"/></SegmentTimeline></SegmentTemplate>
   </Representation>
   <Representation id="sd" bandwidth="500000" width="640" height="360">
    <SegmentTemplate duration="4000" media="sd/$Number%03d$.m4s"/>
   </Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/webm">
   <Representation id="a" bandwidth="64000" codecs="opus">
    <SegmentList><Initialization sourceURL="a-init.webm"/><SegmentURL media="a-1.webm"/><SegmentURL media="a-2.webm"/></SegmentList>
   </Representation>
   <Representation id="whole" bandwidth="1"><BaseURL>https://cdn.example/whole.webm</BaseURL><SegmentBase indexRange="0-100"/></Representation>
  </AdaptationSet>
 </Period>
</MPD>)",
                                                 "http://h/dash/manifest.mpd");
    ASSERT_TRUE(m.valid) << m.error;
    ASSERT_EQ(m.representations.size(), 4u);
    const auto& hd = m.representations[0];
    EXPECT_EQ(hd.kind, CDashManifest::Kind::Video);
    EXPECT_EQ(hd.init, "http://h/dash/media/v/init-hd.mp4");
    EXPECT_EQ(hd.segments, (std::vector<std::string>{"http://h/dash/media/v/hd-100.m4s", "http://h/dash/media/v/hd-2100.m4s",
                                                      "http://h/dash/media/v/hd-4100.m4s", "http://h/dash/media/v/hd-6100.m4s"}));
    const auto& sd = m.representations[1];
    EXPECT_EQ(sd.segments, (std::vector<std::string>{"http://h/dash/media/v/sd/005.m4s", "http://h/dash/media/v/sd/006.m4s",
                                                      "http://h/dash/media/v/sd/007.m4s"}));  // 10 s in 4 s pieces
    const auto& a = m.representations[2];
    EXPECT_EQ(a.kind, CDashManifest::Kind::Audio);
    EXPECT_EQ(a.init, "http://h/dash/media/a-init.webm");
    EXPECT_EQ(a.segments.size(), 2u);
    const auto& whole = m.representations[3];
    EXPECT_TRUE(whole.init.empty());
    EXPECT_EQ(whole.segments, std::vector<std::string>{"https://cdn.example/whole.webm"});
}

TEST(DashManifest, HostileManifestsCostBoundedWork) {
    // Entities are never expanded: the "billion laughs" stays its own size.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE MPD [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY a" + std::to_string(i) + " \"&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";\">";
    laughs += "]><MPD><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"&a9;\"><BaseURL>x</BaseURL>"
              "</Representation></AdaptationSet></Period></MPD>";
    const CDashManifest bomb = CDashManifest::Parse(laughs, "http://h/m.mpd");
    ASSERT_TRUE(bomb.valid) << bomb.error;
    EXPECT_EQ(bomb.representations.at(0).id, "&a9;");

    // A repeat of billions and an endless one are cut at the bound.
    const CDashManifest repeats = CDashManifest::Parse(
        "<MPD><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\"><SegmentTemplate media=\"$Number$\">"
        "<SegmentTimeline><S d=\"1\" r=\"9999999999\"/><S d=\"1\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
        "</Representation></AdaptationSet></Period></MPD>",
        "http://h/m.mpd");
    ASSERT_TRUE(repeats.valid);
    EXPECT_TRUE(repeats.representations.at(0).truncated);
    EXPECT_EQ(repeats.representations.at(0).segments.size(), CDashManifest::kMostSegments);

    for (const char* bad : {"<MPD><Period></MPD>", "<MPD a='1' a>", "<MPD>", "", "<A/><B/>", "<MPD><!-- x"}) {
        const CDashManifest m = CDashManifest::Parse(bad, "http://h/m.mpd");
        EXPECT_FALSE(m.valid) << bad;
        EXPECT_FALSE(m.error.empty()) << bad;
    }
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    CXmlTree tree;
    EXPECT_FALSE(tree.Parse(deep));
}

TEST(XmlTree, DecodesPredefinedEntitiesAndCharacterReferences) {
    CXmlTree tree;
    ASSERT_TRUE(tree.Parse("<r x='a&amp;b&#x41;&#66;&lt;&unknown;'>t<![CDATA[<&>]]><c/>u</r>"));
    EXPECT_EQ(*tree.Root().Attribute("x"), "a&bAB<&unknown;");
    EXPECT_EQ(tree.Root().text, "t<&>u");
    EXPECT_EQ(tree.Root().children.size(), 1u);
}

}  // namespace
