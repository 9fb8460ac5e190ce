#include "watch/BrowserActivity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>

#include "WatchTestSupport.h"
#include "platform/ProcessList.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

using namespace watch_test;

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

class BrowserActivityTest : public ::testing::Test {
protected:
    BrowserActivityTest() {
        watcher.m_pollInterval = 5;
        watcher.SetProcessWalk(processes.Walk());
    }

    bool Start(std::vector<std::wstring> names = {L"firefox.exe"}) {
        return watcher.Start(names, &recorder, 1, &CallRecorder::Callback);
    }

    FakeProcesses processes;
    CallRecorder recorder;
    CBrowserActivity watcher;  // last: its thread uses the two above
};

TEST_F(BrowserActivityTest, CallsBackOnceWhenTheBrowserEndsWithTheTimeItWasFirstSeen) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(processes.WaitPolls(2));
    const std::int64_t before = Now();
    processes.Set({L"bash", L"firefox.exe"});
    ASSERT_TRUE(processes.WaitPolls(2));
    const std::int64_t seen = Now();
    EXPECT_TRUE(watcher.m_present);
    // Long enough that a time taken at the close would differ.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(recorder.Count(), 0u);

    processes.Set({L"bash"});
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > 0; }));
    ASSERT_TRUE(processes.WaitPolls(5));
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].userValue, &recorder);
    EXPECT_EQ(calls[0].browserId, 1);
    EXPECT_GE(calls[0].firstSeen, before);
    EXPECT_LE(calls[0].firstSeen, seen);
    EXPECT_FALSE(watcher.m_present);
}

TEST_F(BrowserActivityTest, WithTwoProcessesOfOneNameCallsBackOnlyAfterBothEnd) {
    processes.Set({L"firefox.exe", L"firefox.exe"});  // already running at start
    ASSERT_TRUE(Start());
    ASSERT_TRUE(processes.WaitPolls(2));
    processes.Set({L"firefox.exe"});
    ASSERT_TRUE(processes.WaitPolls(3));
    EXPECT_EQ(recorder.Count(), 0u);
    processes.Set({});
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > 0; }));
    ASSERT_TRUE(processes.WaitPolls(3));
    EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(BrowserActivityTest, AProcessListThatCannotBeTakenCountsAsTheBrowserGone) {
    processes.Set({L"firefox.exe"});
    ASSERT_TRUE(Start());
    ASSERT_TRUE(processes.WaitPolls(2));
    processes.SetFailing(true);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 1; }));
    // Once the list can be read again the browser is a new run.
    processes.SetFailing(false);
    ASSERT_TRUE(processes.WaitPolls(2));
    EXPECT_TRUE(watcher.m_present);
    processes.Set({});
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 2; }));
}

TEST(BrowserActivity, MatchesAnyOfItsNamesIgnoringCaseButNothingLongerOrShorter) {
    const struct {
        std::vector<std::wstring> watched;
        std::wstring process;
        bool matches;
    } cases[] = {
        {{L"firefox.exe"}, L"firefox.exe", true},
        {{L"firefox.exe"}, L"FireFox.EXE", true},
        {{L"Opera.exe"}, L"opera.EXE", true},
        {{L"firefox.exe"}, L"firefox", false},
        {{L"firefox.exe"}, L"firefox.exe.old", false},
        {{L"firefox.exe"}, L"irefox.exe", false},
        {{L"firefox.exe"}, L"firefox.ex", false},
        {{L"firefox.exe"}, L"", false},
        {{L"firefox", L"firefox-esr", L"firefox-bin"}, L"Firefox-ESR", true},
        {{L"firefox", L"firefox-esr", L"firefox-bin"}, L"firefox-esr2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing_support::Narrow(c.process));
        FakeProcesses processes;
        CallRecorder recorder;
        CBrowserActivity watcher;
        watcher.m_pollInterval = 2;
        watcher.SetProcessWalk(processes.Walk());
        processes.Set({L"init", c.process});
        ASSERT_TRUE(watcher.Start(c.watched, &recorder, 0, &CallRecorder::Callback));
        ASSERT_TRUE(processes.WaitPolls(2));
        EXPECT_EQ(watcher.m_present, c.matches);
        processes.Set({L"init"});
        ASSERT_TRUE(processes.WaitPolls(3));
        EXPECT_EQ(recorder.Count(), c.matches ? 1u : 0u);
    }
}

// A process under Wine runs Wine's loader; its first argument names the
// program. Any of a process's names may be the browser's.
TEST_F(BrowserActivityTest, AProcessIsTheBrowserWhenAnyOfItsNamesIs) {
    ASSERT_TRUE(Start({L"iexplore.exe"}));
    processes.SetProcesses({{0, {L"bash"}}, {0, {L"wine64-preloader", L"IEXPLORE.EXE"}}});
    ASSERT_TRUE(WaitUntil([&] { return watcher.m_present.load(); }));
    processes.SetProcesses({{0, {L"bash"}}, {0, {L"wine64-preloader", L"notepad.exe"}}});
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 1; }));
    EXPECT_FALSE(watcher.m_present);
}

