#pragma once
// How a later start of the program reaches the instance that runs: a local
// socket beside the single-instance marker, in the same folder that only the
// user can create files in. The running instance listens; a "Close" start
// connects, asks it to close and waits for it to be gone.

#include <map>
#include <string>
#include <vector>

namespace platform {

class InstanceChannel {
public:
    InstanceChannel() = default;
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Opens the channel of this name. Only the holder of the marker of the
    // same name may: a socket left there by an instance that ended is
    // replaced. False when it cannot be opened.
    bool Listen(const std::wstring& name);

    // A descriptor that becomes readable when a caller waits or a request
    // has come; an event loop watches it and then calls TakeCloseRequest.
    // -1 before Listen succeeded.
    int Descriptor() const { return m_poll; }

    // Handles what has come without ever waiting: new callers are taken in,
    // their requests read. True when one of them asked this instance to
    // close. Such a caller stays connected until the process ends, which is
    // how it learns that the instance is gone. showAsked, when given, is set
    // when a later start asked for the window to be shown.
    bool TakeCloseRequest(bool* showAsked = nullptr);

private:
    void Drop(int fd);

    int m_listener = -1;
    int m_poll = -1;
    std::string m_path;            // the socket's name, removed when the channel goes
    std::map<int, std::string> m_callers;  // connected, with what of the request has come
    std::vector<int> m_answered;   // asked to close: kept open until the end
};

enum class CloseOutcome {
    Closed,      // an instance ran and has ended
    NotRunning,  // no instance held the marker
    Failed,      // an instance runs and could not be ended, or nothing could be checked
};

struct CloseWaits {
    int requestMs = 30000;   // for the instance to end after it was asked
    int terminateMs = 10000; // after SIGTERM
    int killMs = 5000;       // after SIGKILL
};

// Asks the instance that holds the marker of this name to close, through
// its channel, and waits for it to go; only when it has not gone after
// waits.requestMs (or it cannot be asked at all) is it sent SIGTERM, and
// SIGKILL as the last resort. why tells what went wrong on Failed, and on
// Closed which signal it took, if any (else it is left as it was).
// Asks the instance listening on the channel of this name to show its
// window; returns at once. False (with why) when it cannot be reached.
bool AskRunningInstanceToShow(const std::wstring& name, std::string& why);

CloseOutcome CloseRunningInstance(const std::wstring& name, std::string& why, const CloseWaits& waits = {});

}  // namespace platform
