#pragma once
// An OpenAI-style chat endpoint for tests: a handler on the loopback HTTP test
// server that records every request and answers through the test's handler.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_test_server.h"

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
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    int port() const;
    std::string endpoint() const;
    std::vector<Request> requests() const;

private:
    test::HttpTestServer::Response answer(const test::HttpTestServer::Request& request);

    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    test::HttpTestServer server_;  // last: its threads stop before the rest goes
};

}  // namespace quorilo::study::testing
