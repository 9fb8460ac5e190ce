/*
 * Tests for the process lister. ExecutableNameOf takes the last path element after either '/' or
 * '\\'. WalkProcesses reads a folder laid out like /proc and visits each numeric entry with a pid,
 * a primary name, further names and whether the user owns it. Fake folders built in a TempDir
 * cover zombies, vanished entries, non-numeric names and titles that programs rewrite. A fixture
 * then spawns copies of the system sleep program under chosen argv[0] values and polls the real
 * /proc until each child shows up.
 */
#include "platform/ProcessList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

// Declared here because posix_spawn takes the environment to hand to the children as an explicit
// argument.
extern char** environ;

namespace {

using testing_support::TempDir;
using testing_support::Wide;
using testing_support::WriteFileBytes;

// Either separator counts, even both in one path. A trailing separator or an empty argument gives
// an empty name, and a multibyte argument comes back as its wide-character form.
TEST(ProcessList, ExecutableNameIsTheLastElementOfEitherSeparator) {
    const struct {
        std::string argument;
        std::wstring name;
    } cases[] = {
        {"/usr/lib/firefox/firefox", L"firefox"},
        {"firefox-esr", L"firefox-esr"},
        {"C:\\Program Files\\Internet Explorer\\iexplore.exe", L"iexplore.exe"},
        {"Z:/opt\\Maxthon/Bin\\maxthon.exe", L"maxthon.exe"},
        {"./opera", L"opera"},
        {"/usr/bin/", L""},
        {"", L""},
        {"/usr/bin/\xC3\xA9t\xC3\xA9", L"\u00e9t\u00e9"},
    };
    // The argument is streamed on failure so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(platform::ExecutableNameOf(c.argument), c.name) << c.argument;
}

// Gathers pid to exeName for one walk. When listed is given, it receives WalkProcesses' own
// result, which tells a folder that could not be listed from one that held no processes.
std::map<int, std::wstring> Walk(const std::wstring& folder, bool* listed = nullptr) {
    std::map<int, std::wstring> seen;
    const bool ok = platform::WalkProcesses(folder, [&](const platform::ProcessEntry& e) {
        seen[e.pid] = e.exeName;
        // True asks the walk to go on; false ends it after this entry, as the stop test below
        // checks.
        return true;
    });
    if (listed) *listed = ok;
    return seen;
}

// A folder laid out like /proc, with the awkward cases the real one has.
TEST(ProcessList, ReadsNamesFromCommandLineThenExecutableLink) {
    TempDir proc;
    using namespace std::string_literals;
    // Arguments are NUL-separated and only the first names the process. The s suffix keeps the
    // embedded NULs that a plain C string literal would cut off.
    WriteFileBytes(proc.Sub("100/cmdline"), "/usr/lib/firefox/firefox\0-contentproc\0"s);
    WriteFileBytes(proc.Sub("101/cmdline"), "C:\\Program Files\\Internet Explorer\\iexplore.exe\0"s);
    // No command line (argv[0] empty): the executable link names it; a
    // program replaced on disk keeps its name.
    WriteFileBytes(proc.Sub("102/cmdline"), "\0-x\0"s);
    // The link target ends in " (deleted)", yet 102 is expected under the bare last element
    // without that suffix.
    std::filesystem::create_symlink("/opt/opera/opera (deleted)", proc.Sub("102/exe"));
    // A zombie: nothing but comm. It has ended and must not be listed.
    WriteFileBytes(proc.Sub("103/comm"), "firefox\n");
    // With an empty cmdline and only comm present, 103 is missing from the expected map.
    WriteFileBytes(proc.Sub("103/cmdline"), "");
    // A command line rewritten without NULs.
    WriteFileBytes(proc.Sub("104/cmdline"), "maxthon.exe");
    // A process that vanished between the folder listing and reading it.
    testing_support::MakeFolders(proc.Sub("105"));
    // Not processes.
    WriteFileBytes(proc.Sub("acpi/cmdline"), "/bin/opera\0"s);
    // Names that are not all digits, and a number too large for an int pid, are skipped even
    // though their command lines are valid.
    WriteFileBytes(proc.Sub("12a/cmdline"), "/bin/opera\0"s);
    WriteFileBytes(proc.Sub("99999999999/cmdline"), "/bin/opera\0"s);
    // A "self" link to 100's folder must add no entry of its own.
    std::filesystem::create_directory_symlink(proc.Sub("100"), proc.Sub("self"));

    // 105 has no files at all; it is dropped without failing the walk, so listed still comes back
    // true.
    bool listed = false;
    const std::map<int, std::wstring> expected = {
        {100, L"firefox"}, {101, L"iexplore.exe"}, {102, L"opera"}, {104, L"maxthon.exe"}};
    EXPECT_EQ(Walk(proc.wpath(), &listed), expected);
    EXPECT_TRUE(listed);
}

// The shapes a process's command line takes. A program may rewrite its
// title: Chromium on a desktop joins its arguments with spaces into one
// string (a single NUL, or NUL padding, at the end), so the text after the
// last '/' of the whole is a page's name, not the program's. A Windows
// program under Wine has a first argument that holds spaces, and its
// executable is Wine's loader.
struct CommandLineShape {
    const char* what;
    std::string cmdline;
    std::string exeLink;  // empty: no link (unreadable)
    std::wstring name;    // the name it was started under
    std::wstring alsoNamed = {};  // another name it goes by
    std::wstring notNamed = {};   // a name it must not go by
};

// Each shape pairs a cmdline file with an optional exe link target. In every case below the
// expected name is the last element of the first token, even when that token begins a space-joined
// title. The link's own name appears only as an extra name.
std::vector<CommandLineShape> CommandLineShapes() {
    using namespace std::string_literals;
    // A joined title whose text after the last '/' is a page. Taking the last element of the whole
    // string would give "page.html" instead of the program.
    const std::string title = "/usr/lib/chromium/chromium --show-component-extension-options "
                              "--enable-gpu-rasterization --origin-trial-disabled-features=x http://host/page.html";
    // The cut-short case has no NUL at all and 5000 filler bytes, yet must still yield its first
    // token. The loader cases expect the link's last element among the extra names.
    return {
        {"arguments apart", "/usr/lib/chromium/chromium\0--type=renderer\0--lang=en\0"s, "/usr/lib/chromium/chromium",
         L"chromium"},
        {"title joined by spaces", title + "\0"s, "/usr/lib/chromium/chromium", L"chromium", {}, L"page.html"},
        {"title padded with NULs", title + "\0\0\0\0\0\0"s, "/usr/lib/chromium/chromium", L"chromium", {},
         L"page.html"},
        {"title ending in a browser's name", "/usr/lib/chromium/chromium --type=renderer http://host/firefox\0"s,
         "/usr/lib/chromium/chromium", L"chromium", {}, L"firefox"},
        {"title without options", "/usr/bin/opera http://host/firefox\0"s, "/usr/lib/x86_64-linux-gnu/opera/opera",
         L"opera", {}, L"firefox"},
        {"title, executable unreadable", "/usr/lib/chromium/chromium --type=zygote --no-sandbox\0"s, "", L"chromium"},
        {"title cut short", "/usr/lib/chromium/chromium --type=renderer " + std::string(5000, 'x'), "", L"chromium"},
        {"wine, arguments apart", "C:\\Program Files\\Internet Explorer\\iexplore.exe\0http://x/\0"s,
         "/usr/lib/wine/wine64-preloader", L"iexplore.exe", L"wine64-preloader"},
        {"wine, no arguments", "C:\\Program Files\\Internet Explorer\\iexplore.exe\0"s,
         "/usr/lib/wine/wine64-preloader", L"iexplore.exe", L"wine64-preloader"},
        {"wine, title joined by spaces", "C:\\Program Files\\Maxthon\\Bin\\maxthon.exe -nohome\0"s,
         "/usr/lib/wine/wine-preloader", L"maxthon.exe", L"wine-preloader"},
        {"bare name", "firefox-esr\0-P\0default\0"s, "/usr/lib/firefox-esr/firefox-esr", L"firefox-esr"},
    };
}

TEST(ProcessList, NamesAProcessByItsFirstArgumentWhateverShapeItsTitleHas) {
    TempDir proc;
    const std::vector<CommandLineShape> shapes = CommandLineShapes();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::string pid = std::to_string(1000 + i);
        WriteFileBytes(proc.Sub(pid + "/cmdline"), shapes[i].cmdline);
        // An empty exeLink leaves out the exe entry, standing for a link that cannot be read.
        if (!shapes[i].exeLink.empty()) std::filesystem::create_symlink(shapes[i].exeLink, proc.Sub(pid + "/exe"));
    }
    std::map<int, platform::ProcessEntry> seen;
    EXPECT_TRUE(platform::WalkProcesses(proc.wpath(), [&](const platform::ProcessEntry& e) {
        seen[e.pid] = e;
        return true;
    }));
    auto named = [](const platform::ProcessEntry& e, const std::wstring& name) {
        return std::find(e.names.begin(), e.names.end(), name) != e.names.end();
    };
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const CommandLineShape& shape = shapes[i];
        SCOPED_TRACE(shape.what);
        const auto found = seen.find(static_cast<int>(1000 + i));
        ASSERT_NE(found, seen.end());
        const platform::ProcessEntry& e = found->second;
        EXPECT_TRUE(e.exeName == shape.name) << testing_support::Narrow(e.exeName);
        ASSERT_FALSE(e.names.empty());
        // The primary name is always first in names; extra names, such as the loader's, follow it.
        EXPECT_EQ(e.names.front(), e.exeName);
        if (!shape.alsoNamed.empty()) {
            EXPECT_TRUE(named(e, shape.alsoNamed));
        }
        if (!shape.notNamed.empty()) {
            EXPECT_FALSE(named(e, shape.notNamed));
        }
    }
}

