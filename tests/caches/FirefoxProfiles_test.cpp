/*
 * Tests how the default Firefox profile is chosen from the text of profiles.ini, and how its cache
 * folder is found under a fake home. The parser takes an Install section's Default first, then a
 * profile marked Default=1, then a lone profile, and gives none when no choice can be made. The
 * folder search reads the XDG config profiles.ini before the legacy one, places a relative profile
 * under the cache root, and otherwise falls back to the first profile folder there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "caches/firefox/FirefoxProfiles.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

TEST(FirefoxProfiles, TheDefaultProfileOfProfilesIni) {
    struct Case {
        const char* what;
        const char* ini;
        const wchar_t* path;  // null: none
        bool isRelative;
    };
    // An Install Default wins over a Default=1 on another profile, and it is used even when no
    // profile lists it. A profile without IsRelative counts as relative, keys and values are
    // trimmed, and lines starting with ';' or '#' are skipped.
    const Case cases[] = {
        {"the install's default, by its path",
         "[Profile1]\nName=work\nIsRelative=1\nPath=x1.work\nDefault=1\n\n"
         "[Profile0]\nName=default-esr\nIsRelative=1\nPath=ab12cd.default-esr\n\n"
         "[Install3B6073811A6ABF12]\nDefault=ab12cd.default-esr\nLocked=1\n\n[General]\nVersion=2\n",
         L"ab12cd.default-esr", true},
        {"the install's default is an absolute profile",
         "[Profile0]\nName=p\nIsRelative=0\nPath=/data/ff/p\n[InstallABC]\nDefault=/data/ff/p\n", L"/data/ff/p",
         false},
        {"the install's default names a folder no profile lists", "[InstallABC]\nDefault=/elsewhere/p\n",
         L"/elsewhere/p", false},
        {"else the profile marked Default=1",
         "[Profile0]\nName=a\nIsRelative=1\nPath=a.a\n\n[Profile1]\nName=b\nIsRelative=1\nPath=b.b\nDefault=1\n",
         L"b.b", true},
        {"else the only profile", "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=a\nPath=only.one\n",
         L"only.one", true},
        {"IsRelative=0 is a full path", "[Profile0]\nName=a\nIsRelative=0\nPath=/home/u/ff\n", L"/home/u/ff", false},
        {"CR LF, blanks and comments", "; made by hand\r\n[Profile0]\r\n Path = sp.ace \r\n# end\r\n", L"sp.ace", true},
        {"two profiles and no default", "[Profile0]\nPath=a.a\n[Profile1]\nPath=b.b\n", nullptr, false},
        {"a profile without a path is none", "[Profile0]\nName=a\nDefault=1\n", nullptr, false},
        {"empty", "", nullptr, false},
        {"garbage", "\x01\x02[[[=\n=]]\n[Profile", nullptr, false},
    };
    // A case with no path expects no profile; isRelative is compared only when a profile is found.
    for (const Case& c : cases) {
        const auto profile = CFirefoxProfiles::DefaultProfile(c.ini);
        if (!c.path) {
            EXPECT_FALSE(profile) << c.what;
            continue;
        }
        ASSERT_TRUE(profile) << c.what;
        EXPECT_EQ(profile->path, c.path) << c.what;
        EXPECT_EQ(profile->isRelative, c.isRelative) << c.what;
    }
}

// The cache root and the XDG root sit under the fake home's cache and config folders, and the
// legacy root sits directly in the home folder.
class FirefoxProfilesHome : public ::testing::Test {
protected:
    std::string CacheRoot() { return home.cache() + "/mozilla/firefox"; }
    std::string XdgRoot() { return home.config() + "/mozilla/firefox"; }
    std::string LegacyRoot() { return home.dir().Sub(".mozilla/firefox"); }
    // Writes one profile marked Default=1, so it is chosen without any Install section.
    static std::string Ini(const std::string& path, bool relative = true) {
        return "[Profile0]\nName=default\nIsRelative=" + std::string(relative ? "1" : "0") + "\nPath=" + path +
               "\nDefault=1\n";
    }
    FakeHome home;
};

TEST_F(FirefoxProfilesHome, TheCacheFolderOfTheDefaultProfile) {
    EXPECT_EQ(CFirefoxProfiles::FindDefaultCacheFolder(), L"");  // no Firefox at all

    // Without profiles.ini: the first profile folder of the cache root.
    MakeFolders(CacheRoot() + "/only.default");
    EXPECT_EQ(CFirefoxProfiles::FindDefaultCacheFolder(), Wide(CacheRoot() + "/only.default"));

    // A profiles.ini that names no profile changes nothing.
    WriteFileBytes(LegacyRoot() + "/profiles.ini", "[General]\nVersion=2\n");
    EXPECT_EQ(CFirefoxProfiles::FindDefaultCacheFolder(), Wide(CacheRoot() + "/only.default"));

    // Older Firefox: ~/.mozilla/firefox; its cache is in the cache root all the same.
    WriteFileBytes(LegacyRoot() + "/profiles.ini", Ini("old1.default"));
    // The legacy profiles.ini is used while no XDG one exists, and its relative path still
    // resolves under the cache root, not under the legacy folder.
    EXPECT_EQ(CFirefoxProfiles::FindDefaultCacheFolder(), Wide(CacheRoot() + "/old1.default"));

    // Firefox of today: the XDG config folder comes first.
    WriteFileBytes(XdgRoot() + "/profiles.ini", Ini("new2.default-esr"));
    EXPECT_EQ(CFirefoxProfiles::FindDefaultCacheFolder(), Wide(CacheRoot() + "/new2.default-esr"));

    // A profile elsewhere keeps its cache in the profile folder itself.
    WriteFileBytes(XdgRoot() + "/profiles.ini", Ini(home.dir().Sub("elsewhere/p"), false));
    // An absolute profile path comes back unchanged as the cache folder.
    EXPECT_EQ(CFirefoxProfiles::FindDefaultCacheFolder(), Wide(home.dir().Sub("elsewhere/p")));
}

TEST_F(FirefoxProfilesHome, AProfilesIniThatIsNoFileIsPassedOver) {
    MakeFolders(CacheRoot() + "/only.default");
    MakeFolders(XdgRoot() + "/profiles.ini");  // a folder of that name
    MakeFolders(LegacyRoot());
    // Both the folder and the FIFO are passed over without a read, and the search falls back to
    // the only profile folder in the cache root.
    ASSERT_EQ(::mkfifo((LegacyRoot() + "/profiles.ini").c_str(), 0600), 0);  // would block a plain open
    EXPECT_EQ(CFirefoxProfiles::FindDefaultCacheFolder(), Wide(CacheRoot() + "/only.default"));
}

}  // namespace
