// A spoken file's whole way through the main window, on a real X server and
// driven by real input events (xdotool): imported through the open dialog,
// transcribed by the built-in recogniser (PocketSphinx), selected in the list,
// played with Space (the position moves and the marked segment follows it),
// exported as PDF and SRT through the save dialog and read back by pdftotext
// and ffprobe; then a recording whose live transcript shows what was said.
// The window runs over the program's own services (library, transcriber,
// live transcriber, player on the sound server), as the program builds it.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/mac_app.h"
#include "app/main_window/mac_live_transcript.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "app/main_window/transcript_model.h"
#include "app/program_wiring.h"
#include "app/router.h"
#include "app/services.h"
#include "app/shell_recording_controls.h"
#include "app_fixture.h"
#include "audio/audio_buffer_view.h"
#include "main_window_fixture.h"
#include "real_input.h"
#include "stt/audio_loader.h"
#include "support/audio_fixtures.h"
#include "support/qt_event_loop.h"
#include "support/word_error_rate.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace quorilo::app::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSentences = {"Welcome to the weekly planning meeting.",
                                             "Please send the budget report by Friday.",
                                             "Thank you all for coming today."};

std::string spoken() {
    std::string all;
    for (const auto& s : kSentences) all += (all.empty() ? "" : " ") + s;
    return all;
}

// The three sentences with pauses between them, as a 16 kHz mono WAV.
fs::path speechFile() {
    std::vector<fs::path> parts;
    for (const auto& s : kSentences) {
        if (!parts.empty()) parts.push_back(quorilo::test::silenceWAV(1.5));
        parts.push_back(quorilo::test::speechWAV(s));
    }
    return quorilo::test::concatenated("main-window-standup.wav", parts);
}

std::string words(const std::string& text) {
    std::istringstream in(text);
    std::string out, w;
    while (in >> w) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The main window over the program's services, with the platform's file dialogs.
struct ProgramWindow {
    app::test::AppFixture app;
    ShellRecordingControls recording{app.recording()};
    std::unique_ptr<MainWindow> window;

    ProgramWindow() {
        window = std::make_unique<MainWindow>(mainWindowDeps(app.services(), recording));
        MacApp::applyTint(window.get());  // as the program shows it
    }
    ~ProgramWindow() {
        window.reset();
        app.services().live().cancel();
    }
};

QWidget* toolbarButton(MainWindow& w, QAction* action) {
    return w.findChild<QToolBar*>("toolbar")->widgetForAction(action);
}

QPoint rowCentre(MainWindow& w, int64_t id) {
    QListView* list = w.noteList();
    return list->viewport()->mapToGlobal(list->visualRect(w.listModel().index(w.listModel().rowOf(id))).center());
}

// Picks `format` in the export menu and saves to `path` through the save dialog.
void exportThroughDialogs(MainWindow& w, const std::string& format, const fs::path& path, const std::string& shot) {
    NoteDetail* detail = w.detail();
    QMenu* menu = detail->exportMenu();
    QAction* item = menu->findChild<QAction*>(QString::fromStdString("export_" + format));
    ASSERT_TRUE(item) << format;
    real::whenShown([menu] { return menu->isVisible() ? menu : nullptr; },
                    [item](QWidget* m) {
                        real::clickAt(m->mapToGlobal(static_cast<QMenu*>(m)->actionGeometry(item).center()));
                    });
    real::answerFileDialog(path, shot);
    real::clickAt(real::centreOf(toolbarButton(w, detail->exportAction())));
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return fs::exists(path) && fs::file_size(path) > 0; }))
        << "no " << format << " at " << path;
}

}  // namespace

