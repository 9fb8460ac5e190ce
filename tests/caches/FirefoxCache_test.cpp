/*
 * Tests the Firefox cache reader against small caches that the test writers put into a temporary
 * profile folder. They check which folders count as a profile's old Cache or its cache2, how
 * entries from both caches are listed together and each copied through the reader of the cache it
 * came from, and how the document scans the default profile named in profiles.ini. The reading
 * tests open, load and close a reader in that order before looking at its entries.
 */
#include <gtest/gtest.h>

#include "caches/firefox/FirefoxCache.h"
#include "core/VantrelDoc.h"
#include "support/FirefoxCache2Writer.h"
#include "support/FirefoxCacheWriter.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

class FirefoxCacheTest : public ::testing::Test {
protected:
    // A profile's cache folder with the old Cache, the cache2, or both.
    std::string Profile() const { return dir.Sub("profile"); }
    // The one old-cache entry keeps its data in block file 2, which is why its local path later is
    // the shared _CACHE_002_ file rather than a file of its own.
    void WriteOldCache() {
        FirefoxCacheWriter w;
        w.Add({.hash = 0x11111111, .url = "http://old.example/a.flv", .mime = "video/x-flv", .data = "FLV-OLD",
               .dataFile = 2});
        w.WriteTo(Profile() + "/Cache");
    }
    // The WebM entry answered with status 206, and it is still listed below, so a partial response
    // is not dropped.
    void WriteCache2() {
        FirefoxCache2Writer w;
        w.Add({.url = "http://new.example/b.webm", .mime = "video/webm", .data = "WEBM-NEW", .status = 206});
        w.Add({.url = "http://new.example/c.ogg", .mime = "audio/ogg", .data = "OggS"});
        w.WriteTo(Profile() + "/cache2");
    }
    // Matches the URL exactly and returns null when no entry has it, which the callers check with
    // ASSERT before using the result.
    const CCacheElement* Find(const CCacheBrowser& cache, const std::wstring& url) {
        for (const auto& e : cache.GetEntries())
            if (e->m_url == url) return e.get();
        return nullptr;
    }

    TempDir dir;
};

// FindCaches reports each cache it finds as a path, or as an empty string when that cache is
// absent; Any is false only when both are empty.
TEST_F(FirefoxCacheTest, AFirefoxFolderMayBeTheProfilesCacheFolderItsCache2OrItsCache) {
    const std::wstring profile = Wide(Profile());
    EXPECT_FALSE(CFirefoxCache::FindCaches(profile).Any());
    EXPECT_FALSE(CFirefoxCache::FindCaches(L"").Any());
    MakeFolders(Profile() + "/Cache");  // a Cache folder without its map is no cache
    EXPECT_FALSE(CFirefoxCache::FindCaches(profile).Any());

    WriteCache2();
    auto caches = CFirefoxCache::FindCaches(profile);
    EXPECT_EQ(caches.cache, L"");
    EXPECT_EQ(caches.cache2, profile + L"/cache2");
    WriteOldCache();
    caches = CFirefoxCache::FindCaches(profile);
    EXPECT_EQ(caches.cache, profile + L"/Cache");
    EXPECT_EQ(caches.cache2, profile + L"/cache2");

    // Named directly, the cache2 folder is taken alone: the Cache beside it is not looked for,
    // even though it exists now.
    caches = CFirefoxCache::FindCaches(profile + L"/cache2");
    EXPECT_EQ(caches.cache, L"");
    EXPECT_EQ(caches.cache2, profile + L"/cache2");
    caches = CFirefoxCache::FindCaches(profile + L"/Cache");
    EXPECT_EQ(caches.cache, profile + L"/Cache");
    EXPECT_EQ(caches.cache2, L"");
}

TEST_F(FirefoxCacheTest, ReadsBothCachesAndCopiesEachEntryThroughItsOwnReader) {
    WriteOldCache();
    WriteCache2();
    CFirefoxCache cache;
    cache.SetCacheFolder(Wide(Profile()));
    ASSERT_TRUE(cache.SafeOpen());
    EXPECT_TRUE(cache.IsOpen());
    cache.LoadEntries();
    cache.Close();
    EXPECT_FALSE(cache.IsOpen());
    ASSERT_EQ(cache.GetEntries().size(), 3u);
    // The indices run 0, 1, 2 across both caches, so numbering goes on from one cache into the
    // other instead of starting again.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(cache.GetEntries()[i]->m_index, i);

    const CCacheElement* old = Find(cache, L"http://old.example/a.flv");
    const CCacheElement* webm = Find(cache, L"http://new.example/b.webm");
    const CCacheElement* ogg = Find(cache, L"http://new.example/c.ogg");
    ASSERT_TRUE(old && webm && ogg);
    EXPECT_EQ(old->m_type, CT_FLV);
    EXPECT_EQ(webm->m_type, CT_WEBM);
    EXPECT_EQ(ogg->m_type, CT_OGG);
    EXPECT_EQ(cache.GetLocalPath(*old), Wide(Profile() + "/Cache/_CACHE_002_"));
    EXPECT_EQ(cache.GetLocalPath(*webm), Wide(Profile() + "/cache2/") + webm->m_localFile);
    // Both entries need extraction, so a caller cannot take the bytes at the local path as they
    // stand.
    EXPECT_TRUE(cache.NeedsExtraction(*old));
    EXPECT_TRUE(cache.NeedsExtraction(*webm));

    const std::pair<const CCacheElement*, std::string> copies[] = {{old, "FLV-OLD"}, {webm, "WEBM-NEW"}, {ogg, "OggS"}};
    // Every copy goes to the same target and must hold only that entry's data; the cache is
    // already closed, and it is still closed after the copies.
    for (const auto& [entry, bytes] : copies) {
        const std::string target = dir.Sub("out");
        ASSERT_TRUE(cache.SafeCopyEntry(Wide(target), *entry)) << Narrow(entry->m_url);
        EXPECT_EQ(ReadFileBytes(target), bytes);
    }
    EXPECT_FALSE(cache.IsOpen());
}

