/*
 * Calls from the bus arrive in handleMessage, which records them in notices_ and closeCalls_ and
 * sends the reply; the test reads those lists through the accessors and sends signals back with
 * invoke and dismiss. Entries are never removed: replacing or closing a notice only clears its
 * open flag, so the newest entry with an id tells the state of that id. Setup failures do not
 * throw, so a test has to check registered() before relying on the server.
 */
#pragma once
// A small org.freedesktop.Notifications server for tests, on its own connection
// to the test's session bus. It records every notice, answers like a real
// server (new ids, replaces_id kept for an open notice, NotificationClosed on
// close) and lets the test press a notice's actions.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorilo::test {

// As a virtual object it receives raw messages instead of having slots exported, so the XML in
// introspect and the branches of handleMessage are written by hand and have to agree.
class FakeNotificationServer : public QDBusVirtualObject {
public:
    struct Notice {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;  // key, label, key, label...
        bool open = true;
    };

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    // `address` is the bus to serve on; `bodyMarkup` whether it announces body markup.
    FakeNotificationServer(const QString& address, bool bodyMarkup, const QString& connectionName = "fake-notifications")
        : bus_(QDBusConnection::connectToBus(address, connectionName)), bodyMarkup_(bodyMarkup) {
        // The service name is claimed last, so a client that sees the name on the bus can already
        // reach the object behind it. Each step runs only if the one before it succeeded.
        registered_ = bus_.isConnected() && bus_.registerVirtualObject(kPath, this) && bus_.registerService(kService);
    }
    ~FakeNotificationServer() override {
        // The name is read first because disconnectFromBus takes the name, not the connection;
        // afterwards another server can use the same connection name.
        QString name = bus_.name();
        bus_.unregisterService(kService);
        bus_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(name);
    }

    bool registered() const { return registered_; }
    const std::vector<Notice>& notices() const { return notices_; }  // every Notify call, in order
    int notifyCalls() const { return static_cast<int>(notices_.size()); }
    std::vector<uint> closeCalls() const { return closeCalls_; }

    // The notice now shown under `id` (the latest Notify that got it), if still open.
    std::optional<Notice> shown(uint id) const {
        // Searched from the newest entry, since a replacement shares its id with the notice it
        // replaced. After Notify gives 1 and a second Notify replaces 1, the list holds 1 (closed)
        // and 1 (open), and the second one decides.
        for (auto it = notices_.rbegin(); it != notices_.rend(); ++it) {
            if (it->id == id) return it->open ? std::optional<Notice>(*it) : std::nullopt;
        }
        return std::nullopt;
    }
    // Counts ids, not entries: walking from the newest, the first entry met for an id decides and
    // older ones are skipped. Entries 1 (closed), 1 (open), 2 (closed) give 1.
    int openCount() const {
        std::vector<uint> seen;
        int open = 0;
        for (auto it = notices_.rbegin(); it != notices_.rend(); ++it) {
            if (std::find(seen.begin(), seen.end(), it->id) != seen.end()) continue;
            seen.push_back(it->id);
            if (it->open) ++open;
        }
        return open;
    }

    // What a server does when the user presses an action (or the notice, key "default").
    void invoke(uint id, const QString& key) {
        // The id and key are not compared with the recorded notices, and the notice stays open; a
        // test that wants it closed as well calls dismiss.
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
        signal << id << key;
        bus_.send(signal);
    }
    // In the notification specification reason 2 means dismissed by the user, and 3, used for
    // CloseNotification below, means closed by a call.
    void dismiss(uint id) { close(id, 2); }

    QString introspect(const QString&) const override {
        // Notify lists eight input arguments here, the number handleMessage requires before it
        // accepts the call.
        return R"(<interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface>)";
    }

    // Returning false leaves the message to Qt, which answers with an error; that is what an
    // unknown member or a wrong argument count gets.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        const QString member = message.member();
        if (member == "GetCapabilities") {
            QStringList caps{"actions", "body"};
            if (bodyMarkup_) caps << "body-markup";
            // Wrapped in one QVariant, the list goes out as a single string-array argument; the
            // QList<QVariant> in the next branch becomes four separate arguments.
            return connection.send(message.createReply(QVariant(caps)));
        }
        if (member == "GetServerInformation") {
            return connection.send(message.createReply(QList<QVariant>{"fake", "quorilo-tests", "1.0", "1.2"}));
        }
        if (member == "Notify" && args.size() == 8) {
            Notice notice;
            notice.appName = args[0].toString();
            notice.replacesId = args[1].toUInt();
            notice.summary = args[3].toString();
            notice.body = args[4].toString();
            notice.actions = args[5].toStringList();
            // An id is kept only while its notice is open. With 1 open, replacing 1 gives 1 again;
            // once 1 is closed, the same request gets a fresh id.
            if (notice.replacesId && shown(notice.replacesId)) {
                notice.id = notice.replacesId;
                // Older entries are closed before the new one is added, so at most one entry per
                // id is open. No NotificationClosed is sent for a replacement.
                for (auto& old : notices_)
                    if (old.id == notice.id) old.open = false;
            } else {
                notice.id = ++lastId_;
            }
            notices_.push_back(notice);
            // fromValue keeps the type uint, which D-Bus sends as "u", the type declared for the
            // returned id.
            return connection.send(message.createReply(QVariant::fromValue(notice.id)));
        }
        if (member == "CloseNotification" && args.size() == 1) {
            uint id = args[0].toUInt();
            // Recorded even when the id is unknown or already closed; close then sends no signal,
            // but the caller still gets its empty reply.
            closeCalls_.push_back(id);
            close(id, 3);
            return connection.send(message.createReply());
        }
        return false;
    }

private:
    void close(uint id, uint reason) {
        bool wasOpen = false;
        for (auto& notice : notices_) {
            if (notice.id == id && notice.open) {
                notice.open = false;
                wasOpen = true;
            }
        }
        // A second close of the same id stays silent, so each closing is signalled once.
        if (!wasOpen) return;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "NotificationClosed");
        signal << id << reason;
        bus_.send(signal);
    }

    QDBusConnection bus_;
    bool bodyMarkup_;
    bool registered_ = false;
    // Incremented before use, so the first id is 1 and 0 stays free to mean that nothing is
    // replaced.
    uint lastId_ = 0;
    std::vector<Notice> notices_;
    std::vector<uint> closeCalls_;
};

}  // namespace quorilo::test
