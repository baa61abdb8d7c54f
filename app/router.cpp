/*
 * Keeps the selection and the toast behind setters that compare, store and then emit, so a slot
 * reading back sees the new value. An export offer goes straight to one registered callback
 * instead.
 */
#include "app/router.h"

#include "library/installed.h"

namespace quorilo::app {

Router::Router(QObject* parent) : QObject(parent) {
    // A coarse timer may fire early by up to 5 %; the toast must stay its full time.
    toastTimer_.setTimerType(Qt::PreciseTimer);
    toastTimer_.setSingleShot(true);
    connect(&toastTimer_, &QTimer::timeout, this, [this] { setToastText(std::nullopt); });
}

Router& Router::shared() { return library::Installed<Router>::require("Router"); }

void Router::install(Router* instance) { library::Installed<Router>::install(instance); }

void Router::setSelected(std::optional<int64_t> noteId) {
    if (selected_ == noteId) return;
    selected_ = noteId;
    emit selectedChanged();
}

void Router::toast(const std::string& text) {
    setToastText(text);
    // Runs even when the text is unchanged and nothing is emitted: the same toast at 0 and 2000 ms
    // clears at 4500 ms.
    toastTimer_.start(kToastDuration);
}

void Router::answerExportOffers(QObject* window, ExportAnswer answer) {
    exportAnswerer_ = window;
    exportAnswer_ = std::move(answer);
}

void Router::offerExport(const std::filesystem::path& file) {
    // The QPointer turns null when the window is destroyed, so a callback left behind by it is not
    // called.
    if (exportAnswerer_) return exportAnswer_(file);
    qWarning("Quorilo: an export is ready at %s, with no window to offer it", file.c_str());
}

void Router::setToastText(std::optional<std::string> text) {
    if (toastText_ == text) return;
    toastText_ = std::move(text);
    emit toastTextChanged();
}

}  // namespace quorilo::app
