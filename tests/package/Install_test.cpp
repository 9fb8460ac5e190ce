// The programs as installed: they find their data relative to their own
// file (so a build folder, any prefix and the package all work), only an
// installed program registers itself with the session, and both programs
// tell the one version.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/VantrelDoc.h"
#include "platform/Paths.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

namespace {

using namespace testing_support;

struct LayoutCase {
    const char* name;
    std::vector<const char*> folders;  // made under the temp folder
    std::vector<const char*> files;
    const char* program;               // under the temp folder; "" for an empty path
    const char* data;                  // expected, under the temp folder; nullptr: none
};

TEST(InstalledFolders, AreFoundRelativeToTheProgramOnlyInAnInstallation) {
    const LayoutCase cases[] = {
        {"prefix", {"usr/bin", "usr/share/vantrel/players"}, {"usr/bin/vantrel"}, "usr/bin/vantrel", "usr/share/vantrel"},
        {"any prefix", {"opt/v/bin", "opt/v/share/vantrel"}, {"opt/v/bin/vantrel-scan"}, "opt/v/bin/vantrel-scan",
         "opt/v/share/vantrel"},
        {"reached through ..", {"p/bin", "p/share/vantrel"}, {"p/bin/vantrel"}, "p/share/../bin/vantrel",
         "p/share/vantrel"},
        {"no data folder", {"usr/bin", "usr/share"}, {"usr/bin/vantrel"}, "usr/bin/vantrel", nullptr},
        {"data is a file", {"usr/bin", "usr/share"}, {"usr/bin/vantrel", "usr/share/vantrel"}, "usr/bin/vantrel",
         nullptr},
        {"build folder", {"build/shell", "build/players-stage/players"}, {"build/shell/vantrel"},
         "build/shell/vantrel", nullptr},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* f : c.folders) MakeFolders(dir.Sub(f));
        for (const char* f : c.files) WriteFileBytes(dir.Sub(f), "");
        const std::wstring program = Wide(dir.Sub(c.program));
        const std::wstring data = platform::InstalledDataFolder(program);
        const std::wstring libraries = platform::InstalledLibraryFolder(program);
        if (!c.data) {
            EXPECT_EQ(data, L"");
            EXPECT_EQ(libraries, L"");
            continue;
        }
        EXPECT_EQ(data, Wide(dir.Sub(c.data)));
        // The libraries' folder: the architecture's lib/.../vantrel of the
        // same prefix, in plain form.
        const std::string prefix = dir.Sub(c.data).substr(0, dir.Sub(c.data).size() - std::string("/share/vantrel").size());
        const std::string lib = Narrow(libraries);
        EXPECT_EQ(lib.rfind(prefix + "/lib/", 0), 0u) << lib;
        EXPECT_EQ(lib.substr(lib.size() - std::string("/vantrel").size()), "/vantrel") << lib;
        EXPECT_EQ(lib.find("/../"), std::string::npos) << lib;
    }
    // A path that is not absolute names no installation.
    EXPECT_EQ(platform::InstalledDataFolder(L""), L"");
    EXPECT_EQ(platform::InstalledDataFolder(L"usr/bin/vantrel"), L"");
}

TEST(AutoStart, OnlyAnInstalledProgramIsRegistered) {
    // This test program runs from the build folder, as a contributor's
    // build of Vantrel does.
    EXPECT_EQ(platform::InstalledProgramFilePath(), L"");
    FakeHome home;
    const std::string entry = home.config() + "/autostart/Vantrel.desktop";
    {
        MemoryProfile profile;
        CVantrelDoc doc(profile);  // what the desktop program makes at start
        EXPECT_TRUE(doc.m_settings.m_startWithStartUp);
        EXPECT_EQ(doc.m_settings.ProgramToStart(), L"");
        EXPECT_FALSE(FileExists(entry));
    }
    {
        // An entry an installed Vantrel wrote is left as it is.
        MemoryProfile profile;
        CVantrelDoc installed(profile, L"/usr/bin/vantrel");
        ASSERT_TRUE(FileExists(entry));
        const std::string written = ReadFileBytes(entry);
        EXPECT_NE(written.find("Exec=\"/usr/bin/vantrel\""), std::string::npos) << written;
        CVantrelDoc fromBuild(profile);
        EXPECT_EQ(ReadFileBytes(entry), written);
    }
}

TEST(Version, BothProgramsTellTheProjectVersion) {
    // No display: the desktop program answers before it starts anything.
    const std::map<std::string, std::string> env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const struct {
        const char* program;
        const char* name;
    } programs[] = {{VANTREL_SCAN_PATH, "vantrel-scan"}, {VANTREL_PATH, "vantrel"}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const RunResult version = RunProgram(p.program, {"--version"}, env, 60000);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(p.name) + " " VANTREL_VERSION_EXPECTED "\n");
        const RunResult help = RunProgram(p.program, {"--help"}, env, 60000);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos);
    }
}

TEST(ListBrowsers, NamesExactlyWhatTheScannerTakes) {
    const RunResult listed = RunProgram(VANTREL_SCAN_PATH, {"--list-browsers"}, {}, 60000);
    ASSERT_EQ(listed.status, 0);
    std::vector<std::string> names;
    for (std::size_t at = 0; at < listed.out.size();) {
        const std::size_t end = listed.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line is cut";
        names.push_back(listed.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_FALSE(names.empty());
    FakeHome home;
    TempDir empty;
    names.push_back("no-such-browser");  // the control: refused as a usage error
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const RunResult r = RunProgram(VANTREL_SCAN_PATH, {name, "--cache-folder", empty.path()}, {}, 60000);
        if (name == "no-such-browser") {
            EXPECT_EQ(r.status, 2);
        } else {
            EXPECT_NE(r.status, 2) << r.err;  // taken: any failure is the empty folder's
            EXPECT_GE(r.status, 0);
        }
    }
}

}  // namespace
