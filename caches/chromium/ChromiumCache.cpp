#include "caches/chromium/ChromiumCache.h"

#include <algorithm>
#include <memory>

#include <span>

#include "caches/SharedScan.h"
#include "caches/chromium/ChromiumBlockFiles.h"
#include "caches/chromium/ChromiumSimpleIndex.h"
#include "core/CopyCancel.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/TargetFile.h"
#include "platform/Paths.h"

namespace {

// Seconds by which an entry's response may come after the use its making
// noted in the index: longer than any answer takes to begin.
constexpr std::int64_t kUseMargin = 3600;

using Element = CChromiumCacheElement;

// Browsers that keep a simple cache under the user's cache folder.
constexpr const wchar_t* kBrowserFolders[] = {L"chromium", L"google-chrome"};

// A profile folder of Chromium's user-data folder: "Default", "Profile 1", ...
bool IsProfileFolderName(const std::wstring& name) {
    return name == L"Default" || name.rfind(L"Profile ", 0) == 0;
}

// Why a source file of a save could not be opened or read: gone or cut
// short, the browser changed the entry; refused by the system, the cache
// could not be read.
[[noreturn]] void SourceFailed(const platform::ReadOnlyFile& file) {
    using Result = CCacheBrowser::SaveResult;
    if (file.ReadFailed() || (!file.IsOpen() && file.Error() == platform::OpenError::kUnreadable))
        throw CCacheBrowser::CCopyError(Result::kCacheUnreadable);
    throw CCacheBrowser::CCopyError(Result::kEntryChanged);
}

}  // namespace

CChromiumCache::~CChromiumCache() = default;

ContentType CChromiumCache::ClassifyMimeType(std::string_view bytes, const std::wstring&) {
    // Media types are case-insensitive; the type rules are written in lower case.
    std::string lower(bytes);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ContentTypeFromStringA(lower);
}

std::vector<std::wstring> CChromiumCache::FindDefaultCacheFolders() {
    std::vector<std::wstring> folders;
    const std::wstring appData = platform::LocalAppDataFolder(false);
    if (appData.empty()) return folders;
    for (const wchar_t* browser : kBrowserFolders) {
        const std::wstring userData = appData + platform::kPathSeparator + browser;
        std::vector<std::wstring> profiles;
        for (const platform::FolderEntry& entry : platform::ListFolder(userData)) {
            if (entry.isDirectory && IsProfileFolderName(entry.name)) profiles.push_back(entry.name);
        }
        std::sort(profiles.begin(), profiles.end());
        for (const std::wstring& profile : profiles) {
            const std::wstring folder = userData + platform::kPathSeparator + profile + L"/Cache/Cache_Data";
            if (platform::IsDirectory(folder)) folders.push_back(folder);
        }
    }
    return folders;
}

std::wstring CChromiumCache::ResolveCacheFolder(const std::wstring& folder) {
    for (const wchar_t* inner : {L"/Cache_Data", L"/Default/Cache/Cache_Data"}) {
        const std::wstring candidate = folder + inner;
        if (!platform::PathExists(folder + L"/index") && platform::IsDirectory(candidate)) return candidate;
    }
    return folder;
}

bool CChromiumCache::NeedsExtraction(const CCacheElement&) const {
    // The body shares its file with the key and the head, or is in pieces.
    return true;
}

std::wstring CChromiumCache::GetLocalPath(const CCacheElement& element) const { return element.m_localFile; }

std::wstring CChromiumCache::CacheFolderOf(const CCacheElement& element) const {
    const auto* entry = dynamic_cast<const CChromiumCacheElement*>(&element);
    return entry ? entry->m_folder.str() : CacheFolderInUse();
}

void CChromiumCache::ReadEntries() {
    // Conversions depend on the locale, which may change between scans.
    m_mimeTypes.Clear();
    if (!m_cacheFolder.empty()) {
        const std::wstring folder = ResolveCacheFolder(m_cacheFolder);
        // A named folder that cannot be opened is a cache that could not be
        // read, not an empty one.
        if (!platform::HeldFolder(folder).IsOpen()) m_unreadable = true;
        else ReadFolder(folder);
        return;
    }
    for (const std::wstring& folder : FindDefaultCacheFolders()) ReadFolder(folder);
}

