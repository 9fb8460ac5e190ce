/*
 * Lists the entries of a WebKit disk cache and copies their bodies out. ReadEntries resolves the
 * cache folder and reads the "Version N" folder whose number is CWebKitRecord::kVersion. It walks
 * each partition's Resource folder, decodes each record's metadata and head, and checks the head
 * against its salted digest. It then finds the body inline in the record or in a blob file and
 * appends an element. Problems are gathered as notes, one per reason with a count. The scan leaves
 * the resolved folder (m_folder, m_folderFrom) and the salt in place, and later path lookups and
 * CopyEntry rely on them. CopyEntry re-reads the record to prove it unchanged, then copies the
 * body while checking its digest.
 */
#include "caches/webkit/WebKitCache.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "caches/HttpResponseHead.h"
#include "core/CopyCancel.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Sha1Digest.h"
#include "platform/TargetFile.h"

namespace {

constexpr const wchar_t* kVersionPrefix = L"Version ";
constexpr const wchar_t* kRecords = L"Records";
constexpr const wchar_t* kBlobs = L"Blobs";
constexpr const wchar_t* kSalt = L"salt";
constexpr const wchar_t* kResource = L"Resource";
constexpr const wchar_t* kBlobSuffix = L"-blob";
// The salt file must hold exactly this many bytes; any other size leaves the salt empty and
// digests unchecked.
constexpr std::size_t kSaltSize = 8;
// One read from a record's start takes its metadata whole unless its URL is
// very long; then a second read takes up to the largest metadata there is.
constexpr std::size_t kFirstRead = 64 * 1024;

// For example 16 gives "Version 16".
std::wstring VersionName(std::uint32_t version) { return kVersionPrefix + std::to_wstring(version); }

// "Version N" with N a decimal number; false for anything else.
bool ParseVersionName(const std::wstring& name, std::uint32_t& version) {
    const std::wstring prefix = kVersionPrefix;
    // At most nine digits, so the value cannot overflow 32 bits (999999999 is below 4294967295);
    // "Version " with no digits fails the first test.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    version = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return false;
        version = version * 10 + static_cast<std::uint32_t>(name[i] - L'0');
    }
    return true;
}

// Partition, record and blob names are accepted only when ParseHexName reads them as a digest.
bool IsDigestName(const std::wstring& name) {
    CWebKitRecord::Digest digest;
    return CWebKitRecord::ParseHexName(name, digest);
}

// Sizes above INT64_MAX become INT64_MAX instead of turning negative in the signed fields.
std::int64_t Clamp64(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// Seconds since 1970 of WebKit's time stamp, which is a double.
std::int64_t TimeOf(double seconds) {
    // Written as !(seconds > 0) so that NaN, which fails every comparison, lands here too;
    // 253402300800 is the first second of the year 10000, and fractions of a second are dropped.
    if (!(seconds > 0) || seconds > 253402300800.0) return 0;  // NaN, before 1970, after the year 9999
    return static_cast<std::int64_t>(seconds);
}

// Opens a file of the cache by its path relative to folder, every folder on
// the way and the file itself refused when it is a symbolic link.
platform::ReadOnlyFile OpenRelative(const std::wstring& folder, const std::wstring& relative) {
    // Each folder part is opened through the one held before it, so the path is never resolved as
    // a whole; an empty, "." or ".." part (as in "a//b" or "../x") yields a file that is not open.
    platform::HeldFolder held(folder);
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = relative.find(platform::kPathSeparator, from);
        if (slash == std::wstring::npos) break;
        const std::wstring part = relative.substr(from, slash - from);
        if (part.empty() || part == L"." || part == L"..") return {};
        held = held.Subfolder(part);
        from = slash + 1;
    }
    const std::wstring name = relative.substr(from);
    if (name.empty() || name == L"." || name == L"..") return {};
    return held.OpenFile(name);
}

// A record's metadata read from its start: a second, longer read when the
// first was too short for it.
CWebKitRecord::Result ReadMetadata(const platform::ReadOnlyFile& file, CWebKitRecord& record) {
    // The first read takes min(file size, 64 KiB), so a short record is read whole at once.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), kFirstRead)));
    if (!file.ReadAt(0, bytes.data(), bytes.size())) return CWebKitRecord::Result::kTruncated;
    CWebKitRecord::Result result = record.DecodeMetadata(bytes.data(), bytes.size());
    // A retry happens only when decoding ran out of bytes and the file holds more than were read;
    // metadata longer than kMaxMetadataSize still ends as kTruncated.
    if (result == CWebKitRecord::Result::kTruncated && file.Size() > bytes.size()) {
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), CWebKitRecord::kMaxMetadataSize)));
        if (!file.ReadAt(0, bytes.data(), bytes.size())) return CWebKitRecord::Result::kTruncated;
        result = record.DecodeMetadata(bytes.data(), bytes.size());
    }
    return result;
}

