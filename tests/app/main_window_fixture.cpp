/*
 * Opens the real MainWindow over a scratch library and fakes, and records what the window asks of
 * its surroundings. The constructor builds the live transcriber and meeting detector, open() wires
 * callbacks that write to or read from the fixture's members, and tests then inspect those
 * members. livePass() takes live transcription through one full round by feeding sound, releasing
 * the idle wait and answering the held engine. The last two functions measure laid-out widgets and
 * explain a mismatch in the assertion's message.
 */
#include "main_window_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QListView>
#include <QScrollBar>

#include "app/main_window/transcript_delegate.h"
#include "app/main_window/transcript_model.h"

#include "audio/audio_buffer_view.h"
#include "library/localization.h"
#include "study/ai_runner.h"

namespace quorilo::app::testing {

QApplication& widgetApp() {
    // An application made elsewhere is reused, since Qt allows just one per process.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    // Offscreen, unless a real run of its own process names the platform (e.g. xcb).
    const QByteArray platform = qgetenv("QUORILO_TEST_QPA");
    // Has to be set before the QApplication is constructed, which is when Qt loads its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    static int argc = 1;
    static char name[] = "quorilo-app-tests";
    static char* argv[] = {name, nullptr};
    // Never deleted, so it outlives every static and fixture that may still touch a widget.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

namespace {
// Before any test of this program, so that the plain event-loop helpers find a QApplication.
struct WidgetAppEnvironment : ::testing::Environment {
    void SetUp() override { widgetApp(); }
};
// Initialising this constant registers the environment before main() runs the tests. GoogleTest
// takes ownership of the object, so it is not deleted here.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WidgetAppEnvironment);
}  // namespace

// The callbacks made here and in open() capture this, so the fixture must stay where it was built
// and outlive the window.
WindowFixture::WindowFixture() {
    widgetApp();
    transcription::LiveTranscriber::Services s;
    // Asked anew each time, so a test can switch liveHasModel midway; no value means that no model
    // is available. Otherwise the answer is the engine the test holds and answers itself.
    s.engine = [this](const std::optional<std::string>&) -> std::optional<stt::OfflineSpeech::EngineChoice> {
        if (!liveHasModel) return std::nullopt;
        stt::ModelDescriptor model;
        model.engineId = "held";
        model.variant = "held";
        model.displayName = "Held model";
        return stt::OfflineSpeech::EngineChoice{model, engine};
    };
    s.systemLanguage = [] { return std::string("en"); };
    s.idle = idle.service();
    s.text = [](const std::string& key) { return library::L::raw(key); };
    s.log = [](const std::string&) {};
    live = std::make_unique<transcription::LiveTranscriber>(lib, prefs, std::move(s));
    // The timer works on the fixture's timer state, so the detector polls when a test ticks it and
    // not by the clock.
    meetings = std::make_unique<capture::MeetingDetector>(processes, std::make_unique<capture::test::ManualTimer>(timer), 1);
}

WindowFixture::~WindowFixture() {
    // The window goes first because it was given references to *live and *meetings. Events queued
    // by the window's end or by cancel() are then processed while the library, fakes and other
    // members still exist.
    window.reset();
    live->cancel();
    QCoreApplication::processEvents();
}

// Set importer before calling this, as it is handed over here; chosenMedia, saveTo and the other
// values read inside callbacks may change afterwards. A second call replaces the window.
MainWindow& WindowFixture::open() {
    study::AIService::Environment ai;
    ai.transcript = [this](int64_t id) { return lib.transcript(id); };
    ai.resultFile = [this](int64_t id) { return paths.aiFile(id); };
    ai.saveAI = [this](int64_t id, const library::AIResults& r) { lib.saveAI(id, r); };
    // Results are handed back through the main thread's event loop, so a test has to let events
    // run before it looks for them.
    ai.onMain = study::runOnMainThread;
    MainWindowDeps deps{lib, prefs, router, recording, *live, *meetings, aiTasks, audioExports};
    deps.enqueue = [this](int64_t id) { enqueued.push_back(id); };
    deps.cancel = [this](int64_t id) { cancelled.push_back(id); };
    deps.makePlayer = [this] {
        // A test that sets realPlayback gets actual decoding; otherwise the fake opener serves the
        // files registered with it.
        auto p = std::make_unique<audio::Player>(realPlayback ? realPlayback : playback.opener());
        // The caller owns the player; the pointer kept here is valid only as long as that player
        // lives.
        players.push_back(p.get());
        return p;
    };
    deps.ai = ai;
    deps.importFiles = [this](const std::vector<fs::path>& files) { imports.push_back(files); };
    deps.imports = importer;
    deps.chooseMedia = [this] { return chosenMedia; };
    deps.chooseSaveLocation = [this](const std::string& name) {
        proposedNames.push_back(name);
        // Stands for the time a save dialog is open: the hook may change the library or the
        // selection before the answer. saveTo is read after it, so the hook can set the answer
        // too.
        if (whileSavePanelOpen) whileSavePanelOpen();
        return saveTo;
    };
    deps.reveal = [this](const fs::path& p) { revealed.push_back(p); };
    deps.openModels = [this] { ++modelsOpened; };
    window = std::make_unique<MainWindow>(deps);
    window->show();
    return *window;
}

int64_t WindowFixture::addNote(const std::string& title, int64_t createdMs, bool withAudio,
                               const std::function<void(library::Note&)>& edit) {
    library::Note n;
    // The creation time doubles as the id, so two notes of one test need different times.
    n.id = createdMs;
    n.title = title;
    n.createdAt = library::dateFromMs(createdMs);
    n.durationMs = 60000;
    if (withAudio) {
        n.audioFile = "a" + std::to_string(createdMs) + ".wav";
        // The file only has to exist. Its contents can't be decoded, so the fake playback is told
        // its length, 60 s, which matches the 60000 ms of the note.
        test::writeFile(paths.audio() / *n.audioFile, "not really audio");
        playback.addFile(paths.audio() / *n.audioFile, 60.0);
    }
    // Runs last before the note is added, so it can override any field set above.
    if (edit) edit(n);
    return lib.add(n);
}

int64_t WindowFixture::addNoteWithSound(const std::string& title, int64_t createdMs, const std::filesystem::path& sound,
                                        const std::string& file) {
    // Passing false skips the placeholder file and the fake playback entry, so this note needs
    // realPlayback to be heard. The copy is made inside the edit step, which puts the sound in
    // place before the library gets the note; copying onto an existing name throws.
    return addNote(title, createdMs, false, [&](library::Note& n) {
        n.audioFile = file;
        std::filesystem::copy_file(sound, paths.audio() / file);
    });
}

stt::Transcript WindowFixture::transcript(std::vector<std::tuple<double, double, std::string>> segments) {
    stt::Transcript t;
    int64_t id = 0;
    // Ids count up from 0 in the order given.
    for (auto& [start, end, text] : segments) t.segments.push_back(stt::Segment{id++, start, end, text});
    // Takes the end of the last segment, so list segments in time order: (0, 2) and (2, 5) give a
    // duration of 5, and no segments give 0.
    t.duration = t.segments.empty() ? 0 : t.segments.back().end;
    t.engineId = "test";
    return t;
}

void WindowFixture::select(int64_t id) { router.setSelected(id); }

void WindowFixture::livePass(double seconds, std::vector<std::tuple<double, double, std::string>> segments) {
    // The transcriber must first be waiting, either for idle time or for the engine's answer, or
    // the sound could arrive before it is ready. A failed assertion here leaves only this
    // function, so the calling test goes on.
    ASSERT_TRUE(test::waitUntil([&] { return idle.pending() || engine->hasPending(); }));
    // One channel at 16000 samples a second: 2.5 s makes 40000 samples. The constant 0.1 keeps the
    // sound from being digital silence.
    std::vector<float> samples(static_cast<size_t>(seconds * 16000), 0.1f);
    const void* planes[1] = {samples.data()};
    live->feed().append(
        audio::AudioBufferView{planes, audio::AudioBufferView::SampleType::float32, false, 16000, 1, samples.size()}, 0);
    // Only a pass still waiting for idle time needs the push; otherwise its call has already
    // reached the engine.
    if (idle.pending()) idle.fire();
    std::shared_ptr<quorilo::test::HeldEngine::Call> call;
    // The call is fetched inside the condition, so it is in hand when the wait ends.
    ASSERT_TRUE(test::waitUntil([&] { return (call = engine->next()) != nullptr; }));
    engine->answer(call, transcript(std::move(segments)));
    // Returning only when the next pass is waiting lets livePass() be called several times in a
    // row.
    ASSERT_TRUE(test::waitUntil([&] { return idle.pending() || engine->hasPending(); }));
}

::testing::AssertionResult WindowFixture::showsNewestLine(const QWidget& card) {
    auto* area = card.findChild<QScrollArea*>("liveScroll");
    auto* text = card.findChild<QLabel*>("liveText");
    if (!area || !text) return ::testing::AssertionFailure() << "no scroll area or text in the card";
    // The layout and the scroll run as events: let them.
    test::spin(std::chrono::milliseconds(50));
    const QScrollBar* bar = area->verticalScrollBar();
    // The label's bottom edge in view coordinates: a 300 px text scrolled by 200 ends at 100,
    // which just fits a 100 px view. The bar alone isn't proof, since its range may lag behind a
    // text that has just grown.
    const int textBottom = text->mapTo(area->viewport(), QPoint(0, text->height())).y();
    if (bar->value() != bar->maximum() || textBottom > area->viewport()->height())
        return ::testing::AssertionFailure() << "scroll bar at " << bar->value() << " of " << bar->maximum()
                                             << ", the text ends " << textBottom << " px down a view "
                                             << area->viewport()->height() << " px high";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WindowFixture::rowsWrapToTheView(const NoteDetail& detail) {
    const QListView* list = detail.segmentList();
    // Layouts run as events: let them.
    test::spin(std::chrono::milliseconds(250));
    // The viewport excludes the frame and any vertical scroll bar, so this is the width rows
    // really have.
    const int width = list->viewport()->width();
    if (list->horizontalScrollBar()->isVisible())
        return ::testing::AssertionFailure() << "a horizontal scroll bar shows over a view " << width << " px wide";
    const QFontMetrics body(list->font());
    const auto& model = detail.transcriptModel();
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        const QRect row = list->visualRect(index);
        // QRect::right() is the last pixel inside, so a row filling a 400 px view ends at 399 and
        // 400 is already too far.
        if (row.right() >= width || row.left() < 0)
            return ::testing::AssertionFailure() << "row " << i << " spans " << row.left() << " ... " << row.right()
                                                 << " in a view " << width << " px wide";
        // The text's room beside the time, as the row paints it.
        const int textWidth = row.width() - 2 * 10 - TranscriptDelegate::kTimeWidth - 10;
        // Measures the wrapped height in a box so tall that only the width limits the text. The
        // widths subtracted above have to follow the delegate's painting, or this check measures a
        // different wrap from the one on screen.
        const int needed = body.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap,
                                             index.data(Qt::DisplayRole).toString()).height();
        if (row.height() < needed)
            return ::testing::AssertionFailure() << "row " << i << " is " << row.height() << " px high, its text "
                                                 << "wrapped to " << textWidth << " px needs " << needed;
    }
    // A model without rows also ends here, so a test should make sure that the transcript is
    // loaded first.
    return ::testing::AssertionSuccess();
}

}  // namespace quorilo::app::testing
