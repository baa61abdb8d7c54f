#pragma once
// The live transcript card shown while a recording runs: what the live
// transcriber has confirmed, followed by its uncertain tail in grey, and its
// state (loading, listening, no model, stopped). It keeps the newest text in
// view: it scrolls to the end when shown and whenever a segment is confirmed
// or the tail's length changes. The tray panel embeds it as well.
#include <QWidget>

#include <cstddef>

class QLabel;
class QProgressBar;
class QScrollArea;

namespace quorilo::transcription {
class LiveTranscriber;
}

namespace quorilo::app {

class MacLiveTranscript : public QWidget {
    Q_OBJECT
public:
    explicit MacLiveTranscript(transcription::LiveTranscriber& live, QWidget* parent = nullptr);

    // The shown texts (tests).
    QString transcriptHtml() const;
    QString statusText() const;
    bool spinnerShown() const;
    int scrolls() const { return scrolls_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    void scrollToEnd();
    size_t extent() const;

    transcription::LiveTranscriber& live_;
    QLabel* model_;
    QScrollArea* scroll_;
    QLabel* text_;
    QWidget* statusRow_;
    QProgressBar* spinner_;
    QLabel* status_;
    size_t extent_ = 0;
    int scrolls_ = 0;
    bool followEnd_ = false;  // until the user scrolls by hand
};

}  // namespace quorilo::app
