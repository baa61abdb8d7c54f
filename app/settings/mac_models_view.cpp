/*
 * Shows the speech models in two lists, built-in and downloadable, and turns clicks and keys into
 * calls on the model manager. refresh() replaces the rows of both lists at construction and on
 * each tickChanged. The delegate's buttons and the keyboard both end in act(), which finds the
 * model again by its id. Removal first passes through a confirmation box, and download failures
 * become toasts.
 */
#include "app/settings/mac_models_view.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include "app/router.h"
#include "app/settings/cellular_download_alert.h"
#include "app/settings/form.h"
#include "app/settings/model_list.h"
#include "app/settings/model_row_delegate.h"
#include "library/localization.h"
#include "transcription/speech_models.h"

namespace quorilo::app {

using transcription::SpeechModels;

MacModelsView::MacModelsView(const SettingsContext& context, QWidget* parent)
    : QWidget(parent),
      c_(context),
      delegate_(new ModelRowDelegate(context, this)),
      builtInRows_(new ModelList(this)),
      downloadRows_(new ModelList(this)) {
    setObjectName("models");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* page = new QVBoxLayout(content);

    auto* hint = form::section(content);
    hint->layout()->addWidget(form::hint(c_.text("mac_models_hint"), hint));
    builtInSection_ = form::section(content, c_.text("ondevice_title"));
    builtInList_ = makeList(builtInRows_);
    builtInList_->setObjectName("builtInModels");
    builtInSection_->layout()->addWidget(builtInList_);
    auto* downloads = form::section(content, c_.text("whisper_title"));
    downloadList_ = makeList(downloadRows_);
    downloadList_->setObjectName("downloadableModels");
    downloads->layout()->addWidget(downloadList_);
    page->addWidget(hint);
    page->addWidget(builtInSection_);
    page->addWidget(downloads);
    page->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // Both lists share this delegate, so one connection covers the buttons of both.
    connect(delegate_, &ModelRowDelegate::triggered, this, &MacModelsView::act);
    connect(&c_.speechModels, &SpeechModels::tickChanged, this, &MacModelsView::refresh);
    // Only failures that happen from now on are toasted, not one already held.
    connect(&c_.speechModels, &SpeechModels::lastErrorChanged, this, &MacModelsView::downloadFailed);
    cellular_ = new CellularDownloadAlert(c_, this);
    refresh();
}

// The scroll bars are off because refresh() makes each list as tall as its rows and the
// surrounding area scrolls. The view does not take over the delegate, which stays a child of this
// pane.
QListView* MacModelsView::makeList(ModelList* model) {
    auto* list = new QListView(this);
    list->setModel(model);
    list->setItemDelegate(delegate_);
    // refresh() counts on equal heights too: it multiplies the first row's height by the number of
    // rows.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMouseTracking(true);
    // Lets eventFilter() see key presses before the list handles them.
    list->installEventFilter(this);
    return list;
}

void MacModelsView::refresh() {
    ModelRows rows = modelRows(c_);
    // Asked before the rows are moved out on the next line.
    builtInSection_->setVisible(!rows.builtIn.empty());
    builtInRows_->setRows(std::move(rows.builtIn));
    downloadRows_->setRows(std::move(rows.downloadable));
    // The lists grow with their rows; the pane scrolls as a whole.
    for (QListView* list : {builtInList_, downloadList_}) {
        // Four rows of 48 pixels in a 1-pixel frame give 4 * 48 + 2 = 194. With no rows the
        // product is 0 and only the frame's height remains.
        const int rowsHeight = list->model()->rowCount() * list->sizeHintForRow(0);
        list->setFixedHeight(std::max(rowsHeight, 0) + 2 * list->frameWidth());
        list->viewport()->update();
    }
}

QListView* MacModelsView::listOf(const std::string& modelId) const {
    if (builtInRows_->indexOf(modelId) >= 0) return builtInList_;
    if (downloadRows_->indexOf(modelId) >= 0) return downloadList_;
    return nullptr;
}

// The pointer leads into the list's current rows, which refresh() replaces, so it must not be kept
// across a refresh. Null when neither list has the model.
const ModelRow* MacModelsView::row(const std::string& modelId) const {
    for (const ModelList* rows : {builtInRows_, downloadRows_})
        if (int i = rows->indexOf(modelId); i >= 0) return &rows->row(i);
    return nullptr;
}

// Asks the delegate for its own button layout, so the result matches what it works with. The
// rectangle is in the coordinates of the list's viewport; there is none when the model is not
// listed or its row has no such button.
std::optional<QRect> MacModelsView::actionRect(const std::string& modelId, ModelAction action) const {
    QListView* list = listOf(modelId);
    const ModelRow* r = row(modelId);
    if (!list || !r) return std::nullopt;
    const auto* rows = static_cast<const ModelList*>(list->model());
    const QRect rect = list->visualRect(rows->index(rows->indexOf(modelId)));
    for (const auto& b : delegate_->geometry(*r, rect, list->font()).buttons)
        if (b.action == action) return b.rect;
    return std::nullopt;
}

QMessageBox* MacModelsView::removeConfirmation() const { return removeBox_; }

QMessageBox* MacModelsView::cellularConsent() const { return cellular_->dialog(); }

void MacModelsView::act(const QString& modelId, ModelAction action) {
    auto& manager = c_.speechModels.manager();
    const auto model = manager.catalog().model(modelId.toStdString());
    // An id the catalogue does not know is ignored.
    if (!model) return;
    switch (action) {
        case ModelAction::use:
            manager.setPreferredId(model->id());
            break;
        case ModelAction::download:
            c_.speechModels.install(*model, false);
            break;
        case ModelAction::cancel:
            manager.cancel(*model);
            break;
        case ModelAction::remove:
            // This only asks; the removal itself happens when the dialog finishes.
            confirmRemoval(*model);
            break;
    }
}

void MacModelsView::confirmRemoval(const stt::ModelDescriptor& model) {
    // One question at a time: a second request is dropped while the box is open, and toRemove_
    // keeps naming the first model.
    if (removeBox_) return;
    // Copied, because open() returns at once and the caller's model is gone before the user
    // answers.
    toRemove_ = model;
    auto* box = new QMessageBox(this);
    box->setObjectName("removeConfirmation");
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(c_.text("remove"));
    box->setText(c_.text("remove"));
    box->setInformativeText(QString::fromStdString(SpeechModels::alertTitle(toRemove_)));
    form::plainTexts(box);
    auto* remove = box->addButton(c_.text("remove"), QMessageBox::DestructiveRole);
    remove->setObjectName("remove");
    auto* cancel = box->addButton(c_.text("cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    // Return therefore cancels unless the user moves to the other button.
    box->setDefaultButton(cancel);
    // However the dialog goes away, the model no longer waits for removal.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        removeBox_ = nullptr;
        box->deleteLater();
        // Emptied before remove() runs, so whatever that sets off finds no removal pending.
        const auto model = std::exchange(toRemove_, std::nullopt);
        if (box->clickedButton() == remove && model) c_.speechModels.manager().remove(*model);
    });
    removeBox_ = box;
    box->open();
}

void MacModelsView::downloadFailed() {
    const auto& error = c_.speechModels.lastError();
    // The signal can also stand for an error that was cleared, which leaves nothing to show.
    if (!error) return;
    // The toast comes first, since clearError() drops the message it is built from.
    c_.router.toast(c_.localizer.raw("download_failed") + ": " + *error);
    // Cleared at once, so that the same failure again toasts again.
    c_.speechModels.clearError();
}

bool MacModelsView::eventFilter(QObject* watched, QEvent* event) {
    // A result of true consumes the key; false leaves it to the list, so the arrow keys still move
    // the current row.
    if (event->type() == QEvent::KeyPress && (watched == builtInList_ || watched == downloadList_))
        return keyPressed(static_cast<QListView*>(watched), static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

bool MacModelsView::keyPressed(QListView* list, QKeyEvent* event) {
    // From the keyboard: Return runs the row's first button, Delete its removal.
    const QModelIndex current = list->currentIndex();
    // No row is current in an empty list or before one has been chosen.
    if (!current.isValid()) return false;
    const ModelRow& r = static_cast<const ModelList*>(list->model())->row(current.row());
    // The id and the actions are copies: act() may lead to a refresh that replaces the rows r
    // refers to.
    const QString id = QString::fromStdString(r.model.id());
    const auto actions = r.actions();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Disabled actions are passed over: with a disabled download followed by an enabled
        // cancel, Return cancels. Removal is skipped here and left to the Delete key.
        for (const auto& [action, enabled] : actions)
            if (enabled && action != ModelAction::remove) {
                act(id, action);
                return true;
            }
        return false;
    }
    if (event->key() == Qt::Key_Delete) {
        for (const auto& [action, enabled] : actions)
            if (action == ModelAction::remove) {
                act(id, action);
                return true;
            }
    }
    return false;
}

}  // namespace quorilo::app
