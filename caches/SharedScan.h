#pragma once
// A scan of many entry files shared by several readers at once: in a cache
// the disk has not seen lately each entry waits for the disk, which answers
// a few questions at once about as fast as one. Each reader takes every
// n-th file of the disk's order (that of the files' inodes), so that
// together they move forward over it.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace shared_scan {

// How many readers share a scan of that many files: one for a few files,
// where threads would cost more than they save. Files in memory already
// keep a reader per processor busy, and more would only take turns; files
// on the disk keep several readers each waiting for it.
inline std::size_t ReadersFor(std::size_t files, bool inMemory) {
    if (files < 256) return 1;
    constexpr std::size_t kWaitingReaders = 8;
    if (!inMemory) return kWaitingReaders;
    const std::size_t processors = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(processors, 1, kWaitingReaders);
}

// Whether the files of a scan look to be in memory: a few of them, from
// across the list, are asked (isInMemory(i) for the i-th of files).
template <typename IsInMemory>
bool LookInMemory(std::size_t files, const IsInMemory& isInMemory) {
    if (files == 0) return false;
    for (const std::size_t i : {std::size_t{0}, files / 2, files - 1}) {
        if (!isInMemory(i)) return false;
    }
    return true;
}

// Runs read(reader) for every reader in [0, readers), all but the first on
// threads of their own, and returns once all are done. A reader that gets
// no thread runs on this one.
template <typename Read>
void RunReaders(std::size_t readers, const Read& read) {
    std::vector<std::thread> threads;
    for (std::size_t reader = 1; reader < readers; ++reader) {
        try {
            threads.emplace_back(read, reader);
        } catch (const std::system_error&) {
            read(reader);
        }
    }
    if (readers > 0) read(0);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace shared_scan
