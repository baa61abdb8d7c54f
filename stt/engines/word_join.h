#pragma once
// The toolkit's word-joining rule, used until the speaker assigner offers it.
#include <string>
#include <vector>

namespace quorilo::stt {

// Texts that carry their own leading blank are concatenated and trimmed of
// blanks; bare texts are joined with one blank.
std::string joinWords(const std::vector<std::string>& texts);

}  // namespace quorilo::stt