// With _CACHE_003_ gone the old cache cannot be opened, but the two cache2 entries are still
// listed and CacheUnreadable stays false. Pointed at the broken Cache alone, nothing opens and
// CacheUnreadable becomes true.
TEST_F(FirefoxCacheTest, ACacheThatCannotBeOpenedDoesNotHideTheOther) {
    WriteOldCache();
    WriteCache2();
    platform::RemoveFile(Wide(Profile() + "/Cache/_CACHE_003_"));
    CFirefoxCache cache;
    cache.SetCacheFolder(Wide(Profile()));
    ASSERT_TRUE(cache.SafeOpen());
    cache.LoadEntries();
    cache.Close();
    EXPECT_EQ(cache.GetEntries().size(), 2u);
    EXPECT_FALSE(cache.CacheUnreadable());

    CFirefoxCache none;
    none.SetCacheFolder(Wide(Profile() + "/Cache"));
    EXPECT_FALSE(none.SafeOpen());
    EXPECT_FALSE(none.IsOpen());
    EXPECT_TRUE(none.CacheUnreadable());
}

// The Install section's Default names the profile by its folder, and its cache2 sits under the
// cache root in a folder of the same name; the other profile's empty cache2 is not read. Four of
// the five entries are listed: two as video, one as sound and one as SWF.
TEST_F(FirefoxCacheTest, TheDocumentScansTheDefaultProfilesCache2) {
    FakeHome home;
    WriteFileBytes(home.config() + "/mozilla/firefox/profiles.ini",
                   "[Install4F96D1932A9F858E]\nDefault=k3.default-esr\n\n"
                   "[Profile0]\nName=default-esr\nIsRelative=1\nPath=k3.default-esr\n");
    const std::string profile = home.cache() + "/mozilla/firefox/k3.default-esr";
    MakeFolders(home.cache() + "/mozilla/firefox/aaa.other/cache2/entries");  // another profile's cache
    FirefoxCache2Writer w;
    w.Add({.url = "http://v.example/clip.mp4", .mime = "video/mp4", .data = "MP4-BYTES", .status = 206});
    w.Add({.url = "http://v.example/song.m4a", .mime = "audio/mp4", .data = "M4A"});
    w.Add({.url = "http://v.example/game.swf", .mime = "application/x-shockwave-flash", .data = "FWS"});
    w.Add({.url = "http://v.example/seg-1.ts", .mime = "application/octet-stream", .data = "TS"});
    w.Add({.url = "http://v.example/", .mime = "text/html", .data = "<html>"});
    w.WriteTo(profile + "/cache2");

    MemoryProfile settings;
    CVantrelDoc doc(settings, L"");
    // No folder named: the profiles that profiles.ini lists are read, and
    // each entry says which it came from.
    EXPECT_EQ(doc.m_settings.m_mozillaCachePath, L"");
    doc.StartMozillaScan();
    doc.WaitForScan();
    ASSERT_EQ(doc.m_videoList.Size(), 2u);
    EXPECT_EQ(doc.m_soundList.Size(), 1u);
    EXPECT_EQ(doc.m_swfList.Size(), 1u);
    EXPECT_EQ(doc.m_soundList.Items()[0]->GetEntry()->m_type, CT_M4A);
    const CVantrelElement* mp4 = nullptr;
    for (const auto& item : doc.m_videoList.Items())
        if (item->GetEntry()->m_type == CT_MP4) mp4 = item.get();
    ASSERT_NE(mp4, nullptr);

    // The preview gets the data extracted into the work folder.
    ASSERT_NE(mp4->GetEntry()->m_source, nullptr);
    EXPECT_EQ(mp4->GetEntry()->m_source->browserName, L"Firefox");
    EXPECT_EQ(mp4->GetEntry()->m_source->profile, L"default-esr");
    // The extracted copy is written into the document's work folder with an .mp4 name and holds
    // exactly the entry's data.
    EXPECT_EQ(doc.Reader(CacheId::Mozilla).ObtainLocalFile(*mp4->GetEntry()), doc.m_tempFolder + L"/1.mp4");
    EXPECT_EQ(ReadFileBytes(Narrow(doc.m_tempFolder + L"/1.mp4")), "MP4-BYTES");
}

}  // namespace
