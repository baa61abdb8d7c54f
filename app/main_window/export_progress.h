#pragma once
// The audio exports under way, at the foot of the note list: each with its
// note's title and how far its conversion is. Exports are the program's, not
// a note's: the strip stays while the user goes to other notes, and goes when
// none runs.
#include <QWidget>

namespace quorilo::app {

class AudioExportRunner;

class ExportProgress : public QWidget {
    Q_OBJECT
public:
    explicit ExportProgress(AudioExportRunner& exports, QWidget* parent = nullptr);

    int rows() const;

private:
    void refresh();

    AudioExportRunner& exports_;
};

}  // namespace quorilo::app