void CChromiumCache::ReadFolder(const std::wstring& folder) {
    const platform::HeldFolder held(folder);
    // Found a moment ago: still there, the system refused it; gone, there
    // is nothing to list.
    if (!held.IsOpen()) {
        if (platform::IsDirectory(folder)) m_unreadable = true;
        return;
    }
    // One text of the folder, which every entry of it shares.
    const CEntryText folderText = CEntryText::InArena(m_arena, folder);
    // The index file is closed again before a simple cache is read: its
    // readers need the descriptors.
    {
        CChromiumBlockFiles::CFolderFiles files(held);
        if (CChromiumBlockFiles::IsBlockFileIndex(files)) {
            CChromiumBlockFiles walk(files);
            walk.ReadAll([&](CChromiumBlockFiles::Found& found) {
                auto element = NewEntry<CChromiumCacheElement>();
                if (!element->Describe(found.entry, folderText, found.sourceNames, found.ranges, found.sparse, m_arena,
                                       m_mimeTypes))
                    return;
                element->m_blockFile = true;
                element->KeepRecords(found.records, m_arena);
                element->m_dataOutOfBounds = element->m_dataOutOfBounds || found.outOfBounds;
                m_entries.push_back(std::move(element));
            });
            // A file the system would not open or read (too many open files,
            // an I/O error) leaves entries out: the list is not the cache's.
            if (files.Failed()) m_unreadable = true;
            return;
        }
        if (files.Failed()) {
            m_unreadable = true;
            return;
        }
    }
    std::vector<std::wstring> entryNames;
    std::unordered_set<std::wstring> sparseNames;
    // A scan that keeps only what is new since the last one need not open
    // an entry the browser's index shows unused since well before it. The
    // margin covers the time between an entry's making (when its use is
    // noted) and its response's arrival (the entry's time).
    CChromiumSimpleIndex index;
    if (m_scope.keptFrom > 0) index.Load(held, m_scope.keptFrom);
    // In the order of the files' inodes, which is about the order of their
    // places on disk.
    bool listingFailed = false;
    std::vector<std::wstring> names = held.ListFiles(&listingFailed);
    if (listingFailed) m_unreadable = true;
    for (std::wstring& name : names) {
        if (CChromiumSimpleCache::IsEntryFileName(name, L'0')) {
            std::int64_t lastUsed = 0;
            if (index.IsLoaded() && index.LastUsed(name, lastUsed) && lastUsed < m_scope.keptFrom - kUseMargin) continue;
            entryNames.push_back(std::move(name));
        } else if (CChromiumSimpleCache::IsEntryFileName(name, L's')) {
            sparseNames.insert(std::move(name));
        }
    }

    const bool inMemory = shared_scan::LookInMemory(entryNames.size(), [&](std::size_t i) {
        const platform::ReadOnlyFile file = held.OpenFile(entryNames[i]);
        const std::uint64_t tail = std::min<std::uint64_t>(file.Size(), CChromiumSimpleCache::kTailRead);
        return file.IsOpen() && file.IsInMemory(file.Size() - tail, static_cast<std::size_t>(tail));
    });
    const std::size_t readerCount = shared_scan::ReadersFor(entryNames.size(), inMemory);
    std::vector<Reader> readers(readerCount);
    std::atomic<bool> failed{false};
    shared_scan::RunReaders(readerCount, [&](std::size_t r) {
        for (std::size_t i = r; i < entryNames.size(); i += readerCount)
            ReadEntry(readers[r], held, folderText, entryNames[i], sparseNames, failed);
    });
    if (failed) m_unreadable = true;

    // Listed by name: two scans of an unchanged cache list alike whatever
    // order the file system keeps.
    const std::size_t first = m_entries.size();
    for (Reader& reader : readers) {
        m_arena.Adopt(reader.storage);
        for (auto& element : reader.found) m_entries.push_back(std::move(element));
    }
    // Every entry is of this folder: its file's name is enough.
    std::sort(m_entries.begin() + static_cast<std::ptrdiff_t>(first), m_entries.end(), [](const auto& a, const auto& b) {
        return static_cast<const CChromiumCacheElement&>(*a).m_sourceNames.front() <
               static_cast<const CChromiumCacheElement&>(*b).m_sourceNames.front();
    });
}

