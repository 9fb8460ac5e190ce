/*
 * Walks a block-file disk cache through an IFiles source. ReadAll reads the index header and
 * bucket table, and WalkChain follows each chain once, queuing ordinary and parent records in
 * m_records and sparse children in m_children. Once every chain is walked the children are sorted,
 * and each queued record is read again to build a Found holding its response info, body ranges and
 * the records those ranges came from. AddChildRanges depends on that sort. Locate and BlockFile
 * resolve an address only when every requested byte lies inside the named file, so damage costs
 * single entries.
 */
#include "caches/chromium/ChromiumBlockFiles.h"

#include <algorithm>
#include <cstdio>

using namespace block_file;

namespace {

constexpr std::size_t kMaxKeyLength = CChromiumEntry::kMaxKeyLength;

std::wstring BlockFileName(std::uint32_t number) { return L"data_" + std::to_wstring(number); }

// External file 0x1a2b is named "f_001a2b"; the widest number, 0x0FFFFFFF, gives nine characters,
// well within the 16-wide buffer.
std::wstring ExternalFileName(std::uint32_t number) {
    wchar_t name[16];
    std::swprintf(name, 16, L"f_%06x", number);
    return name;
}

// Lower-case hex with no leading zeros, e.g. 255 gives "ff"; AddChildRanges builds the family
// prefix with it, so it must spell the signature as child keys do.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Lower-case hex digits to the end of text; nothing for none or too many.
std::optional<std::uint64_t> ParseHex(std::string_view text) {
    // At most 15 digits keeps the value below 2^60, so value * 16 never overflows; "1f" gives 31,
    // while "1F" fails because upper-case digits are refused.
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace

// Each call bumps m_uses, so lastUse orders slots by recency. A name already in a slot returns
// that slot even when its open failed, so a missing file is not tried again until its slot is
// recycled.
const platform::ReadOnlyFile* CChromiumBlockFiles::CFolderFiles::File(const std::wstring& name) {
    ++m_uses;
    for (Slot& slot : m_slots) {
        if (slot.name == name) {
            slot.lastUse = m_uses;
            return slot.file.IsOpen() ? &slot.file : nullptr;
        }
    }
    Slot* slot = nullptr;
    // New slots are added until kMostOpen exist; after that the least recently used slot is
    // reused.
    if (m_slots.size() < kMostOpen) {
        slot = &m_slots.emplace_back();
    } else {
        // The file used longest ago gives up its place (and its descriptor).
        slot = &*std::min_element(m_slots.begin(), m_slots.end(),
                                  [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
        slot->file = platform::ReadOnlyFile();
    }
    slot->name = name;
    slot->lastUse = m_uses;
    slot->file = m_folder.OpenFile(name);
    // Missing, or not a regular file: the cache's own damage, which costs
    // only the entries that need the file. Anything else is the system's.
    if (!slot->file.IsOpen() && slot->file.Error() == platform::OpenError::kUnreadable) m_failed = true;
    return slot->file.IsOpen() ? &slot->file : nullptr;
}

std::size_t CChromiumBlockFiles::CFolderFiles::OpenCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& slot) { return slot.file.IsOpen(); }));
}

// Nothing when the file cannot be opened; callers treat that like a missing file.
std::optional<std::uint64_t> CChromiumBlockFiles::CFolderFiles::Size(const std::wstring& name) {
    const platform::ReadOnlyFile* file = File(name);
    if (!file) return std::nullopt;
    return file->Size();
}

// False for a missing or short file and for a read error alike; only the error, as ReadFailed
// reports it, sets m_failed, which is how Failed() tells the two apart.
bool CChromiumBlockFiles::CFolderFiles::Read(const std::wstring& name, std::uint64_t offset, void* buffer,
                                             std::size_t length) {
    const platform::ReadOnlyFile* file = File(name);
    if (!file) return false;
    if (file->ReadAt(offset, buffer, length)) return true;
    if (file->ReadFailed()) m_failed = true;
    return false;
}

