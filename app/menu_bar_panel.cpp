/*
 * Builds the popup's fixed widgets once, in the constructor, and afterwards only shows, hides and
 * refills them from the services held in d_. refresh() is the central pass: it reads the
 * recording, the detector and the live transcriber, decides which cards show, then runs
 * refreshTimer() and refreshRecent(). Service signals lead to refresh() or straight to one of the
 * narrower refreshes, while clicks go out through MacApp, the recording control, the router or the
 * callbacks. popUpBeside() has to refresh before it measures and places, because the height
 * depends on which cards show. A later size change while shown comes back to place() through
 * resizeEvent().
 */
#include "app/menu_bar_panel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/mac_app.h"
#include "app/panel_icons.h"
#include "app/menu_bar_label.h"
#include "app/recording_control.h"
#include "app/widget_map.h"
#include "app/router.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "library/fmt.h"
#include "library/library.h"
#include "library/localization.h"
#include "transcription/live_transcriber.h"

namespace quorilo::app {

namespace {

using library::L;

QString txt(const char* key) { return QString::fromStdString(L::raw(key)); }
QString txtf(const char* key, const std::string& arg) { return QString::fromStdString(L::format(key, {arg})); }

// Item data slots that refreshRecent() fills: RecentDelegate reads the first two, the list's click
// handler reads idRole. They start above Qt::UserRole to stay clear of the roles Qt itself uses,
// such as DisplayRole, which holds the title.
enum Role { statusRole = Qt::UserRole + 1, durationRole, idRole };

// A recent note's row: its title over its status line, its length at the right.
class RecentDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Two lines of the row font plus the 4 pixels that paint() trims at top and bottom: a font
    // height of 16 gives 16 * 2 + 8 = 40. refreshRecent() multiplies the first row's height by the
    // number of notes, so the height must not vary from row to row.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const QFontMetrics fm(option.font);
        return QSize(option.rect.width(), fm.height() * 2 + 8);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // With its text emptied, the style draws just the item's background and its hover or
        // selection state; otherwise the title would appear a second time under the text drawn
        // below.
        base.text.clear();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &base, p, option.widget);
        const QRect r = option.rect.adjusted(4, 4, -4, -4);
        const QFontMetrics fm(option.font);
        const QString duration = index.data(durationRole).toString();
        // Measured in the full-size font although the length is drawn in the smaller one, so the
        // column is wide enough. Title and status both give up this width, which keeps them from
        // running under the length.
        const int durationWidth = fm.horizontalAdvance(duration) + 8;
        p->save();
        p->setPen(option.palette.color(QPalette::Text));
        const QRect titleRect(r.left(), r.top(), r.width() - durationWidth, fm.height());
        p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        QFont small = option.font;
        // A font set in pixels reports a point size of -1, so the lower bound also turns that case
        // into a usable 6 points.
        small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
        p->setFont(small);
        p->setPen(option.palette.color(QPalette::PlaceholderText));
        const QRect statusRect(r.left(), r.top() + fm.height(), r.width() - durationWidth, fm.height());
        p->drawText(statusRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(index.data(statusRole).toString(), Qt::ElideRight, statusRect.width()));
        // Spans the full row height, which centres the length against both text lines rather than
        // beside the title.
        p->drawText(QRect(r.right() - durationWidth, r.top(), durationWidth, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                    duration);
        p->restore();
    }
};

// Makes a flat button whose content is a layout of labels, because a plain QPushButton can't show
// a title over a wrapped hint. An empty hint adds no second label. The object name is the one the
// widget can be found by later.
QPushButton* panelButton(const QString& title, PanelGlyph glyph, const QString& hint, const char* name,
                         QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(10);
    auto* icon = new QLabel(button);
    icon->setPixmap(panelIcon(glyph, MacApp::amber()).pixmap(16, 16));
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new QLabel(title, button));
    if (!hint.isEmpty()) {
        auto* h = new QLabel(hint, button);
        h->setWordWrap(true);
        h->setStyleSheet(QStringLiteral("color: palette(placeholder-text); font-size: 10px;"));
        texts->addWidget(h);
    }
    row->addLayout(texts, 1);
    // The labels cover the button's surface; letting mouse events through makes a click on the
    // icon or the words reach the button.
    for (auto* label : button->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // QPushButton computes its size hint from its own text and icon, both empty here, and ignores
    // the layout inside it. Without this minimum the row would be too low for its labels.
    button->setMinimumHeight(row->sizeHint().height());
    return button;
}

