#pragma once
// Lets a long copy on one thread (a stream joined piece by piece) tell how
// far it is, for a status bar. Like copy_cancel, a thread-wide hook: the
// copies ask the hook of their thread, none when nobody listens.

#include <functional>

namespace copy_progress {

inline thread_local const std::function<void(double)>* t_report = nullptr;

// fraction: 0 to 1 of the work.
inline void Report(double fraction) {
    if (t_report && *t_report) (*t_report)(fraction);
}

class Scope {
public:
    explicit Scope(const std::function<void(double)>* report) : m_previous(t_report) { t_report = report; }
    ~Scope() { t_report = m_previous; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const std::function<void(double)>* m_previous;
};

}  // namespace copy_progress
