#pragma once
// The Firefox disk cache reader: a map file whose records locate each entry's
// record (URL, response head, size, time) and data, three block files that
// hold small records and data in spans of blocks, and separate files for
// larger ones.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caches/firefox/MozillaCacheFormat.h"
#include "core/CacheBrowser.h"
#include "core/KnownMimeTypes.h"
#include "platform/CacheFiles.h"

class CMozillaCache : public CCacheBrowser {
public:
    class CMozillaCacheElement : public CCacheElement {
    public:
        std::uint32_t m_header[mozilla_cache::kEntryHeaderWords] = {};  // host order
        std::uint32_t m_dataFile = 0;    // 0: separate file; 1 to 3: block file
        std::uint32_t m_dataOffset = 0;  // span offset in the block file
        std::uint32_t m_dataLength = 0;  // span length in the block file
    };

    CMozillaCache() = default;
    ~CMozillaCache() override;

    // The Cache folder of the default Firefox profile, or empty text.
    static std::wstring FindDefaultCacheFolder();
    void UseDefaultCacheFolder() { m_cacheFolder = FindDefaultCacheFolder(); }

    bool NeedsExtraction(const CCacheElement& element) const override;
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    StoredPath StoredLocalPath(const CCacheElement& element) const override {
        return {m_cacheFolder, &element.m_localFile};
    }
    void Close() override;
    void Open() override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;

    void OpenCacheFiles();
    void CloseCacheFiles();
    void ReadMap();

    // Takes over four already open streams (map, then the three block files)
    // as if Open had opened them, so that the walk can run over bytes that
    // do not come from a cache folder, for example memory streams. Each is
    // read up to the size it has now.
    void AttachCacheFiles(const std::array<std::FILE*, 4>& files);
    bool IsOpen() const { return m_isOpen; }

    // Decodes the entry record in bytes[0, length). Never reads past length.
    static void ReadEntryRecord(const unsigned char* bytes, std::size_t length, CMozillaCacheElement& element);
    // With storage, the entry's texts are placed there.
    static void ReadEntryRecord(const unsigned char* bytes, std::size_t length, CMozillaCacheElement& element,
                                CKnownMimeTypes& known, CEntryArena* storage = nullptr);
    // Takes the value of the last complete "Content-Type:" line of the head
    // that text begins with; the head ends at a NUL or at the end of text.
    static void ParseResponseHead(std::string_view text, CMozillaCacheElement& element);
    static void ParseResponseHead(std::string_view text, CMozillaCacheElement& element, CKnownMimeTypes& known);
    // Firefox's MIME texts are typed in lower case, as stored.
    static ContentType ClassifyContentType(std::string_view bytes, const std::wstring& wide);

    // The separate data file of the record key and generation, flat in the
    // cache folder and in the hashed subfolders of later caches.
    static std::wstring SeparateFileName(std::uint32_t hash, std::uint32_t generation);
    static std::wstring HashedSeparateFileName(std::uint32_t hash, std::uint32_t generation);

    // The block-file layout the last ReadMap used for block file n (1 to 3).
    mozilla_cache::BlockLayout GetBlockLayout(int file) const { return m_layouts[file - 1]; }

private:
    using Layouts = std::array<mozilla_cache::BlockLayout, mozilla_cache::kBlockFileCount>;

    Layouts ChooseLayouts(std::uint32_t version);
    // Whole records the map held when it was opened.
    std::uint64_t MapRecordCount() const;
    // Reads up to length bytes of file n (0: the map) at offset into buffer,
    // never past the file's size when opened; the number of bytes read.
    // Throws CError when a read fails.
    std::size_t ReadAt(std::uint32_t file, std::uint64_t offset, std::size_t length, unsigned char* buffer);
    // Reads a span of a block file into buffer; the number of bytes read.
    std::size_t ReadSpan(std::uint32_t file, const mozilla_cache::Span& span, unsigned char* buffer);
    // The map's records one after another, read in pieces.
    class MapRecords {
    public:
        explicit MapRecords(CMozillaCache& cache);
        // The next record's bytes, valid until the next call; null at the end.
        const unsigned char* Next();

