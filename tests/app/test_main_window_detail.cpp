// The note detail inside the main window: selection, the status banner, the
// transcript following the player, title, copy and export, and the AI pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "app/audio_export_runner.h"
#include "app/main_window/ai_pane.h"
#include "app/main_window/export_progress.h"
#include "app/main_window/export_save.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "app/main_window/transcript_model.h"
#include "audio/player.h"
#include "library/localization.h"
#include "main_window_fixture.h"
#include "support/audio_fixtures.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace quorilo::app::testing;
using library::L;
using library::TranscriptStatus;

namespace {
constexpr int64_t kBase = 1714555800000;

template <typename T>
T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    if (!c) ADD_FAILURE() << "no " << name;
    return c;
}
std::vector<int> highlighted(const NoteDetail& d) {
    std::vector<int> rows;
    for (int i = 0; i < d.transcriptModel().rowCount(); ++i)
        if (d.transcriptModel().isHighlighted(i)) rows.push_back(i);
    return rows;
}
}  // namespace

TEST(NoteDetailView, SelectionMakesANewDetailAndStopsTheOldPlayer) {
    WindowFixture f;
    int64_t a = f.addNote("First", kBase + 1000);
    int64_t b = f.addNote("Second", kBase);
    MainWindow& w = f.open();
    f.select(a);
    NoteDetail* first = w.detail();
    ASSERT_TRUE(first);
    EXPECT_EQ(child<QLineEdit>(first, "noteTitle")->text(), "First");
    first->setTab(1);
    ASSERT_TRUE(test::waitUntil([&] { return first->player().durationMs() == 60000; }));
    first->player().play();
    EXPECT_TRUE(f.playback.playing());
    f.select(b);
    ASSERT_TRUE(w.detail());
    EXPECT_EQ(w.detail()->noteId(), b);
    EXPECT_EQ(child<QLineEdit>(w.detail(), "noteTitle")->text(), "Second");
    EXPECT_FALSE(w.detail()->aiPane()) << "a new detail starts on the transcript tab";
    EXPECT_EQ(f.players.size(), 2u);
    EXPECT_FALSE(f.playback.playing()) << "the first note's playback ends with its detail";
}

TEST(NoteDetailView, ClosingTheWindowPausesPlaybackAndShowingItAgainKeepsThePlace) {
    WindowFixture f;
    int64_t a = f.addNote("First", kBase);
    MainWindow& w = f.open();
    f.select(a);
    ASSERT_TRUE(test::waitUntil([&] { return w.detail()->player().durationMs() == 60000; }));
    w.detail()->player().seek(12000, true);
    EXPECT_TRUE(f.playback.playing());
    // With a tray, closing the window only hides it: nothing may keep sounding.
    w.close();
    EXPECT_FALSE(f.playback.playing());
    EXPECT_FALSE(w.detail()->player().isPlaying());
    w.show();
    EXPECT_EQ(w.detail()->player().currentMs(), 12000);
    EXPECT_FALSE(f.playback.playing()) << "showing the window does not start the sound again";
}

TEST(NoteDetailView, StatusBannerFollowsTheNoteAndOffersCancelAndRetry) {
    WindowFixture f;
    int64_t id = f.addNote("Job", kBase);
    int64_t silent = f.addNote("No audio", kBase - 1000, false,
                               [](library::Note& n) { n.status = TranscriptStatus::failed; });
    MainWindow& w = f.open();
    f.select(id);
    NoteDetail* d = w.detail();
    auto* banner = child<QWidget>(d, "statusBanner");
    auto* text = child<QLabel>(d, "bannerText");
    EXPECT_FALSE(banner->isVisibleTo(d));
    EXPECT_EQ(d->transcriptModel().rowCount(), 0);

    struct Case {
        TranscriptStatus status;
        double progress;
        std::optional<std::string> error;
        std::string text;
        bool cancel, retry;
    };
    for (const Case& c : std::vector<Case>{
             {TranscriptStatus::queued, 0, {}, L::raw("mac_queued"), true, false},
             {TranscriptStatus::running, 0.379, {}, L::format("transcribing", {int64_t{37}}), true, false},
             {TranscriptStatus::failed, 0, {}, L::format("transcribe_failed", {L::raw("unknown_error")}), false, true},
             {TranscriptStatus::failed, 0, "disk full", L::format("transcribe_failed", {std::string("disk full")}), false, true},
         }) {
        f.lib.update(id, [&](library::Note& n) {
            n.status = c.status;
            n.progress = c.progress;
            n.error = c.error;
        });
        EXPECT_TRUE(banner->isVisibleTo(d));
        EXPECT_EQ(text->text().toStdString(), c.text);
        EXPECT_EQ(child<QPushButton>(d, "bannerCancel")->isVisibleTo(d), c.cancel);
        EXPECT_EQ(child<QPushButton>(d, "bannerRetry")->isVisibleTo(d), c.retry);
        if (c.cancel) QTest::mouseClick(child<QPushButton>(d, "bannerCancel"), Qt::LeftButton);
        if (c.retry) QTest::mouseClick(child<QPushButton>(d, "bannerRetry"), Qt::LeftButton);
    }
    EXPECT_EQ(f.cancelled, (std::vector<int64_t>{id, id}));
    EXPECT_EQ(f.enqueued, (std::vector<int64_t>{id, id}));

    // A transcript saved while the note is shown replaces the placeholder; done hides the banner.
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 1, "hello"}}));
    f.lib.update(id, [](library::Note& n) { n.status = TranscriptStatus::done; });
    EXPECT_FALSE(banner->isVisibleTo(d));
    EXPECT_EQ(d->transcriptModel().rowCount(), 1);

    // A failed note without its audio cannot be retried.
    f.select(silent);
    EXPECT_FALSE(child<QPushButton>(w.detail(), "bannerRetry")->isEnabled());
    EXPECT_FALSE(child<QWidget>(w.detail(), "transport")->isVisibleTo(w.detail()));
}