TEST_F(BrowserActivityTest, StartOnARunningWatcherChangesNothing) {
    ASSERT_TRUE(Start({L"firefox.exe"}));
    CallRecorder other;
    EXPECT_FALSE(watcher.Start(std::vector<std::wstring>{L"opera.exe"}, &other, 2, &CallRecorder::Callback));
    EXPECT_EQ(watcher.m_exeNames, std::vector<std::wstring>{L"firefox.exe"});
    EXPECT_EQ(watcher.m_browserId, 1);
    EXPECT_EQ(watcher.m_userValue, &recorder);

    processes.Set({L"opera.exe"});
    ASSERT_TRUE(processes.WaitPolls(2));
    processes.Set({L"firefox.exe"});
    ASSERT_TRUE(processes.WaitPolls(2));
    processes.Set({});
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 1; }));
    EXPECT_EQ(recorder.Calls()[0].browserId, 1);
    EXPECT_EQ(other.Count(), 0u);
}

TEST_F(BrowserActivityTest, AfterTheOwnerClearsRunningACloseIsNotReported) {
    watcher.m_pollInterval = 200;
    processes.Set({L"firefox.exe"});
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntil([&] { return watcher.m_present.load(); }));
    watcher.m_running = false;  // as the owner does, without waking the thread
    processes.Set({});
    ASSERT_TRUE(WaitUntil([&] { return !watcher.IsThreadAlive(); }));
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(BrowserActivityTest, StartingAgainWithinOnePollIntervalLeavesOneThread) {
    watcher.m_pollInterval = 100;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(processes.WaitPolls(1));
    // Cleared as the owner does, then started again while the old thread
    // still sleeps in its pause.
    watcher.m_running = false;
    ASSERT_TRUE(Start());
    processes.TakePollers();
    processes.Set({L"firefox.exe"});
    ASSERT_TRUE(processes.WaitPolls(4));
    processes.Set({});
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > 0; }));
    ASSERT_TRUE(processes.WaitPolls(4));
    EXPECT_EQ(processes.TakePollers().size(), 1u);
    EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(BrowserActivityTest, StopEndsTheThreadWithoutWaitingForThePause) {
    watcher.m_pollInterval = 60'000;
    // The first poll comes at once and the next only after a minute: count
    // from before the start, or the first poll may be missed.
    int polls = processes.Polls();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntil([&] { return processes.Polls() > polls; }));
    watcher.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !watcher.IsThreadAlive(); }));
    watcher.Join();
    EXPECT_FALSE(watcher.m_running);
    // And it can be started again.
    polls = processes.Polls();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntil([&] { return processes.Polls() > polls; }));
}

// End to end over the real process list: a copy of sleep under a browser
// name. The name is made unique so that other browsers, or other tests'
// fake browsers, running at the same time are not mistaken for it.
TEST(BrowserActivity, SeesARealProcessStartAndEnd) {
    testing_support::TempDir dir;
    const std::string name = "firefox-" + std::to_string(::getpid());
    const std::string path = dir.Sub(name);
    std::filesystem::copy_file("/bin/sleep", path);

    CallRecorder recorder;
    CBrowserActivity watcher;
    watcher.m_pollInterval = 20;
    ASSERT_TRUE(watcher.Start(testing_support::Wide(name), &recorder, 1, &CallRecorder::Callback));

    std::string argv0 = path, seconds = "30";
    char* argv[] = {argv0.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    const bool seen = WaitUntil([&] { return watcher.m_present.load(); });
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > 0; }));
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Calls()[0].browserId, 1);
}

// The end of the browser's last process is told by the system as it
// happens: with a poll interval of a minute, the call back still comes at
// once, whether the process is reaped at once or left a zombie for a while.
TEST(BrowserActivity, SeesTheEndOfTheBrowsersLastProcessAtOnceNotAtTheNextPoll) {
    for (const bool reap : {true, false}) {
        SCOPED_TRACE(reap ? "reaped" : "left unreaped");
        testing_support::TempDir dir;
        const std::string name = "chromium-" + std::to_string(::getpid()) + (reap ? "r" : "z");
        const std::string path = dir.Sub(name);
        std::filesystem::copy_file("/bin/sleep", path);
        std::vector<pid_t> pids;
        for (int i = 0; i < 2; ++i) {
            std::string argv0 = path, seconds = "60";
            char* argv[] = {argv0.data(), seconds.data(), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
            pids.push_back(pid);
        }
        struct Reaper {
            std::vector<pid_t>& pids;
            ~Reaper() {
                for (pid_t pid : pids) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } reaper{pids};

        CallRecorder recorder;
        CBrowserActivity watcher;
        watcher.m_pollInterval = 60'000;
        // Both run the copy before the first poll: the next one is a minute off.
        ASSERT_TRUE(WaitUntil([&] {
            int running = 0;
            platform::WalkProcesses([&](const platform::ProcessEntry& e) {
                if (e.exeName == testing_support::Wide(name)) ++running;
                return true;
            });
            return running == 2;
        }));
        ASSERT_TRUE(watcher.Start(testing_support::Wide(name), &recorder, 4, &CallRecorder::Callback));
        ASSERT_TRUE(WaitUntil([&] { return watcher.m_present.load(); }));

        // One of two ending is not the browser's end.
        ::kill(pids[0], SIGKILL);
        ::waitpid(pids[0], nullptr, 0);
        pids.erase(pids.begin());
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(recorder.Count(), 0u);
        EXPECT_TRUE(watcher.m_present);

        ::kill(pids[0], SIGKILL);
        if (reap) {
            ::waitpid(pids[0], nullptr, 0);
            pids.clear();
        } else {
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pids[0]), &info, WEXITED | WNOWAIT), 0);
        }
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > 0; }));
        EXPECT_EQ(recorder.Count(), 1u);
        EXPECT_EQ(recorder.Calls()[0].browserId, 4);
        EXPECT_FALSE(watcher.m_present);
        watcher.Stop();
        watcher.Join();
    }
}

}  // namespace
