/*
 * Starts AI tasks on one note and shows what they stored. A button or the question field leads to
 * run(), which marks the task as running, hands it to the shared task runner and returns; the
 * runner's callback then ends in finished(). The optional running_ and error_ hold the state, and
 * updateControls() derives what is enabled and visible from them, so it must follow each change to
 * either. Answers never come through the callback: reloadResults() reads them back from the
 * library and rebuilds the list.
 */
#include "app/main_window/ai_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/main_window/main_window_deps.h"
#include "app/main_window/view_text.h"
#include "app/router.h"
#include "library/library.h"
#include "library/localization.h"
#include "study/ai_task_runner.h"

namespace quorilo::app {

using library::L;
using study::AITask;

namespace {
// Room on both sides of a button's text, which the default style leaves tight.
void roomy(QPushButton* b) { b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 28); }
}  // namespace

const std::vector<AITask>& AIPane::detailTasks() {
    static const std::vector<AITask> tasks = {AITask::summary, AITask::action_items, AITask::study_guide, AITask::polish,
                                              AITask::qa};
    return tasks;
}

AIPane::AIPane(MainWindowDeps& deps, int64_t noteId, bool hasTranscript, QWidget* parent)
    : QWidget(parent), deps_(deps), noteId_(noteId), hasTranscript_(hasTranscript) {
    setObjectName("aiPane");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 10, 16, 10);
    outer->setSpacing(10);

    auto* tasks = new QHBoxLayout;
    for (AITask task : detailTasks()) {
        // The question task needs text to send, so it gets the field and the ask button built
        // further down instead of a plain button here.
        if (task == AITask::qa) continue;
        auto* b = new QPushButton(qs(study::label(task)), this);
        b->setObjectName(QString::fromStdString("ai_" + study::rawValue(task)));
        connect(b, &QPushButton::clicked, this, [this, task] { run(task); });
        roomy(b);
        tasks->addWidget(b);
        taskButtons_.emplace_back(task, b);
    }
    busy_ = new QProgressBar(this);
    // Equal minimum and maximum make Qt draw a moving bar without a percentage, since a run
    // reports no progress.
    busy_->setRange(0, 0);
    busy_->setMaximumWidth(60);
    busy_->setTextVisible(false);
    tasks->addWidget(busy_);
    tasks->addStretch();
    outer->addLayout(tasks);

    auto* questionRow = new QHBoxLayout;
    question_ = new QLineEdit(this);
    question_->setObjectName("aiQuestion");
    question_->setPlaceholderText(tr_("ai_question_hint"));
    connect(question_, &QLineEdit::returnPressed, this, [this] { run(AITask::qa); });
    // Typing changes whether the ask button may be used, so each edit goes through the same update
    // as a change of run state.
    connect(question_, &QLineEdit::textChanged, this, &AIPane::updateControls);
    ask_ = new QPushButton(tr_("ai_ask"), this);
    ask_->setObjectName("aiAsk");
    roomy(ask_);
    connect(ask_, &QPushButton::clicked, this, [this] { run(AITask::qa); });
    questionRow->addWidget(question_, 1);
    questionRow->addWidget(ask_);
    outer->addLayout(questionRow);

    needTranscript_ = redLine(tr_("ai_need_transcript"), this);
    needTranscript_->setObjectName("aiNeedTranscript");
    errorLine_ = redLine({}, this);
    errorLine_->setObjectName("aiError");
    outer->addWidget(needTranscript_);
    outer->addWidget(errorLine_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    results_ = new QWidget(scroll);
    resultsLayout_ = new QVBoxLayout(results_);
    resultsLayout_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(results_);
    outer->addWidget(scroll, 1);

    // The signal names no note here, so a change to another note's transcript also causes a
    // reload; that only reads this note's results again.
    connect(&deps_.library, &library::Library::transcriptVersionChanged, this, &AIPane::reloadResults);
    // These two calls stay last: they use widget and layout pointers that have no initial value
    // until the code above has set them.
    updateControls();
    reloadResults();
}