// The text returned here is also AddNote's grouping key, so each reason is listed once with its
// count.
const char* ReasonOf(CWebKitRecord::Result result) {
    switch (result) {
    case CWebKitRecord::Result::kTruncated: return "records cut short (the browser may have been writing them); left out";
    case CWebKitRecord::Result::kSpoilt: return "records whose checksum does not match or that are not records; left out";
    case CWebKitRecord::Result::kUnknownVersion: return "records of another storage version; left out";
    case CWebKitRecord::Result::kAbsurdSize: return "records stating a size larger than any record or file; left out";
    case CWebKitRecord::Result::kOk: break;
    }
    return "records that could not be read; left out";
}

}  // namespace

CWebKitCache::~CWebKitCache() = default;

ContentType CWebKitCache::ClassifyMimeType(std::string_view bytes, const std::wstring&) {
    // Media types are case-insensitive; the type rules are written in lower case.
    std::string lower(bytes);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ContentTypeFromStringA(lower);
}

std::wstring CWebKitCache::DefaultCacheFolder() {
    const std::wstring cache = platform::LocalAppDataFolder(false);
    if (cache.empty()) return {};
    return cache + L"/epiphany/WebKitCache";
}

// Any subfolder named "Version N" counts, whatever its number.
bool CWebKitCache::IsCacheFolder(const std::wstring& folder) {
    for (const platform::FolderEntry& entry : platform::ListFolder(folder)) {
        std::uint32_t version = 0;
        if (entry.isDirectory && ParseVersionName(entry.name, version)) return true;
    }
    return false;
}

// The checks run in order: the folder itself when it holds a version folder, then its WebKitCache
// subfolder, then the parent of a "Version N" folder, and otherwise the trimmed folder as given.
// For example "/x/WebKitCache/Version 16/" is trimmed, and if it holds no version folder and no
// WebKitCache subfolder, it resolves to "/x/WebKitCache". The size > 1 test keeps a lone "/", and
// slash > 0 keeps "/Version 3" from resolving to an empty path.
std::wstring CWebKitCache::ResolveCacheFolder(const std::wstring& folder) {
    std::wstring trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == platform::kPathSeparator) trimmed.pop_back();
    if (IsCacheFolder(trimmed)) return trimmed;
    const std::wstring inner = trimmed + L"/WebKitCache";
    if (platform::IsDirectory(inner)) return inner;
    // A "Version N" folder: its cache is the folder above.
    const std::size_t slash = trimmed.rfind(platform::kPathSeparator);
    std::uint32_t version = 0;
    if (slash != std::wstring::npos && slash > 0 && ParseVersionName(trimmed.substr(slash + 1), version))
        return trimmed.substr(0, slash);
    return trimmed;
}

std::wstring CWebKitCache::CacheFolderInUse() const {
    // Found again only when the cache folder was changed since the scan.
    if (!m_folder.empty() && m_folderFrom == m_cacheFolder) return m_folder;
    return m_cacheFolder.empty() ? DefaultCacheFolder() : ResolveCacheFolder(m_cacheFolder);
}

bool CWebKitCache::NeedsExtraction(const CCacheElement& element) const {
    // A blob is the body as it was sent; an inline body shares its record.
    const auto* entry = dynamic_cast<const CWebKitCacheElement*>(&element);
    // An element of another kind is treated as needing extraction.
    return !entry || entry->m_bodyInline;
}

std::wstring CWebKitCache::GetLocalPath(const CCacheElement& element) const {
    // The relative name is joined as stored; each one was built by ReadRecord from names it had
    // opened.
    return CacheFolderInUse() + platform::kPathSeparator + element.m_localFile;
}

CCacheBrowser::StoredPath CWebKitCache::StoredLocalPath(const CCacheElement& element) const {
    // Empty before any scan, or when the cache folder was changed after the scan.
    if (m_folder.empty() || m_folderFrom != m_cacheFolder) return {};
    return {m_folder, &element.m_localFile, false};
}

