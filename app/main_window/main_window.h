#pragma once
// The main window ("main"): the searchable note list with the record and
// import controls on the left; on the right the live transcript card while a
// recording runs, above the selected note's detail. The selection lives in
// the router, the notes in the library, the recording in the capture side;
// the window follows them. The whole window takes dropped files for import,
// and the router's toasts show at its bottom edge.
#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_window/main_window_deps.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace quorilo::app {

class ExportProgress;
class MacLiveTranscript;
class ToastOverlay;
class NoteDetail;
class NoteListModel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowDeps deps, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Moves one note to the trash (a protected note stays), clearing the selection when it was selected.
    void deleteNote(int64_t id);
    // The actions of a row's context menu, built for that note.
    QMenu* contextMenuFor(int64_t id);
    void importFromPanel();

    NoteListModel& listModel() { return *model_; }
    QListView* noteList() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    NoteDetail* detail() const { return detail_; }
    MacLiveTranscript* liveCard() const { return liveCard_; }
    ExportProgress* exportProgress() const { return exportProgress_; }
    QMenu* recordMenu() const { return recordMenu_; }
    bool dropping() const { return dropping_; }
    // The list's empty state: its title, or empty while the list has rows.
    QString emptyTitle() const;
    QString emptyDescription() const;
    // The detail column's placeholder when no note is shown.
    bool showsSelectPlaceholder() const;
    QString toastShown() const;
    MainWindowDeps& deps() { return deps_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildToolbar();
    void updateToolbar();
    void updateRecordMenu();
    void updateEmptyState();
    void showImports();
    void updateLiveCard();
    void selectionFromRouter();
    void highlightShownNote();
    void showDetail();
    void setDropping(bool on);
    void placeOverlays();
    // Opens the save panel of each export that has ended, once no menu is open.
    void offerPendingSaves();

    MainWindowDeps deps_;
    NoteListModel* model_;
    QLineEdit* search_;
    QListView* list_;
    QWidget* listEmpty_;
    ExportProgress* exportProgress_;
    QToolBar* toolbar_;
    QToolButton* recordButton_;
    QMenu* recordMenu_;
    QAction* recordAction_;
    QAction* stopAction_;
    QAction* importAction_;
    QAction* detailSeparator_ = nullptr;
    QList<QAction*> detailActions_;
    QWidget* liveStrip_;
    QFrame* liveDivider_;
    MacLiveTranscript* liveCard_ = nullptr;
    QVBoxLayout* detailColumn_;
    QWidget* selectPlaceholder_;
    NoteDetail* detail_ = nullptr;
    ToastOverlay* toast_;
    QWidget* dropFrame_;
    bool dropping_ = false;
    bool syncingSelection_ = false;
    bool listSelecting_ = false;
    static constexpr int kSavePollMs = 100;
    std::vector<std::filesystem::path> pendingSaves_;
    QTimer savePoll_;
};

}  // namespace quorilo::app
