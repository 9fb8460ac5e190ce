#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/RunRecord.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

std::string Hex(const std::string& bytes) {
    std::string text;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        text += two;
    }
    return text;
}

std::vector<std::string> ListDir(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A record line as a run writes it, for the file at path under name.
std::string LineFor(const std::string& path, const std::string& name) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) + " " +
           std::to_string(st.st_ctim.tv_nsec) + " " + Hex(name) + "\n";
}

// A record of an ended run is read as what it is: text from disk. The
// identities in it are right, the names lead elsewhere: nothing outside
// the folder, and no link, is removed.
TEST(RunRecord, ANameInARecordNeverLeadsOutOfTheFolder) {
    TempDir home;
    const std::string work = home.Sub("work");
    MakeFolders(work);
    WriteFileBytes(home.Sub("outside.txt"), "the user's");
    WriteFileBytes(work + "/ours.flv", "a copy");
    ASSERT_EQ(::symlink(home.Sub("outside.txt").c_str(), (work + "/link.flv").c_str()), 0);
    const std::string record = LineFor(home.Sub("outside.txt"), "../outside.txt") +
                               LineFor(home.Sub("outside.txt"), home.Sub("outside.txt")) +
                               LineFor(work + "/link.flv", "link.flv") + "not a line at all\n" +
                               LineFor(work + "/ours.flv", "ours.flv");
    WriteFileBytes(work + "/.vantrel-run-1-00000000.list", record);

    EXPECT_EQ(platform::RemoveFilesOfEndedRuns(Wide(work)), 1);
    EXPECT_FALSE(FileExists(work + "/ours.flv"));
    EXPECT_EQ(ReadFileBytes(home.Sub("outside.txt")), "the user's");
    struct stat st {};
    EXPECT_EQ(::lstat((work + "/link.flv").c_str(), &st), 0);
    EXPECT_FALSE(FileExists(work + "/.vantrel-run-1-00000000.list"));
}

TEST(RunRecord, ThisRunsRecordHoldsWhatItWroteUntilItEnds) {
    TempDir work;
    platform::KeepRunRecordIn(work.wpath());
    WriteFileBytes(work.Sub("1.flv"), "a copy");
    WriteFileBytes(work.Sub("2.flv"), "a copy");
    platform::NoteRunFile(Wide(work.Sub("1.flv")));
    platform::NoteRunFile(Wide(work.Sub("2.flv")));
    platform::NoteRunFile(Wide(work.Sub("never-written.flv")));
    // A run still going (this one) is no ended run.
    EXPECT_EQ(platform::RemoveFilesOfEndedRuns(work.wpath()), 0);
    EXPECT_TRUE(FileExists(work.Sub("1.flv")));

    ASSERT_EQ(::unlink(work.Sub("2.flv").c_str()), 0);
    platform::CompactRunRecords();
    std::string record;
    int records = 0;
    for (const auto& entry : ListDir(work.path())) {
        if (entry.rfind(".vantrel-run-", 0) != 0) continue;
        ++records;
        record = ReadFileBytes(work.Sub(entry));
    }
    EXPECT_EQ(records, 1);
    EXPECT_NE(record.find(Hex("1.flv")), std::string::npos) << record;
    EXPECT_EQ(record.find(Hex("2.flv")), std::string::npos) << record;

    platform::EndRunRecord(work.wpath());
    EXPECT_TRUE(FileExists(work.Sub("1.flv")));  // removing its files is the run's own business
    EXPECT_TRUE(ListDir(work.path()) == std::vector<std::string>{"1.flv"});
}

// The private folders runs make when the usual work folder cannot be had.
TEST(RunRecord, AnEndedRunsPrivateFolderIsCleanedAndRemovedAndNothingElse) {
    TempDir base, elsewhere;
    struct Folder {
        const char* name;
        bool ended;       // holds the record of an ended run naming ours.flv
        bool usersFile;   // holds a file of the user's too
        bool cleaned;     // ours.flv removed
        bool gone;        // removed with everything in it
    };
    const Folder folders[] = {
        {"Vantrel-aaaaaa", true, false, true, true},
        {"Vantrel-bbbbbb", true, true, true, false},      // cleaned, but the user's file keeps it
        {"Vantrel-cccccc", false, true, false, false},    // no record: maybe a run that has not written yet
        {"Vantrel-dddddddd", true, false, false, false},  // not a name the program makes
        {"Other-eeeeee", true, false, false, false},
    };
    for (const Folder& f : folders) {
        const std::string folder = base.Sub(f.name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        WriteFileBytes(folder + "/ours.flv", "a copy");
        if (f.usersFile) WriteFileBytes(folder + "/mine.txt", "the user's");
        if (f.ended) WriteFileBytes(folder + "/.vantrel-run-1-00000000.list", LineFor(folder + "/ours.flv", "ours.flv"));
    }
    // A link of such a name to a folder that holds an ended run's record: not
    // a folder the program made.
    WriteFileBytes(elsewhere.Sub("ours.flv"), "a copy");
    WriteFileBytes(elsewhere.Sub(".vantrel-run-1-00000000.list"), LineFor(elsewhere.Sub("ours.flv"), "ours.flv"));
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), base.Sub("Vantrel-ffffff").c_str()), 0);
    // A folder others may enter is no private folder of a run.
    const std::string open = base.Sub("Vantrel-gggggg");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    WriteFileBytes(open + "/ours.flv", "a copy");
    WriteFileBytes(open + "/.vantrel-run-1-00000000.list", LineFor(open + "/ours.flv", "ours.flv"));

    EXPECT_EQ(platform::RemoveEndedRunFolders(base.wpath(), L"Vantrel-"), 2);
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.name);
        const std::string folder = base.Sub(f.name);
        EXPECT_EQ(FileExists(folder), !f.gone);
        if (!f.gone) {
            EXPECT_EQ(FileExists(folder + "/ours.flv"), !f.cleaned);
        }
        if (f.usersFile) {
            EXPECT_EQ(ReadFileBytes(folder + "/mine.txt"), "the user's");
        }
    }
    EXPECT_TRUE(FileExists(elsewhere.Sub("ours.flv")));
    EXPECT_TRUE(FileExists(open + "/ours.flv"));
}

}  // namespace
