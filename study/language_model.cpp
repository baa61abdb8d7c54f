/*
 * Sends one system message and one user message as JSON to a chat endpoint on this machine and
 * returns the text of the first choice. respond() parses the address, resolves it and checks that
 * every result is loopback, then post() runs one blocking curl transfer whose callbacks collect
 * the body and watch for a stop. An unusable address becomes AIService::Failure, a stop becomes
 * TaskCancelled, and a failed exchange or an answer without text becomes LanguageModelError. Each
 * request builds its own curl handle and buffers, so no connection or conversation carries over to
 * the next.
 */
#include "study/language_model.h"

#include <curl/curl.h>
#include <netdb.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "stt/json_util.h"
#include "study/ai_task.h"

namespace quorilo::study {

namespace {

// An answer is text for a note: anything near this size is no answer at all.
constexpr std::size_t kMaxResponseBytes = 4u << 20;

// The host's addresses all loopback ones (a name that resolves elsewhere even
// once is refused).
bool resolvesToLoopbackOnly(const stt::http::Address& a) {
    std::string host = a.host;
    // getaddrinfo takes an IPv6 literal without its URL brackets, so "[::1]" is looked up as
    // "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number; no service names are looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    // An empty list counts as a refusal, since the loop below would otherwise accept a host with
    // no address.
    if (::getaddrinfo(host.c_str(), a.port.c_str(), &hints, &list) != 0 || list == nullptr) return false;
    bool allLoopback = true;
    for (addrinfo* p = list; p != nullptr; p = p->ai_next) allLoopback = allLoopback && stt::http::isLoopback(p->ai_addr);
    ::freeaddrinfo(list);
    return allLoopback;
}

struct Reply {
    std::string body;
    bool tooLarge = false;
};

// The size is checked before appending, so the body never exceeds kMaxResponseBytes (4 << 20 =
// 4194304 bytes); exactly that many are still accepted. The error return makes curl end the
// transfer with a general write error, and tooLarge lets post() tell the real reason.
size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const size_t n = size * count;
    if (reply->body.size() + n > kMaxResponseBytes) {
        reply->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    reply->body.append(data, n);
    return n;
}

// Called by curl while the transfer runs, also while it only waits for the
// answer (about once a second then): a non-zero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Status and body of one POST; throws LanguageModelError for every failure of
// the exchange itself (no connection, the time is up, a malformed answer), and
// TaskCancelled when a stop is requested before or during it.
std::pair<long, std::string> post(const std::string& url, const std::string& payload, std::chrono::milliseconds timeout,
                                  const std::stop_token& stop) {
    // Checked before any curl work, so a task that is already cancelled opens no connection.
    if (stop.stop_requested()) throw TaskCancelled();
    stt::http::globalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw LanguageModelError("Cannot reach the language model: no transfer could be started.");
    CURL* c = curl.get();
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // Each append returns the list's head, which goes back into the owner. "Expect:" without a
    // value removes curl's own Expect header, so a large prompt does not wait for a 100 Continue
    // reply.
    for (const char* h : {"Content-Type: application/json", "Accept: application/json", "Expect:"})
        headers.reset(curl_slist_append(headers.release(), h));
    Reply reply;
    // Zeroed so that an empty first character means curl wrote no detail, and the messages below
    // fall back to curl_easy_strerror.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect is not followed; its 3xx status reaches respond(), which rejects everything but
    // 200.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Bypasses every proxy, including one named in the environment, which would otherwise receive
    // the prompt.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    stt::http::restrictToLoopback(c);  // the connection itself goes nowhere else
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // curl does not copy these bytes: payload has to stay alive and unchanged until
    // curl_easy_perform returns. The explicit size below spares curl from looking for a
    // terminating zero.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    // Keeps curl from using signals for timeouts, which matters when transfers run off the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The whole exchange, however the answer trickles in.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeout.count())));
    // Stops early when the server announces a length over the limit; onData covers answers that
    // announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quorilo");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    // Without this curl never calls onProgress, and a stop request would go unnoticed until the
    // transfer ended.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw TaskCancelled();
    // Tested before the general case, because the write error from onData would otherwise be
    // reported as a malformed answer.
    if (reply.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw LanguageModelError("The language model's answer is too large.");
    if (rc == CURLE_OPERATION_TIMEDOUT) throw LanguageModelError("The language model did not answer in time.");
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
        throw LanguageModelError(std::string("Cannot reach the language model: ") +
                                 (errorText[0] ? errorText : curl_easy_strerror(rc)));
    if (rc != CURLE_OK)
        throw LanguageModelError(std::string("The language model's answer is malformed: ") +
                                 (errorText[0] ? errorText : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return {status, std::move(reply.body)};
}

}  // namespace

// The address is not checked here; isAvailable() and respond() do that on each call. A timeout of
// zero or less becomes 1 ms in post(), as curl would read 0 as no limit.
ChatEndpointModel::ChatEndpointModel(std::string endpoint, std::string model, std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)), model_(std::move(model)), timeout_(timeout) {}

std::optional<ChatEndpointModel::Address> ChatEndpointModel::parse(const std::string& endpoint) {
    auto a = stt::http::parse(endpoint);
    if (!a || a->scheme != "http") return std::nullopt;
    return a;
}

bool ChatEndpointModel::isAvailable() const {
    const auto a = parse(endpoint_);
    return a && resolvesToLoopbackOnly(*a);
}

std::string ChatEndpointModel::respond(const std::string& instructions, const std::string& prompt,
                                       std::stop_token stop) {
    // Checked again for each request, because the name may resolve differently than it did when
    // isAvailable() was called.
    const auto a = parse(endpoint_);
    if (!a || !resolvesToLoopbackOnly(*a)) throw AIService::Failure::unavailable();  // never talk to another machine

    nlohmann::json body = {{"messages",
                            {{{"role", "system"}, {"content", instructions}}, {{"role", "user"}, {"content", prompt}}}},
                           {"stream", false}};
    // The key is left out rather than sent empty when no model name is set.
    if (!model_.empty()) body["model"] = model_;
    // Invalid UTF-8 in a prompt becomes the replacement character; the default handler would throw
    // instead.
    const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    const auto [status, text] = post(a->url, payload, timeout_, stop);
    if (status != 200) throw LanguageModelError("The language model answered with HTTP status " + std::to_string(status) + ".");
    try {
        const auto j = stt::json::parse(text);
        // at() throws on a missing key, an empty choices array or a wrong type, and the handlers
        // below turn that into a LanguageModelError. A null content passes at() and is caught by
        // the string check.
        const auto& content = j.at("choices").at(0).at("message").at("content");
        if (!content.is_string()) throw LanguageModelError("The language model's answer holds no text.");
        return content.get<std::string>();
    } catch (const stt::json::DecodeError&) {
        throw LanguageModelError("The language model's answer holds no text.");
    } catch (const nlohmann::json::exception&) {
        throw LanguageModelError("The language model's answer holds no text.");
    }
}

std::string NoLanguageModel::respond(const std::string&, const std::string&, std::stop_token) {
    throw AIService::Failure::unavailable();
}

}  // namespace quorilo::study
