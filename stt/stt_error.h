#pragma once
// The speech toolkit's errors, each with a fixed English message.
#include <exception>
#include <string>

namespace quorilo::stt {

class STTError : public std::exception {
public:
    enum class Kind {
        engineUnavailable,
        languageNotSupported,
        audioLoadFailed,
        underlying,
        notAuthorized,
        modelNotReady,
        emptyAudio,
        cancelled,
    };

    static STTError engineUnavailable(std::string text) { return {Kind::engineUnavailable, std::move(text)}; }
    static STTError languageNotSupported(std::string text) { return {Kind::languageNotSupported, std::move(text)}; }
    static STTError audioLoadFailed(std::string text) { return {Kind::audioLoadFailed, std::move(text)}; }
    static STTError underlying(std::string text) { return {Kind::underlying, std::move(text)}; }
    static STTError notAuthorized() { return {Kind::notAuthorized, {}}; }
    static STTError modelNotReady() { return {Kind::modelNotReady, {}}; }
    static STTError emptyAudio() { return {Kind::emptyAudio, {}}; }
    static STTError cancelled() { return {Kind::cancelled, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The text carried by the four cases that carry one; empty for the others.
    const std::string& text() const noexcept { return text_; }
    // The user-facing description.
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const STTError& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    STTError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string message_;
};

// The cooperative-cancellation error of stages that do not map cancellation onto
// STTError::cancelled (audio loading, the recogniser engine). Callers treat both
// as cancellation when they asked for it.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// True for either form of cancellation.
bool isCancellation(const std::exception& error) noexcept;

}  // namespace quorilo::stt
