// The automatic behaviour end to end: the real scanner watching real
// processes, over fixture caches in a temporary home.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "support/FirefoxCacheWriter.h"
#include "support/OperaIndexWriter.h"
#include "support/SimpleCacheWriter.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

class WatchEndToEnd : public ::testing::Test {
protected:
    std::map<std::string, std::string> Env() {
        return {{"HOME", home.dir().path()}, {"XDG_CACHE_HOME", home.cache()}, {"XDG_CONFIG_HOME", home.config()},
                {"WINEPREFIX", home.dir().Sub("wine")}};
    }
    // Runs a fake browser under the executable name until the watcher says
    // it sees the browser (label: the name the watcher gives it), then ends
    // it: a close is noticed only by a watcher that saw the browser run.
    void RunBrowser(BackgroundProgram& watcher, const std::string& name, const std::string& label,
                    const std::string& title = {}) {
        const pid_t browser = StartNamedProcess(bin.path(), name, title.empty() ? bin.Sub(name) : title);
        const std::string seen = "vantrel-scan: " + label + " is running";
        std::string line;
        while (line != seen) {
            if (!watcher.ReadLine(line, 30000)) {
                ADD_FAILURE() << "the watcher did not see " << name << " running";
                break;
            }
        }
        EndProcess(browser);
    }

    // The next summary of browser. A summary of another browser is passed
    // over: another program on the machine may run and end a process of
    // that browser's name while the test watches.
    static bool ReadSummaryOf(BackgroundProgram& watcher, const std::string& browser, std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !watcher.ReadLine(line, static_cast<int>(left.count()))) return false;
            if (line.rfind(browser + ":", 0) == 0) return true;
        }
    }

    FakeHome home;
    TempDir bin;
};

TEST_F(WatchEndToEnd, ClosingFirefoxScansItsWholeCache) {
    FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLV", .time = 1000});
    w.Add({.hash = 0x22222222, .url = "http://v.example/b.mp4", .mime = "video/mp4", .data = "MP4", .dataFile = 2});
    w.Add({.hash = 0x33333333, .url = "http://m.example/c.mp3", .mime = "audio/mpeg", .data = "ID3", .dataFile = 0});
    w.Add({.hash = 0x44444444, .url = "http://h.example/", .mime = "text/html", .data = "<html>"});
    w.WriteTo(home.cache() + "/mozilla/firefox/abc.default/Cache");

    BackgroundProgram watcher(VANTREL_SCAN_PATH, {"--watch"}, Env(), true);
    RunBrowser(watcher, "firefox", "Firefox");
    std::string line;
    ASSERT_TRUE(ReadSummaryOf(watcher, "Firefox", line)) << "no scan reported";
    EXPECT_EQ(line, "Firefox: 2 video, 1 sound, 0 SWF");
    EXPECT_EQ(watcher.Interrupt(), 0);
    // The scan's time was kept for the next start.
    EXPECT_NE(ReadFileBytes(home.config() + "/Telvorn Software/Vantrel.conf").find("MozillaLastModifiedTime="),
              std::string::npos);
}

TEST_F(WatchEndToEnd, ClosingOperaScansWhatIsNewerThanTheLastScan) {
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    OperaIndexWriter w;
    w.Url({.url = "http://v.example/new.flv", .mimeType = "video/x-flv", .fileName = "g_0001\\opr1.tmp",
           .time = now + 60});
    w.Url({.url = "http://v.example/new.swf", .mimeType = "application/x-shockwave-flash",
           .fileName = "g_0001\\opr2.tmp", .time = now + 60});
    w.Url({.url = "http://v.example/old.flv", .mimeType = "video/x-flv", .fileName = "g_0001\\opr3.tmp",
           .time = now - 86400});
    w.WriteTo(home.dir().Sub(".opera/cache"));

    BackgroundProgram watcher(VANTREL_SCAN_PATH, {"--watch"}, Env(), true);
    RunBrowser(watcher, "opera", "Opera");
    std::string line;
    ASSERT_TRUE(ReadSummaryOf(watcher, "Opera", line)) << "no scan reported";
    EXPECT_EQ(line, "Opera: 1 video, 0 sound, 1 SWF");
    EXPECT_EQ(watcher.Interrupt(), 0);
}