// 64-bit FNV-1a: start from the offset basis, then xor in each byte and multiply by the prime; the
// empty key hashes to the basis itself. Child families and StillHolds' key check both compare by
// this hash.
std::uint64_t CChromiumBlockFiles::KeyHash(std::string_view key) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

// Only the first four bytes are compared with kIndexMagic; a missing or shorter index gives false.
bool CChromiumBlockFiles::IsBlockFileIndex(IFiles& files) {
    unsigned char magic[4];
    return files.Read(L"index", 0, magic, sizeof magic) && LittleEndian<std::uint32_t>(magic) == kIndexMagic;
}

// Collects every Found in one vector, so unlike the callback form it holds all entries at once.
std::vector<CChromiumBlockFiles::Found> CChromiumBlockFiles::ReadAll() {
    std::vector<Found> all;
    ReadAll([&](Found& found) { all.push_back(std::move(found)); });
    return all;
}

void CChromiumBlockFiles::ReadAll(const std::function<void(Found&)>& onFound) {
    const std::optional<std::uint64_t> indexSize = m_files.Size(L"index");
    // A missing index, or one shorter than its header, yields no entries rather than an error.
    if (!indexSize || *indexSize < kIndexHeaderSize) return;
    unsigned char header[kIndexHeaderSize];
    if (!m_files.Read(L"index", 0, header, sizeof header)) return;
    if (LittleEndian<std::uint32_t>(header) != kIndexMagic) return;
    // The major version is the top 16 bits, e.g. 0x00030001 is major 3; only majors 2 and 3 are
    // read.
    const std::uint32_t major = LittleEndian<std::uint32_t>(header + kIndexVersionOffset) >> 16;
    if (major != 2 && major != 3) return;
    std::uint32_t tableLength = LittleEndian<std::uint32_t>(header + kIndexTableLengthOffset);
    if (tableLength == 0) tableLength = kDefaultTableLength;
    // Capped by kMaxTableLength and by how many 4-byte addresses follow the header: a default
    // 0x10000 table in an index of 368 + 400 bytes shrinks to 100 buckets, so the read below stays
    // inside the file.
    tableLength = std::min<std::uint64_t>({tableLength, kMaxTableLength, (*indexSize - kIndexHeaderSize) / 4});
    std::vector<unsigned char> table(std::size_t{tableLength} * 4);
    if (!m_files.Read(L"index", kIndexHeaderSize, table.data(), table.size())) return;

    // Buckets whose head has bit 31 clear are empty and skipped.
    for (std::uint32_t i = 0; i < tableLength; ++i) {
        const Address head{LittleEndian<std::uint32_t>(table.data() + 4 * i)};
        if (head.IsInitialized()) WalkChain(head);
    }
    // Sorting by family, then number, puts each parent's children together in ascending order,
    // which the lower_bound search and the repeated-number skip in AddChildRanges rely on.
    std::sort(m_children.begin(), m_children.end(), [](const Child& a, const Child& b) {
        return a.family != b.family ? a.family < b.family : a.id < b.id;
    });

    // Each record is read again here rather than kept from the walk: only
    // the entry being listed is held whole, whatever the cache holds.
    Record record;
    std::vector<unsigned char> info;
    for (const std::uint32_t address : m_records) {
        // A record that no longer reads, or whose key does not, is skipped.
        if (!ReadRecord(Address{address}, record)) continue;
        Found f;
        f.entry.key = record.key;
        if (!ReadStream(record.store.dataAddress[kResponseInfoStream], record.store.dataSize[kResponseInfoStream],
                        CChromiumEntry::kMaxStream0Size, info) ||
            !CChromiumEntry::ParseResponseInfo(info.data(), info.size(), f.entry)) {
            // The response head is lost, the body may not be: the entry is
            // listed without a head (no type, no time), typed by its bytes.
            f.entry = CChromiumEntry{};
            f.entry.key = record.key;
        }
        // The listed record comes first in records; AddChildRanges appends the children that
        // contribute bytes.
        f.records.push_back(StoredRecordOf(address, record));
        // A parent whose stream 2 is unreadable is still listed, sparse with no ranges, because
        // AddChildRanges returns true for it.
        if (record.store.flags & kParentEntry) {
            f.sparse = true;
            if (!AddChildRanges(record, f)) continue;  // a second parent of a family listed already
        } else if (record.store.dataSize[kBodyStream] > 0) {
            const auto size = static_cast<std::uint64_t>(record.store.dataSize[kBodyStream]);
            const std::optional<Location> at = Locate(record.store.dataAddress[kBodyStream], size);
            if (!at) continue;  // its body is gone: the entry is lost, not listed empty
            // One range covers the whole body from logical offset 0.
            f.ranges.push_back({0, size, SourceIndex(f, at->name), at->offset});
        }
        // Chromium's reader names the first source as the entry's file.
        if (f.sourceNames.empty()) f.sourceNames.push_back(L"index");
        // The callback gets f by reference and may move from it; f is built afresh for each
        // record.
        onFound(f);
    }
}

