// The real scanner over hostile and odd caches: special files under a
// cache file's name, links out of the cache, forged texts, saves that would
// destroy data. Every run has a time limit, so a hang fails the test
// instead of stopping it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/BlockFileCacheWriter.h"
#include "support/FirefoxCacheWriter.h"
#include "support/IndexDatWriter.h"
#include "support/OperaIndexWriter.h"
#include "support/ProcessRunner.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Far more than any of these scans takes, even on a busy machine under the
// sanitizers; a hang runs into it.
constexpr int kTimeLimitMs = 10000;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

enum class Special { kFifo, kLinkToZero, kLinkToRandom };

const char* NameOf(Special kind) {
    switch (kind) {
    case Special::kFifo: return "FIFO";
    case Special::kLinkToZero: return "link to /dev/zero";
    case Special::kLinkToRandom: break;
    }
    return "link to /dev/urandom";
}

void MakeSpecial(const std::string& path, Special kind) {
    MakeFolders(path.substr(0, path.rfind('/')));
    std::remove(path.c_str());
    switch (kind) {
    case Special::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case Special::kLinkToZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path; break;
    case Special::kLinkToRandom: ASSERT_EQ(::symlink("/dev/urandom", path.c_str()), 0) << path; break;
    }
}

class HostileInputTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> Env() {
        return {{"HOME", home.dir().path()}, {"XDG_CACHE_HOME", home.cache()}, {"XDG_CONFIG_HOME", home.config()},
                {"WINEPREFIX", home.dir().Sub("wine")}, {"LC_ALL", "C.UTF-8"}};
    }
    RunResult Run(const std::vector<std::string>& args) {
        RunResult r = RunProgram(VANTREL_SCAN_PATH, args, Env(), kTimeLimitMs);
        EXPECT_FALSE(r.timedOut) << "vantrel-scan hung";
        return r;
    }
    std::string OperaCache(const std::string& name = "opera-cache") {
        const std::string folder = home.dir().Sub(name);
        OperaIndexWriter w;
        w.Url({.url = "http://v.example/clip.flv", .mimeType = "video/x-flv", .fileName = "g_0001\\opr00001.tmp",
               .size = 5});
        w.WriteTo(folder);
        WriteFileBytes(folder + "/g_0001/opr00001.tmp", "FLV\x01\x05");
        return folder;
    }
    std::string FirefoxDefault() { return home.cache() + "/mozilla/firefox/abc.default/Cache"; }

    FakeHome home;
};

TEST_F(HostileInputTest, SpecialFilesUnderACacheFilesNameNeverHang) {
    const struct {
        const char* browser;
        const char* file;
    } caches[] = {
        {"firefox", "_CACHE_MAP_"}, {"firefox", "_CACHE_002_"}, {"opera", "dcache4.url"}, {"ie", "index.dat"}};
    for (const auto& cache : caches) {
        for (Special kind : {Special::kFifo, Special::kLinkToZero, Special::kLinkToRandom}) {
            SCOPED_TRACE(std::string(cache.file) + " as a " + NameOf(kind));
            TempDir dir;
            const std::string folder = dir.Sub("cache");
            FirefoxCacheWriter().WriteTo(folder);  // the other Firefox files are sound
            MakeSpecial(folder + "/" + cache.file, kind);
            const RunResult r = Run({cache.browser, "--cache-folder", folder});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(folder + ": the cache could not be read"), std::string::npos) << r.err;
        }
    }
}

TEST_F(HostileInputTest, AnIndexThatCannotBeReadIsAnErrorNotAnEmptyCache) {
    const struct {
        const char* browser;
        const char* index;
    } caches[] = {{"firefox", "_CACHE_MAP_"}, {"opera", "dcache4.url"}, {"ie", "index.dat"}};
    for (const auto& cache : caches) {
        SCOPED_TRACE(cache.index);
        TempDir dir;
        const std::string folder = dir.Sub("cache");
        FirefoxCacheWriter().WriteTo(folder);
        std::remove((folder + "/" + cache.index).c_str());
        MakeFolders(folder + "/" + cache.index);
        for (const char* extra : {"", "--all-types"}) {
            std::vector<std::string> args = {cache.browser, "--cache-folder", folder};
            if (*extra) args.push_back(extra);
            const RunResult r = Run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("the cache could not be read"), std::string::npos) << r.err;
        }
    }
}

