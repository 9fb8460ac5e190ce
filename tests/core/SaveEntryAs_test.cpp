/*
 * Tests CCacheBrowser::SaveEntryAs through FakeReader over a temporary cache folder and work
 * folder. It covers which targets are refused and with which SaveResult, how existing files and
 * links at the target are replaced, and that a failed or cancelled copy leaves the old target
 * whole with no ".part" names behind. Before each test the fixture writes one cached file, points
 * the reader at both folders and gives it two entries, the second naming a file that is never
 * written. It then loads those entries. FailingReader overrides CopyEntry to write a few bytes and
 * then throw, so cleanup after a copy that fails partway can be checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>

#include "core/CacheBrowser.h"
#include "core/CopyCancel.h"
#include "platform/TargetFile.h"
#include "support/TestSupport.h"

using namespace testing_support;
using SaveResult = CCacheBrowser::SaveResult;
using CCopyError = CCacheBrowser::CCopyError;

namespace {

class SaveEntryAsTest : public ::testing::Test {
protected:
    SaveEntryAsTest() {
        WriteFileBytes(cache + "/g_0001/data.flv", "DATA");
        MakeFolders(work);
        reader.SetCacheFolder(Wide(cache));
        reader.SetTempFolder(Wide(work));
        // Local paths are relative to the cache folder and both sizes are 4. Only g_0001/data.flv
        // exists, so entry 1 always lacks its data.
        reader.entries = {{L"http://h/v.flv", L"video/x-flv", CT_UNKNOWN, 0, L"g_0001/data.flv", 4},
                          {L"http://h/gone.flv", L"video/x-flv", CT_UNKNOWN, 0, L"g_0001/gone.flv", 4}};
        reader.LoadEntries();
    }
    // at() makes a bad index throw instead of reading past the end.
    const CCacheElement& Entry(std::size_t i = 0) { return *reader.GetEntries().at(i); }
    SaveResult Save(const std::string& target, bool replace = false, std::size_t entry = 0) {
        return reader.SaveEntryAs(Entry(entry), Wide(target), replace);
    }
    // Names in the folder the program may have left behind.
    std::vector<std::string> Partials() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().filename().string().find(".part") != std::string::npos) names.push_back(e.path().string());
        }
        return names;
    }

    TempDir dir;
    std::string cache = dir.Sub("cache");
    std::string work = dir.Sub("work");
    FakeReader reader;
};

TEST_F(SaveEntryAsTest, TargetsThatWouldDestroyDataAreRefusedAndLeaveEverythingAsItWas) {
    WriteFileBytes(dir.Sub("existing.flv"), "OLD");
    MakeFolders(dir.Sub("folder"));
    // Targets that are not plain files: a FIFO, a link to a character device, a hard link to the
    // cached file and a link into the cache.
    ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/full", dir.Sub("full").c_str()), 0);
    ASSERT_EQ(::link((cache + "/g_0001/data.flv").c_str(), dir.Sub("hard-link.flv").c_str()), 0);
    ASSERT_EQ(::symlink(cache.c_str(), dir.Sub("to-cache").c_str()), 0);
    const struct {
        const char* what;
        std::string target;
        SaveResult result;
    } cases[] = {
        {"the cached file itself", cache + "/g_0001/data.flv", SaveResult::kTargetIsSource},
        {"a hard link to it", dir.Sub("hard-link.flv"), SaveResult::kTargetIsSource},
        {"a new file in the cache", cache + "/g_0001/new.flv", SaveResult::kTargetInCache},
        {"the cache reached through a link", dir.Sub("to-cache/new.flv"), SaveResult::kTargetInCache},
        {"the work folder", work + "/1.flv", SaveResult::kTargetInWorkFolder},
        {"an existing file", dir.Sub("existing.flv"), SaveResult::kTargetExists},
        {"a folder", dir.Sub("folder"), SaveResult::kTargetNotAFile},
        {"a FIFO", dir.Sub("fifo"), SaveResult::kTargetNotAFile},
        {"a link to a device", dir.Sub("full"), SaveResult::kTargetNotAFile},
        {"a folder that is not there", dir.Sub("none/x.flv"), SaveResult::kNoTargetFolder},
        {"no name at all", "", SaveResult::kNoTargetFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Save(c.target), c.result);
        // Every refusal also has text to show.
        EXPECT_STRNE(CCacheBrowser::SaveResultText(c.result), "");
    }
    EXPECT_EQ(ReadFileBytes(cache + "/g_0001/data.flv"), "DATA");
    EXPECT_EQ(ReadFileBytes(dir.Sub("existing.flv")), "OLD");
    EXPECT_FALSE(FileExists(cache + "/g_0001/new.flv"));
    EXPECT_FALSE(FileExists(work + "/1.flv"));
    struct stat st;
    // /dev/full is still a character device, so following the link replaced nothing.
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(Partials().empty());
}

TEST_F(SaveEntryAsTest, SavesANewFileAndReplacesAnOldOneOnlyWhenAsked) {
    EXPECT_EQ(Save(dir.Sub("new.flv")), SaveResult::kSaved);
    EXPECT_EQ(ReadFileBytes(dir.Sub("new.flv")), "DATA");

    WriteFileBytes(dir.Sub("old.flv"), "OLD CONTENT");
    // Permissions other than a new file's default, so the check below shows the replaced file kept
    // its own.
    ASSERT_EQ(::chmod(dir.Sub("old.flv").c_str(), 0600), 0);
    EXPECT_EQ(Save(dir.Sub("old.flv")), SaveResult::kTargetExists);
    EXPECT_EQ(ReadFileBytes(dir.Sub("old.flv")), "OLD CONTENT");
    EXPECT_EQ(Save(dir.Sub("old.flv"), true), SaveResult::kSaved);
    EXPECT_EQ(ReadFileBytes(dir.Sub("old.flv")), "DATA");
    struct stat st;
    ASSERT_EQ(::stat(dir.Sub("old.flv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replaced file's permissions are kept

    // A link at the target leads to where the file goes; the link stays.
    WriteFileBytes(dir.Sub("real/clip.flv"), "OLD");
    ASSERT_EQ(::symlink("real/clip.flv", dir.Sub("link.flv").c_str()), 0);
    // A link at the target counts as an existing file until replacement is asked for.
    EXPECT_EQ(Save(dir.Sub("link.flv")), SaveResult::kTargetExists);
    EXPECT_EQ(Save(dir.Sub("link.flv"), true), SaveResult::kSaved);
    EXPECT_EQ(ReadFileBytes(dir.Sub("real/clip.flv")), "DATA");
    ASSERT_EQ(::lstat(dir.Sub("link.flv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(Partials().empty());
}

TEST_F(SaveEntryAsTest, AFailedCopyLeavesTheOldFileWholeAndNothingOfItsOwn) {
    WriteFileBytes(dir.Sub("old.flv"), "OLD CONTENT");
    // Entry 1 names gone.flv, which was never written.
    EXPECT_EQ(Save(dir.Sub("old.flv"), true, 1), SaveResult::kCopyFailed);  // its data file is gone
    EXPECT_EQ(ReadFileBytes(dir.Sub("old.flv")), "OLD CONTENT");
    EXPECT_EQ(Save(dir.Sub("fresh.flv"), false, 1), SaveResult::kCopyFailed);
    EXPECT_FALSE(FileExists(dir.Sub("fresh.flv")));

    // A cache file that became a FIFO since the scan: no hang, no copy.
    ASSERT_EQ(::mkfifo((cache + "/g_0001/gone.flv").c_str(), 0600), 0);
    EXPECT_EQ(Save(dir.Sub("old.flv"), true, 1), SaveResult::kCopyFailed);
    EXPECT_EQ(ReadFileBytes(dir.Sub("old.flv")), "OLD CONTENT");
    EXPECT_TRUE(Partials().empty());

    // ... or a link out of the cache.
    WriteFileBytes(dir.Sub("secret"), "secret");
    ASSERT_EQ(std::remove((cache + "/g_0001/data.flv").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Sub("secret").c_str(), (cache + "/g_0001/data.flv").c_str()), 0);
    // data.flv is now a link to a file outside the cache.
    EXPECT_EQ(Save(dir.Sub("leak.flv")), SaveResult::kSourceLeadsOut);
    EXPECT_FALSE(FileExists(dir.Sub("leak.flv")));
}

// A reader whose copies write part of the data, then fail for a reason.
class FailingReader : public FakeReader {
public:
    std::optional<SaveResult> reason;  // none: a plain CError
    // Writes through TargetFile before throwing, so the tests see whether the partial output is
    // removed.
    bool CopyEntry(const CCacheElement&, const std::wstring& targetPath, bool) override {
        platform::TargetFile target(targetPath);
        target.Write("PART", 4);
        if (reason) throw CCopyError(*reason);
        throw CError();
    }
};

TEST_F(SaveEntryAsTest, AFailureWithAReasonIsToldAndLeavesNothingOfItsOwn) {
    WriteFileBytes(dir.Sub("old.flv"), "OLD CONTENT");
    FailingReader failing;
    failing.SetCacheFolder(Wide(cache));
    failing.entries = reader.entries;
    failing.LoadEntries();
    std::set<std::string> texts;
    // No reason means a plain CError, which maps to kCopyFailed through value_or; every other
    // reason comes back unchanged.
    for (const std::optional<SaveResult> reason :
         {std::optional<SaveResult>(), std::optional(SaveResult::kEntryChanged), std::optional(SaveResult::kDataOutOfBounds),
          std::optional(SaveResult::kCacheUnreadable), std::optional(SaveResult::kCancelled)}) {
        failing.reason = reason;
        const SaveResult result = failing.SaveEntryAs(*failing.GetEntries()[0], Wide(dir.Sub("old.flv")), true);
        EXPECT_EQ(result, reason.value_or(SaveResult::kCopyFailed));
        texts.insert(CCacheBrowser::SaveResultText(result));
        EXPECT_EQ(ReadFileBytes(dir.Sub("old.flv")), "OLD CONTENT");
        EXPECT_TRUE(Partials().empty());
    }
    // Five results give five different texts.
    EXPECT_EQ(texts.size(), 5u);  // each reason told apart
    EXPECT_NE(std::string(CCacheBrowser::SaveResultText(SaveResult::kEntryChanged)).find("scan again"), std::string::npos);

    // Called off from outside, a copy's failure is told as that.
    failing.reason.reset();
    std::atomic<bool> cancelled{true};
    // With the flag already set inside this scope, even a plain CError is reported as kCancelled.
    const copy_cancel::Scope scope(&cancelled);
    EXPECT_EQ(failing.SaveEntryAs(*failing.GetEntries()[0], Wide(dir.Sub("new.flv")), false), SaveResult::kCancelled);
    EXPECT_FALSE(FileExists(dir.Sub("new.flv")));
}

}  // namespace
