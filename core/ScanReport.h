#pragma once
// What one scan of a browser's cache ended in: how many of the files it
// lists are new since that browser's scan before, and when it listed
// nothing, why. The alert and the summary page tell the user from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum class CacheId;  // core/VantrelDoc.h

// What one scan ended in, as the alert and the summary tell it.
struct ScanReport {
    // Why a scan listed nothing, when it could tell.
    enum class Problem {
        None,
        NoCacheFound,     // no folder, or the folder does not exist: folder says where it looked
        NotACacheFolder,  // the folder holds no cache of this browser
        Unreadable,       // the folder or a file of the cache could not be read: reason has the system's words
    };
    CacheId browser{};
    std::optional<std::size_t> browserRow;  // the browser of the table that closed, if the scan was for one
    bool manual = false;               // asked for from the toolbar, not by a browser that closed
    std::size_t fresh[3] = {};         // files new since this browser's scan before, by category
    std::size_t seenBefore[3] = {};    // files still listed from before it
    std::int64_t previousScan = 0;     // when that scan started; 0: none is known
    std::int64_t time = 0;             // when this scan started
    Problem problem = Problem::None;
    std::wstring folder;
    std::wstring reason;

    std::size_t FreshTotal() const { return fresh[0] + fresh[1] + fresh[2]; }
    std::size_t SeenTotal() const { return seenBefore[0] + seenBefore[1] + seenBefore[2]; }
};
