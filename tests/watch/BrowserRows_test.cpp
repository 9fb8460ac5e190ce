// Every row of the browser table, each in a home of its own: the browser's
// folders where that install keeps them (its own, a snap's, a flatpak's),
// two profiles with a cache of the right format, and a process of its name
// that starts and ends. The close is watched, the scan reads both profiles,
// and every file listed names the browser and its profile.

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <set>

#include "WatchTestSupport.h"
#include "caches/BrowserTable.h"
#include "core/VantrelDoc.h"
#include "support/FirefoxCache2Writer.h"
#include "support/SimpleCacheWriter.h"
#include "support/WebKitCacheWriter.h"
#include "support/TestSupport.h"
#include "watch/VantrelMain.h"

namespace {

using namespace watch_test;
using testing_support::FirefoxCache2Writer;
using testing_support::Narrow;
using testing_support::SimpleCacheWriter;
using testing_support::Wide;

// Where a row keeps its profiles, from the home folder (the test's home has
// its XDG folders at config/ and cache/). Firefox kin: the folder of
// profiles.ini and the cache root; Chromium kin: the cache root of the
// profile folders.
struct Row {
    const char* key;
    const char* process;  // one name its process goes by
    const char* name;     // the name the program gives it
    const char* profiles;
    const char* caches;
};

const Row kRows[] = {
    {"firefox", "firefox", "Firefox", "config/mozilla/firefox", "cache/mozilla/firefox"},
    {"firefox", "firefox-esr", "Firefox", ".mozilla/firefox", "cache/mozilla/firefox"},
    {"firefox", "firefox", "Firefox", "snap/firefox/common/.mozilla/firefox", "snap/firefox/common/.cache/mozilla/firefox"},
    {"firefox", "firefox", "Firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox",
     ".var/app/org.mozilla.firefox/cache/mozilla/firefox"},
    {"librewolf", "librewolf", "LibreWolf", ".librewolf", "cache/librewolf"},
    {"librewolf", "librewolf", "LibreWolf", ".var/app/io.gitlab.librewolf-community/.librewolf",
     ".var/app/io.gitlab.librewolf-community/cache/librewolf"},
    {"waterfox", "waterfox", "Waterfox", ".waterfox", "cache/waterfox"},
    {"floorp", "floorp", "Floorp", ".floorp", "cache/floorp"},
    {"chromium", "chromium", "Chromium", nullptr, "cache/chromium"},
    {"chromium", "chrome", "Chromium", nullptr, "snap/chromium/common/.cache/chromium"},
    {"chromium", "chrome", "Chromium", nullptr, ".var/app/org.chromium.Chromium/cache/chromium"},
    {"chrome", "google-chrome-stable", "Google Chrome", nullptr, "cache/google-chrome"},
    {"chrome-beta", "google-chrome-beta", "Google Chrome Beta", nullptr, "cache/google-chrome-beta"},
    {"chrome-unstable", "google-chrome-unstable", "Google Chrome Dev", nullptr, "cache/google-chrome-unstable"},
    {"brave", "brave", "Brave", nullptr, "cache/BraveSoftware/Brave-Browser"},
    {"brave", "brave", "Brave", nullptr, ".var/app/com.brave.Browser/cache/BraveSoftware/Brave-Browser"},
    {"edge", "msedge", "Microsoft Edge", nullptr, "cache/microsoft-edge"},
    {"edge-beta", "msedge", "Microsoft Edge Beta", nullptr, "cache/microsoft-edge-beta"},
    {"edge-dev", "msedge", "Microsoft Edge Dev", nullptr, "cache/microsoft-edge-dev"},
    {"vivaldi", "vivaldi-bin", "Vivaldi", nullptr, "cache/vivaldi"},
    {"opera-chromium", "opera", "Opera (Chromium)", nullptr, "cache/opera"},
    {"opera-chromium", "opera", "Opera (Chromium)", nullptr, ".var/app/com.opera.Opera/cache/opera"},
    {"yandex", "yandex_browser", "Yandex Browser", nullptr, "cache/yandex-browser"},
    {"epiphany", "epiphany", "GNOME Web", nullptr, "cache/epiphany/WebKitCache"},
    {"epiphany", "epiphany", "GNOME Web", nullptr, ".var/app/org.gnome.Epiphany/cache/epiphany/WebKitCache"},
};

// Two profiles of the row, each with one video whose URL names it.
// Returns the profile names the program should give them.
std::vector<std::string> MakeHome(const testing_support::FakeHome& home, const Row& row) {
    const std::string caches = home.dir().Sub(row.caches);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string install = std::string(row.caches).rfind("snap/", 0) == 0     ? " (snap)"
                                : std::string(row.caches).rfind(".var/", 0) == 0 ? " (flatpak)"
                                                                                  : "";
    if (row.profiles) {
        // profiles.ini with a relative profile and, for the second, its
        // own name.
        testing_support::WriteFileBytes(home.dir().Sub(row.profiles) + "/profiles.ini",
                                        "[General]\nVersion=2\n\n"
                                        "[Profile1]\nName=work\nIsRelative=1\nPath=b2.work\n\n"
                                        "[Profile0]\nName=default-release\nIsRelative=1\nPath=a1.default-release\nDefault=1\n");
        for (const char* folder : {"a1.default-release", "b2.work"}) {
            FirefoxCache2Writer w;
            w.Add({.url = std::string("http://v.example/") + folder + ".mp4", .mime = "video/mp4", .data = "MP4"});
            w.WriteTo(caches + "/" + folder + "/cache2");
        }
        return {"default-release" + install, "work" + install};
    }
    // GNOME Web keeps one WebKit cache per install.
    if (std::string(row.key) == "epiphany") {
        testing_support::WebKitCacheWriter w(caches);
        w.Add({.url = "http://v.example/web.mp4", .mimeType = "video/mp4", .body = "DATA", .time = static_cast<double>(now + 60)});
        return {"Default" + install};
    }
    const bool operaRoot = std::string(row.key) == "opera-chromium";
    std::vector<std::string> names;
    for (const std::string& profile : {std::string(operaRoot ? "" : "Default"), std::string("Profile 1")}) {
        SimpleCacheWriter w;
        SimpleCacheWriter::Entry e;
        e.key = SimpleCacheWriter::KeyOf("http://v.example/" + (profile.empty() ? "root" : profile) + ".mp4");
        e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
        e.body = "DATA";
        e.responseTime = now + 60;
        w.Add(e);
        // Opera kept its one profile in the user-data folder itself.
        w.WriteTo(caches + (profile.empty() ? "" : "/" + profile) + "/Cache/Cache_Data");
        names.push_back((profile.empty() ? "Default" : profile) + install);
    }
    return names;
}

// What each scan's end showed: its browser and the videos' sources.
class ScanRecorder : public IElementsView {
public:
    explicit ScanRecorder(CVantrelDoc& doc) : m_doc(doc) {}
    void FillTree() override {
        std::lock_guard lock(m_lock);
        Scan scan;
        scan.browser = m_doc.GetCurrentBrowser();
        for (const auto& item : m_doc.m_videoList.Items()) {
            const CCacheElement* entry = item->GetEntry();
            scan.sources.insert(entry->m_source ? Narrow(entry->m_source->browserName + L"/" + entry->m_source->profile)
                                                : std::string("?"));
        }
        m_scans.push_back(scan);
    }
    struct Scan {
        std::optional<std::size_t> browser;
        std::set<std::string> sources;
    };
    std::vector<Scan> Scans() {
        std::lock_guard lock(m_lock);
        return m_scans;
    }

private:
    CVantrelDoc& m_doc;
    std::mutex m_lock;
    std::vector<Scan> m_scans;
};

TEST(BrowserRows, EachRowIsWatchedFoundScannedAndNamedWithEveryProfile) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.key) + " in " + row.caches);
        testing_support::FakeHome home;
        testing_support::MemoryProfile settings;
        const std::vector<std::string> profiles = MakeHome(home, row);
        const std::optional<std::size_t> index = CBrowserTable::Find(Wide(row.key));
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(Narrow(std::wstring(CBrowserTable::Rows()[*index].name)), row.name);

        // Found: every profile, by its name.
        const FoundProfiles found = CBrowserTable::FindProfiles({*index});
        ASSERT_EQ(found.profiles.size(), profiles.size());
        EXPECT_TRUE(found.notes.empty()) << Narrow(found.notes.front());

        // Watched: a process of its name comes and goes, and its close
        // scans it.
        CVantrelDoc doc(settings, L"");
        ScanRecorder recorder(doc);
        doc.SetElementsView(&recorder);
        FakeProcesses processes;
        {
            CVantrelMain main;
            main.SetPollInterval(5);
            main.SetProcessWalk(processes.Walk());
            main.SetDocument(&doc);
            ASSERT_TRUE(main.StartWatchers());
            processes.Set({Wide(row.process)});
            ASSERT_TRUE(WaitUntil([&] { return main.Watcher(*index).m_present.load(); }));
            processes.Set({});
            ASSERT_TRUE(WaitUntil([&] {
                for (const auto& scan : recorder.Scans())
                    if (scan.browser == index) return true;
                return false;
            }));
            main.StopWatchers();
            doc.WaitForScan();
            main.SetDocument(nullptr);
        }
        doc.SetElementsView(nullptr);

        // Scanned and named: both profiles' files, each naming the browser
        // and its profile.
        std::set<std::string> expected;
        for (const std::string& profile : profiles) expected.insert(std::string(row.name) + "/" + profile);
        bool seen = false;
        for (const auto& scan : recorder.Scans()) {
            if (scan.browser != index) continue;
            seen = true;
            EXPECT_EQ(scan.sources, expected);
        }
        EXPECT_TRUE(seen);
    }
}