void CWebKitCache::AddNote(const std::string& reason, const std::wstring& path) {
    // A linear search by reason: the first path stays as the example, and each later one only
    // raises the count.
    for (Note& note : m_notes) {
        if (note.reason == reason) {
            ++note.count;
            return;
        }
    }
    m_notes.push_back({reason, path, 1});
}

std::vector<std::wstring> CWebKitCache::Notes() const {
    std::vector<std::wstring> lines;
    for (const Note& note : m_notes) {
        // Each byte of the reason is widened to one wide character, giving "path: reason (N in
        // all)".
        std::wstring line = note.first + L": " + std::wstring(note.reason.begin(), note.reason.end());
        if (note.count > 1) line += L" (" + std::to_wstring(note.count) + L" in all)";
        lines.push_back(std::move(line));
    }
    return lines;
}

void CWebKitCache::ReadEntries() {
    m_notes.clear();
    m_salt.clear();
    m_mimeTypes.Clear();  // conversions depend on the locale, which may change between scans
    // m_folderFrom is recorded even when no folder is found, so CacheFolderInUse does not retry
    // until the setting changes.
    m_folder = m_cacheFolder.empty() ? DefaultCacheFolder() : ResolveCacheFolder(m_cacheFolder);
    m_folderFrom = m_cacheFolder;
    if (m_folder.empty()) return;
    const platform::HeldFolder cache(m_folder);
    // A folder that cannot be opened marks the cache unreadable only when it was named or exists;
    // a missing default folder is no cache at all.
    if (!cache.IsOpen()) {
        // Named, or there and refused: a cache that could not be read, not
        // an empty one. A default folder that does not exist is no cache.
        if (!m_cacheFolder.empty() || platform::PathExists(m_folder)) {
            m_unreadable = true;
            AddNote("the cache folder could not be opened", m_folder);
        }
        return;
    }
    std::vector<std::wstring> known, unknown;
    // Only names parsing to exactly kVersion are read; the others are noted in sorted order so the
    // notes do not depend on listing order.
    for (const platform::FolderEntry& entry : platform::ListFolder(m_folder)) {
        std::uint32_t version = 0;
        if (!ParseVersionName(entry.name, version)) continue;
        (version == CWebKitRecord::kVersion ? known : unknown).push_back(entry.name);
    }
    std::sort(unknown.begin(), unknown.end());
    for (const std::wstring& name : unknown) {
        AddNote("a storage version this reader does not know (it reads " + platform::NativePath(VersionName(CWebKitRecord::kVersion)) +
                    "); not read",
                m_folder + platform::kPathSeparator + name);
    }
    // Nothing read of a cache that is there: the list would pass for an
    // empty cache.
    if (known.empty()) {
        if (!unknown.empty()) m_unreadable = true;
        return;
    }
    // Several spellings can parse to the same number (such as "Version 016"); only the first one
    // listed is read.
    ReadVersion(cache, known.front());
    // The entries are sorted by relative file name, so the list does not follow the file system's
    // listing order.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const auto& a, const auto& b) { return a->m_localFile < b->m_localFile; });
}

