#include "caches/firefox/MozillaCache2.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>

#include "caches/firefox/MozillaCache.h"
#include "caches/HttpResponseHead.h"
#include "caches/firefox/MozillaCache2Format.h"
#include "caches/firefox/MozillaCache2Hash.h"
#include "caches/firefox/MozillaCache2Index.h"
#include "caches/SharedScan.h"
#include "core/CopyCancel.h"
#include "platform/FileSystem.h"
#include "platform/TargetFile.h"
#include "platform/TextCodec.h"

using namespace mozilla_cache2;

namespace {

constexpr const wchar_t* kEntriesFolder = L"entries";
constexpr std::size_t kEntryNameLength = 40;
constexpr std::string_view kResponseHead = "response-head";
constexpr std::string_view kAltData = "alt-data";
// One read from the end of a file takes the trailer and, for nearly every
// entry, all of its metadata.
constexpr std::size_t kTailRead = 2048;

class FileBytes final : public CMozillaCache2::IEntryBytes {
public:
    explicit FileBytes(const platform::ReadOnlyFile& file) : m_file(file) {}
    std::uint64_t Size() const override { return m_file.Size(); }
    bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t length) override {
        return m_file.ReadAt(offset, buffer, length);
    }

private:
    const platform::ReadOnlyFile& m_file;
};

// Where the metadata lies by one reading of the trailer.
struct Layout {
    std::uint32_t dataSize;
    std::uint64_t metadataEnd;  // where the trailer starts
    bool twoWordTrailer;
};

struct Metadata {
    EntryHeader header;
    std::uint32_t hash;
    std::string_view key;
    std::string_view responseHead;
    std::string_view altData;
};

std::string_view Text(const unsigned char* bytes, std::size_t length) {
    return {reinterpret_cast<const char*>(bytes), length};
}

