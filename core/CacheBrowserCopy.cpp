// Copying cache entries out of a reader: the suggested file name, the
// extraction into the work folder and the rule that keeps names unique.

#include "core/CacheBrowser.h"

#include <algorithm>

#include "core/CopyCancel.h"
#include "core/JoinedEntry.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/TempFileJournal.h"

namespace {

constexpr std::size_t kMaxNameCharacters = 50;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// One more than a run of decimal digits, as decimal text without leading
// zeros. Done on the text so that no run of digits overflows a number.
std::wstring DecimalPlusOne(const std::wstring& digits) {
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == L'0') ++first;
    std::wstring number = digits.substr(first);
    if (number.empty()) return L"1";
    std::size_t i = number.size();
    while (i > 0) {
        --i;
        if (number[i] != L'9') {
            ++number[i];
            return number;
        }
        number[i] = L'0';
    }
    return L"1" + number;
}

}  // namespace

std::wstring CCacheBrowser::FileNameFromUrl(const CCacheElement& element) const {
    const std::wstring& url = element.m_url;
    const std::size_t n = url.size();

    std::wstring taken;  // collected backwards
    bool trailingSlash = false;
    std::size_t looked = 0;
    for (std::size_t i = n; i-- > 0 && looked < kMaxNameCharacters;) {
        ++looked;
        const wchar_t c = url[i];
        if (c == L'/') {
            if (i == n - 1) {
                trailingSlash = true;
                continue;
            }
            break;
        }
        taken += c;
    }

    bool hasExtension = false;
    for (std::size_t i = n >= 4 ? n - 4 : 0; i < n; ++i) {
        if (url[i] == L'.') hasExtension = true;
    }
    // A four-letter extension (.webm, .flac) lies beyond the last four
    // characters; the one the type would add is not added a second time.
    const std::wstring typeExtension = L"." + ExtensionForType(element.m_type);
    if (n >= typeExtension.size() && url.compare(n - typeExtension.size(), typeExtension.size(), typeExtension) == 0)
        hasExtension = true;

    std::wstring name;
    name.reserve(taken.size() + 8);
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        const wchar_t c = *it;
        if (c == L'?' || c == L':' || c == L'=' || c == L'&') continue;
        name += c;
    }
    // A stream is named by its playlist or manifest: the saved file is the
    // joined media, so that extension gives way to the media's.
    if (dynamic_cast<const CJoinedEntry*>(&element)) {
        for (const wchar_t* list : {L".m3u8", L".m3u", L".mpd"}) {
            const std::wstring_view ext(list);
            if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
                name.resize(name.size() - ext.size());
                hasExtension = false;
                break;
            }
        }
    }
    if (!hasExtension || trailingSlash) name += typeExtension;
    return name;
}