// Each browser is measured against its own last scan: Brave's close does
// not hide what Chrome cached since Chrome's.
TEST(BrowserRows, OneBrowsersScanDoesNotHideWhatAnotherCachedSinceItsOwn) {
    testing_support::FakeHome home;
    testing_support::MemoryProfile settings;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const char* key : {"chrome", "brave"})
        settings.SetRaw(L"Workspace", L"LastModifiedTime." + Wide(key), std::to_wstring(now - 1000));
    auto write = [&](const std::string& folder, const std::string& url) {
        SimpleCacheWriter w;
        SimpleCacheWriter::Entry e;
        e.key = SimpleCacheWriter::KeyOf(url);
        e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
        e.body = "DATA";
        e.responseTime = now - 500;  // after both browsers' last scans
        w.Add(e);
        w.WriteTo(home.cache() + folder + "/Default/Cache/Cache_Data");
    };
    write("/google-chrome", "http://v.example/chrome.mp4");
    write("/BraveSoftware/Brave-Browser", "http://v.example/brave.mp4");

    CVantrelDoc doc(settings, L"");
    doc.StartOrQueueBrowserScan(*CBrowserTable::Find(L"brave"), false);
    doc.WaitForScan();
    ASSERT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_EQ(doc.m_videoList.Items()[0]->GetEntry()->m_url, L"http://v.example/brave.mp4");

    doc.StartOrQueueBrowserScan(*CBrowserTable::Find(L"chrome"), false);
    doc.WaitForScan();
    ASSERT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_EQ(doc.m_videoList.Items()[0]->GetEntry()->m_url, L"http://v.example/chrome.mp4");

    // Once scanned, Chrome's file is no longer new to Chrome.
    doc.StartOrQueueBrowserScan(*CBrowserTable::Find(L"chrome"), false);
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 0u);
    EXPECT_NE(settings.Raw(L"Workspace", L"LastModifiedTime.chrome"), std::to_wstring(now - 1000));
}

