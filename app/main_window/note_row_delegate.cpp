/*
 * Draws the sidebar's rows by hand. paint() passes import rows on to paintImport() and draws a
 * note straight from the library object the model points to. sizeHint() and both painters build on
 * the same padding, gap and fonts, so a change to one of these measures has to hold for all three.
 * The style paints only the panel behind a note; the text, glyphs and progress bar are placed from
 * the row's rectangle downward.
 */
#include "app/main_window/note_row_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QTextLayout>

#include "app/main_window/colors.h"
#include "app/main_window/note_list_model.h"
#include "library/fmt.h"
#include "library/localization.h"

namespace quorilo::app {

using library::TranscriptStatus;

namespace {
// The painters add 4 more at the left and right, so a row 240 wide leaves 240 - 2 * 10 = 220 for
// text.
constexpr int kPad = 6;
constexpr int kLineGap = 3;

QFont titleFont(const QFont& base) {
    QFont f = base;
    f.setBold(true);
    return f;
}
// Scales the point size, so the base has to be a font sized in points: 10 points give 8.5.
QFont captionFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

// At most `lines` lines of text wrapped to the width, the last one elided.
void drawWrapped(QPainter* p, const QString& text, const QRect& box, int lines) {
    // Measures with the painter's current font, so the caller has to set that font first.
    QFontMetrics fm(p->font());
    QTextLayout layout(text, p->font());
    // The layout only finds where the lines break; the words are drawn one line at a time with
    // drawText.
    layout.beginLayout();
    int y = box.top();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // An invalid line means the text is used up, so a short text draws fewer lines than
        // allowed.
        if (!line.isValid()) break;
        // The width has to be set before the line's start and length are read: setting it is what
        // fills the line with text.
        line.setLineWidth(box.width());
        QString part = text.mid(line.textStart(), line.textLength());
        // The last allowed line takes the whole remainder, not just its own part, so that eliding
        // has something to cut. With two lines breaking at 40 and 80 in a text of 100 characters,
        // 80 < 100 holds and everything from 40 on is elided to the width. simplified() turns line
        // breaks in that remainder into spaces.
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size())
            part = fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, box.width());
        p->drawText(QRect(box.left(), y, box.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, part.trimmed());
        y += fm.lineSpacing();
    }
    layout.endLayout();
}
}  // namespace

NoteRowDelegate::NoteRowDelegate(const NoteListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// Leaves the index unused, which is what keeps the rows equally high. With a title height of 16
// and a caption height and line spacing of 13, a row is 12 + 16 + 3 + 13 + 3 + 26 = 73 high.
QSize NoteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFontMetrics title(titleFont(option.font));
    QFontMetrics caption(captionFont(option.font));
    return QSize(240, 2 * kPad + title.height() + kLineGap + caption.height() + kLineGap + 2 * caption.lineSpacing());
}

void NoteRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Import rows have no note behind them, so they branch off before the note is looked up.
    if (index.data(NoteListModel::ImportingRole).toBool()) return paintImport(p, option, index);
    const library::Note* note = model_.noteAt(index.row());
    if (!note) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The title is painted below, so the style gets no text of its own to show.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, widget);

    // The view uses one painter for many rows; pen, brush and font must not leak into the next
    // one.
    p->save();
    bool selected = option.state & QStyle::State_Selected;
    QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(0.6f);
    QRect box = option.rect.adjusted(kPad + 4, kPad, -kPad - 4, -kPad);

    QFont tf = titleFont(option.font);
    QFontMetrics tfm(tf);
    QFont cf = captionFont(option.font);
    QFontMetrics cfm(cf);
    // Rows are all as high as one with a preview; a row without one centres its two lines.
    if (note->preview.empty()) box.translate(0, (kLineGap + 2 * cfm.lineSpacing()) / 2);
    p->setFont(tf);
    p->setPen(text);
    p->drawText(QRect(box.left(), box.top(), box.width(), tfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tfm.elidedText(QString::fromStdString(note->title), Qt::ElideRight, box.width()));

    int y = box.top() + tfm.height() + kLineGap;
    QRect meta(box.left(), y, box.width(), cfm.height());
    p->setFont(cf);
    p->setPen(secondary);
    QString line = QString::fromStdString(library::Fmt::dateMedium(note->createdAt)) + QStringLiteral("  ·  ") +
                   QString::fromStdString(library::Fmt::clock(note->durationMs));
    p->drawText(meta, Qt::AlignLeft | Qt::AlignVCenter, line);

    // The status glyph at the right end of the line.
    switch (note->status) {
        case TranscriptStatus::queued:
            p->drawText(meta, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u25F7"));
            break;
        case TranscriptStatus::running: {
            // Six high and starting three above the line's middle, so the bar sits centred beside
            // the date.
            QRect bar(meta.right() - 40, meta.center().y() - 3, 40, 6);
            p->setPen(Qt::NoPen);
            // An amber bar would vanish on the amber selection: there it takes the text's colour.
            QColor track = text;
            track.setAlpha(60);
            p->setBrush(selected ? track : secondary.lighter(150));
            p->drawRoundedRect(bar, 3, 3);
            p->setBrush(selected ? text : colors::amber());
            QRect done = bar;
            // Clamped, so the filled part stays inside the track: a progress of 0.25 fills 10 of
            // the 40, and 1.5 still fills 40.
            done.setWidth(static_cast<int>(bar.width() * std::clamp(note->progress, 0.0, 1.0)));
            p->drawRoundedRect(done, 3, 3);
            break;
        }
        case TranscriptStatus::failed:
            // Red reads poorly on the selection's colour; there the glyph takes the text's.
            p->setPen(selected ? text : QColor(220, 38, 38));
            p->drawText(meta, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u26A0"));
            break;
        case TranscriptStatus::none:
        case TranscriptStatus::done:
            break;
    }

    if (!note->preview.empty()) {
        // The status may have left the pen off or red, so the colour is set again. The caption
        // font is still in place, and drawWrapped() measures with it.
        p->setPen(secondary);
        drawWrapped(p, QString::fromStdString(note->preview),
                    QRect(box.left(), y + cfm.height() + kLineGap, box.width(), 2 * cfm.lineSpacing()), 2);
    }
    p->restore();
}

// A file being imported: its name, and "Importing…" where a note has its date.
void NoteRowDelegate::paintImport(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    // The row is disabled (never selectable), but reads like any other.
    QColor text = option.palette.color(QPalette::Active, QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(0.6f);
    QFont tf = titleFont(option.font);
    QFontMetrics tfm(tf);
    QFont cf = captionFont(option.font);
    QFontMetrics cfm(cf);
    QRect box = option.rect.adjusted(kPad + 4, kPad, -kPad - 4, -kPad);
    // The shift a note without a preview gets: with a caption line spacing of 13, (3 + 26) / 2 =
    // 14 down.
    box.translate(0, (kLineGap + 2 * cfm.lineSpacing()) / 2);
    p->setFont(tf);
    p->setPen(text);
    // Elided in the middle, so both the start of the file name and its extension stay readable.
    p->drawText(QRect(box.left(), box.top(), box.width(), tfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tfm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, box.width()));
    QRect meta(box.left(), box.top() + tfm.height() + kLineGap, box.width(), cfm.height());
    p->setFont(cf);
    p->setPen(secondary);
    p->drawText(meta, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(library::L::raw("mac_importing")));
    p->setPen(colors::amber());
    p->drawText(meta, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u25F7"));
    p->restore();
}

}  // namespace quorilo::app
