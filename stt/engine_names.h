#pragma once
// The name a user reads for the engine and model that made a transcript. Notes
// store the engines' ids ("apple.speech", "whispercml"), which are no names.
#include <optional>
#include <string>
#include <string_view>

namespace quorilo::stt {

// As the settings list the model: the built-in recogniser's row for its engine
// ("PocketSphinx · English (US)"), a Whisper variant's row ("Whisper Base");
// the stored ids themselves ("<engine> · <model>") where no row names them.
std::string engineDisplayName(std::string_view engineId, const std::optional<std::string>& modelId);

}  // namespace quorilo::stt
