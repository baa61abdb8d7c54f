#pragma once
// Desktop notifications over org.freedesktop.Notifications on the session bus:
// the program's own request ids mapped onto the server's ids (a new notice with
// the same request id replaces the shown one), categories with their actions
// kept here because the protocol has none, and the user's answers (a tap on the
// notice or one of its actions) handed to one handler with the notice's user
// info. With no bus or no server everything stays silent.
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace quorilo::capture {

struct NotificationAction {
    QString id;
    QString title;
};

struct NotificationCategory {
    QString id;
    QList<NotificationAction> actions;
};

struct NotificationContent {
    QString title;
    QString body;  // plain text; escaped here when the server reads markup
    QString categoryId;
    QVariantMap userInfo;
};

struct NotificationResponse {
    QString requestId;
    QString actionId;  // an action's id, or NotificationCenter::kDefaultAction for a tap on the notice
    QVariantMap userInfo;
};

class NotificationCenter : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char* kDefaultAction = "default";
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    explicit NotificationCenter(QDBusConnection bus, QString appName = QStringLiteral("Quorilo"),
                                QObject* parent = nullptr);
    ~NotificationCenter() override;

    // The centre on the user's session bus.
    static NotificationCenter& shared();

    // Replaces every category registered before.
    void setCategories(const QList<NotificationCategory>& categories);
    void setResponseHandler(std::function<void(const NotificationResponse&)> handler);

    // Shows the notice at once, replacing a shown one with the same request id.
    void add(const QString& requestId, const NotificationContent& content);
    // Closes the shown notices with these request ids.
    void removeDelivered(const QStringList& requestIds);

private:
    enum class Capabilities { unknown, querying, known };
    struct Request {
        uint serverId = 0;     // the notice now shown for this request, 0 when none
        bool pending = false;  // a Notify call is on its way
        bool closeRequested = false;
        std::optional<NotificationContent> next;  // to show once the server can take it
        quint64 order = 0;                        // when it was last added, so waiting ones go out in turn
    };
    struct Shown {
        QString requestId;
        QVariantMap userInfo;
    };

    void pump(const QString& requestId);
    void send(const QString& requestId, const NotificationContent& content);
    void closeServerId(uint serverId);
    void queryCapabilities();
    void serverChanged(bool replacedAnother);
    bool fromServer() const;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection bus_;
    QString appName_;
    QString owner_;  // unique bus name of the running notification server
    std::function<void(const NotificationResponse&)> handler_;
    QMap<QString, NotificationCategory> categories_;
    QMap<QString, Request> requests_;
    QMap<uint, Shown> shown_;
    Capabilities capabilities_ = Capabilities::unknown;
    bool bodyMarkup_ = false;
    quint64 added_ = 0;
    quint64 generation_ = 0;  // bumped when the server changes; late replies of older ones are dropped
    std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace quorilo::capture
