#include "caches/firefox/MozillaCache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "caches/firefox/FirefoxProfiles.h"
#include "core/CopyCancel.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

using namespace mozilla_cache;

namespace {

constexpr std::string_view kUrlKeyPrefix = "HTTP:";
constexpr std::string_view kResponseHeadPrefix = "HTTP/";
constexpr std::string_view kContentTypeLine = "Content-Type:";

const wchar_t* const kCacheFileNames[4] = {L"_CACHE_MAP_", L"_CACHE_001_", L"_CACHE_002_", L"_CACHE_003_"};

void SeekTo(std::FILE* file, std::uint64_t offset) {
    // Offsets beyond what the stream's position type holds lie past any file.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
        throw CError();
}

// Upper-case hexadecimal digits of value, exactly digits of them.
template <class Char>
void PutHex(Char* out, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = static_cast<Char>("0123456789ABCDEF"[value & 0xF]);
}

bool StartsWith(const unsigned char* bytes, std::size_t length, std::string_view prefix) {
    return length >= prefix.size() && std::equal(prefix.begin(), prefix.end(), reinterpret_cast<const char*>(bytes));
}

// Whether the bytes of a span look like an entry record: header version 1.x
// and a key that ends inside the span.
bool IsPlausibleEntryRecord(const unsigned char* bytes, std::size_t length) {
    if (length < kEntryHeaderSize) return false;
    const std::uint32_t version = BigEndian32(bytes);
    const std::uint32_t keySize = BigEndian32(bytes + 4 * kHeaderWordKeySize);
    return (version >> 16) == 1 && keySize > 0 && keySize <= length - kEntryHeaderSize;
}

// For a version between the early and the later layout with nothing in a
// block file to tell, the nearer end decides; a tie counts as early.
BlockLayout NearerLayout(std::uint32_t version) {
    return version - kLastEarlyVersion <= kFirstLaterVersion - version ? BlockLayout::kEarly : BlockLayout::kLater;
}

}  // namespace

CMozillaCache::~CMozillaCache() { CloseCacheFiles(); }

std::wstring CMozillaCache::FindDefaultCacheFolder() {
    const std::wstring profile = CFirefoxProfiles::FindDefaultCacheFolder();
    return profile.empty() ? profile : profile + L"/Cache";
}

bool CMozillaCache::NeedsExtraction(const CCacheElement& element) const {
    return element.m_localFile.starts_with(L"_CACHE");
}

std::wstring CMozillaCache::GetLocalPath(const CCacheElement& element) const {
    return m_cacheFolder + platform::kPathSeparator + element.m_localFile;
}

void CMozillaCache::Close() { CloseCacheFiles(); }

void CMozillaCache::Open() {
    if (m_isOpen) return;
    if (m_cacheFolder.empty()) m_cacheFolder = FindDefaultCacheFolder();
    OpenCacheFiles();
    m_isOpen = true;
}

void CMozillaCache::OpenCacheFiles() {
    // Without a folder the names would be taken from the root folder.
    if (m_cacheFolder.empty()) throw CError();
    for (int i = 0; i < 4; ++i) {
        // Handles opened before a failure stay until Close releases them.
        // Only regular files are read, each no further than it was long
        // when opened; none of the four is ever a link in a real cache.
        m_files[i] = platform::OpenCacheFile(m_cacheFolder + platform::kPathSeparator + kCacheFileNames[i],
                                             platform::LinkPolicy::kRefuse, m_sizes[i]);
        if (!m_files[i]) throw CError();
    }
}

void CMozillaCache::CloseCacheFiles() {
    for (std::FILE*& file : m_files) {
        if (file) std::fclose(file);
        file = nullptr;
    }
    m_isOpen = false;
}

void CMozillaCache::AttachCacheFiles(const std::array<std::FILE*, 4>& files) {
    CloseCacheFiles();
    m_files = files;
    m_isOpen = std::all_of(files.begin(), files.end(), [](std::FILE* f) { return f != nullptr; });
    for (std::size_t i = 0; i < files.size() && m_isOpen; ++i) {
        const long end = std::fseek(files[i], 0, SEEK_END) == 0 ? std::ftell(files[i]) : -1;
        m_sizes[i] = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        std::rewind(files[i]);
    }
}

