#pragma once
// A cache folder's files, read as someone else's data that may be hostile:
// the folder is held open and its files are opened relative to it, never
// through a symbolic link, never blocking on a FIFO or a device, and read by
// offset within the size they had when opened.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A regular file open for reading.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const { return m_descriptor >= 0; }
    // The size when the file was opened; reads never go past it.
    std::uint64_t Size() const { return m_size; }
    // Reads exactly length bytes at offset; false when they are not all
    // there (the file shrank, or the range passes the size at open) or the
    // read failed.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const;

private:
    friend class HeldFolder;
    int m_descriptor = -1;
    std::uint64_t m_size = 0;
};

// A folder held open so that its files are found relative to it.
class HeldFolder {
public:
    HeldFolder() = default;
    // The folder as the user named it: symbolic links on the way are
    // followed, since the user chose that path.
    explicit HeldFolder(const std::wstring& path);
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool IsOpen() const { return m_descriptor >= 0; }
    // A folder inside this one; a symbolic link there is not followed.
    HeldFolder Subfolder(const std::wstring& name) const;
    // The names the folder lists that may be regular files, in listing
    // order: folders, links, FIFOs, devices and sockets are left out where
    // the listing tells their kind (OpenFile checks again).
    std::vector<std::wstring> ListFiles() const;
    // The named regular file of this folder, or a closed file.
    ReadOnlyFile OpenFile(const std::wstring& name) const;

private:
    int m_descriptor = -1;
};

}  // namespace platform
