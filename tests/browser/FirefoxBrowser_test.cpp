// The real browser: Debian's firefox-esr, headless with a fresh profile in a
// temporary home, plays and fetches media from a local site; once it has
// closed, vantrel-scan must list every served file once, with its URL and
// type, and save its bytes exactly; vantrel-scan --watch, running all the
// while, must scan when Firefox ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caches/firefox/MozillaCache2.h"
#include "support/HttpTestServer.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFirefox = "/usr/bin/firefox-esr";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
// Generous: the machine may be busy with other tests.
constexpr auto kFirefoxTimeout = 150s;
constexpr int kProgramTimeLimitMs = 120000;

struct Media {
    const char* name;
    const char* contentType;
    const char* category;  // as vantrel-scan lists it
    const char* type;      // as vantrel-scan --all-types names it
    std::vector<std::string> ffmpegOutput;  // encoder options; empty: written by hand
};

const Media kMedia[] = {
    {"clip.mp4", "video/mp4", "video", "mp4",
     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}},
    {"clip.webm", "video/webm", "video", "webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}},
    {"clip.flv", "video/x-flv", "video", "flv", {"-c:v", "flv", "-c:a", "libmp3lame"}},
    {"song.mp3", "audio/mpeg", "sound", "mp3", {"-vn", "-c:a", "libmp3lame"}},
    {"tone.wav", "audio/wav", "sound", "wav", {"-vn", "-c:a", "pcm_s16le"}},
    {"game.swf", "application/x-shockwave-flash", "swf", "swf", {}},
};

// Media elements play what they can; the rest is fetched by the script.
// Once the test answers "close" at /ready, the page closes the browser,
// which then ends as a user would end it.
constexpr const char* kPage = R"(<!doctype html>
<html><head><title>Vantrel test</title></head><body>
<video src="/media/clip.mp4" autoplay muted preload="auto"></video>
<video src="/media/clip.webm" autoplay muted preload="auto"></video>
<audio src="/media/song.mp3" autoplay preload="auto"></audio>
<audio src="/media/tone.wav" autoplay preload="auto"></audio>
<script>
for (const name of ["clip.flv", "game.swf"]) fetch("/media/" + name).then(r => r.arrayBuffer());
function poll() {
  fetch("/ready", {cache: "no-store"}).then(r => r.text()).then(
    t => { if (t === "close") window.close(); else setTimeout(poll, 250); },
    () => setTimeout(poll, 250));
}
poll();
</script></body></html>
)";

// A fresh profile that keeps a disk cache, lets media play and scripts
// close the window, and stays away from first-run pages, updates,
// telemetry and safe browsing.
constexpr const char* kUserJs = R"(user_pref("browser.cache.disk.enable", true);
user_pref("browser.cache.disk.smart_size.enabled", false);
user_pref("browser.cache.disk.capacity", 256000);
user_pref("media.autoplay.default", 0);
user_pref("media.autoplay.blocking_policy", 0);
user_pref("dom.allow_scripts_to_close_windows", true);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.page", 0);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.blockedURIs.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
)";