void CWebKitCache::ReadVersion(const platform::HeldFolder& cache, const std::wstring& versionName) {
    const std::wstring versionPath = m_folder + platform::kPathSeparator + versionName;
    const platform::HeldFolder version = cache.Subfolder(versionName);
    if (!version.IsOpen()) {
        m_unreadable = true;
        AddNote("the version folder could not be opened (or is a link)", versionPath);
        return;
    }
    {
        // When this fails, m_salt stays empty (it was cleared by ReadEntries), and both the head
        // check here and the body check in CopyEntry are skipped.
        const platform::ReadOnlyFile salt = version.OpenFile(kSalt);
        std::string bytes(kSaltSize, '\0');
        if (salt.IsOpen() && salt.Size() == kSaltSize && salt.ReadAt(0, bytes.data(), bytes.size())) {
            m_salt = bytes;
        } else {
            AddNote("no salt file of 8 bytes: the stored digests of heads and bodies cannot be checked",
                    versionPath + platform::kPathSeparator + kSalt);
        }
    }
    const platform::HeldFolder records = version.Subfolder(kRecords);
    // Blobs may be missing; bodies that need it then fail to open and are noted one by one.
    const platform::HeldFolder blobs = version.Subfolder(kBlobs);
    const std::wstring recordsPath = versionPath + platform::kPathSeparator + kRecords;
    if (!records.IsOpen()) {
        // A version without a Records entry is simply empty; one that is there but refused or is a
        // link makes the cache unreadable.
        if (version.Has(kRecords)) {
            m_unreadable = true;
            AddNote("the records folder could not be opened (or is a link)", recordsPath);
        }
        return;
    }
    std::vector<std::wstring> partitions;
    for (const platform::FolderEntry& entry : platform::ListFolder(recordsPath)) {
        if (IsDigestName(entry.name)) partitions.push_back(entry.name);
    }
    // Partitions are sorted so that the scan order is stable from run to run.
    std::sort(partitions.begin(), partitions.end());
    for (const std::wstring& partition : partitions) {
        const std::wstring partitionPath = recordsPath + platform::kPathSeparator + partition;
        const platform::HeldFolder held = records.Subfolder(partition);
        const platform::HeldFolder resource = held.Subfolder(kResource);
        if (!resource.IsOpen()) {
            // Partitions without responses (only lists of subresources) are
            // common; a link or a refused folder is noted.
            if (!held.IsOpen() || held.Has(kResource))
                AddNote("a partition or resource folder that is a link, not a folder, or could not be opened; left out",
                        held.IsOpen() ? partitionPath + platform::kPathSeparator + kResource : partitionPath);
            continue;
        }
        bool listingFailed = false;
        const std::vector<std::wstring> names = resource.ListFiles(&listingFailed);
        // A failed listing still lets the names it returned be read.
        if (listingFailed) m_unreadable = true;
        // The listing leaves out what it can tell is no regular file; a
        // record's name on a FIFO, a device or a link is noted all the same.
        {
            // Names in the full listing but missing from the regular-file listing are the entries
            // that are not regular files.
            const std::unordered_set<std::wstring> files(names.begin(), names.end());
            const std::wstring resourcePath = partitionPath + platform::kPathSeparator + kResource;
            for (const platform::FolderEntry& entry : platform::ListFolder(resourcePath)) {
                if (!files.count(entry.name) && IsDigestName(entry.name))
                    AddNote("records that are links, FIFOs, devices or folders, not files; left out",
                            resourcePath + platform::kPathSeparator + entry.name);
            }
        }
        std::unordered_set<std::wstring> blobLinks;
        for (const std::wstring& name : names) {
            // A blob link is a record's name followed by "-blob" from position 40; the set keeps
            // the part before the suffix, which is the record's name.
            if (name.size() > 40 && name.compare(40, std::wstring::npos, kBlobSuffix) == 0) blobLinks.insert(name.substr(0, 40));
        }
        // For example "Version 16/Records/<partition>/Resource", joined with the platform
        // separator.
        const std::wstring relativeFolder = versionName + platform::kPathSeparator + kRecords + platform::kPathSeparator +
                                            partition + platform::kPathSeparator + kResource;
        for (const std::wstring& name : names) {
            // Blob links and any other names that are not digests are not records.
            if (!IsDigestName(name)) continue;
            ReadRecord(resource, blobs, relativeFolder, name, blobLinks.count(name) > 0);
        }
    }
}