// Decodes the metadata bytes [0, length) that follow layout.dataSize bytes
// of data. Every offset is checked against length before it is used.
bool DecodeMetadata(const unsigned char* p, std::size_t length, const Layout& layout, Metadata& out) {
    const std::uint64_t headerAt = kMetadataHashSize + ChunkCount(layout.dataSize) * kChunkHashSize;
    if (headerAt + kHeaderSizeWithoutFlags > length) return false;
    const std::uint32_t version = BigEndian32(p + headerAt);
    // A version this reader does not know may lay out anything after it.
    if (layout.twoWordTrailer ? version != kTwoWordTrailerVersion
                              : version < kFirstVersion || version >= kTwoWordTrailerVersion)
        return false;

    // The key must end in its NUL and hold none before it; of the two
    // header sizes an early version may have, that decides.
    bool found = false;
    std::uint64_t elementsAt = 0;
    for (const std::size_t headerSize : {kHeaderSizeWithoutFlags, kHeaderSize}) {
        if (layout.twoWordTrailer && headerSize != kHeaderSize) continue;
        const std::uint64_t keyAt = headerAt + headerSize;
        if (keyAt > length) continue;
        const std::uint32_t keySize = BigEndian32(p + headerAt + 24);
        if (keySize >= length - keyAt) continue;  // no room for the key and its NUL
        if (p[keyAt + keySize] != 0 || std::memchr(p + keyAt, 0, keySize)) continue;
        out.header = DecodeHeader(p + headerAt, headerSize == kHeaderSize);
        out.key = Text(p + keyAt, keySize);
        elementsAt = keyAt + keySize + 1;
        found = true;
        break;
    }
    if (!found) return false;

    // The hash covers everything from the chunk hashes to the trailer; a
    // mismatch is an entry being written, or spoilt.
    out.hash = BigEndian32(p);
    if (out.hash != Hash32(p + kMetadataHashSize, length - kMetadataHashSize)) return false;

    // Name and value pairs, each text ended by its NUL.
    for (std::size_t at = static_cast<std::size_t>(elementsAt); at < length;) {
        const auto* nameEnd = static_cast<const unsigned char*>(std::memchr(p + at, 0, length - at));
        if (!nameEnd) return false;
        const std::size_t valueAt = static_cast<std::size_t>(nameEnd - p) + 1;
        if (valueAt >= length) return false;  // a name without a value
        const auto* valueEnd = static_cast<const unsigned char*>(std::memchr(p + valueAt, 0, length - valueAt));
        if (!valueEnd) return false;
        const std::string_view name = Text(p + at, valueAt - 1 - at);
        const std::string_view value = Text(p + valueAt, static_cast<std::size_t>(valueEnd - p) - valueAt);
        if (name == kResponseHead) out.responseHead = value;
        if (name == kAltData) out.altData = value;
        at = static_cast<std::size_t>(valueEnd - p) + 1;
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits, whole text, without overflow.
bool ParseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The response body's size: the data, unless alternative data (Firefox's
// own derived bytes, such as compiled script) follows the body; then
// "alt-data" is "1;<offset>,<type>" and the body ends at that offset.
std::uint32_t BodySize(std::string_view altData, std::uint32_t dataSize) {
    const std::size_t semicolon = altData.find(';');
    const std::size_t comma = altData.find(',');
    if (semicolon == std::string_view::npos || comma == std::string_view::npos || comma < semicolon) return dataSize;
    std::uint64_t version = 0, offset = 0;
    if (!ParseDecimal(altData.substr(0, semicolon), version) || version != 1 ||
        !ParseDecimal(altData.substr(semicolon + 1, comma - semicolon - 1), offset) || offset > dataSize)
        return dataSize;
    return static_cast<std::uint32_t>(offset);
}

std::int64_t Clamp64(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// Chunks are read and checked eight at a time: one read of 2 MiB, and eight
// hashes computed side by side.
constexpr std::uint64_t kChunksPerBatch = 8;

struct Batch {
    // The chunks' data: filled by each read, so never cleared first (a
    // join of 1 GiB would clear 1 GiB of buffers for nothing).
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
    std::size_t length = 0;  // bytes of it in use
};

// Whether the chunks in bytes (whole ones, the last perhaps short) match the
// hashes stored for them.
bool ChunksMatch(const unsigned char* stored, const unsigned char* bytes, std::size_t length) {
    // Whole chunks eight or four side by side, the rest one by one.
    const std::size_t whole = length / kChunkSize;
    const std::size_t count = (length + kChunkSize - 1) / kChunkSize;
    std::size_t i = 0;
    std::uint32_t computed[8];
    const auto matches = [&](std::size_t from, std::size_t n) {
        for (std::size_t j = 0; j < n; ++j) {
            if ((computed[j] & 0xFFFF) != BigEndian16(stored + (from + j) * kChunkHashSize)) return false;
        }
        return true;
    };
    for (; whole - i >= 8; i += 8) {
        Hash32Of8(bytes + i * kChunkSize, kChunkSize, kChunkSize, computed);
        if (!matches(i, 8)) return false;
    }
    for (; whole - i >= 4; i += 4) {
        Hash32Of4(bytes + i * kChunkSize, kChunkSize, kChunkSize, computed);
        if (!matches(i, 4)) return false;
    }
    for (; i < count; ++i) {
        const std::size_t offset = i * kChunkSize;
        if (Hash16(bytes + offset, std::min<std::size_t>(kChunkSize, length - offset)) !=
            BigEndian16(stored + i * kChunkHashSize))
            return false;
    }
    return true;
}

// Reads the data of an entry file a batch of chunks at a time, each chunk
// checked against its stored hash.
struct ChunkReader {
    CMozillaCache2::IEntryBytes& file;
    std::uint32_t dataSize;
    const unsigned char* hashes;  // the stored chunk hashes, two bytes each
    std::uint64_t chunks;         // chunks to read

    // The bytes of batch b into batch; false when the read fails.
    bool Fetch(std::uint64_t b, Batch& batch) const {
        const std::uint64_t first = b * kChunksPerBatch;
        const std::uint64_t count = std::min(kChunksPerBatch, chunks - first);
        const std::uint64_t at = first * kChunkSize;
        batch.length = static_cast<std::size_t>(std::min<std::uint64_t>(count * kChunkSize, dataSize - at));
        if (batch.capacity < batch.length) {
            batch.bytes = std::make_unique_for_overwrite<unsigned char[]>(batch.length);
            batch.capacity = batch.length;
        }
        return file.ReadAt(at, batch.bytes.get(), batch.length);
    }

    // Whether every chunk of batch b, fetched into batch, matches its hash.
    bool Check(std::uint64_t b, const Batch& batch) const {
        const std::uint64_t first = b * kChunksPerBatch;
        return ChunksMatch(hashes + first * kChunkHashSize, batch.bytes.get(), batch.length);
    }
};

// The buffers a thread's copies read into, kept from copy to copy: a join
// of a thousand pieces would otherwise have the system find and clear 2 MiB
// of fresh memory for each. The thread that copies owns them (a copy's
// worker only fills them while the copy waits for it).
thread_local Batch t_batches[2];

// Batches read and checked on a worker thread into two buffers, taken in
// order by the calling thread. A batch is handed over as soon as it is
// read, and checked while the caller passes it on: the caller's sink may
// see bytes before their check, which the data sink's contract allows
// (what it got counts only when the copy succeeds), and the copy fails if
// a check does. Meanwhile the worker goes on to read and check the next
// batch into the other buffer. A batch that fails ends the worker's work.
class BatchPipeline {
public:
    BatchPipeline(const ChunkReader& reader, std::uint64_t batches, Batch (&slots)[2])
        : m_reader(reader), m_batches(batches), m_slots(slots) {
        try {
            m_worker = std::jthread([this] { Work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller reads on its own.
        }
    }
    ~BatchPipeline() {
        // Whatever the worker waits for, it finds the stop and ends; the
        // thread is joined before the buffers go.
        m_stop = true;
        m_emptied[0].release();
        m_emptied[1].release();
    }
    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    bool Started() const { return m_worker.joinable(); }
    // The next batch, read but perhaps not yet checked; null when it could
    // not be read.
    const Batch* Next() {
        const std::size_t slot = m_next % 2;
        m_fetched[slot].acquire();
        return m_fetchedOk[slot] ? &m_slots[slot] : nullptr;
    }
    // Waits for the check of the batch Next gave, and gives its buffer back;
    // whether every chunk of it matched.
    bool Checked() {
        const std::size_t slot = m_next++ % 2;
        m_checked[slot].acquire();
        const bool ok = m_checkedOk[slot];
        m_emptied[slot].release();
        return ok;
    }

private:
    void Work() {
        for (std::uint64_t b = 0; b < m_batches; ++b) {
            const std::size_t slot = b % 2;
            m_emptied[slot].acquire();
            if (m_stop) return;
            m_fetchedOk[slot] = m_reader.Fetch(b, m_slots[slot]);
            m_fetched[slot].release();
            if (!m_fetchedOk[slot]) return;
            m_checkedOk[slot] = m_reader.Check(b, m_slots[slot]);
            m_checked[slot].release();
            if (!m_checkedOk[slot]) return;
        }
    }

    using Semaphore = std::counting_semaphore<>;
    const ChunkReader& m_reader;
    const std::uint64_t m_batches;
    Batch (&m_slots)[2];
    bool m_fetchedOk[2] = {false, false};
    bool m_checkedOk[2] = {false, false};
    Semaphore m_fetched[2] = {Semaphore(0), Semaphore(0)};
    Semaphore m_checked[2] = {Semaphore(0), Semaphore(0)};
    Semaphore m_emptied[2] = {Semaphore(1), Semaphore(1)};
    std::atomic<bool> m_stop{false};
    std::uint64_t m_next = 0;
    std::jthread m_worker;  // last: joined before the members it uses go
};

// Whether file still holds the entry element was read from (read afresh:
// it may have been replaced since the scan, by another response under the
// same key); then the body's length (at most wanted) and the stored hashes
// of the chunks that hold it.
bool StillThere(CMozillaCache2::IEntryBytes& file, const CMozillaCache2::CMozillaCache2Element& element, std::uint64_t wanted,
                std::uint64_t& body, std::vector<unsigned char>& hashes) {
    CMozillaCache2::CMozillaCache2Element current;
    CKnownMimeTypes known(CMozillaCache::ClassifyContentType);
    std::vector<unsigned char> scratch;
    if (!CMozillaCache2::ReadEntry(file, current, known, scratch) || current.m_metadataHash != element.m_metadataHash ||
        current.m_dataSize != element.m_dataSize || current.m_size != element.m_size)
        return false;
    body = std::min<std::uint64_t>(static_cast<std::uint64_t>(current.m_size), wanted);
    // Only the chunks that hold the bytes handed on are read and checked.
    hashes.resize(static_cast<std::size_t>(ChunkCount(body) * kChunkHashSize));
    return file.ReadAt(std::uint64_t{current.m_dataSize} + kMetadataHashSize, hashes.data(), hashes.size());
}

}  // namespace

bool CMozillaCache2::MemoryEntryBytes::ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    if (offset > m_length || length > m_length - offset) return false;
    if (length > 0) std::memcpy(buffer, m_bytes + offset, length);
    return true;
}

CMozillaCache2::~CMozillaCache2() { Close(); }

std::wstring CMozillaCache2::GetLocalPath(const CCacheElement& element) const {
    return m_cacheFolder + platform::kPathSeparator + element.m_localFile;
}

void CMozillaCache2::Open() {
    if (IsOpen()) return;
    // Without a folder the entries would be looked for in the working folder.
    if (m_cacheFolder.empty()) throw CError();
    m_entriesFolder = platform::HeldFolder(m_cacheFolder).Subfolder(kEntriesFolder);
    if (!m_entriesFolder.IsOpen()) throw CError();
}

void CMozillaCache2::Close() { m_entriesFolder = platform::HeldFolder(); }

bool CMozillaCache2::IsEntryName(std::wstring_view name) {
    if (name.size() != kEntryNameLength) return false;
    return std::all_of(name.begin(), name.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
    });
}

void CMozillaCache2::ReadEntries() {
    if (!IsOpen()) return;
    // Firefox's index tells which entries are images, scripts and the like,
    // which a scan that keeps media only need not open. Without an index
    // that can be trusted every entry is opened. It is read while the
    // folder is listed.
    CMozillaCache2Index index;
    std::vector<std::wstring> names;
    {
        std::jthread loading;
        if (m_scope.mediaOnly) {
            auto load = [this, &index] { index.Load(platform::HeldFolder(m_cacheFolder)); };
            try {
                loading = std::jthread(load);
            } catch (const std::system_error&) {
                load();
            }
        }
        bool listingFailed = false;
        names = m_entriesFolder.ListFiles(&listingFailed);
        if (listingFailed) m_unreadable = true;
    }
    const bool inMemory = shared_scan::LookInMemory(names.size(), [&](std::size_t i) {
        const platform::ReadOnlyFile file = m_entriesFolder.OpenFile(names[i]);
        const std::uint64_t tail = std::min<std::uint64_t>(file.Size(), kTailRead);
        return file.IsOpen() && file.IsInMemory(file.Size() - tail, static_cast<std::size_t>(tail));
    });
    const std::size_t readers = shared_scan::ReadersFor(names.size(), inMemory);
    std::vector<Entries> found(readers);
    std::atomic<bool> failed{false};
    shared_scan::RunReaders(readers, [&](std::size_t reader) {
        CKnownMimeTypes known(CMozillaCache::ClassifyContentType);
        std::vector<unsigned char> scratch;
        for (std::size_t i = reader; i < names.size(); i += readers) {
            const std::wstring& name = names[i];
            if (!IsEntryName(name)) continue;
            if (index.IsLoaded()) {
                const auto contentClass = index.ClassOf(name);
                if (contentClass && CMozillaCache2Index::IsNeverMedia(*contentClass)) continue;
            }
            // Every failure here costs only this entry: one that cannot be
            // opened, is not a regular file, is being written or is spoilt.
            // The system refusing (too many open files, an I/O error) is
            // another matter: the list would be short without saying so.
            const platform::ReadOnlyFile file = m_entriesFolder.OpenFile(name);
            if (!file.IsOpen()) {
                if (file.Error() == platform::OpenError::kUnreadable) failed = true;
                continue;
            }
            FileBytes bytes(file);
            auto element = std::make_unique<CMozillaCache2Element>();
            const bool read = ReadEntry(bytes, *element, known, scratch);
            if (file.ReadFailed()) failed = true;
            if (!read) continue;
            element->m_localFile = std::wstring(kEntriesFolder) + platform::kPathSeparator + name;
            found[reader].push_back(std::move(element));
        }
    });

    if (failed) m_unreadable = true;
    // Read in the order the disk likes, listed by name: two scans of an
    // unchanged cache list alike whatever order the file system keeps.
    const std::size_t first = m_entries.size();
    for (Entries& share : found) {
        for (auto& element : share) m_entries.push_back(std::move(element));
    }
    std::sort(m_entries.begin() + static_cast<std::ptrdiff_t>(first), m_entries.end(),
              [](const auto& a, const auto& b) { return a->m_localFile < b->m_localFile; });
}

bool CMozillaCache2::ReadEntry(IEntryBytes& file, CMozillaCache2Element& element, CKnownMimeTypes& known,
                               std::vector<unsigned char>& scratch) {
    const std::uint64_t size = file.Size();
    if (size < 4) return false;
    std::array<unsigned char, kTailRead> tail;
    const std::size_t tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailRead));
    const std::uint64_t tailStart = size - tailLength;
    if (!file.ReadAt(tailStart, tail.data(), tailLength)) return false;

    // A two-word trailer cannot be mistaken for the end of a one-word
    // one: there the word before the offset ends in the NUL of the last
    // text, never in the version's 4.
    const std::uint32_t lastWord = BigEndian32(tail.data() + tailLength - 4);
    Layout layouts[2];
    int count = 0;
    if (size >= 8 && BigEndian32(tail.data() + tailLength - 8) == kTwoWordTrailerVersion) {
        if (lastWord & kEncryptedBit) return false;  // nothing in it can be read without the key
        layouts[count++] = {lastWord, size - 8, true};
    }
    layouts[count++] = {lastWord, size - 4, false};

    for (int i = 0; i < count; ++i) {
        const Layout& layout = layouts[i];
        if (layout.dataSize > layout.metadataEnd) continue;
        const std::uint64_t length = layout.metadataEnd - layout.dataSize;
        if (length > kMaxMetadataSize) continue;
        const unsigned char* bytes = nullptr;
        if (layout.dataSize >= tailStart) {
            bytes = tail.data() + (layout.dataSize - tailStart);
        } else {
            scratch.resize(static_cast<std::size_t>(length));
            if (!file.ReadAt(layout.dataSize, scratch.data(), scratch.size())) return false;
            bytes = scratch.data();
        }
        Metadata metadata{};
        if (!DecodeMetadata(bytes, static_cast<std::size_t>(length), layout, metadata)) continue;

        const std::string_view url = UrlOfKey(metadata.key);
        const std::uint32_t body = BodySize(metadata.altData, layout.dataSize);
        // An entry without data (a redirect, an empty answer) has nothing to
        // recover.
        if (url.empty() || body == 0) return false;
        element.m_url = platform::AnsiToWide(url);
        element.m_dataSize = layout.dataSize;
        element.m_metadataHash = metadata.hash;
        element.m_size = body;
        element.m_time = static_cast<std::int64_t>(metadata.header.lastModified);
        ParseResponseHead(metadata.responseHead, element, known);
        return true;
    }
    return false;
}

