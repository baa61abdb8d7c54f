/*
 * Lists the library's live notes beside a detail text, with the router holding the selection. A
 * chosen row goes to the router, whose selectedChanged brings reload() back to refill both parts;
 * a library change takes the same path. The window keeps no selection of its own, so each refresh
 * reads the library and the router anew.
 */
#include "app/placeholder_windows.h"

#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/mac_app.h"
#include "app/router.h"
#include "library/fmt.h"
#include "library/library.h"
#include "library/localization.h"

namespace quorilo::app {

PlaceholderMainWindow::PlaceholderMainWindow(library::Library& library, Router& router, QWidget* parent)
    : QMainWindow(parent), library_(library), router_(router) {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* split = new QSplitter(central);
    list_ = new QListWidget(split);
    list_->setObjectName(QStringLiteral("noteList"));
    detail_ = new QLabel(split);
    detail_->setObjectName(QStringLiteral("noteDetail"));
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    // Index 1 is the detail label, as children join the splitter in the order they are built; it
    // takes the spare width.
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);
    toast_ = new QLabel(central);
    toast_->setObjectName(QStringLiteral("toast"));
    toast_->setAlignment(Qt::AlignCenter);
    toast_->setStyleSheet(QStringLiteral("background: #333; color: white; border-radius: 12px; padding: 8px 16px;"));
    layout->addWidget(toast_, 0, Qt::AlignHCenter);
    setCentralWidget(central);

    connect(&library_, &library::Library::notesChanged, this, &PlaceholderMainWindow::reload);
    connect(&router_, &Router::selectedChanged, this, &PlaceholderMainWindow::reload);
    connect(&router_, &Router::toastTextChanged, this, &PlaceholderMainWindow::showToast);
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The item is null when no row is current; the router then keeps its selection.
        if (item) router_.setSelected(item->data(Qt::UserRole).toLongLong());
    });
    // The connections report later changes only, so the present state is drawn once here.
    reload();
    showToast();
}

void PlaceholderMainWindow::reload() {
    // Without this, clearing and refilling the list could emit currentItemChanged and write
    // passing rows back to the router.
    const QSignalBlocker block(list_);
    list_->clear();
    const auto notes = library_.sorted(library_.live(), library::SortOrder::newest);
    for (const auto& note : notes) {
        auto* item = new QListWidgetItem(QString::fromStdString(note.title), list_);
        item->setData(Qt::UserRole, QVariant::fromValue<qint64>(note.id));
        // An empty selection equals no id, so then no row is made current here.
        if (router_.selected() == note.id) list_->setCurrentItem(item);
    }
    const auto selected = router_.selected() ? library_.note(*router_.selected()) : std::nullopt;
    detail_->setText(selected ? QString::fromStdString(selected->title + "\n" + library::Fmt::clock(selected->durationMs))
                              : QString::fromStdString(library::L::raw("mac_select_note")));
}

// A missing text hides the label and empties it; a present one is shown, even if it is an empty
// string.
void PlaceholderMainWindow::showToast() {
    const auto& text = router_.toastText();
    toast_->setVisible(text.has_value());
    toast_->setText(text ? QString::fromStdString(*text) : QString());
}

}  // namespace quorilo::app
