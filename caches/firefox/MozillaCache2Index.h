#pragma once
// Firefox's own index of a cache2 folder: "index", written while Firefox
// runs and marked clean when it closes, and "index.log", the changes since
// the index was last written, written at the close. For each entry, named by
// the SHA-1 of its key (the entry file's name), it keeps among other things
// the kind of content Firefox classed the response as. A scan that keeps
// media only need not open an entry the index classes as an image, a
// script, a style sheet or WebAssembly. docs/formats/firefox-cache2.md
// describes the layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class HeldFolder;
}

class CMozillaCache2Index {
public:
    // The content class byte of a record.
    enum class ContentClass : std::uint8_t {
        kUnknown = 0,
        kOther = 1,
        kJavascript = 2,
        kImage = 3,
        kMedia = 4,
        kStylesheet = 5,
        kWasm = 6,
    };
    using Hash = std::array<unsigned char, 20>;

    // Reads "index" and "index.log" of the cache2 folder. False, leaving no
    // records, when the index is not to be trusted: missing or no regular
    // file, dirty (Firefox runs, or did not close cleanly), of a version
    // this reader does not know, of a length no index has, failing its
    // hash, or with a journal that fails any of these.
    bool Load(const platform::HeldFolder& cache2Folder);

    // The same from the two files' bytes; journal is null when there is no
    // journal file.
    bool Parse(const unsigned char* index, std::size_t indexLength, const unsigned char* journal,
               std::size_t journalLength);

    bool IsLoaded() const { return m_loaded; }
    std::size_t RecordCount() const { return m_records.size(); }

    // The class the index keeps for the entry file of that name (40 hex
    // digits), or none when the entry is not in it.
    std::optional<ContentClass> ClassOf(std::string_view entryName) const;
    std::optional<ContentClass> ClassOf(std::wstring_view entryName) const;

    // Whether an entry of this class is never a video, a sound or an SWF:
    // Firefox gives those the media class or, for an SWF or a file served
    // under another type, the other or unknown one.
    static bool IsNeverMedia(ContentClass contentClass);

private:
    struct Record {
        std::uint64_t prefix;  // the hash's first 8 bytes, big-endian: most comparisons end there
        Hash hash;
        ContentClass contentClass;
        bool removed;
        bool operator<(const Record& other) const {
            return prefix != other.prefix ? prefix < other.prefix : hash < other.hash;
        }
    };
    static std::uint64_t PrefixOf(const Hash& hash);
    bool ParseRecords(const unsigned char* bytes, std::size_t length, std::vector<Record>& out) const;
    template <typename Char>
    std::optional<ContentClass> Find(std::basic_string_view<Char> name) const;

    bool m_loaded = false;
    std::vector<Record> m_records;  // sorted by hash, one per entry
    // Where the records of each value of the hashes' top m_bucketBits bits
    // begin: SHA-1 spreads them evenly, so a look-up reads a record or two.
    unsigned m_bucketBits = 0;
    std::vector<std::uint32_t> m_buckets;
};
