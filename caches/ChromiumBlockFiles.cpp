/*
 * Lists the entries of a Chromium block-file cache folder. ReadAll checks the index header, walks
 * every bucket chain through WalkChain, and splits the records into ordinary or parent entries
 * (m_records) and sparse children (m_children, by key). It then reads each entry's response info
 * and locates its body. Locate turns an Address into a file name and offset, using block-file
 * headers that BlockFile reads once and caches. All chains are walked before any parent is
 * handled, so AddChildRanges finds children from every bucket. CFolderFiles opens each named file
 * at most once.
 */
#include "caches/ChromiumBlockFiles.h"

#include <algorithm>
#include <cstdio>

using namespace block_file;

namespace {

constexpr std::size_t kMaxKeyLength = CChromiumCache::kMaxKeyLength;

// Block files are numbered without padding, e.g. 3 gives "data_3".
std::wstring BlockFileName(std::uint32_t number) { return L"data_" + std::to_wstring(number); }

std::wstring ExternalFileName(std::uint32_t number) {
    wchar_t name[16];
    // Six zero-padded lower-case hex digits, e.g. 0x1a gives "f_00001a"; the 16-wchar buffer holds
    // "f_", at most eight digits for a 32-bit number, and the NUL.
    std::swprintf(name, 16, L"f_%06x", number);
    return name;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    // Lower-case and unpadded, e.g. 255 gives "ff", the same form ParseHex accepts when child keys
    // are matched.
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Lower-case hex digits to the end of text; nothing for none or too many.
std::optional<std::uint64_t> ParseHex(std::string_view text) {
    // At most 15 digits keeps the value below 2^60, so the loop cannot overflow; upper-case digits
    // count as invalid, e.g. "1f" gives 31 but "1F" gives nothing.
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

// The open is cached even when it fails, so a missing file is tried once and every later lookup
// returns null.
const platform::ReadOnlyFile* CChromiumBlockFiles::CFolderFiles::File(const std::wstring& name) {
    auto it = m_files.find(name);
    if (it == m_files.end()) {
        it = m_files.emplace(name, std::make_unique<platform::ReadOnlyFile>(m_folder.OpenFile(name))).first;
    }
    return it->second->IsOpen() ? it->second.get() : nullptr;
}

std::optional<std::uint64_t> CChromiumBlockFiles::CFolderFiles::Size(const std::wstring& name) {
    const platform::ReadOnlyFile* file = File(name);
    if (!file) return std::nullopt;
    return file->Size();
}

bool CChromiumBlockFiles::CFolderFiles::Read(const std::wstring& name, std::uint64_t offset, void* buffer,
                                             std::size_t length) {
    const platform::ReadOnlyFile* file = File(name);
    return file && file->ReadAt(offset, buffer, length);
}

bool CChromiumBlockFiles::IsBlockFileIndex(IFiles& files) {
    unsigned char magic[4];
    // A missing or shorter-than-four-byte index fails the read and so counts as not a block-file
    // index.
    return files.Read(L"index", 0, magic, sizeof magic) && LittleEndian<std::uint32_t>(magic) == kIndexMagic;
}

std::vector<CChromiumBlockFiles::Found> CChromiumBlockFiles::ReadAll() {
    std::vector<Found> found;
    const std::optional<std::uint64_t> indexSize = m_files.Size(L"index");
    if (!indexSize || *indexSize < kIndexHeaderSize) return found;
    unsigned char header[kIndexHeaderSize];
    if (!m_files.Read(L"index", 0, header, sizeof header)) return found;
    if (LittleEndian<std::uint32_t>(header) != kIndexMagic) return found;
    // The major version is the high 16 bits; only majors 2 and 3 are walked.
    const std::uint32_t major = LittleEndian<std::uint32_t>(header + kIndexVersionOffset) >> 16;
    if (major != 2 && major != 3) return found;
    std::uint32_t tableLength = LittleEndian<std::uint32_t>(header + kIndexTableLengthOffset);
    // A stored length of zero means the default table length.
    if (tableLength == 0) tableLength = kDefaultTableLength;
    // Each bucket is a 4-byte address, so the table is also capped by what the file holds, e.g. an
    // index 400 bytes past its header gives at most 100 buckets.
    tableLength = std::min<std::uint64_t>({tableLength, kMaxTableLength, (*indexSize - kIndexHeaderSize) / 4});
    std::vector<unsigned char> table(std::size_t{tableLength} * 4);
    if (!m_files.Read(L"index", kIndexHeaderSize, table.data(), table.size())) return found;

    for (std::uint32_t i = 0; i < tableLength; ++i) {
        const Address head{LittleEndian<std::uint32_t>(table.data() + 4 * i)};
        if (head.IsInitialized()) WalkChain(head);
    }

    for (const Record& record : m_records) {
        Found f;
        f.entry.key = record.key;
        std::vector<unsigned char> info;
        // An entry whose response info cannot be read or parsed is dropped, not listed without a
        // head.
        if (!ReadStream(record.store.dataAddress[kResponseInfoStream], record.store.dataSize[kResponseInfoStream],
                        CChromiumCache::kMaxStream0Size, info) ||
            !CChromiumCache::ParseResponseInfo(info.data(), info.size(), f.entry))
            continue;
        // A sparse parent's body comes only from its children; an ordinary entry with a
        // zero-length body is listed with no ranges.
        if (record.store.flags & kParentEntry) {
            f.sparse = true;
            AddChildRanges(record, f);
        } else if (record.store.dataSize[kBodyStream] > 0) {
            const auto size = static_cast<std::uint64_t>(record.store.dataSize[kBodyStream]);
            const std::optional<Location> at = Locate(record.store.dataAddress[kBodyStream], size);
            if (!at) continue;  // its body is gone: the entry is lost, not listed empty
            f.ranges.push_back({0, size, SourceIndex(f, at->name), at->offset});
        }
        // Chromium's reader names the first source as the entry's file.
        if (f.sourceNames.empty()) f.sourceNames.push_back(L"index");
        found.push_back(std::move(f));
    }
    return found;
}

// m_visited is shared by every chain of one ReadAll. The walk also stops at an uninitialized next
// address or an unreadable record. Records in any state other than normal are skipped, but their
// next link is still followed.
void CChromiumBlockFiles::WalkChain(Address address) {
    // Each record is read once however many chains lead to it, so a chain
    // that loops, or two that join, end there.
    while (address.IsInitialized() && m_visited.insert(address.value).second) {
        Record record;
        if (!ReadRecord(address, record)) return;
        const Address next = record.store.next;
        if (record.store.state == kEntryNormal) {
            // std::map::emplace keeps the first record under a key, so a later child with the same
            // key is ignored.
            if (record.store.flags & kChildEntry) m_children.emplace(record.key, record.store);
            else m_records.push_back(std::move(record));
        }
        address = next;
    }
}

bool CChromiumBlockFiles::ReadRecord(Address address, Record& record) {
    // Only addresses into 256-byte block files hold entry records; a record spanning two blocks is
    // read as 2 * kEntryStoreSize bytes.
    if (address.FileType() != Address::kBlock256) return false;
    const std::uint64_t size = std::uint64_t{address.BlockCount()} * kEntryStoreSize;
    const std::optional<Location> at = Locate(address, size);
    if (!at) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!m_files.Read(at->name, at->offset, bytes.data(), bytes.size())) return false;
    record.store = DecodeEntryStore(bytes.data());
    const std::int32_t keyLength = record.store.keyLength;
    // A negative key length or one above kMaxKeyLength rejects the record.
    if (keyLength < 0 || static_cast<std::size_t>(keyLength) > kMaxKeyLength) return false;
    if (!record.store.longKey.IsInitialized()) {
        // An inline key must fit in the bytes read after kEntryKeyOffset, across all of the
        // record's blocks.
        if (static_cast<std::size_t>(keyLength) > bytes.size() - kEntryKeyOffset) return false;
        record.key.assign(reinterpret_cast<const char*>(bytes.data() + kEntryKeyOffset), keyLength);
        return true;
    }
    std::vector<unsigned char> key;
    // A long key lies in its own stream and is held to the same length limit.
    if (!ReadStream(record.store.longKey, keyLength, kMaxKeyLength, key)) return false;
    record.key.assign(key.begin(), key.end());
    return true;
}

const CChromiumBlockFiles::BlockFileInfo& CChromiumBlockFiles::BlockFile(std::uint32_t number) {
    // Results are cached per number, including unusable ones, so each block-file header is read at
    // most once per reader.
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
    info.blockSize = static_cast<std::uint32_t>(entrySize);
    // The header may claim more blocks than the file holds: only what is
    // there counts.
    info.blocks = std::min<std::uint64_t>(static_cast<std::uint64_t>(maxEntries), (*size - kBlockHeaderSize) / info.blockSize);
    info.usable = true;
    return info;
}

std::optional<CChromiumBlockFiles::Location> CChromiumBlockFiles::Locate(Address address, std::uint64_t size) {
    if (!address.IsInitialized()) return std::nullopt;
    if (address.IsExternal()) {
        const std::wstring name = ExternalFileName(address.ExternalFile());
        const std::optional<std::uint64_t> fileSize = m_files.Size(name);
        // An external file is used from offset 0 and must hold at least size bytes.
        if (!fileSize || *fileSize < size) return std::nullopt;
        return Location{name, 0};
    }
    const std::uint32_t blockSize = BlockSizeOf(address.FileType());
    // Block-file numbers above kMaxBlockFile are refused before any file is opened.
    if (blockSize == 0 || address.BlockFile() > kMaxBlockFile) return std::nullopt;
    const BlockFileInfo& info = BlockFile(address.BlockFile());
    // A block file of another block size than the address says is not the
    // file the address meant.
    if (!info.usable || info.blockSize != blockSize) return std::nullopt;
    const std::uint64_t first = address.StartBlock();
    const std::uint64_t count = address.BlockCount();
    // E.g. first 10 and count 4 need at least 14 blocks in the file, and size must fit within 4
    // blocks.
    if (first + count > info.blocks || size > count * blockSize) return std::nullopt;
    return Location{BlockFileName(address.BlockFile()), kBlockHeaderSize + first * blockSize};
}

bool CChromiumBlockFiles::ReadStream(Address address, std::int32_t size, std::size_t limit,
                                     std::vector<unsigned char>& out) {
    // A zero or negative stream size fails, so an empty stream reads as missing.
    if (size <= 0 || static_cast<std::size_t>(size) > limit) return false;
    const std::optional<Location> at = Locate(address, static_cast<std::uint64_t>(size));
    if (!at) return false;
    out.resize(static_cast<std::size_t>(size));
    return m_files.Read(at->name, at->offset, out.data(), out.size());
}

// Ranges refer to files by their index in sourceNames; each name is added once per entry.
std::uint32_t CChromiumBlockFiles::SourceIndex(Found& found, const std::wstring& name) {
    const auto it = std::find(found.sourceNames.begin(), found.sourceNames.end(), name);
    if (it != found.sourceNames.end()) return static_cast<std::uint32_t>(it - found.sourceNames.begin());
    found.sourceNames.push_back(name);
    return static_cast<std::uint32_t>(found.sourceNames.size() - 1);
}

void CChromiumBlockFiles::AddChildRanges(const Record& parent, Found& found) {
    std::vector<unsigned char> index;
    if (!ReadStream(parent.store.dataAddress[kSparseIndexStream], parent.store.dataSize[kSparseIndexStream],
                    kMaxSparseIndex, index) ||
        index.size() < kSparseHeaderSize)
        return;
    const SparseHeader header = DecodeSparseHeader(index.data());
    // The sparse header's magic is compared with the same constant as the index's.
    if (header.magic != kIndexMagic) return;
    // Children are named "Range_<parent key>:<signature>:<child number>", in hex.
    const std::string prefix = "Range_" + parent.key + ":" + Hex(header.signature) + ":";
    // Map keys are ordered as strings, so lower_bound followed by the prefix test visits exactly
    // the keys that start with prefix. Children are therefore taken in string order of their hex
    // ids, e.g. "10" before "2".
    for (auto it = m_children.lower_bound(prefix); it != m_children.end() && it->first.rfind(prefix, 0) == 0; ++it) {
        const std::optional<std::uint64_t> id = ParseHex(std::string_view(it->first).substr(prefix.size()));
        // A suffix that is not lower-case hex, or an id of kMaxChildId or more, skips the child.
        if (!id || *id >= kMaxChildId) continue;
        const EntryStore& child = it->second;
        std::vector<unsigned char> childIndex;
        if (!ReadStream(child.dataAddress[kSparseIndexStream], child.dataSize[kSparseIndexStream], kMaxSparseIndex,
                        childIndex) ||
            childIndex.size() < kSparseHeaderSize + kChildBitmapBytes)
            continue;
        const SparseHeader childHeader = DecodeSparseHeader(childIndex.data());
        // A child with another signature, or with no body, is not part of this parent.
        if (childHeader.signature != header.signature || child.dataSize[kBodyStream] <= 0) continue;
        // A child contributes at most one kChildSpan, however long its stored body says it is.
        const auto dataSize = std::min<std::uint64_t>(static_cast<std::uint64_t>(child.dataSize[kBodyStream]), kChildSpan);
        const std::optional<Location> at = Locate(child.dataAddress[kBodyStream], dataSize);
        if (!at) continue;  // this MiB is lost; the others still count
        const std::uint32_t source = SourceIndex(found, at->name);
        const std::uint64_t base = *id * kChildSpan;
        const unsigned char* bitmap = childIndex.data() + kSparseHeaderSize;
        auto add = [&](std::uint64_t from, std::uint64_t length) {
            // Each block is cut to the child's stored body, e.g. a block starting past dataSize
            // adds nothing.
            length = std::min(length, dataSize > from ? dataSize - from : 0);
            if (length == 0) return;
            auto& ranges = found.ranges;
            // Blocks that follow one another become one range.
            if (!ranges.empty() && ranges.back().source == source && ranges.back().offset + ranges.back().length == base + from &&
                ranges.back().fileOffset + ranges.back().length == at->offset + from) {
                ranges.back().length += length;
            } else {
                ranges.push_back({base + from, length, source, at->offset + from});
            }
        };
        const std::uint64_t blockCount = kChildBitmapBytes * 8;
        for (std::uint64_t block = 0; block < blockCount; ++block) {
            // Bit block % 8 of byte block / 8, low bit first, marks a whole block, e.g. block 10
            // is bit 2 of byte 1.
            if (bitmap[block / 8] & (1u << (block % 8))) add(block * kChildBlockSize, kChildBlockSize);
        }
        // A block written only in part has no bit; the header keeps its length.
        const std::int32_t last = childHeader.lastBlock;
        // The last block is added only when its bit is clear and its stored length is between 1
        // and one block less one byte.
        if (last >= 0 && static_cast<std::uint64_t>(last) < blockCount && !(bitmap[last / 8] & (1u << (last % 8))) &&
            childHeader.lastBlockLength > 0 && static_cast<std::uint64_t>(childHeader.lastBlockLength) < kChildBlockSize) {
            add(static_cast<std::uint64_t>(last) * kChildBlockSize, static_cast<std::uint64_t>(childHeader.lastBlockLength));
        }
    }
}
