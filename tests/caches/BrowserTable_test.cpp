// Looking for the browsers' profiles in a hostile home: what cannot be read,
// what leads out of the home, what two browsers share. Each gives a note
// for its browser, and the others are still found and read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "caches/BrowserCaches.h"
#include "caches/BrowserTable.h"
#include "caches/chromium/ChromiumCache.h"
#include "caches/firefox/FirefoxCache.h"
#include "caches/firefox/FirefoxProfiles.h"
#include "support/FirefoxCache2Writer.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

std::size_t Row(const wchar_t* key) { return *CBrowserTable::Find(key); }

void WriteFirefoxProfile(const std::string& cacheFolder, const std::string& url) {
    FirefoxCache2Writer w;
    w.Add({.url = url, .mime = "video/mp4", .data = "MP4"});
    w.WriteTo(cacheFolder + "/cache2");
}

void WriteChromiumProfile(const std::string& cacheFolder, const std::string& url) {
    SimpleCacheWriter w;
    SimpleCacheWriter::Entry e;
    e.key = SimpleCacheWriter::KeyOf(url);
    e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
    e.body = "DATA";
    e.responseTime = 1700000000;
    w.Add(e);
    w.WriteTo(cacheFolder);
}

std::vector<std::string> Folders(const FoundProfiles& found, const FakeHome& home) {
    std::vector<std::string> folders;
    for (const FoundProfile& p : found.profiles) folders.push_back(Narrow(p.cacheFolder).substr(home.dir().path().size()));
    return folders;
}

bool HasNote(const FoundProfiles& found, const std::string& part) {
    return std::any_of(found.notes.begin(), found.notes.end(),
                       [&](const std::wstring& note) { return Narrow(note).find(part) != std::string::npos; });
}

std::string AllNotes(const FoundProfiles& found) {
    std::string text;
    for (const std::wstring& note : found.notes) text += Narrow(note) + "\n";
    return text;
}

TEST(BrowserTableTest, EveryFirefoxProfileIsListedWithItsName) {
    const std::string ini =
        "[Profile2]\nName=abs\nIsRelative=0\nPath=/somewhere/else\n\n"
        "[Install1]\nDefault=x.one\n\n"
        "[Profile0]\nName=one\nIsRelative=1\nPath=x.one\nDefault=1\n\n"
        "[Profile1]\nIsRelative=1\nPath=y.unnamed\n";
    const auto profiles = CFirefoxProfiles::AllProfiles(ini);
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].name, L"abs");
    EXPECT_FALSE(profiles[0].isRelative);
    EXPECT_EQ(profiles[1].name, L"one");
    EXPECT_EQ(profiles[1].path, L"x.one");
    EXPECT_EQ(profiles[2].name, L"y.unnamed");  // no Name=: its path
    EXPECT_EQ(CFirefoxProfiles::DefaultProfile(ini)->path, L"x.one");
}

// Chromium's profiles in their order: Default, then Profile 2 before
// Profile 10; folders of other names and profiles without a cache are not
// profiles.
TEST(BrowserTableTest, ChromiumProfilesAreFoundInOrder) {
    FakeHome home;
    for (const char* profile : {"Profile 10", "Default", "Profile 2", "System Profile", "Guest Profile"})
        MakeFolders(home.cache() + "/google-chrome/" + profile + "/Cache/Cache_Data");
    MakeFolders(home.cache() + "/google-chrome/Profile 3");  // nothing cached yet
    const FoundProfiles found = CBrowserTable::FindProfiles({Row(L"chrome")});
    EXPECT_EQ(Folders(found, home),
              (std::vector<std::string>{"/cache/google-chrome/Default/Cache/Cache_Data",
                                        "/cache/google-chrome/Profile 2/Cache/Cache_Data",
                                        "/cache/google-chrome/Profile 10/Cache/Cache_Data"}));
    EXPECT_EQ(found.profiles[1].profile, L"Profile 2");
    EXPECT_TRUE(found.notes.empty()) << AllNotes(found);
}

