#pragma once
// Start with the user's session: the login autostart entry of the desktop
// (a desktop entry in $XDG_CONFIG_HOME/autostart).

#include <string>

namespace platform {

// Path of the entry file for this name.
std::wstring AutoStartEntryPath(const std::wstring& name);

// Write the entry so that logging in runs exePath. Creates the autostart
// folder when it is missing. False when the entry could not be written.
bool WriteAutoStart(const std::wstring& name, const std::wstring& exePath);

// Remove the entry; a missing entry is no failure.
bool DeleteAutoStart(const std::wstring& name);

// The Exec value that runs exePath: quoted and escaped as the desktop entry
// format requires.
std::wstring DesktopExecValue(const std::wstring& exePath);

}  // namespace platform
