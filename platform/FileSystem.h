#pragma once
// Files and folders as the rest of the program sees them: paths are wide
// strings with '/' between folder and name; the conversion to the bytes the
// kernel takes (UTF-8) happens here and nowhere else.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr wchar_t kPathSeparator = L'/';

std::string NativePath(const std::wstring& path);
std::wstring WidePath(const std::string& nativePath);

bool PathExists(const std::wstring& path);   // anything at all is there
bool IsDirectory(const std::wstring& path);  // a folder (symbolic links followed)
bool CreateFolder(const std::wstring& path); // one level; true when it exists afterwards
bool RemoveFile(const std::wstring& path);
bool RemoveEmptyFolder(const std::wstring& path);

struct FolderEntry {
    std::wstring name;
    bool isDirectory = false;
};
// The folder's entries in the order the file system returns them, without
// "." and "..". Empty when the folder cannot be listed.
std::vector<FolderEntry> ListFolder(const std::wstring& folder);

// The operating system's file copy: the whole file, replacing an existing
// target unless failIfExists. Only a regular file is copied, and only the
// bytes it had when opened. False on any failure; a failed copy removes the
// target only when the copy created it, never a file that was there before.
bool CopyFile(const std::wstring& source, const std::wstring& target, bool failIfExists);

// What a path names, symbolic links followed.
enum class PathKind { kNothing, kFile, kFolder, kOther };
PathKind KindOf(const std::wstring& path);

// The device and inode a file is known by: two paths with the same
// identity name the same file, whatever links or hard links lie between.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
// Links followed; nullopt when nothing is there.
std::optional<FileId> IdentityOf(const std::wstring& path);
// Removes the name path when it still names the file known as id (a link
// put in its place, or another file, is left alone).
bool RemoveFileIfSame(const std::wstring& path, const FileId& id);

// Creates a new, empty file of the program's own in the folder of target,
// under a name no other file has, with the permissions of the file at
// target when there is one (else the usual ones). Its path, or empty text
// when none could be made.
std::wstring CreateFileBeside(const std::wstring& target);

// Renames source to target in one step. With replace false an existing
// target is never replaced, not even one that appears meanwhile: false then.
bool RenameFile(const std::wstring& source, const std::wstring& target, bool replace);

// A folder held open so that many names inside it can be looked up without
// the kernel walking the folder's own path again for each of them.
class FolderHandle {
public:
    explicit FolderHandle(const std::wstring& folder);
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // PathExists of the folder, a separator and relativePath.
    bool Contains(const std::wstring& relativePath) const;

private:
    std::wstring m_folder;
    int m_descriptor = -1;
};

// fopen over a wide path; the caller closes.
std::FILE* OpenFile(const std::wstring& path, const char* mode);

}  // namespace platform
