#include "platform/CacheFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/FileSystem.h"

namespace platform {

namespace {

void CloseDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() { CloseDescriptor(m_descriptor); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(other.m_size) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        CloseDescriptor(m_descriptor);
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

HeldFolder::~HeldFolder() { CloseDescriptor(m_descriptor); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        CloseDescriptor(m_descriptor);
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
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        names.push_back(WidePath(e->d_name));
    }
    ::closedir(dir);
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
