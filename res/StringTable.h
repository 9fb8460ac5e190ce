#pragma once
// The string table of the desktop alert, the Options dialog and the About
// box. It sits beside the program's own table (res/Strings.h) because these
// windows are a library the desktop program links, not part of it.

#include <string_view>

#include "res/Resource.h"

struct StringResource {
    int id;
    std::wstring_view text;
};

inline constexpr StringResource kStringTable[] = {
    {IDS_ALERT_CAPTION, L"Vantrel"},
    {IDS_ALERT_LINK, L"Click here to preview and save these files"},

    {IDS_OPTIONS_CAPTION, L"Options"},
    {IDS_OPTIONS_MAIN, L"Main"},
    // The session's autostart entry stands in for starting with Windows.
    {IDS_OPTIONS_START_WITH_STARTUP, L"Start when I log in"},
    {IDS_OPTIONS_SHOW_TRAY_MESSAGE, L"Show Tray Message"},
    {IDS_OPTIONS_BROWSERS, L"Browsers"},
    {IDS_OPTIONS_USE_IE, L"Use with Microsoft Internet Explorer"},
    {IDS_OPTIONS_USE_MAXTHON, L"Use with Maxthon"},
    {IDS_OPTIONS_USE_MOZILLA, L"Use with Mozilla Firefox"},
    {IDS_OPTIONS_USE_OPERA, L"Use with Opera"},
    {IDS_OPTIONS_USE_CHROMIUM, L"Use with Chromium"},
    {IDS_OPTIONS_MOZILLA_CACHE, L"Mozilla Cache Folder"},
    {IDS_OPTIONS_OPERA_CACHE, L"Opera Cache Folder"},
    {IDS_OPTIONS_CHROMIUM_CACHE, L"Chromium Cache Folder"},
    {IDS_OPTIONS_CHOOSE_FOLDER, L"Choose a folder"},

    {IDS_ABOUT_CAPTION, L"About Vantrel"},
    {IDS_ABOUT_MAKER, L"Telvorn Software:"},
    {IDS_ABOUT_SUPPORT, L"Technical support:"},
    {IDS_ABOUT_VERSION, L"Version 1.1"},
    {IDS_ABOUT_NOTICE, L"Copyright \u00a9 Telvorn Software. All rights reserved."},
    {IDS_ABOUT_WEB_ADDRESS, L"www.vantrel.example"},
    {IDS_ABOUT_SUPPORT_ADDRESS, L"support@vantrel.example"},
};

// The text of a string id; empty when the table has none.
constexpr std::wstring_view LoadResString(int id) {
    for (const StringResource& entry : kStringTable) {
        if (entry.id == id) return entry.text;
    }
    return {};
}
