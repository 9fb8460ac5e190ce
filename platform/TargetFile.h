#pragma once
// A file written under a temporary name beside its target and put in place
// only when complete, so that a copy that fails half-way leaves neither a
// partial file that would pass for the data nor a changed target.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/TempFileJournal.h"

namespace platform {

class ReadOnlyFile;

class TargetFile {
public:
    explicit TargetFile(const std::wstring& target);
    // Removes the temporary file unless Commit put it in place.
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    bool IsOpen() const { return m_descriptor >= 0; }
    bool Write(const void* bytes, std::size_t length);
    // Appends length bytes of source from offset, copied by the system
    // without passing through this process where it can (copy_file_range);
    // false when they are not all there or the copy failed.
    bool CopyFrom(const ReadOnlyFile& source, std::uint64_t offset, std::size_t length);
    // Reads exactly length bytes already written at offset; may be called
    // on another thread while this one writes further on (not during
    // Commit).
    bool ReadBack(std::uint64_t offset, void* buffer, std::size_t length) const;
    // Leaves the next count bytes unwritten: they read as zeros and, where
    // the file system keeps holes, take no room on disk. A file that ends
    // in a hole still gets its full size at Commit.
    bool Skip(std::uint64_t count);
    // Bytes written or skipped so far.
    std::uint64_t Position() const { return m_position; }
    // Closes the file and gives it the target's name. With failIfExists,
    // fails when anything is already there; otherwise replaces a regular
    // file, and fails on anything else (a link, a device, a folder).
    bool Commit(bool failIfExists);

private:
    std::string m_target;  // native paths
    std::string m_temporary;
    int m_descriptor = -1;
    bool m_failed = false;
    std::uint64_t m_position = 0;  // where the next byte goes
    bool m_endsInHole = false;     // the last bytes were skipped: the size is set at Commit
    bool m_copiesThrough = false;  // the system cannot copy between these files: CopyFrom reads and writes
    TempFileJournal::Note m_note;  // so that a later start removes the file if this run is killed
};

}  // namespace platform