bool CMozillaCache2::ReadData(IEntryBytes& file, const CMozillaCache2Element& element, const DataSink& sink,
                              std::uint64_t wanted) {
    std::uint64_t body = 0;
    std::vector<unsigned char> hashes;
    if (!StillThere(file, element, wanted, body, hashes)) return false;
    const std::uint32_t dataSize = element.m_dataSize;
    const std::uint64_t chunks = ChunkCount(body);
    const ChunkReader reader{file, dataSize, hashes.data(), chunks};
    const std::uint64_t batches = (chunks + kChunksPerBatch - 1) / kChunksPerBatch;

    // The bytes of batch b, checked, go to sink; false when sink refuses
    // or the copy is called off.
    std::uint64_t left = body;
    auto give = [&](const Batch& batch) {
        // A copy for a preview the user has moved on from stops here.
        if (copy_cancel::Requested()) return false;
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(batch.length, left));
        if (!sink(batch.bytes.get(), length)) return false;
        left -= length;
        return true;
    };

    if (body > kChunkSize) {
        // Read and checked on a thread of its own while sink passes on what
        // was read: each of the three takes about as long, and each waits
        // for the disk or the page cache at other times.
        BatchPipeline pipeline(reader, batches, t_batches);
        if (pipeline.Started()) {
            for (std::uint64_t b = 0; b < batches; ++b) {
                const Batch* batch = pipeline.Next();
                if (!batch || !give(*batch)) return false;
                // A chunk that does not match its hash is not the data
                // Firefox stored; no copy is better than a spoilt one.
                if (!pipeline.Checked()) return false;
            }
            return true;
        }
    }
    for (std::uint64_t b = 0; b < batches; ++b) {
        if (!reader.Fetch(b, t_batches[0]) || !reader.Check(b, t_batches[0]) || !give(t_batches[0])) return false;
    }
    return true;
}

