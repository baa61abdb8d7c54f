/*
 * Turns each HTTP request into a Request, records it, hands it to the test's handler and wraps the
 * Reply as a chat completion, with mutex_ guarding the record between the server's threads and the
 * test.
 */
#include "fake_chat_server.h"

#include <nlohmann/json.hpp>

namespace quorilo::study::testing {

FakeChatServer::FakeChatServer(Handler handler) : handler_(std::move(handler)) {
    server_.fallback([this](const test::HttpTestServer::Request& r) { return answer(r); });
}

int FakeChatServer::port() const { return server_.port(); }

std::string FakeChatServer::endpoint() const { return server_.baseURL() + "/v1/chat/completions"; }

std::vector<FakeChatServer::Request> FakeChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

test::HttpTestServer::Response FakeChatServer::answer(const test::HttpTestServer::Request& request) {
    Request r{request.path, {}, {}, request.body};
    // A body that is not JSON or lacks the two messages leaves the missing fields empty; the
    // request is still recorded and answered.
    try {
        const auto j = nlohmann::json::parse(r.body);
        r.system = j.at("messages").at(0).at("content").get<std::string>();
        r.user = j.at("messages").at(1).at("content").get<std::string>();
    } catch (const std::exception&) {
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
    }
    // Runs after the lock is released, so a handler may itself call requests() without deadlock.
    const Reply reply = handler_(r);
    test::HttpTestServer::Response response;
    response.status = reply.status;
    response.body =
        !reply.rawBody.empty()
            ? reply.rawBody
            : nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply.content}}}}}}}.dump();
    response.headers = {{"Content-Type", "application/json"}};
    response.delay = reply.delay;
    return response;
}

}  // namespace quorilo::study::testing
