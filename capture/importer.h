#pragma once
// Turns media files into notes: copies audio of a known type into the library's
// audio folder or extracts the audio of anything else as M4A, measures it, and
// adds the note. Every note of the program is made here.
//
// An import has two halves: prepare() does the file work (copy or extract, then
// measure) and may run on any thread; addNote() makes the note and touches the
// library, so it runs on the library's (main) thread. ImportRunner runs the
// first half on workers for the program.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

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

// One import's audio, written to the library's audio folder and measured,
// waiting to become a note. Its file is removed when it is dropped before
// addNote() took it (a failed, cancelled or abandoned import leaves nothing).
class PreparedAudio {
  public:
    PreparedAudio(std::filesystem::path file, int64_t number);
    ~PreparedAudio();
    PreparedAudio(PreparedAudio&& other) noexcept;
    PreparedAudio& operator=(PreparedAudio&&) = delete;
    PreparedAudio(const PreparedAudio&) = delete;
    PreparedAudio& operator=(const PreparedAudio&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // The number in the file's name: the stamp, raised past the ids in use.
    int64_t number() const { return number_; }
    // The measured duration (0 until measured).
    double seconds() const { return seconds_; }
    void setSeconds(double seconds) { seconds_ = seconds; }
    void keep() { kept_ = true; }

  private:
    std::filesystem::path file_;
    int64_t number_ = 0;
    double seconds_ = 0;
    bool kept_ = false;
};

// The file work of an import, for any thread: refuses anything but a regular
// file, copies (a known audio type of one audio track) or extracts (anything
// else: the mix of its heard tracks) into `audioFolder` as "imp_<number>.<ext>" (the
// number is `stamp`, raised past `takenIds` and past files already there) and
// measures the result. Checks `stop` between chunks; a stop throws
// stt::CancellationError and leaves no file.
PreparedAudio prepare(const std::filesystem::path& file, int64_t stamp,
                      const std::filesystem::path& audioFolder, const std::unordered_set<int64_t>& takenIds,
                      std::stop_token stop = {});

// Makes the note of prepared audio and adds it to the library (main thread);
// `now` is the moment the import started. Returns the new note's id.
int64_t addNote(Context& ctx, PreparedAudio& audio, const std::filesystem::path& source,
                const std::optional<std::string>& title, std::optional<library::Date> createdAt,
                library::Date now, bool transcribe);

// The ids of the library's notes (a snapshot for prepare()).
std::unordered_set<int64_t> noteIds(const library::Library& library);

// Both halves in one blocking call on the library's thread: for callers that
// may wait (tools and tests). The program imports through ImportRunner.
int64_t importFile(Context& ctx, const std::filesystem::path& file, std::optional<std::string> title,
                   std::optional<library::Date> createdAt, bool transcribe, std::stop_token stop = {});

}  // namespace Importer
}  // namespace quorilo::capture