CCacheBrowser::SaveResult CCacheBrowser::SaveEntryAs(const CCacheElement& element, const std::wstring& targetPath,
                                                     bool replaceExisting) {
    // Where the file would really go: every link in its folders and at its
    // name followed.
    std::wstring target;
    if (targetPath.empty() || !platform::ResolvePath(targetPath, target)) return SaveResult::kNoTargetFolder;
    const std::size_t slash = target.rfind(platform::kPathSeparator);
    if (slash == std::wstring::npos || slash + 1 == target.size() ||
        !platform::IsDirectory(slash == 0 ? std::wstring(1, platform::kPathSeparator) : target.substr(0, slash)))
        return SaveResult::kNoTargetFolder;
    const platform::PathKind kind = platform::KindOf(target);
    if (kind != platform::PathKind::kNothing && kind != platform::PathKind::kFile) return SaveResult::kTargetNotAFile;

    // The entry's own file: its data, or the block file holding it; for a
    // joined stream, the file of a piece.
    const auto* joined = dynamic_cast<const CJoinedEntry*>(&element);
    const CCacheElement& sourceEntry = joined ? joined->FirstPiece() : element;
    const std::wstring source = GetLocalPath(sourceEntry);
    if (!StaysInCache(sourceEntry, source)) return SaveResult::kSourceLeadsOut;
    if (kind == platform::PathKind::kFile) {
        const auto targetId = platform::IdentityOf(target);
        if (targetId && targetId == platform::IdentityOf(source)) return SaveResult::kTargetIsSource;
    }
    // Writing into the cache could replace what the cache needs; the work
    // folder is emptied by the program.
    if (const std::wstring cache = CacheFolderOf(sourceEntry); !cache.empty() && platform::IsInsideFolder(target, cache))
        return SaveResult::kTargetInCache;
    if (!m_tempFolder.empty() && platform::IsInsideFolder(target, m_tempFolder)) return SaveResult::kTargetInWorkFolder;
    if (kind == platform::PathKind::kFile && !replaceExisting) return SaveResult::kTargetExists;

    const std::wstring partial = platform::CreateFileBeside(target);
    if (partial.empty()) return SaveResult::kCopyFailed;
    // Noted while it exists, so that a start after a run killed meanwhile
    // removes it.
    platform::TempFileJournal::Note note(partial);
    SaveResult failure = SaveResult::kSaved;
    try {
        const auto copies = LockCopies();
        if (joined) failure = joined->WriteJoined(*this, partial);
        else if (!CopyEntry(element, partial, false)) failure = SaveResult::kCopyFailed;
    } catch (const CCopyError& error) {
        failure = error.Result();
    } catch (const CError&) {
        failure = SaveResult::kCopyFailed;
    }
    if (failure != SaveResult::kSaved) {
        platform::RemoveFile(partial);
        return copy_cancel::Requested() ? SaveResult::kCancelled : failure;
    }
    // The copy was renamed onto the partial file's name: another file now.
    note.Update();
    if (!platform::RenameFile(partial, target, replaceExisting)) {
        platform::RemoveFile(partial);
        // Without replacing, the rename fails when a file appeared meanwhile.
        return platform::PathExists(target) && !replaceExisting ? SaveResult::kTargetExists : SaveResult::kCopyFailed;
    }
    return SaveResult::kSaved;
}

const char* CCacheBrowser::SaveResultText(SaveResult result) {
    switch (result) {
    case SaveResult::kSaved: return "saved";
    case SaveResult::kNoTargetFolder: return "the folder to save into does not exist";
    case SaveResult::kTargetNotAFile: return "what is there is not a regular file";
    case SaveResult::kTargetIsSource: return "that is the cached file itself";
    case SaveResult::kTargetInCache: return "that lies inside the cache folder";
    case SaveResult::kTargetInWorkFolder: return "that lies inside Vantrel's work folder, which Vantrel empties";
    case SaveResult::kTargetExists: return "a file of that name exists";
    case SaveResult::kSourceLeadsOut: return "the cached file leads out of the cache folder";
    case SaveResult::kEntryChanged: return "the browser changed this entry after the scan; scan again";
    case SaveResult::kDataOutOfBounds:
        return "the cache places this file's data beyond any real file's size; nothing of it was saved";
    case SaveResult::kCacheUnreadable:
        return "a file of the cache could not be read (too many open files, or a read error)";
    case SaveResult::kCancelled: return "the save was interrupted; nothing was saved";
    case SaveResult::kStreamEncrypted:
        return "the stream is encrypted, and its key is not in the cache or its encryption is not one Vantrel decrypts";
    case SaveResult::kStreamPieceMissing: return "no piece of the stream is left in the cache";
    case SaveResult::kMuxFailed: return "the stream's video and sound could not be put together into one file";
    case SaveResult::kDecryptFailed: return "a piece of the stream did not decrypt with the key in the cache";
    case SaveResult::kCopyFailed: break;
    }
    return "the copy failed";
}

