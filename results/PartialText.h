#pragma once
// The words for a listed file the cache holds only part of. The tree, the
// summary page and Save As say it alike, from the string table; a whole
// file gets none of them, so everything shown for it stays as it was.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/CacheBrowser.h"

class CPartialText {
public:
    // The text of string id with %1, %2 ... replaced by args in order.
    static std::wstring Format(int id, std::initializer_list<std::wstring> args);

    // A byte count as a person reads it ("812 bytes", "64 KB", "2.5 MB").
    // Rounded down or up, so that a stored size shown down and its total
    // shown up never read as the same figure.
    static std::wstring SizeText(std::int64_t bytes, bool roundUp);
    // "64 KB of 110 KB", or "64 KB of an unknown size".
    static std::wstring StoredOfTotal(const CCacheElement& entry);

    // What the tree shows: the URL, and for a partial file a marker in front
    // (it stays visible when a long URL is cut at the pane's edge) and the
    // sizes behind; for a stream, its mark in front ("(stream, 8 pieces)").
    static std::wstring TreeItemText(const CCacheElement& entry);
    // The tree item's tooltip: empty for a whole file.
    static std::wstring TreeItemTip(const CCacheElement& entry);
    // The question Save As asks before it saves a partial file. gapsZero: the
    // save writes a file of the full size with zeros where data is missing;
    // otherwise it writes only what is stored.
    static std::wstring SaveQuestion(const CCacheElement& entry, bool gapsZero);
};