    private:
        static constexpr std::size_t kPieceRecords = 4096;
        CMozillaCache& m_cache;
        std::uint64_t m_left;  // records not yet read
        std::uint64_t m_offset = mozilla_cache::kMapHeaderSize;
        unsigned char m_piece[kPieceRecords * mozilla_cache::kMapRecordSize];
        const unsigned char* m_at = nullptr;
        const unsigned char* m_end = nullptr;
    };
    // Where a record's metadata lies and its entry's place among those the
    // map gave, in one word that sorts by block file, then first block, then
    // the map's order.
    struct MetadataPlace {
        std::uint64_t bits;
        static MetadataPlace Of(std::uint32_t locationWord, std::uint32_t entry) {
            const std::uint64_t key = std::uint64_t{(locationWord >> 28) & 3} << 26 |
                                      std::uint64_t{locationWord & 0xFFFFFF} << 2 | ((locationWord >> 24) & 3);
            return {key << 32 | entry};
        }
        std::uint32_t Entry() const { return static_cast<std::uint32_t>(bits); }
        std::uint32_t LocationWord() const {
            const auto key = static_cast<std::uint32_t>(bits >> 32);
            return ((key >> 26) & 3) << 28 | (key & 3) << 24 | ((key >> 2) & 0xFFFFFF);
        }
        friend bool operator<(MetadataPlace a, MetadataPlace b) { return a.bits < b.bits; }
    };
    // A record whose data is a separate file, and its entry's place.
    struct SeparatePlace {
        std::uint32_t hash;
        std::uint32_t generation;
        std::uint32_t entry;
    };
    // Bytes of a block file read at once for spans that lie close together;
    // a span must lie wholly inside the last window filled to be read from it.
    class SpanReads {
    public:
        static constexpr std::size_t kWindowBytes = 256 * 1024;
        explicit SpanReads(CMozillaCache& cache);
        bool Holds(std::uint32_t file, const mozilla_cache::Span& span) const;
        // Reads length bytes (at most a window) of file from offset on.
        void Fill(std::uint32_t file, std::uint64_t offset, std::size_t length);
        // The span's bytes, of which read were there to be read.
        const unsigned char* Get(const mozilla_cache::Span& span, std::size_t& read) const;

    private:
        CMozillaCache& m_cache;
        std::unique_ptr<unsigned char[]> m_window;
        std::size_t m_capacity = 0;
        std::uint32_t m_file = 0;  // none yet
        std::uint64_t m_start = 0;
        std::size_t m_length = 0;  // asked for
        std::size_t m_got = 0;     // read
    };
    // Spans this far apart or closer are read together.
    static constexpr std::uint64_t kSpanGapRead = 4096;
    // Entries the list makes room for at once, whatever the map claims.
    static constexpr std::uint64_t kMaxReserved = 1u << 18;
    struct SeparateFiles {
        bool hashedFolders[16] = {};  // which of 0 to F exist (later caches only)
        std::optional<platform::CacheFolderNames> names;  // each folder of the cache listed once
        char flat[11];    // the names last looked up
        char hashed[13];
    };
    // The separate file's name relative to the cache folder, valid until the
    // next call; empty when the name, its links followed, leads out of the
    // cache folder.
    std::string_view LocalFileOfSeparateData(std::uint32_t hash, std::uint32_t generation, SeparateFiles& files) const;
    bool ExtractBlockData(const CMozillaCacheElement& element, const std::wstring& targetPath, bool failIfExists);

    std::array<std::FILE*, 4> m_files = {};  // map, _CACHE_001_, _CACHE_002_, _CACHE_003_
    // Each file's size when it was opened: no read goes past it, so a file
    // another program keeps growing cannot keep a scan going.
    std::array<std::uint64_t, 4> m_sizes = {};
    bool m_isOpen = false;
    Layouts m_layouts = {mozilla_cache::BlockLayout::kEarly, mozilla_cache::BlockLayout::kEarly,
                         mozilla_cache::BlockLayout::kEarly};
};
