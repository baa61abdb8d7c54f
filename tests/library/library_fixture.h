/*
 * Opens libraries on scratch paths, with a clock the test sets by hand and a pruner that records
 * the id sets it is handed, and builds small notes and transcripts for them.
 */
#pragma once
// A library in a scratch folder with a settable clock.
#include <set>

#include "library/library.h"
#include "support/test_env.h"

namespace quorilo::library::testing {

inline constexpr int64_t kMay2024 = 1714555800000;  // 2024-05-01T09:30:00Z

struct RecordingPruner : StudyPruner {
    int calls = 0;
    std::set<int64_t> notes, folders;
    void prune(const std::set<int64_t>& n, const std::set<int64_t>& f) override {
        // Each call replaces the sets of the one before, so they show only the latest prune.
        ++calls;
        notes = n;
        folders = f;
    }
};

struct LibraryFixture {
    // Declared before paths, whose initializer reads it.
    quorilo::test::ScratchDir dir;
    Paths paths{dir / "data/Quorilo", dir / "private"};
    int64_t nowMs = kMay2024;
    RecordingPruner pruner;

    Clock clock() {
        // Reads nowMs at each call, so a later change to it shows through clocks already handed
        // out; the fixture must outlive them.
        return [this] { return dateFromMs(nowMs); };
    }
    std::unique_ptr<Library> open(std::string locale = "en_US") {
        return std::make_unique<Library>(paths, clock(), &pruner, locale);
    }
    static Note makeNote(int64_t id, std::string title, int64_t createdMs = kMay2024) {
        Note n;
        n.id = id;
        n.title = std::move(title);
        n.createdAt = dateFromMs(createdMs);
        return n;
    }
    static stt::Transcript transcriptOf(const std::string& text) {
        stt::Transcript t;
        t.segments.push_back(stt::Segment{0, 0.0, 1.5, text});
        t.duration = 1.5;
        t.engineId = "test";
        return t;
    }
};

}  // namespace quorilo::library::testing
