#pragma once
// Thumbnails, durations and picture sizes of listed files, made by worker
// threads so that the window never waits for a decoder. Each result goes
// to the owner's callback (on a worker thread: a window carries it to its
// own thread). A result is kept in a folder of the work folder under the
// entry's key and size, so that the same file found again by a later scan
// is not decoded again; a kept file is read within bounds and checked
// before it is believed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MediaThumbnailer.h"

#include "core/CacheBrowser.h"

// Where a request's bytes are: a regular file (path), or bytes in memory
// (when path is empty).
struct ThumbnailSource {
    std::wstring path;
    std::vector<unsigned char> bytes;
    bool temporary = false;  // path is a copy the source made: removed once read
};

struct ThumbnailRequest {
    std::uint64_t id = 0;  // the owner's, handed back with the result
    std::wstring key;      // the entry's key (its URL)
    std::int64_t size = 0; // the entry's size
    bool swf = false;      // a Flash movie: its tile comes from its header
    // Fills the source on a worker; false when the entry's bytes cannot be
    // had (the request then gives a result without a picture).
    // Sources run one at a time, never after Clear has returned for their
    // request: what they read (a cache reader, its entries) need only live
    // until then.
    std::function<bool(ThumbnailSource&)> source;
};

enum class TileKind : std::uint8_t { None, VideoFrame, CoverPicture, SwfStage };

struct ThumbnailResult {
    std::uint64_t id = 0;
    std::wstring key;
    std::int64_t size = 0;
    bool probed = false;  // duration and size below are the container's (or the SWF header's)
    double durationSeconds = 0;
    int width = 0, height = 0;
    TileKind kind = TileKind::None;
    int tileWidth = 0, tileHeight = 0;
    std::vector<unsigned char> rgb;  // tileWidth x tileHeight, 3 bytes a pixel, no row padding
    bool fromKept = false;           // read back from the work folder, nothing decoded
    // The source gave the entry's bytes (or the result was kept): false
    // when they could not be had now, which a later request may change.
    bool read = false;
};

class CThumbnailPool {
public:
    using Deliver = std::function<void(ThumbnailResult&&)>;

    // keepFolder: the folder the results are kept in, made when missing
    // (one level, inside workFolder, never reached through a link out of
    // it); empty: nothing is kept. deliver is called on a worker thread.
    // kept, when given, is told of each file written into keepFolder.
    CThumbnailPool(const std::wstring& workFolder, const std::wstring& keepFolder, unsigned threads, Deliver deliver,
                   const platform::ThumbnailLimits& limits = {},
                   std::function<void(const std::wstring&)> kept = {});
    // Drops the waiting requests, lets the running ones end (each within
    // its time budget) and joins the workers; no result is delivered after.
    ~CThumbnailPool();
    CThumbnailPool(const CThumbnailPool&) = delete;
    CThumbnailPool& operator=(const CThumbnailPool&) = delete;

    void Add(ThumbnailRequest request);
    // Drops every waiting request, and the results of the running ones,
    // which the owner no longer wants (a new scan replaced the list). Once
    // it returns, no source of a request added before runs any more.
    void Clear();
    // Waits until no request waits or runs.
    void WaitIdle();

    // The most results kept in keepFolder: past it, the ones least recently
    // written go (down to three quarters of it) when a pool starts.
    static constexpr std::size_t kMostKept = 4000;
    // Removes the results past the most kept from folder; only files named
    // as results are kept are looked at.
    static void PruneKept(const std::wstring& folder, std::size_t most = kMostKept);

    // The name a result is kept under in keepFolder.
    static std::wstring KeptName(const std::wstring& key, std::int64_t size);
    // A kept file's bytes as written, and read back (false: not a kept
    // result of this key, size and tile box).
    static std::vector<unsigned char> EncodeKept(const ThumbnailResult& result);
    static bool DecodeKept(const unsigned char* bytes, std::size_t length, const std::wstring& key, std::int64_t size,
                           const platform::ThumbnailLimits& limits, ThumbnailResult& out);
    // What the request's bytes give, decoded or read from the header,
    // nothing kept (the work of one request).
    static ThumbnailResult Make(const ThumbnailRequest& request, const platform::ThumbnailLimits& limits,
                                bool* worthKeeping = nullptr);
    // What Make does once the source has given the bytes.
    static ThumbnailResult MakeFrom(const ThumbnailRequest& request, const ThumbnailSource& source,
                                    const platform::ThumbnailLimits& limits, bool* worthKeeping = nullptr);

    // A source over a listed entry of reader: the entry's own file where it
    // is one (and stays inside the cache), else its bytes streamed into
    // memory or, when the reader can only copy, a copy in tempFolder
    // (removed once read). Entries larger than mostBytes that would need
    // either are left out (no picture), as are joined streams.
    static std::function<bool(ThumbnailSource&)> SourceOf(CCacheBrowser& reader, const CCacheElement& element,
                                                          const std::wstring& tempFolder,
                                                          std::int64_t mostBytes = kMostCopiedBytes);
    static constexpr std::int64_t kMostCopiedBytes = 256LL << 20;

private:
    void Work();
    bool ReadKept(const ThumbnailRequest& request, ThumbnailResult& out) const;
    void Keep(const ThumbnailResult& result) const;

    const std::wstring m_keepFolder;  // empty: nothing is kept
    const Deliver m_deliver;
    const platform::ThumbnailLimits m_limits;
    const std::function<void(const std::wstring&)> m_kept;
    std::mutex m_lock;
    std::mutex m_sourceLock;  // held while a source runs
    std::condition_variable m_changed;
    std::deque<ThumbnailRequest> m_waiting;
    unsigned m_running = 0;
    std::atomic<std::uint64_t> m_generation{0};
    bool m_stop = false;
    bool m_pruned = false;
    std::vector<std::thread> m_workers;
};
