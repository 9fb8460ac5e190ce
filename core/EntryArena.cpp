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
        m_blocks.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
        return m_blocks.back().get();
    }
    m_blocks.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlockSize));
    unsigned char* at = m_blocks.back().get();
    m_next = at + size;
    m_left = kBlockSize - size;
    return at;
}

void CEntryArena::Release() {
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_next = nullptr;
    m_left = 0;
    ++m_generation;
}

void CEntryArena::Adopt(CEntryArena& other) {
    if (&other == this) return;
    m_blocks.insert(m_blocks.end(), std::make_move_iterator(other.m_blocks.begin()),
                    std::make_move_iterator(other.m_blocks.end()));
    other.m_blocks.clear();
    other.m_next = nullptr;
    other.m_left = 0;
    ++other.m_generation;
}
