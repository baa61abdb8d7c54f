// The main window with a real library: the list, search and empty states, the
// row menu, the record menu, drops and the detail column.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/mac_app.h"
#include "app/main_window/mac_live_transcript.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "audio/audio_buffer_view.h"
#include "library/localization.h"
#include "contrast.h"
#include "main_window_fixture.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace quorilo::app::testing;
using library::L;

namespace {
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kBase = 1714555800000;

std::vector<std::string> titles(const NoteListModel& m) {
    std::vector<std::string> out;
    for (int i = m.importRows(); i < m.rowCount(); ++i) out.push_back(m.noteAt(i)->title);
    return out;
}
QAction* action(QMenu* menu, const char* name) { return menu->findChild<QAction*>(name); }
}  // namespace

TEST(MainWindowList, OrderSearchAndEmptyStates) {
    WindowFixture f;
    MainWindow& w = f.open();
    EXPECT_EQ(w.emptyTitle().toStdString(), L::raw("mac_no_notes"));
    EXPECT_EQ(w.emptyDescription().toStdString(), L::raw("mac_no_notes_body"));
    EXPECT_TRUE(w.showsSelectPlaceholder());

    f.addNote("Old pinned", kBase, true, [](library::Note& n) { n.pinned = true; });
    f.addNote("Monday standup", kBase + 1 * kDay);
    f.addNote("Newest", kBase + 3 * kDay, true, [](library::Note& n) { n.memo = "budget talk"; });
    f.addNote("Pinned too", kBase + 2 * kDay, true, [](library::Note& n) { n.pinned = true; });
    f.addNote("Trashed", kBase + 4 * kDay, true, [](library::Note& n) { n.trashedAt = library::dateFromMs(kBase); });
    int64_t spoken = f.addNote("Call", kBase + 5 * kDay);
    f.lib.saveTranscript(spoken, WindowFixture::transcript({{0, 2, "we agreed on the BUDGET"}}));
    EXPECT_EQ(titles(w.listModel()),
              (std::vector<std::string>{"Pinned too", "Old pinned", "Call", "Newest", "Monday standup"}));
    EXPECT_TRUE(w.emptyTitle().isEmpty());

    struct Case {
        const char* query;
        std::vector<std::string> titles;
    };
    for (const Case& c : std::vector<Case>{{"budget", {"Call", "Newest"}},
                                           {"  STANDUP ", {"Monday standup"}},
                                           {"pinned", {"Pinned too", "Old pinned"}},
                                           {"   ", {}},
                                           {"walrus", {}},
                                           {"", {"Pinned too", "Old pinned", "Call", "Newest", "Monday standup"}}}) {
        QTest::keyClick(w.searchField(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w.searchField(), Qt::Key_Delete);
        QTest::keyClicks(w.searchField(), c.query);
        EXPECT_EQ(titles(w.listModel()), c.titles) << "query '" << c.query << "'";
        if (c.titles.empty()) {
            EXPECT_EQ(w.emptyTitle().toStdString(), L::raw("search_empty")) << c.query;
            EXPECT_TRUE(w.emptyDescription().isEmpty());
        }
    }

    // A progress tick repaints its row and moves nothing; a new pin moves the note.
    f.lib.setProgress(spoken, 0.5);
    EXPECT_EQ(w.listModel().rowOf(spoken), 2);
    f.lib.update(spoken, [](library::Note& n) { n.pinned = true; });
    EXPECT_EQ(w.listModel().rowOf(spoken), 0);
}

TEST(MainWindowList, AFileBeingImportedShowsAboveTheNotesUntilItsNoteArrives) {
    WindowFixture f;
    capture::ImportRunner runner({f.lib, f.prefs, nullptr});
    f.importer = &runner;
    const fs::path media = f.dir / "Lecture.mkv";
    ASSERT_EQ(quorilo::test::run("ffmpeg -loglevel error -y -f lavfi -i sine=sample_rate=16000:d=60 -c:a pcm_s16le " +
                                 quorilo::test::quote(media.string())),
              0);
    MainWindow& w = f.open();
    runner.importFiles({media});
    // An empty library with an import under way is not "no notes".
    EXPECT_TRUE(w.emptyTitle().isEmpty());
    const int64_t older = f.addNote("Older", kBase);
    f.select(older);
    auto* list = w.findChild<QListView*>("notes");
    const NoteListModel& model = w.listModel();
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex importing = model.index(0);
    EXPECT_TRUE(importing.data(NoteListModel::ImportingRole).toBool());
    EXPECT_EQ(importing.data().toString(), QStringLiteral("Lecture.mkv"));
    EXPECT_FALSE(importing.data(NoteListModel::IdRole).isValid());
    EXPECT_EQ(model.rowOf(older), 1);
    // It is shown only: a click on it leaves the selection where it was.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(importing).center());
    EXPECT_EQ(f.router.selected(), older);
    EXPECT_EQ(list->currentIndex().row(), 1);
    // A search lists matching notes only.
    QTest::keyClicks(w.searchField(), "Old");
    EXPECT_EQ(titles(w.listModel()), std::vector<std::string>{"Older"});
    QTest::keyClick(w.searchField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.searchField(), Qt::Key_Delete);
    EXPECT_EQ(model.rowCount(), 2);

    ASSERT_TRUE(quorilo::test::waitUntil([&] { return !runner.busy(); }));
    EXPECT_EQ(titles(w.listModel()), (std::vector<std::string>{"Lecture", "Older"}));
    EXPECT_EQ(f.router.selected(), older);
}

TEST(MainWindowList, RowMenuSelectionAndDelete) {
    WindowFixture f;
    int64_t withAudio = f.addNote("with audio", kBase + 3 * kDay);
    int64_t noAudio = f.addNote("no audio", kBase + 2 * kDay, false);
    int64_t goneAudio = f.addNote("audio gone", kBase + 1 * kDay);
    int64_t kept = f.addNote("protected", kBase, true, [](library::Note& n) { n.isProtected = true; });
    std::filesystem::remove(f.paths.audio() / *f.lib.note(goneAudio)->audioFile);
    MainWindow& w = f.open();

    for (int64_t id : {noAudio, goneAudio}) {
        std::unique_ptr<QMenu> menu(w.contextMenuFor(id));
        EXPECT_FALSE(action(menu.get(), "rowTranscribe")->isEnabled()) << id;
        EXPECT_FALSE(action(menu.get(), "rowReveal")->isEnabled()) << id;
        EXPECT_TRUE(action(menu.get(), "rowDelete")->isEnabled()) << id;
    }
    std::unique_ptr<QMenu> menu(w.contextMenuFor(withAudio));
    action(menu.get(), "rowTranscribe")->trigger();
    action(menu.get(), "rowReveal")->trigger();
    EXPECT_EQ(f.enqueued, std::vector<int64_t>{withAudio});
    ASSERT_EQ(f.revealed.size(), 1u);
    EXPECT_EQ(f.revealed[0], f.paths.audio() / *f.lib.note(withAudio)->audioFile);
    // A note being transcribed (queued, or its live transcript finishing) offers only to cancel.
    for (auto status : {library::TranscriptStatus::queued, library::TranscriptStatus::running}) {
        f.lib.update(withAudio, [&](library::Note& n) { n.status = status; });
        std::unique_ptr<QMenu> busy(w.contextMenuFor(withAudio));
        EXPECT_EQ(busy->findChild<QAction*>("rowTranscribe"), nullptr) << static_cast<int>(status);
        action(busy.get(), "rowCancelTranscription")->trigger();
    }
    EXPECT_EQ(f.enqueued, std::vector<int64_t>{withAudio});
    EXPECT_EQ(f.cancelled, (std::vector<int64_t>{withAudio, withAudio}));
    f.lib.update(withAudio, [](library::Note& n) { n.status = library::TranscriptStatus::done; });

    // A click in the list selects through the router, and the detail follows.
    QListView* list = w.noteList();
    QRect second = list->visualRect(w.listModel().index(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(f.router.selected(), noAudio);
    ASSERT_TRUE(w.detail());
    EXPECT_EQ(w.detail()->noteId(), noAudio);

    // Deleting another note keeps the selection; deleting the selected one clears it.
    w.deleteNote(goneAudio);
    EXPECT_EQ(f.router.selected(), noAudio);
    std::unique_ptr<QMenu>(w.contextMenuFor(noAudio))->findChild<QAction*>("rowDelete")->trigger();
    EXPECT_FALSE(f.router.selected());
    EXPECT_FALSE(w.detail());
    EXPECT_TRUE(w.showsSelectPlaceholder());
    // A protected note: the selection goes, the note stays.
    f.select(kept);
    w.deleteNote(kept);
    EXPECT_FALSE(f.router.selected());
    EXPECT_EQ(titles(w.listModel()), (std::vector<std::string>{"with audio", "protected"}));

    // A selection whose note is gone shows the placeholder.
    f.select(424242);
    EXPECT_TRUE(w.showsSelectPlaceholder());
}

TEST(MainWindowToolbar, RecordMenuStopLiveCardAndImport) {
    WindowFixture f;
    MainWindow& w = f.open();
    auto names = [&] {
        std::vector<std::string> out;
        for (QAction* a : w.recordMenu()->actions()) out.push_back(a->text().toStdString());
        return out;
    };
    // Each item shows its key in the menu's key column.
    EXPECT_EQ(names(), (std::vector<std::string>{L::raw("mac_record_mic") + "\tCtrl+Shift+R",
                                                 L::raw("mac_record_system") + "\tCtrl+Shift+S"}));
    // A call seen on two polls in a row.
    f.processes.list = {capture::test::inputProcess(7, 4242, "us.zoom.xos")};
    f.meetings->start();
    f.timer.tick();
    EXPECT_EQ(names().size(), 3u);
    EXPECT_EQ(names()[2], L::format("mac_record_meeting", {std::string("Zoom")}));
    action(w.recordMenu(), "recordMeeting")->trigger();
    ASSERT_EQ(f.recording.started.size(), 1u);
    EXPECT_EQ(f.recording.started[0].kind(), capture::CaptureSource::Kind::meeting);

    // Recording with the live transcriber off: no card. Loading: the card with its spinner.
    EXPECT_FALSE(w.liveCard());
    f.live->start(std::nullopt);
    ASSERT_TRUE(w.liveCard());
    EXPECT_TRUE(w.liveCard()->spinnerShown());
    EXPECT_EQ(w.liveCard()->statusText().toStdString(), L::raw("rt_loading"));
    EXPECT_TRUE(w.liveCard()->transcriptHtml().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return f.live->phase() == transcription::LiveTranscriber::Phase::noModel; }));
    EXPECT_FALSE(w.liveCard()->spinnerShown());
    EXPECT_EQ(w.liveCard()->statusText().toStdString(), L::raw("rt_no_model"));

    QAction* stop = w.findChild<QAction*>("stopAndSave");
    ASSERT_TRUE(stop && stop->isVisible());
    stop->trigger();
    EXPECT_EQ(f.recording.stops, std::vector<bool>{true});
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(w.liveCard());

    // Import: a cancelled panel imports nothing; three files go in one call, in order, after the panel closed.
    w.findChild<QAction*>("import")->trigger();
    test::spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(f.imports.empty());
    f.chosenMedia = {"/m/a.mp3", "/m/b.mov", "/m/c.wav"};
    w.findChild<QAction*>("import")->trigger();
    EXPECT_TRUE(f.imports.empty());
    ASSERT_TRUE(test::waitUntil([&] { return !f.imports.empty(); }));
    EXPECT_EQ(f.imports, (std::vector<std::vector<std::filesystem::path>>{f.chosenMedia}));
}

TEST(MainWindowDrop, HighlightWhileHoveringAndFilesImportedInOrder) {
    WindowFixture f;
    MainWindow& w = f.open();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/media/one.m4a"), QUrl("https://example.org/two.mp3"),
                  QUrl::fromLocalFile("/media/three.mov")});
    QPoint centre = w.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(w.dropping());
    QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &move);
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    EXPECT_FALSE(w.dropping());
    ASSERT_TRUE(test::waitUntil([&] { return !f.imports.empty(); }));
    EXPECT_EQ(f.imports, (std::vector<std::vector<std::filesystem::path>>{{"/media/one.m4a", "/media/three.mov"}}));

    // A drag that leaves again imports nothing.
    QDragEnterEvent again(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &again);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&w, &leave);
    EXPECT_FALSE(w.dropping());
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(f.imports.size(), 1u);
}