// The style is bound to the object name because QLabel is itself a QFrame: a bare QFrame rule
// would also paint the background behind each label in the card. The name passed here must
// therefore equal the card's objectName.
QString cardStyle(const QColor& colour, double opacity, const char* name) {
    return QStringLiteral("QFrame#%1 { background: rgba(%2, %3, %4, %5); border-radius: 10px; }")
        .arg(QString::fromLatin1(name))
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(opacity);
}

QString prominent(const QColor& colour) {
    return QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 5px 10px; "
                          "font-weight: 600; } QPushButton:disabled { background: #aaa; }")
        .arg(colour.name());
}

}  // namespace

// Creates the widgets in their order from top to bottom, connects the services and ends with a
// refresh(), so that visibility and texts are right before the first show. The connections use the
// panel as context and end with it.
MenuBarPanel::MenuBarPanel(Deps deps, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), d_(std::move(deps)) {
    setObjectName(QStringLiteral("panel"));
    setFixedWidth(kWidth);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    // Ties the panel's size to the layout's size hint, so it shrinks and grows as cards are hidden
    // and shown. While the panel is visible such a change arrives in resizeEvent(), which places
    // it again.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Header.
    auto* header = new QHBoxLayout;
    auto* product = new QLabel(QStringLiteral("Quorilo"), this);
    product->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 14px;"));
    header->addWidget(product);
    header->addStretch(1);
    watch_ = new QToolButton(this);
    watch_->setObjectName(QStringLiteral("watchSwitch"));
    watch_->setAutoRaise(true);
    watch_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    watch_->setToolTip(txt("mac_detect"));
    // The click flips the stored preference, whereas the icon and words of the switch come from
    // the detector's isWatching() in refresh().
    connect(watch_, &QToolButton::clicked, this, [this] {
        d_.macPrefs.setDetectMeetings(!d_.macPrefs.detectMeetings());
        refresh();  // the watching state is not observed; show the switch's effect at once
    });
    header->addWidget(watch_);
    layout->addLayout(header);

    buildRecordingCard(layout);
    buildMeetingCard(layout);
    buildRecordRows(layout);

    error_ = new QLabel(this);
    // Plain text keeps Qt from reading markup out of an error message that happens to contain
    // angle brackets. The labels that show call names and transcript text are set the same way.
    error_->setTextFormat(Qt::PlainText);
    error_->setObjectName(QStringLiteral("errorLine"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #DC2626; font-size: 11px;"));
    layout->addWidget(error_);

    auto divider = [this, layout] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        layout->addWidget(line);
    };
    divider();

    auto* heading = new QLabel(txt("mac_recent"), this);
    heading->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 11px; color: palette(placeholder-text);"));
    layout->addWidget(heading);
    noNotes_ = new QLabel(txt("mac_no_notes"), this);
    noNotes_->setObjectName(QStringLiteral("noNotes"));
    noNotes_->setStyleSheet(QStringLiteral("font-size: 11px; color: palette(placeholder-text);"));
    layout->addWidget(noNotes_);
    recent_ = new QListWidget(this);
    recent_->setObjectName(QStringLiteral("recent"));
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted along with the list.
    recent_->setItemDelegate(new RecentDelegate(recent_));
    recent_->setFrameShape(QFrame::NoFrame);
    // No scroll bars are needed, as refreshRecent() sets the list's height to fit all of its rows.
    recent_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recent_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel's width less the layout's 12-pixel margins on both sides: 320 - 24 = 296.
    recent_->setFixedWidth(kWidth - 24);
    recent_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // The id is copied out of the item before the router is called; the item itself lives only
    // until the next refreshRecent() clears the list. The note is selected first, so the main
    // window comes up with it already chosen.
    connect(recent_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        d_.router.setSelected(item->data(idRole).toLongLong());
        hide();
        MacApp::showMainWindow();
    });
    layout->addWidget(recent_);
    divider();

    // Footer.
    auto* footer = new QHBoxLayout;
    auto* open = new QPushButton(txt("mac_open"), this);
    open->setObjectName(QStringLiteral("openMain"));
    open->setFlat(true);
    connect(open, &QPushButton::clicked, this, [this] {
        hide();
        MacApp::showMainWindow();
    });
    footer->addWidget(open);
    footer->addStretch(1);
    // The footer's symbol buttons: each closes the panel before its action.
    auto symbolButton = [this, footer](const char* name, PanelGlyph glyph, const char* tip, std::function<void()>* action) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setIcon(panelIcon(glyph, palette().color(QPalette::WindowText)));
        button->setAutoRaise(true);
        button->setToolTip(txt(tip));
        connect(button, &QToolButton::clicked, this, [this, action] {
            hide();
            if (*action) (*action)();
        });
        footer->addWidget(button);
    };
    symbolButton("settings", PanelGlyph::gear, "st_settings", &d_.openSettings);
    symbolButton("quit", PanelGlyph::power, "mac_quit", &d_.quit);
    layout->addLayout(footer);

    // Ticking four times per second makes a new second appear at most about 250 ms late; a
    // one-second interval could drift and skip a value. refresh() starts and stops the timer.
    tick_.setInterval(std::chrono::milliseconds(250));
    connect(&tick_, &QTimer::timeout, this, &MenuBarPanel::refreshTimer);
    // The loop works because these signals share one signature; a signal with other parameters
    // needs a connect of its own.
    for (auto signal : {&RecordingControl::sourceChanged, &RecordingControl::startedAtChanged,
                        &RecordingControl::savingChanged, &RecordingControl::lastErrorChanged})
        connect(&d_.recording, signal, this, &MenuBarPanel::refresh);
    connect(&d_.detector, &capture::MeetingDetector::meetingChanged, this, &MenuBarPanel::refresh);
    // A change to the set of notes refills the list even while the panel is hidden, unlike the
    // single-note signal below.
    connect(&d_.library, &library::Library::notesChanged, this, &MenuBarPanel::refreshRecent);
    // Status, progress, renames and pins come one note at a time. Hidden, the
    // panel catches up when it opens.
    connect(&d_.library, &library::Library::noteChanged, this, [this] {
        if (isVisible()) refreshRecent();
    });
    connect(&d_.live, &transcription::LiveTranscriber::phaseChanged, this, &MenuBarPanel::refresh);
    connect(&d_.live, &transcription::LiveTranscriber::segmentsChanged, this, &MenuBarPanel::refreshLiveText);
    connect(&d_.live, &transcription::LiveTranscriber::hypothesisChanged, this, &MenuBarPanel::refreshLiveText);
    refresh();
}

