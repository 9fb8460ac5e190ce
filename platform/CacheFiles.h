#pragma once
// Reading the files of a cache folder. A cache folder is someone else's
// data and may hold anything under a cache file's name: a FIFO (opening it
// waits for a writer that never comes), a link to a device that never ends
// (/dev/zero, /dev/urandom), a folder, a file another program keeps
// growing, or links that lead out of the cache to the user's other files.
//
// The calls here open only regular files, never wait in open, and measure
// each file's size when they open it: every reader reads no further than
// that size. They also tell whether a name of a cache stays inside the
// cache folder once every symbolic link on its way is followed.

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

enum class LinkPolicy {
    kFollow,  // a symbolic link in the last place is followed (to a regular file)
    kRefuse,  // a symbolic link in the last place is refused
};

enum class OpenError {
    kNone,
    kMissing,     // nothing at the path
    kNotRegular,  // a folder, FIFO, device, socket, or a link where links are refused
    kUnreadable,  // there, but the system refused to open or examine it
};

// A regular file opened for reading. The descriptor is closed by the owner
// (CloseDescriptor, or the stream that took it over).
struct RegularFile {
    int descriptor = -1;
    std::uint64_t size = 0;  // bytes when opened; no read goes past it
    OpenError error = OpenError::kNone;
};

// Opens path read-only without blocking and without becoming the process's
// controlling terminal; anything that is not a regular file is refused
// before any byte of it is read.
RegularFile OpenRegularFile(const std::wstring& path, LinkPolicy links = LinkPolicy::kFollow);
void CloseDescriptor(int descriptor);

// Reads up to count bytes at offset, never past limit; the number read,
// short at the limit or when the file has shrunk; -1 on a read error.
long long ReadAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t count, std::uint64_t limit);

// A stdio stream over a regular file opened as OpenRegularFile opens it,
// and the file's size when it was opened. The stream reads on if the file
// grows: the caller reads no further than size. Null on failure, with the
// reason in *error when given. The caller closes the stream with fclose.
std::FILE* OpenCacheFile(const std::wstring& path, LinkPolicy links, std::uint64_t& size, OpenError* error = nullptr);

// Resolves every symbolic link, "." and ".." of path the way the kernel
// follows it, giving an absolute path. Trailing names that do not exist yet
// are kept as written (none of them can be a link). False when the path
// cannot be resolved: a dangling link, a loop, a name under something that
// is not a folder, no permission to look.
bool ResolvePath(const std::wstring& path, std::wstring& resolved);

// Whether path, resolved, is folder (resolved too) or lies inside it. False
// when either cannot be resolved.
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);

// The names of one cache folder, for a scan that asks about thousands of
// them. Each folder on the way is resolved once; a folder asked about often
// is listed once and answers from its listing, one asked about a few times
// answers a look at each name (what is cheaper for few names); only a name
// that is itself a symbolic link costs a resolution of its own.
class CacheFolderNames {
public:
    explicit CacheFolderNames(const std::wstring& folder);
    ~CacheFolderNames();
    CacheFolderNames(const CacheFolderNames&) = delete;
    CacheFolderNames& operator=(const CacheFolderNames&) = delete;

    struct Lookup {
        bool exists = false;  // something is there (for a link: its target is, wherever it lies)
        bool inside = false;  // the name, links followed, stays inside the folder
    };
    // relativePath: names separated by '/', relative to the folder. A name
    // that does not exist is inside when the folder it would be in is.
    Lookup Find(const std::wstring& relativePath);
    // The same for a path already in the file system's bytes.
    Lookup FindNative(std::string_view relativePath);

