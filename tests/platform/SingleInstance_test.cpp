#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/SingleInstance.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

TEST(InstanceMarker, OnlyTheFirstTakerHoldsItWhateverTheRuntimeFolder) {
    TempDir runtime;
    {
        EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::Created);
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::AlreadyExists);
        EXPECT_EQ(platform::CreateInstanceMarker(L"OTHER"), platform::MarkerResult::Created);
        EXPECT_TRUE(FileExists(runtime.Sub("MARKER")));
        EXPECT_EQ(platform::InstanceMarkerHolder(L"MARKER"), ::getpid());
        EXPECT_EQ(platform::InstanceMarkerHolder(L"NONE"), 0);
    }
    {
        // No runtime folder (a bare server): a per-user file in the temp folder.
        TempDir temp;
        EnvOverride noRuntime("XDG_RUNTIME_DIR", "");
        EnvOverride tmp("TMPDIR", temp.path());
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::Created);
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::AlreadyExists);
        EXPECT_TRUE(FileExists(temp.Sub("MARKER-" + std::to_string(::getuid()))));
    }
}

TEST(InstanceMarker, ALinkPlantedInItsPlaceIsNotFollowed) {
    TempDir runtime;
    WriteFileBytes(runtime.Sub("target"), "someone's file");
    ASSERT_EQ(::symlink(runtime.Sub("target").c_str(), runtime.Sub("MARKER").c_str()), 0);
    EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
    EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::Failed);
    EXPECT_EQ(ReadFileBytes(runtime.Sub("target")), "someone's file");
}

TEST(TerminateProcess, EndsAProcessOfTheUserButNeverItself) {
    TempDir bin;
    const pid_t child = StartNamedProcess(bin.path(), "vantrel-victim");
    ASSERT_GT(child, 0);
    EXPECT_TRUE(platform::TerminateProcess(child));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_FALSE(platform::TerminateProcess(::getpid()));
    EXPECT_FALSE(platform::TerminateProcess(child));  // gone and reaped
    EXPECT_FALSE(platform::TerminateProcess(0));
}

}  // namespace
