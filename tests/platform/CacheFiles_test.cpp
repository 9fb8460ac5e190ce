#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/CacheFiles.h"
#include "platform/TargetFile.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

TEST(CacheFiles, ReadsRegularFilesOnlyAndNeverPastTheirSizeAtOpen) {
    TempDir dir;
    WriteFileBytes(dir.Sub("cache/entries/file"), "0123456789");
    MakeFolders(dir.Sub("cache/entries/folder"));
    ASSERT_EQ(::mkfifo(dir.Sub("cache/entries/fifo").c_str(), 0600), 0);
    WriteFileBytes(dir.Sub("outside"), "secret");
    ASSERT_EQ(::symlink(dir.Sub("outside").c_str(), dir.Sub("cache/entries/link").c_str()), 0);

    const platform::HeldFolder cache(Wide(dir.Sub("cache")));
    ASSERT_TRUE(cache.IsOpen());
    const platform::HeldFolder entries = cache.Subfolder(L"entries");
    ASSERT_TRUE(entries.IsOpen());
    EXPECT_EQ(entries.ListFiles(), std::vector<std::wstring>{L"file"});  // no folder, FIFO or link

    // Opened by name whatever the listing said: only the regular file opens.
    for (const wchar_t* name : {L"folder", L"fifo", L"link", L"missing", L"", L"../outside"})
        EXPECT_FALSE(entries.OpenFile(name).IsOpen()) << Narrow(name);
    platform::ReadOnlyFile file = entries.OpenFile(L"file");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 10u);
    char buffer[16] = {};
    EXPECT_TRUE(file.ReadAt(6, buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_FALSE(file.ReadAt(6, buffer, 5));   // past the end
    EXPECT_FALSE(file.ReadAt(11, buffer, 0));  // starts past the end
    // Grown after it was opened: the new bytes are not read.
    WriteFileBytes(dir.Sub("cache/entries/file"), "0123456789abc");
    EXPECT_FALSE(file.ReadAt(8, buffer, 4));
    // Shrunk after it was opened: a read that finds less fails.
    ::truncate(dir.Sub("cache/entries/file").c_str(), 5);
    EXPECT_FALSE(file.ReadAt(0, buffer, 8));

    // A subfolder that is a link is not followed.
    ASSERT_EQ(::symlink(dir.Sub("cache/entries").c_str(), dir.Sub("cache/linked").c_str()), 0);
    EXPECT_FALSE(cache.Subfolder(L"linked").IsOpen());
    EXPECT_FALSE(cache.Subfolder(L"entries/folder").IsOpen());
    EXPECT_FALSE(platform::HeldFolder(Wide(dir.Sub("missing"))).IsOpen());
    EXPECT_TRUE(platform::HeldFolder().ListFiles().empty());
}

TEST(TargetFile, PutsTheFileInPlaceOnlyWhenComplete) {
    TempDir dir;
    const std::wstring target = Wide(dir.Sub("saved"));
    {
        platform::TargetFile file(target);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.Write("half", 4));
        EXPECT_FALSE(FileExists(dir.Sub("saved")));
    }  // never committed: nothing stays
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    {
        platform::TargetFile file(target);
        EXPECT_TRUE(file.Write("whole", 5));
        EXPECT_TRUE(file.Commit(true));
    }
    EXPECT_EQ(ReadFileBytes(dir.Sub("saved")), "whole");
    struct stat st;
    ASSERT_EQ(::stat(dir.Sub("saved").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // not left private like a temporary file

    {
        platform::TargetFile file(target);
        EXPECT_TRUE(file.Write("other", 5));
        EXPECT_FALSE(file.Commit(true));  // asked not to replace
    }
    {
        platform::TargetFile file(target);
        EXPECT_TRUE(file.Write("newer", 5));
        EXPECT_TRUE(file.Commit(false));
    }
    EXPECT_EQ(ReadFileBytes(dir.Sub("saved")), "newer");

    // A link or a FIFO at the target's name is left as it is.
    ASSERT_EQ(::symlink(dir.Sub("saved").c_str(), dir.Sub("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "fifo"}) {
        platform::TargetFile file(Wide(dir.Sub(name)));
        EXPECT_TRUE(file.Write("x", 1));
        EXPECT_FALSE(file.Commit(false)) << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Sub("link")));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.Sub("fifo")));
    EXPECT_EQ(ReadFileBytes(dir.Sub("saved")), "newer");
    EXPECT_FALSE(platform::TargetFile(Wide(dir.Sub("no/such/folder/x"))).IsOpen());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 3u);  // saved, link, fifo: no temporary file left
}

}  // namespace
