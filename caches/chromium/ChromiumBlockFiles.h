#pragma once
// The walk over a Chromium block-file cache: every bucket chain of the
// index, each entry record in the block files, its key, its response info
// and where its body lies; a sparse parent's body is gathered from its
// "Range_" children, one per MiB, each holding the KiB blocks its bitmap marks.
// A file that is missing or short, or an address that points outside its
// file, costs only the entries that need it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "caches/chromium/BlockFileFormat.h"
#include "caches/chromium/ChromiumCacheElement.h"
#include "caches/chromium/ChromiumEntry.h"
#include "platform/CacheFiles.h"

class CChromiumBlockFiles {
public:
    // The files of one cache folder, by name.
    class IFiles {
    public:
        virtual ~IFiles() = default;
        virtual std::optional<std::uint64_t> Size(const std::wstring& name) = 0;
        // Exactly length bytes at offset, or false.
        virtual bool Read(const std::wstring& name, std::uint64_t offset, void* buffer, std::size_t length) = 0;
        // Whether a file could not be opened or read for a reason of the
        // system (too many open files, an I/O error), rather than being
        // missing or short: the walk is then not to be trusted whole.
        virtual bool Failed() const { return false; }
    };
    // The files of a held folder. Only the few used last stay open: a
    // cache of thousands of body files must not use up the process's
    // descriptors.
    class CFolderFiles : public IFiles {
    public:
        static constexpr std::size_t kMostOpen = 6;
        explicit CFolderFiles(const platform::HeldFolder& folder) : m_folder(folder) {}
        std::optional<std::uint64_t> Size(const std::wstring& name) override;
        bool Read(const std::wstring& name, std::uint64_t offset, void* buffer, std::size_t length) override;
        bool Failed() const override { return m_failed; }
        // Files open right now (for tests).
        std::size_t OpenCount() const;

    private:
        struct Slot {
            std::wstring name;
            platform::ReadOnlyFile file;
            std::uint64_t lastUse = 0;
        };
        const platform::ReadOnlyFile* File(const std::wstring& name);
        const platform::HeldFolder& m_folder;
        std::vector<Slot> m_slots;
        std::uint64_t m_uses = 0;
        bool m_failed = false;
    };

    struct Found {
        CChromiumEntry entry;  // key, response head and time
        std::vector<std::wstring> sourceNames;
        std::vector<CChromiumCacheElement::Range> ranges;
        bool sparse = false;
        // Children beyond the largest body a save writes: never saved.
        bool outOfBounds = false;
        // The records the ranges were found through, for a save to check.
        std::vector<CChromiumCacheElement::StoredRecord> records;
    };

    // Largest stream 2 of a sparse parent the walk reads.
    static constexpr std::size_t kMaxSparseIndex = 64 * 1024;
    // Most children a parent's body is gathered from: as many MiB as the
    // largest body a save writes.
    static constexpr std::uint64_t kMaxChildId = CChromiumCacheElement::kMaxBodySize / block_file::kChildSpan;

    explicit CChromiumBlockFiles(IFiles& files) : m_files(files) {}

    // True when the folder's index is a block-file index.
    static bool IsBlockFileIndex(IFiles& files);
    // Every listed entry (children are parts of their parent, not entries),
    // handed to found one at a time in the order of the walk; only the
    // entry being handed over is held whole.
    void ReadAll(const std::function<void(Found&)>& found);
    std::vector<Found> ReadAll();
    // Whether the record a save is about to copy through still holds what
    // the scan saw there.
    bool StillHolds(const CChromiumCacheElement::StoredRecord& seen);
    // The hash a record's key is checked by.
    static std::uint64_t KeyHash(std::string_view key);

private:
    struct Record {
        std::string key;
        block_file::EntryStore store;
    };
    // A child of a sparse parent, known by its family (the hash of its key
    // up to the child number) and its number: the same few words whatever
    // the length of the key.
    struct Child {
        std::uint64_t family = 0;
        std::uint64_t id = 0;
        std::uint32_t address = 0;
    };
    struct Location {
        std::wstring name;
        std::uint64_t offset = 0;
    };
    struct BlockFileInfo {
        bool usable = false;
        std::uint32_t blockSize = 0;
        std::uint64_t blocks = 0;
    };

    void WalkChain(block_file::Address address);
    // withKey false: only the record, not its key (which may be long).
    bool ReadRecord(block_file::Address address, Record& record, bool withKey = true);
    // Where size bytes at address lie; nothing when they are not all inside
    // the file the address names.
    std::optional<Location> Locate(block_file::Address address, std::uint64_t size);
    bool ReadStream(block_file::Address address, std::int32_t size, std::size_t limit, std::vector<unsigned char>& out);
    const BlockFileInfo& BlockFile(std::uint32_t number);
    std::uint32_t SourceIndex(Found& found, const std::wstring& name);
    // False for a parent whose family was gathered already.
    bool AddChildRanges(const Record& parent, Found& found);
    static CChromiumCacheElement::StoredRecord StoredRecordOf(std::uint32_t address, const Record& record);

    IFiles& m_files;
    std::unordered_set<std::uint32_t> m_visited;
    std::unordered_set<std::uint32_t> m_longKeys;   // where the keys read so far lie: no two records share one
    std::vector<std::uint32_t> m_records;          // parents and ordinary entries, in walk order
    std::vector<Child> m_children;                 // sorted by family and number once the walk is done
    std::unordered_set<std::uint64_t> m_families;  // the families gathered so far
    std::unordered_map<std::uint32_t, BlockFileInfo> m_blockFiles;
};
