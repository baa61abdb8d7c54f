// Main window timings per library size: the list shown after launch, a search
// keystroke to the updated list (the first after launch and later ones), a note
// with a 2-hour transcript selected to its detail shown, one highlight update
// while playing, and the main thread's share of one library save against the
// whole synchronous encode-and-write measured in the same run. Also the library
// file writes of a minute of progress ticks sent through Library::update.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/audio_export_runner.h"
#include "app/main_window/main_window.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "app/main_window/recording_controls.h"
#include "app/main_window/transcript_model.h"
#include "app/router.h"
#include "audio/player.h"
#include "capture/meeting_detector.h"
#include "library/atomic_file.h"
#include "library/library.h"
#include "library/library_file.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "stt/transcript.h"
#include "study/ai_task_runner.h"
#include "transcription/live_transcriber.h"

using namespace quorilo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Takes a copy because it sorts. With an even count it gives the upper of the two middle values:
// 50 timings give index 25, the 26th smallest. No values give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// The code below picks words modulo 16, which must stay equal to the number of entries here.
const char* kWords[] = {"budget", "meeting", "review", "plan", "customer", "design", "release", "schedule",
                        "question", "answer", "team", "project", "report", "idea", "chapter", "lecture"};

// Segments start every 3.6 s and last 3.2 s, so 2000 of them make 7200 s and 40 make 144 s. The
// same seed gives the same text, which keeps runs comparable.
stt::Transcript transcriptOf(int segments, unsigned seed) {
    stt::Transcript t;
    for (int i = 0; i < segments; ++i) {
        std::string text;
        // The step of 3 shares no factor with 16, so the 12 words of a segment all differ: seed 0,
        // segment 0 takes entries 0, 3, 6, 9 and so on.
        for (int w = 0; w < 12; ++w) text += std::string(kWords[(seed + i * 7 + w * 3) % 16]) + (w < 11 ? " " : ".");
        t.segments.push_back(stt::Segment{i, i * 3.6, i * 3.6 + 3.2, text});
    }
    t.duration = segments * 3.6;
    t.engineId = "bench";
    return t;
}

// With no processes to report and a timer that never fires, the meeting detector adds no work to
// the timings.
struct NoProcesses : capture::AudioProcessSource {
    std::vector<capture::AudioProcess> processes() override { return {}; }
};
struct NoTimer : capture::PollTimer {
    void start(std::chrono::milliseconds, std::function<void()>) override {}
    void stop() override {}
};
struct NotRecording : app::RecordingControls {
    bool isRecording() const override { return false; }
    void record(const capture::CaptureSource&) override {}
    void stopRecording(bool) override {}
};