bool CChromiumCache::ReadEntry(Reader& reader, const platform::HeldFolder& held, const CEntryText& folder,
                               const std::wstring& name, const std::unordered_set<std::wstring>& sparseNames,
                               std::atomic<bool>& failed) {
    // Reused, so that its texts keep their room from entry to entry.
    EntryFile& entry = reader.entry;
    {
        const platform::ReadOnlyFile file = held.OpenFile(name);
        // A file gone since the listing was evicted; one the system would
        // not open (too many open files, an I/O error) is a failed scan.
        if (!file.IsOpen()) {
            if (file.Error() == platform::OpenError::kUnreadable) failed = true;
            return false;
        }
        if (!CChromiumSimpleCache::ReadEntryFile(file, reader.head, reader.tail, entry)) {
            if (file.ReadFailed()) failed = true;
            return false;
        }
    }

    std::vector<Range>& ranges = reader.ranges;
    ranges.clear();
    reader.sourceNames[0].assign(name);
    std::wstring& sparseName = reader.sourceNames[1];
    sparseName.assign(name);
    sparseName.back() = L's';
    bool sparse = false;
    if (sparseNames.count(sparseName)) {
        const platform::ReadOnlyFile file = held.OpenFile(sparseName);
        // Only the record headers are read: the ranges' bytes may be a
        // whole film.
        if (file.IsOpen()) {
            CChromiumSimpleCache::WalkSparseFile(file.Size(),
                                                 [&](std::uint64_t offset, void* buffer, std::size_t length) {
                                                     return file.ReadAt(offset, buffer, length);
                                                 },
                                                 entry.key, 1, ranges);
        }
        if (file.ReadFailed() || (!file.IsOpen() && file.Error() == platform::OpenError::kUnreadable)) failed = true;
        sparse = !ranges.empty();
    }
    // A sparse file that holds none of the entry's bytes leaves it an
    // ordinary entry: its body is the entry file's.
    if (!sparse && entry.bodySize > 0) ranges.push_back({0, entry.bodySize, 0, entry.bodyOffset});
    auto element = NewEntry<CChromiumCacheElement>(reader.storage);
    if (!element->Describe(entry, folder, std::span(reader.sourceNames, sparse ? 2 : 1), ranges, sparse, reader.storage,
                           reader.mimeTypes))
        return false;
    reader.found.push_back(std::move(element));
    return true;
}

bool CChromiumCache::MakeElement(const EntryFile& entry, const std::wstring& folder, const std::wstring& entryName,
                                 const std::wstring& sparseName, std::vector<Range> sparseRanges,
                                 CChromiumCacheElement& element, CKnownMimeTypes* known) {
    if (!sparseName.empty() && !sparseRanges.empty()) {
        return MakeElement(entry, folder, {entryName, sparseName}, std::move(sparseRanges), true, element, known);
    }
    std::vector<Range> body;
    if (entry.bodySize > 0) body.push_back({0, entry.bodySize, 0, entry.bodyOffset});
    return MakeElement(entry, folder, {entryName}, std::move(body), false, element, known);
}

bool CChromiumCache::MakeElement(const EntryFile& entry, const std::wstring& folder,
                                 std::vector<std::wstring> sourceNames, std::vector<Range> ranges, bool sparse,
                                 CChromiumCacheElement& element, CKnownMimeTypes* known) {
    return element.Describe(entry, CEntryText::InArena(m_arena, folder), sourceNames, ranges, sparse, m_arena,
                            known ? *known : m_mimeTypes);
}