// Returns before the task is done. The pane shows the run as soon as updateControls() has read
// running_, and stays that way until finished() clears it.
void AIPane::run(AITask task) {
    // Dropping the old error first makes its red line vanish when the new run starts, not when it
    // ends.
    error_.reset();
    running_ = task;
    updateControls();
    std::optional<std::string> input;
    // The question is copied now, so edits made during the run don't alter what was asked. Other
    // tasks pass no input at all, which differs from passing an empty string.
    if (task == AITask::qa) input = question_->text().toStdString();
    // The callback may come after the pane has been deleted. QPointer turns null then, where a
    // captured this would dangle.
    QPointer<AIPane> self(this);
    deps_.aiTasks.start(deps_.ai, task, noteId_, input, [self, task](std::exception_ptr thrown) {
        std::optional<std::string> error;
        if (thrown) {
            try {
                // Rethrowing is the way to learn the type behind an exception_ptr. The first
                // matching handler wins, so the specific types must stay above std::exception, or
                // one derived from it would lose its own text.
                std::rethrow_exception(thrown);
            } catch (const study::AIService::Failure& f) {
                error = f.errorDescription();
            } catch (const study::AIService::StoreError&) {
                error = L::raw("unknown_error");
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = L::raw("unknown_error");
            }
        }
        if (self) self->finished(task, error);
    });
}

void AIPane::setHasTranscript(bool has) {
    if (hasTranscript_ == has) return;
    hasTranscript_ = has;
    updateControls();
}

// The single end of a run, failed or not. The order matters: the state is settled first, then the
// controls and the list are renewed, and runEnded goes out last, so a listener finds running()
// empty and the rows current.
void AIPane::finished(AITask task, std::optional<std::string> error) {
    if (error) {
        error_ = std::move(error);
    } else if (task == AITask::qa) {
        // Only a successful question is cleared; after a failure the text stays and can be sent
        // again. Clearing fires textChanged while running_ is still set, so that update leaves the
        // buttons disabled.
        question_->clear();
    }
    running_.reset();
    updateControls();
    reloadResults();
    emit runEnded();
}

void AIPane::updateControls() {
    // With a transcript and no run, the task buttons are enabled, while the ask button also waits
    // for text. During a summary run idle is false and all of them are disabled, whatever the
    // field holds.
    bool idle = !running_ && hasTranscript_;
    for (auto& [task, button] : taskButtons_) button->setEnabled(idle);
    ask_->setEnabled(idle && !question_->text().isEmpty());
    busy_->setVisible(running_.has_value());
    needTranscript_->setVisible(!hasTranscript_);
    errorLine_->setVisible(error_.has_value());
    errorLine_->setText(error_ ? qs(*error_) : QString());
}

void AIPane::reloadResults() {
    // Deleting a layout item doesn't delete its widget, so both go. The stretch at the end has no
    // widget, and deleting the null pointer it returns is harmless.
    while (QLayoutItem* item = resultsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    library::AIResults stored = deps_.library.aiResults(noteId_);
    // Set before the early return, so the count also drops to 0 when the empty state takes the
    // place of the rows.
    resultRows_ = static_cast<int>(stored.items.size());
    if (stored.items.empty()) {
        resultsLayout_->addWidget(emptyState(tr_("ai_results"), tr_("ai_empty"), results_));
        return;
    }
    for (const auto& item : stored.items) {
        auto* row = new QWidget(results_);
        row->setObjectName("aiResult");
        auto* v = new QVBoxLayout(row);
        v->setContentsMargins(0, 4, 0, 4);
        v->setSpacing(4);
        auto* header = new QHBoxLayout;
        // A stored name that matches no known task is shown as it stands, so its result still gets
        // a row.
        auto task = study::aiTaskFromRaw(item.task);
        auto* title = new QLabel(qs(task ? study::label(*task) : item.task), row);
        // The title can be a raw stored string, which QLabel would otherwise be free to interpret
        // as rich text.
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        header->addWidget(title);
        if (item.input && !item.input->empty()) {
            auto* input = secondaryLabel(QStringLiteral("— ") + qs(*item.input), row);
            input->setObjectName("aiResultInput");
            header->addWidget(input);
        }
        header->addStretch();
        auto* copy = new QPushButton(tr_("copy"), row);
        copy->setFlat(true);
        copy->setObjectName("aiResultCopy");
        // The button outlives the local list of results, so its handler needs a copy of the text
        // of its own.
        std::string text = item.text;
        connect(copy, &QPushButton::clicked, this, [this, text] {
            QApplication::clipboard()->setText(qs(text));
            deps_.router.toast(L::raw("copied"));
        });
        header->addWidget(copy);
        v->addLayout(header);
        auto* body = new QLabel(qs(item.text), row);
        body->setTextFormat(Qt::PlainText);  // a model's answer, never markup
        body->setObjectName("aiResultText");
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(body);
        resultsLayout_->addWidget(row);
    }
    // Takes up the spare height, so a few short results stay together at the top.
    resultsLayout_->addStretch();
}

}  // namespace quorilo::app
