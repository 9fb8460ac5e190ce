#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
