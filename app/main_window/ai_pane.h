#pragma once
// The AI tab of a note: one button per task, a question field, the running
// indicator, the red lines for a missing transcript and the last error, and
// the note's stored results, newest first, each with a copy button. The
// results are read from the note's result file whenever the library's
// transcript version moves (every stored run moves it). Tasks run on a worker
// thread; a run that ends after the pane is gone still stores its result.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "study/ai_task.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorilo::app {

struct MainWindowDeps;

class AIPane : public QWidget {
    Q_OBJECT
public:
    // The tasks offered by the note detail, in order (qa has the question field, no button).
    static const std::vector<study::AITask>& detailTasks();

    AIPane(MainWindowDeps& deps, int64_t noteId, bool hasTranscript, QWidget* parent = nullptr);

    void run(study::AITask task);
    // A transcript arrived (or went) while the pane is shown.
    void setHasTranscript(bool has);
    std::optional<study::AITask> running() const { return running_; }
    const std::optional<std::string>& error() const { return error_; }
    // Rows shown (0 while the empty state shows).
    int resultRows() const { return resultRows_; }

signals:
    // A run this pane started has ended (stored or failed).
    void runEnded();

private:
    void finished(study::AITask task, std::optional<std::string> error);
    void updateControls();
    void reloadResults();

    MainWindowDeps& deps_;
    int64_t noteId_;
    bool hasTranscript_;
    std::optional<study::AITask> running_;
    std::optional<std::string> error_;
    std::vector<std::pair<study::AITask, QPushButton*>> taskButtons_;
    QProgressBar* busy_;
    QLineEdit* question_;
    QPushButton* ask_;
    QLabel* needTranscript_;
    QLabel* errorLine_;
    QWidget* results_;
    QVBoxLayout* resultsLayout_;
    int resultRows_ = 0;
};

}  // namespace quorilo::app