TEST(NoteDetailView, HighlightAndScrollFollowThePlayer) {
    WindowFixture f;
    int64_t id = f.addNote("Talk", kBase);
    std::vector<std::tuple<double, double, std::string>> segments;
    for (int i = 0; i < 200; ++i) {
        segments.emplace_back(i * 3.0, i * 3.0 + 2.0, "sentence " + std::to_string(i));
        if (i == 3) segments.emplace_back(10.5, 11.5, "overlapping");  // row 4, overlaps row 3 (9 ... 11)
    }
    f.lib.saveTranscript(id, WindowFixture::transcript(segments));
    MainWindow& w = f.open();
    w.resize(1000, 500);
    f.select(id);
    NoteDetail& d = *w.detail();
    audio::Player& p = f.player();
    QListView* list = d.segmentList();
    ASSERT_TRUE(test::waitUntil([&] { return p.durationMs() == 60000; }));
    ASSERT_TRUE(child<QWidget>(&d, "transport")->isVisible());
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    p.seek(1500, false);
    EXPECT_TRUE(highlighted(d).empty()) << "paused: nothing is marked";
    // Space plays and pauses while the transport shows.
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(highlighted(d), std::vector<int>{0});
    struct Case {
        int64_t ms;
        std::vector<int> rows;
    };
    for (const Case& c : std::vector<Case>{{2000, {}}, {2500, {}}, {3000, {1}}, {10700, {3, 4}}, {11000, {4}}}) {
        p.seek(c.ms, true);
        EXPECT_EQ(highlighted(d), c.rows) << c.ms;
    }
    // The highlight follows the sound as it plays.
    f.playback.advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return p.currentMs() >= 12000; }));
    EXPECT_EQ(highlighted(d), std::vector<int>{5});
    // Far along: the list scrolls to the last segment that started, in steps of 2 s.
    p.seek(59'000, true);
    QModelIndex target = d.transcriptModel().index(20);  // starts at 57 s
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(target)));
    // A time button seeks there and plays; paused, the marks go.
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_FALSE(p.isPlaying());
    EXPECT_TRUE(highlighted(d).empty());
    QRect row = list->visualRect(target);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 20, row.top() + 6));
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(p.currentMs(), 57'000);
    // Back 10 s near the start clamps at 0 and keeps playing.
    p.seek(4000, true);
    QTest::mouseClick(child<QWidget>(&d, "back10"), Qt::LeftButton);
    EXPECT_EQ(p.currentMs(), 0);
    EXPECT_TRUE(p.isPlaying());
    // Typing a space in the title types a space.
    QLineEdit* title = child<QLineEdit>(&d, "noteTitle");
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Space);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(title->text(), "Talk ");
}

