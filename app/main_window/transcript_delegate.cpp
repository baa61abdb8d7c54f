#include "app/main_window/transcript_delegate.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/main_window/colors.h"
#include "app/main_window/transcript_model.h"
#include "library/fmt.h"

namespace quorilo::app {

namespace {
constexpr int kVPad = 4;
constexpr int kHPad = 10;
constexpr int kGap = 10;

QFont captionFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}
QFont speakerFont(const QFont& base) {
    QFont f = captionFont(base);
    f.setWeight(QFont::DemiBold);
    return f;
}
}  // namespace

void TranscriptDelegate::setWidth(int width) {
    if (width == width_) return;
    width_ = width;
    heights_.clear();
}

QRect TranscriptDelegate::timeRect(const QRect& row) const {
    return QRect(row.left() + kHPad, row.top() + kVPad, kTimeWidth, row.height() - 2 * kVPad);
}

QSize TranscriptDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto row = static_cast<size_t>(index.row());
    if (heights_.size() <= row) heights_.resize(static_cast<size_t>(index.model()->rowCount()), 0);
    if (heights_[row] == 0) {
        int textWidth = std::max(80, width_ - 2 * kHPad - kTimeWidth - kGap);
        QFontMetrics body(option.font);
        QString text = index.data(Qt::DisplayRole).toString();
        int h = body.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, text).height();
        if (!index.data(TranscriptModel::SpeakerRole).toString().isEmpty())
            h += QFontMetrics(speakerFont(option.font)).height() + 2;
        heights_[row] = std::max(h, body.height()) + 2 * kVPad;
    }
    return QSize(width_, heights_[row]);
}

void TranscriptDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    const QRect r = option.rect;
    if (index.data(TranscriptModel::HighlightRole).toBool()) p->fillRect(r, colors::amber(0.12));

    QFont caption = captionFont(option.font);
    caption.setStyleHint(QFont::Monospace);
    p->setFont(caption);
    p->setPen(colors::amber());
    QFontMetrics cfm(caption);
    QFontMetrics body(option.font);
    QRect time = timeRect(r);
    // On the first line's baseline, as the text beside it.
    int baselineShift = body.ascent() - cfm.ascent();
    QString clock = QString::fromStdString(library::Fmt::clock(index.data(TranscriptModel::StartMsRole).toLongLong()));
    p->drawText(QRect(time.left(), time.top() + baselineShift, time.width(), cfm.height()), Qt::AlignLeft | Qt::AlignTop,
                clock);

    int x = time.right() + kGap;
    int y = r.top() + kVPad;
    int w = r.right() - kHPad - x;
    QColor text = option.palette.color(QPalette::Text);
    QString speaker = index.data(TranscriptModel::SpeakerRole).toString();
    if (!speaker.isEmpty()) {
        QFont sf = speakerFont(option.font);
        QColor secondary = text;
        secondary.setAlphaF(0.6f);
        p->setFont(sf);
        p->setPen(secondary);
        QFontMetrics sfm(sf);
        p->drawText(QRect(x, y, w, sfm.height()), Qt::AlignLeft | Qt::AlignVCenter, speaker);
        y += sfm.height() + 2;
    }
    p->setFont(option.font);
    p->setPen(text);
    p->drawText(QRect(x, y, w, r.bottom() - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                index.data(Qt::DisplayRole).toString());
    p->restore();
}

bool TranscriptDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !timeRect(option.rect).contains(mouse->position().toPoint())) return false;
    emit timeClicked(index.row());
    return true;
}

}  // namespace quorilo::app
