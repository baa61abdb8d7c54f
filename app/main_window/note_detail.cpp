/*
 * Builds and drives the pane that plays, shows, copies and exports one note. The player's signals
 * reach positionChanged and updateTransport, the library's reach evaluate and reloadTranscript,
 * and these write into the widgets; user input goes back as calls on the player, the library or
 * the deps callbacks. The note is looked up by id at each use instead of being kept, because it
 * may be gone by the next signal. segments_ holds the transcript that both the list and the copy
 * action use. The two build methods must run before any signal is connected, as the handlers use
 * their widgets without null checks.
 */
#include "app/main_window/note_detail.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/main_window/ai_pane.h"
#include "app/main_window/colors.h"
#include "app/main_window/export_save.h"
#include "app/main_window/main_window_deps.h"
#include "app/main_window/transcript_delegate.h"
#include "app/main_window/transcript_model.h"
#include "app/main_window/view_text.h"
#include "app/router.h"
#include "audio/player.h"
#include "library/exporter.h"
#include "library/fmt.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/text_match.h"

namespace quorilo::app {

using library::Fmt;
using library::L;
using library::Note;
using library::TranscriptStatus;

namespace {
// Shared by the copy action and the document exports, so both give the same content.
const library::ExportOpts kAllOn{true, true, true};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The position slider's style: a left click on the groove puts the handle
// where it landed (and goes on as a drag), not a page step towards it.
class ClickToPositionStyle : public QProxyStyle {
public:
    // The answer is a mask of the buttons that jump straight to the clicked point; other hints go
    // on to the wrapped style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

QToolButton* symbolButton(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setObjectName(name);
    b->setAutoRaise(true);
    return b;
}

// Both symbols are also measured in buildHeader to fix the button's width, so a new symbol belongs
// here and not at a place of use.
const QString kPlaySymbol = QStringLiteral("\u25B6");
const QString kPauseSymbol = QStringLiteral("\u275A\u275A");

// The widest a clock of `longestMs` is drawn in `metrics`, whatever its digits:
// a time label that never grows keeps the timeline beside it in place.
int clockWidth(const QFontMetrics& metrics, int64_t longestMs) {
    // Only the digits are swapped, so the separators count too: a shape like 12:34 is measured as
    // 00:00, 11:11 and so on up to 99:99, and the widest wins. In a proportional font the digits
    // may differ in width.
    const QString shape = qs(Fmt::clock(longestMs));
    int widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        QString text = shape;
        for (QChar& c : text)
            if (c.isDigit()) c = QChar(digit);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    return widest;
}
}  // namespace

// Order matters here: widgets and actions first, then the connections, then the load and the first
// evaluate. The load can already make the player emit, and the slots then need the transport and
// the list to exist.
NoteDetail::NoteDetail(MainWindowDeps& deps, int64_t noteId, QWidget* parent)
    : QWidget(parent), deps_(deps), noteId_(noteId), player_(deps.makePlayer()) {
    setObjectName("noteDetail");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* header = new QWidget(this);
    buildHeader(header);
    v->addWidget(header);
    v->addWidget(divider(this));

    // The two-way switch, 260 wide, centred.
    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(0, 8, 0, 8);
    // A button group is exclusive by default, so checking one button unchecks the other. The ids 0
    // and 1 are the values setTab receives.
    auto* group = new QButtonGroup(this);
    auto* segmented = new QWidget(this);
    segmented->setFixedWidth(260);
    auto* sh = new QHBoxLayout(segmented);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(0);
    const char* keys[2] = {"transcript", "ai_title"};
    for (int i = 0; i < 2; ++i) {
        tabButtons_[i] = new QPushButton(tr_(keys[i]), segmented);
        tabButtons_[i]->setObjectName(i == 0 ? "tabTranscript" : "tabAI");
        tabButtons_[i]->setCheckable(true);
        group->addButton(tabButtons_[i], i);
        sh->addWidget(tabButtons_[i]);
    }
    // setChecked does not emit idClicked, so setTab is not run here; tab_ already starts at 0 and
    // the stack shows its first page.
    tabButtons_[0]->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &NoteDetail::setTab);
    switchRow->addStretch();
    switchRow->addWidget(segmented);
    switchRow->addStretch();
    v->addLayout(switchRow);

