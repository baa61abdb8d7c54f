/*
 * Shows a running transcription as it grows: confirmed text, then the still changing hypothesis in
 * gray, then a status line. Four signals of the transcriber lead to the one update(), which
 * rebuilds everything from its current state, so the order in which they arrive doesn't matter.
 * Scrolling is separate: update() compares extent() with the last value and moves to the end only
 * on a difference. Because the layout grows later than the text, followEnd_ carries that wish over
 * to the scroll bar's rangeChanged handler.
 */
#include "app/main_window/mac_live_transcript.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/main_window/colors.h"
#include "app/main_window/view_text.h"
#include "transcription/live_transcriber.h"

namespace quorilo::app {

using transcription::LiveTranscriber;

MacLiveTranscript::MacLiveTranscript(LiveTranscriber& live, QWidget* parent) : QWidget(parent), live_(live) {
    setObjectName("liveTranscript");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(5);
    auto* icon = new QLabel(QStringLiteral("\u275D"), this);
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(colors::amber().name()));
    auto* title = new QLabel(tr_("rt_transcript"), this);
    QFont caption = title->font();
    // Sizes are relative to the platform's font: from 10 points the caption becomes 8.5 and the
    // model name, scaled on its own, depends on the label's font.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(QFont::DemiBold);
    title->setFont(caption);
    model_ = secondaryLabel({}, this);
    model_->setObjectName("liveModel");
    QFont small = model_->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    model_->setFont(small);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(model_);
    v->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("liveScroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The card's tint shows through; the scroll bar keeps the platform's look.
    scroll_->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget(scroll_);
    inner->setAutoFillBackground(false);
    auto* iv = new QVBoxLayout(inner);
    iv->setContentsMargins(0, 0, 0, 0);
    iv->setSpacing(6);
    text_ = new QLabel(inner);
    text_->setObjectName("liveText");
    text_->setWordWrap(true);
    // Rich text is needed for the gray span, which is why update() must escape whatever it
    // inserts.
    text_->setTextFormat(Qt::RichText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusRow_ = new QWidget(inner);
    auto* sr = new QHBoxLayout(statusRow_);
    sr->setContentsMargins(0, 0, 0, 0);
    sr->setSpacing(6);
    spinner_ = new QProgressBar(statusRow_);
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(40, 8);
    spinner_->setTextVisible(false);
    status_ = secondaryLabel({}, statusRow_);
    status_->setObjectName("liveStatus");
    QFont plainCaption = caption;
    plainCaption.setWeight(QFont::Normal);
    status_->setFont(plainCaption);
    sr->addWidget(spinner_);
    sr->addWidget(status_);
    sr->addStretch();
    iv->addWidget(text_);
    iv->addWidget(statusRow_);
    iv->addStretch();
    scroll_->setWidget(inner);
    v->addWidget(scroll_, 1);
    // The new text grows the range only once the layout has run (after the
    // update that set it): the end is followed until the user scrolls by hand.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // If the bar stood at a maximum of 100 and the new lines raise it to 140, this moves it on to
    // 140. Without it the view would stop one update short of the end.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (followEnd_) bar->setValue(max);
    });
    // actionTriggered comes from the user's own scrolling and not from setValue(), so the code's
    // moves don't switch the following off.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { followEnd_ = false; });

    for (auto signal : {&LiveTranscriber::phaseChanged, &LiveTranscriber::segmentsChanged,
                        &LiveTranscriber::hypothesisChanged, &LiveTranscriber::modelNameChanged})
        connect(&live_, signal, this, &MacLiveTranscript::update);
    // Taken before the first update(), so text that is already there doesn't count as new;
    // showEvent() does the first scroll.
    extent_ = extent();
    update();
}

// A cheap measure of growth: three segments and the hypothesis "hello" give 8. The hypothesis is
// counted in code points, so a character that takes two UTF-16 units adds one.
size_t MacLiveTranscript::extent() const {
    return live_.segments().size() + static_cast<size_t>(QString::fromStdString(live_.hypothesis()).toUcs4().size());
}

void MacLiveTranscript::update() {
    const auto& name = live_.modelName();
    model_->setText(name ? qs(*name) : QString());
    model_->setVisible(name.has_value());

    std::string confirmed = live_.text();
    const std::string& hypothesis = live_.hypothesis();
    bool anyText = !live_.segments().empty() || !hypothesis.empty();
    QString html;
    if (anyText) {
        // Spoken text may contain "<" or "&", which the rich text label would read as markup.
        html = qs(confirmed).toHtmlEscaped();
        if (!confirmed.empty()) html += QLatin1Char(' ');
        if (!hypothesis.empty()) html += QStringLiteral("<span style=\"color: gray;\">%1</span>").arg(qs(hypothesis).toHtmlEscaped());
    }
    text_->setText(html);
    text_->setVisible(anyText);

    auto status = live_.statusText();
    statusRow_->setVisible(status.has_value());
    status_->setText(status ? qs(*status) : QString());
    // The spinner lies inside the status row, so it shows only if there is a status text as well.
    spinner_->setVisible(live_.phase() == LiveTranscriber::Phase::loading);

    // Compared after the labels are filled. A change of phase or model name alone leaves the
    // extent equal, and a user reading further up isn't moved.
    size_t now = extent();
    if (now != extent_) {
        extent_ = now;
        scrollToEnd();
    }
}

// Turns the following on again even after a scroll by hand, so that one holds only until the
// extent next changes. The maximum used here may still be the old one; the rangeChanged handler
// makes up the rest.
void MacLiveTranscript::scrollToEnd() {
    ++scrolls_;
    followEnd_ = true;
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Text may have arrived while the widget was hidden, so each showing starts at the end.
void MacLiveTranscript::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scrollToEnd();
}

// isVisibleTo(this) tells whether the label would show if this widget did, so these three answers
// hold even while the widget itself is hidden.
QString MacLiveTranscript::transcriptHtml() const { return text_->isVisibleTo(this) ? text_->text() : QString(); }
QString MacLiveTranscript::statusText() const { return statusRow_->isVisibleTo(this) ? status_->text() : QString(); }
bool MacLiveTranscript::spinnerShown() const { return spinner_->isVisibleTo(this) && statusRow_->isVisibleTo(this); }

}  // namespace quorilo::app
