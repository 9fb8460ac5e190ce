#pragma once
// The abstract cache reader and the cache entry record. Every browser cache
// is read through this interface; the document drives it and never knows
// which browser it talks to beyond which reader object it holds.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/ContentType.h"
#include "core/EntryArena.h"
#include "core/EntryText.h"
#include "core/WorkFiles.h"

namespace platform {
class TargetFile;
}

// The readers' exception. It carries no data: a handler learns only that a
// cache operation (open, read, write, copy) failed.
class CError : public std::exception {
public:
    const char* what() const noexcept override { return "cache operation failed"; }
};

// The browser and profile a reader that reads several profiles found an
// entry in. The reader keeps each for as long as it lives, so that an entry
// may point at its source without owning it.
struct CEntrySource {
    std::size_t browser = 0;  // the row of the browser table
    std::wstring browserName;
    std::wstring profile;     // the profile's name, and how the browser is installed when not natively
};

class CCacheBrowser {
public:
    // One entry found in a cache. A reader makes the entries of a scan in
    // the scan's bulk storage (NewEntry); an entry made with new, as tests
    // do, is deleted as usual.
    class CCacheElement {
    public:
        virtual ~CCacheElement() = default;

        CEntryText m_contentType;    // MIME type text the browser stored; empty when none
        std::int32_t m_type = CT_UNKNOWN;
        std::int64_t m_size = 0;     // bytes of the entry's data
        std::int64_t m_time = 0;     // seconds since 1970-01-01 00:00 UTC
        CEntryText m_localFile;      // full path, or a name relative to the cache folder
        CEntryText m_url;
        std::uint32_t m_index = 0;   // position in the reader's entry list
        // The cache holds only part of the file (a cut download, a range of
        // it): m_size bytes of m_totalSize, which is 0 when not known.
        bool m_partial = false;

    private:
        friend class CCacheBrowser;
        // Set for an entry made in bulk storage; a copy of the entry is not.
        struct InArena {
            bool value = false;
            InArena() = default;
            InArena(const InArena&) {}
            InArena& operator=(const InArena&) { return *this; }
        } m_inArena;

    public:
        std::int64_t m_totalSize = 0;
        // Where the entry was found; null for a reader of one folder.
        const CEntrySource* m_source = nullptr;
    };
    // Ends an entry: one made in bulk storage is only destroyed there (the
    // storage goes as a whole), one made with new is deleted.
    struct EntryDeleter {
        EntryDeleter() = default;
        template <class T>
        EntryDeleter(std::default_delete<T>) {}
        void operator()(CCacheElement* element) const {
            if (element->m_inArena.value) element->~CCacheElement();
            else delete element;
        }
    };
    template <class T>
    using EntryPtr = std::unique_ptr<T, EntryDeleter>;
    using Entries = std::vector<EntryPtr<CCacheElement>>;

    CCacheBrowser() = default;
    CCacheBrowser(const CCacheBrowser&) = delete;
    CCacheBrowser& operator=(const CCacheBrowser&) = delete;