// Builds the card for a running recording: title and timer, live transcript, then discard and
// stop. Texts and visibility are left to refresh(), refreshTimer() and refreshLiveText().
void MenuBarPanel::buildRecordingCard(QVBoxLayout* into) {
    recordingCard_ = new QFrame(this);
    recordingCard_->setObjectName(QStringLiteral("recordingCard"));
    recordingCard_->setStyleSheet(cardStyle(MacApp::recordRed(), 0.1, "recordingCard"));
    auto* card = new QVBoxLayout(recordingCard_);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* dot = new QLabel(recordingCard_);
    dot->setFixedSize(10, 10);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(MacApp::recordRed().name()));
    top->addWidget(dot);
    recordingTitle_ = new QLabel(recordingCard_);
    recordingTitle_->setTextFormat(Qt::PlainText);
    recordingTitle_->setObjectName(QStringLiteral("recordingTitle"));
    recordingTitle_->setStyleSheet(QStringLiteral("font-weight: 600;"));
    top->addWidget(recordingTitle_, 1);
    timer_ = new QLabel(recordingCard_);
    timer_->setObjectName(QStringLiteral("timer"));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(digits.pointSizeF() * 1.3);
    digits.setWeight(QFont::DemiBold);
    timer_->setFont(digits);
    top->addWidget(timer_);
    card->addLayout(top);

    // The factory is optional and may also return null; either way a plain label takes its place.
    // liveText_ is set only in that fallback, and refreshLiveText() relies on this to leave a
    // supplied card alone.
    liveCard_ = d_.liveCard ? d_.liveCard(recordingCard_) : nullptr;
    if (!liveCard_) {
        liveText_ = new QLabel(recordingCard_);
        liveText_->setTextFormat(Qt::PlainText);
        liveText_->setWordWrap(true);
        liveText_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        liveText_->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.6); border-radius: 8px; padding: 8px;"));
        liveCard_ = liveText_;
    }
    liveCard_->setObjectName(QStringLiteral("liveCard"));
    // A fixed height keeps the panel from resizing, and so from moving, as the transcript grows.
    liveCard_->setFixedHeight(130);
    card->addWidget(liveCard_);

    auto* bottom = new QHBoxLayout;
    auto* discard = new QPushButton(txt("mac_discard"), recordingCard_);
    discard->setObjectName(QStringLiteral("discard"));
    discard->setFlat(true);
    discard->setStyleSheet(QStringLiteral("color: #DC2626;"));
    // Discarding does not close the panel; the card disappears once a signal from the recording
    // control brings refresh() to a state with no recording.
    connect(discard, &QPushButton::clicked, this, [this] { d_.recording.discard(); });
    bottom->addWidget(discard);
    bottom->addStretch(1);
    auto* stop = new QPushButton(panelIcon(PanelGlyph::stop, Qt::white), txt("stop_and_save"), recordingCard_);
    stop->setObjectName(QStringLiteral("stopAndSave"));
    stop->setStyleSheet(prominent(MacApp::recordRed()));
    // Qt lets Enter press a default button only inside a QDialog. This panel is a QFrame, so
    // keyPressEvent() carries out the same steps for the Enter key.
    stop->setDefault(true);
    connect(stop, &QPushButton::clicked, this, [this] {
        hide();
        MacApp::stopRecording(true);
    });
    bottom->addWidget(stop);
    card->addLayout(bottom);
    into->addWidget(recordingCard_);
}

