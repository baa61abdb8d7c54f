/*
 * Splits both texts into lower-case words, finds the fewest word edits that turn one list into the
 * other by dynamic programming, and divides that by the reference's word count. The count and the
 * distance share one splitter, so numerator and denominator agree on what a word is.
 */
#include "support/word_error_rate.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quorilo::test {

namespace {

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            cur += static_cast<char>(std::tolower(u));
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

std::size_t wordCount(const std::string& text) { return words(text).size(); }

std::size_t wordErrors(const std::string& reference, const std::string& hypothesis) {
    const auto ref = words(reference), hyp = words(hypothesis);
    // Two rows are enough, and the swap leaves the finished row in prev, which is why the result
    // is read from there.
    std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
    for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= ref.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= hyp.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[hyp.size()];
}

double wordErrorRate(const std::string& reference, const std::string& hypothesis) {
    const std::size_t n = wordCount(reference);
    // Avoids a division by zero: against an empty reference, added words count as 1.0.
    if (n == 0) return wordCount(hypothesis) == 0 ? 0.0 : 1.0;
    return static_cast<double>(wordErrors(reference, hypothesis)) / static_cast<double>(n);
}

}  // namespace quorilo::test
