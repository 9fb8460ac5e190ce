#pragma once
// The reader of Firefox's cache2 (Firefox 32 and later): one file per entry
// in "entries/", named by 40 hex digits, holding the data and then the
// metadata (key, response head, times) and a trailer that says where the
// metadata starts. The scan reads only each file's end; the data is read
// when an entry is copied out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CacheBrowser.h"
#include "core/KnownMimeTypes.h"
#include "platform/CacheFiles.h"

class CMozillaCache2 : public CCacheBrowser {
public:
    class CMozillaCache2Element : public CCacheElement {
    public:
        std::uint32_t m_dataSize = 0;      // bytes before the metadata: the response body, and any alternative data
        std::uint32_t m_metadataHash = 0;  // tells at copy time that the file still holds this entry
        std::uint32_t m_status = 0;        // of the stored response head; 0 when it had none
        // A 206 answer that holds part of its file: where the part starts
        // (Content-Range); -1 for any other.
        std::int64_t m_partOffset = -1;
    };

    // Where an entry file's bytes come from: the file, or memory.
    class IEntryBytes {
    public:
        virtual ~IEntryBytes() = default;
        virtual std::uint64_t Size() const = 0;
        // Exactly length bytes at offset, or false.
        virtual bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t length) = 0;
    };
    class MemoryEntryBytes final : public IEntryBytes {
    public:
        MemoryEntryBytes(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}
        std::uint64_t Size() const override { return m_length; }
        bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t length) override;

    private:
        const unsigned char* m_bytes;
        std::size_t m_length;
    };

    // The data's bytes as they are handed on while an entry is copied;
    // false stops the copy.
    using DataSink = std::function<bool(const unsigned char* bytes, std::size_t length)>;

    CMozillaCache2() = default;
    ~CMozillaCache2() override;

    // The data is followed by the metadata in the same file: it is always
    // copied out before it is used as a file.
    bool NeedsExtraction(const CCacheElement&) const override { return true; }
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    // Holds the cache folder's "entries" folder; throws CError without one.
    void Open() override;
    void Close() override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
    // The body's first bytes, their chunks checked as a copy checks them.
    bool ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) override;
    bool CanStreamData(const CCacheElement& element) const override {
        return dynamic_cast<const CMozillaCache2Element*>(&element) != nullptr;
    }
    bool StreamData(const CCacheElement& element, const CCacheBrowser::DataSink& sink) override;
    // An entry whose whole data is its body (no alternative data after it)
    // is appended by the system and checked behind.
    bool CanAppendData(const CCacheElement& element) const override;
    DeferredCheck AppendData(const CCacheElement& element, platform::TargetFile& out, const MovedBytes& moved) override;
    std::optional<std::uint64_t> PartOffset(const CCacheElement& element) const override;

    bool IsOpen() const { return m_entriesFolder.IsOpen(); }

    // Whether a name in "entries/" can be an entry file: 40 hex digits.
    static bool IsEntryName(std::wstring_view name);

    // Decodes the entry file from its end: the trailer, then
    // the metadata (one or two reads). False when the bytes are not a whole,
    // unencrypted entry with a URL and some data. scratch is reused between
    // calls.
    static bool ReadEntry(IEntryBytes& file, CMozillaCache2Element& element, CKnownMimeTypes& known,
                          std::vector<unsigned char>& scratch);
    // Hands the entry's response body (its first wanted bytes) to sink a
    // few chunks at a time, each chunk checked against its hash while it is
    // handed on. False when the file no longer holds the entry that element
    // was read from, a chunk does not match, a read fails or sink refuses:
    // what sink got counts only when this returns true.
    static bool ReadData(IEntryBytes& file, const CMozillaCache2Element& element, const DataSink& sink,
                         std::uint64_t wanted = UINT64_MAX);

    // The URL of a cache key: what follows its tags ("a,", "O^...,", "~123,"
    // and so on, each ended by a comma, a doubled comma being part of the
    // value) and the colon after them. Empty when the key has none.
    static std::string_view UrlOfKey(std::string_view key);
    // The status, MIME type and completeness the response head tells, for
    // data of element.m_size bytes.
    static void ParseResponseHead(std::string_view head, CMozillaCache2Element& element, CKnownMimeTypes& known);

private:
    // The entry file of element, opened in the cache's folder; not open
    // when element is not an entry of this cache.
    platform::ReadOnlyFile OpenEntryFile(const CCacheElement& element) const;

    platform::HeldFolder m_entriesFolder;
};
