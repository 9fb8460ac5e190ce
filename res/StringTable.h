#pragma once
// The string table of the desktop alert, the Options dialog and the About
// box, and the words for a file the cache holds only part of. It sits beside
// the program's own table (res/Strings.h) because these windows are a
// library the desktop program links, not part of it, and because the summary
// page, written by code without Qt, says what the tree says.

#include <string_view>

#include "res/Resource.h"
#include "vantrel/Config.h"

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
    {IDS_OPTIONS_USE_WEBKIT, L"Use with GNOME Web"},
    {IDS_OPTIONS_MOZILLA_CACHE, L"Mozilla Cache Folder"},
    {IDS_OPTIONS_OPERA_CACHE, L"Opera Cache Folder"},
    {IDS_OPTIONS_CHROMIUM_CACHE, L"Chromium Cache Folder"},
    {IDS_OPTIONS_CHOOSE_FOLDER, L"Choose a folder"},

    {IDS_ABOUT_CAPTION, L"About Vantrel"},
    {IDS_ABOUT_MAKER, L"Telvorn Software:"},
    {IDS_ABOUT_SUPPORT, L"Technical support:"},
    {IDS_ABOUT_VERSION, L"Version " VANTREL_VERSION},
    {IDS_ABOUT_NOTICE, L"Copyright \u00a9 Telvorn Software. All rights reserved."},
    {IDS_ABOUT_WEB_ADDRESS, L"www.vantrel.example"},
    {IDS_ABOUT_SUPPORT_ADDRESS, L"support@vantrel.example"},

    // %1, %2: the values put in.
    {IDS_SIZE_BYTES, L"%1 bytes"},
    {IDS_SIZE_KB, L"%1 KB"},
    {IDS_SIZE_MB, L"%1 MB"},
    {IDS_SIZE_GB, L"%1 GB"},
    {IDS_PARTIAL_SIZE, L"%1 of %2"},
    {IDS_PARTIAL_SIZE_UNKNOWN, L"%1 of an unknown size"},
    {IDS_PARTIAL_TREE_ITEM, L"(partial) %1 - %2"},
    {IDS_PARTIAL_TREE_TIP, L"Only part of this file is in the browser's cache: %1."},
    {IDS_SUMMARY_PARTIAL_COUNT, L"(%1 partial)"},
    {IDS_SUMMARY_PARTIAL_HEADING, L"Only part of these files is in the cache:"},
    {IDS_SUMMARY_PARTIAL_MORE, L"and %1 more"},
    {IDS_SAVE_PARTIAL_GAPS_ZERO,
     L"Only part of this file is in the browser's cache: %1.\n\n"
     L"The saved file gets the full size, with the missing parts filled with zeros; "
     L"a player may play only the parts that are there."},
    {IDS_SAVE_PARTIAL_STORED_ONLY,
     L"Only part of this file is in the browser's cache: %1.\n\n"
     L"The saved file holds only that part; a player may play only what is there."},
};

// The text of a string id; empty when the table has none.
constexpr std::wstring_view LoadResString(int id) {
    for (const StringResource& entry : kStringTable) {
        if (entry.id == id) return entry.text;
    }
    return {};
}