void CChromiumCache::LocateNow(const CChromiumCacheElement& element, const platform::HeldFolder& folder,
                               std::vector<Range>& ranges, platform::ReadOnlyFile& open, std::uint32_t& openSource,
                               std::optional<std::uint32_t>& crc, RangeCrcs& rangeCrcs) const {
    if (element.m_sourceNames.empty()) throw CCopyError(SaveResult::kEntryChanged);
    platform::ReadOnlyFile entryFile = folder.OpenFile(element.m_sourceNames.front());
    if (!entryFile.IsOpen()) SourceFailed(entryFile);
    std::vector<unsigned char> head, tail;
    EntryFile entry;
    if (!ReadEntryFile(entryFile, head, tail, entry)) {
        if (entryFile.ReadFailed()) SourceFailed(entryFile);
        throw CCopyError(SaveResult::kEntryChanged);
    }
    // Another answer stored under the entry's name since the scan: its
    // bytes are not the ones listed.
    if (entry.key != element.m_key) throw CCopyError(SaveResult::kEntryChanged);

    if (element.m_sourceNames.size() == 1) {
        // The body lies between the key and its end record: found in the
        // file as it is now, and of the size the scan saw.
        const std::uint64_t scanned = ranges.empty() ? 0 : ranges.front().length;
        if (entry.bodySize != scanned || ranges.size() > 1) throw CCopyError(SaveResult::kEntryChanged);
        // Rewritten with a body of the same size: the checksum tells.
        const std::optional<std::uint32_t> crcNow =
            entry.bodyHasCrc ? std::optional<std::uint32_t>(entry.bodyCrc) : std::nullopt;
        if (crcNow != element.m_bodyCrc) throw CCopyError(SaveResult::kEntryChanged);
        for (Range& r : ranges) r.fileOffset = entry.bodyOffset;
        crc = crcNow;
        open = std::move(entryFile);
        openSource = 0;
        return;
    }

    // Stored as ranges: the sparse file must hold the same ranges at the
    // same places as when it was scanned.
    platform::ReadOnlyFile sparse = folder.OpenFile(element.m_sourceNames[1]);
    if (!sparse.IsOpen()) SourceFailed(sparse);
    std::vector<Range> now;
    WalkSparseFile(sparse.Size(),
                   [&](std::uint64_t offset, void* buffer, std::size_t length) { return sparse.ReadAt(offset, buffer, length); },
                   element.m_key, 1, now, &rangeCrcs);
    if (sparse.ReadFailed()) SourceFailed(sparse);
    std::sort(rangeCrcs.begin(), rangeCrcs.end());
    Element::PlaceRanges(now, 0);
    Element::SortAndMeasure(now);
    const auto same = [](const Range& a, const Range& b) {
        return a.offset == b.offset && a.length == b.length && a.source == b.source && a.fileOffset == b.fileOffset;
    };
    if (!std::equal(now.begin(), now.end(), ranges.begin(), ranges.end(), same))
        throw CCopyError(SaveResult::kEntryChanged);
    open = std::move(sparse);
    openSource = 1;
}

void CChromiumCache::CheckRecords(const CChromiumCacheElement& element, const platform::HeldFolder& folder) {
    CChromiumBlockFiles::CFolderFiles files(folder);
    CChromiumBlockFiles walk(files);
    for (const StoredRecord& record : element.m_records) {
        if (walk.StillHolds(record)) continue;
        throw CCopyError(files.Failed() ? SaveResult::kCacheUnreadable : SaveResult::kEntryChanged);
    }
    if (element.m_records.empty()) throw CCopyError(SaveResult::kEntryChanged);
}

bool CChromiumCache::CopyEntry(const CCacheElement& base, const std::wstring& targetPath, bool failIfExists) {
    const auto* element = dynamic_cast<const CChromiumCacheElement*>(&base);
    if (!element) throw CError();
    std::optional<platform::TargetFile> target;
    CopyBody(*element, [&]() -> BodyOutput {
        target.emplace(targetPath);
        if (!target->IsOpen()) throw CError();
        return {[&](const unsigned char* bytes, std::size_t n) { return target->Write(bytes, n); },
                [&](std::uint64_t n) { return target->Skip(n); }};
    });
    if (!target || !target->Commit(failIfExists)) throw CError();
    return true;
}