    tabs_ = new QStackedWidget(this);
    auto* transcriptTab = new QWidget(tabs_);
    buildTranscriptTab(transcriptTab);
    // Stays empty until setTab puts an AIPane into its layout.
    aiHolder_ = new QWidget(tabs_);
    auto* aiLayout = new QVBoxLayout(aiHolder_);
    aiLayout->setContentsMargins(0, 0, 0, 0);
    tabs_->addWidget(transcriptTab);
    tabs_->addWidget(aiHolder_);
    v->addWidget(tabs_, 1);

    // The toolbar items.
    copy_ = new QAction(tr_("copy"), this);
    copy_->setObjectName("copyTranscript");
    connect(copy_, &QAction::triggered, this, &NoteDetail::copyTranscript);
    exportMenu_ = new QMenu(this);
    exportMenu_->setObjectName("exportMenu");
    // Each action captures its own copy of f; a reference to the loop variable would dangle by the
    // time the action is triggered.
    for (library::NoteFormat f : library::allNoteFormats) {
        QAction* a = exportMenu_->addAction(qs(library::label(f)));
        a->setObjectName(QString::fromUtf8("export_") + QString::fromUtf8(library::rawValue(f)));
        connect(a, &QAction::triggered, this, [this, f] { exportDocument(f); });
    }
    exportMenu_->addSeparator();
    audioM4a_ = exportMenu_->addAction(tr_("export_audio") + QStringLiteral(" (M4A)"));
    audioM4a_->setObjectName("export_audio_m4a");
    connect(audioM4a_, &QAction::triggered, this, [this] { exportAudioAs("m4a"); });
    audioWav_ = exportMenu_->addAction(tr_("export_audio") + QStringLiteral(" (WAV)"));
    audioWav_->setObjectName("export_audio_wav");
    connect(audioWav_, &QAction::triggered, this, [this] { exportAudioAs("wav"); });
    export_ = new QAction(QStringLiteral("\u2B06 ") + tr_("export") + QStringLiteral(" \u25BE"), this);
    export_->setObjectName("export");
    export_->setMenu(exportMenu_);

    // Player.
    connect(player_.get(), &audio::Player::currentMsChanged, this, &NoteDetail::positionChanged);
    connect(player_.get(), &audio::Player::isPlayingChanged, this, &NoteDetail::positionChanged);
    // Duration and rate go to the full update, since they affect the slider's range, the label
    // widths and the rate box. Position and play state take the lighter positionChanged.
    connect(player_.get(), &audio::Player::durationMsChanged, this, &NoteDetail::updateTransport);
    connect(player_.get(), &audio::Player::rateChanged, this, &NoteDetail::updateTransport);

    // The library: this note's changes and every new transcript or AI result.
    connect(&deps_.library, &library::Library::noteChanged, this, [this](qint64 id) {
        // The signal carries the id of whichever note changed; the others are of no concern here.
        if (id == noteId_) evaluate();
    });
    connect(&deps_.library, &library::Library::notesChanged, this, &NoteDetail::evaluate);
    // This one is not filtered by note: reloadTranscript compares the transcript with the one
    // shown and returns early when they are equal.
    connect(&deps_.library, &library::Library::transcriptVersionChanged, this, &NoteDetail::reloadTranscript);