void CMozillaCache::ReadEntries() {
    try {
        ReadMap();
    } catch (const CError&) {
        // A cache that cannot be read to its end still gives the entries
        // found before the failure; the scan shows those.
        CloseCacheFiles();
        m_unreadable = true;
    }
}

std::wstring CMozillaCache::SeparateFileName(std::uint32_t hash, std::uint32_t generation) {
    // "%08Xd%02X", written out by hand: formatting was a visible part of a
    // scan's cost.
    std::wstring name(11, L'd');
    PutHex(name.data(), hash, 8);
    PutHex(name.data() + 9, generation & 0xFF, 2);
    return name;
}

std::wstring CMozillaCache::HashedSeparateFileName(std::uint32_t hash, std::uint32_t generation) {
    // "%X/%02X/%05Xd%02X" of the hash's top four bits, next eight, low
    // twenty, and the generation.
    std::wstring name(13, L'/');
    PutHex(name.data(), hash >> 28, 1);
    PutHex(name.data() + 2, (hash >> 20) & 0xFF, 2);
    PutHex(name.data() + 5, hash & 0xFFFFF, 5);
    name[10] = L'd';
    PutHex(name.data() + 11, generation & 0xFF, 2);
    return name;
}

std::string_view CMozillaCache::LocalFileOfSeparateData(std::uint32_t hash, std::uint32_t generation,
                                                        SeparateFiles& files) const {
    // The folders were listed once, so these lookups cost no file system
    // call unless a name is a link, which must then stay inside the cache.
    char* flat = files.flat;
    PutHex(flat, hash, 8);
    flat[8] = 'd';
    PutHex(flat + 9, generation & 0xFF, 2);
    const std::string_view flatName(flat, 11);
    const platform::CacheFolderNames::Lookup flatLook = files.names->FindNative(flatName);
    if (files.hashedFolders[hash >> 28] && !flatLook.exists) {
        char* hashed = files.hashed;
        PutHex(hashed, hash >> 28, 1);
        hashed[1] = '/';
        PutHex(hashed + 2, (hash >> 20) & 0xFF, 2);
        hashed[4] = '/';
        PutHex(hashed + 5, hash & 0xFFFFF, 5);
        hashed[10] = 'd';
        PutHex(hashed + 11, generation & 0xFF, 2);
        const std::string_view hashedName(hashed, 13);
        const platform::CacheFolderNames::Lookup hashedLook = files.names->FindNative(hashedName);
        if (hashedLook.exists) return hashedLook.inside ? hashedName : std::string_view();
    }
    return flatLook.inside ? flatName : std::string_view();
}

std::size_t CMozillaCache::ReadAt(std::uint32_t file, std::uint64_t offset, std::size_t length, unsigned char* buffer) {
    // Nothing past the end of the file as it was when opened: the caller
    // gets what lies before it.
    if (offset >= m_sizes[file]) return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_sizes[file] - offset));
    std::FILE* stream = m_files[file];
    if (const int descriptor = ::fileno(stream); descriptor >= 0) {
        // One read at the offset, without a seek or the stream's own buffer.
        std::size_t done = 0;
        while (done < length) {
            const long long got = platform::ReadAt(descriptor, offset + done, buffer + done, length - done, m_sizes[file]);
            if (got < 0) throw CError();
            if (got == 0) break;  // the file has shrunk: what is there
            done += static_cast<std::size_t>(got);
        }
        return done;
    }
    // A stream without a file (in memory).
    SeekTo(stream, offset);
    const std::size_t read = std::fread(buffer, 1, length, stream);
    if (read < length) {
        if (std::ferror(stream)) throw CError();
        std::clearerr(stream);
    }
    return read;
}

