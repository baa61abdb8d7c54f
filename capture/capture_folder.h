#pragma once
// The folder of one recording's files: private (0700) and uniquely named
// "capture_<start ms>_<random>" inside the capture root under the program's
// data folder, so it survives a crash or a reboot. While its recording runs it
// holds a lock, so that the leftovers of dead runs can be told from the folder
// of a recording that still runs.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "library/date.h"

namespace quorilo::capture {

class CaptureFolder {
public:
    // Makes the root (0700) when missing and a new folder in it, locked.
    // Throws std::system_error when either cannot be made.
    static std::unique_ptr<CaptureFolder> create(const std::filesystem::path& root, library::Date start);
    ~CaptureFolder();
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder with everything in it; a failure is ignored.
    void remove();

    // The capture folders under `root` whose recording no longer runs, oldest first.
    static std::vector<std::filesystem::path> leftovers(const std::filesystem::path& root);
    // The start time written in a capture folder's name; none for other names.
    static std::optional<library::Date> startOf(const std::filesystem::path& folder);

    // Notes in the folder that its recording is the note `id` now, so that a
    // run that dies before the folder is removed (while the live transcript
    // finishes) does not make a second note of it. A failure is ignored.
    static void markSaved(const std::filesystem::path& folder, int64_t id);
    // The note a folder's recording was saved as, if it says so.
    static std::optional<int64_t> savedAs(const std::filesystem::path& folder);

private:
    CaptureFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
    std::filesystem::path path_;
    int lock_ = -1;
};

}  // namespace quorilo::capture
