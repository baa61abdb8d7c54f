/*
 * Mirrors the runner's list of exports as a column of rows. Each underWayChanged signal leads to
 * refresh(), which takes a new list, matches the number of rows to it and refills them by
 * position. No row is tied to a particular export, so the widgets keep no state that the next
 * refresh would not overwrite. With an empty list the whole strip hides itself.
 */
#include "app/main_window/export_progress.h"

#include <QLabel>
#include <QResizeEvent>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/audio_export_runner.h"
#include "app/main_window/colors.h"
#include "app/main_window/view_text.h"
#include "library/localization.h"

namespace quorilo::app {

namespace {
// Steps of a full bar: QProgressBar takes whole numbers, so a fraction of 0.4567 becomes 456 of
// 1000.
constexpr int kScale = 1000;

// A title cut with an ellipsis at the sidebar's edge, as the list's rows are;
// the tooltip holds it whole.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Ignored keeps the text's width out of the layout; a long title would otherwise widen the
        // sidebar instead of being cut.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // Cuts from full_, not from the text on show, so a label that grows wider gets its lost
    // letters back.
    void fit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, width())); }
    QString full_;
};

// One export: its note's title, then what it does and a bar of how far it is.
QWidget* makeRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("exportRow");
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(4, 6, 4, 6);
    v->setSpacing(3);
    auto* title = new ElidedLabel(row);
    title->setObjectName("exportTitle");
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    auto* what = secondaryLabel({}, row);
    what->setObjectName("exportText");
    auto* bar = new QProgressBar(row);
    bar->setObjectName("exportBar");
    bar->setFormat(QStringLiteral("%p %"));
    QPalette accent = bar->palette();
    // Both groups are set so that the bar keeps its colour when the window loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) accent.setColor(group, QPalette::Highlight, colors::amber());
    bar->setPalette(accent);
    v->addWidget(title);
    v->addWidget(what);
    v->addWidget(bar);
    return row;
}
}  // namespace

ExportProgress::ExportProgress(AudioExportRunner& exports, QWidget* parent) : QWidget(parent), exports_(exports) {
    setObjectName("exportProgress");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(0);
    connect(&exports_, &AudioExportRunner::underWayChanged, this, &ExportProgress::refresh);
    // Picks up exports that were already running before this widget connected. It needs the layout
    // set above.
    refresh();
}

int ExportProgress::rows() const { return layout()->count(); }

void ExportProgress::refresh() {
    const auto list = exports_.underWay();
    auto* v = static_cast<QVBoxLayout*>(layout());
    // Surplus rows go from the end. When the first of three exports ends, the third row is deleted
    // and the other two are refilled with the remaining exports.
    while (v->count() > static_cast<int>(list.size())) {
        QLayoutItem* item = v->takeAt(v->count() - 1);
        delete item->widget();
        delete item;
    }
    while (v->count() < static_cast<int>(list.size())) v->addWidget(makeRow(this));
    for (size_t i = 0; i < list.size(); ++i) {
        QWidget* row = v->itemAt(static_cast<int>(i))->widget();
        const auto& e = list[i];
        // ElidedLabel has no Q_OBJECT, so it is looked up as a QLabel. The cast holds only as long
        // as makeRow() gives this name to an ElidedLabel.
        static_cast<ElidedLabel*>(row->findChild<QLabel*>("exportTitle"))->setFullText(qs(e.title));
        std::string format = e.format;
        std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
        row->findChild<QLabel*>("exportText")->setText(qs(library::L::format("mac_exporting_audio", {format})));
        auto* bar = row->findChild<QProgressBar*>("exportBar");
        // Without the note's length the bar only says that it runs.
        bar->setRange(0, e.fraction ? kScale : 0);
        bar->setTextVisible(e.fraction.has_value());
        // Without a fraction the range is 0 to 0 and a value would mean nothing.
        if (e.fraction) bar->setValue(static_cast<int>(*e.fraction * kScale));
    }
    setVisible(!list.empty());
}

}  // namespace quorilo::app
