#pragma once
// The user's options, kept in the application profile's "Options" section,
// and the autostart entry that follows the start-with-the-session option.

#include <string>

namespace platform {
class IProfile;
}

class CSettings {
public:
    CSettings(platform::IProfile& profile, std::wstring exePath);

    bool Load();
    bool Save();
    // Write or remove the autostart entry to match m_startWithStartUp.
    // True when the entry is as the option says.
    bool UpdateAutoStart();
    // The program the autostart entry runs; empty when there is none to
    // register (a program run from its build folder): no entry is written.
    const std::wstring& ProgramToStart() const { return m_exePath; }

    bool m_useMozilla = true;
    std::wstring m_mozillaCachePath;
    std::wstring m_operaCachePath;
    bool m_useIE = true;
    bool m_useMaxthon = true;
    bool m_useOpera = true;
    bool m_useChromium = true;
    bool m_useWebKit = true;  // GNOME Web
    std::wstring m_chromiumCachePath;  // empty: every profile's cache of Chromium and Chrome
    bool m_startWithStartUp = true;
    bool m_showTrayMessage = true;

private:
    platform::IProfile* m_pApp;
    std::wstring m_section = L"Options";
    std::wstring m_runKey = L"Vantrel";  // name of the autostart entry
    std::wstring m_exePath;
};