    // Appearing: the title, the audio, the transcript.
    if (const Note* note = deps_.library.lookup(noteId_)) {
        // The field is filled only here. evaluate leaves it alone, so a library change arriving
        // while the user types does not wipe the text.
        title_->setText(qs(note->title));
        // The note's length is measured from the decoded sound; the file's header may say otherwise.
        player_->load(deps_.library.audioPath(*note), note->durationMs);
        // Recorded before the first evaluate, which would otherwise take the status for a change
        // and load the transcript a second time.
        lastStatus_ = note->status;
    }
    reloadTranscript();
    // Starting from the current step keeps the first position signal from scrolling the list when
    // the position has not left that step.
    scrollStep_ = player_->currentMs() / 2000;
    // Called here as well because reloadTranscript returns before its own evaluate when there is
    // no transcript to show, and the banner and placeholder must still be set.
    evaluate();
}

// Stopping in the body matters: a signal sent by stop() still finds the members and child widgets
// that positionChanged touches, as the children are deleted later, in the base destructor.
NoteDetail::~NoteDetail() {
    // Disappearing: playback of this note ends with its detail.
    player_->stop();
}

void NoteDetail::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window was closed (with a tray it only hides): no sound may go on
    // without a window to stop it from. A minimised window (a spontaneous
    // hide, from the window manager) keeps playing.
    if (!event->spontaneous()) player_->pause();
}

// Creates the title, the date line and the transport row. Texts that depend on the note or the
// player are left empty and filled by the constructor, evaluate and updateTransport.
void NoteDetail::buildHeader(QWidget* header) {
    auto* v = new QVBoxLayout(header);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(8);
    title_ = new QLineEdit(header);
    title_->setObjectName("noteTitle");
    title_->setFrame(false);
    QFont tf = title_->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.5);
    tf.setWeight(QFont::DemiBold);
    title_->setFont(tf);
    // A plain field: the title reads as a heading on the window, not as a white box.
    QPalette plain = title_->palette();
    plain.setColor(QPalette::Base, Qt::transparent);
    title_->setPalette(plain);
    connect(title_, &QLineEdit::returnPressed, this, &NoteDetail::commitTitle);
    v->addWidget(title_);
    dateLine_ = secondaryLabel({}, header);
    dateLine_->setObjectName("noteDate");
    v->addWidget(dateLine_);

    transport_ = new QWidget(header);
    transport_->setObjectName("transport");
    auto* row = new QHBoxLayout(transport_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* back = symbolButton(QStringLiteral("\u21BA 10"), "back10", transport_);
    // The second argument passes on the current play state, so a skip while paused stays paused
    // and a skip while playing goes on.
    connect(back, &QToolButton::clicked, this,
            [this] { player_->seek(player_->currentMs() - 10000, player_->isPlaying()); });
    playButton_ = symbolButton({}, "playPause", transport_);
    QFont big = playButton_->font();
    big.setPointSizeF(big.pointSizeF() * 2.0);
    playButton_->setFont(big);
    playButton_->setStyleSheet(QStringLiteral("color: %1;").arg(colors::amber().name()));
    // One width for both symbols: the row must not shift when playback starts or stops.
    int playWidth = 0;
    // Font and style sheet are set before this, since the size hint depends on them. The play
    // symbol comes last, so the button is left showing it.
    for (const QString& symbol : {kPauseSymbol, kPlaySymbol}) {
        playButton_->setText(symbol);
        playWidth = std::max(playWidth, playButton_->sizeHint().width());
    }
    playButton_->setFixedWidth(playWidth);
    connect(playButton_, &QToolButton::clicked, this, &NoteDetail::togglePlayback);
    auto* forward = symbolButton(QStringLiteral("10 \u21BB"), "forward10", transport_);
    connect(forward, &QToolButton::clicked, this,
            [this] { player_->seek(player_->currentMs() + 10000, player_->isPlaying()); });
    position_ = new QLabel(transport_);
    position_->setObjectName("position");
    position_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    slider_ = new QSlider(Qt::Horizontal, transport_);
    slider_->setObjectName("positionSlider");
    auto* style = new ClickToPositionStyle;
    // QWidget::setStyle does not take ownership; as a child of the slider the style is freed with
    // it.
    style->setParent(slider_);
    slider_->setStyle(style);
    // The range is in milliseconds: the keys step by useful amounts.
    slider_->setSingleStep(kSliderStepMs);
    slider_->setPageStep(kSliderPageMs);
    // Runs for drags, clicks and keys. Code that moves the slider to follow the player must block
    // its signals, or each position update would come back as a seek.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { player_->seek(v, player_->isPlaying()); });
    duration_ = new QLabel(transport_);
    duration_->setObjectName("duration");
    rate_ = new QComboBox(transport_);
    rate_->setObjectName("rate");
    rate_->setFixedWidth(70);
    QLocale locale;
    // The locale sets the decimal mark, so 1.5 reads "1,5" where a comma is usual. Items are added
    // in the order of kRates, and the lookups by index rely on that.
    for (double r : kRates) rate_->addItem(locale.toString(r) + QStringLiteral("\u00D7"), r);
    // activated fires for a choice by the user only, so the setCurrentIndex in updateTransport
    // does not set the rate again.
    connect(rate_, &QComboBox::activated, this, [this](int i) { player_->setRate(kRates[i]); });
    for (QWidget* w : {static_cast<QWidget*>(back), static_cast<QWidget*>(playButton_), static_cast<QWidget*>(forward),
                       static_cast<QWidget*>(position_)})
        row->addWidget(w);
    row->addWidget(slider_, 1);
    row->addWidget(duration_);
    row->addWidget(rate_);
    v->addWidget(transport_);
    // Space plays and pauses while the transport is shown (a text field keeps its own spaces).
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), transport_);
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, &NoteDetail::togglePlayback);
}

