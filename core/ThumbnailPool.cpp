/*
 * Turns thumbnail requests into results on a pool of low-priority worker threads. Each request is
 * first looked up among kept results, which are files named from a hash of key and size. Otherwise
 * its source is read and decoded: a SWF becomes a tile in its stage colour, and other media go
 * through the platform thumbnailer. A result worth keeping is written back. Results go to the
 * deliver callback only if no Clear or destruction raised the generation after the request was
 * taken. m_lock guards the queue, the running count and the stop flag, and m_sourceLock serialises
 * source reads so that Clear can wait for one in progress.
 */
#include "core/ThumbnailPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/JoinedEntry.h"
#include "core/SwfHeader.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/TargetFile.h"
#include "platform/ThreadPriority.h"

namespace {

// A kept result: this signature, then the fields in little-endian order.
constexpr unsigned char kKeptSignature[8] = {'V', 'T', 'H', 'U', 'M', 'B', '1', '\n'};
// signature, key length, size, probed/kind/0/0, duration (microseconds),
// width, height, tile width, tile height
constexpr std::size_t kKeptHeader = 8 + 4 + 8 + 4 + 8 + 4 * 4;
// Keys longer than this are not kept (no URL a cache stores is so long).
constexpr std::size_t kMostKeyChars = 64 * 1024;
// A picture size or duration past these is no file's: the kept file is damaged.
constexpr int kMostPictureSide = 1 << 16;
// After the 8-byte signature, a kept file holds: key length at offset 0, size at 4, the probed,
// kind, 0 and 0 bytes at 12, duration at 16, width and height at 24 and 28, and tile width and
// height at 32 and 36. That is 48 bytes in all, followed by the key and the tile.
constexpr double kMostSeconds = 1e9;

void PutU32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void PutU64(std::vector<unsigned char>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
std::uint32_t GetU32(const unsigned char* p) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}
std::uint64_t GetU64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// The largest kept file ReadKept will load: the header, the longest key at four bytes a character,
// and a full tile at three bytes a pixel, so a 160x90 tile adds 43200 bytes.
std::size_t MostKeptBytes(const platform::ThumbnailLimits& limits) {
    return kKeptHeader + kMostKeyChars * 4 +
           static_cast<std::size_t>(std::max(1, limits.tileWidth)) * static_cast<std::size_t>(std::max(1, limits.tileHeight)) * 3;
}

// The first bytes of a source, for a header.
bool ReadStart(const ThumbnailSource& source, std::size_t count, std::vector<unsigned char>& out) {
    // A source held in memory gives at most count of its bytes, and fewer when it is shorter.
    if (source.path.empty()) {
        out.assign(source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, source.bytes.size())));
        return true;
    }
    const platform::RegularFile file = platform::OpenRegularFile(source.path, platform::LinkPolicy::kRefuse);
    if (file.descriptor < 0) return false;
    // Reads at most count bytes, and the buffer is shrunk to what the read returned.
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, file.size)));
    const long long got = platform::ReadAt(file.descriptor, 0, out.data(), out.size(), file.size);
    platform::CloseDescriptor(file.descriptor);
    if (got < 0) return false;
    out.resize(static_cast<std::size_t>(got));
    return true;
}

}  // namespace

CThumbnailPool::CThumbnailPool(const std::wstring& workFolder, const std::wstring& keepFolder, unsigned threads,
                               Deliver deliver, const platform::ThumbnailLimits& limits,
                               std::function<void(const std::wstring&)> kept)
    : m_keepFolder([&] {
          // Kept only in a folder of the program's own inside the work
          // folder: one that is a link leading elsewhere is not written into.
          if (keepFolder.empty() || workFolder.empty()) return std::wstring();
          // The keep folder is created when absent. Afterwards it must be a folder inside the work
          // folder; otherwise m_keepFolder stays empty and nothing is read from or written to it.
          if (platform::KindOf(keepFolder) == platform::PathKind::kNothing) platform::CreateFolder(keepFolder);
          if (platform::KindOf(keepFolder) != platform::PathKind::kFolder ||
              !platform::IsInsideFolder(keepFolder, workFolder))
              return std::wstring();
          return keepFolder;
      }()),
      m_deliver(std::move(deliver)), m_limits(limits), m_kept(std::move(kept)) {
    // At least one worker is started even when zero is asked for.
    threads = std::max(1u, threads);
    try {
        for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back(&CThumbnailPool::Work, this);
    } catch (const std::system_error&) {
        // Fewer workers than asked: the ones that started do the work; with
        // none, requests wait and nothing is shown, as for a failed decode.
    }
}

