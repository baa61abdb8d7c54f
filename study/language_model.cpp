#include "study/language_model.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/ai_task.h"

namespace quorilo::study {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxResponseBytes = 32u << 20;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool isLoopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

struct Resolved {
    sockaddr_storage addr{};
    socklen_t length = 0;
    int family = 0;
};

// The host's addresses when every one of them is a loopback address; none otherwise.
std::optional<std::vector<Resolved>> resolveLoopback(const ChatEndpointModel::Address& a) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &list) != 0 || list == nullptr) return std::nullopt;
    std::vector<Resolved> out;
    bool allLoopback = true;
    for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
        if (!isLoopback(p->ai_addr) || p->ai_addrlen > sizeof(sockaddr_storage)) {
            allLoopback = false;
            break;
        }
        Resolved r;
        std::memcpy(&r.addr, p->ai_addr, p->ai_addrlen);
        r.length = p->ai_addrlen;
        r.family = p->ai_family;
        out.push_back(r);
    }
    ::freeaddrinfo(list);
    if (!allLoopback || out.empty()) return std::nullopt;
    return out;
}

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = remainingMs(deadline);
        if (ms == 0) throw LanguageModelError("The language model did not answer in time.");
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return;
        if (r == 0) throw LanguageModelError("The language model did not answer in time.");
        if (errno != EINTR) throw LanguageModelError(std::string("Connection error: ") + std::strerror(errno));
    }
}

Socket connectTo(const std::vector<Resolved>& addresses, Clock::time_point deadline) {
    std::string lastError = "no address";
    for (const auto& r : addresses) {
        Socket s(::socket(r.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (s.fd() < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&r.addr), r.length) != 0) {
            if (errno != EINPROGRESS) {
                lastError = std::strerror(errno);
                continue;
            }
            waitFor(s.fd(), POLLOUT, deadline);
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0) {
                lastError = std::strerror(error);
                continue;
            }
        }
        return s;
    }
    throw LanguageModelError("Cannot reach the language model: " + lastError);
}

void sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(fd, POLLOUT, deadline);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            throw LanguageModelError(std::string("Connection error: ") + std::strerror(errno));
        }
    }
}

std::string receiveAll(int fd, Clock::time_point deadline) {
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            if (out.size() > kMaxResponseBytes) throw LanguageModelError("The language model's answer is too large.");
        } else if (n == 0) {
            return out;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(fd, POLLIN, deadline);
        } else if (errno != EINTR) {
            throw LanguageModelError(std::string("Connection error: ") + std::strerror(errno));
        }
    }
}

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string dechunk(std::string_view body) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto eol = body.find("\r\n", pos);
        if (eol == std::string_view::npos) throw LanguageModelError("The language model's answer is cut short.");
        std::size_t size = 0;
        try {
            size = std::stoul(std::string(body.substr(pos, eol - pos)), nullptr, 16);
        } catch (const std::exception&) {
            throw LanguageModelError("The language model's answer is malformed.");
        }
        pos = eol + 2;
        if (size == 0) return out;
        if (pos + size > body.size()) throw LanguageModelError("The language model's answer is cut short.");
        out.append(body.substr(pos, size));
        pos += size + 2;
    }
}

// Status code and body of a whole HTTP/1.1 response.
std::pair<int, std::string> parseResponse(const std::string& raw) {
    const auto headerEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || headerEnd == std::string::npos)
        throw LanguageModelError("The language model's answer is not HTTP.");
    const auto sp = raw.find(' ');
    int status = 0;
    try {
        status = std::stoi(raw.substr(sp + 1, 3));
    } catch (const std::exception&) {
        throw LanguageModelError("The language model's answer is not HTTP.");
    }
    const std::string headers = lowerAscii(raw.substr(0, headerEnd));
    std::string_view body(raw);
    body.remove_prefix(headerEnd + 4);
    if (headers.find("\r\ntransfer-encoding: chunked") != std::string::npos) return {status, dechunk(body)};
    const auto cl = headers.find("\r\ncontent-length:");
    if (cl != std::string::npos) {
        std::size_t length = 0;
        try {
            length = std::stoul(headers.substr(cl + 17));
        } catch (const std::exception&) {
            throw LanguageModelError("The language model's answer is malformed.");
        }
        if (body.size() < length) throw LanguageModelError("The language model's answer is cut short.");
        body = body.substr(0, length);
    }
    return {status, std::string(body)};
}

}  // namespace

ChatEndpointModel::ChatEndpointModel(std::string endpoint, std::string model, std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)), model_(std::move(model)), timeout_(timeout) {}

std::optional<ChatEndpointModel::Address> ChatEndpointModel::parse(const std::string& endpoint) {
    constexpr std::string_view scheme = "http://";
    if (endpoint.size() <= scheme.size() || lowerAscii(endpoint.substr(0, scheme.size())) != scheme) return std::nullopt;
    std::string rest = endpoint.substr(scheme.size());
    const auto slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (const auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
    if (path.empty() || path[0] != '/') path = "/" + path;
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;  // no credentials
    for (char c : path + authority) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;  // no header injection
    }
    Address a;
    if (authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        a.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return std::nullopt;
        a.port = after.empty() ? "80" : after.substr(1);
    } else {
        const auto colon = authority.rfind(':');
        a.host = authority.substr(0, colon);
        a.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    }
    if (a.host.empty() || a.port.empty() || a.port.size() > 5 ||
        a.port.find_first_not_of("0123456789") != std::string::npos || std::stoi(a.port) == 0 ||
        std::stoi(a.port) > 65535)
        return std::nullopt;
    a.path = path;
    return a;
}

bool ChatEndpointModel::isAvailable() const {
    const auto a = parse(endpoint_);
    return a && resolveLoopback(*a).has_value();
}

std::string ChatEndpointModel::respond(const std::string& instructions, const std::string& prompt) {
    const auto a = parse(endpoint_);
    if (!a) throw AIService::Failure::unavailable();
    const auto addresses = resolveLoopback(*a);
    if (!addresses) throw AIService::Failure::unavailable();  // never talk to another machine

    nlohmann::json body = {{"messages",
                            {{{"role", "system"}, {"content", instructions}}, {{"role", "user"}, {"content", prompt}}}},
                           {"stream", false}};
    if (!model_.empty()) body["model"] = model_;
    const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const bool v6 = a->host.find(':') != std::string::npos;
    const std::string request = "POST " + a->path + " HTTP/1.1\r\nHost: " + (v6 ? "[" + a->host + "]" : a->host) +
                                ":" + a->port +
                                "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                                "Connection: close\r\nContent-Length: " +
                                std::to_string(payload.size()) + "\r\n\r\n" + payload;

    const auto deadline = Clock::now() + timeout_;
    Socket s = connectTo(*addresses, deadline);
    sendAll(s.fd(), request, deadline);
    const auto [status, text] = parseResponse(receiveAll(s.fd(), deadline));
    if (status != 200) throw LanguageModelError("The language model answered with HTTP status " + std::to_string(status) + ".");
    try {
        const auto j = nlohmann::json::parse(text);
        const auto& content = j.at("choices").at(0).at("message").at("content");
        if (!content.is_string()) throw LanguageModelError("The language model's answer holds no text.");
        return content.get<std::string>();
    } catch (const nlohmann::json::exception&) {
        throw LanguageModelError("The language model's answer holds no text.");
    }
}

std::string NoLanguageModel::respond(const std::string&, const std::string&) {
    throw AIService::Failure::unavailable();
}

}  // namespace quorilo::study