// Builds the banner above a stack of three pages: the list, the placeholder and a blank page.
// Nothing is chosen here; updateBanner and evaluate decide what shows.
void NoteDetail::buildTranscriptTab(QWidget* tab) {
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    // One row holds the parts for all states; updateBanner shows the bar with Cancel, or the icon
    // with Retry.
    banner_ = new QFrame(tab);
    banner_->setObjectName("statusBanner");
    auto* b = new QHBoxLayout(banner_);
    b->setContentsMargins(10, 10, 10, 10);
    bannerIcon_ = new QLabel(QStringLiteral("\u26A0"), banner_);
    bannerIcon_->setStyleSheet(QStringLiteral("color: #dc2626;"));
    bannerProgress_ = new QProgressBar(banner_);
    bannerProgress_->setObjectName("bannerProgress");
    bannerProgress_->setRange(0, 1000);
    bannerProgress_->setFixedWidth(160);
    bannerProgress_->setTextVisible(false);
    // The banner's style sheet gives its children the application's palette, not
    // the window's amber accent; the bar keeps the accent of its own.
    QPalette accent = bannerProgress_->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) accent.setColor(group, QPalette::Highlight, colors::amber());
    bannerProgress_->setPalette(accent);
    bannerText_ = new QLabel(banner_);
    bannerText_->setObjectName("bannerText");
    bannerText_->setTextFormat(Qt::PlainText);  // holds the stored error text
    bannerText_->setWordWrap(true);
    bannerCancel_ = new QPushButton(tr_("cancel_transcription"), banner_);
    bannerCancel_->setObjectName("bannerCancel");
    connect(bannerCancel_, &QPushButton::clicked, this, [this] { deps_.cancel(noteId_); });
    bannerRetry_ = new QPushButton(tr_("transcribe"), banner_);
    bannerRetry_->setObjectName("bannerRetry");
    connect(bannerRetry_, &QPushButton::clicked, this, [this] { deps_.enqueue(noteId_); });
    b->addWidget(bannerIcon_);
    b->addWidget(bannerProgress_);
    b->addWidget(bannerText_, 1);
    b->addWidget(bannerCancel_);
    b->addWidget(bannerRetry_);
    v->addWidget(banner_);

    body_ = new QStackedWidget(tab);
    segments_ = new TranscriptModel(this);
    delegate_ = new TranscriptDelegate(this);
    list_ = new QListView(body_);
    list_->setObjectName("segments");
    list_->setModel(segments_);
    list_->setItemDelegate(delegate_);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setResizeMode(QListView::Adjust);
    list_->setFrameShape(QFrame::NoFrame);
    // Resizes, pointer moves and time clicks are delivered to the viewport, not to the list, so
    // the filter sits there.
    list_->viewport()->installEventFilter(this);
    // Without tracking, move events come only while a button is held, and the text under a
    // hovering pointer would not become selectable.
    list_->viewport()->setMouseTracking(true);

    // The empty state with its action right under its title, the group centred.
    placeholder_ = emptyState(tr_("st_no_transcript_title"), {}, body_, QStringLiteral("\u2261"));
    placeholderTranscribe_ = new QPushButton(tr_("transcribe"), placeholder_);
    placeholderTranscribe_->setObjectName("placeholderTranscribe");
    placeholderTranscribe_->setDefault(true);
    connect(placeholderTranscribe_, &QPushButton::clicked, this, [this] { deps_.enqueue(noteId_); });
    placeholderModels_ = new QPushButton(tr_("mac_open_models"), placeholder_);
    placeholderModels_->setObjectName("placeholderModels");
    connect(placeholderModels_, &QPushButton::clicked, this, [this] {
        if (deps_.openModels) deps_.openModels();
    });
    auto* centre = new QHBoxLayout;
    centre->setContentsMargins(0, 8, 0, 0);
    centre->addStretch();
    centre->addWidget(placeholderTranscribe_);
    centre->addWidget(placeholderModels_);
    centre->addStretch();
    // The cast is unchecked: the widget from emptyState must have a QVBoxLayout. The buttons go in
    // just before that layout's last item.
    auto* pv = static_cast<QVBoxLayout*>(placeholder_->layout());
    pv->insertLayout(pv->count() - 1, centre);
    // A blank page for a queued or running note without segments, where the banner already tells
    // the state.
    waiting_ = new QWidget(body_);
    body_->addWidget(list_);
    body_->addWidget(placeholder_);
    body_->addWidget(waiting_);
    v->addWidget(body_, 1);
}

