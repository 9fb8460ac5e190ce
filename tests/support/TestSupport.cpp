/*
 * Test fixtures and fakes. TempDir makes a unique folder and removes it with its contents;
 * EnvOverride sets a variable for an object's life, and FakeHome points HOME and the XDG cache and
 * config variables into a TempDir. MemoryProfile keeps settings in a map keyed by section, slash,
 * entry, guarded by a mutex; FakeReader turns its entries list into cache elements and counts
 * calls; RecordingPreviewView records navigated paths.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, so m_path names a folder that
    // already exists.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Adds owner read, write and search bits so remove_all can descend; errors land in ec
        // because a destructor must not throw.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

std::wstring TempDir::wpath() const { return Wide(m_path); }

EnvOverride::EnvOverride(const char* name, const std::string& value) : m_name(name) {
    // A missing variable leaves m_old empty, so the destructor unsets it instead of setting an
    // empty value.
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
}

EnvOverride::~EnvOverride() {
    if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else ::unsetenv(m_name.c_str());
}

FakeHome::FakeHome()
    : m_home("HOME", m_dir.path()),
      m_cache("XDG_CACHE_HOME", m_dir.Sub("cache")),
      m_config("XDG_CONFIG_HOME", m_dir.Sub("config")) {}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened yields an empty string, not an error.
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // Creates missing parent folders and replaces any existing file; a failed write throws.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void MakeFolders(const std::string& path) { fs::create_directories(path); }

std::string Narrow(const std::wstring& text) { return platform::NativePath(text); }
std::wstring Wide(const std::string& text) { return platform::WidePath(text); }

// --- MemoryProfile

namespace {
std::wstring Key(const std::wstring& section, const std::wstring& entry) { return section + L"/" + entry; }
}  // namespace

std::wstring MemoryProfile::GetProfileString(const std::wstring& section, const std::wstring& entry) {
    return Raw(section, entry).value_or(L"");
}

int MemoryProfile::GetProfileInt(const std::wstring& section, const std::wstring& entry, int defaultValue) {
    const auto raw = Raw(section, entry);
    if (!raw) return defaultValue;
    try {
        std::size_t used = 0;
        const int value = std::stoi(*raw, &used);
        // The whole text must be a number: "12" gives 12, while "12x", "x" or an out-of-range
        // value give defaultValue.
        return used == raw->size() ? value : defaultValue;
    } catch (const std::exception&) {
        return defaultValue;
    }
}

bool MemoryProfile::WriteProfileString(const std::wstring& section, const std::wstring& entry,
                                       const std::wstring& value) {
    // failWrites makes every write report failure and store nothing.
    if (failWrites) return false;
    SetRaw(section, entry, value);
    return true;
}

bool MemoryProfile::WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value) {
    return WriteProfileString(section, entry, std::to_wstring(value));
}

bool MemoryProfile::CleanState() {
    std::lock_guard lock(m_lock);
    // Keys are section, slash, entry, so this drops every entry of a section named Workspace or
    // starting with Workspace/.
    std::erase_if(m_values, [](const auto& kv) { return kv.first.rfind(L"Workspace/", 0) == 0; });
    return true;
}

std::optional<std::wstring> MemoryProfile::Raw(const std::wstring& section, const std::wstring& entry) {
    std::lock_guard lock(m_lock);
    const auto it = m_values.find(Key(section, entry));
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

void MemoryProfile::SetRaw(const std::wstring& section, const std::wstring& entry, const std::wstring& value) {
    std::lock_guard lock(m_lock);
    m_values[Key(section, entry)] = value;
}

// --- FakeReader

bool FakeReader::NeedsExtraction(const CCacheElement&) const { return needsExtraction; }

std::wstring FakeReader::GetLocalPath(const CCacheElement& element) const {
    return m_cacheFolder + L"/" + element.m_localFile;
}

void FakeReader::Open() {
    // Counted before the throw, so failed opens show in openCount too.
    ++openCount;
    if (openThrows) throw CError();
}

void FakeReader::Close() { ++closeCount; }

void FakeReader::ReadEntries() {
    if (onRead) onRead();
    for (const Entry& e : entries) {
        auto element = std::make_unique<CCacheElement>();
        element->m_url = e.url;
        element->m_contentType = e.mime;
        // A non-empty mime decides the type; otherwise e.type is used.
        element->m_type = e.mime.empty() ? e.type : ContentTypeFromStringW(e.mime);
        element->m_time = e.time;
        element->m_localFile = e.localFile;
        element->m_size = e.size;
        element->m_partial = e.partial;
        element->m_totalSize = e.totalSize;
        m_entries.push_back(std::move(element));
    }
}

bool FakeReader::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    ++copyCount;
    // Copies from the cache folder joined with the element's local file; a failed copy throws
    // CError instead of returning false.
    if (!platform::CopyFile(GetLocalPath(element), targetPath, failIfExists)) throw CError();
    return true;
}

// --- views

void RecordingPreviewView::Navigate(const std::wstring& path) {
    std::lock_guard lock(m_lock);
    m_navigations.push_back(path);
}

std::vector<std::wstring> RecordingPreviewView::Navigations() {
    std::lock_guard lock(m_lock);
    // Returns a copy taken under the lock, so callers can read it while Navigate goes on.
    return m_navigations;
}

bool DropPageCache() {
    ::sync();
    // sync runs first so that written data can be dropped too; false when the file cannot be
    // opened, written or closed.
    std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f) return false;
    const bool written = std::fputs("3\n", f) >= 0;
    return std::fclose(f) == 0 && written;
}

}  // namespace testing_support
