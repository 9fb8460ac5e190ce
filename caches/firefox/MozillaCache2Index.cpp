/*
 * Builds a look-up table from Firefox's cache2 index and its journal. Both files are read whole,
 * each is checked against its trailing Hash32, and their records are decoded, the journal's after
 * the index's. Sorting by hash and keeping each hash's last record lets journal records replace
 * index records and drops removed entries. A bucket table over the hashes' top bits then bounds
 * each search. ClassOf turns a 40-hex-digit entry name back into its hash and gives nothing until
 * a Load or Parse has succeeded.
 */
#include "caches/firefox/MozillaCache2Index.h"

#include <algorithm>
#include <cstring>

#include "caches/firefox/MozillaCache2Format.h"
#include "platform/CacheFiles.h"

using namespace mozilla_cache2;

namespace {

constexpr const wchar_t* kIndexFile = L"index";
constexpr const wchar_t* kJournalFile = L"index.log";

// An index larger than this is no index Firefox wrote (a million entries
// take 41 MB); it is not read.
constexpr std::uint64_t kMaxIndexSize = 64u << 20;

// One hex digit of either case, or -1 for any other character.
int HexValue(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

// The whole of a small regular file of the folder, or nothing.
std::optional<std::vector<unsigned char>> ReadWhole(const platform::HeldFolder& folder, const wchar_t* name) {
    const platform::ReadOnlyFile file = folder.OpenFile(name);
    // A missing file or one over kMaxIndexSize gives nothing, and so does a failed read.
    if (!file.IsOpen() || file.Size() > kMaxIndexSize) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(file.Size()));
    if (!file.ReadAt(0, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

}  // namespace

bool CMozillaCache2Index::Load(const platform::HeldFolder& cache2Folder) {
    m_loaded = false;
    m_records.clear();
    const auto index = ReadWhole(cache2Folder, kIndexFile);
    if (!index) return false;
    // A journal is there only when Firefox had changes to write at its
    // close; one that is there but cannot be read leaves the index unknown.
    const auto journal = ReadWhole(cache2Folder, kJournalFile);
    // A missing journal is normal, but one that is present and cannot be read (over the size
    // limit, for instance) fails the whole load.
    if (!journal && cache2Folder.Has(kJournalFile)) return false;
    return Parse(index->data(), index->size(), journal ? journal->data() : nullptr, journal ? journal->size() : 0);
}

// Appends to out rather than replacing it, so journal records land after the index's. The length
// must be 4 plus a multiple of 41: 86 bytes give two records, and 85 fail. A single content byte
// above kWasm rejects the whole file.
bool CMozillaCache2Index::ParseRecords(const unsigned char* p, std::size_t length, std::vector<Record>& out) const {
    // Whole records, then the hash of them all.
    if (length < kIndexHashSize || (length - kIndexHashSize) % kIndexRecordSize != 0) return false;
    const std::size_t recordsLength = length - kIndexHashSize;
    if (BigEndian32(p + recordsLength) != Hash32(p, recordsLength)) return false;
    out.reserve(out.size() + recordsLength / kIndexRecordSize);
    for (std::size_t at = 0; at < recordsLength; at += kIndexRecordSize) {
        const IndexRecord record = DecodeIndexRecord(p + at);
        if (record.contentType > static_cast<std::uint8_t>(ContentClass::kWasm)) return false;
        Record r{};
        std::memcpy(r.hash.data(), p + at, r.hash.size());
        r.prefix = PrefixOf(r.hash);
        r.contentClass = static_cast<ContentClass>(record.contentType);
        r.removed = (record.flags & kIndexRemovedFlag) != 0;
        out.push_back(r);
    }
    return true;
}

// Clears everything first, so any failure leaves IsLoaded false and no records. The smallest
// accepted index is 24 bytes: the header plus the hash of zero records.
bool CMozillaCache2Index::Parse(const unsigned char* index, std::size_t indexLength, const unsigned char* journal,
                                std::size_t journalLength) {
    m_loaded = false;
    m_records.clear();
    m_buckets.clear();
    if (!index || indexLength < kIndexHeaderSize + kIndexHashSize) return false;
    const IndexHeader header = DecodeIndexHeader(index);
    // Records of other versions are laid out otherwise; a dirty index misses
    // what Firefox changed since it was written.
    if (header.version != kIndexVersion || header.isDirty != 0) return false;
    std::vector<Record> records;
    if (!ParseRecords(index + kIndexHeaderSize, indexLength - kIndexHeaderSize, records)) return false;
    // After the index's records: the sort below keeps the last record of
    // each hash.
    if (journal && !ParseRecords(journal, journalLength, records)) return false;

    // stable_sort keeps equal hashes in input order, so a hash's journal record follows its index
    // record and is the one the loop keeps. If that last record is marked removed, the entry is
    // dropped.
    std::stable_sort(records.begin(), records.end());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i + 1 < records.size() && records[i + 1].hash == records[i].hash) continue;  // a later record replaces it
        if (!records[i].removed) m_records.push_back(records[i]);
    }
    // The smallest bit count from 1 to 24 whose bucket count reaches the record count: 1000
    // records give 10 bits (1024 buckets), and none give 1.
    m_bucketBits = 1;
    while (m_bucketBits < 24 && (std::size_t{1} << m_bucketBits) < m_records.size()) ++m_bucketBits;
    // Counts go one slot up, so after the running sum m_buckets[b] is where bucket b starts and
    // m_buckets[b + 1] where it ends. The records are sorted by prefix and a bucket is the
    // prefix's top bits, so each bucket's records are contiguous.
    m_buckets.assign((std::size_t{1} << m_bucketBits) + 1, 0);
    for (const Record& r : m_records) ++m_buckets[(r.prefix >> (64 - m_bucketBits)) + 1];
    for (std::size_t b = 1; b < m_buckets.size(); ++b) m_buckets[b] += m_buckets[b - 1];
    m_loaded = true;
    return true;
}

template <typename Char>
std::optional<CMozillaCache2Index::ContentClass> CMozillaCache2Index::Find(std::basic_string_view<Char> name) const {
    Hash hash;
    if (!m_loaded || name.size() != 2 * hash.size()) return std::nullopt;
    for (std::size_t i = 0; i < hash.size(); ++i) {
        // make_unsigned keeps a signed char above 127 from becoming negative before the range
        // check.
        const auto high = static_cast<std::make_unsigned_t<Char>>(name[2 * i]);
        const auto low = static_cast<std::make_unsigned_t<Char>>(name[2 * i + 1]);
        const int h = high < 128 ? HexValue(high) : -1;
        const int l = low < 128 ? HexValue(low) : -1;
        if (h < 0 || l < 0) return std::nullopt;
        hash[i] = static_cast<unsigned char>(h << 4 | l);
    }
    Record wanted{};
    wanted.hash = hash;
    wanted.prefix = PrefixOf(hash);
    // The same top bits Parse counted by; lower_bound then searches that bucket only, using
    // Record's order, which looks at prefix and hash alone.
    const std::size_t bucket = static_cast<std::size_t>(wanted.prefix >> (64 - m_bucketBits));
    const auto end = m_records.begin() + m_buckets[bucket + 1];
    const auto found = std::lower_bound(m_records.begin() + m_buckets[bucket], end, wanted);
    if (found == end || found->hash != hash) return std::nullopt;
    return found->contentClass;
}

std::optional<CMozillaCache2Index::ContentClass> CMozillaCache2Index::ClassOf(std::string_view entryName) const {
    return Find(entryName);
}

std::optional<CMozillaCache2Index::ContentClass> CMozillaCache2Index::ClassOf(std::wstring_view entryName) const {
    return Find(entryName);
}

// Reads the first 8 bytes big-endian, so prefixes order hashes just as their bytes do, and
// Record::operator< agrees with hash order.
std::uint64_t CMozillaCache2Index::PrefixOf(const Hash& hash) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) prefix = prefix << 8 | hash[i];
    return prefix;
}

// Unknown, other and media give false, since Firefox may give media those classes.
bool CMozillaCache2Index::IsNeverMedia(ContentClass contentClass) {
    switch (contentClass) {
    case ContentClass::kJavascript:
    case ContentClass::kImage:
    case ContentClass::kStylesheet:
    case ContentClass::kWasm: return true;
    default: return false;
    }
}
