#include "platform/RunRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

constexpr char kPrefix[] = ".vantrel-run-";
constexpr char kSuffix[] = ".list";
// A record is a line per file; no run writes anywhere near this much.
constexpr std::size_t kLargestRecord = 16u << 20;

struct Record {
    int folder = -1;       // the folder, held open: names are looked up in it, not through its path again
    int file = -1;         // the record, locked; -1 until the first file is noted
    std::string name;      // the record's name in the folder
    bool unusable = false; // no record can be kept there: not tried again
    int users = 0;
};

std::mutex g_lock;
std::map<std::string, Record> g_records;  // by folder

bool IsRecordName(const std::string& name) {
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::string& bytes) {
    if (text.empty() || text.size() % 2) return false;
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// One noted file: its name in the folder and what it was when noted.
struct Entry {
    std::string name;
    std::uint64_t device = 0, inode = 0;
    std::int64_t changeSeconds = 0, changeNanoseconds = 0;
};

std::string Line(const Entry& e) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " ", e.device, e.inode,
                  e.changeSeconds, e.changeNanoseconds);
    return numbers + Hex(e.name) + "\n";
}

// A line as written by Line, and a name that can only be a file right in
// the folder; anything else in a record is passed over.
bool ParseLine(const std::string& line, Entry& e) {
    char hex[600];
    if (line.size() >= sizeof hex) return false;
    if (std::sscanf(line.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %599[0-9a-f]", &e.device,
                    &e.inode, &e.changeSeconds, &e.changeNanoseconds, hex) != 5)
        return false;
    if (!FromHex(hex, e.name)) return false;
    return e.name != "." && e.name != ".." && e.name.find('/') == std::string::npos &&
           e.name.find('\0') == std::string::npos && !IsRecordName(e.name);
}

bool Describe(int folder, const std::string& name, Entry& e) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    e.name = name;
    e.device = static_cast<std::uint64_t>(st.st_dev);
    e.inode = static_cast<std::uint64_t>(st.st_ino);
    e.changeSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    e.changeNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return true;
}

// Whether the name in the folder is still the file noted (and the user's).
bool StillTheSame(int folder, const Entry& noted) {
    Entry now;
    struct stat st {};
    return Describe(folder, noted.name, now) && ::fstatat(folder, noted.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_uid == ::getuid() && now.device == noted.device && now.inode == noted.inode &&
           now.changeSeconds == noted.changeSeconds && now.changeNanoseconds == noted.changeNanoseconds;
}

bool ReadAll(int fd, std::string& text) {
    text.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
        if (text.size() > kLargestRecord) return false;
    }
}

std::vector<Entry> Entries(const std::string& text) {
    std::vector<Entry> entries;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        Entry e;
        if (ParseLine(text.substr(from, end - from), e)) entries.push_back(std::move(e));
    }
    return entries;
}

bool WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool SameFile(int folder, const std::string& name, int fd) {
    struct stat byName {}, byDescriptor {};
    return ::fstatat(folder, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byDescriptor) == 0 &&
           byName.st_dev == byDescriptor.st_dev && byName.st_ino == byDescriptor.st_ino;
}

// This run's record in the folder, made and locked on first use.
bool OpenRecord(Record& r) {
    if (r.file >= 0) return true;
    if (r.unusable) return false;
    std::random_device random;
    for (int attempt = 0; attempt < 20; ++attempt) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "%d-%08x", static_cast<int>(::getpid()), static_cast<unsigned>(random()));
        const std::string name = std::string(kPrefix) + tag + kSuffix;
        const int fd = ::openat(r.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            r.unusable = true;  // a folder the run cannot write to
            return false;
        }
        // Another run sweeping the folder may have taken the new record for
        // an ended run's between its making and its locking, and removed it.
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            // A file system without locks: a record nobody can tell from an
            // ended run's would be swept under the run's feet. None is kept.
            if (SameFile(r.folder, name, fd)) ::unlinkat(r.folder, name.c_str(), 0);
            ::close(fd);
            r.unusable = true;
            return false;
        }
        if (SameFile(r.folder, name, fd)) {
            r.file = fd;
            r.name = name;
            return true;
        }
        ::close(fd);
    }
    return false;
}

