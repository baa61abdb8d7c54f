#pragma once
// The note export formats and options.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorilo::library {

// In the order of the export menu; the raw value is also the file extension.
enum class NoteFormat { txt, md, srt, vtt, docx, pdf, json };

inline constexpr std::array<NoteFormat, 7> allNoteFormats = {NoteFormat::txt,  NoteFormat::md,  NoteFormat::srt,
                                                             NoteFormat::vtt,  NoteFormat::docx, NoteFormat::pdf,
                                                             NoteFormat::json};

std::string_view rawValue(NoteFormat f);
std::optional<NoteFormat> noteFormatFromRaw(std::string_view raw);
// L.raw("fmt_" + raw value).
std::string label(NoteFormat f);
// SRT, WebVTT and JSON need a transcript.
bool needsTranscript(NoteFormat f);

struct ExportOpts {
    bool timestamps = true;
    bool speakers = true;
    bool memo = true;
    bool operator==(const ExportOpts&) const = default;
};

}  // namespace quorilo::library
