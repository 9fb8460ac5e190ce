/*
 * Runs a whole document scan through CVantrelDoc::StartOperaScan over an index written by
 * OperaIndexWriter, in a fake home with an in-memory profile. It then checks how entries land in
 * the video, sound and SWF lists, the preview page and the current cache id. StartOperaScan(true)
 * lists every usable entry, while StartOperaScan(false) keeps only those newer than the previous
 * scan. WaitForScan must follow each start before the lists are read.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/VantrelDoc.h"
#include "support/OperaIndexWriter.h"
#include "support/TestSupport.h"

namespace {

using testing_support::OperaIndexWriter;

TEST(OperaScan, DocumentScanFillsTheListsAndNamesOpera) {
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    testing_support::TempDir cacheDir;

    // Builds one index entry from URL, MIME type, cache-relative file name and time; other fields
    // keep the writer's defaults.
    auto entry = [](const std::string& url, const std::string& mime, const std::string& file, std::uint64_t time) {
        OperaIndexWriter::UrlEntry e;
        e.url = url;
        e.mimeType = mime;
        e.fileName = file;
        e.time = time;
        return e;
    };
    // Entries an hour ahead stay newer than any scan this test runs.
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
    OperaIndexWriter index;
    // Of six entries, the page and the entry whose file name climbs out of the cache are not
    // listed. The SWF is typed by its URL despite text/plain, and the entry with time 1000 is
    // listed on a full scan only.
    index.Url(entry("http://v.example/clip.flv", "video/x-flv", "g_0001\\opr00001.tmp", now))
        .Url(entry("http://v.example/song", "audio/mpeg", "g_0001\\opr00002.tmp", now))
        .Url(entry("http://v.example/game.swf", "text/plain", "g_0002\\opr00003.tmp", now))  // typed by URL
        .Url(entry("http://v.example/old.mp4", "video/mp4", "g_0002\\opr00004.tmp", 1000))    // old, still listed
        .Url(entry("http://v.example/page.html", "text/html", "g_0002\\opr00005.tmp", now))  // not media
        .Url(entry("http://v.example/key.flv", "video/x-flv", "..\\..\\.ssh\\id_rsa", now)); // leaves the cache
    index.WriteTo(cacheDir.path());

    CVantrelDoc doc(profile);
    doc.m_operaCache.SetCacheFolder(cacheDir.wpath());
    doc.StartOperaScan(true);
    doc.WaitForScan();

    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::Opera);
    ASSERT_EQ(doc.m_videoList.Size(), 2u);
    ASSERT_EQ(doc.m_soundList.Size(), 1u);
    ASSERT_EQ(doc.m_swfList.Size(), 1u);
    EXPECT_EQ(doc.m_videoList.Items()[0]->GetEntry()->m_url, L"http://v.example/clip.flv");
    EXPECT_EQ(doc.m_videoList.Items()[1]->GetEntry()->m_url, L"http://v.example/old.mp4");
    EXPECT_EQ(doc.m_soundList.Items()[0]->GetEntry()->m_url, L"http://v.example/song");
    EXPECT_EQ(doc.m_swfList.Items()[0]->GetEntry()->m_type, CT_SWF);
    EXPECT_EQ(doc.m_operaCache.GetLocalPath(*doc.m_videoList.Items()[0]->GetEntry()),
              cacheDir.wpath() + L"/g_0001/opr00001.tmp");

    // The preview page names the cache and the video count, in the padded form the document
    // writes.
    const std::string page = testing_support::ReadFileBytes(testing_support::Narrow(doc.m_previewPath));
    EXPECT_NE(page.find("Opera"), std::string::npos) << page;
    EXPECT_NE(page.find("Video files      - 2"), std::string::npos) << page;

    // A second scan that only takes new entries leaves out the old one.
    doc.StartOperaScan(false);
    doc.WaitForScan();
    ASSERT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_EQ(doc.m_videoList.Items()[0]->GetEntry()->m_url, L"http://v.example/clip.flv");
    EXPECT_EQ(doc.m_soundList.Size(), 1u);
    EXPECT_EQ(doc.m_swfList.Size(), 1u);
}

}  // namespace

namespace {

// An index the scan cannot read ends the automatic scan as a reader that
// cannot be opened does: nothing listed, the scan counted as done.
TEST(OperaScan, AnUnreadableIndexGivesAnEmptyScanThatCountsAndSaysSo) {
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    testing_support::TempDir cacheDir;
    OperaIndexWriter index;
    index.Url({.url = "http://v.example/clip.flv"});
    index.WriteTo(cacheDir.path());

    CVantrelDoc doc(profile);
    doc.m_operaCache.SetCacheFolder(cacheDir.wpath());
    doc.StartOperaScan(true);
    doc.WaitForScan();
    // A readable index comes first, so the empty result later comes from the failure and not from
    // an empty cache.
    EXPECT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_FALSE(doc.m_operaCache.CacheUnreadable());

    // A folder in place of the index file makes the index unreadable while the cache folder itself
    // stays.
    std::remove(cacheDir.Sub("dcache4.url").c_str());
    testing_support::MakeFolders(cacheDir.Sub("dcache4.url"));
    const std::int64_t start = static_cast<std::int64_t>(std::time(nullptr));
    doc.StartOperaScan(false);
    doc.WaitForScan();
    EXPECT_TRUE(doc.m_operaCache.CacheUnreadable());
    EXPECT_EQ(doc.m_videoList.Size(), 0u);
    // The failed scan still counts: the last-modified time moves to at least its start, and the
    // page shows no file counts.
    EXPECT_GE(doc.m_operaLastModifiedTime, start);
    const std::string page = testing_support::ReadFileBytes(testing_support::Narrow(doc.m_previewPath));
    EXPECT_EQ(page.find("files"), std::string::npos) << page;
}

}  // namespace
