#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that download or post: fixed
// answers per path, or answers made by a handler from the request (an API fake).
// Each connection is served on its own thread, "Connection: close" always. An
// answer can be delayed, cut short or slowed down to test failures, timeouts and
// cancellation. Stopped (and its threads joined) by the destructor.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorilo::test {

class HttpTestServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
        // Send only this many body bytes (with the full Content-Length), then close.
        std::optional<size_t> cutAfter;
        // Pause after every chunk of the body (to keep a transfer running).
        std::chrono::milliseconds chunkDelay{0};
        size_t chunkSize = 64 * 1024;
        // Pause before answering at all.
        std::chrono::milliseconds delay{0};
        // Sent as is in place of the status line and headers (a broken or hostile server).
        std::optional<std::string> rawHead;
        // After the body, sent again and again (pausing chunkDelay between) until the
        // client goes away; when empty the connection is only held open.
        std::optional<std::string> repeatUntilClosed;
    };
    struct Request {
        std::string method;
        std::string path;  // without the query
        std::string body;
    };
    using Handler = std::function<Response(const Request&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    int port() const { return port_; }
    // Answers GET and HEAD requests for exactly this path (query ignored); other
    // paths get 404.
    void route(const std::string& path, Response response);
    // Answers every request (any method) for a path without a route through the
    // handler, called on the connection's thread; without one they get 404.
    void fallback(Handler handler);
    // How many requests asked for the path so far.
    int requests(const std::string& path) const;

private:
    void serve();
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::map<std::string, Response> routes_;
    Handler fallback_;
    std::map<std::string, int> counts_;
    std::thread thread_;
    std::vector<std::thread> workers_;  // touched by the accepting thread only
};

}  // namespace quorilo::test
