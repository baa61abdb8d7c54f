/*
 * Builds the map in one pass over the widget tree and swaps it in as a whole, so a script polling
 * the file never reads a half-written list.
 */
#include "app/widget_map.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <QWidget>

namespace quorilo::app {

void writeWidgetMap(const QWidget* window) {
    const QByteArray folder = qgetenv("QUORILO_WIDGET_MAP");
    if (folder.isEmpty() || !window || window->objectName().isEmpty()) return;
    QSaveFile file(QDir(QString::fromLocal8Bit(folder)).filePath(window->objectName() + QStringLiteral(".txt")));
    if (!file.open(QIODevice::WriteOnly)) return;
    QTextStream out(&file);
    // A hidden window still commits an empty file, which replaces the positions from when it was
    // shown.
    if (window->isVisible()) {
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        out << window->objectName() << ' ' << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' '
            << frame.height() << '\n';
        // The search is recursive, so nested controls are listed too; names starting with qt_ are
        // Qt's own internals.
        for (const QWidget* child : window->findChildren<QWidget*>()) {
            if (child->objectName().isEmpty() || child->objectName().startsWith(QLatin1String("qt_")) ||
                !child->isVisible())
                continue;
            const QRect r(child->mapToGlobal(QPoint(0, 0)), child->size());
            out << child->objectName() << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
        }
    }
    // The stream buffers its text, which must reach the file before commit.
    out.flush();
    file.commit();
}

}  // namespace quorilo::app
