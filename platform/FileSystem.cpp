#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/CacheFiles.h"

namespace platform {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t kStrayByteBase = 0xDC00;

bool IsStrayByte(char32_t c) { return c >= kStrayByteBase + 0x80 && c <= kStrayByteBase + 0xFF; }

}  // namespace

std::string NativePath(const std::wstring& path) {
    // Names are ASCII nearly always, and the same bytes then.
    if (std::all_of(path.begin(), path.end(), [](wchar_t c) { return c >= 0 && c < 0x80; }))
        return std::string(path.begin(), path.end());
    std::string out;
    out.reserve(path.size());
    for (wchar_t wc : path) {
        auto c = static_cast<char32_t>(wc);
        if (IsStrayByte(c)) {
            out += static_cast<char>(c - kStrayByteBase);
            continue;
        }
        if (c > 0x10FFFF) c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

bool HoldsStrayBytes(const std::wstring& path) {
    for (wchar_t wc : path) {
        if (IsStrayByte(static_cast<char32_t>(wc))) return true;
    }
    return false;
}

std::wstring WidePath(const std::string& nativePath) {
    // UTF-8; a byte that does not belong to a valid sequence travels as its
    // stray-byte character, so no name is lost or changed.
    if (std::all_of(nativePath.begin(), nativePath.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::wstring(nativePath.begin(), nativePath.end());
    std::wstring out;
    out.reserve(nativePath.size());
    const auto* s = reinterpret_cast<const unsigned char*>(nativePath.data());
    const std::size_t n = nativePath.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (ok && len > 1) {
            static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ok = false;
        }
        if (!ok) {
            out += static_cast<wchar_t>(kStrayByteBase + b);
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
            i += len;
        }
    }
    return out;
}

bool PathExists(const std::wstring& path) {
    struct stat st;
    return !path.empty() && ::lstat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::wstring& path) {
    struct stat st;
    return !path.empty() && ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::wstring& path) {
    if (path.empty()) return false;
    if (::mkdir(NativePath(path).c_str(), 0700) == 0) return true;
    return errno == EEXIST && IsDirectory(path);
}

bool RemoveFile(const std::wstring& path) { return ::unlink(NativePath(path).c_str()) == 0; }

bool RemoveEmptyFolder(const std::wstring& path) { return ::rmdir(NativePath(path).c_str()) == 0; }

std::vector<FolderEntry> ListFolder(const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    const std::string native = NativePath(folder);
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = WidePath(name);
        if (e->d_type == DT_DIR) {
            entry.isDirectory = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            entry.isDirectory = ::stat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

bool CopyFile(const std::wstring& source, const std::wstring& target, bool failIfExists) {
    // The source may lie in someone else's cache folder: only a regular file
    // is copied, and only as many bytes as it had when opened, so a FIFO or
    // a device under its name can neither hang nor flood the copy.
    const RegularFile in = OpenRegularFile(source, LinkPolicy::kFollow);
    if (in.descriptor < 0) return false;
    const std::string nativeTarget = NativePath(target);
    // A target made here may be removed again on failure; one that was there
    // before (perhaps a link to somewhere else) is the user's and stays.
    bool created = true;
    int out = ::open(nativeTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno == EEXIST && !failIfExists) {
        created = false;
        out = ::open(nativeTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (out < 0) {
        CloseDescriptor(in.descriptor);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (std::uint64_t offset = 0; ok;) {
        const long long got = ReadAt(in.descriptor, offset, buffer, sizeof buffer, in.size);
        if (got < 0) ok = false;
        if (got <= 0) break;
        offset += static_cast<std::uint64_t>(got);
        for (long long done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) { ok = false; break; }
            done += put;
        }
    }
    if (::close(out) != 0) ok = false;
    CloseDescriptor(in.descriptor);
    // A half-written copy would pass for the entry's data; do not leave one.
    if (!ok && created) ::unlink(nativeTarget.c_str());
    return ok;
}

PathKind KindOf(const std::wstring& path) {
    struct stat st;
    if (path.empty() || ::stat(NativePath(path).c_str(), &st) != 0) return PathKind::kNothing;
    return S_ISREG(st.st_mode) ? PathKind::kFile : S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

std::optional<FileId> IdentityOf(const std::wstring& path) {
    struct stat st;
    if (path.empty() || ::stat(NativePath(path).c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool RemoveFileIfSame(const std::wstring& path, const FileId& id) {
    const std::string native = NativePath(path);
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != id.device ||
        static_cast<std::uint64_t>(st.st_ino) != id.inode)
        return false;
    return ::unlink(native.c_str()) == 0;
}

std::wstring CreateFileBeside(const std::wstring& target) {
    const std::string native = NativePath(target);
    const std::size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash == 0 ? 1 : slash);
    // A hidden name after the target's, short enough for any file system.
    std::string name = native.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
    struct stat st;
    const bool replacing = ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = (folder == "/" ? "" : folder) + "/." + name + "." + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter++) + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        if (replacing) ::fchmod(fd, st.st_mode & 07777);
        ::close(fd);
        return WidePath(candidate);
    }
    return {};
}

bool RenameFile(const std::wstring& source, const std::wstring& target, bool replace) {
    const std::string from = NativePath(source), to = NativePath(target);
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that rename: a hard link never replaces
    // anything either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

FolderHandle::FolderHandle(const std::wstring& folder) : m_folder(folder) {
    // O_PATH needs no read permission on the folder, only what a lookup
    // through its full path needs too.
    if (!folder.empty()) m_descriptor = ::open(NativePath(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FolderHandle::~FolderHandle() {
    if (m_descriptor >= 0) ::close(m_descriptor);
}

bool FolderHandle::Contains(const std::wstring& relativePath) const {
    // A folder that could not be held, and names the descriptor would read
    // differently, are looked up the long way, with the same answer.
    if (m_descriptor < 0 || relativePath.empty() || relativePath[0] == kPathSeparator)
        return PathExists(m_folder + kPathSeparator + relativePath);
    struct stat st;
    return ::fstatat(m_descriptor, NativePath(relativePath).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
    return std::fopen(NativePath(path).c_str(), mode);
}

}  // namespace platform
