#pragma once
// Errors of a recording; each describes itself by a localisation key.
#include <stdexcept>
#include <string>

namespace quorilo::capture {

class CaptureError : public std::runtime_error {
public:
    enum class Kind { noMicrophone, micDenied, nothingRecorded };

    explicit CaptureError(Kind kind);

    Kind kind() const { return kind_; }
    // The localisation key that describes the error.
    static const char* key(Kind kind);
    const char* key() const { return key(kind_); }
    // The key's text in the interface language.
    std::string description() const;

private:
    Kind kind_;
};

}  // namespace quorilo::capture
