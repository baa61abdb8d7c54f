/*
 * Accepts loopback connections on one thread and hands each to a worker, which reads a whole
 * request, chooses an answer and sends it in chunks. Routes, the fallback handler and the request
 * counts are shared under lock_; the worker copies what it needs and releases the lock before
 * running a handler, sleeping or sending. The stopping_ flag is what ends the accept loop and the
 * sending loops, and the destructor then joins the threads.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace quorilo::test {

namespace {

bool sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        // Without MSG_NOSIGNAL, a client that hung up would raise SIGPIPE and end the test
        // process; this way the call fails with an error. A short write just continues with the
        // rest.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

const char* reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string lowered(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 may be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The request body's length from the lower-cased head (none: no body).
size_t contentLength(const std::string& lower) {
    // The leading line break ties the match to the start of a header line, so a longer header name
    // ending the same way is not taken for it.
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // The search text is 17 characters long; std::stoul skips the blank after the colon and stops
    // at the line end.
    return std::stoul(lower.substr(at + 17));
}

// Reads until `done` says the request is complete; false when the peer stops sending.
template <class Done>
bool receive(int client, std::string& request, Done done) {
    // The condition is tested before each read, so a request that arrived complete in an earlier
    // read needs no further data. The five seconds apply to each wait, not to the request as a
    // whole, and buffering stops once it has passed 64 MiB.
    char buf[8192];
    while (!done()) {
        if (request.size() > (64u << 20)) return false;
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return false;
        request.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

HttpTestServer::HttpTestServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back below, so servers in parallel tests do
    // not collide.
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the listener and port are set.
    thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
    // The order matters: the accepting thread is joined first because it appends to workers_, and
    // the listener is closed only when nothing polls it. A worker in the middle of a delay
    // finishes that sleep before it can be joined.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
}

std::string HttpTestServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpTestServer::route(const std::string& path, Response response) {
    std::lock_guard guard(lock_);
    routes_[path] = std::move(response);
}

void HttpTestServer::fallback(Handler handler) {
    std::lock_guard guard(lock_);
    fallback_ = std::move(handler);
}

// Counted as soon as the request has been read, before any delay or sending, and also when the
// answer is a 404.
int HttpTestServer::requests(const std::string& path) const {
    std::lock_guard guard(lock_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void HttpTestServer::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The short timeout bounds how long a stop request can go unnoticed.
        if (::poll(&p, 1, 50) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        workers_.emplace_back([this, client] {
            answer(client);
            ::close(client);
        });
    }
}

void HttpTestServer::answer(int client) {
    std::string request;
    // This read may already take in part or all of the body, which is why the later checks compare
    // against the total size.
    if (!receive(client, request, [&] { return request.find("\r\n\r\n") != std::string::npos; })) return;
    const size_t headEnd = request.find("\r\n\r\n") + 4;
    const size_t sp1 = request.find(' ');
    const size_t sp2 = request.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos || sp2 > headEnd) return;
    Request r;
    r.method = request.substr(0, sp1);
    r.path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    // For "GET /a?x=1 HTTP/1.1" the blanks are at 3 and 10, the target is "/a?x=1" and the path
    // becomes "/a".
    if (auto q = r.path.find('?'); q != std::string::npos) r.path.resize(q);
    const std::string requestHead = lowered(request.substr(0, headEnd));
    const size_t length = contentLength(requestHead);
    // A client that waits to be asked for its body (curl's default for large posts).
    if (length > 0 && request.size() < headEnd + length &&
        requestHead.find("\r\nexpect: 100-continue") != std::string::npos) {
        const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!sendAll(client, goOn.data(), goOn.size())) return;
    }
    if (!receive(client, request, [&] { return request.size() >= headEnd + length; })) return;
    r.body = request.substr(headEnd, length);

    Response response;
    Handler handler;
    {
        // Copies are taken so that the handler runs unlocked: it may call route or requests
        // itself, and a slow answer does not hold up other connections.
        std::lock_guard guard(lock_);
        ++counts_[r.path];
        auto it = routes_.find(r.path);
        if (it != routes_.end()) response = it->second;
        else if (fallback_) handler = fallback_;
        else response = Response{404, "not found"};
    }
    if (handler) response = handler(r);
    if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
    const std::string& method = r.method;
    std::string head;
    if (response.rawHead) {
        head = *response.rawHead;
    } else {
        head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonOf(response.status) + "\r\n";
        // States the full body size even when cutAfter shortens the transfer, so the client can
        // tell that bytes are missing.
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
    }
    if (!sendAll(client, head.data(), head.size()) || method == "HEAD") return;

    const size_t limit = response.cutAfter ? std::min(*response.cutAfter, response.body.size()) : response.body.size();
    // A body of 150000 bytes with the default chunk size goes out as 65536, 65536 and 18928.
    for (size_t at = 0; at < limit && !stopping_;) {
        const size_t n = std::min(response.chunkSize, limit - at);
        if (!sendAll(client, response.body.data() + at, n)) return;
        at += n;
        if (response.chunkDelay.count() > 0) std::this_thread::sleep_for(response.chunkDelay);
    }
    if (!response.repeatUntilClosed) return;
    const std::string& repeat = *response.repeatUntilClosed;
    // With nothing to repeat, at least 20 ms per round keeps the loop from spinning.
    const int wait = static_cast<int>(std::max<int64_t>(response.chunkDelay.count(), repeat.empty() ? 20 : 0));
    char buf[4096];
    while (!stopping_) {
        if (!repeat.empty() && !sendAll(client, repeat.data(), repeat.size())) return;
        pollfd p{client, POLLIN, 0};  // the client closing ends the answer
        // The poll doubles as the pause between repeats. Bytes the client still sends are read and
        // dropped; a result of zero means it closed.
        if (::poll(&p, 1, wait) > 0 && ::recv(client, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
    }
}

}  // namespace quorilo::test