// A snap or flatpak folder that is there but cannot be entered: a note that
// says which and why, and the browser's own folders are still read.
TEST(BrowserTableTest, AnUnreadableSnapOrFlatpakFolderIsNotedAndTheRestRead) {
    const struct {
        const char* folder;  // made unreadable
        const char* key;
    } cases[] = {
        {"snap/firefox", "firefox"},
        {".var/app/org.chromium.Chromium", "chromium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        FakeHome home;
        const std::string own = home.dir().Sub(c.folder);
        const bool firefox = std::string(c.key) == "firefox";
        if (firefox) {
            WriteFileBytes(home.config() + "/mozilla/firefox/profiles.ini", "[Profile0]\nName=main\nIsRelative=1\nPath=m.main\n");
            WriteFirefoxProfile(home.cache() + "/mozilla/firefox/m.main", "http://v.example/a.mp4");
        } else {
            WriteChromiumProfile(home.cache() + "/chromium/Default/Cache/Cache_Data", "http://v.example/a.mp4");
        }
        // A folder that cannot be entered: by its permissions where they
        // hold (not for root), else by a link that leads round in a circle.
        MakeFolders(own.substr(0, own.rfind('/')));
        if (::geteuid() != 0) {
            MakeFolders(own + "/common");
            ASSERT_EQ(::chmod(own.c_str(), 0), 0);
        } else {
            ASSERT_EQ(::symlink(own.c_str(), own.c_str()), 0);
        }
        const std::size_t row = Row(Wide(c.key).c_str());
        const FoundProfiles found = CBrowserTable::FindProfiles({row});
        if (::geteuid() != 0) ::chmod(own.c_str(), 0700);
        EXPECT_TRUE(HasNote(found, "cannot be read")) << AllNotes(found);
        EXPECT_TRUE(HasNote(found, c.folder)) << AllNotes(found);
        ASSERT_EQ(found.profiles.size(), 1u) << AllNotes(found);

        // The scan reads what it found and says what it passed over.
        CBrowserCaches browsers(firefox ? BrowserFamily::Firefox : BrowserFamily::Chromium, [firefox]() -> std::unique_ptr<CCacheBrowser> {
            if (firefox) return std::make_unique<CFirefoxCache>();
            return std::make_unique<CChromiumCache>();
        });
        browsers.SetRows({row});
        ASSERT_TRUE(browsers.SafeOpen());
        browsers.LoadEntries();
        ASSERT_EQ(browsers.GetEntries().size(), 1u);
        EXPECT_EQ(browsers.GetEntries()[0]->m_url, L"http://v.example/a.mp4");
        EXPECT_TRUE(browsers.CacheUnreadable());  // what the folder holds is not listed
        EXPECT_FALSE(browsers.Notes().empty());
    }
}

// profiles.ini naming a profile outside the home, or climbing out of its
// folder; a profile's cache folder that is a link out of the home: each is
// passed over with a note, and the good profile is read.
TEST(BrowserTableTest, ProfilesThatLeadOutOfTheHomeAreNotedAndPassedOver) {
    FakeHome home;
    TempDir elsewhere;  // outside the home
    WriteFirefoxProfile(elsewhere.path(), "http://v.example/elsewhere.mp4");
    WriteFirefoxProfile(elsewhere.Sub("linked"), "http://v.example/linked.mp4");
    const std::string root = home.config() + "/mozilla/firefox";
    WriteFileBytes(root + "/profiles.ini",
                   "[Profile0]\nName=good\nIsRelative=1\nPath=g.good\n\n"
                   "[Profile1]\nName=outside\nIsRelative=0\nPath=" + elsewhere.path() + "\n\n"
                   "[Profile2]\nName=climber\nIsRelative=1\nPath=../../../" + elsewhere.path() + "\n\n"
                   "[Profile3]\nName=linked\nIsRelative=1\nPath=l.linked\n");
    WriteFirefoxProfile(home.cache() + "/mozilla/firefox/g.good", "http://v.example/good.mp4");
    ASSERT_EQ(::symlink(elsewhere.Sub("linked").c_str(), (home.cache() + "/mozilla/firefox/l.linked").c_str()), 0);

    const FoundProfiles found = CBrowserTable::FindProfiles({Row(L"firefox")});
    EXPECT_EQ(Folders(found, home), (std::vector<std::string>{"/cache/mozilla/firefox/g.good"}));
    EXPECT_TRUE(HasNote(found, "Firefox: profile outside: profiles.ini names " + elsewhere.path() +
                                   ", outside your home folder"))
        << AllNotes(found);
    EXPECT_TRUE(HasNote(found, "Firefox: profile climber: profiles.ini names ../")) << AllNotes(found);
    EXPECT_TRUE(HasNote(found, "Firefox: profile linked: " + home.cache() + "/mozilla/firefox/l.linked is a link that leads out"))
        << AllNotes(found);
    EXPECT_EQ(found.notes.size(), 3u) << AllNotes(found);
}

// A link that stays in the home is followed: a user may keep a profile on
// another folder of theirs.
TEST(BrowserTableTest, AProfileLinkedWithinTheHomeIsRead) {
    FakeHome home;
    WriteChromiumProfile(home.dir().Sub("elsewhere/Default/Cache/Cache_Data"), "http://v.example/a.mp4");
    MakeFolders(home.cache());
    ASSERT_EQ(::symlink(home.dir().Sub("elsewhere").c_str(), (home.cache() + "/vivaldi").c_str()), 0);
    const FoundProfiles found = CBrowserTable::FindProfiles({Row(L"vivaldi")});
    EXPECT_EQ(found.profiles.size(), 1u);
    EXPECT_TRUE(found.notes.empty()) << AllNotes(found);
}

// Two browsers whose folders are one (a link from one to the other): read
// once, for the first, and the second says so.
TEST(BrowserTableTest, AFolderTwoBrowsersShareIsReadOnceWithANote) {
    FakeHome home;
    WriteChromiumProfile(home.cache() + "/chromium/Default/Cache/Cache_Data", "http://v.example/shared.mp4");
    WriteChromiumProfile(home.cache() + "/google-chrome/Default/Cache/Cache_Data", "http://v.example/chrome.mp4");
    MakeFolders(home.cache() + "/BraveSoftware");
    ASSERT_EQ(::symlink((home.cache() + "/chromium").c_str(), (home.cache() + "/BraveSoftware/Brave-Browser").c_str()), 0);

    const FoundProfiles found = CBrowserTable::FindProfiles(CBrowserTable::RowsOf(BrowserFamily::Chromium));
    EXPECT_EQ(Folders(found, home), (std::vector<std::string>{"/cache/chromium/Default/Cache/Cache_Data",
                                                              "/cache/google-chrome/Default/Cache/Cache_Data"}));
    EXPECT_TRUE(HasNote(found, "Brave: ")) << AllNotes(found);
    EXPECT_TRUE(HasNote(found, "is also Chromium's cache; read once, as Chromium's")) << AllNotes(found);

    // Each browser alone still reads it as its own.
    EXPECT_EQ(CBrowserTable::FindProfiles({Row(L"brave")}).profiles.size(), 1u);
}

// A profile the system refuses to read is noted and makes the list short;
// the other profiles' entries are listed all the same.
TEST(BrowserTableTest, AProfileThatCannotBeReadLeavesTheOthersListed) {
    FakeHome home;
    WriteChromiumProfile(home.cache() + "/microsoft-edge/Default/Cache/Cache_Data", "http://v.example/good.mp4");
    // A cache folder that cannot be entered: a link in a circle.
    const std::string circle = home.cache() + "/microsoft-edge/Profile 1/Cache/Cache_Data";
    MakeFolders(home.cache() + "/microsoft-edge/Profile 1/Cache");
    ASSERT_EQ(::symlink(circle.c_str(), circle.c_str()), 0);

    CBrowserCaches browsers(BrowserFamily::Chromium, [] { return std::make_unique<CChromiumCache>(); });
    browsers.SetRows({Row(L"edge")});
    ASSERT_TRUE(browsers.SafeOpen());
    browsers.LoadEntries();
    ASSERT_EQ(browsers.GetEntries().size(), 1u);
    EXPECT_TRUE(browsers.CacheUnreadable());
    ASSERT_EQ(browsers.Notes().size(), 1u);
    EXPECT_NE(Narrow(browsers.Notes()[0]).find("Microsoft Edge: profile Profile 1: " + circle + " cannot be read ("),
              std::string::npos)
        << Narrow(browsers.Notes()[0]);
    const CCacheElement& entry = *browsers.GetEntries()[0];
    EXPECT_EQ(entry.m_url, L"http://v.example/good.mp4");
    ASSERT_NE(entry.m_source, nullptr);
    EXPECT_EQ(entry.m_source->browserName, L"Microsoft Edge");
    EXPECT_EQ(entry.m_source->profile, L"Default");
    // Copied out through the reader that found it.
    TempDir out;
    EXPECT_EQ(browsers.SaveEntryAs(entry, Wide(out.Sub("good.mp4")), false), CCacheBrowser::SaveResult::kSaved);
    EXPECT_EQ(ReadFileBytes(out.Sub("good.mp4")), "DATA");
}

}  // namespace
