/*
 * CSettings mirrors the user's options between its public fields and the profile's "Options"
 * section. Load fills every field from the profile and Save writes every field back, under the
 * same keys. Both then call UpdateAutoStart, so the autostart entry follows the
 * start-with-the-session option after each read and each write. The profile is held by pointer, so
 * it must outlive the settings object.
 */
#include "settings/Settings.h"

#include "platform/AutoStart.h"
#include "platform/Profile.h"

// Only a pointer to the profile is kept.
CSettings::CSettings(platform::IProfile& profile, std::wstring exePath)
    : m_pApp(&profile), m_exePath(std::move(exePath)) {}

bool CSettings::Load() {
    m_mozillaCachePath = m_pApp->GetProfileString(m_section, L"MozillaCachePath");
    m_operaCachePath = m_pApp->GetProfileString(m_section, L"OperaCachePath");
    m_chromiumCachePath = m_pApp->GetProfileString(m_section, L"ChromiumCachePath");
    // A key that is absent reads as 1, so a fresh profile turns on both options and every browser;
    // any stored nonzero value counts as true.
    m_startWithStartUp = m_pApp->GetProfileInt(m_section, L"StartWithStartUp", 1) != 0;
    m_showTrayMessage = m_pApp->GetProfileInt(m_section, L"ShowTrayMessage", 1) != 0;
    m_useIE = m_pApp->GetProfileInt(m_section, L"IE", 1) != 0;
    m_useMozilla = m_pApp->GetProfileInt(m_section, L"Mozilla", 1) != 0;
    m_useMaxthon = m_pApp->GetProfileInt(m_section, L"Maxthon", 1) != 0;
    m_useOpera = m_pApp->GetProfileInt(m_section, L"Opera", 1) != 0;
    m_useChromium = m_pApp->GetProfileInt(m_section, L"Chromium", 1) != 0;
    m_useWebKit = m_pApp->GetProfileInt(m_section, L"WebKit", 1) != 0;
    // The result of the autostart update is not passed on: Load reports true even when the entry
    // could not be matched.
    UpdateAutoStart();
    return true;
}

bool CSettings::Save() {
    // A profile that cannot be written changes nothing in memory and is not
    // reported: the options stay in force for this run.
    m_pApp->WriteProfileString(m_section, L"MozillaCachePath", m_mozillaCachePath);
    m_pApp->WriteProfileString(m_section, L"OperaCachePath", m_operaCachePath);
    m_pApp->WriteProfileString(m_section, L"ChromiumCachePath", m_chromiumCachePath);
    // The flags are stored as exactly 0 or 1, which Load reads back as false and true.
    m_pApp->WriteProfileInt(m_section, L"StartWithStartUp", m_startWithStartUp ? 1 : 0);
    m_pApp->WriteProfileInt(m_section, L"ShowTrayMessage", m_showTrayMessage ? 1 : 0);
    m_pApp->WriteProfileInt(m_section, L"IE", m_useIE ? 1 : 0);
    m_pApp->WriteProfileInt(m_section, L"Mozilla", m_useMozilla ? 1 : 0);
    m_pApp->WriteProfileInt(m_section, L"Maxthon", m_useMaxthon ? 1 : 0);
    m_pApp->WriteProfileInt(m_section, L"Opera", m_useOpera ? 1 : 0);
    m_pApp->WriteProfileInt(m_section, L"Chromium", m_useChromium ? 1 : 0);
    m_pApp->WriteProfileInt(m_section, L"WebKit", m_useWebKit ? 1 : 0);
    UpdateAutoStart();
    return true;
}

bool CSettings::UpdateAutoStart() {
    // Turning the option off removes the entry even when no program path is known.
    if (!m_startWithStartUp) return platform::DeleteAutoStart(m_runKey);
    // Without a known program path an entry would start nothing; keep
    // whatever entry is there.
    if (m_exePath.empty()) return false;
    return platform::WriteAutoStart(m_runKey, m_exePath);
}
