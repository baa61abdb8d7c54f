#pragma once
// Word error rate of a transcript against the text that was spoken.
#include <cstddef>
#include <string>

namespace quorilo::test {

// Word-level edit distance divided by the reference's word count; case and
// punctuation are ignored.
double wordErrorRate(const std::string& reference, const std::string& hypothesis);

// The word-level edit distance itself: substituted, dropped and added words.
std::size_t wordErrors(const std::string& reference, const std::string& hypothesis);

// The number of words in a text, as the two functions above count them.
std::size_t wordCount(const std::string& text);

}  // namespace quorilo::test
