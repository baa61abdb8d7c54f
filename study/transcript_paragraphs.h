#pragma once
// A transcript's text grouped into paragraphs as the plain-text export shows it
// without times: by speaker when names are wanted, else in runs of about 600
// characters.
#include <optional>
#include <string>
#include <vector>

#include "stt/transcript.h"

namespace quorilo::study {

struct TranscriptParagraph {
    std::optional<std::string> head;  // the speaker's name
    std::string text;
};

std::vector<TranscriptParagraph> transcriptParagraphs(const stt::Transcript& t, bool speakerNames);

}  // namespace quorilo::study
