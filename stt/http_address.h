#pragma once
// Web addresses checked the way libcurl will read them: parsed with curl's own
// URL parser, so that the host the program decides on is the host it reaches
// (no hand-written parsing for "http://127.0.0.1:x@elsewhere" to fool), and a
// socket guard that lets a transfer connect to loopback addresses only.
#include <curl/curl.h>
#include <sys/socket.h>

#include <optional>
#include <string>

namespace quorilo::stt::http {

struct Address {
    std::string scheme;  // lower case: "http" or "https"
    std::string host;    // as curl reads it; an IPv6 address keeps its brackets
    std::string port;    // explicit or the scheme's default
    std::string path;    // path and query, starting with "/"
    std::string url;     // the whole address as curl normalises it
    bool loopbackHost = false;  // 127.0.0.0/8, [::1] or localhost
};

// The parts of an http or https address; none for anything else, for an address
// with user information ("user:password@"), or one that curl cannot parse.
std::optional<Address> parse(const std::string& url);

// True for an IPv4 or IPv6 loopback socket address (an IPv4-mapped one included).
bool isLoopback(const sockaddr* address);

// Sets the transfer to open sockets to loopback addresses only, whatever a name
// resolves to, a redirect points to or a proxy setting says: any other
// connection fails as if refused.
void restrictToLoopback(CURL* curl);

// curl_global_init once for the whole program.
void globalInit();

}  // namespace quorilo::stt::http