// Whose a process is comes from the owner of its folder.
TEST(ProcessList, TellsTheUsersOwnProcessesFromOthers) {
    TempDir proc;
    using namespace std::string_literals;
    WriteFileBytes(proc.Sub("200/cmdline"), "/usr/bin/firefox\0"s);
    WriteFileBytes(proc.Sub("201/cmdline"), "/usr/bin/firefox\0"s);
    // Giving a file to another uid normally needs privilege, so canGiveAway records whether 201
    // really changed owner. Without it only the check on 200 runs.
    const bool canGiveAway = ::chown(proc.Sub("201").c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) == 0;
    std::map<int, bool> mine;
    EXPECT_TRUE(platform::WalkProcesses(proc.wpath(), [&](const platform::ProcessEntry& e) {
        mine[e.pid] = e.mine;
        return true;
    }));
    // at() throws if the pid was never visited, so a missing entry fails the test as well.
    EXPECT_TRUE(mine.at(200));
    if (canGiveAway) {
        EXPECT_FALSE(mine.at(201));
    }
}

TEST(ProcessList, StopsWhenTheVisitorSaysSoAndFailsWithoutAList) {
    TempDir proc;
    using namespace std::string_literals;
    for (const char* pid : {"1", "2", "3"}) WriteFileBytes(proc.Sub(std::string(pid) + "/cmdline"), "opera\0"s);
    int visits = 0;
    // The visitor stops at once, so exactly one of the three entries is seen, and the walk still
    // reports success: stopping early is not a failure.
    EXPECT_TRUE(platform::WalkProcesses(proc.wpath(), [&](const platform::ProcessEntry&) {
        ++visits;
        return false;
    }));
    EXPECT_EQ(visits, 1);

    bool listed = true;
    // A folder that does not exist gives no entries and sets listed to false, unlike a walk that
    // merely finds nothing.
    EXPECT_TRUE(Walk(proc.wpath() + L"/missing", &listed).empty());
    EXPECT_FALSE(listed);
}

