#pragma once
// Lets a copy of an entry running on one thread be called off from another:
// the copy loops ask between pieces and then give up with a failure.

#include <atomic>

namespace copy_cancel {

// The flag the copies on this thread look at; null: never called off.
inline thread_local const std::atomic<bool>* t_flag = nullptr;

inline bool Requested() { return t_flag != nullptr && t_flag->load(std::memory_order_relaxed); }

// Points the copies of this thread at a flag for as long as the scope lasts.
class Scope {
public:
    explicit Scope(const std::atomic<bool>* flag) : m_previous(t_flag) { t_flag = flag; }
    ~Scope() { t_flag = m_previous; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

}  // namespace copy_cancel