// Handling one event can post another, such as a repaint after a model change, hence several
// passes. It does not wait for background threads or for timers not yet due.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Needs n of at least 1, since the last note is the one with the long transcript. The library is
// written to disk first and then opened as at a launch.
void runSize(int n, const fs::path& base) {
    fs::path dir = base / std::to_string(n);
    // Clears what an interrupted run may have left, so that each size starts from its own files
    // alone.
    fs::remove_all(dir);
    library::Paths paths(dir / "data", dir / "private");
    const int64_t t0 = 1714555800000;
    int64_t longNote = 0;
    {
        // Built through the library file directly: one write, not one per note.
        library::LibraryStored stored;
        for (int i = 0; i < n; ++i) {
            library::Note note;
            // Ids are milliseconds and also give the creation date. Notes lie one second apart
            // from a fixed start, so ids are unique and the last note is the newest.
            note.id = t0 + int64_t(i) * 1000;
            note.title = "Note " + std::to_string(i) + " " + kWords[i % 16];
            note.createdAt = library::dateFromMs(note.id);
            note.durationMs = 600000;
            note.status = library::TranscriptStatus::done;
            // Gives the list some pinned notes: 11 of 1000, at 0, 97 and on to 970.
            note.pinned = i % 97 == 0;
            note.preview = "preview of the note " + std::to_string(i);
            stored.notes.push_back(note);
            // A 10-minute transcript for every note, the last one 2 hours long.
            stt::Transcript t = transcriptOf(i == n - 1 ? 2000 : 40, unsigned(i));
            library::writeFileAtomically(paths.transcriptFile(note.id), stt::encodeTranscript(t));
        }
        longNote = stored.notes.back().id;
        library::writeFileAtomically(paths.libraryFile(), library::encodeLibrary(stored));
    }
    fs::path settingsFile = dir / "settings.json";
    library::SettingsStore store(settingsFile);
    library::Prefs prefs(store);
    app::Router router;
    NotRecording recording;
    NoProcesses processes;
    capture::MeetingDetector meetings(processes, std::make_unique<NoTimer>(), 1);

    // The clock starts before the library is opened, so the time to the shown list includes
    // loading it and building the window.
    auto launched = Clock::now();
    library::Library lib(paths, library::systemClock(), nullptr, "en_US");
    transcription::LiveTranscriber::Services ls;
    // No engine is ever offered, so the live transcriber has nothing to run during the
    // measurements.
    ls.engine = [](const std::optional<std::string>&) -> std::optional<stt::OfflineSpeech::EngineChoice> { return std::nullopt; };
    ls.systemLanguage = [] { return std::string("en"); };
    ls.idle = [](std::function<void()> wake) { wake(); };
    transcription::LiveTranscriber live(lib, prefs, std::move(ls));
    study::AITaskRunner aiTasks;
    app::AudioExportRunner audioExports(paths);
    app::MainWindowDeps deps{lib, prefs, router, recording, live, meetings, aiTasks, audioExports};
    deps.enqueue = deps.cancel = [](int64_t) {};
    deps.makePlayer = [] {
        // The opener yields no playback backend, so no sound is opened; the playing state is fed
        // to the transcript model by hand further down.
        return std::make_unique<audio::Player>([](const fs::path&, audio::PlaybackEvents) { return nullptr; });
    };
    deps.importFiles = [](const std::vector<fs::path>&) {};
    app::MainWindow window(deps);
    window.show();
    settle();
    double shown = ms(Clock::now() - launched);

    // Keystrokes: the first right after launch (index still being built), then later ones.
    QLineEdit* search = window.searchField();
    // Times the key event together with the event passes after it, so the list changes and
    // repaints they handle are counted.
    auto keystroke = [&](char c) {
        auto start = Clock::now();
        QTest::keyClick(search, c);
        settle();
        return ms(Clock::now() - start);
    };
    double first = keystroke('b');
    // Read after the keystroke was timed: "ready" in the output means the index was complete by
    // then, not that it was when the key went down.
    bool firstComplete = lib.searchIndexComplete();
    // Wait for the index, then time typing and erasing (each keystroke a new search).
    while (!lib.searchIndexComplete()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    std::vector<double> keys;
    for (int round = 0; round < 3; ++round) {
        // The field already holds the b from the first keystroke, so the first round spells
        // "budget" and its six backspaces empty the field.
        for (char c : std::string("udget")) keys.push_back(keystroke(c));
        for (int i = 0; i < 6; ++i) {
            auto start = Clock::now();
            QTest::keyClick(search, Qt::Key_Backspace);
            settle();
            keys.push_back(ms(Clock::now() - start));
        }
    }
    // Taken after the last round has erased the search text, so it is the row count with an empty
    // field.
    int rows = window.listModel().rowCount();

    // The 2-hour note's detail.
    std::vector<double> details;
    for (int round = 0; round < 3; ++round) {
        // Deselecting first makes every round a real change of selection; setting the note already
        // selected would measure little. The flush keeps pending library writes out of the timing.
        router.setSelected(std::nullopt);
        settle();
        lib.flush();
        auto start = Clock::now();
        router.setSelected(longNote);
        settle();
        details.push_back(ms(Clock::now() - start));
    }
    // One highlight update while playing (the detail's model and the list's repaint).
    const app::TranscriptModel& model = window.detail()->transcriptModel();
    // The window gives the model out as const, so the cast lets the benchmark play the part of the
    // player.
    auto& writable = const_cast<app::TranscriptModel&>(model);
    std::vector<double> highlights;
    for (int i = 0; i < 50; ++i) {
        auto start = Clock::now();
        // Each step lands 100 ms into the next segment, so the highlight moves every time: i = 2
        // gives 7300 ms, inside the segment from 7.2 s to 10.4 s.
        writable.setPlayback(int64_t(i) * 3600 + 100, true);
        QCoreApplication::processEvents();
        highlights.push_back(ms(Clock::now() - start));
    }

    // A save: the main thread's share against the old synchronous encode and write.
    std::vector<double> saves, syncWrites;
    for (int round = 0; round < 5; ++round) {
        lib.flush();
        auto start = Clock::now();
        // Only the call itself is timed. The flushes around it keep earlier writes out and finish
        // this one before the synchronous write is measured.
        lib.save();
        saves.push_back(ms(Clock::now() - start));
        lib.flush();
        start = Clock::now();
        // Goes to a file of its own, so the library's file and its write count are left alone.
        library::writeFileAtomically(dir / "reference.json", library::encodeLibrary({lib.notes(), lib.folders()}));
        syncWrites.push_back(ms(Clock::now() - start));
    }

    // Progress ticks through update(): 4 a second for 10 s, as a running job sends them.
    lib.flush();
    // Read after a flush, so writes owed to earlier steps are not charged to the ticks.
    uint64_t before = lib.fileWrites();
    int ticks = 0;
    auto tickStart = Clock::now();
    while (Clock::now() - tickStart < std::chrono::seconds(10)) {
        lib.update(longNote, [&](library::Note& note) { note.progress = (ticks % 100) / 100.0; });
        ++ticks;
        // Pumps events through the 250 ms instead of sleeping, so that timers and queued calls on
        // the main thread get to run between ticks.
        auto until = Clock::now() + std::chrono::milliseconds(250);
        while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    lib.flush();
    uint64_t writes = lib.fileWrites() - before;

    // The tick loop lasts 10 s, so both counts are multiplied by 6 for a minute: 40 ticks would
    // print 240 as the figure for one write per tick. The floor of 0.001 ms avoids dividing by
    // zero when a save is too quick to measure.
    std::printf("%7d notes: list shown %8.1f ms | first keystroke %6.1f ms (index %s) | keystroke median %6.1f best %6.1f ms "
                "(%d rows) | 2-h detail median %6.1f best %6.1f ms | highlight median %.3f best %.3f ms | "
                "save on main thread median %6.2f ms vs synchronous %7.1f ms (x%.0f) | progress: %d ticks -> %d writes/min "
                "(was %d)\n",
                n, shown, first, firstComplete ? "ready" : "building", median(keys), best(keys), rows, median(details),
                best(details), median(highlights), best(highlights), median(saves), median(syncWrites),
                median(syncWrites) / std::max(0.001, median(saves)), ticks, int(writes * 6), ticks * 6);
    std::fflush(stdout);
    window.close();
    // Jobs left in the pool may still use the objects above or their files; they must end before
    // this function returns and main() deletes the folder.
    QThreadPool::globalInstance()->waitForDone();
}
}  // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication is made, because Qt chooses its platform plugin there.
    // The window then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    // Sizes given as arguments replace the defaults; they run one after another in this one
    // process.
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    fs::path base = fs::temp_directory_path() / "quorilo-bench-window";
    for (int n : sizes) runSize(n, base);
    fs::remove_all(base);
    return 0;
}
