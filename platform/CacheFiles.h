#pragma once
// Reading the files of a cache folder. A cache folder is someone else's
// data and may hold anything under a cache file's name: a FIFO (opening it
// waits for a writer that never comes), a link to a device that never ends,
// a folder, or a file another program keeps growing. The calls here open
// only regular files, never wait in open, and read no further than the size
// the file had when it was opened.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class LinkPolicy {
    kFollow,  // a symbolic link in the last place is followed (to a regular file)
    kRefuse,  // a symbolic link in the last place is refused
};

enum class OpenError {
    kNone,
    kMissing,     // nothing at the path
    kNotRegular,  // a folder, FIFO, device, socket, or a link where links are refused
    kUnreadable,  // there, but the system refused to open or examine it
};

// A regular file opened for reading. The descriptor is closed by the owner
// (CloseDescriptor).
struct RegularFile {
    int descriptor = -1;
    std::uint64_t size = 0;  // bytes when opened; no read goes past it
    OpenError error = OpenError::kNone;
};

// Opens path read-only without blocking; anything that is not a regular
// file is refused before any byte of it is read.
RegularFile OpenRegularFile(const std::wstring& path, LinkPolicy links = LinkPolicy::kFollow);
void CloseDescriptor(int descriptor);

// Reads up to count bytes at offset, never past limit; the number read,
// short at the limit or when the file has shrunk; -1 on a read error.
long long ReadAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t count, std::uint64_t limit);

}  // namespace platform