// Builds the card for a detected call. Its title and button text name the calling application and
// are filled in by refresh().
void MenuBarPanel::buildMeetingCard(QVBoxLayout* into) {
    meetingCard_ = new QFrame(this);
    meetingCard_->setObjectName(QStringLiteral("meetingCard"));
    meetingCard_->setStyleSheet(cardStyle(MacApp::amber(), 0.14, "meetingCard"));
    auto* card = new QVBoxLayout(meetingCard_);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* phone = new QLabel(meetingCard_);
    phone->setPixmap(panelIcon(PanelGlyph::phone, MacApp::amber().darker(130)).pixmap(16, 16));
    titleRow->addWidget(phone);
    meetingTitle_ = new QLabel(meetingCard_);
    meetingTitle_->setTextFormat(Qt::PlainText);
    meetingTitle_->setStyleSheet(QStringLiteral("font-weight: 600;"));
    titleRow->addWidget(meetingTitle_, 1);
    card->addLayout(titleRow);
    recordMeeting_ = new QPushButton(meetingCard_);
    recordMeeting_->setObjectName(QStringLiteral("recordMeeting"));
    recordMeeting_->setStyleSheet(prominent(MacApp::recordRed()));
    recordMeeting_->setIcon(panelIcon(PanelGlyph::record, Qt::white));
    // Asks the detector again at the moment of the click instead of keeping the call the label was
    // made for, so a click after the call has ended does nothing.
    connect(recordMeeting_, &QPushButton::clicked, this, [this] {
        if (const auto& meeting = d_.detector.meeting()) MacApp::record(capture::CaptureSource::meetingOf(*meeting));
    });
    card->addWidget(recordMeeting_);
    into->addWidget(meetingCard_);
}