std::size_t CMozillaCache::ReadSpan(std::uint32_t file, const Span& span, unsigned char* buffer) {
    return ReadAt(file, span.offset, span.length, buffer);
}

CMozillaCache::Layouts CMozillaCache::ChooseLayouts(std::uint32_t version) {
    if (version <= kLastEarlyVersion) return {BlockLayout::kEarly, BlockLayout::kEarly, BlockLayout::kEarly};
    if (version >= kFirstLaterVersion) return {BlockLayout::kLater, BlockLayout::kLater, BlockLayout::kLater};

    // A version from between the two layouts: per block file, the first
    // entry record the map places there tells which layout it was written in.
    const BlockLayout fallback = NearerLayout(version);
    std::vector<unsigned char> bytes(kMaxSpanLength);
    unsigned char* buffer = bytes.data();
    Layouts layouts = {fallback, fallback, fallback};
    bool decided[kBlockFileCount] = {};
    int undecided = kBlockFileCount;
    MapRecords map(*this);
    for (const unsigned char* raw; undecided > 0 && (raw = map.Next());) {
        const MapRecord record = DecodeMapRecord(raw);
        if (record.hash == 0) continue;
        const Location meta = DecodeLocation(record.metadataLocation);
        if (meta.file == 0 || decided[meta.file - 1]) continue;
        const bool earlyValid = IsPlausibleEntryRecord(buffer, ReadSpan(meta.file, SpanOf(meta, BlockLayout::kEarly), buffer));
        const bool laterValid = IsPlausibleEntryRecord(buffer, ReadSpan(meta.file, SpanOf(meta, BlockLayout::kLater), buffer));
        if (earlyValid != laterValid) layouts[meta.file - 1] = earlyValid ? BlockLayout::kEarly : BlockLayout::kLater;
        decided[meta.file - 1] = true;
        --undecided;
    }
    return layouts;
}

std::uint64_t CMozillaCache::MapRecordCount() const {
    return m_sizes[0] > kMapHeaderSize ? (m_sizes[0] - kMapHeaderSize) / kMapRecordSize : 0;
}

CMozillaCache::MapRecords::MapRecords(CMozillaCache& cache) : m_cache(cache), m_left(cache.MapRecordCount()) {}

const unsigned char* CMozillaCache::MapRecords::Next() {
    if (m_at == m_end) {
        if (m_left == 0) return nullptr;
        // The map is read in pieces of whole records: a map of any size
        // costs no more memory than one piece.
        const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, kPieceRecords));
        const std::size_t read = m_cache.ReadAt(0, m_offset, records * kMapRecordSize, m_piece);
        const std::size_t whole = read / kMapRecordSize;
        if (whole == 0) {
            m_left = 0;  // the map has shrunk since it was opened
            return nullptr;
        }
        m_offset += whole * kMapRecordSize;
        m_left -= whole;
        m_at = m_piece;
        m_end = m_piece + whole * kMapRecordSize;
    }
    const unsigned char* record = m_at;
    m_at += kMapRecordSize;
    return record;
}

