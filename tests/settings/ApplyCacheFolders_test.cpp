#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/VantrelDoc.h"
#include "support/FirefoxCacheWriter.h"
#include "support/ScanDoc.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

class ApplyCacheFoldersTest : public ::testing::Test {
protected:
    // The default profile's cache folder, which holds its Cache.
    std::string FirefoxDefault() { return home.cache() + "/mozilla/firefox/abc.default"; }
    // With one video, so that a scan shows whether it read this cache.
    void MakeFirefoxDefault() {
        FirefoxCacheWriter w;
        w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLV"});
        w.WriteTo(FirefoxDefault() + "/Cache");
    }

    FakeHome home;
    MemoryProfile profile;
};

TEST_F(ApplyCacheFoldersTest, ConfiguredFoldersThatExistAreUsed) {
    TempDir firefox, opera;
    profile.SetRaw(L"Options", L"MozillaCachePath", firefox.wpath());
    profile.SetRaw(L"Options", L"OperaCachePath", opera.wpath());
    MakeFirefoxDefault();  // the reader can be opened (in its default folder)
    CVantrelDoc doc(profile, L"");
    EXPECT_EQ(doc.m_mozillaCache.GetCacheFolder(), firefox.wpath());
    EXPECT_EQ(doc.m_operaCache.GetCacheFolder(), opera.wpath());
    EXPECT_EQ(doc.m_settings.m_mozillaCachePath, firefox.wpath());
}

TEST_F(ApplyCacheFoldersTest, AConfiguredFolderIsUsedWhateverTheDefaultFolderHolds) {
    TempDir firefox;
    profile.SetRaw(L"Options", L"MozillaCachePath", firefox.wpath());
    {
        CVantrelDoc doc(profile, L"");  // no default Firefox cache at all
        EXPECT_EQ(doc.m_mozillaCache.GetCacheFolder(), firefox.wpath());
        EXPECT_EQ(doc.m_settings.m_mozillaCachePath, firefox.wpath());
    }
    // A default cache that cannot be read changes nothing either.
    MakeFolders(FirefoxDefault() + "/Cache/_CACHE_MAP_");
    CVantrelDoc doc(profile, L"");
    EXPECT_EQ(doc.m_mozillaCache.GetCacheFolder(), firefox.wpath());
}

// A folder that is gone gives way to the folders found as at first start:
// for Firefox every profile of the family, which the empty setting stands
// for; for Opera its own folder.
TEST_F(ApplyCacheFoldersTest, MissingConfiguredFoldersGiveWayToTheReadersOwn) {
    profile.SetRaw(L"Options", L"MozillaCachePath", L"/no/such/folder");
    profile.SetRaw(L"Options", L"OperaCachePath", L"/no/such/opera");
    MakeFirefoxDefault();
    MakeFolders(home.dir().Sub(".opera/cache"));
    {
        CVantrelDoc doc(profile, L"");
        EXPECT_EQ(doc.m_settings.m_mozillaCachePath, L"");
        EXPECT_EQ(&doc.Reader(CacheId::Mozilla), doc.BrowsersOf(CacheId::Mozilla));
        EXPECT_EQ(doc.m_settings.m_operaCachePath, Wide(home.dir().Sub(".opera/cache")));
        doc.StartMozillaScan();
        doc.WaitForScan();
        EXPECT_EQ(doc.m_videoList.Size(), 1u);
    }
    // Saved when the document goes.
    EXPECT_EQ(profile.Raw(L"Options", L"MozillaCachePath"), L"");
}

TEST_F(ApplyCacheFoldersTest, WithNoCacheAnywhereTheSettingsStandForTheDefaults) {
    profile.SetRaw(L"Options", L"MozillaCachePath", L"/no/such/folder");
    profile.SetRaw(L"Options", L"OperaCachePath", L"/no/such/opera");
    CVantrelDoc doc(profile, L"");  // no Firefox cache anywhere, no Opera default
    EXPECT_EQ(doc.m_settings.m_mozillaCachePath, L"");
    EXPECT_EQ(doc.m_settings.m_operaCachePath, L"");  // Opera always opens: its empty default is taken
}

// A setting cleared after a wrong folder finds the caches again at once,
// without a restart: the wrong folder is not what the readers keep.
TEST_F(ApplyCacheFoldersTest, AClearedSettingFindsTheDefaultCachesAgainAtOnce) {
    MakeFirefoxDefault();
    TempDir wrong, wrongOpera;
    const std::string opera = home.dir().Sub(".opera/cache");
    MakeFolders(opera);
    CVantrelDoc doc(profile, L"");
    doc.m_settings.m_mozillaCachePath = wrong.wpath();
    doc.m_settings.m_operaCachePath = wrongOpera.wpath();
    doc.ApplyCacheFolders();
    doc.StartMozillaScan();
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 0u);
    EXPECT_EQ(doc.m_operaCache.GetCacheFolder(), wrongOpera.wpath());

    doc.m_settings.m_mozillaCachePath.clear();
    doc.m_settings.m_operaCachePath.clear();
    doc.ApplyCacheFolders();
    EXPECT_EQ(doc.m_operaCache.GetCacheFolder(), Wide(opera));
    EXPECT_EQ(doc.m_settings.m_operaCachePath, Wide(opera));
    doc.StartMozillaScan();
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 1u);
}

TEST_F(ApplyCacheFoldersTest, WaitsForARunningScanBeforeTouchingTheReaders) {
    // Options can be confirmed while a browser's close has started a scan.
    ScanDoc doc(profile);
    doc.ie.onRead = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    doc.StartIEScan(true);
    ASSERT_TRUE(doc.IsScanRunning());
    doc.ApplyCacheFolders();
    EXPECT_FALSE(doc.IsScanRunning());
    EXPECT_EQ(doc.ie.closeCount, doc.ie.openCount);  // the scan had finished with its reader
}

}  // namespace