std::optional<std::uint64_t> CChromiumCache::PartOffset(const CCacheElement& base) const {
    const auto* element = dynamic_cast<const CChromiumCacheElement*>(&base);
    if (!element || !element->m_partial || element->m_dataOutOfBounds || element->m_ranges.empty()) return std::nullopt;
    // Sorted by offset: one run when each range starts within what the
    // ones before it reach.
    std::uint64_t reach = element->m_ranges.front().offset;
    for (const Range& r : element->m_ranges) {
        if (r.offset > reach) return std::nullopt;
        reach = std::max(reach, r.offset + r.length);
    }
    return element->m_ranges.front().offset;
}

bool CChromiumCache::StreamData(const CCacheElement& base, const DataSink& sink) {
    const auto* element = dynamic_cast<const CChromiumCacheElement*>(&base);
    if (!element) return false;
    const bool partOnly = PartOffset(*element).has_value();
    // A hole inside the body (none in a whole entry) is handed on as zeros.
    std::unique_ptr<unsigned char[]> zeros;
    CopyBody(*element, [&]() -> BodyOutput {
        return {[&](const unsigned char* bytes, std::size_t n) {
                    if (!sink(bytes, n)) throw CCopyError(copy_cancel::Requested() ? SaveResult::kCancelled : SaveResult::kCopyFailed);
                    return true;
                },
                [&](std::uint64_t n) {
                    constexpr std::size_t kZeros = 64 * 1024;
                    if (!zeros) zeros = std::make_unique<unsigned char[]>(kZeros);
                    for (; n > 0;) {
                        const auto give = static_cast<std::size_t>(std::min<std::uint64_t>(n, kZeros));
                        if (!sink(zeros.get(), give)) throw CCopyError(SaveResult::kCopyFailed);
                        n -= give;
                    }
                    return true;
                }};
    }, partOnly);
    return true;
}

bool CChromiumCache::CanAppendData(const CCacheElement& base) const {
    const auto* element = dynamic_cast<const CChromiumCacheElement*>(&base);
    return element && !element->m_blockFile && !element->m_partial && !element->m_dataOutOfBounds &&
           element->m_bodySize <= kMaxBodySize && element->m_sourceNames.size() == 1 && element->m_ranges.size() == 1 &&
           element->m_ranges.front().offset == 0 && element->m_ranges.front().length == element->m_bodySize;
}

CCacheBrowser::DeferredCheck CChromiumCache::AppendData(const CCacheElement& base, platform::TargetFile& out,
                                                        const MovedBytes& moved) {
    if (!CanAppendData(base)) return {};
    const auto& element = static_cast<const CChromiumCacheElement&>(base);
    const platform::HeldFolder folder(element.m_folder.str());
    if (!folder.IsOpen()) throw CCopyError(SaveResult::kEntryChanged);
    std::vector<Range> ranges(element.m_ranges.begin(), element.m_ranges.end());
    platform::ReadOnlyFile file;
    std::uint32_t openSource = UINT32_MAX;
    std::optional<std::uint32_t> expectedCrc;
    RangeCrcs rangeCrcs;
    LocateNow(element, folder, ranges, file, openSource, expectedCrc, rangeCrcs);
    const Range& body = ranges.front();
    const std::uint64_t start = out.Position();
    static constexpr std::uint64_t kPart = 2u << 20;
    for (std::uint64_t at = 0; at < body.length; at += kPart) {
        const auto n = static_cast<std::size_t>(std::min(kPart, body.length - at));
        // A file that shrank since the scan fails the copy.
        if (!out.CopyFrom(file, body.fileOffset + at, n)) {
            if (file.ReadFailed()) SourceFailed(file);
            return {};
        }
        if (!moved(n)) return {};
    }
    // Without a checksum in the entry there is nothing more to check, as
    // when the body passes through this process.
    if (!expectedCrc) return [] { return true; };
    return [&out, start, length = body.length, expected = *expectedCrc] {
        thread_local std::vector<unsigned char> buffer;
        buffer.resize(static_cast<std::size_t>(std::min(kPart, length)));
        std::uint32_t crc = 0;
        for (std::uint64_t at = 0; at < length; at += kPart) {
            const auto n = static_cast<std::size_t>(std::min(kPart, length - at));
            if (!out.ReadBack(start + at, buffer.data(), n)) return false;
            crc = CChromiumSimpleIndex::Crc32(buffer.data(), n, crc);
        }
        return crc == expected;
    };
}