// Stopping, emptying the queue and raising the generation under the lock means that no worker
// takes another request, and a worker mid-request does not deliver its result. The workers are
// woken and then joined.
CThumbnailPool::~CThumbnailPool() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_waiting.clear();
        ++m_generation;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void CThumbnailPool::Add(ThumbnailRequest request) {
    {
        std::lock_guard lock(m_lock);
        // Requests added after the destructor began are dropped.
        if (m_stop) return;
        m_waiting.push_back(std::move(request));
    }
    m_changed.notify_one();
}

// Raising the generation makes every request taken before this call undeliverable.
void CThumbnailPool::Clear() {
    {
        std::lock_guard lock(m_lock);
        m_waiting.clear();
        ++m_generation;
        // Waking all waiters lets WaitIdle see the emptied queue.
        m_changed.notify_all();
    }
    // A source already running ends before this returns; the next one sees
    // the new generation and does not run.
    std::lock_guard sources(m_sourceLock);
}

void CThumbnailPool::WaitIdle() {
    std::unique_lock lock(m_lock);
    // Woken by the notify_all after each finished request and by Clear.
    m_changed.wait(lock, [this] { return m_waiting.empty() && m_running == 0; });
}

void CThumbnailPool::Work() {
    // Decoding gives way to the window and the scans.
    platform::LowerThreadPriority();
    std::unique_lock lock(m_lock);
    // Only the first worker to get here prunes, and it drops the lock meanwhile so the others can
    // start on requests.
    if (!m_pruned && !m_keepFolder.empty()) {
        // Once per pool, on a worker: the window never waits for the listing.
        m_pruned = true;
        lock.unlock();
        PruneKept(m_keepFolder);
        lock.lock();
    }
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
        if (m_stop) return;
        ThumbnailRequest request = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The generation is captured with the request. A later Clear changes m_generation, and
        // both the source read and the delivery compare against this value.
        const std::uint64_t generation = m_generation;
        // Counted as running until after delivery, so WaitIdle does not return while this request
        // is in flight.
        ++m_running;
        lock.unlock();
        ThumbnailResult result;
        bool made = false;
        try {
            // A kept result for the same key and size skips reading the source entirely.
            if (!ReadKept(request, result)) {
                ThumbnailSource source;
                bool read = false;
                {
                    std::lock_guard sources(m_sourceLock);
                    // The source runs under m_sourceLock, and only while the generation is
                    // unchanged. A request taken just before a Clear is therefore never read after
                    // Clear returns.
                    read = generation == m_generation.load() && request.source && request.source(source);
                }
                bool worthKeeping = false;
                if (read) {
                    result = MakeFrom(request, source, m_limits, &worthKeeping);
                } else {
                    result.id = request.id;
                    result.key = request.key;
                    result.size = request.size;
                }
                // A temporary copy made by the source is deleted once decoding has used it.
                if (source.temporary && !source.path.empty()) platform::RemoveFile(source.path);
                if (worthKeeping) Keep(result);
            }
            made = true;
        } catch (const std::exception&) {
            // Out of memory for this file: it shows an icon.
        }
        // After an exception, any partly filled result is discarded and replaced by a result
        // carrying only id, key and size.
        if (!made) {
            result = ThumbnailResult();
            result.id = request.id;
            result.key = request.key;
            result.size = request.size;
        }
        lock.lock();
        // The lock is released around the callback, so deliver may call Add without deadlocking.
        if (generation == m_generation && !m_stop && m_deliver) {
            lock.unlock();
            m_deliver(std::move(result));
            lock.lock();
        }
        // Woken waiters include WaitIdle, which checks m_running.
        --m_running;
        m_changed.notify_all();
    }
}

// Makes a result directly on the calling thread, without kept results, generations or the pool's
// lock.
ThumbnailResult CThumbnailPool::Make(const ThumbnailRequest& request, const platform::ThumbnailLimits& limits,
                                     bool* worthKeeping) {
    ThumbnailSource source;
    if (!request.source || !request.source(source)) {
        // Not read: nothing to keep either.
        if (worthKeeping) *worthKeeping = false;
        ThumbnailResult result;
        result.id = request.id;
        result.key = request.key;
        result.size = request.size;
        return result;
    }
    ThumbnailResult result = MakeFrom(request, source, limits, worthKeeping);
    // A temporary copy is deleted here too, as in Work.
    if (source.temporary && !source.path.empty()) platform::RemoveFile(source.path);
    return result;
}

