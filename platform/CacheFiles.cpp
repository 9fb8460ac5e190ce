#include "platform/CacheFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace platform {

RegularFile OpenRegularFile(const std::wstring& path, LinkPolicy links) {
    RegularFile file;
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == LinkPolicy::kRefuse) flags |= O_NOFOLLOW;
    const int fd = ::open(NativePath(path).c_str(), flags);
    if (fd < 0) {
        file.error = errno == ENOENT ? OpenError::kMissing
                     : errno == ELOOP || errno == ENXIO || errno == EISDIR ? OpenError::kNotRegular
                                                                           : OpenError::kUnreadable;
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        file.error = OpenError::kUnreadable;
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        file.error = OpenError::kNotRegular;
        return file;
    }
    file.descriptor = fd;
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

long long ReadAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t count, std::uint64_t limit) {
    if (offset >= limit) return 0;
    if (count > limit - offset) count = static_cast<std::size_t>(limit - offset);
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::pread(descriptor, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;  // the file has shrunk
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

}  // namespace platform