// Long rows, more than the view holds: opened by a click in the list, the
// rows wrap to the view's width (the vertical scroll bar narrows it after the
// first layout), and again after the window is made narrower and wider.
TEST(NoteDetailView, TranscriptRowsWrapToTheViewsWidthAfterAClickInTheListAndAfterAResize) {
    WindowFixture f;
    f.addNote("Other", kBase + 1000);
    int64_t id = f.addNote("Lecture", kBase);
    std::vector<std::tuple<double, double, std::string>> segments;
    for (int i = 0; i < 30; ++i)
        segments.emplace_back(i * 6.0, i * 6.0 + 5.0,
                              "the girl dressed in all her finery walked along the river bank towards the old mill "
                              "where the miller sat waiting for news of the harvest " + std::to_string(i));
    f.lib.saveTranscript(id, WindowFixture::transcript(segments));
    MainWindow& w = f.open();
    w.resize(1000, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QListView* notes = w.noteList();
    const QModelIndex row = w.listModel().index(w.listModel().rowOf(id));
    QTest::mouseClick(notes->viewport(), Qt::LeftButton, {}, notes->visualRect(row).center());
    ASSERT_TRUE(test::waitUntil([&] { return w.detail() && w.detail()->noteId() == id; }));
    NoteDetail& d = *w.detail();
    ASSERT_TRUE(d.segmentList()->isVisible());
    EXPECT_TRUE(WindowFixture::rowsWrapToTheView(d)) << "opened by a click";
    const int wide = d.segmentList()->visualRect(d.transcriptModel().index(0)).height();
    for (int width : {760, 1300}) {
        w.resize(width, 600);
        EXPECT_TRUE(WindowFixture::rowsWrapToTheView(d)) << "resized to " << width;
    }
    w.resize(760, 600);
    EXPECT_TRUE(WindowFixture::rowsWrapToTheView(d));
    EXPECT_GT(d.segmentList()->visualRect(d.transcriptModel().index(0)).height(), wide) << "narrower: more lines";
}

TEST(NoteDetailView, ARowsTextIsSelectableWhileItsTimeStillSeeksAndItsRowIsMarked) {
    WindowFixture f;
    int64_t id = f.addNote("Talk", kBase);
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 2, "first words"},
                                                        {3, 5, "<b>second</b> & words"},
                                                        {6, 8, "third words"}}));
    MainWindow& w = f.open();
    f.select(id);
    NoteDetail& d = *w.detail();
    audio::Player& p = f.player();
    ASSERT_TRUE(test::waitUntil([&] { return p.durationMs() == 60000; }));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QListView* list = d.segmentList();
    auto rowRect = [&](int row) { return list->visualRect(d.transcriptModel().index(row)); };
    auto textOf = [&](int row) { return qobject_cast<QLabel*>(list->indexWidget(d.transcriptModel().index(row))); };

    // The pointer over a row's text lays the selectable text there, shown as it stands.
    QTest::mouseMove(list->viewport(), QPoint(rowRect(1).left() + 150, rowRect(1).center().y()));
    ASSERT_TRUE(test::waitUntil([&] { return textOf(1) != nullptr; }));
    QLabel* text = textOf(1);
    EXPECT_EQ(text->text(), "<b>second</b> & words");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_FALSE(text->geometry().intersects(QRect(rowRect(1).topLeft(), QSize(60, rowRect(1).height()))))
        << "the time stays uncovered";

    // Dragged over, its words are selected and Ctrl+C copies just those.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(1, text->height() / 2));
    QTest::mouseMove(text, QPoint(text->width() - 2, text->height() / 2));
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(text->width() - 2, text->height() / 2));
    ASSERT_TRUE(text->hasSelectedText());
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), text->selectedText());
    EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());

    // A selection holds the text in its row while the pointer passes other rows.
    QTest::mouseMove(list->viewport(), QPoint(rowRect(2).left() + 150, rowRect(2).center().y()));
    QCoreApplication::processEvents();
    EXPECT_EQ(d.selectableRow().row(), 1);

    // The time beside the text still seeks and plays; the row under the text is marked.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rowRect(1).left() + 20, rowRect(1).top() + 6));
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(p.currentMs(), 3000);
    EXPECT_EQ(highlighted(d), std::vector<int>{1});
    // Space still plays and pauses while the text has the focus.
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Space);
    EXPECT_FALSE(p.isPlaying());

    // Without a selection, the text moves to the row under the pointer.
    text->setSelection(0, 0);
    QTest::mouseMove(list->viewport(), QPoint(rowRect(2).left() + 160, rowRect(2).center().y()));
    ASSERT_TRUE(test::waitUntil([&] { return textOf(2) != nullptr; }));
    EXPECT_EQ(textOf(1), nullptr);
    EXPECT_EQ(textOf(2)->text(), "third words");
}

