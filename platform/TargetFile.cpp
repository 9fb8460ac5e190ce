#include "platform/TargetFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <memory>

#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"

namespace platform {

TargetFile::TargetFile(const std::wstring& target) : m_target(NativePath(target)) {
    if (m_target.empty() || m_target.back() == '/') return;
    const std::size_t slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    std::string pattern = folder + ".vantrel-XXXXXX";
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) return;
    // mkstemp makes the file private; a saved file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    m_descriptor = descriptor;
    m_temporary = pattern;
    m_note = TempFileJournal::Note(WidePath(m_temporary));
}

TargetFile::~TargetFile() {
    if (m_descriptor >= 0) ::close(m_descriptor);
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
}

bool TargetFile::Write(const void* bytes, std::size_t length) {
    if (m_descriptor < 0 || m_failed) return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t put = ::write(m_descriptor, p, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            m_failed = true;
            return false;
        }
        p += put;
        length -= static_cast<std::size_t>(put);
        m_position += static_cast<std::uint64_t>(put);
        m_endsInHole = false;
    }
    return true;
}

bool TargetFile::CopyFrom(const ReadOnlyFile& source, std::uint64_t offset, std::size_t length) {
    if (m_descriptor < 0 || m_failed) return false;
    if (source.m_descriptor < 0 || offset > source.m_size || length > source.m_size - offset) {
        m_failed = true;
        return false;
    }
    loff_t from = static_cast<loff_t>(offset);
    while (length > 0 && !m_copiesThrough) {
        // The target's own offset moves with the copy, as with Write.
        const ssize_t copied = ::copy_file_range(source.m_descriptor, &from, m_descriptor, nullptr, length, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            // Files the system will not copy between (other file systems,
            // an older kernel): through a buffer from here on.
            m_copiesThrough = true;
            break;
        }
        if (copied <= 0) {  // an error, or the source is shorter than it was
            m_failed = true;
            return false;
        }
        length -= static_cast<std::size_t>(copied);
        m_position += static_cast<std::uint64_t>(copied);
        m_endsInHole = false;
    }
    if (length == 0) return true;
    constexpr std::size_t kBuffer = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(std::min(length, kBuffer));
    while (length > 0) {
        const std::size_t part = std::min(length, kBuffer);
        if (!source.ReadAt(static_cast<std::uint64_t>(from), buffer.get(), part)) {
            m_failed = true;
            return false;
        }
        if (!Write(buffer.get(), part)) return false;
        from += static_cast<loff_t>(part);
        length -= part;
    }
    return true;
}

bool TargetFile::ReadBack(std::uint64_t offset, void* buffer, std::size_t length) const {
    // Position is not looked at: another thread may be writing.
    if (m_descriptor < 0) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(m_descriptor, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool TargetFile::Skip(std::uint64_t count) {
    if (m_descriptor < 0 || m_failed) return false;
    if (count == 0) return true;
    if (count > static_cast<std::uint64_t>(LLONG_MAX) - m_position ||
        ::lseek(m_descriptor, static_cast<off_t>(count), SEEK_CUR) < 0) {
        m_failed = true;
        return false;
    }
    m_position += count;
    m_endsInHole = true;
    return true;
}

bool TargetFile::Commit(bool failIfExists) {
    if (m_descriptor < 0 || m_failed) return false;
    if (m_endsInHole && ::ftruncate(m_descriptor, static_cast<off_t>(m_position)) != 0) {
        m_failed = true;
        return false;
    }
    const bool closed = ::close(m_descriptor) == 0;
    m_descriptor = -1;
    if (!closed) return false;
    struct stat st;
    const bool exists = ::lstat(m_target.c_str(), &st) == 0;
    // Only a regular file is replaced: a link, a device or a FIFO at the
    // target's name is the user's and stays as it is.
    if (exists && (failIfExists || !S_ISREG(st.st_mode))) return false;
    if (failIfExists) {
        // A hard link fails when the name is taken, with no window in which
        // a file that appeared meanwhile could be replaced.
        if (::link(m_temporary.c_str(), m_target.c_str()) != 0) return false;
    } else if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        return false;
    } else {
        m_temporary.clear();
        m_note.Drop();
        return true;
    }
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
    m_note.Drop();
    return true;
}

}  // namespace platform
