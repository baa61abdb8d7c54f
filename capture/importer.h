#pragma once
// Turns media files into notes: copies audio of a known type into the library's
// audio folder or extracts the audio of anything else as M4A, measures it, and
// adds the note. Every note of the program is made here.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "library/date.h"

namespace quorilo::library {
class Library;
class Prefs;
}  // namespace quorilo::library

namespace quorilo::capture {

// Where an import reaches the rest of the program. The transcription jobs fill
// enqueue; the user interface fills the toast and the window calls.
class ImportHost {
public:
    virtual ~ImportHost() = default;
    virtual void enqueue(int64_t noteId) = 0;
    virtual void toast(const std::string& text) = 0;
    virtual void select(int64_t noteId) = 0;
    virtual void showMainWindow() = 0;
};

namespace Importer {

// The file has no usable audio; described by the text of "unknown_error".
class Failure : public std::exception {
public:
    enum class Kind { noAudio };
    Failure();
    Kind kind() const noexcept { return Kind::noAudio; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Extensions copied without conversion.
bool isCopiedAudioType(const std::string& lowerExtension);

// The audio of `source` as an M4A file at `destination` (replaced). Blocking.
void extractAudio(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::stop_token stop = {});

struct Context {
    library::Library& library;
    const library::Prefs& prefs;
    ImportHost* host = nullptr;
    library::Clock clock = library::systemClock();
};

// Imports one file and returns the new note's id. Runs on the main thread
// (the library's); blocks while the audio is copied or extracted.
int64_t importFile(Context& ctx, const std::filesystem::path& file, std::optional<std::string> title,
                   std::optional<library::Date> createdAt, bool transcribe, std::stop_token stop = {});

// The user's import of files, one after another; failures become one toast each
// and a log line. One successful file is selected and its window brought forward.
void importFiles(Context& ctx, const std::vector<std::filesystem::path>& files);

}  // namespace Importer
}  // namespace quorilo::capture
