/*
 * Gives each export format one raw string that serves parsing and the label lookup alike.
 */
#include "library/note_format.h"

#include "library/localization.h"

namespace quorilo::library {

std::string_view rawValue(NoteFormat f) {
    switch (f) {
        case NoteFormat::txt: return "txt";
        case NoteFormat::md: return "md";
        case NoteFormat::srt: return "srt";
        case NoteFormat::vtt: return "vtt";
        case NoteFormat::docx: return "docx";
        case NoteFormat::pdf: return "pdf";
        case NoteFormat::json: return "json";
    }
    return "txt";
}

std::optional<NoteFormat> noteFormatFromRaw(std::string_view raw) {
    // The match is exact and case-sensitive: "srt" is found, while "SRT" and ".srt" give nullopt.
    for (NoteFormat f : allNoteFormats)
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

// The key is built at run time, NoteFormat::srt giving "fmt_srt", so a new format needs its own
// entry there.
std::string label(NoteFormat f) { return L::raw("fmt_" + std::string(rawValue(f))); }

bool needsTranscript(NoteFormat f) { return f == NoteFormat::srt || f == NoteFormat::vtt || f == NoteFormat::json; }

}  // namespace quorilo::library