// The window keeps each browser's files: a scan for one browser of a family
// leaves the files of its kin listed, and counts as new only its own.
TEST(BrowserRows, KinOfAFamilyKeepTheirFilesAndTheirOwnCounts) {
    testing_support::FakeHome home;
    testing_support::MemoryProfile settings;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const char* key : {"chrome", "brave"})
        settings.SetRaw(L"Workspace", L"LastModifiedTime." + Wide(key), std::to_wstring(now - 1000));
    auto write = [&](const std::string& folder, const std::string& url) {
        SimpleCacheWriter w;
        SimpleCacheWriter::Entry e;
        e.key = SimpleCacheWriter::KeyOf(url);
        e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
        e.body = "DATA";
        e.responseTime = now - 500;
        w.Add(e);
        w.WriteTo(home.cache() + folder + "/Default/Cache/Cache_Data");
    };
    write("/google-chrome", "http://v.example/chrome.mp4");
    write("/BraveSoftware/Brave-Browser", "http://v.example/brave.mp4");
    const std::size_t brave = *CBrowserTable::Find(L"brave"), chrome = *CBrowserTable::Find(L"chrome");
    CVantrelDoc doc(settings, L"");
    auto keptUrls = [&] {
        std::set<std::wstring> urls;
        for (const auto& element : doc.KeptList(CacheId::Chromium, kVideoCategory).Items())
            urls.insert(element->GetEntry()->m_url);
        return urls;
    };
    const std::set<std::wstring> both = {L"http://v.example/brave.mp4", L"http://v.example/chrome.mp4"};
    struct Step {
        std::size_t browser;
        std::size_t fresh, seen;
    };
    // Brave closes, then Chrome, then Brave again: each counts its own file
    // once as new, then as seen; both stay listed throughout.
    for (const Step& step : {Step{brave, 1, 0}, Step{chrome, 1, 0}, Step{brave, 0, 1}}) {
        doc.StartOrQueueBrowserScan(step.browser, false);
        doc.WaitForScan();
        EXPECT_EQ(keptUrls(), both);
        const std::optional<ScanReport> report = doc.LastScanReport();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->browserRow, std::optional<std::size_t>(step.browser));
        EXPECT_EQ(report->FreshTotal(), step.fresh) << Narrow(std::wstring(CBrowserTable::Rows()[step.browser].key));
        EXPECT_EQ(report->SeenTotal(), step.seen) << Narrow(std::wstring(CBrowserTable::Rows()[step.browser].key));
    }
}

