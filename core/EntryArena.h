#pragma once
// Bulk storage for the entries of one scan and their texts: a scan of a
// hundred thousand entries makes them without a heap block each, and they
// all go at once when the next scan starts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CEntryArena {
public:
    CEntryArena() = default;
    ~CEntryArena();
    CEntryArena(const CEntryArena&) = delete;
    CEntryArena& operator=(const CEntryArena&) = delete;

    // Room for size bytes at the given alignment (a power of two, at most
    // that of std::max_align_t); valid until Release.
    void* Allocate(std::size_t size, std::size_t alignment);
    // Gives up everything at once; the room is used again by what is
    // placed next. Nothing is destroyed: whoever placed objects here
    // destroys them first.
    void Release();
    // Takes over what other holds, which stays valid until this arena is
    // released; other is left empty.
    void Adopt(CEntryArena& other);
    // Changes at every Release, so that a holder of texts placed here can
    // tell that they are gone.
    std::uint64_t Generation() const { return m_generation; }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    static constexpr std::size_t kFirstBlockSize = 1024;

    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size;
    };
    std::vector<Block> m_blocks;  // growing up to kBlockSize bytes
    std::size_t m_inUse = 0;  // of m_blocks, the first this many hold what was placed
    std::vector<std::unique_ptr<unsigned char[]>> m_large;  // released with the rest, never used again
    unsigned char* m_next = nullptr;  // free room of the current block
    std::size_t m_left = 0;
    std::uint64_t m_generation = 0;
};