// Builds the three start rows inside one parent widget, which lets refresh() hide or disable them
// together.
void MenuBarPanel::buildRecordRows(QVBoxLayout* into) {
    recordRows_ = new QWidget(this);
    recordRows_->setObjectName(QStringLiteral("recordRows"));
    auto* rows = new QVBoxLayout(recordRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    auto* mic = panelButton(txt("mac_record_mic"), PanelGlyph::mic, {}, "recordMic", recordRows_);
    connect(mic, &QPushButton::clicked, this, [] { MacApp::record(capture::CaptureSource::mic()); });
    auto* system = panelButton(txt("mac_record_system"), PanelGlyph::speaker, txt("mac_system_hint"), "recordSystem",
                               recordRows_);
    connect(system, &QPushButton::clicked, this, [] { MacApp::record(capture::CaptureSource::system()); });
    auto* import = panelButton(txt("import_audio"), PanelGlyph::import, {}, "importAudio", recordRows_);
    // The popup is closed before the callback runs, so that it isn't left open over whatever the
    // import shows. The two recording rows above do not hide the panel themselves.
    connect(import, &QPushButton::clicked, this, [this] {
        hide();
        if (d_.importFiles) d_.importFiles();
    });
    for (auto* b : {mic, system, import}) rows->addWidget(b);
    into->addWidget(recordRows_);
}

// Chooses the status line by transcription state: waiting, percentage, failure with its reason,
// and for anything else the preview, or the creation date when there is no preview.
std::string MenuBarPanel::status(const library::Note& note) {
    using library::TranscriptStatus;
    switch (note.status) {
    case TranscriptStatus::queued:
        return L::raw("mac_queued");
    case TranscriptStatus::running: {
        // Converting NaN or infinity to an integer is undefined, so such progress counts as 0.
        // Truncation rounds down: 0.427 shows 42, and 0.999 shows 99 rather than claiming 100 too
        // early.
        const double p = std::isfinite(note.progress) ? note.progress : 0;
        return L::format("transcribing", {static_cast<int64_t>(std::trunc(p * 100))});
    }
    case TranscriptStatus::failed:
        return L::format("transcribe_failed", {note.error ? *note.error : L::raw("unknown_error")});
    default:
        return note.preview.empty() ? library::Fmt::dateMedium(note.createdAt) : note.preview;
    }
}

std::vector<library::Note> MenuBarPanel::recentNotes() const {
    auto notes = d_.library.sorted(d_.library.live(), library::SortOrder::newest);
    // Only a longer list is cut: twelve notes become five, three stay three.
    if (notes.size() > kRecentCount) notes.resize(kRecentCount);
    return notes;
}

// Brings the whole panel in line with the services and can be called at any time, shown or hidden.
// A running recording takes precedence: it hides the call card, the start rows and the error line.
void MenuBarPanel::refresh() {
    const bool recording = d_.recording.isRecording();
    const auto& meeting = d_.detector.meeting();
    const bool watching = d_.detector.isWatching();
    watch_->setIcon(panelIcon(watching ? PanelGlyph::eye : PanelGlyph::eyeSlash,
                              palette().color(QPalette::PlaceholderText)));
    watch_->setText(txt(watching ? "mac_watching" : "mac_not_watching"));

    recordingCard_->setVisible(recording);
    if (recording) {
        // Dereferenced without a check, so this depends on the recording control having a source
        // whenever isRecording() is true.
        const auto source = d_.recording.source();
        switch (source->kind()) {
        case capture::CaptureSource::Kind::mic:
            recordingTitle_->setText(txt("mac_record_mic"));
            break;
        case capture::CaptureSource::Kind::system:
            recordingTitle_->setText(txt("mac_record_system"));
            break;
        case capture::CaptureSource::Kind::meeting:
            recordingTitle_->setText(txtf("mac_recording_call", source->meeting() ? source->meeting()->app : ""));
            break;
        }
        // With live transcription off there is nothing to show, so the card is left out and the
        // panel gets shorter; phaseChanged leads back here when that changes.
        liveCard_->setVisible(d_.live.phase() != transcription::LiveTranscriber::Phase::off);
        refreshLiveText();
    }
    meetingCard_->setVisible(!recording && meeting.has_value());
    if (meeting) {
        meetingTitle_->setText(txtf("mac_call_detected", meeting->app));
        recordMeeting_->setText(txtf("mac_record_meeting", meeting->app));
    }
    recordRows_->setVisible(!recording);
    // While the last recording is being saved the rows stay in view but can't be clicked, which
    // blocks a new recording and an import alike.
    recordRows_->setEnabled(!d_.recording.isSaving());
    const auto error = d_.recording.lastError();
    // An error from an earlier attempt stays out of sight during a recording.
    error_->setVisible(!recording && error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());

    if (recording) tick_.start();
    else tick_.stop();
    // Called directly so that the time is right without waiting for the first tick, and is cleared
    // as soon as no recording runs.
    refreshTimer();
    refreshRecent();
    adjustSize();
    // Deferred to the next turn of the event loop, when pending layout work has been done. With
    // the panel as context, the call is dropped if the panel is destroyed first.
    if (isVisible()) QTimer::singleShot(0, this, [this] { writeWidgetMap(this); });
}

void MenuBarPanel::refreshTimer() {
    const auto start = d_.recording.startedAt();
    if (!d_.recording.isRecording() || !start) {
        timer_->clear();
        return;
    }
    // Wall-clock time, matching the start time it is subtracted from. A start 3,725,400 ms ago
    // becomes 3725.4 seconds and shows as 1:02:05; if the clock was set back past the start,
    // elapsed() treats the negative value as 0.
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    timer_->setText(QString::fromStdString(MenuBarLabel::elapsed(std::chrono::duration<double>(now - *start).count())));
}

void MenuBarPanel::refreshLiveText() {
    if (liveText_) liveText_->setText(QString::fromStdString(d_.live.text()));
}

// Rebuilds the list from scratch, which deletes the old items along with any selection, so no item
// pointer may be kept across a call.
void MenuBarPanel::refreshRecent() {
    const auto notes = recentNotes();
    recent_->clear();
    for (const auto& note : notes) {
        // Passing the list to the constructor appends the item and hands over its ownership.
        auto* item = new QListWidgetItem(QString::fromStdString(note.title), recent_);
        item->setData(statusRole, QString::fromStdString(status(note)));
        item->setData(durationRole, QString::fromStdString(library::Fmt::clock(note.durationMs)));
        item->setData(idRole, QVariant::fromValue<qint64>(note.id));
    }
    noNotes_->setVisible(notes.empty());
    recent_->setVisible(!notes.empty());
    // An empty list has no row 0 and would report -1, hence the explicit 0. With rows of 40
    // pixels, five notes give 40 * 5 + 2 = 202.
    const int rowHeight = notes.empty() ? 0 : recent_->sizeHintForRow(0);
    recent_->setFixedHeight(rowHeight * static_cast<int>(notes.size()) + 2);
    // Needed here as well as in refresh(), because library signals call this method on its own.
    adjustSize();
}

// Return is the main key and Enter the one on the keypad; both stop and save, but only during a
// recording. Other keys go to the base class, which closes a popup on Escape.
void MenuBarPanel::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && d_.recording.isRecording()) {
        hide();
        MacApp::stopRecording(true);
        return;
    }
    QFrame::keyPressEvent(event);
}