ThumbnailResult CThumbnailPool::MakeFrom(const ThumbnailRequest& request, const ThumbnailSource& source,
                                         const platform::ThumbnailLimits& limits, bool* worthKeeping) {
    ThumbnailResult result;
    result.id = request.id;
    result.key = request.key;
    result.size = request.size;
    result.read = true;
    if (worthKeeping) *worthKeeping = false;

    // A SWF is read only as far as its header. It becomes a stage-coloured tile, not a decoded
    // frame.
    if (request.swf) {
        std::vector<unsigned char> start;
        if (!ReadStart(source, CSwfHeader::kBytesNeeded, start)) return result;
        const SwfInfo swf = CSwfHeader::Parse(start.data(), start.size());
        // Worth keeping once its start was read, even if it is no valid SWF: a later scan would
        // find the same bytes.
        if (worthKeeping) *worthKeeping = true;
        if (!swf.ok) return result;
        result.probed = true;
        result.width = swf.width;
        result.height = swf.height;
        // For example, 240 frames at 24 frames per second give 10 seconds.
        if (swf.frameRate > 0 && swf.frameCount > 0) result.durationSeconds = swf.frameCount / swf.frameRate;
        // The stage in its own colour; a movie that names none plays on white.
        platform::FitIntoBox(swf.width, swf.height, limits.tileWidth, limits.tileHeight, result.tileWidth,
                             result.tileHeight);
        const unsigned char colour[3] = {swf.hasBackground ? swf.red : static_cast<unsigned char>(255),
                                         swf.hasBackground ? swf.green : static_cast<unsigned char>(255),
                                         swf.hasBackground ? swf.blue : static_cast<unsigned char>(255)};
        // Every pixel gets the same three bytes; a movie without a background tag gets 255, 255,
        // 255.
        result.rgb.resize(static_cast<std::size_t>(result.tileWidth) * result.tileHeight * 3);
        for (std::size_t i = 0; i < result.rgb.size(); i += 3) std::memcpy(&result.rgb[i], colour, 3);
        result.kind = TileKind::SwfStage;
        return result;
    }

    // A source with no path is decoded from its bytes in memory.
    const platform::MediaThumbnail made = source.path.empty()
                                              ? platform::ThumbnailOfBytes(source.bytes.data(), source.bytes.size(), limits)
                                              : platform::ThumbnailOfFile(source.path, limits);
    // A file that merely ran out of time on a busy machine is tried again
    // by the next scan; anything else is what the file is.
    if (worthKeeping) *worthKeeping = !made.outOfTime;
    result.probed = made.probed;
    result.durationSeconds = made.durationSeconds;
    result.width = made.width;
    result.height = made.height;
    // With no tile, rgb stays empty and the tile size stays 0x0, which is the form DecodeKept
    // requires for TileKind::None.
    if (made.kind != platform::ThumbnailKind::None) {
        result.kind = made.kind == platform::ThumbnailKind::VideoFrame ? TileKind::VideoFrame : TileKind::CoverPicture;
        result.tileWidth = made.tileWidth;
        result.tileHeight = made.tileHeight;
        result.rgb = made.rgb;
    }
    return result;
}

// Builds the source callback. reader and element are captured by reference, so both must outlive
// the returned function.
std::function<bool(ThumbnailSource&)> CThumbnailPool::SourceOf(CCacheBrowser& reader, const CCacheElement& element,
                                                                const std::wstring& tempFolder, std::int64_t mostBytes) {
    return [&reader, &element, tempFolder, mostBytes](ThumbnailSource& source) {
        // Joined entries give no source.
        if (dynamic_cast<const CJoinedEntry*>(&element)) return false;
        if (!reader.NeedsExtraction(element)) {
            // Read where it lies, as long as no link on the way leads out of the cache.
            source.path = reader.GetLocalPath(element);
            // A path that leaves the cache, or an empty path, gives no source.
            return !source.path.empty() && reader.StaysInCache(element, source.path);
        }
        // Entries of unknown, empty or oversized length are not extracted.
        if (element.m_size <= 0 || element.m_size > mostBytes) return false;
        // A preview or a save may be copying through the same reader.
        const auto copies = reader.LockCopies();
        try {
            if (reader.CanStreamData(element)) {
                source.bytes.reserve(static_cast<std::size_t>(element.m_size));
                // Streaming stops as soon as the bytes would pass mostBytes, and the read then
                // counts as failed.
                return reader.StreamData(element, [&](const unsigned char* bytes, std::size_t length) {
                    if (source.bytes.size() + length > static_cast<std::size_t>(mostBytes)) return false;
                    source.bytes.insert(source.bytes.end(), bytes, bytes + length);
                    return true;
                });
            }
            // Without a temporary folder, an entry that cannot be streamed cannot be read.
            if (tempFolder.empty()) return false;
            const std::wstring target =
                CCacheBrowser::MakeUniquePath(tempFolder + platform::kPathSeparator + L"thumbnail-source.bin");
            // A failed copy leaves no partial file behind.
            if (!reader.CopyEntry(element, target, true)) {
                platform::RemoveFile(target);
                return false;
            }
            source.path = target;
            // Marked temporary so the worker or Make deletes the copy after decoding.
            source.temporary = true;
            return true;
        } catch (const CError&) {
            // The entry could not be read now: it shows an icon.
            return false;
        }
    };
}

