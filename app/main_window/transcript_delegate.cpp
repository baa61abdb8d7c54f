/*
 * Lays out and paints transcript rows, and leaves a row's text to a read-only label while that row
 * is open for selection. setWidth() gives the width; sizeHint() measures a row for it when first
 * asked and keeps the height. paint() and updateEditorGeometry() both place the text with
 * textRect(), so the label lands exactly on the painted words. sizeHint() works out the text width
 * by its own sum, which has to stay in step with textRect().
 */
#include "app/main_window/transcript_delegate.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QKeyEvent>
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

bool TranscriptDelegate::setWidth(int width) {
    if (width == width_) return false;
    width_ = width;
    // Only a real change of width drops the heights, so repeated calls with the same width cost no
    // measuring.
    heights_.clear();
    return true;
}

// Takes the row's full inner height, not just the line the clock is drawn on.
QRect TranscriptDelegate::timeRect(const QRect& row) const {
    return QRect(row.left() + kHPad, row.top() + kVPad, kTimeWidth, row.height() - 2 * kVPad);
}

QRect TranscriptDelegate::textRect(const QRect& row, const QFont& font, const QModelIndex& index) const {
    int x = timeRect(row).right() + kGap;
    int y = row.top() + kVPad;
    if (!index.data(TranscriptModel::SpeakerRole).toString().isEmpty())
        y += QFontMetrics(speakerFont(font)).height() + 2;
    // QRect's right() is the last pixel inside, one less than left plus width. In a row 400 wide
    // starting at 0, the time ends at 65, the text starts at 75 and is 399 - 10 - 75 = 314 wide,
    // the same width sizeHint() wraps at.
    return QRect(x, y, row.right() - kHPad - x, row.bottom() - y);
}

QSize TranscriptDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto row = static_cast<size_t>(index.row());
    // Heights are kept by row number alone. Nothing here notices new texts or another font, so
    // forgetHeights() has to be called when these change.
    if (heights_.size() <= row) heights_.resize(static_cast<size_t>(index.model()->rowCount()), 0);
    // Zero can stand for "not measured yet" because a stored height includes the padding and is
    // never below 8.
    if (heights_[row] == 0) {
        // A width of 400 leaves 400 - 20 - 56 - 10 = 314 for the text; a very narrow view still
        // measures with 80.
        int textWidth = std::max(80, width_ - 2 * kHPad - kTimeWidth - kGap);
        QFontMetrics body(option.font);
        QString text = index.data(Qt::DisplayRole).toString();
        // The box is about a million high, so only the width limits the wrapping.
        int h = body.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, text).height();
        if (!index.data(TranscriptModel::SpeakerRole).toString().isEmpty())
            h += QFontMetrics(speakerFont(option.font)).height() + 2;
        // An empty text still gets at least the height of one body line.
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
    // With a body ascent of 12 and a caption ascent of 10, the clock moves down by 2.
    QRect time = timeRect(r);
    // On the first line's baseline, as the text beside it.
    int baselineShift = body.ascent() - cfm.ascent();
    QString clock = QString::fromStdString(library::Fmt::clock(index.data(TranscriptModel::StartMsRole).toLongLong()));
    p->drawText(QRect(time.left(), time.top() + baselineShift, time.width(), cfm.height()), Qt::AlignLeft | Qt::AlignTop,
                clock);

    const QRect textBox = textRect(r, option.font, index);
    QColor text = option.palette.color(QPalette::Text);
    QString speaker = index.data(TranscriptModel::SpeakerRole).toString();
    if (!speaker.isEmpty()) {
        QFont sf = speakerFont(option.font);
        QColor secondary = text;
        secondary.setAlphaF(0.6f);
        p->setFont(sf);
        p->setPen(secondary);
        QFontMetrics sfm(sf);
        // textBox already begins below the name, so the name is placed from the row's own top and
        // takes only its sides from the box.
        p->drawText(QRect(textBox.left(), r.top() + kVPad, textBox.width(), sfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    speaker);
    }
    // A row whose text is open for selection leaves the text to its label.
    auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The label has no background, so painting the text here as well would show it twice. Without
    // a view as the widget the text is painted.
    if (!view || !view->isPersistentEditorOpen(index)) {
        p->setFont(option.font);
        p->setPen(text);
        p->drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, index.data(Qt::DisplayRole).toString());
    }
    p->restore();
}

QWidget* TranscriptDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex&) const {
    // The parent handed in by the view owns the label.
    auto* label = new QLabel(parent);
    label->setObjectName("segmentText");
    label->setTextFormat(Qt::PlainText);  // transcript words are never markup
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The same font the row was measured and painted with; another would wrap differently and
    // shift the words.
    label->setFont(option.font);
    QPalette palette = label->palette();
    // A label draws with WindowText while the row is painted with Text, so the colour is carried
    // over.
    palette.setColor(QPalette::WindowText, option.palette.color(QPalette::Text));
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

void TranscriptDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* label = qobject_cast<QLabel*>(editor)) label->setText(index.data(Qt::DisplayRole).toString());
}

void TranscriptDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    editor->setGeometry(textRect(option.rect, option.font, index));
}

bool TranscriptDelegate::eventFilter(QObject*, QEvent* event) {
    // Space stays the window's play and pause key while the text has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Stopped here, the event never reaches the label, which could otherwise accept it and so
        // keep the key from the shortcut. Space with a modifier passes through.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) return true;
    }
    // Nothing to commit from a label: the base class's handling (losing the
    // focus closes the editor) would make the view drop the click that took it.
    return false;
}


}  // namespace quorilo::app