void CWebKitCache::ReadRecord(const platform::HeldFolder& resource, const platform::HeldFolder& blobs,
                              const std::wstring& relativeFolder, const std::wstring& name, bool hasBlobLink) {
    const std::wstring relativeRecord = relativeFolder + platform::kPathSeparator + name;
    const std::wstring recordPath = m_folder + platform::kPathSeparator + relativeRecord;
    const platform::ReadOnlyFile file = resource.OpenFile(name);
    if (!file.IsOpen()) {
        // A file gone since the listing is skipped silently, a refused one marks the cache
        // unreadable, and a file that is not regular is noted.
        if (file.Error() == platform::OpenError::kUnreadable) m_unreadable = true;
        else if (file.Error() == platform::OpenError::kNotRegular)
            AddNote("records that are links, FIFOs, devices or folders, not files; left out", recordPath);
        return;
    }
    CWebKitRecord record;
    CWebKitRecord::Result result = ReadMetadata(file, record);
    // An I/O failure marks the cache unreadable instead of being reported as a short record.
    if (file.ReadFailed()) {
        m_unreadable = true;
        return;
    }
    if (result != CWebKitRecord::Result::kOk) return AddNote(ReasonOf(result), recordPath);
    // Another key's record under this name is no record WebKit would use.
    if (CWebKitRecord::HexName(record.keyHash) != name) return AddNote(ReasonOf(CWebKitRecord::Result::kSpoilt), recordPath);

    // The head lies after the metadata, and an inline body after the head,
    // to the end of the file.
    const std::uint64_t size = file.Size();
    // The offset is checked first so the subtraction cannot wrap: with size 100, offset 90 and
    // headerSize 20, 20 > 10 and the record is noted.
    if (record.headerOffset > size || record.headerSize > size - record.headerOffset)
        return AddNote("records whose head reaches past the end of their file (cut short, or a false size); left out",
                       recordPath);
    std::vector<unsigned char> header(static_cast<std::size_t>(record.headerSize));
    if (!file.ReadAt(record.headerOffset, header.data(), header.size())) {
        if (file.ReadFailed()) m_unreadable = true;
        return AddNote(ReasonOf(CWebKitRecord::Result::kTruncated), recordPath);
    }
    // With a salt, the salted digest of the head must equal the one stored in the metadata.
    if (!m_salt.empty() && CWebKitRecord::SaltedDigest(m_salt, header.data(), header.size()) != record.headerHash)
        return AddNote(ReasonOf(CWebKitRecord::Result::kSpoilt), recordPath);
    result = record.DecodeHeader(header.data(), header.size());
    if (result != CWebKitRecord::Result::kOk) return AddNote(ReasonOf(result), recordPath);

    const HttpResponseHead head = HttpResponseHead::Parse(record.head);
    // Redirects and error pages hold no media, whatever their URL says; an
    // empty body has nothing to recover.
    if (record.status != 0 && (record.status < 200 || record.status > 299)) return;
    if (record.bodySize == 0) return;

    std::wstring localFile;
    std::uint64_t bodyOffset = 0;
    // The inline body's offset is kept so that CopyEntry can check it and read from it.
    if (record.bodyInline) {
        const std::uint64_t at = record.BodyOffset();
        if (at > size || record.bodySize > size - at)
            return AddNote(record.bodySize > size ? "records stating a body larger than their file; left out"
                                                  : ReasonOf(CWebKitRecord::Result::kTruncated),
                           recordPath);
        localFile = relativeRecord;
        bodyOffset = at;
    } else {
        // The body is the record's blob link, else (the link lost) the blob
        // the body's digest names. Neither is followed when it is a link.
        const std::wstring blobName = CWebKitRecord::HexName(record.bodyHash);
        platform::ReadOnlyFile blob;
        // Has also finds a "-blob" name that the listing left out as not a regular file, so
        // OpenFile then fails and is noted rather than falling back to the digest-named blob.
        if (hasBlobLink || resource.Has(name + kBlobSuffix)) {
            blob = resource.OpenFile(name + kBlobSuffix);
            localFile = relativeRecord + kBlobSuffix;
        } else {
            blob = blobs.OpenFile(blobName);
            // The first part of relativeFolder is the version folder, giving for example "Version
            // 16/Blobs/<digest hex>".
            localFile = relativeFolder.substr(0, relativeFolder.find(platform::kPathSeparator)) + platform::kPathSeparator +
                        kBlobs + platform::kPathSeparator + blobName;
        }
        const std::wstring blobPath = m_folder + platform::kPathSeparator + localFile;
        if (!blob.IsOpen()) {
            if (blob.Error() == platform::OpenError::kUnreadable) m_unreadable = true;
            else if (blob.Error() == platform::OpenError::kNotRegular)
                AddNote("bodies whose file is a link (which may lead out of the cache), a FIFO, a device or a folder; left out",
                        blobPath);
            else AddNote("records whose body file is missing; left out", blobPath);
            return;
        }
        // The blob must be exactly bodySize bytes long.
        if (blob.Size() != record.bodySize)
            return AddNote("bodies whose file is not of the size their record states; left out", blobPath);
    }

    auto element = NewEntry<CWebKitCacheElement>();
    element->m_localFile = CEntryText::InArena(m_arena, localFile);
    element->m_recordFile = CEntryText::InArena(m_arena, relativeRecord);
    // The identifier is used when present, otherwise the URL.
    element->m_url = CEntryText::InArena(m_arena, record.identifier.empty() ? record.url : record.identifier);
    element->m_bodyHash = record.bodyHash;
    element->m_bodyOffset = bodyOffset;
    element->m_bodyInline = record.bodyInline;
    element->m_size = Clamp64(record.bodySize);
    element->m_time = TimeOf(record.timeStamp);
    // The MIME type WebKit took for the response, else the head's.
    if (!record.mimeType.empty()) m_mimeTypes.Apply(record.mimeType, *element);
    else if (head.hasContentType) m_mimeTypes.Apply(head.contentType, *element);

    // Whole unless the head says there is more than what is stored.
    const std::uint64_t stored = record.bodySize;
    if (head.status == 206) {
        // A 206 response is whole only when it covers from 0 to total - 1 and all of it is stored:
        // "0-999/1000" with 1000 bytes stored is whole, while "0-499/1000" is partial with a total
        // of 1000.
        const bool whole = head.rangeFirst == 0u && head.rangeTotal && *head.rangeLast + 1 == *head.rangeTotal &&
                           stored == *head.rangeTotal;
        if (!whole) {
            element->m_partial = true;
            if (head.rangeTotal) element->m_totalSize = Clamp64(*head.rangeTotal);
        }
    } else if (head.contentLength && stored < *head.contentLength) {
        element->m_partial = true;
        element->m_totalSize = Clamp64(*head.contentLength);
    }
    m_entries.push_back(std::move(element));
}

