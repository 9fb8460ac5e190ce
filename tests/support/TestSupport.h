#pragma once
// Helpers shared by the tests: a temporary folder, environment overrides,
// file reading and writing, an in-memory profile, a reader whose entries
// the test sets, and recording views.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/CacheBrowser.h"
#include "core/Views.h"
#include "platform/Profile.h"

namespace testing_support {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::wstring wpath() const;
    std::string Sub(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets an environment variable for the life of the object.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value);
    ~EnvOverride();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Points HOME and the XDG folders into a temporary folder.
class FakeHome {
public:
    FakeHome();
    const TempDir& dir() const { return m_dir; }
    std::string cache() const { return m_dir.Sub("cache"); }
    std::string config() const { return m_dir.Sub("config"); }

private:
    TempDir m_dir;
    EnvOverride m_home, m_cache, m_config;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void MakeFolders(const std::string& path);  // like mkdir -p
std::string Narrow(const std::wstring& text);  // UTF-8
std::wstring Wide(const std::string& text);    // from UTF-8
// Writes what is pending and drops every clean page, inode and name the
// kernel caches (echo 3 > /proc/sys/vm/drop_caches), so that the next read
// goes to the disk; false where that is not allowed (it needs root).
bool DropPageCache();

// A profile in memory. Writes can be made to fail.
class MemoryProfile : public platform::IProfile {
public:
    std::wstring GetProfileString(const std::wstring& section, const std::wstring& entry) override;
    int GetProfileInt(const std::wstring& section, const std::wstring& entry, int defaultValue) override;
    bool WriteProfileString(const std::wstring& section, const std::wstring& entry, const std::wstring& value) override;
    bool WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value) override;
    bool CleanState() override;

    std::optional<std::wstring> Raw(const std::wstring& section, const std::wstring& entry);
    void SetRaw(const std::wstring& section, const std::wstring& entry, const std::wstring& value);
    bool failWrites = false;

private:
    std::mutex m_lock;
    std::map<std::wstring, std::wstring> m_values;  // "section/entry" -> text
};

// A reader over entries the test describes. Entry data lies in files named
// by m_localFile relative to the cache folder; NeedsExtraction can be
// switched on to exercise the copy-out path.
class FakeReader : public CCacheBrowser {
public:
    struct Entry {
        std::wstring url;
        std::wstring mime;
        std::int32_t type = CT_UNKNOWN;  // used when mime is empty
        std::int64_t time = 0;
        std::wstring localFile;
        std::int64_t size = 0;
        bool partial = false;  // size bytes of totalSize (0: not known)
        std::int64_t totalSize = 0;
    };
    std::vector<Entry> entries;
    bool openThrows = false;
    bool needsExtraction = false;
    int openCount = 0;
    int closeCount = 0;
    int copyCount = 0;
    // Runs inside ReadEntries, before the entries are appended.
    std::function<void()> onRead;

    bool NeedsExtraction(const CCacheElement& element) const override;
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    void Open() override;
    void Close() override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
};

class RecordingPreviewView : public IPreviewView {
public:
    void Navigate(const std::wstring& path) override;
    int GetClientWidth() const override { return width; }
    int GetClientHeight() const override { return height; }
    std::vector<std::wstring> Navigations();

    int width = 800;
    int height = 600;

private:
    std::mutex m_lock;
    std::vector<std::wstring> m_navigations;
};

class RecordingElementsView : public IElementsView {
public:
    void FillTree() override { ++fills; }
    std::atomic<int> fills{0};
};

}  // namespace testing_support