// Acts on the list's viewport alone. Resize and move events are used and then passed on; only a
// left release on a row's time is consumed, by returning true.
bool NoteDetail::eventFilter(QObject* watched, QEvent* event) {
    // Rows are laid out again for a new width: the list itself does so only
    // when its height changes, which would leave the rows as wide as before.
    if (watched == list_->viewport() && event->type() == QEvent::Resize &&
        delegate_->setWidth(list_->viewport()->width()))
        list_->doItemsLayout();
    if (watched == list_->viewport() && event->type() == QEvent::MouseMove)
        offerTextOf(list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    // A click on a row's time seeks there and plays. Taken here, not by the
    // view, which ignores clicks on a row whose text has the focus.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        if (mouse->button() == Qt::LeftButton && index.isValid() &&
            delegate_->timeRect(list_->visualRect(index)).contains(at)) {
            // Passing true starts playback even when the player was paused, unlike the skip
            // buttons and the slider, which keep the play state.
            player_->seek(index.data(TranscriptModel::StartMsRole).toLongLong(), true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// At most one row carries the editor. Over empty space the last row keeps it, and while that row
// holds selected text the editor does not move, since closing it would lose the selection.
void NoteDetail::offerTextOf(const QModelIndex& index) {
    if (!index.isValid() || index == selectable_) return;
    if (selectable_.isValid()) {
        auto* label = qobject_cast<QLabel*>(list_->indexWidget(selectable_));
        if (label && label->hasSelectedText()) return;
        list_->closePersistentEditor(selectable_);
    }
    // A persistent index follows its row when the model inserts or removes others, and turns
    // invalid when the row goes away.
    selectable_ = index;
    list_->openPersistentEditor(index);
}

// 0 is the transcript and any other value the AI pane. From tab 0, setTab(1) builds a pane, a
// second setTab(1) returns early and keeps it, and setTab(0) deletes it.
void NoteDetail::setTab(int tab) {
    tabButtons_[tab == 0 ? 0 : 1]->setChecked(true);
    // A click on the tab already shown keeps the pane, with its typed question, error and running task.
    if (tab == tab_ && (tab == 0 || ai_)) return;
    tab_ = tab;
    // The AI pane lives only while its tab is chosen: coming back starts afresh.
    delete ai_;
    // reloadTranscript and aiPane() read this pointer, so it must not be left pointing at the
    // deleted pane.
    ai_ = nullptr;
    if (tab != 0) {
        // The pane learns here whether a transcript exists; later changes reach it through
        // setHasTranscript in reloadTranscript.
        ai_ = new AIPane(deps_, noteId_, segments_->transcript().has_value(), aiHolder_);
        aiHolder_->layout()->addWidget(ai_);
    }
    tabs_->setCurrentIndex(tab == 0 ? 0 : 1);
}

// Swaps in the library's current transcript if it differs from the one shown. It and evaluate call
// each other, which ends because evaluate stores the new status before calling here.
void NoteDetail::reloadTranscript() {
    auto t = deps_.library.transcript(noteId_);
    if (t == segments_->transcript()) return;
    // Done before the model changes, so laying out the new rows cannot use heights that belong to
    // the old ones.
    delegate_->forgetHeights();
    segments_->setTranscript(std::move(t));
    // The new rows need the current position at once; while paused no position signal would bring
    // it.
    segments_->setPlayback(player_->currentMs(), player_->isPlaying());
    if (ai_) ai_->setHasTranscript(segments_->transcript().has_value());
    evaluate();
}

// Safe to call repeatedly, since it derives everything from the note, the player and the
// transcript shown. For a note that is gone it hides the whole pane, and if the pane was showing,
// hideEvent then pauses the player.
void NoteDetail::evaluate() {
    const Note* note = deps_.library.lookup(noteId_);
    if (!note) return hide();
    if (lastStatus_ != note->status) {
        // Must come before the reload, whose nested evaluate would otherwise see the same change
        // and recurse.
        lastStatus_ = note->status;
        reloadTranscript();
        // Fetched again so that nothing below rests on a pointer obtained before the reload.
        note = deps_.library.lookup(noteId_);
        if (!note) return;
    }
    dateLine_->setText(qs(Fmt::dateLong(note->createdAt) + " \u00B7 " + Fmt::time(note->createdAt) + " \u00B7 " +
                          Fmt::duration(note->durationMs)));
    // Audio presence is asked for on each call, so the transport, the audio exports and the
    // transcribe button follow it.
    bool hasAudio = deps_.library.hasAudio(*note);
    transport_->setVisible(hasAudio);
    updateTransport();
    updateBanner(*note);

    const auto& t = segments_->transcript();
    bool busy = note->status == TranscriptStatus::queued || note->status == TranscriptStatus::running;
    // Existing segments win over a busy status: while a note is transcribed again, the old text
    // stays readable under the progress banner. A transcript without segments counts as empty
    // here, though copying stays enabled for it.
    if (t && !t->segments.empty()) {
        body_->setCurrentWidget(list_);
    } else if (!busy) {
        body_->setCurrentWidget(placeholder_);
        // The transcriber found no installed model for the language: say so, and
        // lead to the models, since trying again would end the same way.
        const bool waitsForModel = note->status == TranscriptStatus::none && note->error == "no_model" && hasAudio;
        // Used without a null check, so the widget from emptyState must contain a label with this
        // object name.
        auto* why = placeholder_->findChild<QLabel*>("emptyDescription");
        why->setText(waitsForModel ? tr_("mac_waiting_model") : QString());
        why->setVisible(waitsForModel);
        // The callback is optional. Without it the transcribe button stays, so a note waiting for
        // a model still has an action.
        const bool offerModels = waitsForModel && static_cast<bool>(deps_.openModels);
        placeholderModels_->setVisible(offerModels);
        placeholderModels_->setDefault(offerModels);
        placeholderTranscribe_->setVisible(hasAudio && !offerModels);
        placeholderTranscribe_->setDefault(!offerModels);
    } else {
        body_->setCurrentWidget(waiting_);
    }
    copy_->setEnabled(t.has_value());
    audioM4a_->setEnabled(hasAudio);
    audioWav_->setEnabled(hasAudio);
}

// Sets each visible part in both shown states, because the banner may come from any earlier state;
// a part left out would keep what the last state gave it.
void NoteDetail::updateBanner(const Note& note) {
    switch (note.status) {
        case TranscriptStatus::queued:
        case TranscriptStatus::running: {
            // The id selector limits the background to the frame, so the children are not tinted.
            // HexArgb is needed because the plain colour name drops the alpha.
            banner_->setStyleSheet(QStringLiteral("#statusBanner { background: %1; }").arg(colors::amber(0.12).name(QColor::HexArgb)));
            bannerIcon_->hide();
            bannerProgress_->show();
            // The bar counts in thousandths: a progress of 0.5 sets 500, and values outside 0 to 1
            // stop at the ends.
            bannerProgress_->setValue(static_cast<int>(std::clamp(note.progress, 0.0, 1.0) * 1000));
            if (note.status == TranscriptStatus::queued) {
                bannerText_->setText(tr_("mac_queued"));
            } else {
                // The cast cuts off the fraction: 0.5 gives 50, and 0.999 gives 99, so 100 does
                // not appear early.
                auto percent = static_cast<int64_t>(note.progress * 100);
                bannerText_->setText(qs(L::format("transcribing", {percent})));
            }
            bannerCancel_->show();
            bannerRetry_->hide();
            banner_->show();
            break;
        }
        case TranscriptStatus::failed:
            // An alpha of 20 out of 255 gives a faint red, written as #14dc2626.
            banner_->setStyleSheet(QStringLiteral("#statusBanner { background: %1; }").arg(QColor(220, 38, 38, 20).name(QColor::HexArgb)));
            bannerIcon_->show();
            bannerProgress_->hide();
            // A failure stored without an error text shows the localized "unknown_error".
            bannerText_->setText(qs(L::format("transcribe_failed", {note.error ? *note.error : L::raw("unknown_error")})));
            bannerCancel_->hide();
            bannerRetry_->show();
            // Without audio there is nothing to transcribe, so Retry stays visible but disabled.
            bannerRetry_->setEnabled(deps_.library.hasAudio(note));
            banner_->show();
            break;
        case TranscriptStatus::none:
        case TranscriptStatus::done:
            banner_->hide();
            break;
    }
}

// Brings the whole transport in line with the player, including duration, label widths, slider
// range and rate, which positionChanged leaves alone.
void NoteDetail::updateTransport() {
    bool playing = player_->isPlaying();
    playButton_->setText(playing ? kPauseSymbol : kPlaySymbol);
    position_->setText(qs(Fmt::clock(player_->currentMs())));
    duration_->setText(qs(Fmt::clock(player_->durationMs())));
    // Both times as wide as the longest the note shows, from the start.
    const int timeWidth = clockWidth(position_->fontMetrics(), std::max(player_->durationMs(), player_->currentMs()));
    position_->setFixedWidth(timeWidth);
    duration_->setFixedWidth(timeWidth);
    {
        // Blocked because setRange and setValue can emit valueChanged, which is wired to seek.
        QSignalBlocker quiet(slider_);
        // At least 1, so the slider has a range even when the duration is 0.
        int64_t max = std::max<int64_t>(player_->durationMs(), 1);
        // The slider counts in int, so the range is capped at INT32_MAX milliseconds, about 24.8
        // days. The range must be set before the value, since a slider limits a new value to the
        // range it has at that moment.
        slider_->setRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX)));
        slider_->setValue(static_cast<int>(std::clamp<int64_t>(player_->currentMs(), 0, INT32_MAX)));
    }
    // Rates are compared with a tolerance, being doubles. If none matches, the box keeps its
    // current entry.
    for (int i = 0; i < rate_->count(); ++i)
        if (std::abs(kRates[i] - player_->rate()) < 1e-6) rate_->setCurrentIndex(i);
}

