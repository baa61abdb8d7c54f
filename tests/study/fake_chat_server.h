#pragma once
// An OpenAI-style chat endpoint on 127.0.0.1 for tests: records every request
// and answers through a handler.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorilo::study::testing {

class FakeChatServer {
public:
    struct Request {
        std::string path;
        std::string system;
        std::string user;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string content;                   // the assistant's text
        std::chrono::milliseconds delay{0};   // before answering
        std::string rawBody;                  // sent as is when not empty
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit FakeChatServer(Handler handler);
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    int port() const { return port_; }
    std::string endpoint() const;
    std::vector<Request> requests() const;

private:
    void serve();
    void answer(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
    std::vector<std::thread> workers_;  // touched by the accepting thread only
};

}  // namespace quorilo::study::testing
