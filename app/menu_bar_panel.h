#pragma once
// The tray's panel: a frameless popup beside the icon, kept on screen. Start a
// recording of the microphone, the system audio or a detected call; follow a
// running one with its timer and live transcript and stop or discard it;
// import; switch meeting detection; jump to one of the five latest notes; open
// the main window or the settings; quit. It keeps no state of its own and
// follows the services' changes.
#include <QFrame>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

#include "library/note.h"

class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorilo::capture {
class MacPrefs;
class MeetingDetector;
}  // namespace quorilo::capture
namespace quorilo::library {
class Library;
}
namespace quorilo::transcription {
class LiveTranscriber;
}

namespace quorilo::app {

class RecordingControl;
class Router;

class MenuBarPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kRecentCount = 5;

    struct Deps {
        RecordingControl& recording;
        capture::MeetingDetector& detector;
        capture::MacPrefs& macPrefs;
        library::Library& library;
        transcription::LiveTranscriber& live;
        Router& router;
        std::function<void()> importFiles;   // the open panel for audio and video
        std::function<void()> openSettings;  // the settings window
        std::function<void()> quit;          // the quit rule
        // The live transcript card while recording; none: a plain text view.
        std::function<QWidget*(QWidget* parent)> liveCard;
    };

    explicit MenuBarPanel(Deps deps, QWidget* parent = nullptr);

    // The second line of a recent note's row.
    static std::string status(const library::Note& note);
    // The newest live notes, pinned first, at most five.
    std::vector<library::Note> recentNotes() const;

    // Shows the panel beside `anchor` (the icon's rectangle on screen), inside
    // the screen's available area.
    void popUpBeside(const QRect& anchor);
    // Where the panel of `size` goes for that anchor on a screen of `available` area.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& available);

    // Rebuilds what the services' state decides (also called on their signals).
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // A panel that grows while shown (a card appears, its words are laid out at
    // the first show) is placed again, so that it stays inside the screen.
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    void buildRecordingCard(QVBoxLayout* into);
    void buildMeetingCard(QVBoxLayout* into);
    void buildRecordRows(QVBoxLayout* into);
    void refreshTimer();
    void refreshRecent();
    void refreshLiveText();

    Deps d_;
    std::optional<QRect> anchor_;  // the icon it was shown beside, once popUpBeside() placed it
    QToolButton* watch_ = nullptr;
    QFrame* recordingCard_ = nullptr;
    QLabel* recordingTitle_ = nullptr;
    QLabel* timer_ = nullptr;
    QWidget* liveCard_ = nullptr;
    QLabel* liveText_ = nullptr;
    QFrame* meetingCard_ = nullptr;
    QLabel* meetingTitle_ = nullptr;
    QPushButton* recordMeeting_ = nullptr;
    QWidget* recordRows_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* noNotes_ = nullptr;
    QListWidget* recent_ = nullptr;
    QTimer tick_;
};

}  // namespace quorilo::app
