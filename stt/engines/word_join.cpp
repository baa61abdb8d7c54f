/*
 * One pass over the texts picks a single joining rule for the whole list, and the string is then
 * built by that rule.
 */
#include "stt/engines/word_join.h"

namespace quorilo::stt {

std::string joinWords(const std::vector<std::string>& texts) {
    bool ownBlanks = false;
    for (const auto& t : texts)
        if (!t.empty() && t.front() == ' ') ownBlanks = true;
    std::string out;
    // One leading blank anywhere decides for all: " a" and "b" become "ab", not "a b".
    if (ownBlanks) {
        for (const auto& t : texts) out += t;
        const auto first = out.find_first_not_of(" \t");
        if (first == std::string::npos) return {};
        const auto last = out.find_last_not_of(" \t");
        return out.substr(first, last - first + 1);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ' ';
        out += texts[i];
    }
    return out;
}

}  // namespace quorilo::stt
