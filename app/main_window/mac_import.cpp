#include "app/main_window/mac_import.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>

#include "app/main_window/file_dialogs.h"
#include "app/main_window/view_text.h"

namespace quorilo::app::MacImport {

void pick(const std::function<Files()>& choose, std::function<void(const Files&)> import) {
    Files files = choose();
    if (files.empty()) return;
    QTimer::singleShot(0, QCoreApplication::instance(), [import = std::move(import), files] { import(files); });
}

Files chooseMediaFiles(QWidget* parent) {
    // Audio, movies, MPEG-4 and QuickTime movies, by their extensions.
    static const char* kFilter =
        "Audio and video (*.m4a *.mp3 *.wav *.aac *.flac *.ogg *.oga *.opus *.aif *.aiff *.caf *.wma *.amr "
        "*.mp4 *.m4v *.mov *.qt *.mkv *.webm *.avi *.mpg *.mpeg *.3gp *.wmv)";
    if (parent) parent->activateWindow();
    QStringList chosen = FileDialogs::openFiles(parent, tr_("import_audio"), QString::fromLatin1(kFilter));
    Files out;
    for (const QString& f : chosen) out.emplace_back(f.toStdString());
    return out;
}

}  // namespace quorilo::app::MacImport