// An SWF of one white frame, written out field by field.
std::string SwfBytes() {
    // RECT: 5 bits of field width (15), then xmin, xmax, ymin, ymax in twips.
    std::vector<bool> bits;
    auto put = [&](std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    };
    put(15, 5);
    for (std::uint32_t v : {0u, 11000u, 0u, 8000u}) put(v, 15);
    std::string rect((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) rect[i / 8] = static_cast<char>(rect[i / 8] | (0x80 >> (i % 8)));
    std::string body = rect;
    body += std::string("\x00\x0C", 2);                  // 12 frames per second (8.8 fixed point)
    body += std::string("\x01\x00", 2);                  // one frame
    body += std::string("\x43\x02\xFF\xFF\xFF", 5);      // SetBackgroundColor: white
    body += std::string("\x40\x00", 2);                  // ShowFrame
    body += std::string("\x00\x00", 2);                  // End
    const auto length = static_cast<std::uint32_t>(8 + body.size());
    std::string swf = "FWS";
    swf += '\x0A';  // version 10
    for (int i = 0; i < 4; ++i) swf += static_cast<char>(length >> (8 * i));
    return swf + body;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Firefox in a process group of its own, so that nothing of it outlives
// the test.
class FirefoxProcess {
public:
    FirefoxProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::string& logFile) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            if (nothing >= 0) ::dup2(nothing, 0);
            std::vector<char*> argv{const_cast<char*>(kFirefox)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kFirefox, argv.data());
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid);  // also here, so that it holds before the child runs
    }
    ~FirefoxProcess() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pid > 0) ::kill(-m_pid, SIGKILL);  // any child left behind
    }
    // Waits up to timeout for the main process to end; its exit status, or
    // nothing when it is still running.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!m_exited) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(100ms);
        }
        return m_status;
    }
    // Waits for every process of the group to be gone.
    bool WaitForGroupEnd(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (::kill(-m_pid, 0) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    void Terminate() { ::kill(m_pid, SIGTERM); }
    bool Running() { return !WaitForExit(0ms); }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

class FirefoxBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(kFirefox, X_OK), 0) << "firefox-esr is not installed (./test installs it)";
        ASSERT_EQ(::access(kFfmpeg, X_OK), 0) << "ffmpeg is not installed (./test installs it)";
    }

    std::map<std::string, std::string> Env() {
        return {{"HOME", home.path()},
                {"XDG_CACHE_HOME", home.Sub("cache")},
                {"XDG_CONFIG_HOME", home.Sub("config")},
                {"XDG_RUNTIME_DIR", home.Sub("runtime")},
                {"LC_ALL", "C.UTF-8"},
                {"MOZ_CRASHREPORTER_DISABLE", "1"},
                {"MOZ_HEADLESS", "1"}};
    }
    std::string MakeMedia(const Media& m) {
        if (m.ffmpegOutput.empty()) return SwfBytes();
        const std::string out = work.Sub(m.name);
        std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=22050", "-t", "2"};
        args.insert(args.end(), m.ffmpegOutput.begin(), m.ffmpegOutput.end());
        args.push_back(out);
        const RunResult r = RunProgram(kFfmpeg, args, {}, kProgramTimeLimitMs);
        EXPECT_EQ(r.status, 0) << "ffmpeg for " << m.name << ": " << r.err;
        return ReadFileBytes(out);
    }
    // Whether Firefox's cache holds every served file whole, as the reader sees it.
    bool CacheHoldsEverything(const std::string& cache2, std::string& missing) {
        CMozillaCache2 reader;
        reader.SetCacheFolder(Wide(cache2));
        if (!reader.SafeOpen()) {
            missing = "no cache2 yet";
            return false;
        }
        reader.LoadEntries();
        reader.Close();
        missing.clear();
        for (const Media& m : kMedia) {
            bool found = false;
            for (const auto& e : reader.GetEntries()) {
                if (e->m_url == Wide(server.Url(std::string("/media/") + m.name)) && !e->m_partial &&
                    static_cast<std::size_t>(e->m_size) == served[m.name].size())
                    found = true;
            }
            if (!found) missing += std::string(" ") + m.name;
        }
        return missing.empty();
    }

    TempDir home;
    TempDir work;
    HttpTestServer server;
    std::map<std::string, std::string> served;
};

