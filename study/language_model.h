#pragma once
// The on-device language model seam. Every request is a new conversation: the
// task's instructions and one prompt, one text answer, errors thrown.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "stt/http_address.h"

namespace quorilo::study {

// A request that failed (no connection, timeout, an HTTP error, an answer
// without text). Reaches the caller unchanged.
class LanguageModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The task asked for a request was cancelled (the program quits): the request
// was given up, or never made. Not a failure of the model.
class TaskCancelled : public std::runtime_error {
public:
    TaskCancelled() : std::runtime_error("The AI task was cancelled.") {}
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // The usability test made before any task uses the model.
    virtual bool isAvailable() const = 0;
    // One new conversation with the instructions; the prompt's answer text.
    // A stop requested on `stop` ends a request in flight with TaskCancelled.
    virtual std::string respond(const std::string& instructions, const std::string& prompt,
                                std::stop_token stop = {}) = 0;
};

// An OpenAI-compatible chat-completions endpoint that the user runs on this
// machine (llama.cpp's server, Ollama, ...): system message = instructions, user
// message = prompt, no earlier context. Only a plain http:// address (as curl
// parses it, without user information) whose host resolves to loopback
// addresses alone is used, and the transfer opens sockets to loopback addresses
// only, so a name cannot be re-pointed at another machine between the check and
// the request. Every request is bounded in time (the timeout covers the whole
// exchange) and in the size of its answer.
class ChatEndpointModel : public LanguageModel {
public:
    // Settings keys: the endpoint address (for example
    // "http://127.0.0.1:8080/v1/chat/completions") and an optional model name.
    static constexpr const char* kEndpointKey = "ai_endpoint";
    static constexpr const char* kModelKey = "ai_model";
    static constexpr std::chrono::seconds kDefaultTimeout{180};

    ChatEndpointModel(std::string endpoint, std::string model = {},
                      std::chrono::milliseconds timeout = kDefaultTimeout);

    bool isAvailable() const override;
    std::string respond(const std::string& instructions, const std::string& prompt,
                        std::stop_token stop = {}) override;

    using Address = stt::http::Address;
    // The parts of an http:// address; none for any other form.
    static std::optional<Address> parse(const std::string& endpoint);

private:
    std::string endpoint_;
    std::string model_;
    std::chrono::milliseconds timeout_;
};

// No model: every task takes its rule-based path.
class NoLanguageModel : public LanguageModel {
public:
    bool isAvailable() const override { return false; }
    std::string respond(const std::string&, const std::string&, std::stop_token = {}) override;
};

}  // namespace quorilo::study
