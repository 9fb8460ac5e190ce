// Writes a small Firefox cache2 folder for the package check: two media
// entries (an MP4 video and an MP3 sound) and a page, so that the installed
// vantrel-scan has something to list. Usage: write_firefox_fixture FOLDER
// (prints the URLs it listed, one per line, for the check to compare).

#include <cstdio>
#include <string>

#include "support/FirefoxCache2Writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_firefox_fixture FOLDER\n");
        return 2;
    }
    using testing_support::FirefoxCache2Writer;
    FirefoxCache2Writer cache;
    const FirefoxCache2Writer::Entry entries[] = {
        {.url = "https://media.example/clips/first.mp4", .mime = "video/mp4",
         .data = std::string("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24) + std::string(4000, 'v')},
        {.url = "https://media.example/music/song.mp3", .mime = "audio/mpeg",
         .data = "ID3\x03" + std::string(3000, 's')},
        {.url = "https://media.example/index.html", .mime = "text/html", .data = "<html></html>"},
    };
    for (const auto& entry : entries) cache.Add(entry);
    cache.WriteTo(argv[1]);
    for (const auto& entry : entries) {
        if (entry.mime.rfind("text/", 0) != 0) std::printf("%s\n", entry.url.c_str());
    }
    return 0;
}
