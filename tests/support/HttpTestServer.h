#pragma once
// A small web server on 127.0.0.1 for tests with a real browser: it serves
// files from memory, answers Range requests with 206 the way media elements
// ask for them, and counts what it has sent whole. One answer per connection.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class HttpTestServer {
public:
    struct File {
        std::string contentType;
        std::string bytes;
    };

    // Listens on a free port at once; throws when it cannot.
    HttpTestServer();
    // Stops listening, cuts open connections and waits for their threads.
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;

    // Serves bytes at path ("/media/a.mp4"); set before a browser asks.
    void Serve(const std::string& path, const File& file);
    // A text answered at path that is never to be cached, which the test
    // may change while the browser polls it.
    void SetText(const std::string& path, const std::string& text);

    // How many times the whole of path's bytes went out, in one answer.
    int WholeAnswers(const std::string& path);
    // The request lines received, in order.
    std::vector<std::string> Requests();

private:
    void AcceptLoop();
    void Answer(int connection);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::map<std::string, File> m_files;
    std::map<std::string, std::string> m_texts;
    std::map<std::string, int> m_wholeAnswers;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_connectionThreads;
    std::vector<int> m_openConnections;
};

}  // namespace testing_support
