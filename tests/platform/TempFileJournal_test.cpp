#include "platform/TempFileJournal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/TargetFile.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Stops the journal when a test ends, whatever it did.
struct JournalScope {
    ~JournalScope() { platform::TempFileJournal::Stop(); }
};

TEST(TempFileJournal, AStartRemovesOnlyTheFilesAKilledRunWroteAndLeftAsTheyWere) {
    TempDir work, target;
    const JournalScope scope;
    // A run that dies without cleaning up, as SIGKILL leaves it: a partial
    // save and a copy not yet in place, both noted.
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::TempFileJournal::Start(Wide(work.path()));
        const std::wstring part = platform::CreateFileBeside(Wide(target.Sub("film.mp4")));
        auto* kept = new platform::TempFileJournal::Note(part);  // never dropped
        auto* copy = new platform::TargetFile(Wide(target.Sub("clip.flv")));
        copy->Write("half", 4);
        (void)kept;
        ::_exit(part.empty() || !copy->IsOpen() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> left;
    for (const auto& f : std::filesystem::directory_iterator(target.path())) left.push_back(f.path().string());
    ASSERT_EQ(left.size(), 2u);

    // Beside them: a user's file named like ours but never noted, and one
    // of ours that was replaced by another file since.
    WriteFileBytes(target.Sub(".mine.part"), "the user's");
    const std::string replaced = left[0];
    WriteFileBytes(target.Sub("other"), "new");
    ASSERT_EQ(std::rename(target.Sub("other").c_str(), replaced.c_str()), 0);

    EXPECT_EQ(platform::TempFileJournal::Start(Wide(work.path())), 1u);
    EXPECT_EQ(ReadFileBytes(replaced), "new");
    EXPECT_FALSE(FileExists(left[1]));
    EXPECT_EQ(ReadFileBytes(target.Sub(".mine.part")), "the user's");
    // The notes are gone with what they named: a second start finds nothing.
    EXPECT_EQ(platform::TempFileJournal::Start(Wide(work.path())), 0u);
    // Nothing of the journal stays in the work folder.
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

TEST(TempFileJournal, AStartLeavesTheFilesOfASaveStillRunning) {
    TempDir work, target;
    const JournalScope scope;
    platform::TempFileJournal::Start(Wide(work.path()));
    {
        platform::TargetFile copy(Wide(target.Sub("clip.flv")));
        ASSERT_TRUE(copy.Write("half", 4));
        // Another instance starting meanwhile.
        EXPECT_EQ(platform::TempFileJournal::Start(Wide(work.path())), 0u);
        EXPECT_FALSE(std::filesystem::is_empty(target.path()));
        EXPECT_TRUE(copy.Commit(true));
    }
    // Committed: in place, no note left.
    EXPECT_EQ(ReadFileBytes(target.Sub("clip.flv")), "half");
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

}  // namespace
