#include "caches/opera/OperaCache.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/ContentType.h"
#include "core/CopyCancel.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace {

// The file header of dcache4.url. Only the low-order byte of each size
// field is used; the two leading words carry nothing the reader needs.
struct IndexHeader {
    std::uint8_t word0[4];
    std::uint8_t word1[4];
    std::uint8_t tagSize[2];
    std::uint8_t lengthSize[2];
};
static_assert(sizeof(IndexHeader) == 12, "dcache4.url header is 12 bytes");

// Widest integer each sub-record value may carry.
constexpr std::size_t kTimeBytes = 8;
constexpr std::size_t kStatusBytes = 4;
constexpr std::size_t kSizeBytes = 8;  // entries of 4 GiB and more need more than four

// Every integer of the index is big-endian; this is the one place where
// that order is undone. count is at most 8.
std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// A tag with its most significant bit set is a flag: no length, no value.
bool IsFlag(std::uint64_t tag, unsigned tagSize) { return (tag >> (8 * tagSize - 1)) & 1; }

bool UsableFieldSizes(unsigned tagSize, unsigned lengthSize) {
    return tagSize >= 1 && tagSize <= COperaCache::kMaxFieldSize && lengthSize >= 1 &&
           lengthSize <= COperaCache::kMaxFieldSize;
}

bool IsAscii(std::string_view bytes) {
    unsigned char high = 0;
    for (char c : bytes) high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

template <class Char>
bool IsSeparatorOf(Char c) {
    return c == Char('/') || c == Char('\\');
}

// Whether a name from an index stays inside the cache folder by its
// spelling: not absolute, no drive, never climbing above its start.
template <class Char>
bool SafeRelative(std::basic_string_view<Char> name) {
    if (!name.empty() && IsSeparatorOf(name[0])) return false;    // absolute
    if (name.size() >= 2 && name[1] == Char(':')) return false;  // a Windows drive
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparatorOf(name[end])) ++end;
        const std::basic_string_view<Char> part = name.substr(start, end - start);
        const bool dot = part.size() == 1 && part[0] == Char('.');
        const bool dots = part.size() == 2 && part[0] == Char('.') && part[1] == Char('.');
        if (dots) {
            if (--depth < 0) return false;
        } else if (!part.empty() && !dot) {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// Text runs to its first NUL or to the end of its value.
std::string_view TextOf(const std::uint8_t* value, std::size_t length) {
    std::string_view text(reinterpret_cast<const char*>(value), length);
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// An integer value no wider than its field; false for a wider one.
bool UnsignedOf(const std::uint8_t* value, std::size_t length, std::size_t fieldBytes, std::uint64_t& out) {
    if (length > fieldBytes) return false;
    out = BigEndian(value, length);
    return true;
}

}  // namespace

// The index read front to back in large pieces, from a descriptor or from
// a stream, never past the size it had when opened: the records are parsed
// where they lie in the buffer.
class COperaCache::IndexBytes {
public:
    IndexBytes(int descriptor, std::FILE* stream, std::uint64_t size, std::vector<std::uint8_t>& buffer)
        : m_descriptor(descriptor), m_stream(stream), m_left(size), m_buffer(buffer) {
        // A small index needs no large buffer; a large one grows it to a
        // piece as it is read.
        if (m_buffer.size() < kFirstPiece) m_buffer.resize(kFirstPiece);
    }

    // The next count bytes, taken; null when fewer are left (the end of
    // the index, or a failed read).
    const std::uint8_t* Take(std::size_t count) {
        if (m_end - m_pos < count && !Fill(count)) return nullptr;
        const std::uint8_t* at = m_buffer.data() + m_pos;
        m_pos += count;
        return at;
    }
    // Steps over count bytes; false when fewer are left.
    bool Skip(std::uint64_t count) {
        const std::size_t buffered = m_end - m_pos;
        if (count <= buffered) {
            m_pos += static_cast<std::size_t>(count);
            return true;
        }
        count -= buffered;
        m_pos = m_end;
        if (count > m_left) return false;
        m_left -= count;
        m_offset += count;
        if (m_stream) {
            // Offsets beyond what the stream's position type holds lie past
            // any file.
            if (count > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(m_stream, static_cast<long>(count), SEEK_CUR) != 0)
                return false;
        }
        return true;
    }
    bool Failed() const { return m_failed; }

private:
    static constexpr std::size_t kFirstPiece = 4096;
    static constexpr std::size_t kPiece = 256 * 1024;

    bool Fill(std::size_t count) {
        // What is left of the buffer moves to its front; the rest is read.
        const std::size_t have = m_end - m_pos;
        if (have > 0 && m_pos > 0) std::memmove(m_buffer.data(), m_buffer.data() + m_pos, have);
        m_pos = 0;
        m_end = have;
        if (m_buffer.size() < count) m_buffer.resize(count);
        else if (m_buffer.size() < kPiece && m_left > m_buffer.size() - m_end) m_buffer.resize(std::min(kPiece, 2 * m_buffer.size()));
        while (m_end < count && m_left > 0) {
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size() - m_end, m_left));
            long long got;
            if (m_stream) {
                got = static_cast<long long>(std::fread(m_buffer.data() + m_end, 1, room, m_stream));
                if (got == 0 && std::ferror(m_stream)) m_failed = true;
            } else {
                got = platform::ReadAt(m_descriptor, m_offset, m_buffer.data() + m_end, room, m_offset + room);
                if (got < 0) m_failed = true;
            }
            // 0: the file ends sooner than it did (it shrank): what was read
            // is all there is.
            if (got <= 0) {
                m_left = 0;
                break;
            }
            m_end += static_cast<std::size_t>(got);
            m_offset += static_cast<std::uint64_t>(got);
            m_left -= static_cast<std::uint64_t>(got);
        }
        return m_end >= count;
    }

    int m_descriptor;
    std::FILE* m_stream;
    std::uint64_t m_left;        // bytes of the index not yet read
    std::uint64_t m_offset = 0;  // of the next byte to read
    std::vector<std::uint8_t>& m_buffer;
    std::size_t m_pos = 0, m_end = 0;  // the bytes read and not yet taken
    bool m_failed = false;
};


