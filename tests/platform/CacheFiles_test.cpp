#include "platform/CacheFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace testing_support;

namespace {

std::string ReadAll(std::FILE* file) {
    std::string text;
    char buffer[64];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

TEST(CacheFiles, OnlyRegularFilesOpenAndNothingBlocks) {
    TempDir dir;
    WriteFileBytes(dir.Sub("file"), "data");
    ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.Sub("zero").c_str()), 0);
    ASSERT_EQ(::symlink("file", dir.Sub("link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", dir.Sub("dangling").c_str()), 0);
    MakeFolders(dir.Sub("folder"));
    const struct {
        const char* name;
        platform::LinkPolicy links;
        platform::OpenError error;
    } cases[] = {
        {"file", platform::LinkPolicy::kRefuse, platform::OpenError::kNone},
        {"link", platform::LinkPolicy::kFollow, platform::OpenError::kNone},
        {"link", platform::LinkPolicy::kRefuse, platform::OpenError::kNotRegular},
        {"fifo", platform::LinkPolicy::kFollow, platform::OpenError::kNotRegular},
        {"zero", platform::LinkPolicy::kFollow, platform::OpenError::kNotRegular},
        {"folder", platform::LinkPolicy::kFollow, platform::OpenError::kNotRegular},
        {"dangling", platform::LinkPolicy::kFollow, platform::OpenError::kMissing},
        {"missing", platform::LinkPolicy::kFollow, platform::OpenError::kMissing},
        {"file/below", platform::LinkPolicy::kFollow, platform::OpenError::kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::OpenError error = platform::OpenError::kUnreadable;
        std::uint64_t size = 99;
        std::FILE* file = platform::OpenCacheFile(Wide(dir.Sub(c.name)), c.links, size, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(file != nullptr, c.error == platform::OpenError::kNone);
        if (file) {
            EXPECT_EQ(size, 4u);
            EXPECT_EQ(ReadAll(file), "data");
            std::fclose(file);
        }
    }
    EXPECT_EQ(platform::OpenRegularFile(L"").error, platform::OpenError::kMissing);
}

TEST(CacheFiles, ReadsGoNoFurtherThanTheSizeMeasuredAtOpen) {
    TempDir dir;
    const std::string path = dir.Sub("growing");
    WriteFileBytes(path, "0123456789");
    const platform::RegularFile file = platform::OpenRegularFile(Wide(path));
    ASSERT_GE(file.descriptor, 0);
    EXPECT_EQ(file.size, 10u);
    // Another program goes on writing to the file.
    std::FILE* writer = std::fopen(path.c_str(), "ab");
    ASSERT_NE(writer, nullptr);
    std::fputs("more and more", writer);
    std::fclose(writer);
    char buffer[64];
    ASSERT_EQ(platform::ReadAt(file.descriptor, 0, buffer, sizeof buffer, file.size), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(platform::ReadAt(file.descriptor, 7, buffer, sizeof buffer, file.size), 3);
    EXPECT_EQ(platform::ReadAt(file.descriptor, 10, buffer, sizeof buffer, file.size), 0);

    // A file that shrank since it was opened gives what is left.
    ASSERT_EQ(::truncate(path.c_str(), 4), 0);
    EXPECT_EQ(platform::ReadAt(file.descriptor, 2, buffer, sizeof buffer, file.size), 2);
    EXPECT_EQ(platform::ReadAt(file.descriptor, 30, buffer, sizeof buffer, file.size), 0);
    platform::CloseDescriptor(file.descriptor);
}

TEST(CacheFiles, PathsAreResolvedThroughEveryLink) {
    TempDir dir;
    std::wstring root;
    ASSERT_TRUE(platform::ResolvePath(dir.wpath(), root));
    MakeFolders(dir.Sub("cache/sub"));
    WriteFileBytes(dir.Sub("outside"), "x");
    ASSERT_EQ(::symlink("..", dir.Sub("cache/up").c_str()), 0);
    ASSERT_EQ(::symlink("sub", dir.Sub("cache/same").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.Sub("cache/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", dir.Sub("cache/loop").c_str()), 0);
    const struct {
        const char* path;
        const char* resolved;  // null: cannot be resolved
        bool inside;
    } cases[] = {
        {"cache/sub", "/cache/sub", true},
        {"cache/same/x", "/cache/sub/x", true},       // a missing name is kept as written
        {"cache/sub/a/b", "/cache/sub/a/b", true},
        {"cache/sub/../sub/./y", "/cache/sub/y", true},
        {"cache/up/outside", "/outside", false},
        {"cache/up", "", false},
        {"cache", "/cache", true},                    // the folder itself
        {"cache/dangling", nullptr, false},
        {"cache/loop", nullptr, false},
        {"cache/missing/..", nullptr, false},
        {"outside/x", nullptr, false},                // under a file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::wstring resolved;
        EXPECT_EQ(platform::ResolvePath(Wide(dir.Sub(c.path)), resolved), c.resolved != nullptr);
        if (c.resolved) {
            EXPECT_EQ(resolved, root + Wide(c.resolved));
        }
        EXPECT_EQ(platform::IsInsideFolder(Wide(dir.Sub(c.path)), Wide(dir.Sub("cache"))), c.inside);
    }
    // A folder whose name only starts like the cache folder's is not in it.
    MakeFolders(dir.Sub("cache2"));
    EXPECT_FALSE(platform::IsInsideFolder(Wide(dir.Sub("cache2")), Wide(dir.Sub("cache"))));
    EXPECT_TRUE(platform::IsInsideFolder(Wide(dir.Sub("cache2")), L"/"));
}

TEST(CacheFiles, CacheFolderNamesTellWhetherANameStaysInside) {
    // A small folder is listed at the first look into it; one of many names
    // is looked into name by name first.
    for (const int padding : {0, 300}) {
        SCOPED_TRACE(padding);
        TempDir dir;
        const std::string cache = dir.Sub("cache");
        WriteFileBytes(cache + "/g_0001/a.tmp", "a");
        for (int i = 0; i < padding; ++i) WriteFileBytes(cache + "/g_0001/pad" + std::to_string(i), "");
        WriteFileBytes(dir.Sub("secret/passwd"), "root");
        ASSERT_EQ(::symlink("../secret", (cache + "/g_0002").c_str()), 0);
        ASSERT_EQ(::symlink("../../secret/passwd", (cache + "/g_0001/out.tmp").c_str()), 0);
        ASSERT_EQ(::symlink("a.tmp", (cache + "/g_0001/in.tmp").c_str()), 0);
        ASSERT_EQ(::symlink("gone", (cache + "/g_0001/dangling.tmp").c_str()), 0);
        ASSERT_EQ(::symlink("g_0001", (cache + "/alias").c_str()), 0);
        const struct {
            const char* name;
            bool exists, inside;
        } cases[] = {
            {"g_0001/a.tmp", true, true},
            {"g_0001/missing.tmp", false, true},
            {"g_0003/missing.tmp", false, true},  // in a folder that is not there either
            {"g_0001/in.tmp", true, true},
            {"alias/a.tmp", true, true},
            {"g_0001/out.tmp", true, false},  // there, but outside
            {"g_0001/dangling.tmp", false, false},
            {"g_0002/passwd", true, false},
            {"g_0002/missing", false, false},
            {"g_0001/../../secret/passwd", true, false},
            {"g_0001", true, true},
            {"g_0001/..", true, true},
        };
        platform::CacheFolderNames names(Wide(cache));
        // The first rounds look at each name; once a folder has been asked about
        // often, it is listed and the later rounds answer from its listing.
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                const auto found = names.Find(Wide(c.name));
                EXPECT_EQ(found.exists, c.exists);
                EXPECT_EQ(found.inside, c.inside);
            }
        }
        // Nothing of a folder that is itself not there can lead out of it.
        platform::CacheFolderNames missing(Wide(dir.Sub("none")));
        EXPECT_TRUE(missing.Find(L"g_0001/a.tmp").inside);
    }
}

TEST(CacheFiles, AHeldFolderListsAndOpensOnlyItsRegularFiles) {
    TempDir dir;
    WriteFileBytes(dir.Sub("cache/entries/file"), "0123456789");
    WriteFileBytes(dir.Sub("cache/entries/second"), "2");
    MakeFolders(dir.Sub("cache/entries/folder"));
    ASSERT_EQ(::mkfifo(dir.Sub("cache/entries/fifo").c_str(), 0600), 0);
    WriteFileBytes(dir.Sub("outside"), "secret");
    ASSERT_EQ(::symlink(dir.Sub("outside").c_str(), dir.Sub("cache/entries/link").c_str()), 0);

    const platform::HeldFolder cache(Wide(dir.Sub("cache")));
    ASSERT_TRUE(cache.IsOpen());
    const platform::HeldFolder entries = cache.Subfolder(L"entries");
    ASSERT_TRUE(entries.IsOpen());
    // No folder, FIFO or link; the files in the order of their inodes.
    struct stat first, second;
    ASSERT_EQ(::stat(dir.Sub("cache/entries/file").c_str(), &first), 0);
    ASSERT_EQ(::stat(dir.Sub("cache/entries/second").c_str(), &second), 0);
    EXPECT_EQ(entries.ListFiles(), (first.st_ino < second.st_ino ? std::vector<std::wstring>{L"file", L"second"}
                                                                 : std::vector<std::wstring>{L"second", L"file"}));

    // Named whatever the listing said: only the regular file opens, and a
    // FIFO does not block.
    for (const wchar_t* name : {L"folder", L"fifo", L"link", L"missing", L"", L"../outside", L".."})
        EXPECT_FALSE(entries.OpenFile(name).IsOpen()) << Narrow(name);
    const platform::ReadOnlyFile file = entries.OpenFile(L"file");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 10u);
    char buffer[8];
    EXPECT_TRUE(file.ReadAt(6, buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_FALSE(file.ReadAt(6, buffer, 5));  // past the size at open
    // Shrunk after it was opened: a read that finds less fails.
    ASSERT_EQ(::truncate(dir.Sub("cache/entries/file").c_str(), 5), 0);
    EXPECT_FALSE(file.ReadAt(0, buffer, 8));

    // A subfolder that is a link is not followed.
    ASSERT_EQ(::symlink(dir.Sub("cache/entries").c_str(), dir.Sub("cache/linked").c_str()), 0);
    EXPECT_FALSE(cache.Subfolder(L"linked").IsOpen());
    EXPECT_FALSE(cache.Subfolder(L"entries/folder").IsOpen());
    EXPECT_FALSE(platform::HeldFolder(Wide(dir.Sub("missing"))).IsOpen());
    EXPECT_TRUE(platform::HeldFolder().ListFiles().empty());
}

// Whether a file's bytes are in memory decides how many readers share a
// scan; a file whose pages were just dropped must not pass for one in
// memory.
TEST(CacheFiles, TellsWhetherAFilesBytesAreInMemory) {
    TempDir dir;
    WriteFileBytes(dir.Sub("cache/entry"), std::string(64 * 1024, 'x'));
    const platform::HeldFolder cache(Wide(dir.Sub("cache")));
    {
        const platform::ReadOnlyFile file = cache.OpenFile(L"entry");
        ASSERT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.IsInMemory(60 * 1024, 4096));  // just written
        EXPECT_FALSE(file.IsInMemory(65 * 1024, 4096));  // past the end
    }
    EXPECT_FALSE(platform::ReadOnlyFile().IsInMemory(0, 1));

    // Written out and dropped from the page cache, where the file system
    // lets go of it (mincore shows whether it did).
    const int descriptor = ::open(dir.Sub("cache/entry").c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    ::fdatasync(descriptor);
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    void* mapped = ::mmap(nullptr, 64 * 1024, PROT_READ, MAP_SHARED, descriptor, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    unsigned char pages[16] = {};
    const bool dropped = ::mincore(mapped, 64 * 1024, pages) == 0 && !(pages[15] & 1);
    ::munmap(mapped, 64 * 1024);
    ::close(descriptor);
    if (!dropped) GTEST_SKIP() << "this file system keeps the file in memory";
    const platform::ReadOnlyFile file = cache.OpenFile(L"entry");
    EXPECT_FALSE(file.IsInMemory(60 * 1024, 4096));
    char byte;
    ASSERT_TRUE(file.ReadAt(60 * 1024, &byte, 1));
    EXPECT_TRUE(file.IsInMemory(60 * 1024, 1));
}

}  // namespace