TEST(NoteDetailView, TitleCopyAndExportThroughTheSavePanel) {
    WindowFixture f;
    int64_t id = f.addNote("Plan", kBase);
    int64_t bare = f.addNote("Bare: a/b", kBase - 1000, false);
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 1, "first words"}, {1, 2, "second words"}}));
    MainWindow& w = f.open();
    f.select(id);
    NoteDetail* d = w.detail();

    // Title: trimmed spaces are not stored; blanks store nothing.
    QLineEdit* title = child<QLineEdit>(d, "noteTitle");
    for (auto [typed, stored] : std::vector<std::pair<const char*, const char*>>{{"  Weekly plan\t", "Weekly plan"},
                                                                                 {"   ", "Weekly plan"}}) {
        title->setText(typed);
        QTest::keyClick(title, Qt::Key_Return);
        EXPECT_EQ(f.lib.note(id)->title, stored);
    }

    d->copyAction()->trigger();
    EXPECT_NE(QApplication::clipboard()->text().toStdString().find("second words"), std::string::npos);
    EXPECT_EQ(w.toastShown().toStdString(), L::raw("copied"));

    // Saving over an existing file replaces it; a cancelled panel leaves it alone.
    std::filesystem::path dest = f.dir / "out" / "plan.txt";
    std::filesystem::create_directories(dest.parent_path());
    test::writeFile(dest, "the user's old file");
    f.saveTo = dest;
    child<QAction>(d->exportMenu(), "export_txt")->trigger();
    EXPECT_EQ(f.proposedNames.back(), "Weekly plan.txt");
    std::string written = test::readFile(dest);
    EXPECT_NE(written.find("first words"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dest.parent_path()), {}), 1) << "no temporary left";
    f.saveTo.reset();
    child<QAction>(d->exportMenu(), "export_md")->trigger();
    EXPECT_EQ(test::readFile(dest), written);

    // A copy that fails leaves the user's file whole and says why.
    EXPECT_THROW(replaceFileWith(f.dir / "missing.txt", dest), std::system_error);
    EXPECT_EQ(test::readFile(dest), written);

    // A note without a transcript: SRT is refused with a toast and no panel; the audio items are off.
    f.select(bare);
    d = w.detail();
    size_t panels = f.proposedNames.size();
    child<QAction>(d->exportMenu(), "export_srt")->trigger();
    EXPECT_EQ(f.proposedNames.size(), panels);
    EXPECT_EQ(w.toastShown().toStdString(), L::raw("st_no_transcript_title"));
    EXPECT_FALSE(d->copyAction()->isEnabled());
    EXPECT_FALSE(child<QAction>(d->exportMenu(), "export_audio_m4a")->isEnabled());
    f.saveTo = f.dir / "out" / "bare.pdf";
    child<QAction>(d->exportMenu(), "export_pdf")->trigger();
    EXPECT_EQ(f.proposedNames.back(), "Bare  a b.pdf");
    EXPECT_EQ(test::readFile(*f.saveTo).substr(0, 5), "%PDF-");
}

TEST(NoteDetailView, AIPaneRunsTasksAndListsStoredResultsNewestFirst) {
    WindowFixture f;
    int64_t id = f.addNote("Lecture", kBase);
    int64_t none = f.addNote("Empty", kBase - 1000);
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 4, "Photosynthesis turns light into chemical energy."},
                                                        {4, 8, "Plants need water and carbon dioxide for it."},
                                                        {8, 12, "We must review chapter three before Friday."}}));
    MainWindow& w = f.open();
    f.select(id);
    w.detail()->setTab(1);
    AIPane* pane = w.detail()->aiPane();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->resultRows(), 0);
    EXPECT_TRUE(pane->findChild<QWidget*>("emptyState"));

    QTest::mouseClick(child<QPushButton>(pane, "ai_summary"), Qt::LeftButton);
    EXPECT_TRUE(pane->running());
    EXPECT_FALSE(child<QPushButton>(pane, "ai_polish")->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !pane->running(); }));
    EXPECT_FALSE(pane->error());
    EXPECT_EQ(pane->resultRows(), 1);

    QLineEdit* question = child<QLineEdit>(pane, "aiQuestion");
    EXPECT_FALSE(child<QPushButton>(pane, "aiAsk")->isEnabled());
    QTest::keyClicks(question, "what do plants need?");
    EXPECT_TRUE(child<QPushButton>(pane, "aiAsk")->isEnabled());
    QTest::keyClick(question, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !pane->running(); }));
    EXPECT_TRUE(question->text().isEmpty());
    ASSERT_EQ(pane->resultRows(), 2);
    auto inputs = pane->findChildren<QLabel*>("aiResultInput");
    ASSERT_EQ(inputs.size(), 1);
    EXPECT_EQ(inputs[0]->text(), QStringLiteral("— what do plants need?"));
    // Stored in the note's result file, newest first.
    auto stored = f.lib.aiResults(id);
    ASSERT_EQ(stored.items.size(), 2u);
    EXPECT_EQ(stored.items[0].task, "qa");
    EXPECT_EQ(stored.items[1].task, "summary");

    // Copy puts one row's text on the clipboard.
    QTest::mouseClick(pane->findChildren<QPushButton*>("aiResultCopy")[1], Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), stored.items[1].text);

    // Without a transcript: buttons off, the red line, and a qa run from Return fails with it.
    f.select(none);
    w.detail()->setTab(1);
    pane = w.detail()->aiPane();
    EXPECT_FALSE(child<QPushButton>(pane, "ai_summary")->isEnabled());
    EXPECT_TRUE(pane->findChildren<QLabel*>().size() > 0);
    QTest::keyClicks(child<QLineEdit>(pane, "aiQuestion"), "why?");
    QTest::keyClick(child<QLineEdit>(pane, "aiQuestion"), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !pane->running(); }));
    EXPECT_EQ(pane->error(), L::raw("ai_need_transcript"));
    EXPECT_EQ(child<QLineEdit>(pane, "aiQuestion")->text(), "why?");
}