void CMozillaCache::ReadMap() {
    if (!m_isOpen) return;
    CKnownMimeTypes knownContentTypes(ClassifyContentType, &m_arena);

    unsigned char raw[4];
    std::uint32_t version = 0;
    if (ReadAt(0, 0, 4, raw) == 4) version = BigEndian32(raw);
    m_layouts = ChooseLayouts(version);

    // Caches of the early versions keep every separate file flat in the
    // cache folder; later ones may use hashed subfolders.
    SeparateFiles separateFiles;
    separateFiles.names.emplace(m_cacheFolder);
    if (version > kLastEarlyVersion) {
        for (int i = 0; i < 16; ++i) separateFiles.hashedFolders[i] = separateFiles.names->Find(std::wstring(1, L"0123456789ABCDEF"[i])).exists;
    }
    // The names of the block files, shared by every entry whose data lies
    // in one.
    CEntryText blockFileNames[4];
    for (int i = 1; i < 4; ++i) blockFileNames[i] = CEntryText::InArena(m_arena, kCacheFileNames[i]);

    // First the map, in its own order, which is the list's: an entry per
    // record, with where its data lies, and where its metadata lies noted.
    const std::size_t first = m_entries.size();
    m_entries.reserve(first + static_cast<std::size_t>(std::min<std::uint64_t>(MapRecordCount(), kMaxReserved)));
    std::vector<MetadataPlace> metadata;
    std::vector<SeparatePlace> separate;
    metadata.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(MapRecordCount(), kMaxReserved)));
    MapRecords map(*this);
    while (const unsigned char* raw = map.Next()) {
        const MapRecord record = DecodeMapRecord(raw);
        if (record.hash == 0) continue;

        auto element = NewEntry<CMozillaCacheElement>();
        const Location data = DecodeLocation(record.dataLocation);
        element->m_dataFile = data.file;
        if (data.file != 0) {
            const Span span = SpanOf(data, m_layouts[data.file - 1]);
            element->m_localFile = blockFileNames[data.file];
            // A span beyond 4 GiB cannot lie in any real block file; saturate
            // so that extraction finds it past the end and fails.
            element->m_dataOffset = span.offset > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(span.offset);
            element->m_dataLength = span.length;
        } else {
            separate.push_back({record.hash, data.generation, static_cast<std::uint32_t>(m_entries.size() - first)});
        }
        if (DecodeLocation(record.metadataLocation).file != 0)
            metadata.push_back(MetadataPlace::Of(record.metadataLocation, static_cast<std::uint32_t>(m_entries.size() - first)));
        m_entries.push_back(std::move(element));
    }

    auto entryOf = [&](std::uint32_t entry) -> EntryPtr<CCacheElement>& { return m_entries[first + entry]; };

    // Last, the separate files of the entries kept, by their hashes, so that
    // the names of one hashed folder are looked for one after another.
    auto findSeparateFiles = [&] {
        std::sort(separate.begin(), separate.end(),
                  [](const SeparatePlace& a, const SeparatePlace& b) { return a.hash < b.hash; });
        for (const SeparatePlace& place : separate) {
            EntryPtr<CCacheElement>& entry = entryOf(place.entry);
            if (!entry) continue;
            const std::string_view name = LocalFileOfSeparateData(place.hash, place.generation, separateFiles);
            // A link leading out of the cache would let a preview or a save
            // reach any file of the user's.
            if (name.empty()) entry.reset();
            else entry->m_localFile = CEntryText::AnsiInArena(m_arena, name);
        }
        std::erase(m_entries, nullptr);
    };

    // Then the metadata in the order of the block files, so that records
    // lying close together come in one read: a read per record was most of
    // a scan's cost. An entry whose record says nothing usable is dropped.
    std::sort(metadata.begin(), metadata.end());
    std::size_t next = 0;
    try {
        SpanReads reads(*this);
        auto spanOf = [&](const MetadataPlace& place, std::uint32_t& file) {
            const Location meta = DecodeLocation(place.LocationWord());
            file = meta.file;
            return SpanOf(meta, m_layouts[meta.file - 1]);
        };
        for (; next < metadata.size(); ++next) {
            std::uint32_t file = 0;
            const Span span = spanOf(metadata[next], file);
            if (!reads.Holds(file, span)) {
                // One read for this span and those after it that lie close
                // enough: bytes between them cost less to read than a read.
                std::uint64_t end = span.offset + span.length;
                for (std::size_t ahead = next + 1; ahead < metadata.size(); ++ahead) {
                    std::uint32_t aheadFile = 0;
                    const Span other = spanOf(metadata[ahead], aheadFile);
                    if (aheadFile != file || other.offset > end + kSpanGapRead ||
                        other.offset + other.length - span.offset > SpanReads::kWindowBytes)
                        break;
                    end = std::max(end, other.offset + other.length);
                }
                reads.Fill(file, span.offset, static_cast<std::size_t>(end - span.offset));
            }
            std::size_t read = 0;
            const unsigned char* bytes = reads.Get(span, read);
            EntryPtr<CCacheElement>& entry = entryOf(metadata[next].Entry());
            auto& element = static_cast<CMozillaCacheElement&>(*entry);
            ReadEntryRecord(bytes, read, element, knownContentTypes, &m_arena);
            if (element.m_url.empty() || element.m_header[kHeaderWordDataSize] == 0) entry.reset();
        }
    } catch (const CError&) {
        // What was read before the failure stays listed; an entry whose
        // metadata was never read is not an entry.
        for (; next < metadata.size(); ++next) entryOf(metadata[next].Entry()).reset();
        metadata = {};
        findSeparateFiles();
        throw;
    }
    metadata = {};
    findSeparateFiles();
}

