#include "streams/StreamEntry.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/CopyCancel.h"
#include "core/CopyProgress.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/TargetFile.h"

#include "platform/Aes128Cbc.h"
#include "platform/MediaMuxer.h"

using SaveResult = CCacheBrowser::SaveResult;

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// The checks of pieces the system copied (AppendData), run in order on a
// thread of their own while the next pieces are copied: a join then takes
// about as long as the copies alone. Without a thread to be had, each runs
// when it is added.
class CheckBehind {
public:
    CheckBehind() {
        try {
            m_worker = std::jthread([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }
    // Stops at once, whatever is waiting: a join that failed keeps nothing.
    ~CheckBehind() {
        {
            std::lock_guard lock(m_lock);
            m_waiting.clear();
            m_closed = true;
        }
        m_wake.notify_all();
    }
    CheckBehind(const CheckBehind&) = delete;
    CheckBehind& operator=(const CheckBehind&) = delete;

    void Add(CCacheBrowser::DeferredCheck check) {
        if (!m_worker.joinable()) {
            if (m_ok) m_ok = Passes(check);
            return;
        }
        {
            std::lock_guard lock(m_lock);
            m_waiting.push_back(std::move(check));
        }
        m_wake.notify_all();
    }
    // Waits for every check; whether all passed.
    bool Finish() {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
        }
        m_wake.notify_all();
        if (m_worker.joinable()) m_worker.join();
        return m_ok;
    }

private:
    // A check that cannot get its buffer fails, on whichever thread it runs.
    static bool Passes(const CCacheBrowser::DeferredCheck& check) {
        try {
            return check();
        } catch (const std::exception&) {
            return false;
        }
    }
    void Work() {
        for (;;) {
            CCacheBrowser::DeferredCheck check;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [this] { return !m_waiting.empty() || m_closed; });
                if (m_waiting.empty()) return;
                check = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            if (!Passes(check)) {
                std::lock_guard lock(m_lock);
                m_ok = false;
                m_waiting.clear();
                return;
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<CCacheBrowser::DeferredCheck> m_waiting;
    bool m_closed = false;
    bool m_ok = true;        // written by the worker; read after it is joined
    std::jthread m_worker;   // last: joined before the members it uses go
};

// A piece's bytes, read from its own file where the reader keeps the data
// as a file, else copied into the work folder first (the reader's own copy
// checks the entry is what the scan saw) and removed once read.
class PieceFile {
public:
    PieceFile(CCacheBrowser& reader, const CCacheElement& entry) {
        if (!reader.NeedsExtraction(entry)) {
            const std::wstring path = reader.GetLocalPath(entry);
            if (!reader.StaysInCache(entry, path)) {
                m_failure = SaveResult::kSourceLeadsOut;
                return;
            }
            Open(path);
            return;
        }
        if (reader.GetTempFolder().empty()) {
            m_failure = SaveResult::kCopyFailed;
            return;
        }
        m_copy = CCacheBrowser::MakeUniquePath(reader.GetTempFolder() + platform::kPathSeparator + L"piece.bin");
        try {
            if (!reader.CopyEntry(entry, m_copy, true)) m_failure = SaveResult::kEntryChanged;
        } catch (const CCacheBrowser::CCopyError& error) {
            m_failure = error.Result();
        } catch (const CError&) {
            m_failure = SaveResult::kEntryChanged;
        }
        if (m_failure == SaveResult::kSaved) Open(m_copy);
    }
    ~PieceFile() {
        if (m_file.descriptor >= 0) platform::CloseDescriptor(m_file.descriptor);
        if (!m_copy.empty()) platform::RemoveFile(m_copy);
    }
    PieceFile(const PieceFile&) = delete;
    PieceFile& operator=(const PieceFile&) = delete;

    SaveResult Failure() const { return m_failure; }
    std::uint64_t Size() const { return m_file.size; }
    long long Read(std::uint64_t offset, unsigned char* buffer, std::size_t count) const {
        return platform::ReadAt(m_file.descriptor, offset, buffer, count, m_file.size);
    }

private:
    void Open(const std::wstring& path) {
        m_file = platform::OpenRegularFile(path, m_copy.empty() ? platform::LinkPolicy::kFollow : platform::LinkPolicy::kRefuse);
        // A piece the browser removed since the scan.
        if (m_file.descriptor < 0) m_failure = SaveResult::kEntryChanged;
    }

    platform::RegularFile m_file;
    std::wstring m_copy;
    SaveResult m_failure = SaveResult::kSaved;
};

// A joined file takes target's name. Target is a free name, or the empty
// file a save reserved there; renaming over that file would make ext4 write
// the whole joined file out to disk at once (its guard for programs that
// replace a file without syncing it), which costs a join nearly as long as
// the join itself. So the reserved file is removed first and the joined one
// linked in its place, which fails if anything takes the name meanwhile.
// True when target is free (the joined file must not replace anything).
bool FreeReservedName(const std::wstring& target) {
    const platform::PathKind kind = platform::KindOf(target);
    if (kind == platform::PathKind::kNothing) return true;
    if (kind != platform::PathKind::kFile) return false;
    const platform::RegularFile file = platform::OpenRegularFile(target, platform::LinkPolicy::kRefuse);
    if (file.descriptor < 0) return false;
    const bool empty = file.size == 0;
    platform::CloseDescriptor(file.descriptor);
    const std::optional<platform::FileId> id = platform::IdentityOf(target);
    return empty && id && platform::RemoveFileIfSame(target, *id);
}

std::array<std::uint8_t, 16> SequenceIv(std::uint64_t sequence) {
    std::array<std::uint8_t, 16> iv{};
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    return iv;
}

}  // namespace

const char* CStreamEntry::KindName() const {
    switch (m_kind) {
    case Kind::Hls: return "hls";
    case Kind::Dash: return "dash";
    case Kind::Ranges: break;
    }
    return "ranges";
}

const CCacheElement& CStreamEntry::FirstPiece() const {
    for (const Track& track : m_tracks) {
        for (const Piece& piece : track.pieces) {
            if (piece.entry) return *piece.entry;
        }
    }
    return *this;  // no piece at all: the assembler lists none such
}

std::wstring CStreamEntry::Mark() const {
    std::wstring mark = L" (stream, ";
    if (!m_label.empty()) mark += m_label + L", ";
    const std::size_t listed = m_pieceCount + m_missing;
    if (m_missing == 0) mark += std::to_wstring(m_pieceCount) + (m_pieceCount == 1 ? L" piece" : L" pieces");
    else mark += std::to_wstring(m_pieceCount) + L" of " + std::to_wstring(listed) + L" pieces";
    if (m_encrypted && m_cipher.empty()) mark += L", encrypted: key not in the cache";
    else if (m_encrypted) mark += L", encrypted with " + m_cipher + L": not decrypted";
    mark += L")";
    return mark;
}

SaveResult CStreamEntry::JoinTrack(CCacheBrowser& reader, const Track& track, const std::wstring& target,
                                   std::uint64_t& done, std::uint64_t total) const {
    platform::TargetFile out(target);
    if (!out.IsOpen()) return SaveResult::kCopyFailed;
    CheckBehind checks;  // after out: stopped before out goes
    std::vector<unsigned char> buffer(kBufferSize);
    std::vector<std::uint8_t> plain;
    bool wrote = false;
    for (const Piece& piece : track.pieces) {
        if (!piece.entry) continue;
        if (copy_cancel::Requested()) return SaveResult::kCancelled;
        if (track.placedByOffset) {
            // Pieces come sorted by offset and overlap none before them.
            if (piece.offset < out.Position()) continue;
            if (piece.offset > out.Position() && !out.Skip(piece.offset - out.Position())) return SaveResult::kCopyFailed;
        }
        std::unique_ptr<platform::Aes128CbcDecryptor> decryptor;
        if (piece.key >= 0) {
            const Key& key = track.keys[static_cast<std::size_t>(piece.key)];
            const std::array<std::uint8_t, 16> iv = key.iv ? *key.iv : SequenceIv(piece.sequence);
            decryptor = std::make_unique<platform::Aes128CbcDecryptor>(key.bytes.data(), iv.data());
        }
        // Each block of the piece's bytes, decrypted where it is encrypted,
        // goes straight into the target.
        SaveResult failure = SaveResult::kSaved;
        std::uint64_t pieceBytes = 0;
        const auto consume = [&](const unsigned char* block, std::size_t count) {
            if (copy_cancel::Requested()) {
                failure = SaveResult::kCancelled;
                return false;
            }
            // Of a part of the resource, only the bytes inside it go on
            // (the entry is read whole all the same: its checks cover all).
            const unsigned char* bytes = block;
            std::size_t n = count;
            if (piece.windowed) {
                const std::uint64_t at = piece.dataAt + pieceBytes;  // the resource's offset of block[0]
                const std::uint64_t start = std::max(at, piece.from);
                const std::uint64_t end = std::min(at + count, piece.from + piece.length);
                n = end > start ? static_cast<std::size_t>(end - start) : 0;
                bytes = block + (n > 0 ? start - at : 0);
            }
            if (n > 0 && decryptor) {
                plain.clear();
                if (!decryptor->Update(bytes, n, plain)) {
                    failure = SaveResult::kDecryptFailed;
                    return false;
                }
                if (!plain.empty() && !out.Write(plain.data(), plain.size())) {
                    failure = SaveResult::kCopyFailed;
                    return false;
                }
            } else if (n > 0 && !out.Write(bytes, n)) {
                failure = SaveResult::kCopyFailed;
                return false;
            }
            pieceBytes += count;
            done += n;
            if (total > 0) copy_progress::Report(static_cast<double>(done) / static_cast<double>(total));
            return true;
        };
        if (!piece.windowed && !decryptor && reader.CanAppendData(*piece.entry)) {
            // Copied by the system straight from the cache file into the
            // target, and checked behind while the next pieces are copied.
            CCacheBrowser::DeferredCheck check;
            try {
                check = reader.AppendData(*piece.entry, out, [&](std::uint64_t count) {
                    if (copy_cancel::Requested()) {
                        failure = SaveResult::kCancelled;
                        return false;
                    }
                    pieceBytes += count;
                    done += count;
                    if (total > 0) copy_progress::Report(static_cast<double>(done) / static_cast<double>(total));
                    return true;
                });
            } catch (const CCacheBrowser::CCopyError& error) {
                return error.Result();
            } catch (const CError&) {
                return SaveResult::kCopyFailed;
            }
            if (!check) return failure != SaveResult::kSaved ? failure : SaveResult::kEntryChanged;
            checks.Add(std::move(check));
        } else if (reader.CanStreamData(*piece.entry)) {
            // The reader hands the data over as it reads it (its own checks
            // made): no copy into the work folder. What it handed on before
            // a failure goes with the target.
            SaveResult why = SaveResult::kEntryChanged;
            bool streamed = false;
            try {
                streamed = reader.StreamData(*piece.entry, consume);
            } catch (const CCacheBrowser::CCopyError& error) {
                why = error.Result();
            } catch (const CError&) {
                why = SaveResult::kCopyFailed;
            }
            if (!streamed) return failure != SaveResult::kSaved ? failure : why;
        } else {
            const PieceFile file(reader, *piece.entry);
            if (file.Failure() != SaveResult::kSaved) return file.Failure();
            // The piece must be what the scan saw: a piece cut short since
            // would shift every byte after it.
            if (file.Size() != static_cast<std::uint64_t>(piece.entry->m_size)) return SaveResult::kEntryChanged;
            for (std::uint64_t at = 0; at < file.Size();) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.Size() - at));
                const long long got = file.Read(at, buffer.data(), want);
                if (got <= 0) return SaveResult::kEntryChanged;
                if (!consume(buffer.data(), static_cast<std::size_t>(got))) return failure;
                at += static_cast<std::uint64_t>(got);
            }
        }
        if (pieceBytes != static_cast<std::uint64_t>(piece.entry->m_size)) return SaveResult::kEntryChanged;
        if (decryptor) {
            plain.clear();
            if (!decryptor->Finish(plain)) return SaveResult::kDecryptFailed;
            if (!plain.empty() && !out.Write(plain.data(), plain.size())) return SaveResult::kCopyFailed;
        }
        wrote = true;
    }
    if (!wrote) return SaveResult::kStreamPieceMissing;
    // A piece that does not match its hashes is not the data the browser
    // stored; no copy is better than a spoilt one.
    if (!checks.Finish()) return SaveResult::kEntryChanged;
    return out.Commit(FreeReservedName(target)) ? SaveResult::kSaved : SaveResult::kCopyFailed;
}

