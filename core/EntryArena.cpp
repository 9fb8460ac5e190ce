#include "core/EntryArena.h"

#include <cstdint>
#include <iterator>

void* CEntryArena::Allocate(std::size_t size, std::size_t alignment) {
    const std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(m_next)) & (alignment - 1);
    if (m_next && pad <= m_left && size <= m_left - pad) {
        unsigned char* at = m_next + pad;
        m_next = at + size;
        m_left -= pad + size;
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
    if (m_inUse == m_blocks.size()) m_blocks.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlockSize));
    unsigned char* at = m_blocks[m_inUse++].get();
    m_next = at + size;
    m_left = kBlockSize - size;
    return at;
}

void CEntryArena::Release() {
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
    m_large.insert(m_large.end(), std::make_move_iterator(other.m_blocks.begin()), std::make_move_iterator(used));
    other.m_blocks.erase(other.m_blocks.begin(), used);
    m_large.insert(m_large.end(), std::make_move_iterator(other.m_large.begin()), std::make_move_iterator(other.m_large.end()));
    other.m_large.clear();
    other.m_inUse = 0;
    other.m_next = nullptr;
    other.m_left = 0;
    ++other.m_generation;
}