CMozillaCache::SpanReads::SpanReads(CMozillaCache& cache) : m_cache(cache) {
    // No larger than the largest block file: a small cache costs little.
    std::uint64_t largest = 1;
    for (std::size_t file = 1; file < cache.m_sizes.size(); ++file) largest = std::max(largest, cache.m_sizes[file]);
    m_capacity = static_cast<std::size_t>(std::min<std::uint64_t>(largest, kWindowBytes));
    m_window = std::make_unique_for_overwrite<unsigned char[]>(m_capacity);
}

bool CMozillaCache::SpanReads::Holds(std::uint32_t file, const Span& span) const {
    return file == m_file && span.offset >= m_start && span.offset - m_start <= m_length &&
           span.length <= m_length - (span.offset - m_start);
}

void CMozillaCache::SpanReads::Fill(std::uint32_t file, std::uint64_t offset, std::size_t length) {
    m_file = file;
    m_start = offset;
    m_length = std::min(length, m_capacity);
    m_got = m_cache.ReadAt(file, offset, m_length, m_window.get());
}

const unsigned char* CMozillaCache::SpanReads::Get(const Span& span, std::size_t& read) const {
    // Only what the read gave: a block file shorter than the span gives the
    // decoder fewer bytes, as a read of the span alone would.
    const std::uint64_t at = span.offset - m_start;
    read = at >= m_got ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(span.length, m_got - at));
    return m_window.get() + at;
}

void CMozillaCache::ReadEntryRecord(const unsigned char* bytes, std::size_t length, CMozillaCacheElement& element) {
    CKnownMimeTypes known(ClassifyContentType);
    ReadEntryRecord(bytes, length, element, known, nullptr);
}

void CMozillaCache::ReadEntryRecord(const unsigned char* bytes, std::size_t length, CMozillaCacheElement& element,
                                    CKnownMimeTypes& known, CEntryArena* storage) {
    // Fewer bytes than the header: nothing in them can be trusted, and a
    // data size of 0 drops the element.
    if (length < kEntryHeaderSize) return;
    for (std::size_t i = 0; i < kEntryHeaderWords; ++i) element.m_header[i] = BigEndian32(bytes + 4 * i);

    const unsigned char* key = bytes + kEntryHeaderSize;
    const std::size_t keyRoom = length - kEntryHeaderSize;
    if (StartsWith(key, keyRoom, kUrlKeyPrefix)) {
        const char* url = reinterpret_cast<const char*>(key) + kUrlKeyPrefix.size();
        const std::size_t room = keyRoom - kUrlKeyPrefix.size();
        const void* nul = std::memchr(url, 0, room);
        const std::size_t urlLength = nul ? static_cast<const char*>(nul) - url : room;
        const std::string_view text(url, urlLength);
        if (storage) element.m_url = CEntryText::AnsiInArena(*storage, text);
        else element.m_url = CEntryText::FromAnsi(text);
    }

    // From NUL to NUL through the key and the metadata texts.
    std::size_t previousNul = 0;  // never a NUL position: those lie past the header
    for (std::size_t from = kEntryHeaderSize; from < length;) {
        const void* found = std::memchr(bytes + from, 0, length - from);
        if (!found) break;
        const std::size_t i = static_cast<const unsigned char*>(found) - bytes;
        if (i == previousNul + 1) break;  // an empty text ends the metadata
        previousNul = i;
        from = i + 1;
        if (StartsWith(bytes + i + 1, length - i - 1, kResponseHeadPrefix)) {
            ParseResponseHead(std::string_view(reinterpret_cast<const char*>(bytes + i + 1), length - i - 1), element,
                              known);
        }
    }

    element.m_size = element.m_header[kHeaderWordDataSize];  // unsigned on disk: up to 4 GiB - 1
    element.m_time = static_cast<std::int64_t>(element.m_header[kHeaderWordTime]);
}