void Compact(Record& r) {
    if (r.file < 0) return;
    std::string text;
    if (!ReadAll(r.file, text)) return;
    std::string kept;
    for (const Entry& e : Entries(text)) {
        if (StillTheSame(r.folder, e)) kept += Line(e);
    }
    if (kept.size() == text.size()) return;
    // O_APPEND: after the truncation the writes start at the beginning.
    if (::ftruncate(r.file, 0) == 0) (void)WriteAll(r.file, kept);
}

std::pair<std::string, std::string> Split(const std::wstring& path) {
    const std::string native = NativePath(path);
    const std::size_t slash = native.rfind('/');
    if (slash == std::string::npos) return {};
    return {native.substr(0, slash), native.substr(slash + 1)};
}

}  // namespace

void KeepRunRecordIn(const std::wstring& folder) {
    if (folder.empty()) return;
    const std::string key = NativePath(folder);
    std::lock_guard lock(g_lock);
    Record& r = g_records[key];
    if (r.folder < 0) r.folder = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.folder < 0) {
        g_records.erase(key);
        return;
    }
    ++r.users;
}

void NoteRunFile(const std::wstring& path) {
    const auto [folder, name] = Split(path);
    if (name.empty()) return;
    std::lock_guard lock(g_lock);
    const auto found = g_records.find(folder);
    if (found == g_records.end()) return;
    Record& r = found->second;
    Entry e;
    if (!Describe(r.folder, name, e) || !OpenRecord(r)) return;
    // A line that cannot be written only means that a killed run leaves
    // this file behind, as before there were records.
    (void)WriteAll(r.file, Line(e));
}

void CompactRunRecords() {
    std::lock_guard lock(g_lock);
    for (auto& [folder, r] : g_records) Compact(r);
}

void EndRunRecord(const std::wstring& folder) {
    const std::string key = NativePath(folder);
    std::lock_guard lock(g_lock);
    const auto found = g_records.find(key);
    if (found == g_records.end()) return;
    Record& r = found->second;
    if (--r.users > 0) return;
    if (r.file >= 0) {
        // The run's files are removed; what is left noted is not to be
        // cleaned by anyone (it was replaced, or is the user's now).
        if (SameFile(r.folder, r.name, r.file)) ::unlinkat(r.folder, r.name.c_str(), 0);
        ::close(r.file);
    }
    ::close(r.folder);
    g_records.erase(found);
}

namespace {

// RemoveFilesOfEndedRuns over a folder held open; records is set to the
// number of ended runs' records removed.
int RemoveEndedIn(int dir, int& records) {
    records = 0;
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(dir))) {
        while (const dirent* entry = ::readdir(listing)) {
            if (IsRecordName(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(listing);
    }
    int removed = 0;
    for (const std::string& name : names) {
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // A run still going holds its record (this run's own included, through
        // another descriptor); only a record left unlocked is an ended run's.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            !SameFile(dir, name, fd)) {
            ::close(fd);
            continue;
        }
        std::string text;
        if (ReadAll(fd, text)) {
            for (const Entry& e : Entries(text)) {
                if (StillTheSame(dir, e) && ::unlinkat(dir, e.name.c_str(), 0) == 0) ++removed;
            }
            if (::unlinkat(dir, name.c_str(), 0) == 0) ++records;
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace

int RemoveFilesOfEndedRuns(const std::wstring& folder) {
    const int dir = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int records = 0;
    const int removed = RemoveEndedIn(dir, records);
    ::close(dir);
    return removed;
}

int RemoveEndedRunFolders(const std::wstring& base, const std::wstring& namePrefix) {
    const int dir = ::open(NativePath(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    const std::string prefix = NativePath(namePrefix);
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(dir))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
        }
        ::closedir(listing);
    }
    int removed = 0;
    for (const std::string& name : names) {
        // O_NOFOLLOW: a link of that name is not a folder the program made.
        const int folder = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        struct stat st {};
        int records = 0;
        if (::fstat(folder, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700) {
            removed += RemoveEndedIn(folder, records);
        }
        ::close(folder);
        // Fails, as it should, while anything is left in it.
        if (records > 0) ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    ::close(dir);
    return removed;
}

}  // namespace platform
