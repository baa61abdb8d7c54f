#pragma once
// What a study card asks; stored in the study file as its upper-case text.
#include <optional>
#include <string>
#include <string_view>

namespace quorilo::study {

enum class CardKind { definition, cloze, qa, manual };

std::string toString(CardKind kind);
// Exact, case-sensitive; any other text is no kind.
std::optional<CardKind> cardKindFromString(std::string_view text);

}  // namespace quorilo::study