// Also reached when Qt closes the popup by itself, on Escape or a click outside, so the map is
// rewritten without each closing path having to do it.
void MenuBarPanel::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    writeWidgetMap(this);  // an empty map: the panel is closed
}

// Works on plain rectangles and touches no widget or screen. Example: an icon at (1000, 0) of 24 x
// 24, a panel of 320 x 400 and an available area at (0, 24) of 1280 x 776 give x = 1011 - 160 =
// 851 and y = 23 + 4 = 27, both already inside.
QPoint MenuBarPanel::placement(const QRect& anchor, const QSize& size, const QRect& available) {
    // Below the icon when it sits in a top panel, above it otherwise; centred on
    // it, then pushed inside the available area.
    const bool below = anchor.isValid() && anchor.center().y() < available.center().y();
    // Without a valid anchor the panel goes to the top right corner of the area. The + 1 is there
    // because QRect::right() is left + width - 1.
    int x = anchor.isValid() ? anchor.center().x() - size.width() / 2 : available.right() + 1 - size.width();
    int y = anchor.isValid() ? (below ? anchor.bottom() + 4 : anchor.top() - 4 - size.height())
                             : available.top();
    // In the example above the largest x is 1279 + 1 - 320 = 960, so an icon near the right edge
    // gets a panel at 960. The inner max covers a panel larger than the area: std::clamp needs its
    // upper bound not below the lower one, and the panel then starts at the left or top edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

// Falls back in steps: the screen under the icon, the primary screen, then a fixed rectangle if
// there is no screen at all. It only moves the panel, so calling it from resizeEvent() does not
// cause another resize.
void MenuBarPanel::place() {
    const QRect anchor = anchor_.value_or(QRect());
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    move(placement(anchor, size(), screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800)));
}

void MenuBarPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Before the first show there is nothing to correct, as popUpBeside() places the panel itself.
    if (isVisible() && anchor_) place();
}

// The anchor is stored first because place() and later resizes read it. refresh() then catches up
// with note changes that were ignored while hidden.
void MenuBarPanel::popUpBeside(const QRect& anchor) {
    anchor_ = anchor;
    refresh();
    // Laid out as it will show (its cards' words polished), then placed.
    ensurePolished();
    adjustSize();
    place();
    show();
    raise();
    // Makes the panel the active window, so that key presses reach keyPressEvent().
    activateWindow();
    // The deferred write inside refresh() is skipped while the panel is still hidden, so opening
    // it needs this one.
    QTimer::singleShot(0, this, [this] { writeWidgetMap(this); });
}

}  // namespace quorilo::app
