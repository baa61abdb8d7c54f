/*
 * Keeps a transcript together with lists of its rows' trimmed texts, speaker names and playback
 * marks. setTranscript() rebuilds them all inside one model reset, so a row number means the same
 * segment in each list. From then on setPlayback() changes only the marks and announces each row
 * whose mark flipped.
 */
#include "app/main_window/transcript_model.h"

#include <cmath>
#include <limits>

#include "library/text_match.h"

namespace quorilo::app {

int64_t TranscriptModel::startMs(const stt::Segment& s) {
    // 1.2345 seconds give 1234. NaN fails the first comparison below and returns the maximum;
    // casting it, or a value out of range, would be undefined.
    double ms = s.start * 1000.0;
    // Starts beyond what 64 bits hold cannot come from a real transcript; keep them in range.
    if (!(ms < 9.2e18)) return std::numeric_limits<int64_t>::max();
    if (!(ms > -9.2e18)) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ms);
}

void TranscriptModel::setTranscript(std::optional<stt::Transcript> transcript) {
    beginResetModel();
    transcript_ = std::move(transcript);
    texts_.clear();
    speakers_.clear();
    highlighted_.clear();
    if (transcript_) {
        size_t n = transcript_->segments.size();
        texts_.reserve(n);
        speakers_.reserve(n);
        for (const auto& s : transcript_->segments) {
            texts_.push_back(QString::fromStdString(library::text::trimSpacesAndTabs(s.text)));
            auto name = transcript_->speakerName(s.speakerId);
            speakers_.push_back(name ? QString::fromStdString(*name) : QString());
        }
        highlighted_.assign(n, false);
    }
    endResetModel();
}

int TranscriptModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(texts_.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    auto row = static_cast<size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return texts_[row];
        case HighlightRole:
            return bool(highlighted_[row]);
        case StartMsRole:
            // The transcript is surely there: without one there are no texts, and the row check
            // above has already returned.
            return QVariant::fromValue<qint64>(startMs(transcript_->segments[row]));
        case SpeakerRole:
            return speakers_[row];
        default:
            return {};
    }
}

bool TranscriptModel::isHighlighted(int row) const {
    return row >= 0 && row < rowCount() && highlighted_[static_cast<size_t>(row)];
}

void TranscriptModel::setPlayback(int64_t positionMs, bool playing) {
    if (!transcript_) return;
    const double t = static_cast<double>(positionMs) / 1000.0;
    const auto& segments = transcript_->segments;
    for (size_t i = 0; i < segments.size(); ++i) {
        // The end is exclusive: at 2000 ms a segment ending at 2.0 loses its mark as one starting
        // at 2.0 gains it. Overlapping segments can be marked together, and with playing false
        // every mark goes.
        bool on = playing && segments[i].start <= t && segments[i].end > t;
        if (on != highlighted_[i]) {
            highlighted_[i] = on;
            QModelIndex at = index(static_cast<int>(i));
            emit dataChanged(at, at, {HighlightRole});
        }
    }
}

int TranscriptModel::lastStartedRow(int64_t positionMs) const {
    if (!transcript_) return -1;
    const auto& segments = transcript_->segments;
    const double position = static_cast<double>(positionMs);
    // Searches from the end, testing the index before lowering it, so the unsigned count stops at
    // row 0. With starts at 0, 5 and 9 seconds, 7000 ms gives row 1.
    for (size_t i = segments.size(); i-- > 0;)
        if (segments[i].start * 1000.0 <= position) return static_cast<int>(i);
    return -1;
}

}  // namespace quorilo::app