TEST(NoteDetailView, AIPaneFollowsATranscriptThatArrivesAndKeepsItsStateOnARepeatedTabClick) {
    WindowFixture f;
    int64_t id = f.addNote("Lecture", kBase);
    MainWindow& w = f.open();
    f.select(id);
    QTest::mouseClick(child<QPushButton>(w.detail(), "tabAI"), Qt::LeftButton);
    AIPane* pane = w.detail()->aiPane();
    ASSERT_TRUE(pane);
    EXPECT_FALSE(child<QPushButton>(pane, "ai_summary")->isEnabled());
    auto* needTranscript = child<QLabel>(pane, "aiNeedTranscript");
    EXPECT_TRUE(needTranscript->isVisibleTo(pane));

    // The batch transcriber stores the transcript while the pane is shown.
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 4, "Plants need light and water."}}));
    EXPECT_TRUE(child<QPushButton>(pane, "ai_summary")->isEnabled());
    EXPECT_FALSE(needTranscript->isVisibleTo(pane));

    // A typed question survives a click on the tab that is already chosen.
    QTest::keyClicks(child<QLineEdit>(pane, "aiQuestion"), "what do plants need?");
    QTest::mouseClick(child<QPushButton>(w.detail(), "tabAI"), Qt::LeftButton);
    EXPECT_EQ(w.detail()->aiPane(), pane);
    EXPECT_EQ(child<QLineEdit>(pane, "aiQuestion")->text(), "what do plants need?");
    EXPECT_TRUE(child<QPushButton>(pane, "aiAsk")->isEnabled());
}

TEST(NoteDetailView, TextsFromNotesTranscriptsAndModelsShowAsTheyAreNotAsMarkup) {
    WindowFixture f;
    int64_t id = f.addNote("<i>Tagged</i> title", kBase, true, [](library::Note& n) {
        n.status = TranscriptStatus::failed;
        n.error = "<b>decoder</b> said no";
    });
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 4, "<h1>Heading</h1> spoken words"}}));
    library::AIResults results;
    results.items.push_back(library::AIItem::make("qa", std::string("<u>why</u>?"), "<h1>Because</h1> of <b>it</b>"));
    results.items.push_back(library::AIItem::make("<i>future_task</i>", std::nullopt, "text"));
    f.lib.saveAI(id, results);
    MainWindow& w = f.open();
    f.select(id);
    w.detail()->setTab(1);
    f.router.toast("<b>Saved</b> <i>Tagged</i> title.m4a");
    ASSERT_TRUE(w.detail()->aiPane());
    ASSERT_EQ(w.detail()->aiPane()->resultRows(), 2);
    int tagged = 0;
    for (QLabel* label : w.findChildren<QLabel*>()) {
        if (!label->text().contains(QLatin1Char('<'))) continue;
        ++tagged;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": "
                                                       << label->text().toStdString();
    }
    // The error line, the AI result's title, question and answer, the toast.
    EXPECT_GE(tagged, 5);
}

TEST(NoteDetailView, ANoteWaitingForASpeechModelSaysWhyAndLeadsToTheModels) {
    WindowFixture f;
    int64_t waiting = f.addNote("Interview", kBase, true, [](library::Note& n) { n.error = "no_model"; });
    int64_t plain = f.addNote("Memo", kBase - 1000);
    MainWindow& w = f.open();
    f.select(waiting);
    auto* why = child<QLabel>(w.detail(), "emptyDescription");
    EXPECT_TRUE(why->isVisibleTo(w.detail()));
    EXPECT_EQ(why->text().toStdString(), L::raw("mac_waiting_model"));
    auto* models = child<QPushButton>(w.detail(), "placeholderModels");
    EXPECT_TRUE(models->isVisibleTo(w.detail()));
    EXPECT_FALSE(child<QPushButton>(w.detail(), "placeholderTranscribe")->isVisibleTo(w.detail()));
    QTest::mouseClick(models, Qt::LeftButton);
    EXPECT_EQ(f.modelsOpened, 1);

    // Queued again once a model came: the reason goes with the wait.
    f.lib.update(waiting, [](library::Note& n) {
        n.status = TranscriptStatus::queued;
        n.error.reset();
    });
    f.lib.update(waiting, [](library::Note& n) { n.status = TranscriptStatus::none; });
    EXPECT_FALSE(why->isVisibleTo(w.detail()));
    EXPECT_TRUE(child<QPushButton>(w.detail(), "placeholderTranscribe")->isVisibleTo(w.detail()));

    // A note that was never transcribed just offers Transcribe.
    f.select(plain);
    EXPECT_FALSE(child<QLabel>(w.detail(), "emptyDescription")->isVisibleTo(w.detail()));
    EXPECT_FALSE(child<QPushButton>(w.detail(), "placeholderModels")->isVisibleTo(w.detail()));
}

