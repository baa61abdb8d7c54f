#pragma once
// The open and save dialogs. Each blocks only the window it belongs to (none
// without a parent), so the tray's panel stays usable while one is open: a
// running recording can still be stopped there. The call returns when the
// user has answered; a dialog whose window went away meanwhile counts as
// cancelled.
//
// A dialog opens in the folder of the last file chosen in one during this run,
// at first in the user's Documents folder (home when there is none), never in
// the folder the program was started from.
#include <QString>
#include <QStringList>

class QWidget;

namespace quorilo::app::FileDialogs {

// Existing files (several); empty when cancelled.
QStringList openFiles(QWidget* parent, const QString& title, const QString& filter);
// A file to write, proposing the file name `proposed`; empty when cancelled.
QString saveFile(QWidget* parent, const QString& title, const QString& proposed);

// The folder the next dialog opens in.
QString startFolder();

}  // namespace quorilo::app::FileDialogs
