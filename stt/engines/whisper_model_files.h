#pragma once
// Where Whisper models come from and how they lie on disk. Each catalog variant is
// one ggml model file of the public model hub that serves whisper.cpp's models.
// An installed variant is the folder
//     <store>/whispercml/models/<repo>/<variant>/
// holding the model file and "model.json", which records the file's name, size and
// SHA-256. Both appear only after the download has been verified, so a download cut
// short (by a crash, a full disk, a dropped connection) never looks installed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "stt/engines/whisper_http.h"
#include "stt/model_store.h"
#include "stt/stt_progress.h"

namespace quorilo::stt {

class KeyValueStore;

// The model hub: its base address and the repository that holds the ggml files.
struct WhisperHub {
    static constexpr std::string_view defaultBaseURL = "https://huggingface.co";
    static constexpr std::string_view defaultRepo = "ggerganov/whisper.cpp";
    // Settings keys; an empty or missing value means the default.
    static constexpr std::string_view baseURLKey = "quorilo.stt.whisper.hub";
    static constexpr std::string_view repoKey = "quorilo.stt.whisper.repo";

    std::string baseURL{defaultBaseURL};
    std::string repo{defaultRepo};
    std::string revision = "main";
    // The whole of a text fetch from the hub (the file listing).
    std::chrono::milliseconds textTimeLimit = whisper_http::kTextTimeLimit;

    // The hub the settings name; the defaults where they name none.
    static WhisperHub fromSettings(const KeyValueStore& settings);

    // GET <base>/api/models/<repo>/tree/<revision>: the file listing with sizes and,
    // for large files, their SHA-256.
    std::string listingURL() const;
    // GET <base>/<repo>/resolve/<revision>/<file>
    std::string fileURL(const std::string& file) const;

    bool operator==(const WhisperHub&) const = default;
};

// One row of the variant table. A pinned size or checksum wins over the hub's.
struct WhisperModelFile {
    std::string variant;
    std::string file;
    int64_t pinnedSize = 0;      // 0: take the hub's
    std::string pinnedSHA256;    // empty: take the hub's
};

// The catalog variants and their files on the hub.
const std::vector<WhisperModelFile>& whisperModelFiles();
std::optional<WhisperModelFile> whisperModelFile(std::string_view variant);

// What "model.json" records about an installed, verified model file.
struct WhisperInstalledModel {
    std::filesystem::path file;  // full path of the model file
    int64_t size = 0;
    std::string sha256;
};

namespace WhisperModelFiles {

// A variant or repository piece is used as a folder name: one plain component of
// letters, digits, ".", "_" and "-" (never "." or ".."), so no name leads outside
// the store.
bool isSafeName(std::string_view name);

// <engine folder>/models/<repo>/<variant>; throws STTError::underlying for a
// variant or repository that is not a safe name.
std::filesystem::path variantFolder(const std::filesystem::path& engineFolder, const WhisperHub& hub,
                                    const std::string& variant);

// The verified model of the variant folder: "model.json" readable, its file present
// as a regular file of the recorded size. None otherwise.
std::optional<WhisperInstalledModel> installedModel(const std::filesystem::path& variantFolder);

// Downloads the variant's file into the variant folder: into "<file>.part", with
// `downloading` progress from the content length, then checks the size and the
// SHA-256 (pinned, else the hub's listing) and renames it into place before writing
// "model.json". Any failure removes the partial file and throws; nothing counts as
// installed. Returns the variant folder.
std::filesystem::path download(const std::string& variant, const ModelStore& store, const WhisperHub& hub,
                               const ProgressCallback& progress, std::stop_token stop);

}  // namespace WhisperModelFiles

}  // namespace quorilo::stt