void CMozillaCache::ParseResponseHead(std::string_view text, CMozillaCacheElement& element) {
    CKnownMimeTypes known(ClassifyContentType);
    ParseResponseHead(text, element, known);
}

void CMozillaCache::ParseResponseHead(std::string_view text, CMozillaCacheElement& element, CKnownMimeTypes& known) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t cr = text.find('\r', start);
        // A line not ended by CR before the end of the head is not examined.
        if (cr == std::string_view::npos) break;
        const std::string_view line = text.substr(start, cr - start);
        if (line.substr(0, kContentTypeLine.size()) == kContentTypeLine) {
            // The character after the colon is taken as the space and skipped.
            const std::string_view value =
                line.size() > kContentTypeLine.size() + 1 ? line.substr(kContentTypeLine.size() + 1) : std::string_view();
            known.Apply(value, element);
        }
        start = cr + 2;  // past the CR and its LF
    }
}

ContentType CMozillaCache::ClassifyContentType(std::string_view bytes, const std::wstring&) {
    std::string lower(bytes);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ContentTypeFromStringA(lower);
}

bool CMozillaCache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    const auto* entry = dynamic_cast<const CMozillaCacheElement*>(&element);
    if (!entry) return false;  // not an entry of this reader: no location to copy from
    if (copy_cancel::Requested()) throw CError();  // called off before it began
    Open();
    bool ok;
    if (entry->m_dataFile >= 1 && entry->m_dataFile <= 3) {
        ok = ExtractBlockData(*entry, targetPath, failIfExists);
    } else {
        // Checked again now: the name may have become a link since the scan.
        const std::wstring source = GetLocalPath(*entry);
        if (!StaysInCache(source) || !platform::CopyFile(source, targetPath, failIfExists)) {
            CloseCacheFiles();
            throw CError();
        }
        ok = true;
    }
    Close();
    return ok;
}

bool CMozillaCache::ExtractBlockData(const CMozillaCacheElement& element, const std::wstring& targetPath,
                                     bool failIfExists) {
    try {
        std::FILE* file = m_files[element.m_dataFile];
        const std::uint64_t fileLength = m_sizes[element.m_dataFile];  // as it was when opened
        if (fileLength <= element.m_dataOffset) throw CError();
        const std::size_t toRead =
            static_cast<std::size_t>(std::min<std::uint64_t>(element.m_dataLength, fileLength - element.m_dataOffset));
        // The data must lie wholly within what can be read: a target is
        // never given bytes that did not come from the block file.
        if (element.m_size < 0 || static_cast<std::uint64_t>(element.m_size) > toRead) throw CError();
        const std::size_t size = static_cast<std::size_t>(element.m_size);

        std::vector<unsigned char> buffer(toRead);
        SeekTo(file, element.m_dataOffset);
        if (std::fread(buffer.data(), 1, toRead, file) != toRead) throw CError();

        // Asked not to replace a file, an existing one is a failure, as it
        // is for a separate file's copy.
        if (failIfExists && platform::PathExists(targetPath)) throw CError();
        std::FILE* target = platform::OpenFile(targetPath, "wb");
        if (!target) throw CError();
        const bool written = std::fwrite(buffer.data(), 1, size, target) == size;
        const bool closed = std::fclose(target) == 0;
        if (!written || !closed) throw CError();
        return true;
    } catch (const CError&) {
        // A block extraction reports failure by its result; the caller only
        // needs to know whether the file is there.
        return false;
    }
}