std::wstring CCacheBrowser::ObtainLocalFile(const CCacheElement& element) {
    const auto copies = LockCopies();
    if (const auto* joined = dynamic_cast<const CJoinedEntry*>(&element)) {
        // Joined once into the work folder; the next preview plays that file.
        if (!joined->m_joinedPath.empty() && platform::PathExists(joined->m_joinedPath)) return joined->m_joinedPath;
        if (m_tempFolder.empty()) return {};
        const std::wstring target = MakeTempTarget(element);
        // The join writes beside target and puts the file in place only when
        // complete: a join called off or failed leaves nothing there.
        if (joined->WriteJoined(*this, target) != SaveResult::kSaved) return {};
        m_extractedFiles.Record(target);
        joined->m_joinedPath = target;
        return target;
    }
    if (!NeedsExtraction(element)) {
        // The page shown for it may read the file: not one reached through
        // a link that has come to lead out of the cache since the scan.
        const std::wstring path = GetLocalPath(element);
        return StaysInCache(element, path) ? path : std::wstring();
    }
    // Without a work folder the target would be taken from the root folder.
    if (m_tempFolder.empty()) return {};
    SafeOpen();  // CopyEntry opens by itself when this did not
    const std::wstring target = MakeTempTarget(element);
    const bool ok = SafeCopyEntry(target, element);
    Close();
    if (!ok) {
        // A copy that failed or was called off half-way may have left part
        // of the file: the name was free before, so what is there is ours.
        platform::RemoveFile(target);
        return {};
    }
    m_extractedFiles.Record(target);
    return target;
}

std::wstring CCacheBrowser::MakeTempTarget(const CCacheElement& element) const {
    const std::wstring name = FileNameFromUrl(element);
    const std::size_t dot = name.find(L'.');
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    return MakeUniquePath(m_tempFolder + platform::kPathSeparator + L"1" + extension);
}

std::wstring CCacheBrowser::MakeUniquePath(const std::wstring& path) {
    std::wstring candidate = path;
    while (platform::PathExists(candidate)) {
        std::wstring base = candidate;
        std::wstring ext;
        const std::size_t n = candidate.size();
        const std::size_t from = n >= 6 ? n - 6 : 0;
        for (std::size_t i = n; i-- > from;) {
            if (candidate[i] == platform::kPathSeparator) break;  // a dot of a folder is no extension
            if (candidate[i] == L'.') {
                ext = candidate.substr(i);
                base = candidate.substr(0, i);
                break;
            }
        }
        std::size_t digitsStart = base.size();
        while (digitsStart > 0 && IsDigit(base[digitsStart - 1])) --digitsStart;
        candidate = base.substr(0, digitsStart) + DecimalPlusOne(base.substr(digitsStart)) + ext;
    }
    return candidate;
}

bool CCacheBrowser::ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) {
    out.clear();
    if (dynamic_cast<const CJoinedEntry*>(&element)) return false;
    if (!NeedsExtraction(element)) {
        const std::wstring path = GetLocalPath(element);
        if (!StaysInCache(element, path)) return false;
        const platform::RegularFile file = platform::OpenRegularFile(path);
        if (file.descriptor < 0) return false;
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, file.size)));
        const long long got = platform::ReadAt(file.descriptor, 0, out.data(), out.size(), file.size);
        platform::CloseDescriptor(file.descriptor);
        if (got < 0) return false;
        out.resize(static_cast<std::size_t>(got));
        return true;
    }
    // A reader that can only copy an entry whole: small entries through the
    // work folder, larger ones not at all (the cost would grow with them).
    constexpr std::int64_t kMostCopied = 1 << 20;
    if (m_tempFolder.empty() || element.m_size > kMostCopied) return false;
    const std::wstring target = MakeUniquePath(m_tempFolder + platform::kPathSeparator + L"start.bin");
    const bool copied = SafeCopyEntry(target, element);
    bool ok = false;
    if (copied) {
        const platform::RegularFile file = platform::OpenRegularFile(target, platform::LinkPolicy::kRefuse);
        if (file.descriptor >= 0) {
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, file.size)));
            const long long got = platform::ReadAt(file.descriptor, 0, out.data(), out.size(), file.size);
            platform::CloseDescriptor(file.descriptor);
            ok = got >= 0;
            out.resize(ok ? static_cast<std::size_t>(got) : 0);
        }
    }
    platform::RemoveFile(target);
    return ok;
}
