/*
 * Checks ProcessExits against real children running sleep for 60 seconds, which Children starts
 * with posix_spawn and kills and reaps when the test ends. A watched pid is reported by Wait once
 * it has ended, whether it was reaped already or left as a zombie, and it then drops out of Count.
 * Add tells apart a pid it now watches, one that has already ended, and one it cannot watch.
 * KeepOnly narrows the watched set, and Wake from any thread ends a wait, including one that
 * starts after the wake.
 */
#include "platform/ProcessExits.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// posix_spawn takes the environment explicitly; the children get this process's own.
extern char** environ;

namespace {

using Added = platform::ProcessExits::Added;
using namespace std::chrono_literals;

// Children running sleep, ended however the test ends.
class Children {
public:
    // This runs even when an assertion returns early, so no sleeping child outlives its test.
    ~Children() {
        for (pid_t pid : m_pids) End(pid);
    }
    pid_t Start() {
        std::string program = "/bin/sleep", seconds = "60";
        // argv needs non-const char pointers, which the strings' data() gives.
        char* argv[] = {program.data(), seconds.data(), nullptr};
        pid_t pid = 0;
        // -1 marks a failed spawn; the tests assert pids above 0 before using them.
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
        m_pids.push_back(pid);
        return pid;
    }
    // SIGKILL then waitpid reaps the child, so it no longer exists as a zombie.
    static void End(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Ended but not reaped.
    static bool MakeZombie(pid_t pid) {
        ::kill(pid, SIGKILL);
        siginfo_t info{};
        // WNOWAIT waits for the exit but leaves the child waitable, so it stays a zombie.
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
    }

private:
    std::vector<pid_t> m_pids;
};

TEST(ProcessExits, TellsWhichWatchedProcessEnded) {
    Children children;
    const pid_t a = children.Start(), b = children.Start();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    platform::ProcessExits exits;
    ASSERT_TRUE(exits.CanWake());
    EXPECT_EQ(exits.Add(a), Added::Watching);
    EXPECT_EQ(exits.Add(b), Added::Watching);
    // Adding a pid twice still answers Watching, but Count stays at 2.
    EXPECT_EQ(exits.Add(a), Added::Watching);  // once is enough
    EXPECT_EQ(exits.Count(), 2u);
    // A zero limit returns at once and reports nothing while both children run.
    EXPECT_TRUE(exits.Wait(0).empty());

    Children::End(b);
    // The limit is far beyond what the end takes to be told.
    EXPECT_EQ(exits.Wait(30'000), std::vector<int>{b});
    EXPECT_EQ(exits.Count(), 1u);
    // Unlike b, a is left as an unreaped zombie, and it must still be reported.
    ASSERT_TRUE(Children::MakeZombie(a));
    EXPECT_EQ(exits.Wait(30'000), std::vector<int>{a});
    EXPECT_EQ(exits.Count(), 0u);
}

TEST(ProcessExits, AProcessThatEndedAlreadyIsNotWatched) {
    Children children;
    const pid_t zombie = children.Start(), reaped = children.Start();
    ASSERT_TRUE(Children::MakeZombie(zombie));
    Children::End(reaped);
    platform::ProcessExits exits;
    EXPECT_EQ(exits.Add(zombie), Added::Ended);
    EXPECT_EQ(exits.Add(reaped), Added::Ended);
    // 0 and -1 name process groups or every process to kill and waitpid, not one child.
    EXPECT_EQ(exits.Add(0), Added::Unwatchable);
    EXPECT_EQ(exits.Add(-1), Added::Unwatchable);
    EXPECT_EQ(exits.Count(), 0u);
}

TEST(ProcessExits, KeepOnlyStopsWatchingTheOthers) {
    Children children;
    const pid_t a = children.Start(), b = children.Start();
    platform::ProcessExits exits;
    ASSERT_EQ(exits.Add(a), Added::Watching);
    ASSERT_EQ(exits.Add(b), Added::Watching);
    exits.KeepOnly({a});
    EXPECT_EQ(exits.Count(), 1u);
    Children::End(b);
    Children::End(a);
    // b ended first but is no longer watched, so only a is reported.
    EXPECT_EQ(exits.Wait(30'000), std::vector<int>{a});
}

// A wake-up from another thread ends a wait, also one that had not begun
// when it came.
TEST(ProcessExits, AWakeUpEndsTheWait) {
    platform::ProcessExits exits;
    exits.Wake();
    // This wait ends only because of the Wake already given.
    EXPECT_TRUE(exits.Wait(-1).empty());

    std::atomic<bool> done{false};
    std::thread waiter([&] {
        exits.Wait(30'000);
        done = true;
    });
    // The pause gives the waiter time to be inside Wait before the wake-up comes.
    std::this_thread::sleep_for(50ms);
    exits.Wake();
    // The polling gives up after 1000 × 5 ms = 5 s, well short of the 30 s limit, so done shows
    // the wake ended the wait, not the timeout.
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done);
    waiter.join();
}

}  // namespace