SaveResult CStreamEntry::WriteJoined(CCacheBrowser& reader, const std::wstring& target) const {
    if (m_encrypted) return SaveResult::kStreamEncrypted;
    if (m_tracks.empty()) return SaveResult::kStreamPieceMissing;
    std::uint64_t total = 0;
    for (const Track& track : m_tracks) {
        for (const Piece& piece : track.pieces) total += piece.Bytes();
    }
    std::uint64_t done = 0;
    if (m_tracks.size() == 1) return JoinTrack(reader, m_tracks.front(), target, done, total);

    // Each track joined into the work folder, then the two muxed into the
    // target without re-encoding.
    if (reader.GetTempFolder().empty()) return SaveResult::kCopyFailed;
    struct Removed {
        std::vector<std::wstring> paths;
        ~Removed() {
            for (const std::wstring& path : paths) platform::RemoveFile(path);
        }
    } inputs;
    for (const Track& track : m_tracks) {
        const std::wstring path = CCacheBrowser::MakeUniquePath(reader.GetTempFolder() + platform::kPathSeparator +
                                                                L"track." + ExtensionForType(track.type));
        inputs.paths.push_back(path);
        // Half of the progress for the joins, half for the mux.
        std::uint64_t joinDone = done;
        const SaveResult joined = JoinTrack(reader, track, path, joinDone, total * 2);
        done = joinDone;
        if (joined != SaveResult::kSaved) return joined;
    }
    // The muxer never replaces a file, and target may be the empty file a
    // save has reserved: it writes a new name beside target, which then
    // takes target's place.
    const std::wstring muxed = CCacheBrowser::MakeUniquePath(target + L".mux." + ExtensionForType(m_type));
    const platform::MuxResult result = platform::MuxFiles(inputs.paths, muxed, platform::MuxContainer::Auto, [](double fraction) {
        copy_progress::Report(0.5 + fraction / 2);
        return !copy_cancel::Requested();
    });
    if (copy_cancel::Requested()) {
        platform::RemoveFile(muxed);
        return SaveResult::kCancelled;
    }
    if (!result.ok) return SaveResult::kMuxFailed;
    if (!platform::RenameFile(muxed, target, !FreeReservedName(target))) {
        platform::RemoveFile(muxed);
        return SaveResult::kCopyFailed;
    }
    return SaveResult::kSaved;
}
