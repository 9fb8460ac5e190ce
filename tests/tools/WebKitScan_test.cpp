/*
 * Runs the scanner program as a child process against WebKit caches written into a fake home, then
 * checks its standard output, its standard error and its exit status. Each test builds cache
 * records with WebKitCacheWriter, calls Run with a browser key and options, and compares the
 * listed lines, the saved bytes and the notes. Run points HOME and the XDG folders at the fake
 * home, so the browser table finds GNOME Web's cache there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support/ProcessRunner.h"
#include "support/TestSupport.h"
#include "support/WebKitCacheWriter.h"

using namespace testing_support;

namespace {

// Splits output on newlines; a trailing newline gives no empty last line, so "a\nb\n" yields two
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class WebKitScanTest : public ::testing::Test {
protected:
    // Points HOME and the XDG folders at the fake home and fixes the locale, so every run finds
    // the same caches and prints in the same encoding.
    RunResult Run(const std::vector<std::string>& args) {
        return RunProgram(VANTREL_SCAN_PATH, args,
                          {{"HOME", home.dir().path()}, {"XDG_CACHE_HOME", home.cache()},
                           {"XDG_CONFIG_HOME", home.config()}, {"LC_ALL", "C.UTF-8"}});
    }
    FakeHome home;
};

TEST_F(WebKitScanTest, ListsGnomeWebsCacheAndSavesFromIt) {
    // GNOME Web's own folder, found without being named.
    WebKitCacheWriter w(home.cache() + "/epiphany/WebKitCache");
    // The 30000-byte body reappears as the size column of the listing and must come back byte for
    // byte from --save.
    const std::string film(30000, 'f');
    w.Add({.url = "http://v.example/film.webm", .mimeType = "video/webm", .body = film});
    w.Add({.url = "http://v.example/game.swf", .mimeType = "application/x-shockwave-flash", .body = "FWS-36"});
    w.Add({.url = "http://v.example/page.html", .mimeType = "text/html", .body = "<p>"});
    // Both keys must give the same listing: the generic webkit key finds GNOME Web's folder under
    // XDG_CACHE_HOME without --cache-folder, as the epiphany row does.
    for (const std::string browser : {"webkit", "epiphany"}) {
        const RunResult listed = Run({browser});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        const auto lines = Lines(listed.out);
        // The HTML record is not listed, leaving the video as the first line and the swf as the
        // second.
        ASSERT_EQ(lines.size(), 2u) << listed.out;
        // The 43 characters are "video", a tab, the 26-character URL, a tab, "30000", a tab and
        // the first four characters of the time column.
        EXPECT_EQ(lines[0].substr(0, 43), "video\thttp://v.example/film.webm\t30000\t2026");
        EXPECT_EQ(lines[1].substr(0, 31), "swf\thttp://v.example/game.swf\t6");
    }
    const std::string saved = home.dir().Sub("film.webm");
    // --save takes the number of a listed line, counted from 1, and a destination path.
    const RunResult save = Run({"webkit", "--save", "1", saved});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(ReadFileBytes(saved), film);
    // Never into the cache itself.
    const RunResult intoCache = Run({"webkit", "--save", "2", w.VersionFolder() + "/game.swf"});
    EXPECT_EQ(intoCache.status, 1);
    EXPECT_FALSE(FileExists(w.VersionFolder() + "/game.swf"));
}

TEST_F(WebKitScanTest, NamesWhatItCannotReadOnStandardError) {
    const std::string cache = home.dir().Sub("elsewhere/WebKitCache");
    WebKitCacheWriter w(cache);
    w.Add({.url = "http://v.example/good.mp4", .mimeType = "video/mp4", .body = std::string(20000, 'g')});
    // Add returns the record's path; the body lives beside it in a file ending in -blob, which is
    // swapped here for a FIFO.
    const std::string fifo = w.Add({.url = "http://v.example/fifo.mp4", .mimeType = "video/mp4", .body = std::string(20000, 'h')});
    ASSERT_EQ(::unlink((fifo + "-blob").c_str()), 0);
    ASSERT_EQ(::mkfifo((fifo + "-blob").c_str(), 0600), 0);
    const RunResult listed = Run({"webkit", "--cache-folder", cache});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(Lines(listed.out).size(), 1u) << listed.out;
    // The run still succeeds and lists the other record; the unreadable body is only named in a
    // note.
    EXPECT_EQ(listed.err, "vantrel-scan: note: " + fifo + "-blob: bodies whose file is a link (which may lead out of the "
                          "cache), a FIFO, a device or a folder; left out\n");

    // A cache of a version it does not know is not passed off as empty.
    WebKitCacheWriter newer(home.dir().Sub("newer/WebKitCache"), 18);
    newer.Add({.url = "http://v.example/new.mp4", .mimeType = "video/mp4", .body = "new"});
    // The parent of WebKitCache is passed; the error names the version, so the cache inside it was
    // found.
    const RunResult unknown = Run({"webkit", "--cache-folder", home.dir().Sub("newer")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("Version 18: a storage version this reader does not know (it reads Version 17)"),
              std::string::npos)
        << unknown.err;
    EXPECT_NE(unknown.err.find("could not be read"), std::string::npos) << unknown.err;

    // GNOME Web's own cache, read through the browser table: the note
    // names the browser and its profile, and the rest is listed.
    WebKitCacheWriter own(home.cache() + "/epiphany/WebKitCache");
    own.Add({.url = "http://v.example/good.mp4", .mimeType = "video/mp4", .body = std::string(20000, 'g')});
    const std::string record = own.Add({.url = "http://v.example/cut.mp4", .mimeType = "video/mp4", .body = "cut"});
    // Cutting the record to 50 bytes leaves it short; the note names the browser and profile, and
    // the whole record is still listed.
    ASSERT_EQ(::truncate(record.c_str(), 50), 0);
    const RunResult table = Run({"epiphany"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(Lines(table.out).size(), 1u) << table.out;
    EXPECT_EQ(table.err, "vantrel-scan: note: GNOME Web: profile Default: " + record +
                             ": records cut short (the browser may have been writing them); left out\n");

    // The home holds caches only in deeper folders, so it is refused with status 1.
    const RunResult notACache = Run({"webkit", "--cache-folder", home.dir().path()});
    EXPECT_EQ(notACache.status, 1);
    EXPECT_NE(notACache.err.find("is not a WebKit cache folder"), std::string::npos) << notACache.err;
}

}  // namespace
