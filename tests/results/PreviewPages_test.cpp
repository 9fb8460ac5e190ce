/*
 * Checks the HTML preview pages a ScanDoc writes to its preview file, and the navigations its
 * preview view records. Each Write...Page call writes the whole page to m_previewPath and then
 * sends the view there, so Page() reads back only the latest page. Pages are compared byte for
 * byte or searched for key fragments. The tests cover the player chosen for each content type,
 * percent- and HTML-escaping of paths, summary pages after scans, size limits from the view, and
 * what happens when the locale cannot encode a path.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "results/PreviewPages.h"
#include "support/ScanDoc.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// A fake home and an in-memory profile back a ScanDoc whose preview view reports 640 by 480; tests
// change the view size or program folder to probe sizing and escaping.
class PreviewPagesTest : public ::testing::Test {
protected:
    // doc is built from profile, which is declared before it and so is constructed first.
    PreviewPagesTest() : doc(profile) {
        doc.m_programFolder = L"/opt/vantrel";
        doc.SetPreviewView(&view);
        view.width = 640;
        view.height = 480;
    }
    // Reads back the bytes just written; the wide path is narrowed for the file read.
    std::string Page() { return ReadFileBytes(Narrow(doc.m_previewPath)); }

    FakeHome home;
    MemoryProfile profile;
    ScanDoc doc;
    RecordingPreviewView view;
};

// Player sizes follow the view. The FLV page is 640 by 450 (height less 30), the SWF page 610 by
// 450 (each side less 30), and the sound player is fixed at 290 by 24. Lines end in CRLF; the last
// tag has none.
TEST_F(PreviewPagesTest, MediaPagesByteForByte) {
    ASSERT_TRUE(doc.WriteFlvPage(L"/c/1.flv"));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<center>\r\n"
              "<object\r\n"
              "type=\"application/x-shockwave-flash\" data=\"/opt/vantrel/uppod.swf\"\r\n"
              "width=\"640\" height=\"450\"><param name=\"bgcolor\" value=\"#ffffff\" />\r\n"
              "<param name=\"allowFullScreen\" value=\"false\" />\r\n"
              "<param name=\"movie\" value=\"/opt/vantrel/uppod.swf\" />\r\n"
              "<param name=\"allowScriptAccess\" value=\"always\" />\r\n"
              "<param name=\"flashvars\" value=\"comment=File.flv&amp;m=video&amp;file=/c/1.flv\" />\r\n"
              "</object></body>");

    ASSERT_TRUE(doc.WriteSwfPage(L"/c/a.swf"));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<center>\r\n"
              "<object\r\n"
              "type=\"application/x-shockwave-flash\" data=\"/c/a.swf\"\r\n"
              "width=\"610\" height=\"450\">\r\n"
              "<param name=\"movie\" value=\"/c/a.swf\" /><param name=\"quality\" value=\"high\" />\r\n"
              "<param name=\"wmode\" value=\"transparent\" />\r\n"
              "</object></body>");

    ASSERT_TRUE(doc.WriteSoundPage(L"/c/s.mp3"));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<center>\r\n"
              "<object\r\n"
              "type=\"application/x-shockwave-flash\" data=\"/opt/vantrel/player.swf\" id=\"audioplayer1\" "
              "height=\"24\" width=\"290\">\r\n"
              "<param name=\"movie\" value=\"/opt/vantrel/player.swf\">\r\n"
              "<param name=\"FlashVars\" value=\"playerID=audioplayer1&autostart=yes&soundFile=/c/s.mp3\">\r\n"
              "<param name=\"quality\" value=\"high\">\r\n"
              "<param name=\"menu\" value=\"false\">\r\n"
              "<param name=\"wmode\" value=\"transparent\">\r\n"
              "</object></body>");

    ASSERT_TRUE(doc.WriteBlankPage());
    EXPECT_EQ(Page(), "<body bgcolor=#000000>\r\n</body>");

    ASSERT_TRUE(doc.WriteUpdatingPage());
    EXPECT_EQ(Page(), "<body bgcolor=#000000>\r\n<font color=\"#00FF00\">Updating Data. Please Wait....</font></body>");

    // Five pages were written above, each navigated once, always to the same preview file.
    const auto navigations = view.Navigations();
    ASSERT_EQ(navigations.size(), 5u);
    for (const auto& path : navigations) EXPECT_EQ(path, doc.m_previewPath);
}

// A file name cannot add player parameters: the characters that end or
// start a parameter are percent-encoded in the player's values, and the
// rest of each page is as it always is.
TEST_F(PreviewPagesTest, AFileNameCannotAddPlayerParameters) {
    // The name holds each character that can end or start a flashvars parameter: &, =, ?, #, + and
    // % itself.
    const std::wstring path = L"/c/x&st=http://evil/?a=1#b+c%41.flv";
    // These become %26, %3D, %3F, %23, %2B and %25, while slashes and the colon stay; encoding %
    // too keeps the literal %41 from being read as another character.
    const std::string encoded = "/c/x%26st%3Dhttp://evil/%3Fa%3D1%23b%2Bc%2541.flv";
    ASSERT_TRUE(doc.WriteFlvPage(path));
    EXPECT_NE(Page().find("<param name=\"flashvars\" value=\"comment=File.flv&amp;m=video&amp;file=" + encoded +
                          "\" />\r\n</object></body>"),
              std::string::npos)
        << Page();
    EXPECT_NE(Page().find("data=\"/opt/vantrel/uppod.swf\""), std::string::npos);
    ASSERT_TRUE(doc.WriteSoundPage(path));
    EXPECT_NE(Page().find("<param name=\"FlashVars\" value=\"playerID=audioplayer1&autostart=yes&soundFile=" + encoded +
                          "\">\r\n"),
              std::string::npos)
        << Page();
    // The Flash page names the file as the movie itself, not as a parameter.
    ASSERT_TRUE(doc.WriteSwfPage(L"/c/a&b=c.swf"));
    // In the SWF page the path is the object's data attribute, so it is only HTML-escaped: &
    // becomes &amp; and = stays.
    EXPECT_NE(Page().find("data=\"/c/a&amp;b=c.swf\""), std::string::npos) << Page();
}

// Each scan rewrites the page for its browser. A kind with zero files gets no line, and a scan
// with none of the listed kinds says there is nothing new.
TEST_F(PreviewPagesTest, SummaryNamesTheBrowserAndOnlyTheNonEmptyCounts) {
    doc.ie.entries = {{L"http://h/1.flv", L"video/x-flv"}, {L"http://h/2.flv", L"video/x-flv"},
                      {L"http://h/3.mp4", L"video/mp4"}};
    doc.StartIEScan(true);
    doc.WaitForScan();
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000><font color=\"#AAAAAA\">Web Browser: </font>"
              "<font color=\"#00FF00\">Internet Explorer</font><br>\r\n"
              "<font color=\"#AAAAAA\">Vantrel has detected the following:\r\n</font><br>\r\n"
              "<font color=\"#00DDFF\">Video files      - 3</font><br>\r\n"
              "</body>");

    doc.opera.entries = {{L"http://h/a.mp3", L"audio/mpeg"}, {L"http://h/a.swf", L"application/x-shockwave-flash"}};
    doc.StartOperaScan(true);
    doc.WaitForScan();
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000><font color=\"#AAAAAA\">Web Browser: </font>"
              "<font color=\"#00FF00\">Opera</font><br>\r\n"
              "<font color=\"#AAAAAA\">Vantrel has detected the following:\r\n</font><br>\r\n"
              "<font color=\"#00DDFF\">Sound files     - 1</font><br>\r\n"
              "<font color=\"#00DDFF\">SWF files         - 1</font><br>\r\n"
              "</body>");

    doc.mozilla.entries = {{L"http://h/page.html", L"text/html"}};
    doc.StartMozillaScan();
    doc.WaitForScan();
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000><font color=\"#AAAAAA\">Web Browser: </font>"
              "<font color=\"#00FF00\">Mozilla Firefox</font><br>\r\n"
              "<font color=\"#AAAAAA\">Nothing new. The cache holds no video, music or Flash files.</font><br>\r\n"
              "</body>");
}

// What an empty result says, for each reason the scan could tell.
TEST(ScanSummaryPageTest, SaysWhyNothingWasListedAndWhenTheScanBeforeWas) {
    // ScanSummaryPage is called directly with a report. problem and reason explain an empty
    // result, folder is quoted in it, and fresh and seenBefore hold per-kind counts.
    ScanReport report;
    report.folder = L"/home/u/.cache/x";
    const struct {
        ScanReport::Problem problem;
        std::wstring reason;
        const wchar_t* line;
    } cases[] = {
        {ScanReport::Problem::NoCacheFound, L"", L"No cache of Opera was found. Vantrel looked in &#8220;/home/u/.cache/x&#8221;."},
        {ScanReport::Problem::NotACacheFolder, L"", L"&#8220;/home/u/.cache/x&#8221; is not a cache folder of Opera."},
        {ScanReport::Problem::Unreadable, L"Permission denied",
         L"The cache in &#8220;/home/u/.cache/x&#8221; could not be read: Permission denied."},
    };
    // Whatever the problem, the page gives its own sentence and never the list heading of a
    // successful scan.
    for (const auto& c : cases) {
        report.problem = c.problem;
        report.reason = c.reason;
        const std::wstring page = CPreviewPages::ScanSummaryPage(L"Opera", report, L"");
        EXPECT_NE(page.find(c.line), std::wstring::npos) << testing_support::Narrow(page);
        EXPECT_EQ(page.find(L"detected the following"), std::wstring::npos);
    }
    report.problem = ScanReport::Problem::None;
    // Index 0 counts video files, as the page lines below show; with nothing fresh, the page names
    // the earlier scan's time passed as the third argument.
    report.seenBefore[0] = 3;
    EXPECT_NE(CPreviewPages::ScanSummaryPage(L"Opera", report, L"14:05")
                  .find(L"Nothing new since 14:05. The 3 files found before are still listed."),
              std::wstring::npos);
    // fresh[2] shows on the SWF line, while kind 1, left at zero, gets no Sound line; the
    // seen-before count joins the fresh count on the video line.
    report.fresh[0] = 2;
    report.fresh[2] = 1;
    const std::wstring page = CPreviewPages::ScanSummaryPage(L"Opera", report, L"14:05");
    EXPECT_NE(page.find(L"Video files      - 2, and 3 seen before</font>"), std::wstring::npos);
    EXPECT_NE(page.find(L"SWF files         - 1</font>"), std::wstring::npos);
    EXPECT_EQ(page.find(L"Sound files"), std::wstring::npos);
    EXPECT_NE(CPreviewPages::FirstStartPage().find(
                  L"No scan yet. Vantrel scans a browser's cache when the browser closes; or use the toolbar."),
              std::wstring::npos);
}

// A scan with files the cache holds only part of: their lists' counts say
// how many, and each is named with what is stored of how much. Whole files
// keep the page as it was (above).
TEST_F(PreviewPagesTest, SummarySaysWhichFilesArePartial) {
    // Four entries: a whole and a partial video, a whole sound, and a partial SWF with no total,
    // which reads as of an unknown size.
    doc.chromium.entries = {
        {.url = L"http://h/whole.mp4", .mime = L"video/mp4", .size = 353668},
        {.url = L"http://h/cut.mp4", .mime = L"video/mp4", .size = 51200, .partial = true, .totalSize = 353668},
        {.url = L"http://h/a.mp3", .mime = L"audio/mpeg", .size = 800},
        {.url = L"http://h/b.swf", .mime = L"application/x-shockwave-flash", .size = 700, .partial = true},
    };
    doc.StartChromiumScan(true);
    doc.WaitForScan();
    // Counts gain (n partial) only where a kind has partial files, and a list follows naming each
    // partial file with its stored size of its total.
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000><font color=\"#AAAAAA\">Web Browser: </font>"
              "<font color=\"#00FF00\">Chromium</font><br>\r\n"
              "<font color=\"#AAAAAA\">Vantrel has detected the following:\r\n</font><br>\r\n"
              "<font color=\"#00DDFF\">Video files      - 2 (1 partial)</font><br>\r\n"
              "<font color=\"#00DDFF\">Sound files     - 1</font><br>\r\n"
              "<font color=\"#00DDFF\">SWF files         - 1 (1 partial)</font><br>\r\n"
              "<br><font color=\"#AAAAAA\">Only part of these files is in the cache:</font><br>\r\n"
              "<font color=\"#FFC080\" style=\"word-break:break-all\">http://h/cut.mp4 - 50 KB of 346 KB</font><br>\r\n"
              "<font color=\"#FFC080\" style=\"word-break:break-all\">http://h/b.swf - 700 bytes of an unknown size"
              "</font><br>\r\n"
              "</body>");
}

// A URL is the cache's text, not the program's: it adds no markup, and a
// character the page's encoding lacks does not cut the page short. Past a
// screenful the partial files are counted, not named.
TEST_F(PreviewPagesTest, SummaryPartialLinesAreSafeAndBounded) {
    // The C locale is set so the page's encoding lacks é and the emoji; the prior locale is kept
    // as a string because the pointer setlocale returns may be overwritten by the next call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    // Expected on the page as &lt;b&gt;&amp;&quot;, with the two code points as &#233; and
    // &#128512; (0xE9 and 0x1F600), and the control character \x01 as a space.
    doc.chromium.entries.push_back({.url = L"http://h/<b>&\"\u00e9\U0001F600\x01.flv",
                                    .mime = L"video/x-flv",
                                    .size = 10,
                                    .partial = true,
                                    .totalSize = 20});
    // The loop adds kMaxPartialLines + 4 sounds, so with the FLV there are kMaxPartialLines + 5
    // partial files. The expected 24 sounds make kMaxPartialLines 20: the FLV and sounds 1 to 19
    // are named, 20 onward are not, and the last 5 are only counted.
    const std::size_t more = 5;
    for (std::size_t i = 1; i < CPreviewPages::kMaxPartialLines + more; ++i)
        doc.chromium.entries.push_back({.url = L"http://h/" + std::to_wstring(i) + L".mp3",
                                        .mime = L"audio/mpeg",
                                        .size = 10,
                                        .partial = true,
                                        .totalSize = 20});
    doc.StartChromiumScan(true);
    doc.WaitForScan();
    const std::string page = Page();
    // Restored as soon as the page is read, so later tests run in the locale they started with.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(page.find("Video files      - 1 (1 partial)"), std::string::npos) << page;
    EXPECT_NE(page.find("Sound files     - 24 (24 partial)"), std::string::npos) << page;
    EXPECT_NE(page.find(">http://h/&lt;b&gt;&amp;&quot;&#233;&#128512; .flv - 10 bytes of 20 bytes</font>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("http://h/19.mp3 - "), std::string::npos);
    EXPECT_EQ(page.find("http://h/20.mp3"), std::string::npos);
    EXPECT_NE(page.find("<font color=\"#AAAAAA\">and 5 more</font><br>\r\n</body>"), std::string::npos) << page;
    // The page still ends with </body> after the count line, so nothing cut it short.
    EXPECT_EQ(page.substr(page.size() - 7), "</body>");
}

// The SWF player is the view size less 30 each way and must exceed 40: width 70 gives 40 and
// fails, while 71 by 71 gives 41 by 41.
TEST_F(PreviewPagesTest, SwfPageNeedsMoreThanFortyPixelsEachWay) {
    ASSERT_TRUE(doc.WriteBlankPage());
    view.width = 70;
    view.height = 200;
    EXPECT_FALSE(doc.WriteSwfPage(L"/c/a.swf"));
    // A refused SWF page leaves the earlier blank page in the file.
    EXPECT_EQ(Page(), "<body bgcolor=#000000>\r\n</body>");
    view.width = 71;
    view.height = 71;
    ASSERT_TRUE(doc.WriteSwfPage(L"/c/a.swf"));
    EXPECT_NE(Page().find("width=\"41\" height=\"41\""), std::string::npos);
    // The FLV page has no lower bound.
    view.height = 20;
    ASSERT_TRUE(doc.WriteFlvPage(L""));
    // The FLV player height is the view height less 30 with no check, so 20 gives -10.
    EXPECT_NE(Page().find("height=\"-10\""), std::string::npos);
    EXPECT_NE(Page().find("file=\" />"), std::string::npos);  // failed extraction: empty path
}

// Paths go into attributes HTML-escaped (& " < > become entities), so neither the file name nor
// the program folder can close the attribute or add a tag.
TEST_F(PreviewPagesTest, InsertedPathsCannotBreakOutOfTheirAttribute) {
    ASSERT_TRUE(doc.WriteSwfPage(L"/c/a b&c\"><script>x</script>.swf"));
    const std::string page = Page();
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("data=\"/c/a b&amp;c&quot;&gt;&lt;script&gt;x&lt;/script&gt;.swf\""), std::string::npos);
    doc.m_programFolder = L"/opt/v\"x";
    ASSERT_TRUE(doc.WriteSoundPage(L"/s.mp3"));
    EXPECT_NE(Page().find("data=\"/opt/v&quot;x/player.swf\""), std::string::npos);
}

TEST_F(PreviewPagesTest, VideoPagesNameTheFileByAPaneUrl) {
    ASSERT_TRUE(doc.WriteVideoPage(L"/c/a b#c&d%e\"f\u00e9.mp4"));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<center>\r\n"
              "<video class=\"vantrel-video\" src=\"vantrel://pane/c/a%20b%23c%26d%25e%22f%C3%A9.mp4\"\r\n"
              "width=\"610\" height=\"450\" controls autoplay></video></body>");
    // A failed extraction (no path) or a relative path names no file.
    ASSERT_TRUE(doc.WriteVideoPage(L""));
    EXPECT_NE(Page().find("src=\"\""), std::string::npos);
    ASSERT_TRUE(doc.WriteVideoPage(L"c/x.mp4"));
    EXPECT_NE(Page().find("src=\"\""), std::string::npos);

    ASSERT_TRUE(doc.WriteUnplayablePage(L"MPEG"));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<font color=\"#AAAAAA\">The preview cannot play MPEG video. Save As keeps the file as it is.</font>"
              "</body>");
    // Three video pages and the unplayable page each navigated once.
    EXPECT_EQ(view.Navigations().size(), 4u);
}

// Paths are converted with the current C locale; under C.UTF-8, ü and é come out as their two
// UTF-8 bytes each.
TEST_F(PreviewPagesTest, PathsAreWrittenInTheLocaleEncodingOrNotAtAll) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C.UTF-8");
    ASSERT_TRUE(doc.WriteSoundPage(L"/m\u00fcsik/\u00e9.mp3"));
    EXPECT_NE(Page().find("soundFile=/m\xc3\xbcsik/\xc3\xa9.mp3\""), std::string::npos);

    // The C locale cannot represent the path: the page stops before it and
    // the view is not sent to it.
    std::setlocale(LC_ALL, "C");
    const std::size_t shown = view.Navigations().size();
    // Under C, conversion fails at ü. The write returns false, the page keeps what came before the
    // path, and no navigation is recorded.
    EXPECT_FALSE(doc.WriteSoundPage(L"/m\u00fcsik.mp3"));
    EXPECT_EQ(view.Navigations().size(), shown);
    const std::string partial = Page();
    EXPECT_EQ(partial.substr(partial.size() - 12), "soundFile=/m");
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace

// Every listed media type gets a page: the engine's own video or audio
// element for the types it plays, naming the file by a pane URL.
TEST_F(PreviewPagesTest, EachMediaTypeGetsThePageOfItsElement) {
    using Player = CPreviewPages::Player;
    // element holds a fragment expected on the page, or null for types that get no preview.
    struct Case {
        std::int32_t type;
        Player player;
        const char* element;  // the start of the page's player element
    };
    const Case cases[] = {
        {CT_FLV, Player::FlashVideo, "<object\r\ntype=\"application/x-shockwave-flash\" data=\"/opt/vantrel/uppod.swf\""},
        {CT_SWF, Player::Swf, "<object\r\ntype=\"application/x-shockwave-flash\" data=\"/c/f\""},
        {CT_MP3, Player::FlashSound, "data=\"/opt/vantrel/player.swf\""},
        {CT_WAV, Player::FlashSound, "data=\"/opt/vantrel/player.swf\""},
        {CT_MP4, Player::Video, "<video class=\"vantrel-video\" src=\"vantrel://pane/c/f\""},
        {CT_WEBM, Player::Video, "<video class=\"vantrel-video\" src=\"vantrel://pane/c/f\""},
        {CT_OGV, Player::Video, "<video class=\"vantrel-video\" src=\"vantrel://pane/c/f\""},
        {CT_MOV, Player::Video, "<video class=\"vantrel-video\" src=\"vantrel://pane/c/f\""},
        {CT_MKV, Player::Video, "<video class=\"vantrel-video\" src=\"vantrel://pane/c/f\""},
        {CT_M4A, Player::Audio, "<audio class=\"vantrel-audio\" src=\"vantrel://pane/c/f\""},
        {CT_WEBA, Player::Audio, "<audio class=\"vantrel-audio\" src=\"vantrel://pane/c/f\""},
        {CT_OGG, Player::Audio, "<audio class=\"vantrel-audio\" src=\"vantrel://pane/c/f\""},
        {CT_AAC, Player::Audio, "<audio class=\"vantrel-audio\" src=\"vantrel://pane/c/f\""},
        {CT_FLAC, Player::Audio, "<audio class=\"vantrel-audio\" src=\"vantrel://pane/c/f\""},
        // Played only once converted; a conversion that failed says so.
        {CT_MPEG, Player::Unplayable, "The preview cannot play MPEG video."},
        {CT_WMV, Player::Unplayable, "The preview cannot play WMV video."},
        {CT_MPEGTS, Player::Unplayable, "The preview cannot play MPEG-TS video."},
        {CT_HTML, Player::None, nullptr},
        {CT_JPEG, Player::None, nullptr},
        {CT_UNKNOWN, Player::None, nullptr},
    };
    // PlayerFor maps a content type to a player; ShowPreviewOf is then checked to write the
    // matching page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(CPreviewPages::PlayerFor(c.type), c.player);
        // Through the document's own choice of page.
        ASSERT_TRUE(doc.WriteBlankPage());
        doc.ShowPreviewOf(c.type, L"/c/f");
        const std::string page = Page();
        if (!c.element) {
            EXPECT_EQ(page, "<body bgcolor=#000000>\r\n</body>");  // left as it was
            continue;
        }
        EXPECT_NE(page.find(c.element), std::string::npos) << page;
        if (c.player == Player::Video || c.player == Player::Audio)
            EXPECT_NE(page.find("controls autoplay></"), std::string::npos) << page;
        // No page of one kind carries the other's element.
        EXPECT_EQ(page.find(c.player == Player::Video ? "<audio" : "<video"), std::string::npos) << page;
    }
}

// Audio pages use the same pane URL encoding at a fixed 400px width. The converting page clamps
// its percentage, so 250 shows 100%.
TEST_F(PreviewPagesTest, SoundConvertingAndUnplayableSoundPagesByteForByte) {
    ASSERT_TRUE(doc.WriteAudioPage(L"/c/a b\".flac"));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<center>\r\n"
              "<audio class=\"vantrel-audio\" src=\"vantrel://pane/c/a%20b%22.flac\"\r\n"
              "style=\"width:400px\" controls autoplay></audio></body>");
    ASSERT_TRUE(doc.WriteConvertingPage(40));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<font color=\"#00FF00\">Converting for the preview... 40%</font></body>");
    ASSERT_TRUE(doc.WriteConvertingPage(250));
    EXPECT_NE(Page().find("preview... 100%<"), std::string::npos);
    ASSERT_TRUE(doc.WriteUnplayableSoundPage(L"WMA"));
    EXPECT_EQ(Page(),
              "<body bgcolor=#000000>\r\n"
              "<font color=\"#AAAAAA\">The preview cannot play WMA sound. Save As keeps the file as it is.</font>"
              "</body>");
}
