#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace {

using namespace std::string_literals;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

std::map<int, std::wstring> Walk(platform::ProcessTable& table) {
    std::map<int, std::wstring> seen;
    EXPECT_TRUE(table.Walk([&](const platform::ProcessEntry& e) {
        seen[e.pid] = e.exeName;
        return true;
    }));
    return seen;
}

// A folder laid out like /proc with many processes.
class ProcessTableTest : public ::testing::Test {
protected:
    void AddProcess(int pid, const std::string& cmdline) {
        WriteFileBytes(proc.Sub(std::to_string(pid) + "/cmdline"), cmdline);
    }

    TempDir proc;
};

// A look at a list where nothing changed reads no process's files but a
// few of those checked in turn.
TEST_F(ProcessTableTest, AnUnchangedListIsReadOnlyOnce) {
    for (int pid = 1; pid <= 300; ++pid) AddProcess(pid, "/usr/bin/worker-" + std::to_string(pid) + "\0-x\0"s);
    AddProcess(400, "/usr/lib/firefox/firefox\0"s);
    WriteFileBytes(proc.Sub("401/comm"), "kworker/0:1\n");  // a kernel thread: nothing to list
    platform::ProcessTable table(proc.wpath(), std::chrono::milliseconds(0));

    const std::map<int, std::wstring> first = Walk(table);
    EXPECT_EQ(first.size(), 301u);
    EXPECT_EQ(first.at(400), L"firefox");
    EXPECT_EQ(table.FoldersReadInLastWalk(), 302u);
    std::size_t readsSinceFirst = 0;
    for (int walk = 0; walk < 64; ++walk) {
        EXPECT_EQ(Walk(table), first);
        EXPECT_LE(table.FoldersReadInLastWalk(), 302u / 64 + 2);
        readsSinceFirst += table.FoldersReadInLastWalk();
    }
    // Every process is read again in turn, none more than once in 64 walks.
    EXPECT_EQ(readsSinceFirst, 302u);
}

// A process id that went to a new process, a young process that became
// another program (a launcher that execs the browser), an old one that did
// later, and one that ended.
TEST_F(ProcessTableTest, SeesProcessesComeGoAndChange) {
    AddProcess(10, "/bin/sh\0/usr/bin/chromium\0"s);
    AddProcess(11, "/usr/bin/bash\0"s);
    AddProcess(12, "/usr/bin/opera\0"s);
    platform::ProcessTable young(proc.wpath(), std::chrono::hours(1));
    platform::ProcessTable settled(proc.wpath(), std::chrono::milliseconds(0));
    EXPECT_EQ(Walk(young).at(10), L"sh");
    EXPECT_EQ(Walk(settled).at(11), L"bash");

    // 10 execs the program; 11 ends and its id serves a new process (a new
    // folder, made before the old one goes so that it cannot reuse its
    // inode); 12 ends.
    AddProcess(10, "/usr/lib/chromium/chromium\0"s);
    AddProcess(99, "/usr/bin/firefox-esr\0"s);
    std::filesystem::rename(proc.Sub("11"), proc.Sub("gone"));
    std::filesystem::rename(proc.Sub("99"), proc.Sub("11"));
    std::filesystem::remove_all(proc.Sub("gone"));
    std::filesystem::remove_all(proc.Sub("12"));

    const std::map<int, std::wstring> expected = {{10, L"chromium"}, {11, L"firefox-esr"}};
    EXPECT_EQ(Walk(young), expected);
    std::map<int, std::wstring> seen = Walk(settled);
    EXPECT_EQ(seen.at(11), L"firefox-esr");
    EXPECT_EQ(seen.count(12), 0u);
    // A settled process that became another program is seen in turn.
    for (int walk = 0; walk < 64 && seen.at(10) != L"chromium"; ++walk) seen = Walk(settled);
    EXPECT_EQ(seen, expected);
}

TEST_F(ProcessTableTest, StopsWhenTheVisitorSaysSoAndFailsWithoutAList) {
    for (int pid : {1, 2, 3}) AddProcess(pid, "opera\0"s);
    platform::ProcessTable table(proc.wpath());
    int visits = 0;
    EXPECT_TRUE(table.Walk([&](const platform::ProcessEntry&) {
        ++visits;
        return false;
    }));
    EXPECT_EQ(visits, 1);
    // A walk cut short forgets nothing.
    EXPECT_EQ(Walk(table).size(), 3u);

    platform::ProcessTable missing(proc.wpath() + L"/missing");
    EXPECT_FALSE(missing.Walk([](const platform::ProcessEntry&) { return true; }));
}

}  // namespace