TEST(MainWindowRealRun, SpokenFileImportedTranscribedPlayedAndExported) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    for (const char* tool : {"xdotool", "flite", "sox", "pdftotext", "ffprobe", "ffmpeg"})
        if (!quorilo::test::haveTool(tool)) GTEST_SKIP() << tool << " missing";
    if (!real::onX("MainWindowRealRun.SpokenFileImportedTranscribedPlayedAndExported")) return;

    const fs::path speech = speechFile();
    ProgramWindow p;
    Services& s = p.app.services();
    library::Library& lib = s.library();
    const fs::path file = p.app.dir.path() / "standup.wav";
    fs::copy_file(speech, file);
    const fs::path exports = p.app.dir.path() / "exports";
    fs::create_directories(exports);
    const int64_t earlier = p.app.addNote("Earlier note", 1'700'000'000);
    // The dialogs open where the program was started: here, the scratch folder, as a user's home.
    const fs::path startedIn = fs::current_path();
    fs::current_path(p.app.dir.path());
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{startedIn};

    MainWindow& w = *p.window;
    w.show();
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, quorilo::test::kAnyMachineMs));

    // Import: the toolbar's button opens the open dialog; the path is typed into it.
    real::answerFileDialog(file, "main-import-dialog");
    real::clickAt(real::centreOf(toolbarButton(w, w.findChild<QAction*>("import"))));
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return lib.live().size() == 2; })) << "the file was not imported";
    const int64_t id = lib.live().back().id == earlier ? lib.live().front().id : lib.live().back().id;
    EXPECT_EQ(s.router().selected(), id) << "the imported note is selected";

    // The built-in recogniser transcribes it.
    ASSERT_TRUE(quorilo::test::waitUntil(
        [&] {
            const library::Note* n = lib.lookup(id);
            return n && (n->status == library::TranscriptStatus::done || n->status == library::TranscriptStatus::failed);
        },
        120s))
        << "the transcription did not end";
    ASSERT_EQ(lib.lookup(id)->status, library::TranscriptStatus::done) << lib.lookup(id)->error.value_or("");
    const auto transcript = lib.transcript(id);
    ASSERT_TRUE(transcript);
    EXPECT_LT(quorilo::test::wordErrorRate(spoken(), transcript->text()), 0.35) << transcript->text();
    ASSERT_GE(transcript->segments.size(), 2u) << "one segment a sentence: " << transcript->text();
    real::screenshot("main-transcribed");

    // Selecting it in the list: first the other note, then this one.
    real::clickAt(rowCentre(w, earlier));
    ASSERT_EQ(s.router().selected(), earlier);
    real::clickAt(rowCentre(w, id));
    ASSERT_EQ(s.router().selected(), id);
    NoteDetail* detail = w.detail();
    ASSERT_TRUE(detail && detail->noteId() == id);
    audio::Player& player = detail->player();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return player.durationMs() > 0; })) << "the player did not open";
    const TranscriptModel& rows = detail->transcriptModel();
    ASSERT_EQ(rows.rowCount(), static_cast<int>(transcript->segments.size()));

    // Space plays: the position moves, and the marked row is the one under it.
    real::xdotool("key space");
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return player.isPlaying(); })) << "Space did not start playback";
    auto markedFollows = [&](int row) {
        return quorilo::test::waitUntil(
            [&] {
                const double t = static_cast<double>(player.currentMs()) / 1000.0;
                const auto& seg = transcript->segments[static_cast<size_t>(row)];
                return rows.isHighlighted(row) && seg.start <= t && t < seg.end;
            });
    };
    ASSERT_TRUE(markedFollows(0)) << "the first segment is not marked while it plays";
    const int64_t during = player.currentMs();
    ASSERT_TRUE(markedFollows(1)) << "the mark did not move to the second segment";
    EXPECT_GT(player.currentMs(), during) << "the position did not advance";
    EXPECT_FALSE(rows.isHighlighted(0));
    real::screenshot("main-playing-transcribed");
    real::xdotool("key space");
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return !player.isPlaying(); })) << "Space did not pause";
    EXPECT_FALSE(rows.isHighlighted(1)) << "no row is marked while paused";

    // A row's words are selected by dragging over them and copied with Ctrl+C.
    QListView* segments = detail->segmentList();
    const QRect first = segments->visualRect(rows.index(0));
    real::xdotool("mousemove --sync 1 1 mousemove --sync " +
                  std::to_string(segments->viewport()->mapToGlobal(QPoint(first.left() + 200, first.center().y())).x()) +
                  " " + std::to_string(segments->viewport()->mapToGlobal(first.center()).y()));
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return detail->selectableRow().row() == 0; }));
    auto* text = qobject_cast<QLabel*>(segments->indexWidget(rows.index(0)));
    ASSERT_TRUE(text);
    const QPoint from = text->mapToGlobal(QPoint(1, text->height() / 2));
    const QPoint to = text->mapToGlobal(QPoint(text->fontMetrics().horizontalAdvance(text->text()) + 4, text->height() / 2));
    real::xdotool("mousemove --sync " + std::to_string(from.x()) + " " + std::to_string(from.y()) +
                  " mousedown 1 mousemove --sync " + std::to_string(to.x()) + " " + std::to_string(to.y()) +
                  " mouseup 1 key ctrl+c");
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return QApplication::clipboard()->text() == text->text(); }))
        << "copied: " << QApplication::clipboard()->text().toStdString();
    real::screenshot("main-text-selected");

    // Export as PDF and as SRT through the save dialog; independent readers read them back.
    const fs::path pdf = exports / "standup.pdf";
    exportThroughDialogs(w, "pdf", pdf, "main-export-dialog");
    if (HasFatalFailure()) return;
    auto pdfText = quorilo::test::capture("pdftotext -layout " + quorilo::test::quote(pdf.string()) + " -");
    ASSERT_TRUE(pdfText) << "pdftotext could not read the PDF";
    for (const auto& seg : transcript->segments)
        EXPECT_NE(words(*pdfText).find(words(seg.text)), std::string::npos) << seg.text << "\n--- pdf:\n" << *pdfText;

    const fs::path srt = exports / "standup.srt";
    exportThroughDialogs(w, "srt", srt, "");
    if (HasFatalFailure()) return;
    const std::string q = quorilo::test::quote(srt.string());
    EXPECT_EQ(quorilo::test::capture("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + q),
              std::optional<std::string>("srt\n"));
    auto packets = quorilo::test::capture("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + q);
    ASSERT_TRUE(packets);
    EXPECT_EQ(std::count(packets->begin(), packets->end(), '\n'), static_cast<long>(transcript->segments.size()))
        << "one cue a segment:\n" << *packets;
    auto cues = quorilo::test::capture("ffmpeg -v error -i " + q + " -f webvtt -");
    ASSERT_TRUE(cues);
    for (const auto& seg : transcript->segments)
        EXPECT_NE(words(*cues).find(words(seg.text)), std::string::npos) << seg.text << "\n--- cues:\n" << *cues;

    // A recording: the live transcript card shows what the live transcriber hears.
    transcription::LiveTranscriber& live = s.live();
    p.app.recording().setRecording(capture::CaptureSource::mic(), capture::Date{std::chrono::seconds(1'800'000'000)});
    live.start("en");
    ASSERT_TRUE(
        quorilo::test::waitUntil([&] { return live.phase() == transcription::LiveTranscriber::Phase::running; }));
    ASSERT_TRUE(w.liveCard());
    const std::vector<float> samples = stt::AudioLoader::loadSamples(speech);  // 16 kHz mono
    std::atomic<bool> stop{false};
    // 20 ms buffers at twice the real pace, as a capture thread hands them over.
    std::thread feeder([&] {
        for (size_t at = 0; at < samples.size() && !stop; at += 320) {
            const void* planes[1] = {samples.data() + at};
            audio::AudioBufferView view{planes, audio::AudioBufferView::SampleType::float32, false, 16000, 1,
                                        std::min<size_t>(320, samples.size() - at)};
            live.feed().append(view, 0);
            std::this_thread::sleep_for(10ms);
        }
    });
    const bool heard = quorilo::test::waitUntil([&] { return !live.segments().empty(); });
    stop = !heard;
    feeder.join();
    ASSERT_TRUE(heard) << "the live transcriber confirmed nothing: " << live.hypothesis();
    EXPECT_FALSE(w.liveCard()->transcriptHtml().isEmpty());
    real::screenshot("main-live");
    live.cancel();
    p.app.recording().discard();
}
