#pragma once
// The program's keyboard commands, each registered once for the whole
// application: Ctrl+Shift+R records the microphone, Ctrl+Shift+S the system
// audio, Ctrl+, opens the settings. Qt declares a key ambiguous, and fires
// nothing, when two visible windows each register it; one action added to
// every window is one registration that works from any of them.
#include <QKeySequence>
#include <QObject>

#include <functional>

class QAction;
class QWidget;

namespace quorilo::app {

class AppCommands : public QObject {
    Q_OBJECT
public:
    static QKeySequence recordMicKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R); }
    static QKeySequence recordSystemKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S); }
    static QKeySequence settingsKeys() { return QKeySequence(Qt::CTRL | Qt::Key_Comma); }
    // A menu item's text with its key shown in the menu's key column; the
    // item itself registers nothing.
    static QString withKeys(const QString& text, const QKeySequence& keys);

    AppCommands(std::function<void()> recordMic, std::function<void()> recordSystem, std::function<void()> openSettings,
                QObject* parent = nullptr);

    // The commands work while `window` (or any other window they were added to) is shown.
    void attach(QWidget* window);

    QAction* recordMic() const { return recordMic_; }
    QAction* recordSystem() const { return recordSystem_; }
    QAction* openSettings() const { return openSettings_; }

private:
    QAction* make(const QKeySequence& keys, std::function<void()> run);

    QAction* recordMic_;
    QAction* recordSystem_;
    QAction* openSettings_;
};

}  // namespace quorilo::app
