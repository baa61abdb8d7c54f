#include "capture/importer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "capture/recorder.h"
#include "library/audio_transcode.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/prefs.h"

namespace quorilo::capture::Importer {

namespace fs = std::filesystem;
using library::Library;
using library::Note;

namespace {
std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool idTaken(const Library& lib, int64_t id) {
    return std::any_of(lib.notes().begin(), lib.notes().end(), [id](const Note& n) { return n.id == id; });
}

// Picks the note id (the stamp, raised past every id in use) and creates the
// audio file "imp_<id>.<ext>" exclusively, so that two imports of one
// millisecond never share or overwrite a file.
std::pair<int64_t, fs::path> reserveAudioFile(const Library& lib, int64_t stamp, const std::string& ext) {
    const fs::path& folder = lib.paths().audio();
    for (int64_t id = stamp;; ++id) {
        if (idTaken(lib, id)) continue;
        fs::path file = folder / ("imp_" + std::to_string(id) + "." + ext);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return {id, file};
        }
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    }
}

// Removes the file unless the import completed.
struct RemoveUnlessKept {
    fs::path file;
    bool keep = false;
    ~RemoveUnlessKept() {
        if (!keep) {
            std::error_code ec;
            fs::remove(file, ec);
        }
    }
};
}  // namespace

Failure::Failure() : message_(library::L::raw("unknown_error")) {}

bool isCopiedAudioType(const std::string& ext) {
    static constexpr const char* kTypes[] = {"m4a", "mp3", "wav", "aac", "aif", "aiff", "caf", "flac"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return ext == t; });
}

void extractAudio(const fs::path& source, const fs::path& destination, std::stop_token stop) {
    try {
        library::AudioTranscode::extractToM4A(source, destination, stop);
    } catch (const library::NoAudioError&) {
        throw Failure();
    }
}

int64_t importFile(Context& ctx, const fs::path& file, std::optional<std::string> title,
                   std::optional<library::Date> createdAt, bool transcribe, std::stop_token stop) {
    Library& lib = ctx.library;
    const library::Date now = ctx.clock();
    const int64_t stamp = library::msSince1970(now);
    const std::string ext = lowerExtension(file);
    const bool copied = isCopiedAudioType(ext);

    auto [id, stored] = reserveAudioFile(lib, stamp, copied ? ext : "m4a");
    RemoveUnlessKept guard{stored};
    if (copied) {
        fs::copy_file(file, stored, fs::copy_options::overwrite_existing);
    } else {
        extractAudio(file, stored, stop);
    }
    // A copy takes the source's mode and a new file the umask's: notes are private.
    fs::permissions(stored, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    double seconds = 0;
    try {
        seconds = library::AudioTranscode::audioDuration(stored);
    } catch (const std::exception&) {
        throw Failure();
    }
    if (!std::isfinite(seconds) || seconds <= 0) throw Failure();

    std::error_code ec;
    const auto size = fs::file_size(stored, ec);

    Note note;
    note.id = id;
    std::string name = title ? *title : file.stem().string();
    note.title = name.empty() ? Recorder::defaultTitle(now) : name;
    note.createdAt = createdAt.value_or(now);
    note.durationMs = static_cast<int64_t>(seconds * 1000);
    note.audioFile = stored.filename().string();
    note.audioBytes = ec ? 0 : static_cast<int64_t>(size);
    if (ctx.prefs.defaultLanguage() != "auto") note.language = ctx.prefs.defaultLanguage();

    const int64_t added = lib.add(note);
    guard.keep = true;
    if (transcribe && ctx.prefs.autoTranscribe() && ctx.host) ctx.host->enqueue(added);
    return added;
}

void importFiles(Context& ctx, const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        int64_t added = 0;
        try {
            added = importFile(ctx, file, std::nullopt, std::nullopt, true);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Quorilo error: %s\n", e.what());
            if (ctx.host) ctx.host->toast(library::L::raw("unknown_error"));
            continue;
        }
        // A single imported file is shown at once.
        if (files.size() == 1 && ctx.host) {
            ctx.host->select(added);
            ctx.host->showMainWindow();
        }
    }
}

}  // namespace quorilo::capture::Importer
