// The real scanner over hostile and odd caches: special files under a
// cache file's name, links out of the cache, forged texts, saves that would
// destroy data. Every run has a time limit, so a hang fails the test
// instead of stopping it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support/FirefoxCacheWriter.h"
#include "support/OperaIndexWriter.h"
#include "support/ProcessRunner.h"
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
