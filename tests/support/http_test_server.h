#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that download: fixed answers per
// path, served one connection at a time on a background thread, "Connection:
// close" always. An answer can be cut short or slowed down to test failures and
// cancellation. Stopped (and its thread joined) by the destructor.
#include <atomic>
#include <chrono>
#include <cstdint>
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
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // Answers GET and HEAD requests for exactly this path (query ignored); other
    // paths get 404.
    void route(const std::string& path, Response response);
    // How many requests asked for the path so far.
    int requests(const std::string& path) const;

private:
    void serve();
    void handle(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::map<std::string, Response> routes_;
    std::map<std::string, int> counts_;
    std::thread thread_;
};

}  // namespace quorilo::test
