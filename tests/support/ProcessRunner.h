#pragma once
// Runs a program of ours as a child process, for the command-line and
// end-to-end tests: with its own environment, its output collected.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    bool timedOut = false;  // killed because it ran past its time limit
    std::string out;
    std::string err;
};

// Runs to completion. env entries replace or add variables. With a
// timeLimitMs above 0 the program is killed when it runs longer, so that a
// hang fails a test instead of stopping it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, int timeLimitMs = 0);

// A child running in the background whose standard output is read line by
// line; killed with SIGINT (then SIGKILL) when the object goes.
class BackgroundProgram {
public:
    // withErrors: standard error is read too, mixed into the same lines.
    BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}, bool withErrors = false);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The next line of output (without its line feed), waiting up to
    // timeoutMs; false when none came.
    bool ReadLine(std::string& line, int timeoutMs);
    // Interrupts the program and waits for it; its exit status.
    int Interrupt();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
};

// Starts a copy of /bin/sleep under the given name (a process whose first
// argument ends in that name), for tests of the browser watching.
pid_t StartNamedProcess(const std::string& folder, const std::string& name);
// The same with another first argument: the title the process shows, which
// need not end in the executable's name (a program that rewrote its title).
pid_t StartNamedProcess(const std::string& folder, const std::string& name, const std::string& title);
void EndProcess(pid_t pid);

}  // namespace testing_support
