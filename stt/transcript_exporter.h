#pragma once
// Renders a transcript as plain text, SRT, WebVTT, JSON or Markdown.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "stt/transcript.h"

namespace quorilo::stt {

enum class ExportFormat { txt, srt, vtt, json, markdown };

inline constexpr std::array<ExportFormat, 5> allExportFormats = {ExportFormat::txt, ExportFormat::srt, ExportFormat::vtt,
                                                                 ExportFormat::json, ExportFormat::markdown};
// The stored value: "txt", "srt", "vtt", "json", "markdown".
std::string_view toString(ExportFormat format);
std::optional<ExportFormat> exportFormatFromString(std::string_view value);
// The value, except "md" for Markdown.
std::string_view fileExtension(ExportFormat format);

struct ExportOptions {
    bool includeTimestamps = true;
    bool includeSpeakers = true;
    std::optional<std::string> title;
    int64_t maxCueCharacters = 84;  // in user-perceived characters
    bool operator==(const ExportOptions&) const = default;
};

namespace TranscriptExporter {

// The text of the transcript in the format. Only JSON can fail (json::EncodeError
// for times JSON cannot carry). ("export" itself is a C++ keyword.)
std::string exportTranscript(const Transcript& transcript, ExportFormat format, const ExportOptions& options);

// Writes directory/baseName.<extension> whole or not at all and returns its path.
// baseName must be a plain file name (no folder parts): std::invalid_argument otherwise.
std::filesystem::path write(const Transcript& transcript, ExportFormat format, const std::filesystem::path& directory,
                            const std::string& baseName, const ExportOptions& options);

// Paragraph time stamp: "MM:SS" under an hour, else "H:MM:SS".
std::string clock(double seconds);

}  // namespace TranscriptExporter
}  // namespace quorilo::stt
