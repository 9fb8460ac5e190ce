#pragma once
// A result list whose size other threads may read at any moment while the
// scan worker fills it.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/VantrelElement.h"

class CElementList {
public:
    void Add(std::unique_ptr<CVantrelElement> element) {
        m_items.push_back(std::move(element));
        m_size.store(m_items.size(), std::memory_order_release);
    }
    void Clear() {
        m_size.store(0, std::memory_order_release);
        m_items.clear();
    }
    void Reserve(std::size_t n) { m_items.reserve(n); }
    // Safe from any thread.
    std::size_t Size() const { return m_size.load(std::memory_order_acquire); }

    // Only for the thread that fills the list, or while no scan runs.
    const std::vector<std::unique_ptr<CVantrelElement>>& Items() const { return m_items; }

private:
    std::vector<std::unique_ptr<CVantrelElement>> m_items;
    std::atomic<std::size_t> m_size{0};
};