bool CMozillaCache2::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    const auto* entry = dynamic_cast<const CMozillaCache2Element*>(&element);
    if (!entry) return false;  // not an entry of this reader: no file to copy from
    const std::wstring prefix = std::wstring(kEntriesFolder) + platform::kPathSeparator;
    if (entry->m_localFile.compare(0, prefix.size(), prefix) != 0) return false;
    const platform::HeldFolder entries = platform::HeldFolder(m_cacheFolder).Subfolder(kEntriesFolder);
    const platform::ReadOnlyFile file = entries.OpenFile(entry->m_localFile.substr(prefix.size()));
    if (!file.IsOpen()) return false;
    FileBytes bytes(file);

    // Anything but a file at the target (a folder, a FIFO, a device) stays.
    const platform::PathKind kind = platform::KindOf(targetPath);
    if (kind == platform::PathKind::kFolder || kind == platform::PathKind::kOther) return false;
    if (failIfExists && kind != platform::PathKind::kNothing) return false;
    // Written beside the target and renamed into place: a copy that fails
    // half-way (a chunk that does not match its hash) leaves neither a
    // partial file that would pass for the data nor a changed target.
    const std::wstring partial = platform::CreateFileBeside(targetPath);
    if (partial.empty()) return false;
    std::FILE* out = platform::OpenFile(partial, "wb");
    bool ok = out && ReadData(bytes, *entry, [&](const unsigned char* p, std::size_t n) {
                  return std::fwrite(p, 1, n, out) == n;
              });
    if (out && std::fclose(out) != 0) ok = false;
    if (ok) ok = platform::RenameFile(partial, targetPath, !failIfExists);
    if (!ok) platform::RemoveFile(partial);
    return ok;
}