void CChromiumCache::CopyBody(const CChromiumCacheElement& source, const std::function<BodyOutput()>& open,
                              bool partOnly) const {
    const CChromiumCacheElement* element = &source;
    // Placed where the cache says, its bytes would make a file of more
    // zeros than any disk holds.
    if (element->m_dataOutOfBounds || element->m_bodySize > kMaxBodySize) throw CCopyError(SaveResult::kDataOutOfBounds);
    const platform::HeldFolder folder(element->m_folder.str());
    if (!folder.IsOpen()) throw CCopyError(SaveResult::kEntryChanged);

    // Where the bytes lie now, checked against what the scan saw. One
    // source is open at a time: a film in a thousand pieces needs no
    // thousand descriptors.
    std::vector<Range> ranges(element->m_ranges.begin(), element->m_ranges.end());
    platform::ReadOnlyFile file;
    std::uint32_t openSource = UINT32_MAX;
    std::optional<std::uint32_t> expectedCrc;
    RangeCrcs rangeCrcs;
    if (element->m_blockFile) CheckRecords(*element, folder);
    else LocateNow(*element, folder, ranges, file, openSource, expectedCrc, rangeCrcs);

    const BodyOutput target = open();
    // The target's bytes so far, as offsets of the body: a part starts
    // where its first range does.
    std::uint64_t written = partOnly && !ranges.empty() ? ranges.front().offset : 0;
    std::uint32_t crc = 0;
    std::vector<unsigned char> buffer(256 * 1024);
    for (const Range& r : ranges) {
        const std::uint64_t end = r.offset + r.length;  // bounded by kMaxBodySize
        if (end <= written) continue;  // wholly inside bytes already written
        // A gap is a hole, never written zeros.
        if (r.offset > written && !target.skip(r.offset - written)) throw CError();
        if (r.source != openSource) {
            if (r.source >= element->m_sourceNames.size()) throw CCopyError(SaveResult::kEntryChanged);
            file = platform::ReadOnlyFile();
            file = folder.OpenFile(element->m_sourceNames[r.source]);
            openSource = r.source;
            if (!file.IsOpen()) SourceFailed(file);
        }
        // A range of a sparse file copied whole is checked against the
        // CRC-32 its record keeps.
        const std::uint64_t from = written > r.offset ? written - r.offset : 0;
        std::optional<std::uint32_t> rangeCrc;
        if (from == 0 && !rangeCrcs.empty()) {
            const auto at = std::lower_bound(rangeCrcs.begin(), rangeCrcs.end(), std::make_pair(r.fileOffset, std::uint32_t{0}));
            if (at != rangeCrcs.end() && at->first == r.fileOffset) rangeCrc = at->second;
        }
        std::uint32_t crcOfRange = 0;
        for (std::uint64_t done = from; done < r.length;) {
            if (copy_cancel::Requested()) throw CCopyError(SaveResult::kCancelled);
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), r.length - done));
            // The bytes must all be there: a file that shrank since the scan
            // gives a failed save, not a file with invented zeros.
            if (!file.ReadAt(r.fileOffset + done, buffer.data(), n)) SourceFailed(file);
            if (expectedCrc) crc = CChromiumSimpleIndex::Crc32(buffer.data(), n, crc);
            if (rangeCrc) crcOfRange = CChromiumSimpleIndex::Crc32(buffer.data(), n, crcOfRange);
            if (!target.write(buffer.data(), n)) throw CError();
            done += n;
        }
        if (rangeCrc && crcOfRange != *rangeCrc) throw CCopyError(SaveResult::kEntryChanged);
        written = end;
    }
    if (!partOnly && element->m_bodySize > written && !target.skip(element->m_bodySize - written)) throw CError();
    // The browser's own checksum of the body, where it keeps one: bytes
    // rewritten during the copy do not pass.
    if (expectedCrc && crc != *expectedCrc) throw CCopyError(SaveResult::kEntryChanged);
    // A record rewritten while its bytes were copied.
    if (element->m_blockFile) CheckRecords(*element, folder);
}