// Keeps what a save needs to recheck: the address, the key's hash rather than the key, and the
// sizes and addresses of streams 0 to 2; stream 3 is not kept.
CChromiumCacheElement::StoredRecord CChromiumBlockFiles::StoredRecordOf(std::uint32_t address, const Record& record) {
    CChromiumCacheElement::StoredRecord stored;
    stored.address = address;
    stored.keyHash = KeyHash(record.key);
    for (int i = 0; i < 3; ++i) {
        stored.dataSize[i] = record.store.dataSize[i];
        stored.dataAddress[i] = record.store.dataAddress[i].value;
    }
    return stored;
}

// Rereads the record with its key; false when it no longer reads, has left the normal state, or
// its key hash or any of the three stream sizes or addresses differ from the scan's.
bool CChromiumBlockFiles::StillHolds(const CChromiumCacheElement::StoredRecord& seen) {
    Record record;
    if (!ReadRecord(Address{seen.address}, record) || record.store.state != kEntryNormal) return false;
    const CChromiumCacheElement::StoredRecord now = StoredRecordOf(seen.address, record);
    return now.keyHash == seen.keyHash && std::equal(now.dataSize, now.dataSize + 3, seen.dataSize) &&
           std::equal(now.dataAddress, now.dataAddress + 3, seen.dataAddress);
}

void CChromiumBlockFiles::WalkChain(Address address) {
    // Each record is read once however many chains lead to it, so a chain
    // that loops, or two that join, end there.
    while (address.IsInitialized() && m_visited.insert(address.value).second) {
        Record record;
        // Read without the key: most records are only queued here and read again with their keys
        // later. A record that fails to read ends this chain, since its next link is unknown.
        if (!ReadRecord(address, record, false)) return;
        const Address next = record.store.next;
        // A key belongs to one live record: records that share one are
        // forged copies, each of which would hold the whole key again. (An
        // evicted record's freed key blocks may serve a new entry.)
        const bool live = record.store.state == kEntryNormal;
        const bool sharedKey =
            live && record.store.longKey.IsInitialized() && !m_longKeys.insert(record.store.longKey.value).second;
        if (live && !sharedKey) {
            // Children are not listed on their own; their record is read again with its key, which
            // carries both the family and the number.
            if (!(record.store.flags & kChildEntry)) {
                m_records.push_back(address.value);
            } else if (ReadRecord(address, record)) {
                // "Range_<parent key>:<signature>:<child number>", in hex.
                const std::size_t colon = record.key.rfind(':');
                const std::optional<std::uint64_t> id =
                    colon == std::string::npos ? std::nullopt : ParseHex(std::string_view(record.key).substr(colon + 1));
                // Keys without "Range_" in front, or whose text after the last colon is not
                // lower-case hex, are dropped. For "Range_k:1f:3" the id is 3 and the family is
                // the hash of "Range_k:1f:", which AddChildRanges rebuilds from the parent.
                if (id && record.key.rfind("Range_", 0) == 0)
                    m_children.push_back({KeyHash(std::string_view(record.key).substr(0, colon + 1)), *id, address.value});
            }
        }
        address = next;
    }
}

