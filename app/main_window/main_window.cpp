/*
 * Builds the two-pane window and keeps it in step with the services it was given. The constructor
 * lays out the widgets, connects the services' signals to small update methods, then runs most of
 * those once for the first state. A selection made in the list goes to the router, whose change
 * signal brings it back to the list and the detail pane; two flags keep that round trip from
 * feeding itself. Ended exports and dropped files take their own paths: exports queue until a save
 * panel can open, and drops are handed on once the drop event is over.
 */
#include "app/main_window/main_window.h"

#include <utility>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPainter>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_commands.h"
#include "app/main_window/colors.h"
#include "app/main_window/export_progress.h"
#include "app/main_window/export_save.h"
#include "app/main_window/file_dialogs.h"
#include "app/main_window/file_manager.h"
#include "app/main_window/mac_import.h"
#include "app/main_window/mac_live_transcript.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "app/main_window/note_row_delegate.h"
#include "app/main_window/recording_controls.h"
#include "app/main_window/view_text.h"
#include "app/router.h"
#include "app/toast_overlay.h"
#include "capture/import_runner.h"
#include "capture/meeting_detector.h"
#include "library/library.h"
#include "library/localization.h"
#include "transcription/live_transcriber.h"

namespace quorilo::app {

using library::L;

namespace {
// The amber frame drawn while files are dragged over the window.
class DropFrame : public QWidget {
public:
    // The frame covers the whole window, so it must let the mouse through. It starts hidden and
    // setDropping alone shows it.
    explicit DropFrame(QWidget* parent) : QWidget(parent) {
        setObjectName("dropHighlight");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colors::amber(), 3));
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 12, 12);
    }
};
}  // namespace