TEST_F(HostileInputTest, SavingFromASpecialFileNeverHangsAndWritesNothing) {
    for (Special kind : {Special::kFifo, Special::kLinkToZero}) {
        SCOPED_TRACE(NameOf(kind));
        const std::string cache = OperaCache(kind == Special::kFifo ? "fifo-cache" : "zero-cache");
        MakeSpecial(cache + "/g_0001/opr00001.tmp", kind);
        const std::string target = home.dir().Sub("saved.flv");
        const RunResult r = Run({"opera", "--cache-folder", cache, "--save", "1", target});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(FileExists(target));
    }
}

TEST_F(HostileInputTest, AFifoInTheDefaultFirefoxFolderHangsNeitherAnotherScanNorTheWatcher) {
    MakeSpecial(FirefoxDefault() + "/_CACHE_MAP_", Special::kFifo);
    const std::string cache = OperaCache();
    const RunResult r = Run({"opera", "--cache-folder", cache});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;

    BackgroundProgram watcher(VANTREL_SCAN_PATH, {"--watch"}, Env(), true);
    std::string line;
    ASSERT_TRUE(watcher.ReadLine(line, kTimeLimitMs)) << "the watcher never started";
    EXPECT_NE(line.find("watching"), std::string::npos) << line;
    EXPECT_EQ(watcher.Interrupt(), 0);
}

}  // namespace

namespace {

TEST_F(HostileInputTest, SizesOfTwoGiBAndMoreArePrintedWhole) {
    const std::string folder = home.dir().Sub("big-cache");
    OperaIndexWriter w;
    w.Url({.url = "http://v.example/3g.flv", .fileName = "g_0001\\a.tmp", .size = 3ull << 30});
    w.Url({.url = "http://v.example/5g.flv", .fileName = "g_0001\\b.tmp", .size = 5ull << 30, .sizeBytes = 5});
    w.Url({.url = "http://v.example/5.flv", .fileName = "g_0001\\c.tmp", .size = 5, .sizeBytes = 8});
    w.WriteTo(folder);
    const RunResult r = Run({"opera", "--cache-folder", folder});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find("\t3221225472\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\t5368709120\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\t5\t"), std::string::npos) << lines[2];
}

}  // namespace

namespace {

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

// An entry whose texts hold tabs, line ends and other controls must not
// forge a second line or shift a field, in any of the listings.
TEST_F(HostileInputTest, TextsOfACacheCannotForgeTheListing) {
    const std::string folder = home.dir().Sub("forged-cache");
    const std::string url = "http://e.example/a.flv\t5\t2011-03-13 07:06:40\t/etc/passwd\nvideo\thttp://fake/"
                            "\x01\x7f\\\xc2\x85" "caf\xc3\xa9.flv";
    OperaIndexWriter w;
    w.Url({.url = url, .mimeType = "video/x-flv\r", .fileName = "g_0001\\opr1.tmp", .size = 5, .time = 1300000000});
    w.WriteTo(folder);
    const std::string local = folder + "/g_0001/opr1.tmp";
    const std::string escapedUrl = "http://e.example/a.flv\\t5\\t2011-03-13 07:06:40\\t/etc/passwd\\nvideo\\thttp://fake/"
                                   "\\x01\\x7F\\\\\\xC2\\x85" "caf\xc3\xa9.flv";

    const RunResult listed = Run({"opera", "--cache-folder", folder});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "video\t" + escapedUrl + "\t5\t2011-03-13 07:06:40\t" + local + "\n");

