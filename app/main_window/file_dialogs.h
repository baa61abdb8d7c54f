#pragma once
// The open and save dialogs. Each blocks only the window it belongs to (none
// without a parent), so the tray's panel stays usable while one is open: a
// running recording can still be stopped there. The call returns when the
// user has answered; a dialog whose window went away meanwhile counts as
// cancelled.
//
// Imports and exports each remember their own folder: a dialog opens where
// the last file of its kind was chosen during this run, at first in the
// user's Documents folder (home when there is none), never in the folder the
// program was started from.
#include <QString>
#include <QStringList>

class QWidget;

namespace quorilo::app::FileDialogs {

// Existing files (several) to import; empty when cancelled.
QStringList openFiles(QWidget* parent, const QString& title, const QString& filter);
// A file to export to, proposing the file name `proposed`; empty when cancelled.
QString saveFile(QWidget* parent, const QString& title, const QString& proposed);

// The user's Documents folder as the desktop names it, when it exists and
// lies in the home folder (the XDG rule for user folders); else home.
QString documentsFolder();

}  // namespace quorilo::app::FileDialogs