TEST_F(FirefoxBrowser, EveryMediaFileFirefoxCachedIsListedOnceAndSavedExactly) {
    for (const Media& m : kMedia) {
        served[m.name] = MakeMedia(m);
        ASSERT_FALSE(served[m.name].empty()) << m.name;
        server.Serve(std::string("/media/") + m.name, {m.contentType, served[m.name]});
    }
    server.Serve("/", {"text/html; charset=utf-8", kPage});
    server.SetText("/ready", "wait");

    const std::string profiles = home.Sub("config/mozilla/firefox");
    const std::string profile = profiles + "/vt1.test";
    WriteFileBytes(profiles + "/profiles.ini",
                   "[Profile0]\nName=test\nIsRelative=1\nPath=vt1.test\nDefault=1\n\n[General]\nStartWithLastProfile=1\n"
                   "Version=2\n");
    WriteFileBytes(profile + "/user.js", kUserJs);
    MakeFolders(home.Sub("runtime"));
    const std::string cache2 = home.Sub("cache/mozilla/firefox/vt1.test/cache2");

    BackgroundProgram watcher(VANTREL_SCAN_PATH, {"--watch"}, Env(), true);
    std::string line;
    ASSERT_TRUE(watcher.ReadLine(line, 60000)) << "the watcher did not start";
    // The watcher names every browser it watches on one line; Firefox is among them.
    ASSERT_NE(line.find("watching "), std::string::npos) << line;
    ASSERT_NE(line.find(" Firefox,"), std::string::npos) << line;

    const std::string log = work.Sub("firefox.log");
    FirefoxProcess firefox({"--headless", "--no-remote", "--profile", profile, server.Url("/")}, Env(), log);

    // Firefox has the media once the cache holds each file whole.
    std::string missing;
    const auto until = std::chrono::steady_clock::now() + kFirefoxTimeout;
    while (!CacheHoldsEverything(cache2, missing) && std::chrono::steady_clock::now() < until && firefox.Running())
        std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(missing.empty()) << "not in the cache:" << missing << "\nrequests:\n"
                                 << [&] {
                                        std::string r;
                                        for (const std::string& line : server.Requests()) r += line + "\n";
                                        return r;
                                    }() << "Firefox's output:\n"
                                 << ReadFileBytes(log);

    // A close is noticed only by a watcher that has seen the browser run.
    for (std::string seen; seen != "vantrel-scan: Firefox is running";) {
        ASSERT_TRUE(watcher.ReadLine(seen, 60000)) << "the watcher did not see Firefox running";
    }

    // The page closes the browser; a user's close, so the cache is flushed.
    server.SetText("/ready", "close");
    std::optional<int> status = firefox.WaitForExit(60s);
    if (!status) {
        ADD_FAILURE() << "Firefox did not close its window; ended by SIGTERM";
        firefox.Terminate();
        status = firefox.WaitForExit(30s);
    }
    EXPECT_TRUE(firefox.WaitForGroupEnd(30s)) << "Firefox's other processes stayed";

    // The watcher saw Firefox end and scanned its cache.
    std::string summary;
    while (summary.rfind("Firefox:", 0) != 0) {
        ASSERT_TRUE(watcher.ReadLine(summary, 60000)) << "no scan reported after Firefox ended";
    }
    EXPECT_EQ(summary, "Firefox: 3 video, 2 sound, 1 SWF");
    EXPECT_EQ(watcher.Interrupt(), 0);

    // The scanner by hand, in Firefox's own cache found through profiles.ini.
    const RunResult listed = RunProgram(VANTREL_SCAN_PATH, {"firefox"}, Env(), kProgramTimeLimitMs);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const RunResult all = RunProgram(VANTREL_SCAN_PATH, {"firefox", "--all-types"}, Env(), kProgramTimeLimitMs);
    ASSERT_EQ(all.status, 0) << all.err;
    const auto lines = Lines(listed.out);
    EXPECT_EQ(lines.size(), std::size(kMedia)) << listed.out;
    for (const Media& m : kMedia) {
        const std::string url = server.Url(std::string("/media/") + m.name);
        const std::string size = std::to_string(served[m.name].size());
        int times = 0;
        std::size_t number = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto fields = Fields(lines[i]);
            if (fields.size() != 5 || fields[1] != url) continue;
            ++times;
            number = i + 1;
            EXPECT_EQ(fields[0], m.category) << lines[i];
            EXPECT_EQ(fields[2], size) << lines[i];
            EXPECT_EQ(fields[4].rfind(cache2 + "/entries/", 0), 0u) << lines[i];
        }
        EXPECT_EQ(times, 1) << m.name << " in\n" << listed.out;
        int typed = 0;
        for (const std::string& line : Lines(all.out)) {
            const auto fields = Fields(line);
            if (fields.size() == 6 && fields[2] == url) {
                ++typed;
                EXPECT_EQ(fields[0], m.type) << line;
                EXPECT_EQ(fields[1], m.contentType) << line;
            }
        }
        EXPECT_EQ(typed, 1) << m.name << " in\n" << all.out;
        if (times != 1) continue;

        const std::string target = work.Sub(std::string("saved-") + m.name);
        const RunResult saved =
            RunProgram(VANTREL_SCAN_PATH, {"firefox", "--save", std::to_string(number), target}, Env(), kProgramTimeLimitMs);
        ASSERT_EQ(saved.status, 0) << saved.err;
        EXPECT_TRUE(ReadFileBytes(target) == served[m.name]) << m.name << " was not saved exactly";
    }
}

}  // namespace
