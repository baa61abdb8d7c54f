#pragma once
// The records of the notes library: a note, a folder and the transcription state.
// Plain values compared field by field.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/date.h"

namespace quorilo::library {

enum class TranscriptStatus { none, queued, running, done, failed };

std::string_view toString(TranscriptStatus s);
// None for any text other than the five stored strings.
std::optional<TranscriptStatus> transcriptStatusFromString(std::string_view s);

struct Note {
    int64_t id = 0;  // milliseconds since 1970 when the note was made, made unique by Library::add
    std::string title;
    Date createdAt{};
    int64_t durationMs = 0;
    std::optional<std::string> audioFile;  // a file name inside the audio folder
    std::optional<int64_t> folderId;
    bool pinned = false;
    bool isProtected = false;  // stored as "protected"
    std::optional<Date> trashedAt;
    TranscriptStatus status = TranscriptStatus::none;
    double progress = 0;
    std::optional<std::string> error;
    std::optional<std::string> language;
    std::optional<std::string> modelId;
    std::string memo;
    std::vector<int64_t> bookmarks;
    std::string preview;
    std::optional<double> rtf;
    std::vector<std::string> tags;
    int64_t audioBytes = 0;
    std::optional<std::string> detectedLanguage;

    bool operator==(const Note&) const = default;

    bool isLive() const { return !trashedAt.has_value(); }
    // The audio file's location, only when audioFile is a plain file name (no
    // folder part, not "." or ".."): a name read from the library file never
    // reaches outside the audio folder.
    std::optional<std::filesystem::path> audioPath(const std::filesystem::path& audioFolder) const;
    // audioPath exists as a file (the file system is asked at every call).
    bool hasAudio(const std::filesystem::path& audioFolder) const;
};

// A name that stays inside the folder it is joined to.
bool isPlainFileName(std::string_view name);

struct Folder {
    int64_t id = 0;
    std::string name;
    uint32_t color = 0;
    Date createdAt{};
    std::optional<std::string> icon;
    bool operator==(const Folder&) const = default;
};

}  // namespace quorilo::library
