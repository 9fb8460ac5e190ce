#include "platform/TargetFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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
