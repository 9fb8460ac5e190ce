#pragma once
// The walk over a Chromium block-file cache: every bucket chain of the
// index, each entry record in the block files, its key, its response info
// and where its body lies; a sparse parent's body is gathered from its
// "Range_" children, one per MiB, each holding the KiB blocks its bitmap marks.
// A file that is missing or short, or an address that points outside its
// file, costs only the entries that need it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "caches/BlockFileFormat.h"
#include "caches/ChromiumCache.h"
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
    };
    // The files of a held folder, each opened once.
    class CFolderFiles : public IFiles {
    public:
        explicit CFolderFiles(const platform::HeldFolder& folder) : m_folder(folder) {}
        std::optional<std::uint64_t> Size(const std::wstring& name) override;
        bool Read(const std::wstring& name, std::uint64_t offset, void* buffer, std::size_t length) override;

    private:
        const platform::ReadOnlyFile* File(const std::wstring& name);
        const platform::HeldFolder& m_folder;
        std::unordered_map<std::wstring, std::unique_ptr<platform::ReadOnlyFile>> m_files;
    };

    struct Found {
        CChromiumCache::EntryFile entry;  // key, response head and time
        std::vector<std::wstring> sourceNames;
        std::vector<CChromiumCache::Range> ranges;
        bool sparse = false;
    };

    // Largest stream 2 of a sparse parent the walk reads.
    static constexpr std::size_t kMaxSparseIndex = 64 * 1024;
    // Most children a parent's body is gathered from (64 GiB of body).
    static constexpr std::uint64_t kMaxChildId = 1u << 16;

    explicit CChromiumBlockFiles(IFiles& files) : m_files(files) {}

    // True when the folder's index is a block-file index.
    static bool IsBlockFileIndex(IFiles& files);
    // Every listed entry (children are parts of their parent, not entries).
    std::vector<Found> ReadAll();

private:
    struct Record {
        std::string key;
        block_file::EntryStore store;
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
    bool ReadRecord(block_file::Address address, Record& record);
    // Where size bytes at address lie; nothing when they are not all inside
    // the file the address names.
    std::optional<Location> Locate(block_file::Address address, std::uint64_t size);
    bool ReadStream(block_file::Address address, std::int32_t size, std::size_t limit, std::vector<unsigned char>& out);
    const BlockFileInfo& BlockFile(std::uint32_t number);
    std::uint32_t SourceIndex(Found& found, const std::wstring& name);
    void AddChildRanges(const Record& parent, Found& found);

    IFiles& m_files;
    std::unordered_set<std::uint32_t> m_visited;
    std::vector<Record> m_records;                 // parents and ordinary entries, in walk order
    std::map<std::string, block_file::EntryStore> m_children;  // by key
    std::unordered_map<std::uint32_t, BlockFileInfo> m_blockFiles;
};
