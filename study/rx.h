#pragma once
// One case-insensitive ICU regular expression, compiled once and shared.
// Inputs are brought to normal form C before matching, so a decomposed "là"
// still meets a pattern that spells it composed.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

namespace quorilo::study {

class Rx {
public:
    // Compiles with the case-insensitive option only ("^"/"$" bound the whole
    // input, "." stops at line breaks). A pattern that does not compile is a
    // programming error and aborts.
    explicit Rx(std::string_view pattern);
    ~Rx();
    Rx(Rx&&) noexcept;
    Rx& operator=(Rx&&) noexcept;

    // The pieces between successive matches (empty pieces kept; no match gives
    // the text itself). Capture groups are not inserted.
    std::vector<std::string> split(std::string_view text) const;
    // The groups of a match anchored at the start that reaches the end of the
    // text: entry 0 the text, entry k group k (empty when it took no part).
    std::optional<std::vector<std::string>> matchEntire(std::string_view text) const;
    // True when a match is found anywhere.
    bool contains(std::string_view text) const;
    // Every match replaced by the literal replacement.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

    // The text escaped so that every character matches literally.
    static std::string escape(std::string_view literal);

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace quorilo::study
