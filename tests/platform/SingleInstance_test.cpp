/*
 * Tests for the single-instance layer. They cover an instance marker created exclusively in a
 * per-user folder: XDG_RUNTIME_DIR, or a 0700 vantrel-<uid> folder under TMPDIR. They also cover a
 * Unix socket channel through which another process asks the holder to close, and an escalation
 * from that request to SIGTERM and then SIGKILL. Signals that end the program are turned into a
 * byte the event loop can poll. Environment variables are overridden for a scope so each test
 * picks its own folders. Instances run in forked children that report readiness through a pipe
 * before the parent acts on them.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/InstanceChannel.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// The fallback folder's name in the temp folder ends in the user's numeric id.
const std::string kUid = std::to_string(::getuid());

TEST(InstanceMarker, OnlyTheFirstTakerHoldsItWhateverTheRuntimeFolder) {
    TempDir runtime;
    {
        EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
        // Creation is exclusive per name: a second taker of the same name gets AlreadyExists,
        // while a different name is independent.
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::Created);
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::AlreadyExists);
        EXPECT_EQ(platform::CreateInstanceMarker(L"OTHER"), platform::MarkerResult::Created);
        EXPECT_TRUE(FileExists(runtime.Sub("MARKER")));
        EXPECT_TRUE(platform::InstanceMarkerHeld(L"MARKER"));
        EXPECT_FALSE(platform::InstanceMarkerHeld(L"NONE"));
        // The holder is reported as this process's pid, and 0 when nobody holds the name.
        EXPECT_EQ(platform::InstanceMarkerHolder(L"MARKER"), ::getpid());
        EXPECT_EQ(platform::InstanceMarkerHolder(L"NONE"), 0);
    }
    {
        // No runtime folder (a bare server): a private folder of the user's
        // in the temp folder, made with mode 0700.
        TempDir temp;
        // An empty XDG_RUNTIME_DIR counts as none, which sends the marker to TMPDIR.
        EnvOverride noRuntime("XDG_RUNTIME_DIR", "");
        EnvOverride tmp("TMPDIR", temp.path());
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::Created);
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::AlreadyExists);
        const std::string folder = temp.Sub("vantrel-" + kUid);
        EXPECT_TRUE(FileExists(folder + "/MARKER"));
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the permission bits are compared; the 07777 mask drops the file type bits.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

TEST(InstanceMarker, ARuntimeFolderOthersCouldWriteToIsPassedOver) {
    TempDir runtime, temp;
    // 01777, writable by all with the sticky bit, is enough for the runtime folder to be passed
    // over in favour of the private temp folder.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 01777), 0);
    EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
    EnvOverride tmp("TMPDIR", temp.path());
    EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::Created);
    EXPECT_FALSE(FileExists(runtime.Sub("MARKER")));
    EXPECT_TRUE(FileExists(temp.Sub("vantrel-" + kUid + "/MARKER")));
}

TEST(InstanceMarker, ALinkPlantedInItsPlaceIsNotFollowed) {
    TempDir runtime;
    WriteFileBytes(runtime.Sub("target"), "someone's file");
    ASSERT_EQ(::symlink(runtime.Sub("target").c_str(), runtime.Sub("MARKER").c_str()), 0);
    EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
    std::string why;
    // The marker is not created through the link; creation fails and why names the marker.
    EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER", why), platform::MarkerResult::Failed);
    EXPECT_NE(why.find("MARKER"), std::string::npos) << why;
    EXPECT_EQ(ReadFileBytes(runtime.Sub("target")), "someone's file");
}

// What another local user can put where the private folder belongs, in the
// shared temp folder, before this user's first start. None may be used, and
// none may pass for "no other instance".
TEST(InstanceMarker, WhatAnotherUserPutWhereThePrivateFolderBelongsIsAnError) {
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* what;
        bool needsRoot;  // only root can give a file to another user
        std::function<void(const std::string& place, const std::string& elsewhere)> plant;
        const char* reason;  // a word of the message
    };
    const Case cases[] = {
        {"a file of another user", true,
         [](const std::string& place, const std::string&) {
             WriteFileBytes(place, "");
             ASSERT_EQ(::chown(place.c_str(), kOther, kOther), 0);
         },
         "not a folder"},
        {"a folder of another user, mode 0700", true,
         [](const std::string& place, const std::string&) {
             ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
             ASSERT_EQ(::chown(place.c_str(), kOther, kOther), 0);
         },
         "another user"},
        {"a folder of another user that anyone may write to", true,
         [](const std::string& place, const std::string&) {
             ASSERT_EQ(::mkdir(place.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(place.c_str(), 0777), 0);
             ASSERT_EQ(::chown(place.c_str(), kOther, kOther), 0);
         },
         "another user"},
        {"a link to a folder of the user's own", false,
         [](const std::string& place, const std::string& elsewhere) {
             ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), place.c_str()), 0);
         },
         "link"},
        {"a folder of the user's that others may write to", false,
         [](const std::string& place, const std::string&) {
             ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(place.c_str(), 0777), 0);
         },
         "mode 0777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;  // cannot be set up; the others still run
        TempDir temp;
        const std::string place = temp.Sub("vantrel-" + kUid);
        c.plant(place, temp.Sub("elsewhere"));
        EnvOverride noRuntime("XDG_RUNTIME_DIR", "");
        EnvOverride tmp("TMPDIR", temp.path());
        std::string why;
        // An empty result means no usable folder exists; why carries the reason.
        EXPECT_TRUE(platform::InstanceFolder(why).empty());
        why.clear();
        EXPECT_EQ(platform::CreateInstanceMarker(L"MARKER", why), platform::MarkerResult::Failed);
        // The message must name the rejected place and contain the word that sets each case apart.
        EXPECT_NE(why.find(place), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_FALSE(platform::InstanceMarkerHeld(L"MARKER"));
        why.clear();
        // Closing fails outright here rather than answering NotRunning, since the folder that
        // would hold the marker cannot be trusted.
        EXPECT_EQ(platform::CloseRunningInstance(L"MARKER", why), platform::CloseOutcome::Failed);
        EXPECT_FALSE(why.empty());
        // Nothing was made inside what is not the user's.
        EXPECT_FALSE(FileExists(place + "/MARKER"));
        EXPECT_FALSE(FileExists(temp.Sub("elsewhere/MARKER")));
    }
    // The skip comes after the loop so that the cases that need no root have already run and
    // counted.
    if (::geteuid() != 0) GTEST_SKIP() << "the cases of another user's files need root; the others ran";
}

TEST(TerminateProcess, EndsAProcessOfTheUserButNeverItself) {
    TempDir bin;
    const pid_t child = StartNamedProcess(bin.path(), "vantrel-victim");
    ASSERT_GT(child, 0);
    // The child must die by SIGKILL, the signal TerminateProcess is shown to use.
    EXPECT_TRUE(platform::TerminateProcess(child));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Refused: the caller's own pid, a pid already reaped, and 0, which kill(2) would take as the
    // whole process group. AskProcessToEnd also refuses the caller itself.
    EXPECT_FALSE(platform::TerminateProcess(::getpid()));
    EXPECT_FALSE(platform::TerminateProcess(child));  // gone and reaped
    EXPECT_FALSE(platform::TerminateProcess(0));
    EXPECT_FALSE(platform::AskProcessToEnd(::getpid()));
}

// An instance in a child process: it takes the marker, opens its channel,
// tells the parent it is ready, then behaves as told.
enum class Behaviour { Cooperates, IgnoresRequests, IgnoresSigterm };

// Forks a child instance. The parent blocks for one byte and returns the pid only after a 'y', so
// the marker and channel exist before the test acts. A failed fork, a child that dies early or an
// 'n' all give -1.
pid_t StartInstance(Behaviour behaviour, const std::string& cleanedFlag) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ready[1]);
        char byte = 0;
        const bool ok = pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
        return ok ? pid : -1;
    }
    ::close(ready[0]);
    // SIGTERM is ignored before anything else, so that this child can only be ended by SIGKILL.
    if (behaviour == Behaviour::IgnoresSigterm) ::signal(SIGTERM, SIG_IGN);
    platform::InstanceChannel channel;
    const bool ok =
        platform::CreateInstanceMarker(L"MARKER") == platform::MarkerResult::Created && channel.Listen(L"MARKER");
    (void)!::write(ready[1], ok ? "y" : "n", 1);
    if (!ok) ::_exit(3);
    for (;;) {
        pollfd p{channel.Descriptor(), POLLIN, 0};
        // poll skips an entry whose fd is -1, so the loop just sleeps out its 100-second timeout
        // and never reads a request in time.
        if (behaviour != Behaviour::Cooperates) p.fd = -1;  // never looks
        ::poll(&p, 1, behaviour == Behaviour::Cooperates ? -1 : 100000);
        // True only once a whole close request has arrived; partial or other data is not enough,
        // as the piece test below shows.
        if (channel.TakeCloseRequest()) {
            // The instance's own way out: what it does before it goes.
            WriteFileBytes(cleanedFlag, "cleaned");
            ::_exit(0);
        }
    }
}

TEST(InstanceChannel, CloseAsksTheInstanceWhichEndsItsOwnWay) {
    TempDir runtime, work;
    EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
    std::string why;
    // With no marker taken yet, the answer is NotRunning, not Failed.
    EXPECT_EQ(platform::CloseRunningInstance(L"MARKER", why), platform::CloseOutcome::NotRunning);

    const pid_t instance = StartInstance(Behaviour::Cooperates, work.Sub("cleaned"));
    ASSERT_GT(instance, 0);
    why.clear();
    EXPECT_EQ(platform::CloseRunningInstance(L"MARKER", why), platform::CloseOutcome::Closed) << why;
    // why stays empty when the instance obeys the request.
    EXPECT_EQ(why, "");  // no signal was needed
    int status = 0;
    ASSERT_EQ(::waitpid(instance, &status, 0), instance);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFileBytes(work.Sub("cleaned")), "cleaned");
    // Once the instance has exited, its marker counts as no longer held.
    EXPECT_FALSE(platform::InstanceMarkerHeld(L"MARKER"));
    EXPECT_EQ(platform::CloseRunningInstance(L"MARKER", why), platform::CloseOutcome::NotRunning);
}

TEST(InstanceChannel, AFolderPathTooLongForASocketAddressStillWorks) {
    TempDir top, work;
    std::string runtime = top.path();
    while (runtime.size() < 150) runtime += "/a-rather-long-folder-name";
    MakeFolders(runtime);
    // 0700 keeps the long folder acceptable, since a runtime folder others could write to is
    // passed over.
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    EnvOverride env("XDG_RUNTIME_DIR", runtime);
    const pid_t instance = StartInstance(Behaviour::Cooperates, work.Sub("cleaned"));
    ASSERT_GT(instance, 0);
    std::string why;
    EXPECT_EQ(platform::CloseRunningInstance(L"MARKER", why), platform::CloseOutcome::Closed) << why;
    int status = 0;
    ASSERT_EQ(::waitpid(instance, &status, 0), instance);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFileBytes(work.Sub("cleaned")), "cleaned");
}

TEST(InstanceChannel, AnInstanceThatDoesNotGoGetsSigtermThenSigkill) {
    struct Case {
        Behaviour behaviour;
        int signal;
    };
    for (const Case c : {Case{Behaviour::IgnoresRequests, SIGTERM}, Case{Behaviour::IgnoresSigterm, SIGKILL}}) {
        SCOPED_TRACE(c.signal);
        TempDir runtime, work;
        EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
        const pid_t instance = StartInstance(c.behaviour, work.Sub("cleaned"));
        ASSERT_GT(instance, 0);
        std::string why;
        // Request and terminate windows of 300 ms each keep the test short; the generous kill
        // window gives SIGKILL time to land.
        EXPECT_EQ(platform::CloseRunningInstance(L"MARKER", why, {.requestMs = 300, .terminateMs = 300, .killMs = 30000}),
                  platform::CloseOutcome::Closed)
            << why;
        // why reports which step ended the instance: "SIGTERM", or "killed" for SIGKILL.
        EXPECT_NE(why.find(c.signal == SIGTERM ? "SIGTERM" : "killed"), std::string::npos) << why;
        int status = 0;
        ASSERT_EQ(::waitpid(instance, &status, 0), instance);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        // No cleaned flag: the instance never took its own way out.
        EXPECT_FALSE(FileExists(work.Sub("cleaned")));
    }
}

// Callers as the instance sees them, from this process: what each sends, in
// pieces, and whether the instance takes it as a close request.
TEST(InstanceChannel, OnlyAWholeCloseRequestClosesAndNothingKeepsTheLoopAwake) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool closes;
    };
    const Case cases[] = {
        {"the request", {"close\n"}, true},
        {"the request in two pieces", {"clo", "se\n"}, true},
        {"something else", {"open\n"}, false},
        {"half a request, then silence", {"clo"}, false},
        {"nothing at all", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir runtime;
        EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
        platform::InstanceChannel channel;
        ASSERT_EQ(platform::CreateInstanceMarker(L"MARKER"), platform::MarkerResult::Created);
        ASSERT_TRUE(channel.Listen(L"MARKER"));
        // A raw client socket stands in for a caller, so the bytes sent and their split into
        // pieces are fully controlled.
        const int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = runtime.Sub("MARKER.socket");
        // Copies the terminating NUL too; the temp path is short enough to fit in sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        bool closed = false;
        auto turn = [&] {
            pollfd p{channel.Descriptor(), POLLIN, 0};
            // TakeCloseRequest runs only when poll reports input, and the || keeps an earlier true
            // from being cleared by a later turn.
            if (::poll(&p, 1, 0) == 1) closed = channel.TakeCloseRequest() || closed;
        };
        // The first turn accepts the pending connection before any bytes are sent.
        turn();  // the caller is taken in
        for (const std::string& piece : c.pieces) {
            ASSERT_EQ(::write(caller, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            turn();
        }
        EXPECT_EQ(closed, c.closes);
        // Whatever came has been taken: nothing is left to wake the loop.
        pollfd p{channel.Descriptor(), POLLIN, 0};
        // A zero from poll shows that no connection or data is left pending on the channel's
        // descriptor.
        EXPECT_EQ(::poll(&p, 1, 0), 0);
        ::close(caller);
    }
}

TEST(TerminationSignals, EachEndingSignalBecomesABytePendingForTheEventLoop) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // In a child: the test program itself must stay killable.
        const pid_t child = ::fork();
        if (child == 0) {
            // Returns a descriptor to poll. Exit 2 if setup failed or a signal already reads as
            // pending before any was sent.
            const int fd = platform::CatchTerminationSignals();
            if (fd < 0 || platform::TakeTerminationSignal()) ::_exit(2);
            ::kill(::getpid(), signal);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) ::_exit(3);
            ::_exit(platform::TakeTerminationSignal() && !platform::TakeTerminationSignal() ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit status 0 means every step in the child passed; 2, 3 or 4 tell which step failed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
