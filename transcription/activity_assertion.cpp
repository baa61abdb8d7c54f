/*
 * Asks logind over the system D-Bus to block sleep and idle, and returns the lock as a token whose
 * last copy releases it. A missing bus, a failed call or an invalid descriptor gives null.
 */
#include "transcription/activity_assertion.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

namespace quorilo::transcription {

std::shared_ptr<void> LogindActivityAssertion::begin(const std::string& reason) {
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return nullptr;
    auto call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "Inhibit");
    call << QStringLiteral("sleep:idle") << QStringLiteral("Quorilo") << QString::fromStdString(reason)
         << QStringLiteral("block");
    // Blocks the calling thread for at most 2000 ms.
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 2000);
    if (!reply.isValid() || !reply.value().isValid()) return nullptr;
    // The inhibitor lasts as long as we hold our own copy of the descriptor.
    const int fd = ::dup(reply.value().fileDescriptor());
    if (fd < 0) return nullptr;
    // The descriptor sits in a heap int so the deleter can close it when the last copy goes.
    return std::shared_ptr<void>(new int(fd), [](void* p) {
        auto* held = static_cast<int*>(p);
        ::close(*held);
        delete held;
    });
}

}  // namespace quorilo::transcription
