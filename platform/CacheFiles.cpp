#include "platform/CacheFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/FileSystem.h"

namespace platform {

namespace {

OpenError ErrorOf(int error) {
    return error == ENOENT || error == ENOTDIR ? OpenError::kMissing
           : error == ELOOP                   ? OpenError::kNotRegular
                                              : OpenError::kUnreadable;
}

// ---- A stream that ends at the size measured at open ----

struct BoundedStream {
    int descriptor;
    std::uint64_t size;
    std::uint64_t position = 0;
};

ssize_t StreamRead(void* cookie, char* buffer, std::size_t count) {
    auto* s = static_cast<BoundedStream*>(cookie);
    const long long got = ReadAt(s->descriptor, s->position, buffer, count, s->size);
    if (got < 0) return -1;
    s->position += static_cast<std::uint64_t>(got);
    return static_cast<ssize_t>(got);
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<BoundedStream*>(cookie);
    long long base = 0;
    if (whence == SEEK_CUR) base = static_cast<long long>(s->position);
    else if (whence == SEEK_END) base = static_cast<long long>(s->size);
    else if (whence != SEEK_SET) return -1;
    if ((*offset > 0 && base > LLONG_MAX - *offset) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    s->position = static_cast<std::uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(s->position);
    return 0;
}

int StreamClose(void* cookie) {
    auto* s = static_cast<BoundedStream*>(cookie);
    const int result = ::close(s->descriptor);
    delete s;
    return result;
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

std::FILE* OpenCacheFile(const std::wstring& path, LinkPolicy links, std::uint64_t* size, OpenError* error) {
    RegularFile file = OpenRegularFile(path, links);
    if (error) *error = file.error;
    if (file.descriptor < 0) return nullptr;
    if (size) *size = file.size;
    auto stream = std::make_unique<BoundedStream>(BoundedStream{file.descriptor, file.size});
    const cookie_io_functions_t functions{StreamRead, nullptr, StreamSeek, StreamClose};
    std::FILE* out = ::fopencookie(stream.get(), "rb", functions);
    if (!out) {
        ::close(file.descriptor);
        if (error) *error = OpenError::kUnreadable;
        return nullptr;
    }
    stream.release();  // the stream's close function frees it
    return out;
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

CacheFolderNames::CacheFolderNames(const std::wstring& folder)
    : m_folder(folder), m_nativeFolder(NativePath(folder)) {
    m_resolved = ResolveNative(m_nativeFolder, m_resolvedFolder);
}

bool CacheFolderNames::InsideResolved(const std::string& nativePath) const {
    std::string resolved;
    return m_resolved && ResolveNative(nativePath, resolved) && IsInsideNative(resolved, m_resolvedFolder);
}

const CacheFolderNames::Listing& CacheFolderNames::ListingOf(const std::string& relativeFolder) {
    auto [it, added] = m_listings.try_emplace(relativeFolder);
    Listing& listing = it->second;
    if (!added) return listing;
    const std::string path = relativeFolder.empty() ? m_nativeFolder : m_nativeFolder + '/' + relativeFolder;
    listing.inside = InsideResolved(path);
    if (!listing.inside) return listing;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return listing;  // missing or not listable: its names are looked at as missing
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            link = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        listing.names.emplace(name, link);
    }
    ::closedir(dir);
    return listing;
}

CacheFolderNames::Lookup CacheFolderNames::Find(const std::wstring& relativePath) {
    const std::string native = NativePath(relativePath);
    const std::size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    const std::string full = m_nativeFolder + '/' + native;
    Lookup lookup;
    if (name.empty() || name == "." || name == ".." || native[0] == '/') {
        // Not a plain name at the end: resolved on its own.
        struct stat st;
        lookup.exists = ::stat(full.c_str(), &st) == 0;
        lookup.inside = InsideResolved(full);
        return lookup;
    }
    const Listing& listing = ListingOf(folder);
    struct stat st;
    if (!listing.inside) {
        lookup.exists = ::stat(full.c_str(), &st) == 0;  // rare: asked of the disk
        return lookup;
    }
    const auto it = listing.names.find(name);
    if (it == listing.names.end()) {
        lookup.inside = true;  // nothing there: nothing to lead anywhere
        return lookup;
    }
    if (!it->second) {
        lookup.exists = lookup.inside = true;
        return lookup;
    }
    // A link: where it leads decides.
    lookup.exists = ::stat(full.c_str(), &st) == 0;
    lookup.inside = InsideResolved(full);
    return lookup;
}

namespace {

void CloseOwned(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() { CloseOwned(m_descriptor); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(other.m_size) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        CloseOwned(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = other.m_size;
    }
    return *this;
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    if (m_descriptor < 0 || offset > m_size || length > m_size - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(m_descriptor, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file is shorter than it was
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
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

std::vector<std::wstring> HeldFolder::ListFiles() const {
    std::vector<std::wstring> names;
    if (m_descriptor < 0) return names;
    // A listing of its own, so that the held descriptor's position is not
    // shared with the walk.
    const int listing = ::openat(m_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    std::vector<std::pair<ino_t, std::string>> found;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        found.emplace_back(e->d_ino, e->d_name);
    }
    ::closedir(dir);
    // Inode order is about the order the files were written in, on disk
    // too: files opened and read in it are found moving forward over the
    // disk rather than to and fro, which is what a cold scan waits for.
    std::sort(found.begin(), found.end());
    names.reserve(found.size());
    for (const auto& [inode, name] : found) names.push_back(WidePath(name));
    return names;
}

ReadOnlyFile HeldFolder::OpenFile(const std::wstring& name) const {
    ReadOnlyFile file;
    if (m_descriptor < 0 || name.empty() || name.find(kPathSeparator) != std::wstring::npos) return file;
    // O_NONBLOCK: a FIFO put in place of a file must not hang the scan; it
    // is refused below once open.
    const int descriptor = ::openat(m_descriptor, NativePath(name).c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return file;
    struct stat st;
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(descriptor);
        return file;
    }
    file.m_descriptor = descriptor;
    file.m_size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

}  // namespace platform