// Real processes: copies of sleep started under browser names.
class RealProcesses : public ::testing::Test {
protected:
    // Kills and reaps every recorded child, so that no sleeper outlives the test or stays a
    // zombie, whichever assertion failed.
    ~RealProcesses() override {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string CopyOfSleep(const std::string& name) {
        const std::string path = m_dir.Sub(name);
        // A copy under the wanted file name makes the executable link end in that name.
        std::filesystem::copy_file("/bin/sleep", path);
        return path;
    }

    pid_t Spawn(const std::string& path, std::string argv0) {
        std::string seconds = "30";
        // argv0 is taken by value so that data() gives a writable buffer that stays alive until
        // posix_spawn returns. Thirty seconds outlasts the test.
        char* argv[] = {argv0.data(), seconds.data(), nullptr};
        pid_t pid = 0;
        // A failed spawn returns -1, which the tests' ASSERT_GT catches; only started children are
        // recorded for cleanup.
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
        m_children.push_back(pid);
        return pid;
    }

    // The child has exec'd once /proc shows the new program.
    static std::map<int, std::wstring> WalkUntil(pid_t pid, const std::wstring& name) {
        std::map<int, std::wstring> seen;
        // Up to 500 walks 10 ms apart, about five seconds in all. The last walk is returned
        // whether or not the name appeared.
        for (int attempt = 0; attempt < 500; ++attempt) {
            seen = Walk(L"/proc");
            // count() comes before operator[] so that the lookup cannot insert an empty entry.
            if (seen.count(pid) && seen[pid] == name) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    }

    TempDir m_dir;
    std::vector<pid_t> m_children;
};

TEST_F(RealProcesses, ReportsTheNameEachProcessWasStartedUnder) {
    const pid_t plain = Spawn(CopyOfSleep("firefox"), m_dir.Sub("firefox"));
    // The copy is named like a loader but started with a Windows path as argv[0]. Its expected
    // name is the part after the last backslash.
    const pid_t wine = Spawn(CopyOfSleep("wine-preloader"), "C:\\Program Files\\Internet Explorer\\iexplore.exe");
    // With an empty argv[0] the name must come from the executable link, that is, the copy's file
    // name.
    const pid_t noArgv0 = Spawn(CopyOfSleep("firefox-bin"), "");
    ASSERT_GT(plain, 0);
    ASSERT_GT(wine, 0);
    ASSERT_GT(noArgv0, 0);

    EXPECT_EQ(WalkUntil(plain, L"firefox")[plain], L"firefox");
    EXPECT_EQ(WalkUntil(wine, L"iexplore.exe")[wine], L"iexplore.exe");
    EXPECT_EQ(WalkUntil(noArgv0, L"firefox-bin")[noArgv0], L"firefox-bin");
    // The test process itself is expected under the test executable's file name.
    EXPECT_EQ(Walk(L"/proc")[::getpid()], L"test_platform");
    bool ownSeen = false;
    // This overload takes no folder and walks the system's process list.
    platform::WalkProcesses([&](const platform::ProcessEntry& e) {
        if (e.pid == plain) ownSeen = e.mine;
        return true;
    });
    EXPECT_TRUE(ownSeen);
}

TEST_F(RealProcesses, AnEndedButUnreapedProcessIsNotListed) {
    const pid_t pid = Spawn(CopyOfSleep("opera"), "opera");
    ASSERT_GT(pid, 0);
    // Confirming the exec first means that the later absence is due to the child ending, not to
    // timing.
    ASSERT_EQ(WalkUntil(pid, L"opera")[pid], L"opera");

    ::kill(pid, SIGKILL);
    // Wait for the zombie state without reaping it.
    siginfo_t info{};
    // WNOWAIT waits until the child has exited but leaves it unreaped, so it remains a zombie
    // while the walk runs. The fixture's destructor reaps it later.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(Walk(L"/proc").count(pid), 0u);
}

}  // namespace
