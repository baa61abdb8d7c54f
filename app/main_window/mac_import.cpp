/*
 * Asks for media files and passes them on once the asking is over. pick() takes the dialog as a
 * function, so its order of steps doesn't depend on which dialog is used; chooseMediaFiles() is
 * one such function, with mediaFilter() limiting what it lists.
 */
#include "app/main_window/mac_import.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QTimer>
#include <QWidget>

#include "app/main_window/file_dialogs.h"
#include "app/main_window/view_text.h"

namespace quorilo::app::MacImport {

void pick(const std::function<Files()>& choose, std::function<void(const Files&)> import) {
    Files files = choose();
    if (files.empty()) return;
    // A zero timer runs the import on a later turn of the event loop. The lambda owns copies of
    // the files and the function, since pick()'s locals are gone by then.
    QTimer::singleShot(0, QCoreApplication::instance(), [import = std::move(import), files] { import(files); });
}

QString mediaFilter() {
    // Every file name the desktop's media types claim for audio or video (so
    // .mka and .mkv alike), beside the names the importer has always taken.
    QStringList patterns = {"*.m4a", "*.mp3", "*.wav",  "*.aac", "*.flac", "*.ogg", "*.oga", "*.opus",
                            "*.aif", "*.aiff", "*.caf", "*.wma", "*.amr",  "*.mka", "*.mp4", "*.m4v",
                            "*.mov", "*.qt",  "*.mkv", "*.webm", "*.avi", "*.mpg", "*.mpeg", "*.3gp", "*.wmv"};
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        if (!type.name().startsWith(QLatin1String("audio/")) && !type.name().startsWith(QLatin1String("video/")))
            continue;
        // Spaces separate the patterns in a Qt name filter, so a glob containing one would fall
        // apart into two. Globs that aren't of the "*." form are left out too.
        for (const QString& glob : type.globPatterns())
            if (glob.startsWith(QLatin1String("*.")) && !glob.contains(QLatin1Char(' '))) patterns << glob.toLower();
    }
    // The fixed names and the desktop's types overlap: "*.mp3" may come from both, and several
    // types can share an ending.
    patterns.removeDuplicates();
    return QStringLiteral("Audio and video (%1)").arg(patterns.join(QLatin1Char(' ')));
}

Files chooseMediaFiles(QWidget* parent) {
    if (parent) parent->activateWindow();
    QStringList chosen = FileDialogs::openFiles(parent, tr_("import_audio"), mediaFilter());
    Files out;
    for (const QString& f : chosen) out.emplace_back(f.toStdString());
    return out;
}

}  // namespace quorilo::app::MacImport
