#pragma once
// A recording through the real controller, step by step as the tests drive it:
// start and wait until it records, stop and wait for the saved note's id, and
// read back the note's sound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "capture/capture_controller.h"
#include "capture/capture_signals.h"
#include "library/library.h"
#include "support/qt_event_loop.h"

namespace quorilo::capture::test {

inline void startRecording(CaptureController& controller, const CaptureSource& source) {
    using namespace std::chrono_literals;
    controller.start(source);
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return controller.isRecording(); }));
}

// The saved note's id, or none when the save failed.
inline std::optional<int64_t> stopRecording(CaptureController& controller) {
    using namespace std::chrono_literals;
    std::optional<std::optional<int64_t>> result;
    controller.stop([&](std::optional<int64_t> id) { result = id; });
    EXPECT_TRUE(quorilo::test::waitUntil([&] { return result.has_value(); }, 120s));
    return result.value_or(std::nullopt);
}

inline std::vector<float> noteAudio(const library::Library& lib, int64_t id) {
    auto note = lib.note(id);
    EXPECT_TRUE(note);
    auto path = note ? lib.audioPath(*note) : std::nullopt;
    EXPECT_TRUE(path && std::filesystem::exists(*path));
    return path ? load(*path) : std::vector<float>{};
}

}  // namespace quorilo::capture::test