bool CChromiumBlockFiles::ReadRecord(Address address, Record& record, bool withKey) {
    // Only 256-byte block files hold records; a record spans BlockCount() blocks, 1 to 4, so bytes
    // fits the largest, 1024.
    if (address.FileType() != Address::kBlock256) return false;
    const std::uint64_t size = std::uint64_t{address.BlockCount()} * kEntryStoreSize;
    const std::optional<Location> at = Locate(address, size);
    if (!at) return false;
    unsigned char bytes[4 * kEntryStoreSize];
    if (!m_files.Read(at->name, at->offset, bytes, static_cast<std::size_t>(size))) return false;
    record.store = DecodeEntryStore(bytes);
    record.key.clear();
    const std::int32_t keyLength = record.store.keyLength;
    // A key length outside 0..kMaxKeyLength marks the record damaged even when withKey is false.
    if (keyLength < 0 || static_cast<std::size_t>(keyLength) > kMaxKeyLength) return false;
    if (!record.store.longKey.IsInitialized()) {
        // An inline key must fit after offset 96: a one-block record holds at most 160 bytes of
        // key.
        if (static_cast<std::size_t>(keyLength) > size - kEntryKeyOffset) return false;
        if (withKey) record.key.assign(reinterpret_cast<const char*>(bytes + kEntryKeyOffset), keyLength);
        return true;
    }
    // A long key's stream is not checked at all when withKey is false.
    if (!withKey) return true;
    std::vector<unsigned char> key;
    // A long key is a stream at longKey; a keyLength of 0 fails here, since ReadStream wants a
    // positive size.
    if (!ReadStream(record.store.longKey, keyLength, kMaxKeyLength, key)) return false;
    record.key.assign(key.begin(), key.end());
    return true;
}

// Cached per number, failures included, so an unusable file is not probed again; the first 24
// header bytes hold magic, block size and count.
const CChromiumBlockFiles::BlockFileInfo& CChromiumBlockFiles::BlockFile(std::uint32_t number) {
    auto [it, inserted] = m_blockFiles.try_emplace(number);
    if (!inserted) return it->second;
    BlockFileInfo& info = it->second;
    const std::wstring name = BlockFileName(number);
    const std::optional<std::uint64_t> size = m_files.Size(name);
    unsigned char header[24];
    if (!size || *size < kBlockHeaderSize || !m_files.Read(name, 0, header, sizeof header)) return info;
    if (LittleEndian<std::uint32_t>(header) != kBlockMagic) return info;
    const std::int32_t entrySize = LittleEndian<std::int32_t>(header + kBlockEntrySizeOffset);
    const std::int32_t maxEntries = LittleEndian<std::int32_t>(header + kBlockMaxEntriesOffset);
    if (entrySize <= 0 || maxEntries <= 0) return info;
    // With entrySize 256 and a file of 8192 + 2560 bytes, blocks becomes the smaller of maxEntries
    // and 10.
    info.blockSize = static_cast<std::uint32_t>(entrySize);
    // The header may claim more blocks than the file holds: only what is
    // there counts.
    info.blocks = std::min<std::uint64_t>(static_cast<std::uint64_t>(maxEntries), (*size - kBlockHeaderSize) / info.blockSize);
    info.usable = true;
    return info;
}

