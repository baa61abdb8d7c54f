/*
 * Maps each card kind to its upper-case text and back; both directions must list the same texts,
 * or a saved card no longer decodes.
 */
#include "study/card_kind.h"

namespace quorilo::study {

std::string toString(CardKind kind) {
    switch (kind) {
        case CardKind::definition: return "DEFINITION";
        case CardKind::cloze: return "CLOZE";
        case CardKind::qa: return "QA";
        case CardKind::manual: return "MANUAL";
    }
    // Reached only by a value outside the enumerators.
    return "MANUAL";
}

std::optional<CardKind> cardKindFromString(std::string_view text) {
    if (text == "DEFINITION") return CardKind::definition;
    if (text == "CLOZE") return CardKind::cloze;
    if (text == "QA") return CardKind::qa;
    if (text == "MANUAL") return CardKind::manual;
    return std::nullopt;
}

}  // namespace quorilo::study
