/*
 * Starts programs with fork and execv, their output going through pipes. RunProgram reads stdout
 * and stderr on two threads until both close, while a watchdog thread kills the child at the time
 * limit, then reaps it. BackgroundProgram keeps one pipe and hands out lines as they arrive,
 * stopping the child with SIGINT, then SIGKILL. The named-process helpers run copies of /bin/sleep
 * for later EndProcess calls.
 */
#include "support/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // argv starts with the program path and ends with the null execv needs; execv returns only on
    // failure, and the child then exits with 127 through _exit.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Stops at end of file, once every write end is closed, or at a read error; an interrupted
        // read is retried.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// -1 for a child ended by a signal, such as the watchdog's SIGKILL.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeLimitMs) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    // The child sends stdout and stderr into the write ends; the parent closes its own write ends
    // so its reads reach end of file once the child is gone.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ExecChild(program, args, env);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    // A watchdog kills the child at the limit; its pipes then close and the
    // reads below end.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        if (timeLimitMs <= 0) return;
        std::unique_lock guard(lock);
        // The predicate covers a done set before the wait began; timing out with done still false
        // kills the child.
        if (!finished.wait_for(guard, std::chrono::milliseconds(timeLimitMs), [&] { return done; })) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
        }
    });
    // Read stderr on the side so that neither pipe can fill up and stall.
    std::thread errReader([&] { result.err = Drain(err[0]); });
    result.out = Drain(out[0]);
    errReader.join();
    ::close(out[0]);
    ::close(err[0]);
    {
        // Set after both pipes have closed, waking the watchdog before its limit.
        std::lock_guard guard(lock);
        done = true;
        finished.notify_all();
    }
    watchdog.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = ExitStatus(status);
    return result;
}

BackgroundProgram::BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env, bool withErrors) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], 1);
        // With withErrors, stderr shares the pipe, so the lines of both streams mix.
        if (withErrors) ::dup2(out[1], 2);
        ::close(out[0]);
        ExecChild(program, args, env);
    }
    ::close(out[1]);
    m_out = out[0];
}

BackgroundProgram::~BackgroundProgram() {
    if (m_pid > 0) Interrupt();
    if (m_out >= 0) ::close(m_out);
}

bool BackgroundProgram::ReadLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Complete buffered lines come first; after end of file or a read error m_out is -1, and a
        // final partial line without a line feed is never returned.
        if (left.count() <= 0 || m_out < 0) return false;
        pollfd p{m_out, POLLIN, 0};
        // A timeout or an interrupted poll loops back, where the deadline is checked again.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(m_out);
            m_out = -1;
            continue;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int BackgroundProgram::Interrupt() {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 200; ++i) {  // up to 10 s to stop in order
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return ExitStatus(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    // The child ignored SIGINT for the whole wait, so it is killed, reaped and reported as -1.
    m_pid = -1;
    return -1;
}

pid_t StartNamedProcess(const std::string& folder, const std::string& name) {
    return StartNamedProcess(folder, name, folder + "/" + name);
}

pid_t StartNamedProcess(const std::string& folder, const std::string& name, const std::string& title) {
    const std::string copy = folder + "/" + name;
    // The copy is made once per name and reused by later calls.
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file("/bin/sleep", copy);
    const pid_t pid = ::fork();
    // argv[0] is the title, and sleep runs for 600 seconds unless it is ended first.
    if (pid == 0) {
        ::execl(copy.c_str(), title.c_str(), "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void EndProcess(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace testing_support