bool CMozillaCache2::ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) {
    out.clear();
    const auto* entry = dynamic_cast<const CMozillaCache2Element*>(&element);
    if (!entry) return false;
    const std::wstring prefix = std::wstring(kEntriesFolder) + platform::kPathSeparator;
    if (entry->m_localFile.compare(0, prefix.size(), prefix) != 0) return false;
    const platform::HeldFolder opened = IsOpen() ? platform::HeldFolder() : platform::HeldFolder(m_cacheFolder).Subfolder(kEntriesFolder);
    const platform::HeldFolder& entries = IsOpen() ? m_entriesFolder : opened;
    const platform::ReadOnlyFile file = entries.OpenFile(entry->m_localFile.substr(prefix.size()));
    if (!file.IsOpen()) return false;
    FileBytes bytes(file);
    // Only the chunks that hold the bytes asked for are read.
    return count == 0 || ReadData(
                             bytes, *entry,
                             [&](const unsigned char* p, std::size_t n) {
                                 out.insert(out.end(), p, p + n);
                                 return true;
                             },
                             count);
}

platform::ReadOnlyFile CMozillaCache2::OpenEntryFile(const CCacheElement& element) const {
    const auto* entry = dynamic_cast<const CMozillaCache2Element*>(&element);
    if (!entry) return {};
    const std::wstring prefix = std::wstring(kEntriesFolder) + platform::kPathSeparator;
    if (entry->m_localFile.compare(0, prefix.size(), prefix) != 0) return {};
    const platform::HeldFolder entries = platform::HeldFolder(m_cacheFolder).Subfolder(kEntriesFolder);
    return entries.OpenFile(entry->m_localFile.substr(prefix.size()));
}

