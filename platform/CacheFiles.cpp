#include "platform/CacheFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/FileSystem.h"

namespace platform {

namespace {

OpenError ErrorOf(int error) {
    return error == ENOENT || error == ENOTDIR ? OpenError::kMissing
           : error == ELOOP                   ? OpenError::kNotRegular
                                              : OpenError::kUnreadable;
}

// ---- Resolving paths ----

bool ResolveNative(const std::string& path, std::string& out) {
    if (path.empty()) return false;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        out = real;
        std::free(real);
        return true;
    }
    if (errno != ENOENT) return false;
    // Something on the way is missing. A path that is there itself is a
    // dangling link: where it leads cannot be checked, so it is not
    // resolved.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return false;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    // "." and ".." after a missing name cannot be followed by the kernel
    // either.
    if (name.empty() || name == "." || name == "..") return false;
    if (!ResolveNative(parent, out)) return false;
    if (out != "/") out += '/';
    out += name;
    return true;
}

bool IsInsideNative(const std::string& resolvedPath, const std::string& resolvedFolder) {
    if (resolvedFolder == "/") return true;
    return resolvedPath.size() >= resolvedFolder.size() &&
           resolvedPath.compare(0, resolvedFolder.size(), resolvedFolder) == 0 &&
           (resolvedPath.size() == resolvedFolder.size() || resolvedPath[resolvedFolder.size()] == '/');
}

}  // namespace

RegularFile OpenRegularFile(const std::wstring& path, LinkPolicy links) {
    RegularFile file;
    if (path.empty()) {
        file.error = OpenError::kMissing;
        return file;
    }
    const std::string native = NativePath(path);
    // A look before the open keeps devices and FIFOs from being opened at
    // all (opening some devices does something); the look after it, at
    // what was really opened, is the one that counts.
    struct stat st;
    const int looked = links == LinkPolicy::kFollow ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
    if (looked != 0) {
        file.error = ErrorOf(errno);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.error = OpenError::kNotRegular;
        return file;
    }
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == LinkPolicy::kRefuse) flags |= O_NOFOLLOW;
    const int descriptor = ::open(native.c_str(), flags);
    if (descriptor < 0) {
        file.error = ErrorOf(errno);
        return file;
    }
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
        file.error = S_ISREG(st.st_mode) ? OpenError::kUnreadable : OpenError::kNotRegular;
        ::close(descriptor);
        return file;
    }
    file.descriptor = descriptor;
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