COperaCache::~COperaCache() = default;

std::wstring COperaCache::FindDefaultCacheFolder() {
    const std::wstring home = platform::HomeFolder();
    if (home.empty()) return {};
    const std::wstring folder = home + L"/.opera/cache";
    return platform::IsDirectory(folder) ? folder : std::wstring();
}

bool COperaCache::IsSafeRelativeName(const std::wstring& name) { return SafeRelative(std::wstring_view(name)); }

std::wstring COperaCache::GetLocalPath(const CCacheElement& element) const {
    // The index is input like any other: a name that leaves the cache folder
    // must not let a preview or a copy reach the user's other files.
    if (!IsSafeRelativeName(element.m_localFile)) return {};
    std::wstring path = m_cacheFolder + platform::kPathSeparator + element.m_localFile;
    for (std::size_t i = m_cacheFolder.size() + 1; i < path.size(); ++i) {
        if (path[i] == L'\\') path[i] = platform::kPathSeparator;
    }
    return path;
}

CCacheBrowser::StoredPath COperaCache::StoredLocalPath(const CCacheElement& element) const {
    // As GetLocalPath has it: only a safe name, its backslashes separators.
    if (!element.m_localFile.IsAscii() || !SafeRelative(element.m_localFile.Ascii())) return {};
    return {m_cacheFolder, &element.m_localFile, true};
}

void COperaCache::Open() {
    if (m_cacheFolder.empty()) m_cacheFolder = FindDefaultCacheFolder();
}

void COperaCache::ReadEntries() {
    try {
        ReadIndex();
    } catch (const CError&) {
        // A missing or unreadable index means an Opera scan that finds
        // nothing; whatever was read before the failure stays listed.
        m_unreadable = true;
    }
}

bool COperaCache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    if (copy_cancel::Requested()) throw CError();  // called off before it began
    // Checked again now: a name may have become a link since the scan.
    const std::wstring source = GetLocalPath(element);
    if (source.empty() || !StaysInCache(source) || !platform::CopyFile(source, targetPath, failIfExists)) throw CError();
    return true;
}

bool COperaCache::NameStaysInside(const std::wstring& name) {
    if (!m_names || m_names->Folder() != m_cacheFolder) m_names.emplace(m_cacheFolder);
    std::wstring relative = name;
    for (wchar_t& c : relative) {
        if (c == L'\\') c = platform::kPathSeparator;
    }
    return m_names->Find(relative).inside;
}

bool COperaCache::AsciiNameStaysInside(std::string_view name) {
    if (!m_names || m_names->Folder() != m_cacheFolder) m_names.emplace(m_cacheFolder);
    // ASCII is its own file-system spelling.
    m_nameScratch.assign(name);
    for (char& c : m_nameScratch) {
        if (c == '\\') c = '/';
    }
    return m_names->FindNative(m_nameScratch).inside;
}

void COperaCache::ReadIndex() {
    // Without a folder the index path would be taken from the root.
    if (m_cacheFolder.empty()) throw CError();
    // Only a regular file is read, and no further than it was long when
    // opened: a FIFO or a device under the index's name must not hang a scan.
    const platform::RegularFile file =
        platform::OpenRegularFile(m_cacheFolder + platform::kPathSeparator + kIndexFileName, platform::LinkPolicy::kRefuse);
    if (file.descriptor < 0) throw CError();
    IndexBytes bytes(file.descriptor, nullptr, file.size, m_buffer);
    ReadRecords(bytes);
    platform::CloseDescriptor(file.descriptor);
    if (bytes.Failed()) throw CError();
}

