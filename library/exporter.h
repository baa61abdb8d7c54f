#pragma once
// Turns one note into a file the user can save, each export in a fresh folder of
// its own under the private exports folder.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/note.h"
#include "library/note_format.h"
#include "library/pdf_writer.h"
#include "stt/transcript.h"

namespace quorilo::library {

class Library;
class Paths;

namespace Exporter {

class ExportError : public std::exception {
public:
    enum class Kind { noTranscript, noAudio };
    explicit ExportError(Kind kind);
    Kind kind() const noexcept { return kind_; }
    // The localisation key that describes it.
    const char* key() const noexcept;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

using Paragraph = std::pair<std::optional<std::string>, std::string>;  // (head, text)

// Writes the export and returns its location. Throws ExportError, or the
// writer's error (std::system_error, std::runtime_error for a PDF).
std::filesystem::path exportNote(Library& library, const Note& note, NoteFormat format, const ExportOpts& opts);

std::string plainText(const Note& note, const std::optional<stt::Transcript>& t, const ExportOpts& opts);
std::vector<Paragraph> paragraphs(const stt::Transcript& t, const ExportOpts& opts);
std::string baseName(const Note& note);
// A new location in a fresh export folder.
std::filesystem::path url(const Paths& paths, const std::string& name);
// The name a file of `url()`'s is written under until it is complete
// (".<stem>.part<ext>"): hidden, in the same folder, so that what a stop or a
// crash cuts short never bears the export's name.
std::filesystem::path partialName(const std::filesystem::path& file);
// The export at `file` is done with (saved elsewhere, cancelled, dropped): its
// folder goes, when it is one of the exports area's own (a link as a link).
void discard(const Paths& paths, const std::filesystem::path& file);
// Empties the exports area, never following a link; how many exports went.
// Only the one running instance may call it: the area is shared by the user's
// launches.
int clearExports(const Paths& paths);

// The styled paragraphs of the PDF, and the PDF itself (throws when it cannot be made).
std::vector<PdfBlock> pdfText(const Note& note, const std::optional<stt::Transcript>& t, const ExportOpts& opts);
std::string pdf(const Note& note, const std::optional<stt::Transcript>& t, const ExportOpts& opts);

// The note's audio as "m4a" or "wav" in a fresh export folder. Blocking: run it
// off the main thread. Throws ExportError(noAudio), or the conversion's error.
// `progress` hears the seconds of audio converted so far (a plain copy says nothing).
std::filesystem::path exportAudio(const Paths& paths, const Note& note, std::string_view format,
                                  std::stop_token stop = {}, const std::function<void(double)>& progress = {});
// Any decodable audio as 16-bit PCM WAV at the decoded rate and channels.
void toWav(const std::filesystem::path& src, const std::filesystem::path& dst, std::stop_token stop = {});

}  // namespace Exporter
}  // namespace quorilo::library