// The order matters: deps_ gets its defaults before any view is handed it, the model exists before
// the list and its delegate, and each widget exists before the update methods at the end touch it.
MainWindow::MainWindow(MainWindowDeps deps, QWidget* parent) : QMainWindow(parent), deps_(std::move(deps)) {
    setObjectName("main");
    setWindowTitle(QStringLiteral("Quorilo"));
    setAcceptDrops(true);
    // Only functions the caller left empty get a default. They are written into deps_ itself, so
    // the views that receive deps_ see them too.
    if (!deps_.chooseMedia) deps_.chooseMedia = [this] { return MacImport::chooseMediaFiles(this); };
    if (!deps_.chooseSaveLocation)
        deps_.chooseSaveLocation = [this](const std::string& name) -> std::optional<std::filesystem::path> {
            QString chosen = FileDialogs::saveFile(this, tr_("export"), qs(name));
            if (chosen.isEmpty()) return std::nullopt;
            return std::filesystem::path(chosen.toStdString());
        };
    if (!deps_.reveal) deps_.reveal = FileManager::reveal;
    // The program's exports end here, whichever window started them.
    deps_.router.answerExportOffers(this, [this](const std::filesystem::path& file) {
        // The file is queued even when its panel can open at once, so that offerPendingSaves is
        // the one place that opens panels and exports are offered in the order they ended.
        pendingSaves_.push_back(file);
        offerPendingSaves();
    });
    // The timer runs only while a popup holds a save back: offerPendingSaves starts it and stops
    // it again.
    savePoll_.setInterval(kSavePollMs);
    connect(&savePoll_, &QTimer::timeout, this, &MainWindow::offerPendingSaves);

    auto* split = new QSplitter(Qt::Horizontal, this);
    // Dragging the handle can narrow a pane to its minimum but not fold it away.
    split->setChildrenCollapsible(false);

    // Sidebar: search field and list.
    auto* sidebar = new QWidget(split);
    sidebar->setMinimumWidth(240);
    auto* sv = new QVBoxLayout(sidebar);
    sv->setContentsMargins(8, 8, 8, 0);
    search_ = new QLineEdit(sidebar);
    search_->setObjectName("search");
    search_->setPlaceholderText(tr_("search_hint"));
    search_->setClearButtonEnabled(true);
    sv->addWidget(search_);
    model_ = new NoteListModel(deps_.library, this);
    list_ = new QListView(sidebar);
    list_->setObjectName("notes");
    list_->setModel(model_);
    list_->setItemDelegate(new NoteRowDelegate(*model_, list_));
    // The view measures one row and uses that height for the rest, so the delegate must give every
    // row the same height.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    sv->addWidget(list_, 1);
    exportProgress_ = new ExportProgress(deps_.audioExports, sidebar);
    sv->addWidget(exportProgress_);
    // Over the list's rows, sized with them.
    listEmpty_ = emptyState({}, {}, list_->viewport(), QStringLiteral("\u223F"));
    // Clicks on the empty state fall through to the list's viewport.
    listEmpty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The empty state is in no layout; eventFilter resizes it with the viewport.
    list_->viewport()->installEventFilter(this);

    // Detail column: live strip over the detail or its placeholder.
    auto* detailSide = new QWidget(split);
    detailColumn_ = new QVBoxLayout(detailSide);
    detailColumn_->setContentsMargins(0, 0, 0, 0);
    detailColumn_->setSpacing(0);
    liveStrip_ = new QWidget(detailSide);
    liveStrip_->setObjectName("liveStrip");
    // A child widget does not paint its palette's window colour by itself; without this the tint
    // below would not show.
    liveStrip_->setAutoFillBackground(true);
    QPalette red = liveStrip_->palette();
    QColor tint = palette().color(QPalette::Window);
    QColor r = colors::recordRed();
    // Mixes 94% of the window colour with 6% of the record red, channel by channel: a window
    // channel of 1.0 and a red channel of 0.5 give 0.94 + 0.03 = 0.97. Starting from the palette
    // keeps the tint fitting in light and dark themes.
    tint = QColor::fromRgbF(tint.redF() * 0.94f + r.redF() * 0.06f, tint.greenF() * 0.94f + r.greenF() * 0.06f,
                            tint.blueF() * 0.94f + r.blueF() * 0.06f);
    red.setColor(QPalette::Window, tint);
    liveStrip_->setPalette(red);
    auto* lv = new QVBoxLayout(liveStrip_);
    lv->setContentsMargins(14, 14, 14, 14);
    detailColumn_->addWidget(liveStrip_);
    liveDivider_ = new QFrame(detailSide);
    liveDivider_->setFrameShape(QFrame::HLine);
    liveDivider_->setFrameShadow(QFrame::Sunken);
    detailColumn_->addWidget(liveDivider_);
    selectPlaceholder_ = emptyState(tr_("mac_select_note"), tr_("mac_no_notes_body"), detailSide);
    selectPlaceholder_->setObjectName("selectNote");
    // The detail is later added after this with the same stretch. Only one of the two is visible
    // at a time, so it fills the space under the live strip.
    detailColumn_->addWidget(selectPlaceholder_, 1);

    split->addWidget(sidebar);
    split->addWidget(detailSide);
    // The right pane takes the width gained when the window grows, while the sidebar keeps its
    // own. The starting sizes add up to the 1000 pixels the window is given below.
    split->setStretchFactor(1, 1);
    split->setSizes({290, 710});
    setCentralWidget(split);

    toast_ = new ToastOverlay(deps_.router, this);
    dropFrame_ = new DropFrame(this);

    buildToolbar();

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& q) { model_->setQuery(q.toStdString()); });
    // New rows can change both whether the list is empty and which row holds the selected note, so
    // both are worked out again.
    connect(model_, &NoteListModel::refreshed, this, [this] {
        updateEmptyState();
        selectionFromRouter();
    });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        const QVariant id = index.data(NoteListModel::IdRole);
        // Skips changes that selectionFromRouter makes itself, and a current index without a note
        // id, such as none at all. Losing the current row therefore leaves the router's selection
        // as it was.
        if (syncingSelection_ || !id.isValid()) return;
        // The view is in the middle of its own click or key: it selects and
        // scrolls the row itself. Scrolling it from here would move the rows
        // under the pointer before the click selects the one it is over.
        listSelecting_ = true;
        // The router's signal runs selectionFromRouter during this call, which returns at once
        // because of the flag, and then showDetail, which still has to swap the detail.
        deps_.router.setSelected(id.toLongLong());
        listSelecting_ = false;
    });
    // The shown note's row stays highlighted: a Ctrl+click cannot deselect it.
    // Checked once the view's event is over: a key selects the new row before
    // it makes it current, and so before the router follows.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!syncingSelection_) QMetaObject::invokeMethod(this, &MainWindow::highlightShownNote, Qt::QueuedConnection);
    });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        QModelIndex index = list_->indexAt(at);
        // A right click below the last row gives an invalid index, and a row without a note id has
        // nothing to act on; neither opens a menu.
        if (!index.data(NoteListModel::IdRole).isValid()) return;
        QMenu* menu = contextMenuFor(index.data(NoteListModel::IdRole).toLongLong());
        // popup() returns at once, so the menu has to free itself. It is a child of the window and
        // would otherwise stay until the window goes, one more for each right click.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    connect(&deps_.router, &Router::selectedChanged, this, [this] {
        selectionFromRouter();
        showDetail();
    });
    // A change in the library can take away the shown note, or bring in the selected one. For a
    // note that is still there showDetail keeps the detail it has.
    connect(&deps_.library, &library::Library::notesChanged, this, &MainWindow::showDetail);
    if (deps_.imports) connect(deps_.imports, &capture::ImportRunner::underWayChanged, this, &MainWindow::showImports);
    // The live card depends on the recording and on the transcriber's phase, so this signal and
    // phaseChanged both lead to updateLiveCard.
    connect(&deps_.recording, &RecordingControls::isRecordingChanged, this, [this] {
        updateToolbar();
        updateLiveCard();
    });
    connect(&deps_.live, &transcription::LiveTranscriber::phaseChanged, this, &MainWindow::updateLiveCard);
    connect(&deps_.meetings, &capture::MeetingDetector::meetingChanged, this, &MainWindow::updateRecordMenu);

    resize(1000, 680);
    // The signals above report only changes, so the state that holds already is read here once.
    showImports();
    updateEmptyState();
    updateToolbar();
    updateLiveCard();
    selectionFromRouter();
    showDetail();
}