bool CWebKitCache::CopyEntry(const CCacheElement& base, const std::wstring& targetPath, bool failIfExists) {
    const auto* element = dynamic_cast<const CWebKitCacheElement*>(&base);
    // Only elements this reader built can be copied.
    if (!element) throw CError();
    const std::wstring folder = CacheFolderInUse();

    // The record must still be the one the scan read: the same body, in
    // the same place.
    {
        // The record is reopened without following links; a missing record means the entry
        // changed, and a refused one means the cache is unreadable.
        const platform::ReadOnlyFile recordFile = OpenRelative(folder, element->m_recordFile);
        if (!recordFile.IsOpen()) {
            throw CCopyError(recordFile.Error() == platform::OpenError::kUnreadable ? SaveResult::kCacheUnreadable
                                                                                     : SaveResult::kEntryChanged);
        }
        CWebKitRecord record;
        const CWebKitRecord::Result result = ReadMetadata(recordFile, record);
        if (recordFile.ReadFailed()) throw CCopyError(SaveResult::kCacheUnreadable);
        // Any difference in body digest, size, inline flag or inline offset means the record is
        // not the one listed.
        if (result != CWebKitRecord::Result::kOk || record.bodyHash != element->m_bodyHash ||
            record.bodySize != static_cast<std::uint64_t>(element->m_size) || record.bodyInline != element->m_bodyInline ||
            (record.bodyInline && record.BodyOffset() != element->m_bodyOffset))
            throw CCopyError(SaveResult::kEntryChanged);
    }
    const platform::ReadOnlyFile source = OpenRelative(folder, element->m_localFile);
    if (!source.IsOpen()) {
        throw CCopyError(source.Error() == platform::OpenError::kUnreadable ? SaveResult::kCacheUnreadable
                                                                           : SaveResult::kEntryChanged);
    }
    const auto size = static_cast<std::uint64_t>(element->m_size);
    // Written so that no addition can wrap; a source now too short for offset plus size counts as
    // a changed entry.
    if (element->m_bodyOffset > source.Size() || size > source.Size() - element->m_bodyOffset)
        throw CCopyError(SaveResult::kEntryChanged);

    platform::TargetFile target(targetPath);
    // Failures on the target side throw a plain CError, and failures on the source side throw a
    // CCopyError with a reason.
    if (!target.IsOpen()) throw CError();
    // The body's digest, where the salt is known, tells that the bytes
    // copied are the ones the browser stored.
    platform::Sha1Digest sha;
    const bool check = !m_salt.empty();
    // The digest covers the salt and then the body, in that order, which is how it is compared
    // with the stored body hash.
    if (check) sha.Add(m_salt.data(), m_salt.size());
    std::vector<unsigned char> buffer(64 * 1024);
    for (std::uint64_t done = 0; done < size;) {
        // Cancellation is checked before each piece of at most 64 KiB.
        if (copy_cancel::Requested()) throw CCopyError(SaveResult::kCancelled);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        if (!source.ReadAt(element->m_bodyOffset + done, buffer.data(), n))
            throw CCopyError(source.ReadFailed() ? SaveResult::kCacheUnreadable : SaveResult::kEntryChanged);
        if (check) sha.Add(buffer.data(), n);
        if (!target.Write(buffer.data(), n)) throw CError();
        done += n;
    }
    // Commit is reached only after the copied bytes matched the stored digest.
    if (check && sha.Finish() != element->m_bodyHash) throw CCopyError(SaveResult::kEntryChanged);
    if (!target.Commit(failIfExists)) throw CError();
    return true;
}
