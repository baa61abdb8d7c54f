/*
 * Runs one blocking libcurl transfer per call and hands the body to a sink as it arrives. getText
 * and download each fill a Transfer on their own stack and pass it to perform, which checks the
 * address, sets up the handle and turns the outcome into a plain return or an exception. That
 * Transfer is the only state perform shares with its two curl callbacks: onData feeds the sink and
 * parks what it throws, onProgress watches the stop token. Once curl returns, a cancel is looked
 * at first, then the sink's exception, then curl's own error.
 */
#include "stt/engines/whisper_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "stt/http_address.h"
#include "stt/stt_error.h"

namespace quorilo::stt::whisper_http {

namespace {

bool isLoopbackHTTP(const http::Address& a) { return a.scheme == "http" && a.loopbackHost; }

struct Transfer {
    // Both pointers are borrowed: the functions belong to the caller and must outlive perform.
    const std::function<void(const char*, size_t)>* sink = nullptr;
    const std::function<void(uint64_t, uint64_t)>* progress = nullptr;
    std::stop_token stop;
    std::exception_ptr error;  // thrown by the sink, rethrown after curl returns
    bool cancelled = false;
    // The whole transfer's bound; a model file has none (its size varies too much),
    // only the stall limit below.
    std::optional<std::chrono::milliseconds> timeLimit;
};

// An exception must not unwind through curl's C frames, so it is stored here and the transfer is
// ended by the return value instead.
size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        (*t->sink)(data, n);
    } catch (...) {
        t->error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // curl also calls this while no bytes move, so a stop is noticed during a stall, not only when
    // data arrives.
    if (t->stop.stop_requested()) {
        t->cancelled = true;
        // Any non-zero value makes curl abort the transfer.
        return 1;
    }
    if (t->progress && *t->progress && received > 0)
        (*t->progress)(static_cast<uint64_t>(received), static_cast<uint64_t>(total > 0 ? total : 0));
    return 0;
}

std::string hostOf(const std::string& url) {
    auto begin = url.find("://");
    begin = begin == std::string::npos ? 0 : begin + 3;
    auto end = url.find_first_of("/?#", begin);
    return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void perform(const std::string& url, Transfer& t) {
    const auto address = http::parse(url);
    if (!address || !(address->scheme == "https" || isLoopbackHTTP(*address)))
        throw STTError::underlying("Refusing to download from " + url + ": only https addresses are allowed.");
    http::globalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw STTError::underlying("Could not start a download.");
    char errorText[CURL_ERROR_SIZE] = {};
    const bool loopback = isLoopbackHTTP(*address);
    const char* protocols = loopback ? "http" : "https";
    CURL* c = curl.get();
    // The very address that was checked, as curl itself normalised it.
    curl_easy_setopt(c, CURLOPT_URL, address->url.c_str());
    if (loopback) {
        // Plain http stays on this machine, redirects and proxy settings included.
        http::restrictToLoopback(c);
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    }
    // The first request and its redirects have separate lists; setting both keeps an https
    // download from being redirected to plain http.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Without this an HTTP error page would reach the sink as if it were the file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled connection fails instead of hanging the download forever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // curl reads 0 as "no limit", so a zero or negative limit is raised to 1 ms.
    if (t.timeLimit)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<int64_t>(1, t.timeLimit->count())));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quorilo");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(c);
    // A failure after a requested stop counts as a cancel, whatever curl reports. A stop that
    // comes once the transfer has succeeded changes nothing.
    if (t.cancelled || (rc != CURLE_OK && t.stop.stop_requested())) throw STTError::cancelled();
    if (t.error) std::rethrow_exception(t.error);
    if (rc == CURLE_OK) return;

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::string reason;
    if (rc == CURLE_HTTP_RETURNED_ERROR) reason = "the server answered HTTP " + std::to_string(status);
    else if (rc == CURLE_PARTIAL_FILE) reason = "the connection closed before the whole file arrived";
    else reason = errorText[0] ? errorText : curl_easy_strerror(rc);
    throw STTError::underlying("Download from " + hostOf(url) + " failed: " + reason + ".");
}

}  // namespace

bool isAllowedURL(const std::string& url) {
    const auto a = http::parse(url);
    return a && (a->scheme == "https" || isLoopbackHTTP(*a));
}

std::string getText(const std::string& url, std::stop_token stop, size_t maxBytes,
                    std::chrono::milliseconds timeLimit) {
    std::string body;
    std::function<void(const char*, size_t)> sink = [&](const char* data, size_t n) {
        // Checked before appending, so body never grows past maxBytes; the throw reaches the
        // caller by way of onData and perform.
        if (body.size() + n > maxBytes) throw STTError::underlying("The answer from " + hostOf(url) + " is too large.");
        body.append(data, n);
    };
    Transfer t{&sink, nullptr, std::move(stop), nullptr, false, timeLimit};
    perform(url, t);
    return body;
}

void download(const std::string& url, const std::function<void(const char*, size_t)>& sink,
              const std::function<void(uint64_t, uint64_t)>& progress, std::stop_token stop) {
    Transfer t{&sink, &progress, std::move(stop)};
    perform(url, t);
}

}  // namespace quorilo::stt::whisper_http