MainWindow::~MainWindow() {
    // The detail's actions live in the toolbar; the detail goes first.
    delete detail_;
    detail_ = nullptr;
}

// Record and stop come first and take turns in the same place, then import, a stretching gap and
// the settings. The actions of the shown note are not added here: showDetail appends them and
// takes them off again.
void MainWindow::buildToolbar() {
    toolbar_ = addToolBar(QStringLiteral("main"));
    toolbar_->setObjectName("toolbar");
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    recordMenu_ = new QMenu(this);
    recordMenu_->setObjectName("recordMenu");
    recordButton_ = new QToolButton(toolbar_);
    recordButton_->setObjectName("record");
    recordButton_->setText(QStringLiteral("\u25CF ") + tr_("recording"));
    // The button has two parts: a click on its face records the microphone at once, the arrow
    // opens the menu of sources.
    recordButton_->setPopupMode(QToolButton::MenuButtonPopup);
    recordButton_->setMenu(recordMenu_);
    connect(recordButton_, &QToolButton::clicked, this, [this] { deps_.recording.record(capture::CaptureSource::mic()); });
    // The action is kept because a widget in a toolbar is shown and hidden through its action, not
    // through the widget itself; updateToolbar does so.
    recordAction_ = toolbar_->addWidget(recordButton_);

    stopAction_ = toolbar_->addAction(QStringLiteral("\u25A0 ") + tr_("stop_and_save"));
    stopAction_->setObjectName("stopAndSave");
    connect(stopAction_, &QAction::triggered, this, [this] { deps_.recording.stopRecording(true); });
    // The toolbar makes the button for an action itself, so it is looked up afterwards to be named
    // and styled. The action and its button carry different object names.
    if (auto* stopButton = qobject_cast<QToolButton*>(toolbar_->widgetForAction(stopAction_))) {
        stopButton->setObjectName("stopButton");
        stopButton->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colors::recordRed().name()));
    }

    importAction_ = toolbar_->addAction(QStringLiteral("\u2B07 ") + tr_("import_audio"));
    importAction_->setObjectName("import");
    connect(importAction_, &QAction::triggered, this, &MainWindow::importFromPanel);
    // Named for the real runs, which find it in the window's widget map.
    if (QWidget* button = toolbar_->widgetForAction(importAction_)) button->setObjectName("importButton");

    auto* spacer = new QWidget(toolbar_);
    // Takes up the spare width and so pushes whatever is added after it to the right end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    if (deps_.openSettings) {
        // The settings can be reached from here too: without a tray host this window is all there is.
        QAction* settings = toolbar_->addAction(QStringLiteral("\u2699 ") + tr_("st_settings"));
        settings->setObjectName("openSettings");
        settings->setToolTip(tr_("st_settings") + QStringLiteral(" (") +
                             AppCommands::settingsKeys().toString(QKeySequence::NativeText) + QLatin1Char(')'));
        connect(settings, &QAction::triggered, this, [this] { deps_.openSettings(); });
        if (QWidget* button = toolbar_->widgetForAction(settings)) button->setObjectName("settingsButton");
    }
    updateRecordMenu();
}

