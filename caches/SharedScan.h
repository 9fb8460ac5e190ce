#pragma once
// A scan of many entry files shared by several readers at once: in a cache
// the disk has not seen lately each entry waits for the disk, which answers
// a few questions at once about as fast as one. Each reader takes every
// n-th file of the disk's order (that of the files' inodes), so that
// together they move forward over it.

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace shared_scan {

// How many readers share a scan of that many files: one for a few files,
// where threads would cost more than they save.
inline std::size_t ReadersFor(std::size_t files) { return files < 256 ? 1 : 8; }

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
