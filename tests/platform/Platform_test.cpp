/*
 * Checks the platform layer against a temporary home set up by FakeHome and TempDir. It checks
 * storing profile values in a config file under the user's config folder, decoding narrow text
 * into wide strings, converting and copying paths, looking up names through a held folder,
 * following the XDG folder variables, and writing and removing an autostart desktop entry. Several
 * tests also block the config folder by putting a plain file in its place, to check that writes
 * report failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include "platform/AutoStart.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

TEST(Profile, KeepsSectionsWorkspaceAndRootInTheUsersConfigFolder) {
    FakeHome home;
    {
        // The inner scope ends this profile before the file is read, so its writes must be on disk
        // by then.
        auto profile = platform::CreateApplicationProfile();
        // Nothing has been stored yet: a missing string reads as empty and a missing int as the
        // given default.
        EXPECT_EQ(profile->GetProfileString(L"Options", L"MozillaCachePath"), L"");
        EXPECT_EQ(profile->GetProfileInt(L"Options", L"IE", 1), 1);
        EXPECT_TRUE(profile->WriteProfileString(L"Options", L"MozillaCachePath", L"/c/\u00e9 x"));
        EXPECT_TRUE(profile->WriteProfileString(L"Options", L"OperaCachePath", L""));
        EXPECT_TRUE(profile->WriteProfileInt(L"Options", L"IE", 0));
        EXPECT_TRUE(profile->WriteInt(L"IELastModifiedTime", -5));
        EXPECT_TRUE(profile->WriteProfileString(L"", L"AppNameVer", L"Vantrel 1.0"));
    }
    const std::string file = ReadFileBytes(home.config() + "/Telvorn Software/Vantrel.conf");
    EXPECT_NE(file.find("[Options]"), std::string::npos);
    EXPECT_NE(file.find("[Workspace]"), std::string::npos);
    EXPECT_NE(file.find("OperaCachePath="), std::string::npos);  // an empty string is still a value

    // A new profile reads the values back from the file, so each one made the trip through disk,
    // including the non-ASCII character.
    auto profile = platform::CreateApplicationProfile();
    EXPECT_EQ(profile->GetProfileString(L"Options", L"MozillaCachePath"), L"/c/\u00e9 x");
    EXPECT_EQ(profile->GetProfileInt(L"Options", L"IE", 1), 0);
    EXPECT_EQ(profile->GetInt(L"IELastModifiedTime", 0), -5);
    EXPECT_EQ(profile->GetProfileString(L"", L"AppNameVer"), L"Vantrel 1.0");
    // A value that is not a number reads as the default.
    EXPECT_TRUE(profile->WriteProfileString(L"Options", L"Opera", L"yes"));
    EXPECT_EQ(profile->GetProfileInt(L"Options", L"Opera", 1), 1);
    // After CleanState the sectionless int reads as its default 7, while the IE value in Options
    // keeps 0.
    EXPECT_TRUE(profile->CleanState());
    EXPECT_EQ(profile->GetInt(L"IELastModifiedTime", 7), 7);
    EXPECT_EQ(profile->GetProfileInt(L"Options", L"IE", 1), 0);
}

TEST(Profile, UnwritableStoreReportsFailureWithoutThrowing) {
    FakeHome home;
    // The config path is a plain file, so no folder can be made under it. Writes return false, and
    // reads return their default instead of throwing.
    WriteFileBytes(home.config(), "not a folder");
    auto profile = platform::CreateApplicationProfile();
    EXPECT_FALSE(profile->WriteProfileInt(L"Options", L"IE", 0));
    EXPECT_EQ(profile->GetProfileInt(L"Workspace", L"Missing", 3), 3);
}

TEST(TextCodec, UndecodableBytesAreKeptAsLatin1) {
    // setlocale returns storage that the next call may overwrite, so the current name is copied
    // before the locale is changed.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(platform::AnsiToWide("a\xc3\xa9z"), L"a\u00e9z");
    // The lone \xe9 and the trailing, unfinished \xc3 each become the code point with the same
    // value as the byte.
    EXPECT_EQ(platform::AnsiToWide("a\xe9z\xc3"), L"a\u00e9z\u00c3");  // invalid and cut-off sequences
    std::setlocale(LC_ALL, "C");
    // In the C locale, high bytes take the same byte-to-code-point fallback.
    EXPECT_EQ(platform::AnsiToWide("\xff\x80"), L"\u00ff\u0080");
    // The saved locale is restored so later tests see the one they started with.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(FileSystem, PathsRoundTripAndCopyHonoursFailIfExists) {
    TempDir dir;
    const std::wstring name = dir.wpath() + L"/\u00fcber \u4e2d.flv";
    // A name with non-ASCII characters must survive the trip to native form and back unchanged.
    EXPECT_EQ(platform::WidePath(platform::NativePath(name)), name);
    // An invalid byte in a native path maps to the Latin-1 code point of the same value.
    EXPECT_EQ(platform::WidePath("bad\xff"), L"bad\u00ff");

    WriteFileBytes(Narrow(name), "source");
    const std::wstring target = dir.wpath() + L"/t";
    // The third argument refuses an existing target: the first copy creates t, the second is
    // refused and keeps "kept", and passing false overwrites it.
    EXPECT_TRUE(platform::CopyFile(name, target, true));
    EXPECT_EQ(ReadFileBytes(Narrow(target)), "source");
    WriteFileBytes(Narrow(target), "kept");
    EXPECT_FALSE(platform::CopyFile(name, target, true));
    EXPECT_EQ(ReadFileBytes(Narrow(target)), "kept");
    EXPECT_TRUE(platform::CopyFile(name, target, false));
    EXPECT_EQ(ReadFileBytes(Narrow(target)), "source");
    EXPECT_FALSE(platform::CopyFile(dir.wpath() + L"/missing", target, false));
    EXPECT_FALSE(platform::CopyFile(dir.wpath(), dir.wpath() + L"/x", false));  // a folder is no file

    const auto entries = platform::ListFolder(dir.wpath());
    // Only the .flv source and t are listed, which also shows the failed folder copy left no x
    // behind.
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(platform::ListFolder(dir.wpath() + L"/missing").empty());
}

// A copy that fails onto a file that was there before leaves that file (here
// a link to a device that refuses every write) where it was.
TEST(FileSystem, AFailedCopyRemovesOnlyATargetItCreated) {
    TempDir dir;
    WriteFileBytes(dir.Sub("source"), "data");
    // Writes to /dev/full always fail with "no space", so the copy must fail after opening the
    // existing link as its target.
    ASSERT_EQ(::symlink("/dev/full", dir.Sub("full").c_str()), 0);
    EXPECT_FALSE(platform::CopyFile(dir.wpath() + L"/source", dir.wpath() + L"/full", false));
    struct stat st;
    // lstat does not follow the link, so this checks that the link itself was kept, not the
    // device.
    ASSERT_EQ(::lstat(dir.Sub("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Names looked up through a held folder get the answers PathExists gives for
// the joined path, including a dangling link and a folder that cannot be held.
TEST(FileSystem, FolderHandleAnswersAsPathExists) {
    TempDir dir;
    ASSERT_TRUE(platform::CreateFolder(dir.wpath() + L"/A"));
    WriteFileBytes(dir.Sub("A/\u00fcber"), "x");
    ASSERT_EQ(::symlink("nowhere", dir.Sub("A/dangling").c_str()), 0);
    // The missing folder and the empty folder name are included, as are empty, absolute, and ".."
    // names. For example, folder "" with name "A" must answer as PathExists does for "/A".
    const std::wstring folders[] = {dir.wpath(), dir.wpath() + L"/missing", L""};
    const std::wstring names[] = {L"A/\u00fcber", L"A/dangling", L"A", L"A/none", L"none/x", L"", L"/", L"A/../A"};
    for (const std::wstring& folder : folders) {
        const platform::FolderHandle handle(folder);
        for (const std::wstring& name : names) {
            EXPECT_EQ(handle.Contains(name), platform::PathExists(folder + L"/" + name)) << Narrow(folder + L"|" + name);
        }
    }
}

TEST(Paths, FoldersFollowTheXdgVariables) {
    FakeHome home;
    // Passing false gives the path without creating it; passing true creates the folder.
    EXPECT_EQ(platform::LocalAppDataFolder(false), Wide(home.cache()));
    EXPECT_FALSE(FileExists(home.cache()));
    EXPECT_EQ(platform::LocalAppDataFolder(true), Wide(home.cache()));
    EXPECT_TRUE(FileExists(home.cache()));
    EXPECT_EQ(platform::ConfigFolder(), Wide(home.config()));
    {
        // A relative value falls back to .cache under the home folder.
        EnvOverride relative("XDG_CACHE_HOME", "relative/path");  // ignored, as the base-directory rules say
        EXPECT_EQ(platform::LocalAppDataFolder(false), Wide(home.dir().path() + "/.cache"));
    }
    EXPECT_FALSE(platform::ProgramFilePath().empty());
}

TEST(AutoStart, EntryRunsTheQuotedExecutableAndCanBeRemoved) {
    FakeHome home;
    const std::wstring exe = L"/opt/my apps/vantrel";
    ASSERT_TRUE(platform::WriteAutoStart(L"Vantrel", exe));  // creates config/autostart
    const std::string path = home.config() + "/autostart/Vantrel.desktop";
    const std::string entry = ReadFileBytes(path);
    // rfind with position 0 returning 0 means the entry starts with the header line.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    // The path contains a space, so Exec must quote it.
    EXPECT_NE(entry.find("\nExec=\"/opt/my apps/vantrel\"\n"), std::string::npos);
    ASSERT_TRUE(platform::DeleteAutoStart(L"Vantrel"));
    EXPECT_FALSE(FileExists(path));
    // Removing an entry that is already gone still reports success.
    EXPECT_TRUE(platform::DeleteAutoStart(L"Vantrel"));  // already gone: fine

    // The quote, dollar sign, backtick, and backslash each come out with two backslashes before
    // them, a single backslash becomes four, and % becomes %%, all inside one pair of quotes.
    EXPECT_EQ(platform::DesktopExecValue(L"/a\"b$c`d\\e%f"), L"\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"");

    FakeHome blocked;
    // The config path is a plain file, so the autostart folder cannot be created and the write
    // must fail.
    WriteFileBytes(blocked.config(), "a file where the config folder belongs");
    EXPECT_FALSE(platform::WriteAutoStart(L"Vantrel", exe));
}

}  // namespace
