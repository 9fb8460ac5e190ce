#pragma once
// Telling a media file's kind by its first bytes. CDNs send media as
// application/octet-stream, and a cache whose response head is lost still
// holds the body: the type from the header alone misses such files.

#include <cstddef>
#include <string_view>

#include "core/ContentType.h"

class CCacheBrowser;

class CMediaSniffer {
public:
    // How many of a file's first bytes Sniff looks at: enough for three
    // MPEG-TS packets, two MPEG audio frames and the EBML header's DocType.
    static constexpr std::size_t kBytesNeeded = 4096;

    // The media type the bytes start with, CT_UNKNOWN when none. Never reads
    // outside bytes[0, length).
    static ContentType Sniff(const unsigned char* bytes, std::size_t length);

    // Whether a stored MIME type says nothing about the kind of file: none,
    // or one of the generic types servers send for anything.
    static bool IsGenericMimeType(std::wstring_view mime);

    // Types, from their first bytes, the entries of the reader's list whose
    // MIME type is generic and whose type is no media type yet. Reads at most
    // kBytesNeeded bytes of each, and looks at no more than a bounded number
    // of entries, so that a cache of a million anonymous files costs a
    // bounded time.
    static void SniffEntries(CCacheBrowser& reader);
};
