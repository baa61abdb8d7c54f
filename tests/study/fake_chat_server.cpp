#include "fake_chat_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorilo::study::testing {

FakeChatServer::FakeChatServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("fake chat server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeChatServer::~FakeChatServer() {
    stopping_ = true;
    thread_.join();
    for (auto& w : workers_) w.join();
    ::close(listenFd_);
}

std::string FakeChatServer::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions";
}

std::vector<FakeChatServer::Request> FakeChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeChatServer::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        workers_.emplace_back([this, fd] {
            answer(fd);
            ::close(fd);
        });
    }
}

void FakeChatServer::answer(int fd) {
    std::string raw;
    char buf[8192];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || raw.size() < need) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        raw.append(buf, static_cast<std::size_t>(n));
        const auto end = raw.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            const auto cl = raw.find("Content-Length: ");
            need = end + 4 + (cl == std::string::npos ? 0 : std::stoul(raw.substr(cl + 16)));
        }
    }
    Request r;
    const auto sp1 = raw.find(' ');
    r.path = raw.substr(sp1 + 1, raw.find(' ', sp1 + 1) - sp1 - 1);
    r.body = raw.substr(raw.find("\r\n\r\n") + 4);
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
    const Reply reply = handler_(r);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    const std::string body =
        !reply.rawBody.empty()
            ? reply.rawBody
            : nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply.content}}}}}}}.dump();
    const std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                                 " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
}

}  // namespace quorilo::study::testing