// Rebuilds the whole menu each time a meeting appears, changes or ends. clear() deletes the old
// actions, which the menu owns, and their connections go with them, so no pointer to one may be
// kept across calls.
void MainWindow::updateRecordMenu() {
    recordMenu_->clear();
    QAction* mic = recordMenu_->addAction(AppCommands::withKeys(tr_("mac_record_mic"), AppCommands::recordMicKeys()));
    mic->setObjectName("recordMic");
    connect(mic, &QAction::triggered, this, [this] { deps_.recording.record(capture::CaptureSource::mic()); });
    QAction* system =
        recordMenu_->addAction(AppCommands::withKeys(tr_("mac_record_system"), AppCommands::recordSystemKeys()));
    system->setObjectName("recordSystem");
    connect(system, &QAction::triggered, this, [this] { deps_.recording.record(capture::CaptureSource::system()); });
    if (const auto& meeting = deps_.meetings.meeting()) {
        QAction* m = recordMenu_->addAction(qs(L::format("mac_record_meeting", {meeting->app})));
        m->setObjectName("recordMeeting");
        // Copied, since the detector's meeting can change before the click. The entry then records
        // the meeting its label names.
        capture::Meeting which = *meeting;
        connect(m, &QAction::triggered, this,
                [this, which] { deps_.recording.record(capture::CaptureSource::meetingOf(which)); });
    }
}

void MainWindow::updateToolbar() {
    bool recording = deps_.recording.isRecording();
    // The two are always opposites, so exactly one of record and stop is offered.
    recordAction_->setVisible(!recording);
    stopAction_->setVisible(recording);
}

// The card exists only while a recording runs and the transcriber is not off. It is built and
// deleted rather than hidden, so each recording starts with a new card and liveCard() is null in
// between. When the condition has not changed, the existing card stays.
void MainWindow::updateLiveCard() {
    bool show = deps_.recording.isRecording() && deps_.live.phase() != transcription::LiveTranscriber::Phase::off;
    if (show && !liveCard_) {
        liveCard_ = new MacLiveTranscript(deps_.live, liveStrip_);
        liveCard_->setFixedHeight(200);
        liveStrip_->layout()->addWidget(liveCard_);
    } else if (!show && liveCard_) {
        delete liveCard_;
        liveCard_ = nullptr;
    }
    liveStrip_->setVisible(show);
    liveDivider_->setVisible(show);
}

void MainWindow::showImports() {
    std::vector<QString> names;
    // Without an import runner the list of names stays empty, which also clears import rows. Just
    // the file name is shown, without its folder, decoded from the system's file name encoding.
    if (deps_.imports)
        for (const auto& file : deps_.imports->underWay()) names.push_back(QFile::decodeName(file.filename().c_str()));
    model_->setImports(std::move(names));
    updateEmptyState();
}

// Chooses between two messages for a list without rows. With a query typed, the title says that
// the search found nothing and there is no body; without one, title and body say that there are no
// notes yet. While the list has rows the labels keep their old text, which is why the accessors
// below check visibility first.
void MainWindow::updateEmptyState() {
    bool empty = model_->rowCount() == 0;
    listEmpty_->setVisible(empty);
    if (!empty) return;
    bool searching = !model_->query().empty();
    listEmpty_->findChild<QLabel*>("emptyTitle")->setText(tr_(searching ? "search_empty" : "mac_no_notes"));
    auto* body = listEmpty_->findChild<QLabel*>("emptyDescription");
    body->setText(searching ? QString() : tr_("mac_no_notes_body"));
    body->setVisible(!searching);
    // The filter follows only later resizes, so the geometry is also set whenever the message
    // appears.
    listEmpty_->setGeometry(list_->viewport()->rect());
    listEmpty_->raise();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) listEmpty_->setGeometry(list_->viewport()->rect());
    // The resize is only observed; passing it on to the base class lets the viewport handle it as
    // usual.
    return QMainWindow::eventFilter(watched, event);
}

