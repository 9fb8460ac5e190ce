/*
 * Runs a loopback HTTP/1.1 server: one thread accepts connections and starts a thread per
 * connection, which reads one request head, answers it from the files or texts registered under
 * the shared lock, and closes. Files support a single byte range and are sent as cacheable; texts
 * are always sent whole with no-store; any other path gets an empty 404. The lock guards the maps,
 * the request log, the whole-answer counts and the lists of open connections and threads, which
 * the destructor uses to cut connections and join every thread.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace testing_support {

namespace {

// Cap on the request head read; a longer head is parsed as far as it got.
constexpr std::size_t kMaxRequest = 64 * 1024;

// Loops over partial sends and retries on EINTR; MSG_NOSIGNAL turns a closed peer into a false
// return instead of SIGPIPE.
bool SendAll(int socket, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t put = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// Lowers ASCII letters only.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "bytes=FIRST-" or "bytes=FIRST-LAST" of a file of size bytes; false for
// anything else (the whole file is sent then).
bool ParseRange(const std::string& value, std::size_t size, std::size_t& first, std::size_t& last) {
    const std::string prefix = "bytes=";
    // An empty file never takes a range.
    if (value.rfind(prefix, 0) != 0 || size == 0) return false;
    const std::string spec = value.substr(prefix.size());
    const std::size_t dash = spec.find('-');
    // Rejects suffix ranges such as bytes=-500 (dash at 0) and lists of ranges.
    if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos) return false;
    try {
        first = std::stoull(spec.substr(0, dash));
        // Without a last value the range runs to the end: bytes=100- of a 1000-byte file gives 100
        // to 999; digits that fail to parse, as in bytes=a-5, fall to the catch.
        last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
    } catch (const std::exception&) {
        return false;
    }
    // A last past the end is clamped, so bytes=900-5000 gives 900 to 999; a first past the end
    // then leaves first greater than last, and the whole file is sent.
    if (last >= size) last = size - 1;
    return first <= last;
}

}  // namespace

HttpTestServer::HttpTestServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // a free port
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // Port 0 lets the system pick; getsockname reads back the port it chose.
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread(&HttpTestServer::AcceptLoop, this);
}

HttpTestServer::~HttpTestServer() {
    // The accept loop sees the flag within one 200 ms poll; the listener is closed only after that
    // thread is joined, so the loop never polls a closed descriptor.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listener);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_lock);
        // Shutting down open connections wakes their poll and recv; the threads are joined outside
        // the lock because each Answer takes the lock before it ends.
        for (int connection : m_openConnections) ::shutdown(connection, SHUT_RDWR);
        threads.swap(m_connectionThreads);
    }
    for (std::thread& t : threads) t.join();
}

std::string HttpTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpTestServer::Serve(const std::string& path, const File& file) {
    std::lock_guard lock(m_lock);
    m_files[path] = file;
}

void HttpTestServer::SetText(const std::string& path, const std::string& text) {
    std::lock_guard lock(m_lock);
    m_texts[path] = text;
}

int HttpTestServer::WholeAnswers(const std::string& path) {
    std::lock_guard lock(m_lock);
    const auto it = m_wholeAnswers.find(path);
    return it == m_wholeAnswers.end() ? 0 : it->second;
}

std::vector<std::string> HttpTestServer::Requests() {
    std::lock_guard lock(m_lock);
    return m_requests;
}

void HttpTestServer::AcceptLoop() {
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        // A timed poll lets the loop notice m_stopping when no connection arrives.
        if (::poll(&p, 1, 200) <= 0) continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(m_lock);
        // Checked under the lock, so no thread is added after the destructor has taken the thread
        // list.
        if (m_stopping) {
            ::close(connection);
            break;
        }
        m_openConnections.push_back(connection);
        m_connectionThreads.emplace_back(&HttpTestServer::Answer, this, connection);
    }
}

void HttpTestServer::Answer(int connection) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head, the size cap, 30 s of silence or a closed
    // peer; any body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;  // a browser that opened a connection and never asked
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }

    const std::string requestLine = request.substr(0, request.find("\r\n"));
    // Only GET yields a path; other methods leave it empty and so get 404 unless something is
    // registered under the empty path.
    std::string path = requestLine.size() > 4 && requestLine.rfind("GET ", 0) == 0
                           ? requestLine.substr(4, requestLine.find(' ', 4) - 4)
                           : std::string();
    // The query string is dropped before the lookup.
    path = path.substr(0, path.find('?'));
    std::string range;
    for (std::size_t at = request.find("\r\n"); at != std::string::npos && at + 2 < request.size();) {
        const std::size_t end = request.find("\r\n", at + 2);
        const std::string line = request.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        // Header names compare case-insensitively; when Range appears more than once, the last one
        // wins.
        if (Lower(line.substr(0, 6)) == "range:") range = line.substr(line.find_first_not_of(' ', 6));
        at = end;
    }

    File file;
    bool isFile = false, isText = false;
    {
        std::lock_guard lock(m_lock);
        if (!requestLine.empty()) m_requests.push_back(requestLine);
        // A file at a path takes precedence over a text at the same path; either is copied so the
        // answer is sent without holding the lock.
        if (const auto f = m_files.find(path); f != m_files.end()) {
            file = f->second;
            isFile = true;
        } else if (const auto t = m_texts.find(path); t != m_texts.end()) {
            file = {"text/plain", t->second};
            isText = true;
        }
    }

    std::string head;
    std::size_t first = 0, last = 0;
    if (!isFile && !isText) {
        head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        file.bytes.clear();
    } else if (isFile && ParseRange(range, file.bytes.size(), first, last)) {
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(last) + "/" + std::to_string(file.bytes.size()) + "\r\n";
        file.bytes = file.bytes.substr(first, last - first + 1);
    } else {
        head = "HTTP/1.1 200 OK\r\n";
    }
    if (isFile || isText) {
        head += "Content-Type: " + file.contentType + "\r\nContent-Length: " + std::to_string(file.bytes.size()) +
                "\r\n" +
                (isFile ? "Accept-Ranges: bytes\r\nCache-Control: max-age=3600\r\n"
                          "Last-Modified: Sun, 13 Mar 2011 07:06:40 GMT\r\n"
                        : "Cache-Control: no-store\r\n") +
                "Connection: close\r\n\r\n";
    }
    const bool sent = SendAll(connection, head.data(), head.size()) &&
                      SendAll(connection, file.bytes.data(), file.bytes.size());
    {
        std::lock_guard lock(m_lock);
        // Counts only a fully sent answer that starts at 0 and has the stored length, so a 206 for
        // bytes=0- covering the whole file counts too.
        if (sent && isFile && first == 0 && file.bytes.size() == m_files[path].bytes.size()) ++m_wholeAnswers[path];
        // Removed before the close, so the destructor never shuts down a descriptor number that
        // may already be reused.
        m_openConnections.erase(std::find(m_openConnections.begin(), m_openConnections.end(), connection));
    }
    // Read what else the browser sent before closing: closing with unread
    // bytes would reset the connection and could cut the answer short.
    ::shutdown(connection, SHUT_WR);
    // Keeps draining, waiting up to 5 s each time, until the browser closes its side or goes
    // quiet.
    for (pollfd p{connection, POLLIN, 0}; ::poll(&p, 1, 5000) > 0 && ::recv(connection, buffer, sizeof buffer, 0) > 0;) {
    }
    ::close(connection);
}

}  // namespace testing_support
