#pragma once
// A small blocking HTTP(S) client for model downloads, on libcurl. Only https is
// spoken, except plain http to a loopback address (local test servers), which
// then connects to loopback addresses only; redirects stay on the same scheme.
// Addresses with user information are refused. Failures throw STTError::underlying with a readable
// reason; a requested stop ends a transfer with STTError::cancelled.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace quorilo::stt::whisper_http {

// True for an https address, or an http one whose host (as curl parses it) is in
// 127.0.0.0/8, ::1 or localhost; false for any address with user information.
bool isAllowedURL(const std::string& url);

// How long a small resource may take in all, however steadily a slow server sends
// it, and how large it may be.
inline constexpr std::chrono::milliseconds kTextTimeLimit{60000};
inline constexpr size_t kMaxTextBytes = 16 << 20;

// The body of a small resource (at most maxBytes), received within timeLimit.
std::string getText(const std::string& url, std::stop_token stop = {}, size_t maxBytes = kMaxTextBytes,
                    std::chrono::milliseconds timeLimit = kTextTimeLimit);

// Streams a resource to `sink` (which may throw to stop the transfer). `progress`
// gets the bytes received and the length the server announced (0 when unknown).
void download(const std::string& url, const std::function<void(const char* data, size_t size)>& sink,
              const std::function<void(uint64_t received, uint64_t total)>& progress, std::stop_token stop = {});

}  // namespace quorilo::stt::whisper_http