// On a desktop Chromium rewrites its processes' titles into its arguments
// joined by spaces, ending in the page it shows; the executable still is
// Chromium.
TEST_F(WatchEndToEnd, ClosingChromiumWhoseTitleEndsInAPageIsSeen) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    SimpleCacheWriter chromium;
    SimpleCacheWriter::Entry e;
    e.key = SimpleCacheWriter::KeyOf("http://127.0.0.1/new.mp4");
    e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
    e.body = "DATA";
    e.responseTime = now + 60;
    chromium.Add(e);
    chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");

    BackgroundProgram watcher(VANTREL_SCAN_PATH, {"--watch"}, Env(), true);
    RunBrowser(watcher, "chromium", "Chromium",
               bin.Sub("chromium") + " --show-component-extension-options --enable-gpu-rasterization http://host/page.html");
    std::string line;
    ASSERT_TRUE(ReadSummaryOf(watcher, "Chromium", line)) << "no scan reported";
    EXPECT_EQ(line, "Chromium: 1 video, 0 sound, 0 SWF");
    EXPECT_EQ(watcher.Interrupt(), 0);
}

// A close scans the browser that closed, every profile of it, and not the
// other browsers of its family.
TEST_F(WatchEndToEnd, ClosingChromeScansWhatIsNewerThanTheLastScanInEveryProfile) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    auto entry = [&](const std::string& url, const std::string& type, std::int64_t time) {
        SimpleCacheWriter::Entry e;
        e.key = SimpleCacheWriter::KeyOf(url);
        e.head = "HTTP/1.1 200 OK\nContent-Type: " + type;
        e.body = "DATA";
        e.responseTime = time;
        return e;
    };
    SimpleCacheWriter chromium, chrome, chromeOther;
    chromium.Add(entry("http://127.0.0.1/chromium.mp4", "video/mp4", now + 60));
    chrome.Add(entry("http://127.0.0.1/new.mp4", "video/mp4", now + 60));
    chrome.Add(entry("http://127.0.0.1/old.mp4", "video/mp4", now - 86400));
    chromeOther.Add(entry("http://127.0.0.1/new.mp3", "audio/mpeg", now + 60));
    chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
    chrome.WriteTo(home.cache() + "/google-chrome/Default/Cache/Cache_Data");
    chromeOther.WriteTo(home.cache() + "/google-chrome/Profile 1/Cache/Cache_Data");

    BackgroundProgram watcher(VANTREL_SCAN_PATH, {"--watch"}, Env(), true);
    RunBrowser(watcher, "google-chrome-stable", "Google Chrome");
    std::string line;
    ASSERT_TRUE(ReadSummaryOf(watcher, "Google Chrome", line)) << "no scan reported";
    EXPECT_EQ(line, "Google Chrome: 1 video, 1 sound, 0 SWF");
    EXPECT_EQ(watcher.Interrupt(), 0);
    const std::string conf = ReadFileBytes(home.config() + "/Telvorn Software/Vantrel.conf");
    EXPECT_NE(conf.find("ChromiumLastModifiedTime="), std::string::npos);
    EXPECT_NE(conf.find("LastModifiedTime.chrome="), std::string::npos) << conf;
}

// Each row of the browser table that a fake process of its name closes:
// its cache in its own folders (a snap's, a flatpak's), scanned and named.
TEST_F(WatchEndToEnd, ClosingABrowserOfTheTableScansItsCacheAndNamesIt) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const struct {
        const char* process;
        const char* name;
        std::string cacheFolder;
    } cases[] = {
        {"brave", "Brave", home.cache() + "/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data"},
        {"msedge", "Microsoft Edge", home.cache() + "/microsoft-edge/Profile 2/Cache/Cache_Data"},
        {"vivaldi-bin", "Vivaldi", home.cache() + "/vivaldi/Default/Cache/Cache_Data"},
        {"yandex_browser", "Yandex Browser", home.cache() + "/yandex-browser/Default/Cache/Cache_Data"},
        {"chromium", "Chromium", home.dir().Sub("snap/chromium/common/.cache/chromium/Default/Cache/Cache_Data")},
    };
    for (const auto& c : cases) {
        SimpleCacheWriter w;
        SimpleCacheWriter::Entry e;
        e.key = SimpleCacheWriter::KeyOf(std::string("http://127.0.0.1/") + c.process + ".mp4");
        e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
        e.body = "DATA";
        e.responseTime = now + 60;
        w.Add(e);
        w.WriteTo(c.cacheFolder);
    }
    BackgroundProgram watcher(VANTREL_SCAN_PATH, {"--watch"}, Env(), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process);
        RunBrowser(watcher, c.process, c.name);
        std::string line;
        ASSERT_TRUE(ReadSummaryOf(watcher, c.name, line)) << "no scan reported";
        EXPECT_EQ(line, std::string(c.name) + ": 1 video, 0 sound, 0 SWF");
    }
    EXPECT_EQ(watcher.Interrupt(), 0);
}

}  // namespace