// Lists the pool's kept files that are regular files and not links, sorted oldest-written first.
// When there are more than most, it removes the oldest until three quarters of most remain: with
// most 1000 and 1200 files, 450 are removed and 750 stay.
void CThumbnailPool::PruneKept(const std::wstring& folder, std::size_t most) {
    namespace fs = std::filesystem;
    struct Kept {
        fs::file_time_type written;
        fs::path path;
    };
    std::vector<Kept> kept;
    std::error_code error;
    fs::directory_iterator files(fs::path(platform::NativePath(folder)), error);
    for (; !error && files != fs::directory_iterator(); files.increment(error)) {
        const std::string name = files->path().filename().string();
        // Only names this pool gives: 16 hex digits and ".thumb".
        if (name.size() != 22 || name.compare(16, 6, ".thumb") != 0 ||
            name.find_first_not_of("0123456789abcdef") != 16)
            continue;
        std::error_code statError;
        if (!fs::is_regular_file(files->symlink_status(statError)) || statError) continue;
        const fs::file_time_type written = files->last_write_time(statError);
        if (!statError) kept.push_back({written, files->path()});
    }
    if (kept.size() <= most) return;
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.written < b.written; });
    const std::size_t remove = kept.size() - most * 3 / 4;
    for (std::size_t i = 0; i < remove; ++i) fs::remove(kept[i].path, error);
}

std::wstring CThumbnailPool::KeptName(const std::wstring& key, std::int64_t size) {
    // FNV-1a over the key's characters and the size; the kept file holds
    // both in full, so a name two entries share is told apart on reading.
    std::uint64_t hash = 14695981039346656037ULL;
    const auto mix = [&hash](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 1099511628211ULL;
        }
    };
    // Each character is mixed as four bytes, low byte first, whatever the width of wchar_t. The
    // size is mixed as eight bytes.
    for (wchar_t c : key) mix(static_cast<std::uint32_t>(c), 4);
    mix(static_cast<std::uint64_t>(size), 8);
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring name;
    // Written high nibble first as 16 lower-case hex digits, the form PruneKept recognises.
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xf];
    return name + L".thumb";
}

// Writes the layout described at kMostSeconds, then the key at four bytes a character, then the
// tile's RGB bytes.
std::vector<unsigned char> CThumbnailPool::EncodeKept(const ThumbnailResult& result) {
    std::vector<unsigned char> out(std::begin(kKeptSignature), std::end(kKeptSignature));
    PutU32(out, static_cast<std::uint32_t>(result.key.size()));
    PutU64(out, static_cast<std::uint64_t>(result.size));
    out.push_back(result.probed ? 1 : 0);
    out.push_back(static_cast<unsigned char>(result.kind));
    out.push_back(0);
    out.push_back(0);
    // Clamped to [0, 1e9] seconds and stored in rounded microseconds, so 10.5 seconds becomes
    // 10500000.
    PutU64(out, static_cast<std::uint64_t>(std::llround(std::clamp(result.durationSeconds, 0.0, kMostSeconds) * 1e6)));
    PutU32(out, static_cast<std::uint32_t>(result.width));
    PutU32(out, static_cast<std::uint32_t>(result.height));
    PutU32(out, static_cast<std::uint32_t>(result.tileWidth));
    PutU32(out, static_cast<std::uint32_t>(result.tileHeight));
    for (wchar_t c : result.key) PutU32(out, static_cast<std::uint32_t>(c));
    out.insert(out.end(), result.rgb.begin(), result.rgb.end());
    return out;
}