// Adding a browser is one row: each key is one browser's, and every row
// has a name, a process to watch and a family's reader.
TEST(BrowserRows, EveryRowIsWhole) {
    std::set<std::wstring> keys;
    for (const BrowserRow& row : CBrowserTable::Rows()) {
        EXPECT_TRUE(keys.insert(std::wstring(row.key)).second) << Narrow(std::wstring(row.key));
        EXPECT_FALSE(row.name.empty());
        EXPECT_FALSE(row.processes.empty()) << Narrow(std::wstring(row.key));
        for (std::wstring_view process : row.processes) {
            // Compared in lower case by the watchers.
            for (wchar_t c : process) EXPECT_FALSE(c >= L'A' && c <= L'Z') << Narrow(std::wstring(process));
        }
    }
    // The first rows keep the watchers' old numbers.
    EXPECT_EQ(CBrowserTable::Find(L"ie"), std::optional<std::size_t>(BrowserIE));
    EXPECT_EQ(CBrowserTable::Find(L"firefox"), std::optional<std::size_t>(BrowserFirefox));
    EXPECT_EQ(CBrowserTable::Find(L"opera"), std::optional<std::size_t>(BrowserOpera));
    EXPECT_EQ(CBrowserTable::Find(L"maxthon"), std::optional<std::size_t>(BrowserMaxthon));
    EXPECT_EQ(CBrowserTable::Find(L"chromium"), std::optional<std::size_t>(BrowserChromium));
    // Every row with folders is in this file's homes.
    std::set<std::string> tested;
    for (const Row& row : kRows) tested.insert(row.key);
    for (const BrowserRow& row : CBrowserTable::Rows()) {
        if (!row.places.empty()) EXPECT_TRUE(tested.count(Narrow(std::wstring(row.key)))) << Narrow(std::wstring(row.key));
    }
}

}  // namespace