// Runs on each position tick and on play or pause, so it does only what these two can change.
void NoteDetail::positionChanged() {
    int64_t ms = player_->currentMs();
    bool playing = player_->isPlaying();
    // Tells the model the position too, so the rows can reflect playback.
    segments_->setPlayback(ms, playing);
    playButton_->setText(playing ? kPauseSymbol : kPlaySymbol);
    position_->setText(qs(Fmt::clock(ms)));
    {
        QSignalBlocker quiet(slider_);
        slider_->setValue(static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX)));
    }
    // Follow playback every 2 s of position, centring the last segment that started.
    int64_t step = ms / 2000;
    if (step == scrollStep_) return;
    // Stored even while paused. After a paused seek to 5000 ms the step is 2, and once playback
    // resumes the list first follows at 6000 ms.
    scrollStep_ = step;
    if (!playing) return;
    int row = segments_->lastStartedRow(ms);
    if (row >= 0) list_->scrollTo(segments_->index(row), QAbstractItemView::PositionAtCenter);
}

// The button and the Space shortcut both end here. A hidden transport, as for a note without
// audio, makes the call do nothing.
void NoteDetail::togglePlayback() {
    if (!transport_->isVisible()) return;
    if (player_->isPlaying()) {
        player_->pause();
    } else {
        player_->play();
    }
}

