#pragma once
// The detail column for one note: the editable title, the date line and, when
// the note's audio is there, the transport; the switch between the transcript
// and the AI pane; the status banner above the transcript. It owns the note's
// player. A new selection makes a new detail, so nothing carries over.
// Its copy and export actions go into the window's toolbar.
#include <QPersistentModelIndex>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

#include "library/note.h"
#include "library/note_format.h"
#include "stt/transcript.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;

namespace quorilo::audio {
class Player;
}

namespace quorilo::app {

class AIPane;
class TranscriptDelegate;
class TranscriptModel;
struct MainWindowDeps;

class NoteDetail : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRates[] = {0.75, 1.0, 1.25, 1.5, 2.0};
    // The position slider's arrow keys and page keys.
    static constexpr int kSliderStepMs = 5000;
    static constexpr int kSliderPageMs = 30000;

    NoteDetail(MainWindowDeps& deps, int64_t noteId, QWidget* parent = nullptr);
    ~NoteDetail() override;

    int64_t noteId() const { return noteId_; }
    audio::Player& player() { return *player_; }
    const TranscriptModel& transcriptModel() const { return *segments_; }
    QListView* segmentList() const { return list_; }
    // The row whose text can be selected now (invalid: none).
    QModelIndex selectableRow() const { return selectable_; }
    // The toolbar's copy button and export menu.
    QAction* copyAction() const { return copy_; }
    QAction* exportAction() const { return export_; }
    QMenu* exportMenu() const { return exportMenu_; }
    AIPane* aiPane() const { return ai_; }
    void setTab(int tab);

    void exportDocument(library::NoteFormat format);
    void exportAudioAs(const std::string& format);
    void copyTranscript();
    void commitTitle();
    void togglePlayback();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildHeader(QWidget* header);
    void buildTranscriptTab(QWidget* tab);
    // Re-reads the note and brings every part up to date (title field aside).
    void evaluate();
    void reloadTranscript();
    void updateBanner(const library::Note& note);
    void updateTransport();
    void positionChanged();
    // Lays the selectable text over the row under the pointer, unless the
    // row that has it holds a selection.
    void offerTextOf(const QModelIndex& index);

    MainWindowDeps& deps_;
    int64_t noteId_;
    std::unique_ptr<audio::Player> player_;
    std::optional<library::TranscriptStatus> lastStatus_;
    int64_t scrollStep_ = 0;
    int tab_ = 0;

    QLineEdit* title_ = nullptr;
    QLabel* dateLine_ = nullptr;
    QWidget* transport_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QLabel* position_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* duration_ = nullptr;
    QComboBox* rate_ = nullptr;
    QPushButton* tabButtons_[2] = {nullptr, nullptr};
    QStackedWidget* tabs_ = nullptr;
    QWidget* aiHolder_ = nullptr;
    AIPane* ai_ = nullptr;

    QFrame* banner_ = nullptr;
    QProgressBar* bannerProgress_ = nullptr;
    QLabel* bannerIcon_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QPushButton* bannerCancel_ = nullptr;
    QPushButton* bannerRetry_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QPushButton* placeholderTranscribe_ = nullptr;
    QPushButton* placeholderModels_ = nullptr;
    QWidget* waiting_ = nullptr;
    TranscriptModel* segments_ = nullptr;
    TranscriptDelegate* delegate_ = nullptr;
    QPersistentModelIndex selectable_;

    QAction* copy_ = nullptr;
    QAction* export_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QAction* audioM4a_ = nullptr;
    QAction* audioWav_ = nullptr;
};

}  // namespace quorilo::app
