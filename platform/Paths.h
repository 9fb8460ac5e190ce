#pragma once
// Well-known folders of the user and of the running program.

#include <string>

namespace platform {

// Full path of the running program file; empty when it cannot be read.
std::wstring ProgramFilePath();

// The per-user local application-data folder: $XDG_CACHE_HOME, else
// ~/.cache. With create set, the folder is created when missing. Empty when
// there is no home to put it in (or it cannot be created when asked to).
std::wstring LocalAppDataFolder(bool create);

// $XDG_CONFIG_HOME, else ~/.config; empty without a home.
std::wstring ConfigFolder();

// The user's home folder ($HOME, else the password database); empty if none.
std::wstring HomeFolder();

}  // namespace platform
