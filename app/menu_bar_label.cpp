/*
 * Shows in the system tray whether a recording runs, is being saved, or a call was detected.
 * Signals from the recording and the detector, and a one-second timer while recording, all lead to
 * refresh(), which works the state out afresh, updates icon and tooltip and ends with changed().
 */
#include "app/menu_bar_label.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/recording_control.h"
#include "capture/meeting_detector.h"
#include "library/fmt.h"
#include "library/localization.h"

namespace quorilo::app {

MenuBarLabel::MenuBarLabel(RecordingControl& recording, capture::MeetingDetector& detector, Now now, QObject* parent)
    : QObject(parent), rec_(recording), detector_(detector), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); };
    clock_.setInterval(std::chrono::seconds(1));
    connect(&clock_, &QTimer::timeout, this, &MenuBarLabel::refresh);
    for (auto signal : {&RecordingControl::sourceChanged, &RecordingControl::startedAtChanged,
                        &RecordingControl::savingChanged})
        connect(&rec_, signal, this, &MenuBarLabel::refresh);
    connect(&detector_, &capture::MeetingDetector::meetingChanged, this, &MenuBarLabel::refresh);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit clicked();
    });
    // The idle icon is drawn in the theme's colours: a new theme draws it again.
    if (qApp) qApp->installEventFilter(this);
    // Sets the first icon and tooltip, and starts the clock if a recording already runs.
    refresh();
}

MenuBarLabel::~MenuBarLabel() {
    if (qApp) qApp->removeEventFilter(this);
}

bool MenuBarLabel::eventFilter(QObject* watched, QEvent* event) {
    // The icon is set directly because refresh() skips it while the state stays the same.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) tray_.setIcon(icon());
    return QObject::eventFilter(watched, event);
}

std::string MenuBarLabel::elapsed(double seconds) {
    // A start later than now counts as zero; 75.9 seconds become 75, passed on as 75000 ms.
    const auto whole = seconds > 0 ? static_cast<int64_t>(seconds) : 0;  // truncated toward zero
    return library::Fmt::clock(whole * 1000);
}

MenuBarLabel::State MenuBarLabel::state() const {
    // The order is the priority: a recording hides a save, and a detected call shows only when
    // neither is going on.
    if (rec_.isRecording()) return State::recording;
    if (rec_.isSaving()) return State::saving;
    if (detector_.meeting()) return State::call;
    return State::idle;
}

QString MenuBarLabel::toolTip() const {
    const QString product = QStringLiteral("Quorilo");
    switch (state()) {
    case State::recording: {
        // Without a start time the count begins at now, which shows zero.
        const auto start = rec_.startedAt().value_or(now_());
        const double seconds = std::chrono::duration<double>(now_() - start).count();
        return product + QStringLiteral(" — ● ") + QString::fromStdString(elapsed(seconds));
    }
    case State::saving:
        return product + QStringLiteral(" — ") + QString::fromStdString(library::L::raw("mac_saving"));
    case State::call:
        // state() returns call only when there is a meeting, so it can be read here.
        return product + QStringLiteral(" — ") +
               QString::fromStdString(library::L::format("mac_call_detected", {detector_.meeting()->app}));
    case State::idle:
        break;
    }
    return product;
}

QIcon MenuBarLabel::icon() const { return trayIcon(state()); }

void MenuBarLabel::refresh() {
    const State now = state();
    // The clock lives exactly as long as the elapsed time is shown.
    if (now == State::recording && !clock_.isActive()) clock_.start();
    if (now != State::recording) clock_.stop();
    // The tick comes every second, but the icon is set only for a new state or when the tray has
    // none yet.
    if (now != shown_ || tray_.icon().isNull()) tray_.setIcon(icon());
    shown_ = now;
    // Set on every pass, since the elapsed time grows while the state stays the same.
    tray_.setToolTip(toolTip());
    emit changed();
}

}  // namespace quorilo::app