bool CMozillaCache2::StreamData(const CCacheElement& element, const CCacheBrowser::DataSink& sink) {
    const platform::ReadOnlyFile file = OpenEntryFile(element);
    if (!file.IsOpen()) return false;
    FileBytes bytes(file);
    return ReadData(bytes, static_cast<const CMozillaCache2Element&>(element), sink);
}

bool CMozillaCache2::CanAppendData(const CCacheElement& element) const {
    const auto* entry = dynamic_cast<const CMozillaCache2Element*>(&element);
    // With alternative data after the body, the body's last chunk holds
    // bytes the target does not get, and the check could not read it back.
    return entry && entry->m_size >= 0 && static_cast<std::uint64_t>(entry->m_size) == entry->m_dataSize;
}

CCacheBrowser::DeferredCheck CMozillaCache2::AppendData(const CCacheElement& element, platform::TargetFile& out,
                                                        const MovedBytes& moved) {
    if (!CanAppendData(element)) return {};
    const auto& entry = static_cast<const CMozillaCache2Element&>(element);
    const platform::ReadOnlyFile file = OpenEntryFile(element);
    if (!file.IsOpen()) return {};
    FileBytes bytes(file);
    std::uint64_t body = 0;
    std::vector<unsigned char> hashes;
    if (!StillThere(bytes, entry, UINT64_MAX, body, hashes)) return {};
    const std::uint64_t start = out.Position();
    static constexpr std::uint64_t kPart = kChunksPerBatch * kChunkSize;
    for (std::uint64_t at = 0; at < body; at += kPart) {
        const auto length = static_cast<std::size_t>(std::min(kPart, body - at));
        if (!out.CopyFrom(file, at, length) || !moved(length)) return {};
    }
    // The check reads what landed in the target, so what it passes is what
    // the target holds, whatever happened to the entry file meanwhile.
    return [&out, start, body, hashes = std::move(hashes)] {
        Batch& buffer = t_batches[0];
        for (std::uint64_t at = 0; at < body; at += kPart) {
            const auto length = static_cast<std::size_t>(std::min(kPart, body - at));
            if (buffer.capacity < length) {
                buffer.bytes = std::make_unique_for_overwrite<unsigned char[]>(length);
                buffer.capacity = length;
            }
            if (!out.ReadBack(start + at, buffer.bytes.get(), length) ||
                !ChunksMatch(hashes.data() + at / kChunkSize * kChunkHashSize, buffer.bytes.get(), length))
                return false;
        }
        return true;
    };
}