    const RunResult all = Run({"opera", "--cache-folder", folder, "--all-types"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "flv\tvideo/x-flv\\r\t" + escapedUrl + "\t5\t2011-03-13 07:06:40\t" + local + "\n");
    EXPECT_EQ(Split(Lines(all.out).at(0), '\t').size(), 6u);

    const std::string jsonUrl = "http://e.example/a.flv\\t5\\t2011-03-13 07:06:40\\t/etc/passwd\\nvideo\\thttp://fake/"
                                "\\u0001\\u007f\\\\\\u0085" "caf\xc3\xa9.flv";
    const RunResult json = Run({"opera", "--cache-folder", folder, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"number\":1,\"category\":\"video\",\"type\":\"flv\",\"mime\":\"video/x-flv\\r\",\"url\":\"" + jsonUrl +
                            "\",\"size\":5,\"time\":1300000000,\"time_utc\":\"2011-03-13 07:06:40\",\"local_file\":\"" +
                            local + "\",\"browser\":\"Opera\",\"profile\":null}\n");
    const RunResult jsonAll = Run({"opera", "--cache-folder", folder, "--json", "--all-types"});
    ASSERT_EQ(jsonAll.status, 0) << jsonAll.err;
    EXPECT_EQ(jsonAll.out.rfind("{\"category\":\"video\",\"type\":\"flv\",\"mime\":", 0), 0u) << jsonAll.out;
    EXPECT_EQ(Lines(jsonAll.out).size(), 1u);

    // A locale that cannot show a character gets its UTF-8 bytes as escapes.
    const RunResult ascii = RunProgram(VANTREL_SCAN_PATH, {"opera", "--cache-folder", folder},
                                       [&] { auto env = Env(); env["LC_ALL"] = "C"; return env; }(), kTimeLimitMs);
    ASSERT_EQ(ascii.status, 0) << ascii.err;
    ASSERT_EQ(Lines(ascii.out).size(), 1u);
    EXPECT_NE(ascii.out.find("\\t/etc/passwd\\nvideo\\t"), std::string::npos) << ascii.out;
    EXPECT_EQ(ascii.out.find_first_of("\x80\x85\xa9\xc2\xc3"), std::string::npos) << ascii.out;
}

}  // namespace

namespace {

// With the folder named in the options and no cache of Firefox's own, the
// named one is scanned.
TEST_F(HostileInputTest, AConfiguredFirefoxFolderIsScannedWithoutADefaultOne) {
    const std::string folder = home.dir().Sub("my firefox cache");
    FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLVDATA"});
    w.WriteTo(folder);
    WriteFileBytes(home.config() + "/Telvorn Software/Vantrel.conf", "[Options]\nMozillaCachePath=" + folder + "\n");
    const RunResult r = Run({"firefox"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(Lines(r.out)[0].rfind("video\thttp://v.example/a.flv\t7\t", 0), 0u) << r.out;
}

}  // namespace

namespace {

// An Opera cache folder whose g_0001 is a link to another folder, with an
// index naming g_0001\passwd: that file is neither listed nor saved.
TEST_F(HostileInputTest, LinksOutOfTheCacheAreNeitherListedNorSaved) {
    const std::string folder = home.dir().Sub("linked-cache");
    WriteFileBytes(home.dir().Sub("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
    OperaIndexWriter w;
    w.Url({.url = "http://v.example/passwd.flv", .fileName = "g_0001\\passwd"});
    w.WriteTo(folder);
    ASSERT_EQ(::symlink(home.dir().Sub("etc").c_str(), (folder + "/g_0001").c_str()), 0);
    for (const char* extra : {"", "--all-types"}) {
        std::vector<std::string> args = {"opera", "--cache-folder", folder};
        if (*extra) args.push_back(extra);
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const std::string target = home.dir().Sub("copied");
    const RunResult saved = Run({"opera", "--cache-folder", folder, "--save", "1", target});
    EXPECT_EQ(saved.status, 1);
    EXPECT_FALSE(FileExists(target));
}

}  // namespace

namespace {

// Saves that would destroy data: onto the cached file,
// onto a block file of the cache, into the work folder, over an existing
// file. Each is refused with a reason and leaves the cache readable.
TEST_F(HostileInputTest, SavesThatWouldDestroyDataAreRefused) {
    const std::string opera = OperaCache();
    const std::string cached = opera + "/g_0001/opr00001.tmp";
    const std::string workFile = home.cache() + "/Vantrel/clip.flv";
    WriteFileBytes(home.dir().Sub("mine.flv"), "MY OWN FILE");
    const struct {
        std::string target;
        const char* reason;
    } cases[] = {
        {cached, "the cached file itself"},
        {opera + "/g_0001/other.tmp", "inside the cache folder"},
        {workFile, "work folder"},
        {home.dir().Sub("mine.flv"), "--force replaces it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const RunResult r = Run({"opera", "--cache-folder", opera, "--save", "1", c.target});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFileBytes(cached), "FLV\x01\x05");
    EXPECT_FALSE(FileExists(opera + "/g_0001/other.tmp"));
    EXPECT_FALSE(FileExists(workFile));
    EXPECT_EQ(ReadFileBytes(home.dir().Sub("mine.flv")), "MY OWN FILE");
    EXPECT_EQ(Lines(Run({"opera", "--cache-folder", opera}).out).size(), 1u);

    const RunResult forced = Run({"opera", "--cache-folder", opera, "--save", "1", home.dir().Sub("mine.flv"), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFileBytes(home.dir().Sub("mine.flv")), "FLV\x01\x05");

    // A block file of a Firefox cache.
    FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLVDATA"});
    const std::string firefox = home.dir().Sub("firefox-cache");
    w.WriteTo(firefox);
    const std::string block = ReadFileBytes(firefox + "/_CACHE_001_");
    const RunResult r = Run({"firefox", "--cache-folder", firefox, "--save", "1", firefox + "/_CACHE_001_", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFileBytes(firefox + "/_CACHE_001_"), block);
    EXPECT_EQ(Lines(Run({"firefox", "--cache-folder", firefox}).out).size(), 1u);
}

}  // namespace

namespace {

// Paths are bytes: one given on the command line reaches the file system
// unchanged whatever the locale, and so does one listed from a folder.
TEST_F(HostileInputTest, PathsReachTheFileSystemWithTheirBytesUnchanged) {
    auto env = Env();
    env["LC_ALL"] = "C";
    const std::string cafe = OperaCache("caf\xc3\xa9");
    const RunResult listed = RunProgram(VANTREL_SCAN_PATH, {"opera", "--cache-folder", cafe}, env, kTimeLimitMs);
    EXPECT_FALSE(listed.timedOut);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(Lines(listed.out).size(), 1u);
    const std::string target = home.dir().Sub("out\xc3\xa9.flv");
    const RunResult saved = RunProgram(VANTREL_SCAN_PATH, {"opera", "--cache-folder", cafe, "--save", "1", target}, env,
                                       kTimeLimitMs);
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(ReadFileBytes(target), "FLV\x01\x05");

    // A folder whose name is not UTF-8 at all, in a UTF-8 locale.
    const std::string odd = OperaCache("odd\xff\xfe");
    const RunResult oddListed = Run({"opera", "--cache-folder", odd});
    ASSERT_EQ(oddListed.status, 0) << oddListed.err;
    EXPECT_NE(oddListed.out.find(home.dir().Sub("odd\\xFF\\xFE/g_0001/opr00001.tmp")), std::string::npos) << oddListed.out;
    const RunResult oddJson = Run({"opera", "--cache-folder", odd, "--json"});
    EXPECT_NE(oddJson.out.find("odd\\udcff\\udcfe/g_0001/opr00001.tmp"), std::string::npos) << oddJson.out;
    const std::string oddTarget = home.dir().Sub("saved\xff.flv");
    ASSERT_EQ(Run({"opera", "--cache-folder", odd, "--save", "1", oddTarget}).status, 0);
    EXPECT_EQ(ReadFileBytes(oddTarget), "FLV\x01\x05");

    // A Firefox profile folder found by listing, named with such bytes.
    FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLVDATA"});
    w.WriteTo(home.cache() + "/mozilla/firefox/\xe9t\xe9.default/Cache");
    const RunResult firefox = Run({"firefox"});
    ASSERT_EQ(firefox.status, 0) << firefox.err;
    ASSERT_EQ(Lines(firefox.out).size(), 1u) << firefox.out;
    // Its data lies in a block file: the listed path escapes the folder's
    // bytes as any other field does.
    const std::string listedFile = Lines(firefox.out)[0].substr(Lines(firefox.out)[0].rfind('\t') + 1);
    EXPECT_EQ(listedFile, home.cache() + "/mozilla/firefox/\\xE9t\\xE9.default/Cache/_CACHE_001_");
}

}  // namespace

namespace {

// IE keeps UTC times: the time printed (labelled UTC) is the same in every
// time zone, also in the hour a change back from summer time repeats.
TEST_F(HostileInputTest, InternetExplorerTimesDoNotMoveWithTheTimeZone) {
    const std::string folder = home.dir().Sub("Content.IE5");
    IndexDatWriter w;
    w.AddDirectory("ABCD1234");
    w.AddUrl({"http://v.example/a.flv", "a.flv", 0, std::string("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n"),
              IndexDatWriter::kNormalEntry, 3, IndexDatWriter::DosDateTime(2012, 10, 28, 0, 30, 0)});
    w.WriteTo(folder);
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        SCOPED_TRACE(zone);
        auto env = Env();
        env["TZ"] = zone;
        const RunResult r = RunProgram(VANTREL_SCAN_PATH, {"ie", "--cache-folder", folder}, env, kTimeLimitMs);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "video\thttp://v.example/a.flv\t3\t2012-10-28 00:30:00\t" + folder + "/ABCD1234/a.flv\n");
    }
}

}  // namespace

namespace {

std::string Pattern(std::size_t size, unsigned seed = 5) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 151 + seed + i / 509) & 0xFF);
    return bytes;
}

// What the program may leave beside a target while it writes.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
        const std::string name = f.path().filename().string();
        if (name.rfind(".vantrel-", 0) == 0 || name.find(".part") != std::string::npos) names.push_back(name);
    }
    return names;
}

std::string PieceAt(const std::string& path, std::uint64_t offset, std::size_t length) {
    std::ifstream in(path, std::ios::binary);
    std::string piece(length, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(piece.data(), static_cast<std::streamsize>(length));
    return in ? piece : std::string();
}

std::string KeyOf(const std::string& name) { return SimpleCacheWriter::KeyOf("http://127.0.0.1/" + name); }

class ChromiumSaveTest : public HostileInputTest {
protected:
    // vantrel-scan under limits set by prlimit (and, with a limit on the
    // file size, the signal that would end it ignored, so that a write past
    // the limit fails as an error). Only the standard streams are passed on,
    // so that a limit on open files leaves the program the same number of
    // them whatever the test's process holds.
    RunResult RunLimited(const std::string& limits, const std::vector<std::string>& args) {
        const std::string closeInherited = "for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; ";
        std::vector<std::string> all = {"-c", closeInherited + "trap '' XFSZ; exec prlimit " + limits + " \"$0\" \"$@\"",
                                        VANTREL_SCAN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = RunProgram("/bin/bash", all, Env(), kTimeLimitMs);
        EXPECT_FALSE(r.timedOut) << "vantrel-scan hung";
        return r;
    }
    // vantrel-scan in the background, its output thrown away.
    pid_t Start(const std::vector<std::string>& args) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const auto& [name, value] : Env()) ::setenv(name.c_str(), value.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> argv{const_cast<char*>(VANTREL_SCAN_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(VANTREL_SCAN_PATH, argv.data());
            ::_exit(127);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Whether a save into folder is under way: its temporary file is there
    // and noted in the journal (a file made but not yet noted is one a
    // killed run cannot leave to the next start), and the target is not.
    bool Writing(const std::string& folder, const std::string& target) const {
        bool temporary = false;
        for (const std::string& name : TemporaryFiles(folder)) temporary = temporary || name.rfind(".vantrel-", 0) == 0;
        if (!temporary || FileExists(target)) return false;
        std::error_code error;
        for (const auto& f : std::filesystem::directory_iterator(home.cache() + "/Vantrel/saves-in-progress", error)) {
            if (f.path().extension() == ".note" && ReadFileBytes(f.path().string()).find(folder + "/.vantrel-") != std::string::npos)
                return true;
        }
        return false;
    }
    // Starts the save and stops it (SIGSTOP) while it is writing, so that a
    // signal sent next finds it mid-save however busy the machine is. A
    // save that ends before it is caught is made again.
    pid_t StartStoppedWhileWriting(const std::vector<std::string>& save, const std::string& folder,
                                   const std::string& target) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const pid_t pid = Start(save);
            for (;;) {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid) break;  // ended before it was caught
                if (Writing(folder, target)) {
                    ::kill(pid, SIGSTOP);
                    if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;
                    if (Writing(folder, target)) return pid;
                    ::kill(pid, SIGCONT);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            std::filesystem::remove(target);
        }
        ADD_FAILURE() << "no save could be caught while writing";
        return -1;
    }
};

TEST_F(ChromiumSaveTest, RangesFarOutAreRefusedNotFilledWithZeros) {
    // Entries of a few hundred bytes whose stored ranges end far out: the
    // save refuses with a clear reason, and writes nothing. The limit on
    // the file size only keeps a save that would fill the disk from doing so.
    SimpleCacheWriter::Entry far{.key = KeyOf("far.mp4"),
                                 .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\nContent-Range: bytes 0-199/200",
                                 .ranges = {{std::uint64_t{1} << 62, Pattern(200)}}};
    SimpleCacheWriter::Entry wrap{.key = KeyOf("wrap.flv"),
                                  .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/x-flv\n"
                                          "Content-Range: bytes 18446744073709551500-18446744073709551615/*",
                                  .body = Pattern(200)};
    BlockFileCacheWriter::Entry child{.key = KeyOf("child.mp4"),
                                      .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\n"
                                              "Content-Range: bytes 0-199/200"};
    child.children.push_back({.id = 0xffff, .blocks = {true}, .data = Pattern(200)});
    struct Case {
        const char* what;
        std::function<void(const std::string&)> write;
    } cases[] = {
        {"a sparse range 2^62 out", [&](const std::string& f) { SimpleCacheWriter w; w.Add(far); w.WriteTo(f); }},
        {"a 206 whose first byte wraps past 2^64", [&](const std::string& f) { SimpleCacheWriter w; w.Add(wrap); w.WriteTo(f); }},
        {"block-file child 0xffff", [&](const std::string& f) { BlockFileCacheWriter w; w.Add(child); w.WriteTo(f); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = home.dir().Sub("far" + std::to_string(++n));
        const std::string out = home.dir().Sub("out" + std::to_string(n));
        MakeFolders(out);
        c.write(folder);
        const RunResult listed = Run({"chromium", "--cache-folder", folder});
        ASSERT_EQ(Lines(listed.out).size(), 1u) << listed.err;
        const RunResult r = RunLimited("--fsize=67108864", {"chromium", "--cache-folder", folder, "--save", "1", out + "/saved"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("beyond any real file's size"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}

TEST_F(ChromiumSaveTest, APartialFilmSavesItsStoredBytesAndHolesBetween) {
    // 1,000 bytes stored of a 1 GiB film: the saved file has the full size,
    // the bytes in their places, and about a thousand bytes on disk.
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    SimpleCacheWriter w;
    w.Add({.key = KeyOf("film.mp4"),
           .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\nContent-Range: bytes 0-499/" + std::to_string(kGiB),
           .ranges = {{0, Pattern(500)}, {kGiB / 2, Pattern(500, 9)}}});
    const std::string folder = home.dir().Sub("film");
    w.WriteTo(folder);
    const std::string saved = home.dir().Sub("film.mp4");
    const RunResult r = Run({"chromium", "--cache-folder", folder, "--save", "1", saved});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kGiB);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{1} << 20);
    EXPECT_EQ(PieceAt(saved, 0, 500), Pattern(500));
    EXPECT_EQ(PieceAt(saved, kGiB / 2, 500), Pattern(500, 9));
    EXPECT_EQ(PieceAt(saved, kGiB - 4, 4), std::string(4, '\0'));
}

TEST_F(ChromiumSaveTest, AThousandsOfFilesCacheIsReadWholeUnderTheUsualLimitOrFailsClearly) {
    // 1,500 clips, each body in its own file, and a film of 1,500 one-MiB
    // pieces (a KiB of each stored), under a limit of 64 open files.
    BlockFileCacheWriter w;
    for (int i = 0; i < 1500; ++i) {
        w.Add({.key = KeyOf("clip" + std::to_string(i) + ".flv"), .head = "HTTP/1.1 200 OK\nContent-Type: video/x-flv",
               .body = "FLV" + std::to_string(i)});
    }
    BlockFileCacheWriter::Entry film{.key = KeyOf("film.mp4"),
                                     .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\n"
                                             "Content-Range: bytes 0-1572863999/1572864000"};
    const std::string media = Pattern(64 * 1024);
    for (std::uint64_t i = 0; i < 1500; ++i)
        film.children.push_back({.id = i, .blocks = {true}, .data = media.substr((i % 64) * 1024, 1024)});
    w.Add(film);
    const std::string folder = home.dir().Sub("many");
    w.WriteTo(folder);

    const RunResult listed = RunLimited("--nofile=64:64", {"chromium", "--cache-folder", folder});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> lines = Lines(listed.out);
    EXPECT_EQ(lines.size(), 1501u);
    std::size_t filmNumber = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("/film.mp4\t") != std::string::npos) filmNumber = i + 1;
    }
    ASSERT_NE(filmNumber, 0u);
    const std::string saved = home.dir().Sub("film.mp4");
    const RunResult r = RunLimited("--nofile=64:64", {"chromium", "--cache-folder", folder, "--save", std::to_string(filmNumber), saved});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::uint64_t i = 0; i < 1500; ++i)
        ASSERT_EQ(PieceAt(saved, i * 0x100000, 1024), media.substr((i % 64) * 1024, 1024)) << "MiB " << i;

    // One descriptor beside the standard streams, which the cache folder
    // takes: none is left for the cache's files. An error, not a short list.
    // The sanitizers' own checks need descriptors of their own (a pipe to
    // probe memory) and fail without them, so only the plain build starves.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    const RunResult starved = RunLimited("--nofile=4:4", {"chromium", "--cache-folder", folder});
    EXPECT_NE(starved.status, 0);
    EXPECT_NE(starved.err.find("could not be read"), std::string::npos) << starved.err;
    EXPECT_LT(Lines(starved.out).size(), 1501u);
}

TEST_F(ChromiumSaveTest, AnInterruptedSaveLeavesNothingAndAKilledOnesFilesGoAtTheNextStart) {
    // A body large enough that the save is still writing when the signal
    // comes.
    SimpleCacheWriter w;
    w.Add({.key = KeyOf("big.flv"), .head = "HTTP/1.1 200 OK\nContent-Type: video/x-flv", .body = Pattern(96u << 20)});
    const std::string folder = home.dir().Sub("big");
    w.WriteTo(folder);
    const std::string out = home.dir().Sub("out");
    MakeFolders(out);
    WriteFileBytes(out + "/.mine.part", "the user's");  // named like ours, but not ours
    const std::vector<std::string> save = {"chromium", "--cache-folder", folder, "--save", "1", out + "/big.flv"};

    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const pid_t pid = StartStoppedWhileWriting(save, out, out + "/big.flv");
        ASSERT_GT(pid, 0);
        ::kill(pid, signal);
        ::kill(pid, SIGCONT);
        EXPECT_EQ(Wait(pid), 130);
        EXPECT_EQ(TemporaryFiles(out), std::vector<std::string>{".mine.part"});
        EXPECT_FALSE(FileExists(out + "/big.flv"));
    }

    const pid_t pid = StartStoppedWhileWriting(save, out, out + "/big.flv");
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(Wait(pid), 128 + SIGKILL);
    EXPECT_GT(TemporaryFiles(out).size(), 1u);  // what a killed run cannot remove
    // The next start, whatever it does, removes what was ours and only that.
    const RunResult listed = Run({"chromium", "--cache-folder", folder});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(TemporaryFiles(out), std::vector<std::string>{".mine.part"});
    EXPECT_EQ(ReadFileBytes(out + "/.mine.part"), "the user's");
    EXPECT_FALSE(FileExists(out + "/big.flv"));
    // The notes went with the files: nothing of them stays in the work folder.
    EXPECT_FALSE(FileExists(home.cache() + "/Vantrel/saves-in-progress"));
}

}  // namespace
