#include "app/main_window/file_dialogs.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace quorilo::app::FileDialogs {

namespace {

// Where the last file of one kind was chosen in this run; empty before.
QString& importFolder() {
    static QString folder;
    return folder;
}
QString& exportFolder() {
    static QString folder;
    return folder;
}

QString startFolder(const QString& last) {
    if (!last.isEmpty() && QDir(last).exists()) return last;
    return documentsFolder();
}

// Shows the dialog and waits for its answer. Not exec(): that makes any
// dialog modal to the whole application, the tray icon and panel included.
QStringList run(QFileDialog* dialog, QString& lastFolder) {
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
    if (!chosen.isEmpty()) lastFolder = QFileInfo(chosen.first()).absolutePath();
    return chosen;
}

}  // namespace

QString documentsFolder() {
    const QString home = QDir::cleanPath(QDir::homePath());
    // The user-dirs file may say anything: a value that is neither $HOME/...
    // nor an absolute path in the home folder is not a user folder.
    const QString documents = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    const bool inHome = QDir::isAbsolutePath(documents) &&
                        (documents == home || documents.startsWith(home + QLatin1Char('/')));
    if (inHome && QDir(documents).exists()) return documents;
    return home;
}

QStringList openFiles(QWidget* parent, const QString& title, const QString& filter) {
    auto* dialog = new QFileDialog(parent, title, startFolder(importFolder()), filter);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return run(dialog, importFolder());
}

QString saveFile(QWidget* parent, const QString& title, const QString& proposed) {
    auto* dialog = new QFileDialog(parent, title, QDir(startFolder(exportFolder())).filePath(proposed));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QStringList chosen = run(dialog, exportFolder());
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace quorilo::app::FileDialogs
