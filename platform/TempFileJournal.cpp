#include "platform/TempFileJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

constexpr const char* kFolderName = "saves-in-progress";
constexpr const char* kNoteSuffix = ".note";
constexpr const char* kHeader = "vantrel temporary file\n";
constexpr std::size_t kMaxNoteSize = 8192;

std::mutex g_lock;
std::string g_folder;  // native; empty: no journal
std::atomic<unsigned> g_counter{0};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Only names the program gives its temporary files are ever removed: a
// note that names anything else was not written by this program.
bool IsTemporaryName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.rfind(".vantrel-", 0) == 0) return true;
    return name.size() > 6 && name[0] == '.' && EndsWith(name, ".part");
}

bool WriteAll(int descriptor, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Removes the file a note left by an ended run names, when it is still the
// file that was noted; then the note.
void Settle(const std::string& folder, const std::string& name, std::size_t& removed) {
    const std::string notePath = folder + "/" + name;
    const int descriptor = ::open(notePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return;
    struct stat st;
    // Held by a running save: not left over.
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return;
    }
    std::string text(kMaxNoteSize, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(descriptor, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    // header, "device inode length\n", then the path's bytes.
    const std::string header = kHeader;
    if (text.rfind(header, 0) == 0) {
        unsigned long long device = 0, inode = 0, length = 0;
        int used = 0;
        if (std::sscanf(text.c_str() + header.size(), "%llu %llu %llu\n%n", &device, &inode, &length, &used) == 3 &&
            used > 0 && header.size() + static_cast<std::size_t>(used) + length == text.size()) {
            const std::string path = text.substr(header.size() + static_cast<std::size_t>(used));
            if (IsTemporaryName(path) && RemoveFileIfSame(WidePath(path), FileId{device, inode})) ++removed;
        }
    }
    ::unlink(notePath.c_str());
    ::close(descriptor);
}

// Whether folder is a folder of this user's own (not a link to one).
bool IsOwnFolder(const std::string& folder) {
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The journal's folder is there only while notes are: a work folder the
// program removes when it is empty must not be kept by it.
bool MakeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsOwnFolder(folder);
}

}  // namespace

std::size_t TempFileJournal::Start(const std::wstring& workFolder) {
    std::lock_guard lock(g_lock);
    g_folder.clear();
    if (workFolder.empty()) return 0;
    const std::string folder = NativePath(workFolder) + "/" + kFolderName;
    g_folder = folder;
    if (!IsOwnFolder(folder)) return 0;

    std::size_t removed = 0;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (EndsWith(name, kNoteSuffix) || EndsWith(name, ".new")) names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) Settle(folder, name, removed);
    ::rmdir(folder.c_str());  // when no running save still has notes there
    return removed;
}

void TempFileJournal::Stop() {
    std::lock_guard lock(g_lock);
    g_folder.clear();
}

std::wstring TempFileJournal::Folder() {
    std::lock_guard lock(g_lock);
    return g_folder.empty() ? std::wstring() : WidePath(g_folder);
}

TempFileJournal::Note::Note(const std::wstring& path) : m_path(NativePath(path)) {
    std::string folder;
    {
        std::lock_guard lock(g_lock);
        folder = g_folder;
    }
    if (folder.empty() || m_path.empty()) return;
    const std::string stem = folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++);
    // Written under a name a start ignores until it is locked and whole.
    const std::string fresh = stem + ".new";
    int descriptor = -1;
    // Twice: another run may remove the folder, empty, just after it is made.
    for (int attempt = 0; attempt < 2 && descriptor < 0; ++attempt) {
        if (!MakeFolder(folder)) return;
        descriptor = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != ENOENT) return;
    }
    if (descriptor < 0) return;
    if (::flock(descriptor, LOCK_EX) != 0) {
        ::close(descriptor);
        ::unlink(fresh.c_str());
        return;
    }
    m_descriptor = descriptor;
    m_notePath = fresh;
    if (!Write()) {
        Drop();
        return;
    }
    if (::rename(fresh.c_str(), (stem + kNoteSuffix).c_str()) == 0) m_notePath = stem + kNoteSuffix;
}

TempFileJournal::Note::~Note() { Drop(); }

TempFileJournal::Note::Note(Note&& other) noexcept
    : m_path(std::move(other.m_path)), m_notePath(std::move(other.m_notePath)), m_descriptor(other.m_descriptor) {
    other.m_descriptor = -1;
    other.m_notePath.clear();
}

TempFileJournal::Note& TempFileJournal::Note::operator=(Note&& other) noexcept {
    if (this != &other) {
        Drop();
        m_path = std::move(other.m_path);
        m_notePath = std::move(other.m_notePath);
        m_descriptor = other.m_descriptor;
        other.m_descriptor = -1;
        other.m_notePath.clear();
    }
    return *this;
}

bool TempFileJournal::Note::Write() {
    struct stat st;
    if (m_descriptor < 0 || ::lstat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "%llu %llu %zu\n", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), m_path.size());
    const std::string text = std::string(kHeader) + numbers + m_path;
    return ::ftruncate(m_descriptor, 0) == 0 && ::lseek(m_descriptor, 0, SEEK_SET) == 0 && WriteAll(m_descriptor, text);
}

void TempFileJournal::Note::Update() {
    if (m_descriptor >= 0 && !Write()) Drop();
}

void TempFileJournal::Note::Drop() {
    if (m_descriptor < 0) return;
    ::unlink(m_notePath.c_str());
    ::close(m_descriptor);
    m_descriptor = -1;
    // The folder goes with its last note.
    const std::size_t slash = m_notePath.rfind('/');
    if (slash != std::string::npos) ::rmdir(m_notePath.substr(0, slash).c_str());
    m_notePath.clear();
}

}  // namespace platform
