#pragma once
// What a launch tells the user before the program is built: that it waits for
// the instance that holds the library (a notice, closed once the window shows),
// or that it cannot start. In the interface language of the settings, which are
// only read here: the quitting instance may still write them, and the store
// that the program builds afterwards must load what it wrote.
#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <memory>

#include "app/single_instance.h"
#include "capture/notification_center.h"
#include "library/localization.h"

namespace quorilo::app {

class LaunchNotice {
public:
    static constexpr const char* kRequestId = "launch";

    // `settings`: the settings file whose language the texts follow.
    explicit LaunchNotice(std::filesystem::path settings, QDBusConnection bus = QDBusConnection::sessionBus());

    // The notice that this launch waits for the instance that holds the library.
    void waiting(SingleInstance::Wait why);
    // The wait is over: the notice goes.
    void done();

    // The program cannot start (no lock can be had, or the instance that holds
    // it does not answer): the waiting notice goes, a line on stderr and a dialog say why.
    void cannotStart(SingleInstance::Claim why, const QString& problem);

private:
    QString text(const char* key) const;

    library::Localizer texts_;
    QDBusConnection bus_;
    std::unique_ptr<capture::NotificationCenter> center_;  // made when there is something to say
};

}  // namespace quorilo::app
