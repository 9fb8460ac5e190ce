/*
 * Tests the vantrel-scan tool by running its executable as a child process over fixture caches
 * written into a temporary home, then checking its standard output, standard error and exit
 * status. Each test writes a cache with one of the support writers (an Opera index, an old Firefox
 * Cache, a Firefox cache2, a Chromium simple cache) and runs listing, --all-types, --json and
 * --save commands through the fixture's Run. Listing lines are tab-separated: kind, URL, size,
 * time and file, with the MIME type after the kind under --all-types. A --save number is the
 * 1-based position of an entry in the same listing, so the two commands must be given the same
 * folder and type filter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/FirefoxCache2Writer.h"
#include "support/FirefoxCacheWriter.h"
#include "support/OperaIndexWriter.h"
#include "support/ProcessRunner.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// getline drops the newline, and a trailing newline yields no empty last element, so the count
// equals the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class VantrelScanTest : public ::testing::Test {
protected:
    // Points HOME and the XDG folders at the fake home, so that a run without --cache-folder
    // searches only the fixture caches, and fixes the locale so the output does not depend on the
    // machine running the test.
    RunResult Run(const std::vector<std::string>& args) {
        return RunProgram(VANTREL_SCAN_PATH, args,
                          {{"HOME", home.dir().path()}, {"XDG_CACHE_HOME", home.cache()},
                           {"XDG_CONFIG_HOME", home.config()}, {"LC_ALL", "C.UTF-8"}});
    }
    // The index names files with backslashes, yet the listing shows them under the folder with
    // forward slashes. Only the first and third URLs get data files; the HTML page has none and is
    // only checked under --all-types. The sizes given, 5 and 4, match the bytes written to those
    // files.
    std::string OperaCache() {
        const std::string folder = home.dir().Sub("opera-cache");
        OperaIndexWriter w;
        w.Url({.url = "http://v.example/clip.flv", .mimeType = "video/x-flv", .fileName = "g_0001\\opr00001.tmp",
               .size = 5, .time = 1300000000});
        w.Url({.url = "http://v.example/page.html", .mimeType = "text/html", .fileName = "g_0001\\opr00002.tmp"});
        w.Url({.url = "http://m.example/song.mp3", .mimeType = "audio/mpeg", .fileName = "g_0001\\opr00003.tmp",
               .size = 4});
        w.WriteTo(folder);
        WriteFileBytes(folder + "/g_0001/opr00001.tmp", "FLV\x01\x05");
        WriteFileBytes(folder + "/g_0001/opr00003.tmp", "ID3!");
        return folder;
    }

    FakeHome home;
};

// Without --all-types the HTML page is dropped, so the song is entry 2 and number 3 does not
// exist.
TEST_F(VantrelScanTest, ListsTheMediaOfACacheAndSavesOne) {
    const std::string cache = OperaCache();
    const RunResult listed = Run({"opera", "--cache-folder", cache});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const auto lines = Lines(listed.out);
    ASSERT_EQ(lines.size(), 2u) << listed.out;
    // The time 1300000000 prints as 2011-03-13 07:06:40.
    EXPECT_EQ(lines[0], "video\thttp://v.example/clip.flv\t5\t2011-03-13 07:06:40\t" + cache + "/g_0001/opr00001.tmp");
    // The 32 characters cover "sound", a tab, the 25-character URL and the next tab; the song was
    // given no time, so the rest of the line is left unchecked.
    EXPECT_EQ(lines[1].substr(0, 32), "sound\thttp://m.example/song.mp3\t");

    const RunResult all = Run({"opera", "--cache-folder", cache, "--all-types"});
    ASSERT_EQ(all.status, 0);
    const auto allLines = Lines(all.out);
    ASSERT_EQ(allLines.size(), 3u);
    // The HTML entry keeps second place here, and its line gains the MIME column after the kind.
    EXPECT_EQ(allLines[1].rfind("html\ttext/html\thttp://v.example/page.html\t", 0), 0u) << allLines[1];

    const std::string target = home.dir().Sub("saved.mp3");
    const RunResult saved = Run({"opera", "--cache-folder", cache, "--save", "2", target});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // A successful save prints nothing to standard output.
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(ReadFileBytes(target), "ID3!");

    const RunResult noSuch = Run({"opera", "--cache-folder", cache, "--save", "3", target});
    EXPECT_EQ(noSuch.status, 1);
    EXPECT_NE(noSuch.err.find("no listed file 3"), std::string::npos);

    // A scan by hand leaves the stored scan times alone.
    EXPECT_FALSE(FileExists(home.config() + "/Telvorn Software/Vantrel.conf"));
}

// The cache sits under XDG_CACHE_HOME/mozilla/firefox/<profile>/Cache, where a bare "firefox" run
// finds it without a folder.
TEST_F(VantrelScanTest, ScansTheBrowsersOwnFirefoxCache) {
    FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLVDATA"});
    w.Add({.hash = 0x22222222, .url = "http://v.example/b.swf", .mime = "application/x-shockwave-flash",
           .data = "FWS"});
    w.WriteTo(home.cache() + "/mozilla/firefox/xyz.default/Cache");
    const RunResult listed = Run({"firefox"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto lines = Lines(listed.out);
    ASSERT_EQ(lines.size(), 2u);
    // 29 characters: "video", a tab, the 22-character URL and a tab.
    EXPECT_EQ(lines[0].substr(0, 29), "video\thttp://v.example/a.flv\t");
    EXPECT_EQ(lines[1].substr(0, 27), "swf\thttp://v.example/b.swf\t");

    // Data inside a block file is cut out when saved.
    const std::string target = home.dir().Sub("a.flv");
    ASSERT_EQ(Run({"firefox", "--save", "1", target}).status, 0);
    EXPECT_EQ(ReadFileBytes(target), "FLVDATA");
}

// profiles.ini marks q7.default-esr as the default profile with a relative path, and its cache2 is
// looked for under the cache home.
TEST_F(VantrelScanTest, ScansTheCache2OfTheDefaultProfileAndSavesFromIt) {
    WriteFileBytes(home.config() + "/mozilla/firefox/profiles.ini",
                   "[Profile0]\nName=default-esr\nIsRelative=1\nPath=q7.default-esr\nDefault=1\n");
    const std::string profile = home.cache() + "/mozilla/firefox/q7.default-esr";
    FirefoxCache2Writer w;
    // Status 206 with no Content-Range is listed at its stored size, 9, as a whole entry.
    // cut.webm's range 0-3 of 100 is listed as "4 of 100".
    w.Add({.url = "http://v.example/clip.mp4", .mime = "video/mp4", .data = "MP4-WHOLE", .status = 206});
    w.Add({.url = "http://v.example/cut.webm", .mime = "video/webm", .data = "WEBM", .status = 206,
           .headerLines = {"Content-Range: bytes 0-3/100"}});
    w.Add({.url = "http://m.example/song.mp3", .mime = "audio/mpeg", .data = "ID3-MP3", .time = 1300000000});
    w.Add({.url = "http://h.example/index.html", .mime = "text/html", .data = "<html>"});
    w.WriteTo(profile + "/cache2");

    // Three lines, because the HTML entry is left out of the media listing.
    const RunResult listed = Run({"firefox"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto lines = Lines(listed.out);
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    // Returns "n:line" with n the 1-based line number, or an empty string. Taking substr(2) or
    // substr(0, 1) assumes a single-digit n, which holds for these three lines.
    auto lineOf = [&](const std::string& url) -> std::string {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("\t" + url + "\t") != std::string::npos) return std::to_string(i + 1) + ":" + lines[i];
        return "";
    };
    // The file column is the entry's file in cache2/entries, named by EntryName over the partition
    // key prefix followed by the URL.
    EXPECT_EQ(lineOf("http://m.example/song.mp3").substr(2),
              "sound\thttp://m.example/song.mp3\t7\t2011-03-13 07:06:40\t" + profile + "/cache2/entries/" +
                  FirefoxCache2Writer::EntryName(std::string(FirefoxCache2Writer::kPartitionKeyPrefix) +
                                                 "http://m.example/song.mp3"));
    EXPECT_NE(lineOf("http://v.example/clip.mp4").find("video\thttp://v.example/clip.mp4\t9\t"), std::string::npos);
    const std::string cut = lineOf("http://v.example/cut.webm");
    EXPECT_NE(cut.find("video\thttp://v.example/cut.webm\t4 of 100\t"), std::string::npos) << cut;

    const RunResult all = Run({"firefox", "--all-types"});
    ASSERT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("webm\tvideo/webm\thttp://v.example/cut.webm\t4 of 100\t"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("html\ttext/html\thttp://h.example/index.html\t6\t"), std::string::npos) << all.out;
    // In JSON a partial entry carries "partial":true and "total_size"; a whole one goes straight
    // from "size" to "time".
    const RunResult json = Run({"firefox", "--json"});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"url\":\"http://v.example/cut.webm\",\"size\":4,\"partial\":true,\"total_size\":100,"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"url\":\"http://v.example/clip.mp4\",\"size\":9,\"time\":"), std::string::npos) << json.out;

    // Saving copies only the data out of the entry file; a partial entry
    // gives what is stored.
    for (const auto& [url, bytes] : {std::pair<std::string, std::string>{"http://v.example/clip.mp4", "MP4-WHOLE"},
                                     {"http://v.example/cut.webm", "WEBM"}}) {
        const std::string n = lineOf(url).substr(0, 1);
        const std::string target = home.dir().Sub("saved-" + n);
        const RunResult saved = Run({"firefox", "--save", n, target});
        ASSERT_EQ(saved.status, 0) << saved.err;
        EXPECT_EQ(ReadFileBytes(target), bytes);
    }

    // The folder may be named as the profile's cache folder or its cache2.
    for (const std::string& folder : {profile, profile + "/cache2"}) {
        const RunResult named = Run({"firefox", "--cache-folder", folder});
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(named.out, listed.out);
    }
    // The home folder has neither cache2 nor Cache, so the run fails with status 1.
    const RunResult none = Run({"firefox", "--cache-folder", home.dir().path()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("is not a cache folder of Firefox (it has no cache2 or Cache)"), std::string::npos)
        << none.err;
}

// Both entries store video/mp4, so only the type recorded in the index can keep the first out of
// the media listing.
TEST_F(VantrelScanTest, FirefoxsIndexSparesOnlyTheMediaListingItsNoMediaEntries) {
    // Firefox's clean index classes one entry as an image: the listing of
    // media leaves it unopened, the listing of every type reads it.
    const std::string cache2 = home.dir().Sub("cache2");
    FirefoxCache2Writer w;
    const std::string image = w.Add({.url = "http://v.example/said-image.mp4", .mime = "video/mp4", .data = "MP4"});
    const std::string media = w.Add({.url = "http://v.example/clip.mp4", .mime = "video/mp4", .data = "MP4"});
    w.WriteTo(cache2);
    // An index listing just these two entries, each with the class number passed beside its name.
    WriteFileBytes(cache2 + "/index", FirefoxCache2Writer::IndexFile({{image, 3}, {media, 4}}));

    const RunResult listed = Run({"firefox", "--cache-folder", cache2});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(Lines(listed.out).size(), 1u) << listed.out;
    EXPECT_NE(listed.out.find("\thttp://v.example/clip.mp4\t"), std::string::npos) << listed.out;
    const RunResult all = Run({"firefox", "--cache-folder", cache2, "--all-types"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(Lines(all.out).size(), 2u) << all.out;
    EXPECT_NE(all.out.find("\thttp://v.example/said-image.mp4\t"), std::string::npos) << all.out;
}

// The partial entry stores "ab" at offset 0 and "gh" at offset 6 of a 10-byte resource, so it is
// listed as 4 of 10 bytes.
TEST_F(VantrelScanTest, ListsAChromiumProfileWithItsPartialFileAndSavesItAtFullSize) {
    SimpleCacheWriter w;
    SimpleCacheWriter::Entry whole;
    whole.key = SimpleCacheWriter::KeyOf("http://127.0.0.1:8000/a.mp3");
    whole.head = "HTTP/1.1 200 OK\nContent-Type: audio/mpeg";
    whole.body = "ID3-whole";
    whole.responseTime = 1300000000;
    w.Add(whole);
    SimpleCacheWriter::Entry half;
    half.key = SimpleCacheWriter::KeyOf("http://127.0.0.1:8000/b.mp4");
    half.head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\nContent-Range: bytes 0-9/10";
    half.ranges = {{0, "ab"}, {6, "gh"}};
    half.responseTime = 1300000000;
    w.Add(half);
    // The user-data folder of a browser run with --user-data-dir.
    const std::string userData = home.dir().Sub("chromium-data");
    w.WriteTo(userData + "/Default/Cache/Cache_Data");

    // The folder given is the user-data folder; the cache is found two levels down, under
    // Default/Cache/Cache_Data.
    const RunResult listed = Run({"chromium", "--cache-folder", userData});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto lines = Lines(listed.out);
    ASSERT_EQ(lines.size(), 2u) << listed.out;
    EXPECT_EQ(lines[0].rfind("video\thttp://127.0.0.1:8000/b.mp4\t4 of 10\t2011-03-13 07:06:40\t" + userData + "/Default/", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].substr(0, 36), "sound\thttp://127.0.0.1:8000/a.mp3\t9\t");
    // Four tabs means five columns, with no MIME column outside --all-types.
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), '\t'), 4);

    const std::string target = home.dir().Sub("b.mp4");
    ASSERT_EQ(Run({"chromium", "--cache-folder", userData, "--save", "1", target}).status, 0);
    // The save fills the gaps with zero bytes up to the full size: "ab", four zeros, "gh" and two
    // zeros, 10 bytes in all.
    EXPECT_EQ(ReadFileBytes(target), std::string("ab\0\0\0\0gh\0\0", 10));

    // Without a folder, the profiles of the user's Chromium are read, and
    // saved from: each entry lies in the cache folder of its profile.
    w.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
    const RunResult own = Run({"chromium"});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(Lines(own.out).size(), 2u);
    const std::string ownTarget = home.dir().Sub("own.mp3");
    const RunResult saved = Run({"chromium", "--save", "2", ownTarget});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(ReadFileBytes(ownTarget), "ID3-whole");
    // The tool refuses to write into the cache folder it reads, with status 1.
    const RunResult intoCache =
        Run({"chromium", "--save", "2", home.cache() + "/chromium/Default/Cache/Cache_Data/copy.mp3"});
    EXPECT_EQ(intoCache.status, 1);
    EXPECT_NE(intoCache.err.find("inside the cache folder"), std::string::npos) << intoCache.err;
}

// Usage errors (no browser, an unknown browser, a bad --save number, an unknown option) exit with
// 2, while a cache that is missing or wrong exits with 1. Standard output stays empty in every
// case.
TEST_F(VantrelScanTest, ErrorsGoToStandardErrorWithANonZeroStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"opera", "--cache-folder", "/"}, 1, "not a cache folder of Opera"},
        {{"firefox", "--cache-folder", "/no/such/folder"}, 1, "no such folder"},
        {{"ie"}, 1, "no Internet Explorer cache found"},
        {{"chromium"}, 1, "no Chromium cache found"},
        {{"chromium", "--cache-folder", "/"}, 1, "not a cache folder of Chromium"},
        {{"netscape"}, 2, "unknown browser"},
        {{"brave"}, 1, "no Brave cache found"},
        {{}, 2, "name a browser"},
        {{"opera", "--save", "x", "f"}, 2, "needs a number"},
        {{"opera", "--frobnicate"}, 2, "unknown option"},
    };
    for (const Case& c : cases) {
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // --help succeeds and prints its usage to standard output.
    const RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: vantrel-scan", 0), 0u);
}

}  // namespace