std::optional<CChromiumBlockFiles::Location> CChromiumBlockFiles::Locate(Address address, std::uint64_t size) {
    if (!address.IsInitialized()) return std::nullopt;
    // An external file holds one stream from offset 0; the only check is that it has at least size
    // bytes.
    if (address.IsExternal()) {
        const std::wstring name = ExternalFileName(address.ExternalFile());
        const std::optional<std::uint64_t> fileSize = m_files.Size(name);
        if (!fileSize || *fileSize < size) return std::nullopt;
        return Location{name, 0};
    }
    const std::uint32_t blockSize = BlockSizeOf(address.FileType());
    // Rankings and unknown types have block size 0 and resolve to nothing.
    if (blockSize == 0 || address.BlockFile() > kMaxBlockFile) return std::nullopt;
    const BlockFileInfo& info = BlockFile(address.BlockFile());
    // A block file of another block size than the address says is not the
    // file the address meant.
    if (!info.usable || info.blockSize != blockSize) return std::nullopt;
    const std::uint64_t first = address.StartBlock();
    const std::uint64_t count = address.BlockCount();
    // Both blocks and bytes must fit: start 10, count 2 in a 1 KiB file of 11 blocks fails, as
    // does 3000 bytes in two 1 KiB blocks.
    if (first + count > info.blocks || size > count * blockSize) return std::nullopt;
    // Block 3 of a 256-byte file lies at 8192 + 768 = 8960.
    return Location{BlockFileName(address.BlockFile()), kBlockHeaderSize + first * blockSize};
}

bool CChromiumBlockFiles::ReadStream(Address address, std::int32_t size, std::size_t limit,
                                     std::vector<unsigned char>& out) {
    // Sizes are checked before out is resized, so a damaged size cannot grow it past limit; out
    // holds meaningful bytes only when true is returned.
    if (size <= 0 || static_cast<std::size_t>(size) > limit) return false;
    const std::optional<Location> at = Locate(address, static_cast<std::uint64_t>(size));
    if (!at) return false;
    out.resize(static_cast<std::size_t>(size));
    return m_files.Read(at->name, at->offset, out.data(), out.size());
}

// The index of name in sourceNames, appended on first use, so every range from one file shares a
// source number.
std::uint32_t CChromiumBlockFiles::SourceIndex(Found& found, const std::wstring& name) {
    const auto it = std::find(found.sourceNames.begin(), found.sourceNames.end(), name);
    if (it != found.sourceNames.end()) return static_cast<std::uint32_t>(it - found.sourceNames.begin());
    found.sourceNames.push_back(name);
    return static_cast<std::uint32_t>(found.sourceNames.size() - 1);
}

