/*
 * Drives a whole document scan of an older-format cache folder built by the test writer and checks
 * how entries are sorted into the video, sound and SWF lists. It then previews an entry, which
 * extracts its data into the temp folder and leaves the cache closed. Entries stored in their own
 * files are used in place rather than copied.
 */
#include <gtest/gtest.h>

#include "caches/firefox/MozillaCache.h"
#include "core/VantrelDoc.h"
#include "platform/FileSystem.h"
#include "support/FirefoxCacheWriter.h"
#include "support/TestSupport.h"

using testing_support::FirefoxCacheWriter;
using testing_support::Narrow;
using testing_support::ReadFileBytes;
using testing_support::Wide;

namespace {

TEST(MozillaCacheDocument, AFirefoxScanListsMediaAndPreviewExtractsBlockData) {
    testing_support::FakeHome home;
    testing_support::TempDir cacheDir;
    std::string flv = "FLV\x01\x05";
    flv += std::string(2500, '\x11');
    // The writer lays out entries across block files and separate files; dataFile selects which
    // one holds each body.
    FirefoxCacheWriter w(FirefoxCacheWriter::kLaterVersion);
    w.Add({.hash = 0x10000001, .url = "http://videos.example/watch/clip.flv", .mime = "video/x-flv", .data = flv,
           .dataFile = 2});
    w.Add({.hash = 0x20000002, .url = "http://music.example/song", .mime = "audio/mpeg",
           .data = std::string(20000, 'm'), .dataFile = 0, .hashedName = true});
    w.Add({.hash = 0x30000003, .url = "http://games.example/game.swf", .mime = "application/x-shockwave-flash",
           .data = "FWS", .dataFile = 1});
    w.Add({.hash = 0x40000004, .url = "http://www.example/index.html", .mime = "text/html", .data = "<html>"});
    // text/plain gives way to what the URL names.
    w.Add({.hash = 0x50000005, .url = "http://cdn.example/a/b.mp4", .mime = "text/plain", .data = "mp4",
           .dataFile = 3});
    w.WriteTo(cacheDir.Sub("Cache"));

    testing_support::MemoryProfile profile;
    CVantrelDoc doc(profile);
    doc.m_mozillaCache.SetCacheFolder(Wide(cacheDir.Sub("Cache")));
    doc.StartMozillaScan();
    // The scan runs in the background, so the lists are checked only after waiting for it to
    // finish.
    doc.WaitForScan();

    // The HTML entry goes to no list, and the text/plain one counts as MP4 because its URL names
    // that type.
    ASSERT_EQ(doc.m_videoList.Size(), 2u);
    ASSERT_EQ(doc.m_soundList.Size(), 1u);
    ASSERT_EQ(doc.m_swfList.Size(), 1u);
    const CCacheElement* video = doc.m_videoList.Items()[0]->GetEntry();
    EXPECT_EQ(video->m_url, L"http://videos.example/watch/clip.flv");
    EXPECT_EQ(doc.m_videoList.Items()[1]->GetEntry()->m_type, CT_MP4);
    const CCacheElement* sound = doc.m_soundList.Items()[0]->GetEntry();
    EXPECT_EQ(sound->m_localFile, L"2/00/00002d01");
    EXPECT_EQ(doc.m_swfList.Items()[0]->GetEntry()->m_url, L"http://games.example/game.swf");

    doc.PreviewElement(*doc.m_videoList.Items()[0]);
    const std::wstring extracted = doc.m_tempFolder + L"/1.flv";
    ASSERT_TRUE(platform::PathExists(extracted));
    EXPECT_EQ(ReadFileBytes(Narrow(extracted)), flv);
    // Preview opens the cache only for its extraction and closes it again.
    EXPECT_FALSE(doc.m_mozillaCache.IsOpen());

    // A separate file is used where it lies, without extraction.
    EXPECT_EQ(doc.m_mozillaCache.ObtainLocalFile(*sound), Wide(cacheDir.Sub("Cache/2/00/00002d01")));
}

}  // namespace