QString MainWindow::emptyTitle() const {
    // isVisibleTo asks whether the widget would show if the list did, so the answer holds even
    // before the window itself is on screen.
    return listEmpty_->isVisibleTo(list_) ? listEmpty_->findChild<QLabel*>("emptyTitle")->text() : QString();
}

QString MainWindow::emptyDescription() const {
    return listEmpty_->isVisibleTo(list_) ? listEmpty_->findChild<QLabel*>("emptyDescription")->text() : QString();
}

bool MainWindow::showsSelectPlaceholder() const { return selectPlaceholder_->isVisibleTo(this); }

QString MainWindow::toastShown() const { return toast_->shown(); }

// Puts back the highlight that a Ctrl+click took off. It does nothing when no note is selected,
// when the note has no row in the list, or when its row is highlighted already.
void MainWindow::highlightShownNote() {
    auto selected = deps_.router.selected();
    int row = selected ? model_->rowOf(*selected) : -1;
    if (row < 0 || list_->selectionModel()->isSelected(model_->index(row))) return;
    // The flag keeps this selection change from queueing another call of this method.
    syncingSelection_ = true;
    list_->selectionModel()->select(model_->index(row), QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

// Makes the list follow the router. When the selected note has no row, for example because the
// search filters it out, only the list's highlight is cleared: the router keeps its selection and
// the detail stays open. The note is highlighted again once a refresh brings its row back.
void MainWindow::selectionFromRouter() {
    if (listSelecting_) return;
    // Both branches below change the current row; without the flag the list's handler would report
    // that back to the router as a user's choice.
    syncingSelection_ = true;
    auto selected = deps_.router.selected();
    int row = selected ? model_->rowOf(*selected) : -1;
    if (row >= 0) {
        QModelIndex index = model_->index(row);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(index);
    } else {
        list_->selectionModel()->clear();
    }
    syncingSelection_ = false;
}

// Brings the detail in line with the router and the library in two steps: drop a detail that no
// longer fits, then build one if a note is left to show. With note 3 shown and 5 selected, both
// steps run; if 5 is not in the library, only the first does and the placeholder appears. Running
// it again with nothing changed leaves the detail alone.
void MainWindow::showDetail() {
    auto selected = deps_.router.selected();
    bool exists = selected && deps_.library.lookup(*selected);
    // The same note keeps its detail; another one gets a new detail with new state.
    if (detail_ && (!exists || detail_->noteId() != *selected)) {
        // The actions belong to the outgoing detail, so they leave the toolbar while the list
        // still names them.
        for (QAction* a : detailActions_) toolbar_->removeAction(a);
        detailActions_.clear();
        // Not deleted here: this can run inside the detail's own export menu
        // closing (the focus it gives back to the list makes a row current,
        // and the router shows that note), and the menu goes with its detail.
        NoteDetail* old = std::exchange(detail_, nullptr);
        // Deletion waits for the event loop; hiding the old detail now keeps it from sharing the
        // column with its successor until then.
        old->hide();
        old->deleteLater();
    }
    if (exists && !detail_) {
        detail_ = new NoteDetail(deps_, *selected, detailColumn_->parentWidget());
        detailColumn_->addWidget(detail_, 1);
        detail_->show();
        toolbar_->addAction(detail_->copyAction());
        toolbar_->addAction(detail_->exportAction());
        // Remembered so that exactly these can be taken off when the note changes.
        detailActions_ = {detail_->copyAction(), detail_->exportAction()};
        if (auto* b = qobject_cast<QToolButton*>(toolbar_->widgetForAction(detail_->exportAction()))) {
            b->setObjectName("exportButton");
            // The whole button opens the export menu, as there is no default export to run on a
            // click.
            b->setPopupMode(QToolButton::InstantPopup);
            // The style's corner arrow would sit on the label's last letter; the label ends in its own.
            b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        }
    }
    selectPlaceholder_->setVisible(!detail_);
}

// The caller has to free the returned menu; otherwise it lives as long as the window. The actions
// keep the note's id and not the pointer looked up here, because the note can change or go while
// the menu is open. For an id the library does not know, transcribing and revealing are disabled.
QMenu* MainWindow::contextMenuFor(int64_t id) {
    auto* menu = new QMenu(this);
    menu->setObjectName("rowMenu");
    const library::Note* note = deps_.library.lookup(id);
    bool hasAudio = note && deps_.library.hasAudio(*note);
    // As in the note's view: a note being transcribed (by the queue, or its
    // live transcript finishing) offers only to cancel, never a second run.
    const bool busy = note && (note->status == library::TranscriptStatus::queued ||
                               note->status == library::TranscriptStatus::running);
    if (busy) {
        QAction* cancel = menu->addAction(tr_("cancel_transcription"));
        cancel->setObjectName("rowCancelTranscription");
        connect(cancel, &QAction::triggered, this, [this, id] { deps_.cancel(id); });
    } else {
        QAction* transcribe = menu->addAction(tr_("transcribe"));
        transcribe->setObjectName("rowTranscribe");
        transcribe->setEnabled(hasAudio);
        connect(transcribe, &QAction::triggered, this, [this, id] { deps_.enqueue(id); });
    }
    QAction* reveal = menu->addAction(tr_("show_in_finder"));
    reveal->setObjectName("rowReveal");
    reveal->setEnabled(hasAudio);
    connect(reveal, &QAction::triggered, this, [this, id] {
        // Looked up again at the time of the click; a note or an audio file that has gone by then
        // makes this do nothing.
        const library::Note* n = deps_.library.lookup(id);
        if (!n) return;
        if (auto path = deps_.library.audioPath(*n)) deps_.reveal(*path);
    });
    menu->addSeparator();
    QAction* del = menu->addAction(tr_("delete"));
    del->setObjectName("rowDelete");
    connect(del, &QAction::triggered, this, [this, id] { deleteNote(id); });
    return menu;
}

void MainWindow::deleteNote(int64_t id) {
    // Cleared before the note is trashed, so the detail is already closed when the library reports
    // its change. An empty selection never equals an id, so deleting another note leaves the
    // selection alone.
    if (deps_.router.selected() == id) deps_.router.setSelected(std::nullopt);
    deps_.library.trash({id});
}

void MainWindow::offerPendingSaves() {
    // A save panel runs an event loop of its own. An export ends from whatever
    // loop turns, a menu's too: a panel opened there would leave the menu
    // waiting under it, to close later onto a window that changed meanwhile.
    // The panel waits until no menu is open.
    if (QApplication::activePopupWidget()) {
        // Tries again every 100 ms until the popup has closed. Another export ending meanwhile
        // only joins the queue and restarts the interval.
        savePoll_.start();
        return;
    }
    savePoll_.stop();
    // The panel's event loop can destroy this window, and then no member may be touched, not even
    // the queue in the loop's condition.
    QPointer<MainWindow> self(this);
    while (!pendingSaves_.empty()) {
        // Copied and taken off the queue before the panel opens. Another export can end inside the
        // panel's event loop and call this method again, and it must not find the same file. The
        // loop checks the queue afresh each time, so files added meanwhile are offered as well.
        const std::filesystem::path file = pendingSaves_.front();
        pendingSaves_.erase(pendingSaves_.begin());
        saveExport(deps_, file);
        if (!self) return;  // built anew (a new language) while the panel was open
    }
}

void MainWindow::importFromPanel() { MacImport::pick(deps_.chooseMedia, deps_.importFiles); }

void MainWindow::placeOverlays() {
    // The frame is in no layout and has to be fitted to the window by hand.
    dropFrame_->setGeometry(rect());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    placeOverlays();
}

void MainWindow::setDropping(bool on) {
    // Repeated calls with the same state change nothing.
    if (dropping_ == on) return;
    dropping_ = on;
    dropFrame_->setGeometry(rect());
    dropFrame_->setVisible(on);
    // The toolbar is created after the frame and would otherwise be drawn over its top edge.
    dropFrame_->raise();
}

// A drag without URLs is not accepted, so it shows no frame and cannot be dropped here. Accepting
// the others is what lets the drop arrive; whether the URLs are local files is checked only in
// dropEvent.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setDropping(true);
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent*) { setDropping(false); }

void MainWindow::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the frame has to be hidden here too.
    setDropping(false);
    event->acceptProposedAction();
    // In drop order; anything that is not a local file is skipped.
    std::vector<std::filesystem::path> files;
    // Two local files dropped together with a web link give a list of two, in the order they came.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    if (files.empty() || !deps_.importFiles) return;
    // Starts the import from the event loop, after the drop has been answered, so the program the
    // files come from is not kept waiting. The list is copied into the call, and the call is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, files] { deps_.importFiles(files); });
}

}  // namespace quorilo::app