// A parent whose stream 2 is missing, short or without the magic adds no ranges but still returns
// true, so it is listed.
bool CChromiumBlockFiles::AddChildRanges(const Record& parent, Found& found) {
    std::vector<unsigned char> index;
    if (!ReadStream(parent.store.dataAddress[kSparseIndexStream], parent.store.dataSize[kSparseIndexStream],
                    kMaxSparseIndex, index) ||
        index.size() < kSparseHeaderSize)
        return true;
    const SparseHeader header = DecodeSparseHeader(index.data());
    if (header.magic != kIndexMagic) return true;
    // Children are named "Range_<parent key>:<signature>:<child number>", in hex.
    const std::string prefix = "Range_" + parent.key + ":" + Hex(header.signature) + ":";
    const std::uint64_t family = KeyHash(prefix);
    // A family is gathered once: another parent of the same key is a copy.
    if (!m_families.insert(family).second) return false;
    // m_children is sorted by then, so this family's children follow here in ascending number.
    const auto first = std::lower_bound(m_children.begin(), m_children.end(), family,
                                        [](const Child& c, std::uint64_t f) { return c.family < f; });
    Record childRecord;
    std::vector<unsigned char> childIndex;
    std::optional<std::uint64_t> lastId;
    for (auto it = first; it != m_children.end() && it->family == family; ++it) {
        if (lastId == it->id) continue;  // one child per number, the first the walk met
        if (it->id >= kMaxChildId) {
            // Bytes beyond the largest body a save writes.
            found.outOfBounds = true;
            continue;
        }
        // The family's hash told where to look; the key itself decides.
        if (!ReadRecord(Address{it->address}, childRecord) ||
            childRecord.key.size() <= prefix.size() || childRecord.key.compare(0, prefix.size(), prefix) != 0 ||
            ParseHex(std::string_view(childRecord.key).substr(prefix.size())) != it->id)
            continue;
        // lastId is set only after the key check passes, so a record with the same number that
        // fails it does not hide a later one that passes.
        lastId = it->id;
        const std::uint64_t id = it->id;
        const EntryStore& child = childRecord.store;
        if (!ReadStream(child.dataAddress[kSparseIndexStream], child.dataSize[kSparseIndexStream], kMaxSparseIndex,
                        childIndex) ||
            childIndex.size() < kSparseHeaderSize + kChildBitmapBytes)
            continue;
        const SparseHeader childHeader = DecodeSparseHeader(childIndex.data());
        // A child with another signature, or with no body, adds nothing.
        if (childHeader.signature != header.signature || child.dataSize[kBodyStream] <= 0) continue;
        // The body is capped at one MiB, the span one child covers.
        const auto dataSize = std::min<std::uint64_t>(static_cast<std::uint64_t>(child.dataSize[kBodyStream]), kChildSpan);
        const std::optional<Location> at = Locate(child.dataAddress[kBodyStream], dataSize);
        if (!at) continue;  // this MiB is lost; the others still count
        bool used = false;
        const std::uint32_t source = SourceIndex(found, at->name);
        // Child n starts at logical byte n MiB: child 3 starts at 3145728.
        const std::uint64_t base = id * kChildSpan;
        const unsigned char* bitmap = childIndex.data() + kSparseHeaderSize;
        auto add = [&](std::uint64_t from, std::uint64_t length) {
            // Clips each block to the child's stored body: with dataSize 1500, block 1 (from 1024)
            // gives 476 bytes and block 2 gives none.
            length = std::min(length, dataSize > from ? dataSize - from : 0);
            if (length == 0) return;
            used = true;
            auto& ranges = found.ranges;
            // Blocks that follow one another become one range.
            if (!ranges.empty() && ranges.back().source == source && ranges.back().offset + ranges.back().length == base + from &&
                ranges.back().fileOffset + ranges.back().length == at->offset + from) {
                ranges.back().length += length;
            } else {
                ranges.push_back({base + from, length, source, at->offset + from});
            }
        };
        // 128 bitmap bytes give 1024 bits, one per KiB of the MiB; block b is bit b % 8 of byte b
        // / 8.
        const std::uint64_t blockCount = kChildBitmapBytes * 8;
        for (std::uint64_t block = 0; block < blockCount; ++block) {
            if (bitmap[block / 8] & (1u << (block % 8))) add(block * kChildBlockSize, kChildBlockSize);
        }
        // A block written only in part has no bit; the header keeps its length.
        const std::int32_t last = childHeader.lastBlock;
        // Taken only when lastBlock is in range, its bit is clear, and its length lies between 1
        // and 1023.
        if (last >= 0 && static_cast<std::uint64_t>(last) < blockCount && !(bitmap[last / 8] & (1u << (last % 8))) &&
            childHeader.lastBlockLength > 0 && static_cast<std::uint64_t>(childHeader.lastBlockLength) < kChildBlockSize) {
            add(static_cast<std::uint64_t>(last) * kChildBlockSize, static_cast<std::uint64_t>(childHeader.lastBlockLength));
        }
        // A child that gave no bytes is left out of records, so StillHolds rechecks only the
        // records a save reads.
        if (used) found.records.push_back(StoredRecordOf(it->address, childRecord));
    }
    return true;
}
