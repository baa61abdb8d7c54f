/*
 * Builds three shortcut actions once and adds the same three to each attached window. The
 * constructor makes them through make, which parents them to this object; attach only lends them
 * to a window, since QWidget::addActions takes no ownership. A key press fires the action's
 * triggered signal and so the callback given at construction.
 */
#include "app/app_commands.h"

#include <QAction>
#include <QWidget>

namespace quorilo::app {

QString AppCommands::withKeys(const QString& text, const QKeySequence& keys) {
    return text + QLatin1Char('\t') + keys.toString(QKeySequence::NativeText);
}

AppCommands::AppCommands(std::function<void()> recordMic, std::function<void()> recordSystem,
                         std::function<void()> openSettings, QObject* parent)
    : QObject(parent),
      recordMic_(make(recordMicKeys(), std::move(recordMic))),
      recordSystem_(make(recordSystemKeys(), std::move(recordSystem))),
      openSettings_(make(settingsKeys(), std::move(openSettings))) {
    recordMic_->setObjectName("commandRecordMic");
    recordSystem_->setObjectName("commandRecordSystem");
    openSettings_->setObjectName("commandSettings");
}

QAction* AppCommands::make(const QKeySequence& keys, std::function<void()> run) {
    auto* action = new QAction(this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::ApplicationShortcut);
    // The callback moves into the connection and is called without a check, so it must not be
    // empty.
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

void AppCommands::attach(QWidget* window) {
    window->addActions({recordMic_, recordSystem_, openSettings_});
}

}  // namespace quorilo::app
