#pragma once
// The segments of the shown transcript, with the rows the player is inside of
// marked. A position update compares each segment's start and end with the
// position and repaints only the rows whose mark changed.
#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stt/transcript.h"

namespace quorilo::app {

class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { HighlightRole = Qt::UserRole + 1, StartMsRole, SpeakerRole };

    using QAbstractListModel::QAbstractListModel;

    void setTranscript(std::optional<stt::Transcript> transcript);
    const std::optional<stt::Transcript>& transcript() const { return transcript_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // A row is marked while playing when start <= position < end (seconds).
    void setPlayback(int64_t positionMs, bool playing);
    bool isHighlighted(int row) const;
    // The last segment that started at or before the position, or -1.
    int lastStartedRow(int64_t positionMs) const;

    // A segment's start in whole milliseconds (truncated).
    static int64_t startMs(const stt::Segment& s);

private:
    std::optional<stt::Transcript> transcript_;
    std::vector<QString> texts_;      // trimmed, ready to paint
    std::vector<QString> speakers_;   // empty: no speaker line
    std::vector<bool> highlighted_;
};

}  // namespace quorilo::app