long long ReadAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t count, std::uint64_t limit) {
    if (offset >= limit || count == 0) return 0;
    if (count > limit - offset) count = static_cast<std::size_t>(limit - offset);
    if (count > static_cast<std::size_t>(SSIZE_MAX)) count = static_cast<std::size_t>(SSIZE_MAX);
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return 0;
    for (;;) {
        const ssize_t got = ::pread(descriptor, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::FILE* OpenCacheFile(const std::wstring& path, LinkPolicy links, std::uint64_t& size, OpenError* error) {
    const RegularFile file = OpenRegularFile(path, links);
    if (error) *error = file.error;
    if (file.descriptor < 0) return nullptr;
    std::FILE* stream = ::fdopen(file.descriptor, "rb");
    if (!stream) {
        ::close(file.descriptor);
        if (error) *error = OpenError::kUnreadable;
        return nullptr;
    }
    size = file.size;
    return stream;
}

bool ResolvePath(const std::wstring& path, std::wstring& resolved) {
    std::string out;
    if (!ResolveNative(NativePath(path), out)) return false;
    resolved = WidePath(out);
    return true;
}

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder) {
    std::string resolvedPath, resolvedFolder;
    return ResolveNative(NativePath(path), resolvedPath) && ResolveNative(NativePath(folder), resolvedFolder) &&
           IsInsideNative(resolvedPath, resolvedFolder);
}

// ---- CacheFolderNames ----

// Names looked at one by one in a folder before it is listed instead: a
// listing costs about as much as this many looks.
constexpr unsigned kLooksBeforeListing = 16;
// A folder of no more names than this is listed at the first look into it.
constexpr std::size_t kSmallFolderNames = 256;

CacheFolderNames::CacheFolderNames(const std::wstring& folder)
    : m_folder(folder), m_nativeFolder(NativePath(folder)) {
    m_resolved = ResolveNative(m_nativeFolder, m_resolvedFolder);
    // O_PATH needs no read permission, only what a lookup through the
    // folder's full path needs too.
    if (m_resolved) m_descriptor = ::open(m_resolvedFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

CacheFolderNames::~CacheFolderNames() {
    CloseDescriptor(m_descriptor);
    CloseDescriptor(m_lastFolderDescriptor);
}

bool CacheFolderNames::InsideResolved(const std::string& nativePath) const {
    std::string resolved;
    return m_resolved && ResolveNative(nativePath, resolved) && IsInsideNative(resolved, m_resolvedFolder);
}

CacheFolderNames::FolderState& CacheFolderNames::FolderOf(std::string_view relative) {
    if (const auto known = m_folders.find(relative); known != m_folders.end()) return known->second;
    FolderState& folder = m_folders.try_emplace(std::string(relative)).first->second;  // stays valid while the map grows
    if (relative.empty()) {
        folder.inside = m_resolved;
        return folder;
    }
    // Decided from the listing of the folder above, so that only a folder
    // that is a link costs a resolution of its own.
    const std::size_t slash = relative.rfind('/');
    const std::string_view name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        folder.inside = InsideResolved(m_nativeFolder + '/' + std::string(relative));
        return folder;
    }
    const std::string_view parentName = slash == std::string::npos ? std::string_view() : relative.substr(0, slash);
    FolderState& parent = FolderOf(parentName);
    if (!parent.inside) return folder;
    if (parent.missing) {
        folder.inside = folder.missing = true;
        return folder;
    }
    List(parent, parentName);
    if (!parent.listed) {
        folder.inside = InsideResolved(m_nativeFolder + '/' + std::string(relative));
        return folder;
    }
    const bool* link = parent.Find(name);
    if (!link) {
        folder.inside = folder.missing = true;  // not there: nothing in it can lead anywhere
        return folder;
    }
    folder.inside = !*link || InsideResolved(m_nativeFolder + '/' + std::string(relative));
    return folder;
}

void CacheFolderNames::List(FolderState& folder, std::string_view relative, int descriptor, std::size_t most) {
    if (folder.listed || folder.missing || folder.unlistable || !folder.inside) {
        CloseDescriptor(descriptor);
        return;
    }
    DIR* dir = nullptr;
    if (descriptor >= 0) {
        dir = ::fdopendir(descriptor);
        if (!dir) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
        }
    } else {
        const std::string path = relative.empty() ? m_nativeFolder : m_nativeFolder + '/' + std::string(relative);
        dir = ::opendir(path.c_str());
    }
    if (!dir) {
        // Not there, or not a folder: no name below it exists. Any other
        // failure leaves its names to be looked at one by one.
        if (errno == ENOENT || errno == ENOTDIR) folder.missing = true;
        else folder.unlistable = true;
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (folder.names.size() == most) {
            // More names than the caller would look at: left to its looks.
            ::closedir(dir);
            folder.names = {};
            return;
        }
        bool link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            link = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        folder.names.emplace_back(name, link);
    }
    ::closedir(dir);
    std::sort(folder.names.begin(), folder.names.end());
    folder.listed = true;
}

const bool* CacheFolderNames::FolderState::Find(std::string_view name) const {
    const auto it = std::lower_bound(names.begin(), names.end(), name,
                                     [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
    return it != names.end() && it->first == name ? &it->second : nullptr;
}

CacheFolderNames::Lookup CacheFolderNames::Find(const std::wstring& relativePath) {
    return FindNative(NativePath(relativePath));
}

CacheFolderNames::Lookup CacheFolderNames::FindNative(std::string_view native) {
    const std::size_t slash = native.rfind('/');
    const std::string_view name = slash == std::string::npos ? native : native.substr(slash + 1);
    // Asked of the disk through the full path: the rare answers that
    // neither a listing nor a look at the name can give.
    auto onDisk = [&](bool mayBeInside) {
        const std::string full = m_nativeFolder + '/' + std::string(native);
        struct stat st;
        return Lookup{::stat(full.c_str(), &st) == 0, mayBeInside && InsideResolved(full)};
    };
    if (name.empty() || name == "." || name == ".." || native[0] == '/') return onDisk(true);  // not a plain name at the end
    const std::string_view folderName = slash == std::string::npos ? std::string_view() : native.substr(0, slash);
    // Names of one folder tend to come one after another.
    if (!m_lastFolder || folderName != m_lastFolderName) {
        m_lastFolder = &FolderOf(folderName);  // map nodes stay where they are
        m_lastFolderName.assign(folderName);
        CloseDescriptor(m_lastFolderDescriptor);
        m_lastFolderDescriptor = -1;
    }
    FolderState& folder = *m_lastFolder;
    if (!folder.inside) return onDisk(false);
    if (folder.missing) return {false, true};  // nothing there: nothing to lead anywhere
    if (!folder.listed && !folderName.empty() && folder.looks == 0 && m_descriptor >= 0) {
        // The first look into a folder below the top lists it, as long as
        // it is small: that costs less than looks at a few of its names.
        const std::string relativeFolder(folderName);
        const int opened = ::openat(m_descriptor, relativeFolder.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (opened >= 0) List(folder, folderName, opened, kSmallFolderNames);
    }
    if (!folder.listed && ++folder.looks > kLooksBeforeListing) List(folder, folderName);
    if (folder.listed) {
        const bool* link = folder.Find(name);
        if (!link) return {false, true};
        if (!*link) return {true, true};
        return onDisk(true);  // a link: where it leads decides
    }
    // A look at the name itself, through the held folder, or through the
    // folder the name is in once that is held (it was found to lie inside
    // above; one that is a link is looked through from the top).
    if (!folderName.empty() && m_lastFolderDescriptor < 0 && m_descriptor >= 0) {
        const std::string relativeFolder(folderName);
        m_lastFolderDescriptor =
            ::openat(m_descriptor, relativeFolder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const bool inHeldFolder = !folderName.empty() && m_lastFolderDescriptor >= 0;
    const int base = inHeldFolder ? m_lastFolderDescriptor : m_descriptor;
    const std::string relative(inHeldFolder ? name : native);
    struct stat st;
    if (base < 0 || ::fstatat(base, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && base >= 0 ? Lookup{false, true} : onDisk(true);
    if (!S_ISLNK(st.st_mode)) return {true, true};
    return onDisk(true);
}

namespace {

std::int64_t MicrosecondsOf(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
}

void CloseOwned(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() { CloseOwned(m_descriptor); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(other.m_size), m_modified(other.m_modified),
      m_error(other.m_error), m_readFailed(other.m_readFailed) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        CloseOwned(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = other.m_size;
        m_modified = other.m_modified;
        m_error = other.m_error;
        m_readFailed = other.m_readFailed;
    }
    return *this;
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    if (m_descriptor < 0 || offset > m_size || length > m_size - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(m_descriptor, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) m_readFailed = true;
        if (got <= 0) return false;  // an error, or the file is shorter than it was
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ReadOnlyFile::IsInMemory(std::uint64_t offset, std::size_t length) const {
    if (m_descriptor < 0 || offset > m_size) return false;
    // A read that must not wait: it fails at once when the page cache does
    // not hold the bytes (and where the kernel cannot read so, it fails too).
    unsigned char scratch[4096];
    iovec piece{scratch, std::min(length, sizeof scratch)};
    for (;;) {
        const ssize_t got = ::preadv2(m_descriptor, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (got >= 0) return true;
        if (errno != EINTR) return false;
    }
}

HeldFolder::HeldFolder(const std::wstring& path) {
    if (!path.empty()) m_descriptor = ::open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

HeldFolder::~HeldFolder() { CloseOwned(m_descriptor); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        CloseOwned(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

HeldFolder HeldFolder::Subfolder(const std::wstring& name) const {
    HeldFolder folder;
    if (m_descriptor >= 0 && !name.empty() && name.find(kPathSeparator) == std::wstring::npos) {
        folder.m_descriptor =
            ::openat(m_descriptor, NativePath(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return folder;
}

std::vector<std::wstring> HeldFolder::ListFiles(bool* failed) const {
    std::vector<std::wstring> names;
    if (failed) *failed = false;
    if (m_descriptor < 0) return names;
    // A listing of its own, so that the held descriptor's position is not
    // shared with the walk.
    const int listing = ::openat(m_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        if (failed) *failed = true;
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        if (failed) *failed = true;
        return names;
    }
    // The names one after another in one buffer, each found by where it
    // starts: a folder of many thousand entries costs no heap block each.
    struct Found {
        ino_t inode;
        std::size_t at;  // in text; the name ends at its NUL
    };
    std::vector<Found> found;
    std::string text;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0 && failed) *failed = true;
            break;
        }
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        found.push_back({e->d_ino, text.size()});
        text.append(e->d_name).push_back('\0');
    }
    ::closedir(dir);
    // Inode order is about the order the files were written in, on disk
    // too: files opened and read in it are found moving forward over the
    // disk rather than to and fro, which is what a cold scan waits for.
    // Names of one inode (hard links) go by name.
    std::sort(found.begin(), found.end(), [&text](const Found& a, const Found& b) {
        if (a.inode != b.inode) return a.inode < b.inode;
        return std::strcmp(text.c_str() + a.at, text.c_str() + b.at) < 0;
    });
    names.reserve(found.size());
    std::string name;
    for (const Found& f : found) {
        name.assign(text.c_str() + f.at);
        names.push_back(WidePath(name));
    }
    return names;
}

ReadOnlyFile HeldFolder::OpenFile(const std::wstring& name) const {
    ReadOnlyFile file;
    if (m_descriptor < 0 || name.empty() || name.find(kPathSeparator) != std::wstring::npos) return file;
    // O_NONBLOCK: a FIFO put in place of a file must not hang the scan; it
    // is refused below once open.
    const int descriptor = ::openat(m_descriptor, NativePath(name).c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        file.m_error = ErrorOf(errno);
        return file;
    }
    struct stat st;
    if (::fstat(descriptor, &st) != 0) {
        file.m_error = OpenError::kUnreadable;
        ::close(descriptor);
        return file;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        file.m_error = OpenError::kNotRegular;
        ::close(descriptor);
        return file;
    }
    file.m_error = OpenError::kNone;
    file.m_descriptor = descriptor;
    file.m_size = static_cast<std::uint64_t>(st.st_size);
    file.m_modified = MicrosecondsOf(st.st_mtim);
    return file;
}

std::int64_t HeldFolder::ModifiedMicroseconds() const {
    struct stat st;
    if (m_descriptor < 0 || ::fstat(m_descriptor, &st) != 0) return 0;
    return MicrosecondsOf(st.st_mtim);
}

bool HeldFolder::Has(const std::wstring& name) const {
    if (m_descriptor < 0 || name.empty() || name.find(kPathSeparator) != std::wstring::npos) return true;
    struct stat st;
    return ::fstatat(m_descriptor, NativePath(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace platform
