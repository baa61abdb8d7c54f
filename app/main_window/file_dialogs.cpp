#include "app/main_window/file_dialogs.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace quorilo::app::FileDialogs {

namespace {

// The folder of the last file chosen in a dialog of this run; empty before.
QString& lastFolder() {
    static QString folder;
    return folder;
}

// Shows the dialog and waits for its answer. Not exec(): that makes any
// dialog modal to the whole application, the tray icon and panel included.
QStringList run(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::NonModal);
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    loop.exec(QEventLoop::DialogExec);
    if (!guard) return {};
    const QStringList chosen = dialog->result() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    delete dialog;
    if (!chosen.isEmpty()) lastFolder() = QFileInfo(chosen.first()).absolutePath();
    return chosen;
}

}  // namespace

QString startFolder() {
    if (!lastFolder().isEmpty() && QDir(lastFolder()).exists()) return lastFolder();
    // The user's Documents folder as the desktop names it (XDG user dirs).
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

QStringList openFiles(QWidget* parent, const QString& title, const QString& filter) {
    auto* dialog = new QFileDialog(parent, title, startFolder(), filter);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return run(dialog);
}

QString saveFile(QWidget* parent, const QString& title, const QString& proposed) {
    auto* dialog = new QFileDialog(parent, title, QDir(startFolder()).filePath(proposed));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QStringList chosen = run(dialog);
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace quorilo::app::FileDialogs
