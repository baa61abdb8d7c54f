#pragma once
// Word error rate of a transcript against the text that was spoken.
#include <string>

namespace quorilo::test {

// Word-level edit distance divided by the reference's word count; case and
// punctuation are ignored.
double wordErrorRate(const std::string& reference, const std::string& hypothesis);

}  // namespace quorilo::test