TEST(NoteDetailView, TransportSliderRatePickerAndForward) {
    WindowFixture f;
    int64_t id = f.addNote("Talk", kBase);
    MainWindow& w = f.open();
    f.select(id);
    NoteDetail& d = *w.detail();
    audio::Player& p = f.player();
    ASSERT_TRUE(test::waitUntil([&] { return p.durationMs() == 60000; }));
    auto* slider = child<QSlider>(&d, "positionSlider");
    auto* rate = child<QComboBox>(&d, "rate");
    EXPECT_EQ(slider->maximum(), 60000);

    // Dragging the slider seeks, paused or playing, and keeps the state.
    slider->setValue(30000);
    EXPECT_EQ(p.currentMs(), 30000);
    EXPECT_FALSE(p.isPlaying());
    EXPECT_EQ(child<QLabel>(&d, "position")->text(), "0:30");
    p.play();
    slider->setValue(45000);
    EXPECT_EQ(p.currentMs(), 45000);
    EXPECT_TRUE(p.isPlaying());
    // The position moves the slider without seeking again.
    const auto seeksBefore = f.playback.calls().size();
    f.playback.advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return p.currentMs() >= 46000; }));
    EXPECT_EQ(slider->value(), p.currentMs());
    EXPECT_EQ(f.playback.calls().size(), seeksBefore) << "a position update is not a seek";

    // Forward 10 s, and clamped at the end.
    QTest::mouseClick(child<QWidget>(&d, "forward10"), Qt::LeftButton);
    EXPECT_EQ(p.currentMs(), 56000);
    QTest::mouseClick(child<QWidget>(&d, "forward10"), Qt::LeftButton);
    EXPECT_EQ(p.currentMs(), 60000);

    // The rate picker: its five speeds, in the interface's number format, each reaching the player.
    ASSERT_EQ(rate->count(), 5);
    EXPECT_EQ(rate->itemText(0), QStringLiteral("0.75\u00D7"));
    EXPECT_EQ(rate->currentText(), QStringLiteral("1\u00D7"));
    for (int i : {3, 0, 4}) {
        rate->setCurrentIndex(i);
        emit rate->activated(i);
        EXPECT_DOUBLE_EQ(p.rate(), NoteDetail::kRates[i]);
        EXPECT_DOUBLE_EQ(f.playback.rate(), NoteDetail::kRates[i]);
    }
}

TEST(NoteDetailView, AudioExportConvertsOffTheMainThreadAndOffersTheFirstNotesFileEvenAfterAnotherIsSelected) {
    WindowFixture f;
    const auto tone = test::toneWAV(440, 2.0, 44100, 1);
    int64_t first = f.addNoteWithSound("Lecture part 1", kBase, tone, "lecture.wav");
    int64_t second = f.addNote("Broken", kBase - 1000);  // its audio file holds no audio
    MainWindow& w = f.open();
    for (const auto& [format, codec] : std::vector<std::pair<std::string, std::string>>{{"m4a", "aac"},
                                                                                      {"wav", "pcm_s16le"}}) {
        SCOPED_TRACE(format);
        f.select(first);
        f.saveTo = f.dir / "out" / ("lecture." + format);
        std::filesystem::create_directories(f.saveTo->parent_path());
        const size_t panels = f.proposedNames.size();
        child<QAction>(w.detail()->exportMenu(), ("export_audio_" + format).c_str())->trigger();
        EXPECT_EQ(f.proposedNames.size(), panels) << "the conversion does not hold up the window";
        // Another note is chosen while the audio converts: the panel still offers the first note's file.
        f.select(second);
        ASSERT_TRUE(test::waitUntil([&] { return f.proposedNames.size() == panels + 1; }));
        EXPECT_EQ(f.proposedNames.back(), "Lecture part 1." + format);
        auto probed = test::capture("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " +
                                    test::quote(f.saveTo->string()));
        ASSERT_TRUE(probed);
        EXPECT_EQ(*probed, codec + "\n");
    }
    // A file that cannot be converted ends in a toast, with no panel.
    f.select(second);
    const size_t panels = f.proposedNames.size();
    child<QAction>(w.detail()->exportMenu(), "export_audio_m4a")->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !w.toastShown().isEmpty(); }));
    EXPECT_EQ(f.proposedNames.size(), panels);
}