TEST(MainWindowLiveCard, SpacingGreyTailHeaderAndScrolling) {
    using Phase = transcription::LiveTranscriber::Phase;
    WindowFixture f;
    MainWindow& w = f.open();
    f.liveHasModel = true;
    f.recording.set(true);
    f.live->start("en");
    MacLiveTranscript* card = w.liveCard();
    ASSERT_TRUE(card);
    auto* model = card->findChild<QLabel*>("liveModel");
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->isVisibleTo(card)) << "no model name while none has been chosen";
    ASSERT_TRUE(test::waitUntil([&] { return f.live->phase() == Phase::running; }));
    EXPECT_TRUE(model->isVisibleTo(card));
    EXPECT_EQ(model->text(), "Held model");

    auto pass = [&](double seconds, std::vector<std::tuple<double, double, std::string>> segments) {
        f.livePass(seconds, std::move(segments));
    };
    const QString grey = QStringLiteral("<span style=\"color: gray;\">");

    // Only a hypothesis: it starts the text, in grey, without a space before it; the card scrolls.
    int scrolls = card->scrolls();
    pass(1.0, {{0.1, 0.9, "hello there"}});
    ASSERT_EQ(f.live->hypothesis(), "hello there");
    EXPECT_EQ(card->transcriptHtml(), grey + "hello there</span>");
    EXPECT_GT(card->scrolls(), scrolls);

    // A hypothesis of the same length changes its words, not its extent: no scroll.
    scrolls = card->scrolls();
    pass(1.0, {{0.1, 1.9, "hello theme"}});
    ASSERT_EQ(f.live->hypothesis(), "hello theme");
    EXPECT_EQ(card->scrolls(), scrolls);
    // A longer one scrolls.
    pass(1.0, {{0.1, 2.9, "hello themes"}});
    EXPECT_GT(card->scrolls(), scrolls);

    // Confirmed segments and their grey tail, one space between; a new segment scrolls.
    scrolls = card->scrolls();
    pass(7.0, {{0, 3.2, "A <b>"}, {3.4, 7.75, "B"}, {8.1, 9.6, "C"}});
    ASSERT_EQ(f.live->segments().size(), 2u);
    EXPECT_EQ(card->transcriptHtml(), "A &lt;b&gt; B " + grey + "C</span>");
    EXPECT_GT(card->scrolls(), scrolls);

    // Pass after pass of new lines, more than the card can show: each ends with the newest line in view.
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE("pass " + std::to_string(i));
        pass(3.0, {{0, 1.0, "Sentence " + std::to_string(i) +
                                     " of a talk that goes on and on, line after line, more than the card can hold: every "
                                     "pass adds a line or two at the end, below what the card shows until it scrolls."},
                   {1.2, 1.9, "and then"}});
        EXPECT_TRUE(WindowFixture::showsNewestLine(*card));
    }
    EXPECT_GT(card->findChild<QScrollArea*>("liveScroll")->verticalScrollBar()->maximum(), 100) << "the text fills the card";
    f.live->cancel();
}

TEST(MainWindowList, ARunningNotesProgressReadsOnTheAmberSelection) {
    WindowFixture f;
    int64_t id = f.addNote("Lecture", kBase, true, [](library::Note& n) {
        n.status = library::TranscriptStatus::running;
        n.progress = 1.0;  // all of the bar is the done part
    });
    MainWindow& w = f.open();
    MacApp::applyTint(&w);
    f.select(id);
    QListView* list = w.noteList();
    const QRect row = list->visualRect(w.listModel().index(0));
    const QImage shown = list->viewport()->grab(row).toImage();
    // The bar sits at the right end of the row's second line, where nothing else is drawn;
    // its done part must not vanish into the selection.
    double best = 1;
    for (int y = shown.height() / 2; y < shown.height(); ++y)
        for (int x = shown.width() - 60; x < shown.width(); ++x)
            best = std::max(best, contrast(shown.pixelColor(x, y), MacApp::amber()));
    EXPECT_GE(best, 3.0);
}