    const std::wstring& Folder() const { return m_folder; }

private:
    struct FolderState {
        bool inside = false;   // the folder, links followed, lies inside the cache folder
        bool missing = false;  // not there (or not a folder): no name below it exists
        bool listed = false;   // names holds every name of the folder
        bool unlistable = false;
        unsigned looks = 0;    // names looked at one by one so far
        std::vector<std::pair<std::string, bool>> names;  // sorted; name and whether it is a symbolic link
        // Null when the folder has no such name.
        const bool* Find(std::string_view name) const;
    };
    FolderState& FolderOf(std::string_view relativeFolder);
    // descriptor: the folder open for reading, or -1 to open it by its path;
    // closed either way. A folder of more than most names is not listed.
    void List(FolderState& folder, std::string_view relativeFolder, int descriptor = -1,
              std::size_t most = static_cast<std::size_t>(-1));
    bool InsideResolved(const std::string& nativePath) const;

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::wstring m_folder;
    std::string m_nativeFolder;
    int m_descriptor = -1;  // the folder, held for looking at names inside it
    bool m_resolved = false;
    std::string m_resolvedFolder;  // native bytes
    std::unordered_map<std::string, FolderState, TextHash, std::equal_to<>> m_folders;
    FolderState* m_lastFolder = nullptr;  // the folder of the last name found, and its name
    std::string m_lastFolderName;
    // That folder held open once a name in it was looked at on its own, so
    // that the next looks there walk one name, not the whole path.
    int m_lastFolderDescriptor = -1;
};

// The same reading for a scan that opens many files of one folder: the
// folder is held open and its files are opened relative to it, never through
// a symbolic link in the last place, never blocking, and read by offset
// within the size they had when opened.

// A regular file open for reading.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const { return m_descriptor >= 0; }
    // Why a file is not open: missing, not a regular file, or refused by
    // the system (too many open files, no permission, an I/O error).
    OpenError Error() const { return m_error; }
    // Whether a read has failed with an error of the system (not merely
    // found the file shorter than it was).
    bool ReadFailed() const { return m_readFailed; }
    // The size when the file was opened; reads never go past it.
    std::uint64_t Size() const { return m_size; }
    // Reads exactly length bytes at offset; false when they are not all
    // there (the file shrank, or the range passes the size at open) or the
    // read failed.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const;
    // Whether the bytes at offset (up to 4 KiB of them) are in memory
    // already, so that reading them waits for no disk; false also where
    // that cannot be told.
    bool IsInMemory(std::uint64_t offset, std::size_t length) const;
    // When the file was last written, in microseconds since 1970, as it was
    // when opened.
    std::int64_t ModifiedMicroseconds() const { return m_modified; }

private:
    friend class HeldFolder;
    friend class TargetFile;  // copies from it within the system
    int m_descriptor = -1;
    std::uint64_t m_size = 0;
    std::int64_t m_modified = 0;
    OpenError m_error = OpenError::kMissing;
    mutable bool m_readFailed = false;
};

// A folder held open so that its files are found relative to it.
class HeldFolder {
public:
    HeldFolder() = default;
    // The folder as the user named it: symbolic links on the way are
    // followed, since the user chose that path.
    explicit HeldFolder(const std::wstring& path);
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool IsOpen() const { return m_descriptor >= 0; }
    // A folder inside this one; a symbolic link there is not followed.
    HeldFolder Subfolder(const std::wstring& name) const;
    // The names the folder lists that may be regular files, in the order
    // they are quickest to open and read one after another (that of their
    // inodes): folders, links, FIFOs, devices and sockets are left out where
    // the listing tells their kind (OpenFile checks again). failed, when
    // given, tells whether the folder could not be listed whole (too many
    // open files, an I/O error).
    std::vector<std::wstring> ListFiles(bool* failed = nullptr) const;
    // The named regular file of this folder, or a closed file.
    ReadOnlyFile OpenFile(const std::wstring& name) const;
    // When a name was last made or removed in the folder, in microseconds
    // since 1970; 0 when not known.
    std::int64_t ModifiedMicroseconds() const;
    // Whether anything at all is under that name (a link is not followed);
    // true too when the folder cannot tell.
    bool Has(const std::wstring& name) const;

private:
    int m_descriptor = -1;
};

}  // namespace platform
