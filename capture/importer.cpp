#include "capture/importer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "capture/recorder.h"
#include "library/audio_transcode.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "library/stoppable_copy.h"
#include "stt/media_decoder.h"
#include "stt/stt_error.h"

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

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Only a regular file is media: a FIFO, a device or a folder under a media
// name would block the import or never end.
void requireRegularFile(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) throw Failure();
}

// A file of several audio tracks is stored as the mix of those a player plays,
// which every reader of the note then plays, exports and transcribes alike; a
// copy would keep tracks that players take one of. A file that cannot be read as media is
// copied and then refused by its measure, as any undecodable file is.
bool hasSeveralAudioTracks(const fs::path& file, const std::stop_token& stop) {
    try {
        return stt::MediaDecoder::audioStreamCount(file, stop) > 1;
    } catch (const stt::MediaDecoder::Error&) {
        return false;
    }
}

// Creates "imp_<n>.<ext>" exclusively, n from the stamp up past the ids in use
// and the files already there, so that two imports of one millisecond never
// share or overwrite a file.
std::pair<int64_t, fs::path> reserveAudioFile(const fs::path& folder, int64_t stamp, const std::string& ext,
                                              const std::unordered_set<int64_t>& taken) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (int64_t n = stamp;; ++n) {
        if (taken.count(n)) continue;
        fs::path file = folder / ("imp_" + std::to_string(n) + "." + ext);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return {n, file};
        }
        if (errno != EEXIST) throwErrno("cannot create " + file.string());
    }
}

}  // namespace

Failure::Failure() : message_(library::L::raw("unknown_error")) {}

bool isCopiedAudioType(const std::string& ext) {
    static constexpr const char* kTypes[] = {"m4a", "mp3", "wav", "aac", "aif", "aiff", "caf", "flac"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return ext == t; });
}

void extractAudio(const fs::path& source, const fs::path& destination, std::stop_token stop) {
    requireRegularFile(source);
    try {
        library::AudioTranscode::extractToM4A(source, destination, stop);
    } catch (const library::NoAudioError&) {
        throw Failure();
    }
}

PreparedAudio::PreparedAudio(fs::path file, int64_t number) : file_(std::move(file)), number_(number) {}

PreparedAudio::PreparedAudio(PreparedAudio&& other) noexcept
    : file_(std::move(other.file_)), number_(other.number_), seconds_(other.seconds_), kept_(other.kept_) {
    other.kept_ = true;  // the file is this one's now
}

PreparedAudio::~PreparedAudio() {
    if (kept_) return;
    std::error_code ec;
    fs::remove(file_, ec);
}

PreparedAudio prepare(const fs::path& file, int64_t stamp, const fs::path& audioFolder,
                      const std::unordered_set<int64_t>& takenIds, std::stop_token stop) {
    requireRegularFile(file);
    const std::string ext = lowerExtension(file);
    const bool copied = isCopiedAudioType(ext) && !hasSeveralAudioTracks(file, stop);

    auto [number, stored] = reserveAudioFile(audioFolder, stamp, copied ? ext : "m4a", takenIds);
    PreparedAudio audio(stored, number);
    if (copied) {
        try {
            library::copyFileStoppably(file, stored, stop);
        } catch (const library::NotARegularFile&) {
            throw Failure();
        }
    } else {
        extractAudio(file, stored, stop);
    }
    // A new file takes the umask's mode: notes are private.
    fs::permissions(stored, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    double seconds = 0;
    try {
        seconds = library::AudioTranscode::audioDuration(stored, stop);
    } catch (const stt::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        throw Failure();
    }
    if (!std::isfinite(seconds) || seconds <= 0) throw Failure();
    audio.setSeconds(seconds);
    return audio;
}

int64_t addNote(Context& ctx, PreparedAudio& audio, const fs::path& source,
                const std::optional<std::string>& title, std::optional<library::Date> createdAt,
                library::Date now, bool transcribe) {
    std::error_code ec;
    const auto size = fs::file_size(audio.file(), ec);

    Note note;
    note.id = audio.number();  // the library raises it past any id taken meanwhile
    std::string name = title ? *title : source.stem().string();
    note.title = name.empty() ? Recorder::defaultTitle(now) : name;
    note.createdAt = createdAt.value_or(now);
    note.durationMs = static_cast<int64_t>(audio.seconds() * 1000);
    note.audioFile = audio.file().filename().string();
    note.audioBytes = ec ? 0 : static_cast<int64_t>(size);
    if (ctx.prefs.defaultLanguage() != "auto") note.language = ctx.prefs.defaultLanguage();

    const int64_t added = ctx.library.add(note);
    audio.keep();
    if (transcribe && ctx.prefs.autoTranscribe() && ctx.host) ctx.host->enqueue(added);
    return added;
}

std::unordered_set<int64_t> noteIds(const Library& library) {
    std::unordered_set<int64_t> ids;
    ids.reserve(library.notes().size());
    for (const Note& n : library.notes()) ids.insert(n.id);
    return ids;
}

int64_t importFile(Context& ctx, const fs::path& file, std::optional<std::string> title,
                   std::optional<library::Date> createdAt, bool transcribe, std::stop_token stop) {
    const library::Date now = ctx.clock();
    PreparedAudio audio =
        prepare(file, library::msSince1970(now), ctx.library.paths().audio(), noteIds(ctx.library), stop);
    return addNote(ctx, audio, file, title, createdAt, now, transcribe);
}

}  // namespace quorilo::capture::Importer
