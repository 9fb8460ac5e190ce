#pragma once
// The reader of WebKit's network cache, which GNOME Web (and every WebKitGTK
// or WPE program) keeps: under the cache folder "WebKitCache", a folder
// "Version N" per storage version, and in it
//
//   salt                                   8 random bytes, mixed into every digest
//   Records/<partition>/Resource/<key>     one record per response: metadata,
//                                          response head, and a small body inline
//   Records/<partition>/Resource/<key>-blob   a larger body: a hard link to
//   Blobs/<body digest>                    the body, shared by equal bodies
//
// Only the versions whose layout the reader knows are read; any other is
// named in the notes. A record or body the reader cannot use (cut short,
// spoilt, of a size no record has, a link or anything but a regular file)
// is left out and named in the notes, and the rest is read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "caches/webkit/WebKitRecord.h"
#include "core/CacheBrowser.h"
#include "core/KnownMimeTypes.h"

namespace platform {
class HeldFolder;
}

class CWebKitCache : public CCacheBrowser {
public:
    class CWebKitCacheElement : public CCacheElement {
    public:
        CEntryText m_recordFile;            // the record, relative to the cache folder
        CWebKitRecord::Digest m_bodyHash{};  // as the record states it
        std::uint64_t m_bodyOffset = 0;     // in the file m_localFile names
        bool m_bodyInline = false;
    };

    CWebKitCache() = default;
    ~CWebKitCache() override;

    // GNOME Web's cache: $XDG_CACHE_HOME/epiphany/WebKitCache.
    static std::wstring DefaultCacheFolder();
    // The "WebKitCache" folder within what a user may name: that folder, the
    // folder holding it (GNOME Web's own cache folder), or one of its
    // "Version N" folders.
    static std::wstring ResolveCacheFolder(const std::wstring& folder);
    // Whether folder (resolved) holds a "Version N" folder.
    static bool IsCacheFolder(const std::wstring& folder);

    bool NeedsExtraction(const CCacheElement& element) const override;
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    StoredPath StoredLocalPath(const CCacheElement& element) const override;
    std::wstring CacheFolderInUse() const override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;

    // What the last scan could not read, one line per kind of fault: what
    // was left out, how many, and the first of them.
    std::vector<std::wstring> Notes() const;
    std::vector<std::wstring> ScanNotes() const override { return Notes(); }

private:
    struct Note {
        std::string reason;
        std::wstring first;
        std::size_t count = 0;
    };
    void AddNote(const std::string& reason, const std::wstring& path);
    void ReadVersion(const platform::HeldFolder& cache, const std::wstring& versionName);
    void ReadRecord(const platform::HeldFolder& resource, const platform::HeldFolder& blobs,
                    const std::wstring& relativeFolder, const std::wstring& name, bool hasBlobLink);
    static ContentType ClassifyMimeType(std::string_view bytes, const std::wstring& wide);

    std::wstring m_folder;      // the WebKitCache folder of the last scan
    std::wstring m_folderFrom;  // the cache folder it was found from
    std::string m_salt;     // of the version read; empty when it has none
    std::vector<Note> m_notes;
    CKnownMimeTypes m_mimeTypes{ClassifyMimeType};
};
