#pragma once
// Well-known folders of the user and of the running program.

#include <string>

namespace platform {

// Full path of the running program file; empty when it cannot be read.
std::wstring ProgramFilePath();

// The folders of an installation, for a program file installed in
// <prefix>/bin: <prefix>/share/vantrel (the program's data, such as the
// preview players) and <prefix>/lib/vantrel (its own libraries). Both are
// empty when programPath is not part of an installation, as a program run
// from its build folder is not: that one uses the build's own files. An
// installation is known by its data folder.
std::wstring InstalledDataFolder(const std::wstring& programPath = ProgramFilePath());
std::wstring InstalledLibraryFolder(const std::wstring& programPath = ProgramFilePath());

// The running program's file when it is part of an installation (what the
// session may start); empty for a program run from a build folder.
std::wstring InstalledProgramFilePath();

// The per-user local application-data folder: $XDG_CACHE_HOME, else
// ~/.cache. With create set, the folder is created when missing. Empty when
// there is no home to put it in (or it cannot be created when asked to).
std::wstring LocalAppDataFolder(bool create);

// A new folder that only this user may enter, made by the program itself
// under $XDG_RUNTIME_DIR when that is set, else under $TMPDIR when that is
// set, else under /tmp, and named namePrefix plus a few random characters.
// Empty when it cannot be made there.
std::wstring CreatePrivateFolder(const std::wstring& namePrefix);
// Where CreatePrivateFolder makes its folders.
std::wstring PrivateFolderBase();

// $XDG_CONFIG_HOME, else ~/.config; empty without a home.
std::wstring ConfigFolder();

// The user's home folder ($HOME, else the password database); empty if none.
std::wstring HomeFolder();

}  // namespace platform
