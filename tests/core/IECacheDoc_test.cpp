// An Internet Explorer scan through the document, over a fixture cache.

#include <gtest/gtest.h>

#include "core/VantrelDoc.h"
#include "support/IndexDatWriter.h"
#include "support/TestSupport.h"

using testing_support::IndexDatWriter;

// Builds an index.dat fixture with one cache directory and six URL entries, each backed by a
// 2048-byte file. It then runs an Internet Explorer scan through the document and waits for it.
TEST(IECacheDoc, ScanOverAFixtureCacheFillsTheListsAndNamesTheBrowser) {
    testing_support::FakeHome home;
    // WINEPREFIX is set to a path inside the fake home, under the test's control.
    testing_support::EnvOverride noPrefix("WINEPREFIX", home.dir().Sub("no-wine"));
    testing_support::MemoryProfile profile;

    const std::string folder = home.dir().Sub("ie/Content.IE5");
    IndexDatWriter writer;
    writer.AddDirectory("ABCD1234");
    const std::uint32_t when = IndexDatWriter::DosDateTime(2012, 3, 4, 5, 6, 8);
    // Each entry's header carries its Content-Type, and its data file is written under ABCD1234.
    auto add = [&](const std::string& url, const std::string& file, const std::string& type, std::uint32_t flags = IndexDatWriter::kNormalEntry) {
        writer.AddUrl({url, file, 0, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n\r\n", flags, 2048, when});
        testing_support::MakeFolders(folder + "/ABCD1234");
        testing_support::WriteFileBytes(folder + "/ABCD1234/" + file, std::string(2048, 'd'));
    };
    add("http://v.example/clip.flv", "clip[1].flv", "video/x-flv");
    add("http://v.example/movie", "movie[1]", "video/mp4");
    add("http://m.example/song.mp3", "song[1].mp3", "audio/mpeg");
    add("http://g.example/game.swf", "game[1].swf", "application/octet-stream");
    add("http://g.example/page.html", "page[1].htm", "text/html");
    add("http://c.example/cookie.flv", "cookie[1].flv", "video/x-flv", IndexDatWriter::kCookieEntry);
    writer.WriteTo(folder);

    CVantrelDoc doc(profile);
    doc.m_ieCache.SetCacheFolder(testing_support::Wide(folder));
    doc.StartIEScan(true);
    doc.WaitForScan();

    // The lists hold two videos (the FLV, plus the video/mp4 URL without an extension), one MP3
    // and one SWF, the SWF found by URL despite its octet-stream type. The HTML page lands in none
    // of them, and neither does the cookie entry, though typed video/x-flv.
    EXPECT_EQ(doc.m_videoList.Size(), 2u);
    EXPECT_EQ(doc.m_soundList.Size(), 1u);
    EXPECT_EQ(doc.m_swfList.Size(), 1u);
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::IE);
    // The preview page written by the scan names the browser.
    const std::string page = testing_support::ReadFileBytes(testing_support::Narrow(doc.m_previewPath));
    EXPECT_NE(page.find("Internet Explorer"), std::string::npos) << page;
}