std::optional<std::uint64_t> CMozillaCache2::PartOffset(const CCacheElement& element) const {
    const auto* entry = dynamic_cast<const CMozillaCache2Element*>(&element);
    if (!entry || entry->m_partOffset < 0) return std::nullopt;
    return static_cast<std::uint64_t>(entry->m_partOffset);
}

std::string_view CMozillaCache2::UrlOfKey(std::string_view key) {
    std::size_t at = 0;
    while (at < key.size()) {
        if (key[at] == ':') return key.substr(at + 1);
        // A tag: its letter and value up to a single comma.
        for (++at;; ++at) {
            if (at >= key.size()) return {};
            if (key[at] != ',') continue;
            if (at + 1 < key.size() && key[at + 1] == ',') {
                ++at;
                continue;
            }
            ++at;
            break;
        }
    }
    return {};
}

void CMozillaCache2::ParseResponseHead(std::string_view text, CMozillaCache2Element& element, CKnownMimeTypes& known) {
    const HttpResponseHead head = HttpResponseHead::Parse(text);
    element.m_status = head.status > 0 ? static_cast<std::uint32_t>(head.status) : 0;
    if (head.hasContentType) known.Apply(head.contentType, element);

    // Whole unless the head says there is more than what is stored: a 206
    // answer counts as whole only when its range is the whole body and all
    // of it is here; any other answer when its length is no more than that.
    const auto stored = static_cast<std::uint64_t>(element.m_size);
    element.m_partial = false;
    element.m_totalSize = 0;
    element.m_partOffset = -1;
    if (head.status == 206) {
        if (head.rangeFirst == 0u && head.rangeTotal && *head.rangeLast + 1 == *head.rangeTotal &&
            stored == *head.rangeTotal)
            return;
        element.m_partial = true;
        if (head.rangeTotal) element.m_totalSize = Clamp64(*head.rangeTotal);
        // The stored bytes are the range's, all of them or its start.
        if (head.rangeFirst && *head.rangeLast >= *head.rangeFirst && stored <= *head.rangeLast - *head.rangeFirst + 1)
            element.m_partOffset = Clamp64(*head.rangeFirst);
    } else if (head.contentLength && stored < *head.contentLength) {
        element.m_partial = true;
        element.m_totalSize = Clamp64(*head.contentLength);
    }
}
