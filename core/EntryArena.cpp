#include "core/EntryArena.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

// Under AddressSanitizer, room that is not handed out is marked unusable,
// so that a use of an entry after its scan's storage was released is
// reported as it would be for freed memory.
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ARENA_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ARENA_CHECKED 1
#endif
#endif
#ifdef VANTREL_ARENA_CHECKED
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define ARENA_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define ARENA_POISON(at, size) ((void)(at), (void)(size))
#define ARENA_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

CEntryArena::~CEntryArena() {
    for (auto& block : m_blocks) ARENA_UNPOISON(block.bytes.get(), block.size);
}

void* CEntryArena::Allocate(std::size_t size, std::size_t alignment) {
    const std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(m_next)) & (alignment - 1);
    if (m_next && pad <= m_left && size <= m_left - pad) {
        unsigned char* at = m_next + pad;
        m_next = at + size;
        m_left -= pad + size;
        ARENA_UNPOISON(at, size);
        return at;
    }
    // new[] aligns a block for any fundamental type. A large item gets a
    // block of its own, and the current block keeps its room.
    if (size > kBlockSize / 4) {
        m_large.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
        return m_large.back().get();
    }
    // The blocks of an earlier scan are used again before new ones are
    // made: their pages are already the process's.
    if (m_inUse == m_blocks.size()) {
        // The first blocks are small, for the many readers that find a few
        // entries (and the tests that make a reader per case).
        const std::size_t bytes = std::min(kBlockSize, kFirstBlockSize << std::min<std::size_t>(m_blocks.size(), 8));
        m_blocks.push_back({std::make_unique_for_overwrite<unsigned char[]>(bytes), bytes});
        ARENA_POISON(m_blocks.back().bytes.get(), bytes);
    }
    Block& block = m_blocks[m_inUse];
    if (size > block.size) {
        // Smaller than a large item but larger than this early block: a
        // large item after all.
        m_large.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
        return m_large.back().get();
    }
    ++m_inUse;
    unsigned char* at = block.bytes.get();
    m_next = at + size;
    m_left = block.size - size;
    ARENA_UNPOISON(at, size);
    return at;
}

void CEntryArena::Release() {
    for (std::size_t i = 0; i < m_inUse; ++i) ARENA_POISON(m_blocks[i].bytes.get(), m_blocks[i].size);
    m_large.clear();
    m_inUse = 0;
    m_next = nullptr;
    m_left = 0;
    ++m_generation;
}

void CEntryArena::Adopt(CEntryArena& other) {
    if (&other == this) return;
    // What other has handed out becomes this arena's to release; the blocks
    // it has not used stay with it for its next scan.
    const auto used = other.m_blocks.begin() + static_cast<std::ptrdiff_t>(other.m_inUse);
    for (auto it = other.m_blocks.begin(); it != used; ++it) m_large.push_back(std::move(it->bytes));
    other.m_blocks.erase(other.m_blocks.begin(), used);
    m_large.insert(m_large.end(), std::make_move_iterator(other.m_large.begin()), std::make_move_iterator(other.m_large.end()));
    other.m_large.clear();
    other.m_inUse = 0;
    other.m_next = nullptr;
    other.m_left = 0;
    ++other.m_generation;
}
