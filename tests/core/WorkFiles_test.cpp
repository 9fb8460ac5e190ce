// What a run writes into the work folder is removed by the next run when
// that run was killed before it could clean up (as SIGKILL, a crash or a
// power cut do), and nothing else in the folder is touched.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/VantrelDoc.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

class WorkFilesTest : public ::testing::Test {
protected:
    FakeHome home;
    MemoryProfile profile;
    std::string work = home.cache() + "/Vantrel";

    // A run in a child process: its page and two copies written and noted
    // the way the program notes them. It then waits for the pipe to close,
    // or is killed before it can clean up.
    pid_t StartRun(int hold[2]) {
        if (::pipe(hold) != 0) return -1;
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(hold[1]);
            ::close(ready[0]);
            auto* doc = new CVantrelDoc(profile, L"");  // never destroyed: the run does not end its way
            doc->WriteBlankPage();
            for (const char* name : {"/1.flv", "/2.flv", "/3.mp4"}) {
                WriteFileBytes(work + name, "a preview copy");
                doc->RecordWorkFile(Wide(work + name));
            }
            (void)!::write(ready[1], "y", 1);
            char byte;
            (void)!::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(hold[0]);
        ::close(ready[1]);
        char byte = 0;
        const bool ok = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return ok ? pid : -1;
    }

    static void Kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WorkFilesTest, WhatAKilledRunWroteIsRemovedByTheNextRunAndNothingElse) {
    int hold[2];
    const pid_t run = StartRun(hold);
    ASSERT_GT(run, 0);
    Kill(run);
    ::close(hold[1]);
    ASSERT_TRUE(FileExists(work + "/Preview.html"));
    ASSERT_TRUE(FileExists(work + "/1.flv"));

    // The user's own files: one of a name the program never wrote, one put
    // in place of a copy since, and a link to a file of the user's put in
    // place of another.
    WriteFileBytes(work + "/mine.flv", "the user's");
    ASSERT_EQ(::unlink((work + "/2.flv").c_str()), 0);
    WriteFileBytes(work + "/2.flv", "the user's 2.flv");
    WriteFileBytes(home.dir().Sub("precious.mp4"), "precious");
    ASSERT_EQ(::unlink((work + "/3.mp4").c_str()), 0);
    ASSERT_EQ(::symlink(home.dir().Sub("precious.mp4").c_str(), (work + "/3.mp4").c_str()), 0);

    { CVantrelDoc next(profile, L""); }

    EXPECT_FALSE(FileExists(work + "/Preview.html"));
    EXPECT_FALSE(FileExists(work + "/1.flv"));
    EXPECT_EQ(ReadFileBytes(work + "/mine.flv"), "the user's");
    EXPECT_EQ(ReadFileBytes(work + "/2.flv"), "the user's 2.flv");
    EXPECT_EQ(ReadFileBytes(home.dir().Sub("precious.mp4")), "precious");
    struct stat st {};
    EXPECT_EQ(::lstat((work + "/3.mp4").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Nothing of the program's is left, its records included.
    EXPECT_EQ(Names(), (std::vector<std::string>{"2.flv", "3.mp4", "mine.flv"}));
}

TEST_F(WorkFilesTest, ARunStillGoingKeepsItsFilesWhileOthersStartAndEnd) {
    int hold[2];
    const pid_t run = StartRun(hold);
    ASSERT_GT(run, 0);
    { CVantrelDoc other(profile, L""); }  // another run starts and ends meanwhile
    EXPECT_TRUE(FileExists(work + "/Preview.html"));
    EXPECT_EQ(ReadFileBytes(work + "/1.flv"), "a preview copy");

    Kill(run);
    ::close(hold[1]);
    {
        CVantrelDoc next(profile, L"");
        EXPECT_FALSE(FileExists(work + "/1.flv"));
        EXPECT_TRUE(next.WriteBlankPage());
    }
    EXPECT_TRUE(Names().empty()) << Names().front();
}

// Without the usual work folder each run makes a private one; a killed
// run's is cleaned and removed by the next run, a folder of that kind
// with nothing of an ended run in it is left alone.
TEST_F(WorkFilesTest, AKilledRunsPrivateFolderGoesAtTheNextRun) {
    WriteFileBytes(home.cache(), "a file where the cache folder belongs");
    TempDir runtime;
    EnvOverride xdgRuntime("XDG_RUNTIME_DIR", runtime.path());
    ASSERT_EQ(::mkdir(runtime.Sub("Vantrel-qwerty").c_str(), 0700), 0);
    WriteFileBytes(runtime.Sub("Vantrel-qwerty/mine.txt"), "the user's");
    const pid_t run = ::fork();
    if (run == 0) {
        auto* doc = new CVantrelDoc(profile, L"");
        doc->WriteBlankPage();
        WriteFileBytes(Narrow(doc->m_tempFolder) + "/1.flv", "a preview copy");
        doc->RecordWorkFile(doc->m_tempFolder + L"/1.flv");
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(runtime.path())) before.push_back(entry.path().filename());
    ASSERT_EQ(before.size(), 2u);

    {
        CVantrelDoc next(profile, L"");
        for (const std::string& name : before) {
            if (name != "Vantrel-qwerty") {
                EXPECT_FALSE(FileExists(runtime.Sub(name))) << name;
            }
        }
    }
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(runtime.path())) after.push_back(entry.path().filename());
    EXPECT_EQ(after, std::vector<std::string>{"Vantrel-qwerty"});
    EXPECT_EQ(ReadFileBytes(runtime.Sub("Vantrel-qwerty/mine.txt")), "the user's");
}

}  // namespace