TEST(NoteDetailView, AnAudioExportOutlivesTheWindowThatStartedItAndOffersItsFileInTheOneBuiltAnew) {
    WindowFixture f;
    int64_t id = f.addNoteWithSound("Lecture", kBase, test::toneWAV(440, 20.0, 44100, 1), "lecture.wav");
    f.select(id);
    f.saveTo = f.dir / "lecture.m4a";
    child<QAction>(f.open().detail()->exportMenu(), "export_audio_m4a")->trigger();
    // A new interface language builds the main window anew while the audio converts.
    f.window.reset();
    MainWindow& rebuilt = f.open();
    ASSERT_TRUE(test::waitUntil([&] { return f.proposedNames.size() == 1; }));
    EXPECT_EQ(f.proposedNames.back(), "Lecture.m4a");
    EXPECT_TRUE(std::filesystem::file_size(*f.saveTo) > 0);
    EXPECT_TRUE(rebuilt.toastShown().isEmpty());
}

// A save panel runs an event loop of its own. An export that ends while a menu
// is open (the export menu opened again, a row's menu) waits for the menu to
// close before its panel opens, so the menu never closes onto a window that
// changed under the panel.
TEST(NoteDetailView, AnAudioExportThatEndsWhileAMenuIsOpenOffersItsFileOnceTheMenuCloses) {
    WindowFixture f;
    int64_t id = f.addNoteWithSound("Lecture", kBase, test::toneWAV(440, 2.0, 44100, 1), "lecture.wav");
    f.select(id);
    f.saveTo = f.dir / "lecture.wav";
    MainWindow& w = f.open();
    QMenu* menu = w.detail()->exportMenu();
    child<QAction>(menu, "export_audio_wav")->trigger();
    menu->popup(w.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activePopupWidget() == menu; }));
    ASSERT_TRUE(test::waitUntil([&] { return f.audioExports.running() == 0; }));
    test::spin(std::chrono::milliseconds(300));
    EXPECT_TRUE(f.proposedNames.empty()) << "the save panel opened while the menu was open";
    menu->close();
    ASSERT_TRUE(test::waitUntil([&] { return f.proposedNames.size() == 1; }));
    EXPECT_EQ(f.proposedNames.back(), "Lecture.wav");
    EXPECT_GT(std::filesystem::file_size(*f.saveTo), 0u);
}

// Half an hour of audio takes a while to encode: the window shows the export
// under way, with its note's title and how far it is, while the user goes to
// other notes; each export's row goes when its panel opens.
TEST(NoteDetailView, ALongAudioExportShowsHowFarItIsUntilItEnds) {
    WindowFixture f;
    const int64_t longId = f.addNote("Long lecture", kBase, false, [&](library::Note& n) {
        n.audioFile = "long.wav";
        n.durationMs = 1800 * 1000;
        std::filesystem::copy_file(test::silenceWAV(1800, 8000), f.paths.audio() / "long.wav");
    });
    const int64_t shortId = f.addNote("Short memo", kBase - 1000, false, [&](library::Note& n) {
        n.audioFile = "short.wav";
        n.durationMs = 2000;
        std::filesystem::copy_file(test::toneWAV(440, 2.0, 44100, 1), f.paths.audio() / "short.wav");
    });
    MainWindow& w = f.open();
    ExportProgress* strip = w.exportProgress();
    ASSERT_TRUE(strip);
    EXPECT_FALSE(strip->isVisibleTo(&w));
    f.select(longId);
    child<QAction>(w.detail()->exportMenu(), "export_audio_m4a")->trigger();
    ASSERT_TRUE(strip->isVisibleTo(&w));
    ASSERT_EQ(strip->rows(), 1);
    EXPECT_EQ(child<QLabel>(strip, "exportTitle")->text(), "Long lecture");
    EXPECT_EQ(child<QLabel>(strip, "exportText")->text().toStdString(), L::format("mac_exporting_audio", {"M4A"}));
    auto* bar = child<QProgressBar>(strip, "exportBar");
    const int full = bar->maximum();
    ASSERT_GT(full, 0);
    ASSERT_TRUE(test::waitUntil([&] { return bar->value() > 0; }));
    const int seen = bar->value();
    EXPECT_LT(seen, full);

    // Another note shown, and its short export beside the long one: a row of
    // its own, gone when its panel opens.
    f.select(shortId);
    f.saveTo = f.dir / "memo.m4a";
    child<QAction>(w.detail()->exportMenu(), "export_audio_m4a")->trigger();
    EXPECT_EQ(strip->rows(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return f.proposedNames.size() == 1; }));
    EXPECT_EQ(f.proposedNames.back(), "Short memo.m4a");
    ASSERT_EQ(strip->rows(), 1);
    EXPECT_EQ(child<QLabel>(strip, "exportTitle")->text(), "Long lecture");
    // The long one moves on.
    bar = child<QProgressBar>(strip, "exportBar");
    ASSERT_TRUE(test::waitUntil([&] { return bar->value() > seen; }));
    EXPECT_TRUE(strip->isVisibleTo(&w));

    // The quit cancels the long one: nothing shows.
    EXPECT_TRUE(f.audioExports.cancelAll(AudioExportRunner::kQuitWait));
    EXPECT_FALSE(strip->isVisibleTo(&w));
    EXPECT_EQ(f.proposedNames.size(), 1u);
}