// Called when Return is pressed in the title field. A title of only spaces and tabs is not saved:
// the stored one stays, and the field keeps what was typed.
void NoteDetail::commitTitle() {
    std::string t = library::text::trimSpacesAndTabs(title_->text().toStdString());
    if (t.empty()) return;
    deps_.library.update(noteId_, [&](Note& n) { n.title = t; });
}

// The text comes from the transcript on screen and the note's own data from the library. Without
// either, the clipboard is left untouched and no toast appears.
void NoteDetail::copyTranscript() {
    const Note* note = deps_.library.lookup(noteId_);
    if (!note || !segments_->transcript()) return;
    QApplication::clipboard()->setText(qs(library::Exporter::plainText(*note, segments_->transcript(), kAllOn)));
    deps_.router.toast(L::raw("copied"));
}

void NoteDetail::exportDocument(library::NoteFormat format) {
    const Note* note = deps_.library.lookup(noteId_);
    if (!note) return;
    std::filesystem::path file;
    try {
        // The export is written first, and saveExport runs only if that succeeded; both handlers
        // show a toast and return.
        file = library::Exporter::exportNote(deps_.library, *note, format, kAllOn);
    } catch (const library::Exporter::ExportError& e) {
        // An ExportError carries a localization key, while other exceptions show their own
        // message.
        deps_.router.toast(L::raw(e.key()));
        return;
    } catch (const std::exception& e) {
        deps_.router.toast(e.what());
        return;
    }
    saveExport(deps_, file);
}

void NoteDetail::exportAudioAs(const std::string& format) {
    // The menu passes "m4a" or "wav". If the note is gone, nothing happens.
    if (const Note* note = deps_.library.lookup(noteId_)) exportAudio(deps_, *note, format);
}

}  // namespace quorilo::app