bool CThumbnailPool::DecodeKept(const unsigned char* bytes, std::size_t length, const std::wstring& key,
                                std::int64_t size, const platform::ThumbnailLimits& limits, ThumbnailResult& out) {
    if (bytes == nullptr || length < kKeptHeader || std::memcmp(bytes, kKeptSignature, sizeof kKeptSignature) != 0)
        return false;
    const unsigned char* p = bytes + sizeof kKeptSignature;
    const std::uint32_t keyChars = GetU32(p);
    const auto keptSize = static_cast<std::int64_t>(GetU64(p + 4));
    const bool probed = p[12] == 1;
    const unsigned kind = p[13];
    const std::uint64_t microseconds = GetU64(p + 16);
    const std::uint32_t width = GetU32(p + 24), height = GetU32(p + 28);
    const std::uint32_t tileWidth = GetU32(p + 32), tileHeight = GetU32(p + 36);
    // The probed byte must be 0 or 1, the kind a known TileKind, and both padding bytes zero.
    if (p[12] > 1 || kind > static_cast<unsigned>(TileKind::SwfStage) || p[14] != 0 || p[15] != 0) return false;
    // Key length and size must equal the request's. Together with the key check below, this tells
    // apart two entries whose names collide.
    if (keyChars != key.size() || keyChars > kMostKeyChars || keptSize != size) return false;
    if (microseconds > static_cast<std::uint64_t>(kMostSeconds * 1e6) || width > kMostPictureSide ||
        height > kMostPictureSide)
        return false;
    const bool none = kind == static_cast<unsigned>(TileKind::None);
    // A None result must have a 0x0 tile. Any other kind must have a tile of nonzero sides within
    // the current limits, so tiles kept under larger limits are refused and remade.
    if (none ? (tileWidth != 0 || tileHeight != 0)
             : (tileWidth == 0 || tileHeight == 0 || tileWidth > static_cast<std::uint32_t>(std::max(1, limits.tileWidth)) ||
                tileHeight > static_cast<std::uint32_t>(std::max(1, limits.tileHeight))))
        return false;
    const std::size_t pixels = static_cast<std::size_t>(tileWidth) * tileHeight * 3;
    // The length must be exact. For example, a 20-character key and a 160x90 tile need 48 + 80 +
    // 43200 = 43328 bytes.
    if (length != kKeptHeader + static_cast<std::size_t>(keyChars) * 4 + pixels) return false;
    const unsigned char* keyBytes = bytes + kKeptHeader;
    for (std::size_t i = 0; i < keyChars; ++i)
        if (GetU32(keyBytes + 4 * i) != static_cast<std::uint32_t>(key[i])) return false;
    out = ThumbnailResult();
    out.key = key;
    out.size = size;
    out.probed = probed;
    out.durationSeconds = static_cast<double>(microseconds) / 1e6;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.kind = static_cast<TileKind>(kind);
    out.tileWidth = static_cast<int>(tileWidth);
    out.tileHeight = static_cast<int>(tileHeight);
    const unsigned char* rgb = keyBytes + static_cast<std::size_t>(keyChars) * 4;
    out.rgb.assign(rgb, rgb + pixels);
    // fromKept marks a result that came from disk rather than from decoding.
    out.fromKept = true;
    out.read = true;
    return true;
}

bool CThumbnailPool::ReadKept(const ThumbnailRequest& request, ThumbnailResult& out) const {
    if (m_keepFolder.empty()) return false;
    const std::wstring path = m_keepFolder + platform::kPathSeparator + KeptName(request.key, request.size);
    const platform::RegularFile file = platform::OpenRegularFile(path, platform::LinkPolicy::kRefuse);
    if (file.descriptor < 0) return false;
    bool ok = false;
    // The size is checked against the bounds before the buffer is allocated, so a huge planted
    // file is never read.
    if (file.size >= kKeptHeader && file.size <= MostKeptBytes(m_limits)) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size));
        const long long got = platform::ReadAt(file.descriptor, 0, bytes.data(), bytes.size(), file.size);
        ok = got == static_cast<long long>(bytes.size()) &&
             DecodeKept(bytes.data(), bytes.size(), request.key, request.size, m_limits, out);
    }
    platform::CloseDescriptor(file.descriptor);
    // The id is not stored in the file; it is taken from the request.
    if (ok) out.id = request.id;
    return ok;
}

void CThumbnailPool::Keep(const ThumbnailResult& result) const {
    // Keys longer than kMostKeyChars are not written, since DecodeKept would refuse them.
    if (m_keepFolder.empty() || result.key.size() > kMostKeyChars) return;
    const std::wstring path = m_keepFolder + platform::kPathSeparator + KeptName(result.key, result.size);
    const std::vector<unsigned char> bytes = EncodeKept(result);
    // Written beside and renamed into place: a reader never sees half a
    // file, and a link planted under the name is not written through.
    platform::TargetFile file(path);
    if (!file.IsOpen() || !file.Write(bytes.data(), bytes.size()) || !file.Commit(false)) return;
    // m_kept is told the path only after the file was committed.
    if (m_kept) m_kept(path);
}
