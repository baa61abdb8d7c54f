/*
 * Judges addresses at two points: parse() takes a URL apart and flags a loopback host by its text,
 * before any connection, while restrictToLoopback() makes curl ask isLoopback() about the resolved
 * address each time it opens a socket. The second check does not depend on the first, so a name
 * that looks local but resolves elsewhere still gets no socket.
 */
#include "stt/http_address.h"

#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace quorilo::stt::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Returns a copy, as curl's own string must go back through curl_free. An absent part and a failed
// read both give nullopt.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

bool isLoopbackName(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host == "localhost" || host == "[::1]") return true;
    // Dotted IPv4 in 127.0.0.0/8 only; curl has already made other forms dotted.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

curl_socket_t openLoopbackSocket(void*, curlsocktype, curl_sockaddr* address) {
    if (!isLoopback(&address->addr)) return CURL_SOCKET_BAD;
    // Close-on-exec keeps the socket from leaking into programs started later.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

std::optional<Address> parse(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    // No guessed schemes, no white space or control bytes smuggled in.
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD) || part(u.get(), CURLUPART_OPTIONS))
        return std::nullopt;
    Address a;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = part(u.get(), CURLUPART_PATH);
    auto whole = part(u.get(), CURLUPART_URL);
    if (!scheme || !host || !port || !path || !whole || host->empty()) return std::nullopt;
    // The flag given to curl_url_set lets unknown schemes parse, so this test is what turns them
    // away.
    if (*scheme != "http" && *scheme != "https") return std::nullopt;
    a.scheme = *scheme;
    a.host = *host;
    a.port = *port;
    a.path = *path;
    // "/v1" with query "a=1" becomes "/v1?a=1"; a fragment shows up only in url.
    if (auto query = part(u.get(), CURLUPART_QUERY)) a.path += "?" + *query;
    a.url = *whole;
    a.loopbackHost = isLoopbackName(a.host);
    return a;
}

bool isLoopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        // A mapped address keeps its IPv4 part in bytes 12 to 15, first octet first, so no byte
        // swap is needed.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

void restrictToLoopback(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &openLoopbackSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, nullptr);
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace quorilo::stt::http
