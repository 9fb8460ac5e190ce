#pragma once
// The URL cache enumeration of Internet Explorer and Maxthon. Linux has no
// system service for that cache, so these calls read the cache's own index
// file (index.dat) and answer the way the system's FindFirstUrlCacheEntryW,
// FindNextUrlCacheEntryW and FindCloseUrlCache answer: one record per call,
// laid out inside the caller's byte buffer together with its strings, and
// "insufficient buffer" with the needed size when it does not fit.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Answers of GetUrlCacheLastError().
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;        // no index file
inline constexpr std::uint32_t kErrorAccessDenied = 5;        // an index that cannot be read
inline constexpr std::uint32_t kErrorInvalidData = 13;        // not an index file we know
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;

// Entry type flags of records that are not downloaded content.
inline constexpr std::uint32_t kCookieCacheEntry = 0x00100000;
inline constexpr std::uint32_t kUrlHistoryCacheEntry = 0x00200000;

// 100-nanosecond ticks since 1601-01-01 00:00 UTC; 0 means "no time".
struct FileTime {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

// A calendar date and time, as the system's SYSTEMTIME holds it.
struct SystemTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;  // 1-12
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

// One cache record as the enumeration hands it out. It always lies at the
// start of the caller's buffer; its string pointers point further into the
// same buffer (or are null), so the record stays valid exactly as long as
// the buffer is not reused.
struct UrlCacheEntryInfo {
    std::uint32_t dwStructSize = 0;
    wchar_t* lpszSourceUrlName = nullptr;
    wchar_t* lpszLocalFileName = nullptr;  // full path; null when the record names no file
    std::uint32_t CacheEntryType = 0;
    std::uint32_t dwUseCount = 0;
    std::uint32_t dwHitRate = 0;
    std::uint32_t dwSizeLow = 0;
    std::uint32_t dwSizeHigh = 0;
    FileTime LastModifiedTime;
    FileTime ExpireTime;
    FileTime LastAccessTime;
    FileTime LastSyncTime;
    wchar_t* lpHeaderInfo = nullptr;  // stored response headers; null when none
    std::uint32_t dwHeaderInfoSize = 0;  // characters, without the terminating NUL
};

// The parsed index file and the position of one enumeration in it. Also the
// enumeration handle: FindFirstUrlCacheEntry hands out a pointer to one.
//
// Every offset and length read from the file is checked before it is
// followed: the file may be truncated, half-written or hostile.
class UrlCache {
public:
    // Takes the whole index file. cacheFolder is the folder the file lies in
    // (local file names are built under it).
    UrlCache(std::vector<std::uint8_t> bytes, std::wstring cacheFolder);
    // Takes an open regular file, which it reads as the walk goes, never
    // past size (its size when opened), and closes.
    UrlCache(int descriptor, std::uint64_t size, std::wstring cacheFolder);
    ~UrlCache();
    UrlCache(const UrlCache&) = delete;
    UrlCache& operator=(const UrlCache&) = delete;

    // False when the signature is not one of the index versions we read.
    bool IsValid() const { return m_valid; }
    // Whether reading the file failed (the walk ends there).
    bool ReadFailed() const { return m_readFailed; }

    // Puts the record at the current position into the buffer and moves on.
    // Returns kErrorSuccess, kErrorInsufficientBuffer (size then holds the
    // bytes needed and the position stays) or kErrorNoMoreItems.
    std::uint32_t Next(UrlCacheEntryInfo* buffer, std::uint32_t* size);

private:
    struct Directory {
        std::wstring name;  // empty when unusable
    };

    // Bytes read at a time where records follow one another, and at least
    // where they do not.
    static constexpr std::uint64_t kWindowBytes = 64 * 1024;
    static constexpr std::uint64_t kSmallReadBytes = 4096;
    struct Window {
        std::vector<std::uint8_t> bytes;
        std::uint64_t start = 0;
    };
    // The bytes [offset, offset + length) of the index, valid until the
    // window is used again; empty when they lie past its end or cannot be
    // read.
    std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t length, Window& window);
    void ReadHeader();
    // Moves m_pending to the next URL record of the hash chain; false at
    // the end of the chain.
    bool FindNextRecord();
    // The blocks of the whole record with the signature at offset; 0 when
    // there is none.
    std::uint64_t WholeRecordAt(std::uint64_t offset, const char* signature);
    // Takes the blocks of a record; false when some of them were taken
    // before.
    bool Claim(std::uint32_t offset, std::uint64_t blocks);
    std::uint32_t Fill(std::span<const std::uint8_t> record, UrlCacheEntryInfo* buffer, std::uint32_t* size);

    // The index: held whole, or read from the file through two windows, one
    // for the hash table walked and one for the records it names.
    std::vector<std::uint8_t> m_bytes;
    int m_descriptor = -1;
    std::uint64_t m_size = 0;
    bool m_readFailed = false;
    Window m_tableWindow, m_recordWindow;
    std::wstring m_cacheFolder;
    std::vector<Directory> m_directories;
    bool m_valid = false;

    // Walk state: the hash table being read and the next entry in it.
    std::uint32_t m_table = 0;
    std::uint64_t m_tableBlocks = 0;  // as claimed
    std::uint32_t m_entry = 0;
    bool m_pendingValid = false;
    std::uint32_t m_pending = 0;
    std::uint64_t m_pendingBlocks = 0;
    // The blocks of the tables and records already read, as disjoint
    // ranges [first block, end block). A table or record that overlaps one
    // of them is not read: in a sound index nothing overlaps, and refusing
    // overlaps is what keeps a hostile index from making the walk loop
    // (a chain that comes back), repeat a record (two entries naming it) or
    // read the same bytes over and over (records and tables that claim the
    // rest of the file), so the walk stays linear in the file's size.
    std::map<std::uint64_t, std::uint64_t> m_claimed;
    // Scratch strings reused from record to record.
    std::wstring m_url, m_name, m_localFile, m_headers;
};

// The Internet Explorer cache of the Wine prefix ($WINEPREFIX, else
// ~/.wine): the first Content.IE5 folder that exists in the usual places
// under drive_c/users/<user>/. Empty when there is none.
std::wstring DefaultUrlCacheFolder();

// The enumeration calls. cacheFolder names the folder holding index.dat;
// empty means DefaultUrlCacheFolder(). On failure the answer is null or
// false and GetUrlCacheLastError() tells why.
UrlCache* FindFirstUrlCacheEntry(const std::wstring& cacheFolder, UrlCacheEntryInfo* buffer,
                                 std::uint32_t* size);
bool FindNextUrlCacheEntry(UrlCache* handle, UrlCacheEntryInfo* buffer, std::uint32_t* size);
bool FindCloseUrlCache(UrlCache* handle);
// The same enumeration over index file bytes held in memory.
UrlCache* FindFirstUrlCacheEntryInBytes(std::vector<std::uint8_t> bytes, const std::wstring& cacheFolder,
                                        UrlCacheEntryInfo* buffer, std::uint32_t* size);
// The error of the last failed call on this thread.
std::uint32_t GetUrlCacheLastError();

// The system's time conversions: UTC file time to the local time zone's
// file time (the zone as of the last tzset, which mktime also makes), and
// file time to calendar fields. False when the time lies
// outside what the conversion can represent.
bool FileTimeToLocalFileTime(const FileTime& utc, FileTime& local);
bool FileTimeToSystemTime(const FileTime& time, SystemTime& out);

}  // namespace platform