void COperaCache::ReadIndexFrom(std::FILE* file, std::uint64_t size) {
    IndexBytes bytes(-1, file, size, m_buffer);
    ReadRecords(bytes);
}

void COperaCache::ReadRecords(IndexBytes& bytes) {
    const std::uint8_t* header = bytes.Take(sizeof(IndexHeader));
    if (!header) return;  // shorter than a header: no records
    const unsigned tagSize = header[offsetof(IndexHeader, tagSize) + 1];
    const unsigned lengthSize = header[offsetof(IndexHeader, lengthSize) + 1];
    // Zero-width tags would never reach the end of the file, and wider
    // fields than four bytes state lengths no record of this cache has.
    if (!UsableFieldSizes(tagSize, lengthSize)) return;

    // Conversions depend on the locale, which may change between scans;
    // the cache's files change too.
    m_mimeTypes.Clear();
    m_names.reset();
    for (;;) {
        const std::uint8_t* field = bytes.Take(tagSize);
        if (!field) break;
        const std::uint64_t tag = BigEndian(field, tagSize);
        if (IsFlag(tag, tagSize)) continue;
        if (!(field = bytes.Take(lengthSize))) break;
        const std::uint64_t length = BigEndian(field, lengthSize);

        if (tag != kTagUrlRecord || length > kMaxRecordLength) {
            // Not a record the reader uses (or one longer than any it takes):
            // step over its payload. A payload that runs past the end of the
            // file leaves nothing more to read.
            if (!bytes.Skip(length)) break;
            continue;
        }
        // A record cut short by the end of the file (an index being written)
        // is dropped rather than listed half read.
        const std::uint8_t* payload = bytes.Take(static_cast<std::size_t>(length));
        if (!payload) break;
        ReadUrlRecord(payload, static_cast<std::size_t>(length), tagSize, lengthSize);
    }
}

void COperaCache::ReadUrlRecord(const std::uint8_t* payload, std::size_t length, unsigned tagSize,
                                unsigned lengthSize) {
    if (!payload || length == 0 || !UsableFieldSizes(tagSize, lengthSize)) return;

    // Values point into the payload until the record has proved well formed;
    // only then is an element built, from this record's bytes alone.
    std::string_view url, mimeType, fileName;
    bool haveMimeType = false;
    std::uint64_t time = 0, status = 0, size = 0;

    std::size_t pos = 0;
    while (pos < length) {
        // A record whose sub-records do not fit it exactly is corrupt: it is
        // skipped as a whole.
        if (length - pos < tagSize) return;
        const std::uint64_t tag = BigEndian(payload + pos, tagSize);
        pos += tagSize;
        if (IsFlag(tag, tagSize)) continue;
        if (length - pos < lengthSize) return;
        const std::uint64_t valueLength = BigEndian(payload + pos, lengthSize);
        pos += lengthSize;
        if (valueLength > length - pos) return;
        const std::uint8_t* value = payload + pos;
        const auto n = static_cast<std::size_t>(valueLength);
        pos += n;

        switch (tag) {
        case kTagUrl: url = TextOf(value, n); break;
        case kTagTime:
            if (!UnsignedOf(value, n, kTimeBytes, time)) return;
            break;
        case kTagStatus:
            if (!UnsignedOf(value, n, kStatusBytes, status)) return;
            break;
        case kTagSize:
            if (!UnsignedOf(value, n, kSizeBytes, size)) return;
            break;
        case kTagMimeType:
            mimeType = TextOf(value, n);
            haveMimeType = true;
            break;
        case kTagFileName: fileName = TextOf(value, n); break;
        default: break;  // other sub-records carry nothing the reader lists
        }
    }
    if (status != kStatusLoaded) return;

    // Names are nearly always ASCII, which is checked as it is; any other
    // name is checked as the wide text the entry keeps.
    CEntryText localFile;
    if (IsAscii(fileName)) {
        if (!SafeRelative(fileName) || !AsciiNameStaysInside(fileName)) return;
        localFile = CEntryText::AnsiInArena(m_arena, fileName);
    } else {
        const std::wstring wide = platform::AnsiToWide(fileName);
        if (!IsSafeRelativeName(wide) || !NameStaysInside(wide)) return;
        localFile = CEntryText::InArena(m_arena, wide);
    }
    auto element = NewEntry<CCacheElement>();
    element->m_localFile = std::move(localFile);
    element->m_url = CEntryText::AnsiInArena(m_arena, url);
    element->m_time = static_cast<std::int64_t>(time);
    element->m_size = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
    if (haveMimeType) {
        m_mimeTypes.Apply(mimeType, *element);
    }
    m_entries.push_back(std::move(element));
}
