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
    void MakeFirefoxDefault() { FirefoxCacheWriter().WriteTo(FirefoxDefault() + "/Cache"); }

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

TEST_F(ApplyCacheFoldersTest, MissingConfiguredFoldersGiveWayToTheReadersOwn) {
    profile.SetRaw(L"Options", L"MozillaCachePath", L"/no/such/folder");
    profile.SetRaw(L"Options", L"OperaCachePath", L"/no/such/opera");
    MakeFirefoxDefault();
    MakeFolders(home.dir().Sub(".opera/cache"));
    {
        CVantrelDoc doc(profile, L"");
        EXPECT_EQ(doc.m_settings.m_mozillaCachePath, Wide(FirefoxDefault()));
        EXPECT_EQ(doc.m_mozillaCache.GetCacheFolder(), Wide(FirefoxDefault()));
        EXPECT_EQ(doc.m_settings.m_operaCachePath, Wide(home.dir().Sub(".opera/cache")));
    }
    // Saved when the document goes.
    EXPECT_EQ(profile.Raw(L"Options", L"MozillaCachePath"), Wide(FirefoxDefault()));
}

TEST_F(ApplyCacheFoldersTest, AReaderThatCannotOpenLeavesItsSettingAlone) {
    profile.SetRaw(L"Options", L"MozillaCachePath", L"/no/such/folder");
    profile.SetRaw(L"Options", L"OperaCachePath", L"/no/such/opera");
    CVantrelDoc doc(profile, L"");  // no Firefox cache anywhere, no Opera default
    EXPECT_EQ(doc.m_settings.m_mozillaCachePath, L"/no/such/folder");
    EXPECT_EQ(doc.m_settings.m_operaCachePath, L"");  // Opera always opens: its empty default is taken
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