// The exports area is in memory: an export stays there only until its save
// panel is answered, whether cancelled or saved elsewhere, a document or the
// audio. An export the user saved into its own folder stays.
// A save panel runs an event loop of its own, in which the window may be built
// anew (a new interface language): the answer is still carried out, by the
// program's parts, not the gone window's.
TEST(NoteDetailView, ASavePanelAnsweredAfterItsWindowWasBuiltAnewSavesTheExport) {
    namespace fs = std::filesystem;
    WindowFixture f;
    const int64_t id = f.addNote("Plan", kBase, false);
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 1, "first words"}}));
    MainWindow& w = f.open();
    f.select(id);
    fs::create_directories(f.dir / "out");
    f.saveTo = f.dir / "out" / "plan.txt";
    f.whileSavePanelOpen = [&] { f.window.reset(); };
    child<QAction>(w.detail()->exportMenu(), "export_txt")->trigger();
    ASSERT_EQ(f.proposedNames.size(), 1u);
    EXPECT_FALSE(f.window);
    ASSERT_TRUE(fs::exists(*f.saveTo));
    EXPECT_GT(fs::file_size(*f.saveTo), 0u);
    EXPECT_TRUE(fs::is_empty(f.paths.exports())) << "the export was not removed once saved elsewhere";
}

TEST(NoteDetailView, AnExportLeavesTheExportsAreaOnceItsSavePanelIsAnswered) {
    namespace fs = std::filesystem;
    WindowFixture f;
    const int64_t id = f.addNote("Plan", kBase, false, [&](library::Note& n) {
        n.audioFile = "plan.wav";
        n.durationMs = 60000;
        fs::copy_file(test::silenceWAV(60, 8000), f.paths.audio() / "plan.wav");
    });
    f.lib.saveTranscript(id, WindowFixture::transcript({{0, 1, "first words"}}));
    MainWindow& w = f.open();
    f.select(id);
    const fs::path area = f.paths.exports();
    fs::create_directories(f.dir / "out");
    for (const char* action : {"export_txt", "export_audio_m4a"}) {
        for (const bool saved : {false, true}) {
            SCOPED_TRACE(std::string(action) + (saved ? ", saved" : ", cancelled"));
            f.saveTo.reset();
            if (saved) f.saveTo = f.dir / "out" / (std::string(action) + ".out");
            const size_t panels = f.proposedNames.size();
            child<QAction>(w.detail()->exportMenu(), action)->trigger();
            ASSERT_TRUE(test::waitUntil([&] { return f.proposedNames.size() == panels + 1; }));
            EXPECT_TRUE(fs::is_empty(area));
            if (saved) {
                EXPECT_GT(fs::file_size(*f.saveTo), 0u);
            }
        }
    }
    // Led into the export's own folder while the audio converts, the panel saves it there: it is kept.
    const int64_t longId = f.addNote("Long lecture", kBase - 1000, false, [&](library::Note& n) {
        n.audioFile = "long.wav";
        n.durationMs = 1800 * 1000;
        fs::copy_file(test::silenceWAV(1800, 8000), f.paths.audio() / "long.wav");
    });
    f.select(longId);
    f.saveTo.reset();
    child<QAction>(w.detail()->exportMenu(), "export_audio_m4a")->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !fs::is_empty(area); }));
    const fs::path own = fs::directory_iterator(area)->path() / "mine.m4a";
    f.saveTo = own;
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(own); }));
    EXPECT_GT(fs::file_size(own), 0u);
}

// A menu gives the focus back as it closes. The note list, focused with no
// current row (its shown note hidden by a search, the list refreshed), takes
// its first row as current on that focus: the router shows that note, whose
// new detail replaces the one whose export menu is still closing. The menu
// must outlive its own close.
TEST(NoteDetailView, TheExportMenuClosingOntoAListWithNoCurrentRowLeavesTheMenuWhole) {
    WindowFixture f;
    const int64_t first = f.addNote("First", kBase);
    const int64_t second = f.addNote("Second", kBase - 1000);
    f.select(second);
    MainWindow& w = f.open();
    w.show();
    QApplication::setActiveWindow(&w);
    w.noteList()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == w.noteList(); }));
    w.noteList()->selectionModel()->clear();
    ASSERT_FALSE(w.noteList()->currentIndex().isValid());
    QPointer<QMenu> menu = w.detail()->exportMenu();
    menu->popup(w.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activePopupWidget() == menu; }));
    menu->setActiveAction(child<QAction>(menu, "export_txt"));
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !QApplication::activePopupWidget(); }));
    test::spin(std::chrono::milliseconds(100));
    ASSERT_TRUE(w.detail());
    EXPECT_EQ(w.detail()->noteId(), first);
}
