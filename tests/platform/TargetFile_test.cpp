#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/CacheFiles.h"
#include "platform/TargetFile.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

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

TEST(TargetFile, CopiesRangesOfAnotherFileAndReadsBackWhatItHolds) {
    TempDir dir;
    std::string source(3 * 1024 * 1024 + 11, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + i / 251);
    WriteFileBytes(dir.Sub("source"), source);
    const platform::ReadOnlyFile from = platform::HeldFolder(dir.wpath()).OpenFile(L"source");
    ASSERT_TRUE(from.IsOpen());
    const std::wstring target = Wide(dir.Sub("saved"));
    {
        platform::TargetFile file(target);
        EXPECT_TRUE(file.Write("head", 4));
        EXPECT_TRUE(file.CopyFrom(from, 5, source.size() - 5));
        EXPECT_TRUE(file.Write("tail", 4));
        EXPECT_EQ(file.Position(), 4 + source.size() - 5 + 4);
        std::string back(100, '\0');
        EXPECT_TRUE(file.ReadBack(4, back.data(), back.size()));
        EXPECT_EQ(back, source.substr(5, 100));
        EXPECT_FALSE(file.ReadBack(file.Position() - 2, back.data(), 4));  // past what was written
        EXPECT_TRUE(file.Commit(true));
    }
    EXPECT_EQ(ReadFileBytes(dir.Sub("saved")), "head" + source.substr(5) + "tail");

    // From another file system (shared memory, where there is one), which
    // the system may refuse to copy from: the bytes come all the same.
    char shm[] = "/dev/shm/vantrel-test-XXXXXX";
    if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(shm)) {
        const std::string folder = shm;
        WriteFileBytes(folder + "/source", source);
        {
            const platform::ReadOnlyFile other = platform::HeldFolder(Wide(folder)).OpenFile(L"source");
            platform::TargetFile file(Wide(dir.Sub("from-shm")));
            EXPECT_TRUE(file.CopyFrom(other, 1, 3 * 1024 * 1024));
            EXPECT_TRUE(file.CopyFrom(other, 0, 1));
            EXPECT_TRUE(file.Commit(true));
        }
        std::filesystem::remove_all(folder);
        EXPECT_EQ(ReadFileBytes(dir.Sub("from-shm")), source.substr(1, 3 * 1024 * 1024) + source.substr(0, 1));
    }

    // A range the source does not hold fails the copy, and the file stays
    // failed: nothing of it is put in place.
    {
        platform::TargetFile file(Wide(dir.Sub("short")));
        EXPECT_FALSE(file.CopyFrom(from, source.size() - 10, 11));
        EXPECT_FALSE(file.Write("more", 4));
        EXPECT_FALSE(file.Commit(true));
    }
    EXPECT_FALSE(FileExists(dir.Sub("short")));
}

TEST(TargetFile, SkippedBytesAreHolesThatTakeNoRoom) {
    // A gigabyte skipped between two bytes, and one at the end: the file
    // has its full size, reads zeros there, and holds two bytes of data.
    TempDir dir;
    const std::string path = dir.Sub("sparse");
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    {
        platform::TargetFile file(Wide(path));
        ASSERT_TRUE(file.Write("a", 1));
        ASSERT_TRUE(file.Skip(kGiB));
        ASSERT_TRUE(file.Write("b", 1));
        ASSERT_TRUE(file.Skip(kGiB));
        EXPECT_EQ(file.Position(), 2 * kGiB + 2);
        ASSERT_TRUE(file.Commit(true));
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 2 * kGiB + 2);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{1} << 20);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char around[3] = {};
    ASSERT_EQ(::fseeko(f, static_cast<off_t>(kGiB), SEEK_SET), 0);
    ASSERT_EQ(std::fread(around, 1, 3, f), 3u);
    std::fclose(f);
    EXPECT_EQ(std::string(around, 3), std::string("\0b\0", 3));

    // No skip past the largest offset the system takes.
    platform::TargetFile file(Wide(dir.Sub("huge")));
    EXPECT_FALSE(file.Skip(UINT64_MAX));
    EXPECT_FALSE(file.Commit(true));
    EXPECT_FALSE(FileExists(dir.Sub("huge")));
}

}  // namespace
