/*
 * Builds an error's message once, at construction, so that reading it later only hands out stored
 * text, and recognises both exception types that stand for cancellation.
 */
#include "stt/stt_error.h"

namespace quorilo::stt {

namespace {
std::string messageFor(STTError::Kind kind, const std::string& text) {
    switch (kind) {
        case STTError::Kind::engineUnavailable: return "Engine unavailable: " + text;
        case STTError::Kind::languageNotSupported: return "Language not supported by this engine: " + text;
        case STTError::Kind::audioLoadFailed: return "Could not read audio: " + text;
        case STTError::Kind::underlying: return text;
        case STTError::Kind::notAuthorized: return "Speech recognition permission was not granted.";
        case STTError::Kind::modelNotReady: return "Model is not loaded. Call prepare() first.";
        case STTError::Kind::emptyAudio: return "Audio is empty.";
        case STTError::Kind::cancelled: return "Cancelled.";
    }
    // Reached only by a value outside the enumerators, since the switch has no default.
    return text;
}
}  // namespace

// The message is built from the members, because the parameter text has already been moved from;
// this relies on kind_ and text_ being declared before message_.
STTError::STTError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), message_(messageFor(kind_, text_)) {}

bool isCancellation(const std::exception& error) noexcept {
    if (dynamic_cast<const CancellationError*>(&error)) return true;
    auto* stt = dynamic_cast<const STTError*>(&error);
    return stt && stt->kind() == STTError::Kind::cancelled;
}

}  // namespace quorilo::stt