    // True when the entry's data is not a file of its own and must be copied
    // out before it can be read as a file.
    virtual bool NeedsExtraction(const CCacheElement& element) const;
    // Full path of the file holding the entry's data.
    virtual std::wstring GetLocalPath(const CCacheElement& element) const = 0;
    // The same path as the reader keeps it, so that a long listing need not
    // build each path anew: the entry's own text, after folder and a path
    // separator when folder is not empty.
    struct StoredPath {
        std::wstring_view folder;
        const CEntryText* name = nullptr;  // null: only GetLocalPath gives the path
        bool backslashSeparates = false;   // each backslash in name is a path separator
    };
    virtual StoredPath StoredLocalPath(const CCacheElement&) const { return {}; }
    virtual ~CCacheBrowser();
    // Releases whatever Open acquired; safe when nothing is open.
    virtual void Close();
    // Prepares reading; throws CError when the cache cannot be used.
    virtual void Open();
    // Appends one element per usable entry to the (empty) entry list. Handles
    // its own read failures: never lets a CError out.
    virtual void ReadEntries() = 0;
    // Writes the entry's data to targetPath. A failure is a false result or a
    // thrown CError.
    virtual bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) = 0;

    // Rebuilds the entry list: read, then classify by URL where the MIME type
    // said nothing useful, then number.
    void LoadEntries();
    void ClearEntries();
    bool SafeOpen();
    bool SafeCopyEntry(const std::wstring& targetPath, const CCacheElement& element);

    std::wstring GetCacheFolder() const { return m_cacheFolder; }
    // The folder the reader reads: its cache folder, or for a reader that
    // finds its cache by itself, the folder it finds. Everything an entry
    // names must lie inside it.
    virtual std::wstring CacheFolderInUse() const { return m_cacheFolder; }
    // The cache folder the element's files lie in: the folder in use, unless
    // the reader reads several folders at once.
    virtual std::wstring CacheFolderOf(const CCacheElement& element) const;
    // Whether path, every link on its way followed, lies inside the cache
    // folder in use (or, given an element, inside that element's folder).
    bool StaysInCache(const std::wstring& path) const;
    bool StaysInCache(const CCacheElement& element, const std::wstring& path) const;
    void SetCacheFolder(const std::wstring& path) { m_cacheFolder = path; }

    // What the caller keeps of a scan. A reader whose cache tells, without
    // opening an entry, that the caller would drop it may leave it out; any
    // entry it cannot tell about is read as usual.
    struct ScanScope {
        bool mediaOnly = false;      // only video, sound and SWF entries are kept
        std::int64_t keptFrom = 0;   // only entries whose m_time is at least this are kept; 0: all
    };
    void SetScanScope(const ScanScope& scope) { m_scope = scope; }
    const ScanScope& GetScanScope() const { return m_scope; }
    void SetTempFolder(const std::wstring& path) { m_tempFolder = path; }
    const std::wstring& GetTempFolder() const { return m_tempFolder; }

    const Entries& GetEntries() const { return m_entries; }
    // Hands the entry list over, for a reader that gathers the entries of
    // readers it holds; storage takes over the bulk storage they lie in.
    Entries TakeEntries(CEntryArena& storage) {
        Entries taken;
        taken.swap(m_entries);
        storage.Adopt(m_arena);
        return taken;
    }
    // True when the last SafeOpen or LoadEntries found the cache unreadable:
    // its index is not a regular file, cannot be opened, or failed while it
    // was read; or, for a reader that says so, a file of the cache the system
    // refused to open or read (too many open files, an I/O error), which
    // leaves the list short. The scan then lists nothing or less than the
    // cache holds; a front end tells the user instead of showing the list as
    // the cache's.
    bool CacheUnreadable() const { return m_unreadable; }
    // What the last scan left out and why, one line each, for a reader that
    // says (a record cut short, a link out of the cache); none by default.
    virtual std::vector<std::wstring> ScanNotes() const { return {}; }

    // The type the end of the element's URL names, or its current type.
    ContentType ClassifyByUrl(const CCacheElement& element) const;

    // What a save ended in. Everything but kSaved left every file as it was.
    enum class SaveResult {
        kSaved,
        kNoTargetFolder,      // the folder to save into does not exist
        kTargetNotAFile,      // a folder, device, FIFO... is there: never replaced
        kTargetIsSource,      // the target is the entry's own file (same device and inode)
        kTargetInCache,       // the target lies inside the cache folder
        kTargetInWorkFolder,  // the target lies in the work folder, which the program empties
        kTargetExists,        // a file is there and replacing it was not asked for
        kSourceLeadsOut,      // the entry's file leads out of the cache folder
        kCopyFailed,          // reading the entry or writing the copy failed
        kEntryChanged,        // the browser rewrote or removed the entry since the scan
        kDataOutOfBounds,     // the cache places the entry's data beyond any real file's size
        kCacheUnreadable,     // a file of the cache could not be opened or read
        kCancelled,           // called off while copying (copy_cancel)
        kStreamEncrypted,     // a stream whose key is not in the cache (or whose encryption is not known)
        kStreamPieceMissing,  // a stream with no piece of it left in the cache
        kMuxFailed,           // the tracks of a stream could not be put together into one file
        kDecryptFailed,       // a piece of a stream did not decrypt with its key
    };
    // A copy that failed for a reason a save can name; any other CError is
    // kCopyFailed.
    class CCopyError : public CError {
    public:
        explicit CCopyError(SaveResult result) : m_result(result) {}
        SaveResult Result() const { return m_result; }

    private:
        SaveResult m_result;
    };
    // Saves the entry's data under targetPath for the user: the one save of
    // the program, used by the command line and the desktop's Save As.
    // Links at the target are followed to where the file would really go.
    // A target that would destroy data is refused (see SaveResult); an
    // existing file is replaced only with replaceExisting (the desktop asks
    // first, the command line wants --force). The data is written to a new
    // file beside the target and renamed into place, so a failed copy leaves
    // an old file whole; only the program's own partial file is removed.
    SaveResult SaveEntryAs(const CCacheElement& element, const std::wstring& targetPath, bool replaceExisting);
    // A short English reason for a result other than kSaved.
    static const char* SaveResultText(SaveResult result);
    // Whether saving an entry the cache holds only part of writes a file of
    // the full size, zero where data is missing (else only what is stored).
    virtual bool SaveFillsGapsWithZeros(const CCacheElement&) const { return false; }

    // Up to count of the first bytes of the entry's data into out (fewer
    // when the data is shorter): to tell a file's kind by its bytes and to
    // read a small text entry (a playlist). Reads no more than that where
    // the reader can; false when they cannot be read.
    virtual bool ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out);
    // The entry's data handed to sink block by block as the reader reads it,
    // with the checks its copy makes, for a reader that can (CanStreamData);
    // a stream's join then needs no copy of each piece in the work folder.
    // False when the data could not be read whole or sink refused (or
    // CCopyError, naming why). A checksum of the whole data is checked only
    // at its end: what sink got counts only when this returns true.
    using DataSink = std::function<bool(const unsigned char* bytes, std::size_t length)>;
    virtual bool CanStreamData(const CCacheElement&) const { return false; }
    virtual bool StreamData(const CCacheElement&, const DataSink&) { return false; }
    // The entry's data appended to out by the system itself, its bytes never
    // passing through this process, for a reader that can (CanAppendData).
    // moved(n) after each part of n bytes; false from it stops the copy.
    // Gives the copy's check, empty when the copy failed: it reads back
    // what landed in out and makes the checks StreamData makes, and may
    // run on another thread while more is appended; what was appended
    // counts only when it returns true. It must run before out is
    // committed, and out must outlive it.
    using DeferredCheck = std::function<bool()>;
    using MovedBytes = std::function<bool(std::uint64_t count)>;
    virtual bool CanAppendData(const CCacheElement&) const { return false; }
    virtual DeferredCheck AppendData(const CCacheElement&, platform::TargetFile&, const MovedBytes&) { return {}; }
    // For an entry that holds one part of a file, in one run (a 206
    // answer's bytes, a sparse entry of one range): where in the file its
    // bytes start, by the answer's Content-Range or the sparse offsets.
    // StreamData then hands on that part alone. None for an entry that
    // holds its file from the start, one in several runs, or where the
    // reader cannot tell.
    virtual std::optional<std::uint64_t> PartOffset(const CCacheElement&) const { return std::nullopt; }

    // Copying entries out.
    std::wstring FileNameFromUrl(const CCacheElement& element) const;
    // The extraction goes into the work folder and is noted there: the
    // reader removes what it extracted at RemoveExtractedFiles and when it
    // goes.
    std::wstring ObtainLocalFile(const CCacheElement& element);
    // Copies out of this reader made on several threads at once (the
    // preview, the thumbnails, a save, a drag) take turns: a reader may
    // share its open cache files between copies (the block-file caches
    // open them at Open and close them at Close). The copy functions above
    // take it themselves; a caller of CopyEntry or StreamData on a thread
    // of its own takes it around the call.
    std::unique_lock<std::recursive_mutex> LockCopies() { return std::unique_lock(m_copyLock); }
    void RemoveExtractedFiles() { m_extractedFiles.RemoveAll(); }
    std::wstring MakeTempTarget(const CCacheElement& element) const;
    static std::wstring MakeUniquePath(const std::wstring& path);

protected:
    // An entry of T in the bulk storage of the scan, which ClearEntries
    // releases.
    template <class T>
    EntryPtr<T> NewEntry() {
        return NewEntry<T>(m_arena);
    }
    // The same in other bulk storage, such as one a thread of the scan
    // fills on its own; m_arena takes it over (Adopt) before the entries
    // are listed.
    template <class T>
    static EntryPtr<T> NewEntry(CEntryArena& storage) {
        T* element = new (storage.Allocate(sizeof(T), alignof(T))) T();
        element->m_inArena.value = true;
        return EntryPtr<T>(element);
    }

    // Declared before the entries, so that the entries go first.
    CEntryArena m_arena;
    Entries m_entries;
    std::wstring m_cacheFolder;  // no trailing separator
    std::wstring m_tempFolder;   // the program's work folder
    bool m_unreadable = false;   // set by a reader whose cache could not be read
    ScanScope m_scope;
    CWorkFiles m_extractedFiles;  // what ObtainLocalFile wrote into the work folder
    std::recursive_mutex m_copyLock;  // see LockCopies
};

using CCacheElement = CCacheBrowser::CCacheElement;
