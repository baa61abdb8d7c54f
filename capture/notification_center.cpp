/*
 * Posts notices through asynchronous D-Bus calls and keeps, per request id, what the server shows
 * and what still waits. add() stores the content and pump() picks the next step: ask for
 * capabilities, close or send. The replies to the capability query and to Notify pump again, and
 * while a request is pending no second Notify goes out for it. shown_ leads from a server id back
 * to the request when a signal arrives. When a server goes away, generation_ moves on, so replies
 * to calls made before that are ignored.
 */
#include "capture/notification_center.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <algorithm>

namespace quorilo::capture {

NotificationCenter::NotificationCenter(QDBusConnection bus, QString appName, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), appName_(std::move(appName)) {
    if (!bus_.isConnected()) return;
    // Signals are taken from any sender and checked against the server's current
    // owner here: a match on the service name misses a server that starts later.
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onClosed(uint, uint)));
    // Watching starts before the owner is asked for below, so a change in between is not missed.
    watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kService), bus_,
                                                     QDBusServiceWatcher::WatchForOwnerChange);
    connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                owner_ = newOwner;
                // An empty old owner means a server has just appeared. Otherwise one was replaced
                // or simply left, and then newOwner is empty.
                serverChanged(!oldOwner.isEmpty());
            });
    // The watcher reports only changes, so a server already running has to be asked for. This call
    // waits for the bus to answer.
    if (auto* daemon = bus_.interface()) {
        QDBusReply<QString> owner = daemon->serviceOwner(QString::fromLatin1(kService));
        if (owner.isValid()) owner_ = owner.value();
    }
}

bool NotificationCenter::fromServer() const {
    // message() may be used only while a slot runs for a D-Bus message, hence the order of the
    // tests. Signals carry the sender's unique name, which is what owner_ holds.
    return calledFromDBus() && !owner_.isEmpty() && message().service() == owner_;
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared() {
    // Never deleted, and it belongs to the thread of the first call, whose event loop delivers the
    // signals and replies.
    static auto* center = new NotificationCenter(QDBusConnection::sessionBus());
    return *center;
}

void NotificationCenter::setCategories(const QList<NotificationCategory>& categories) {
    categories_.clear();
    // Of two categories with one id the later wins. Notices already sent keep the actions they
    // went out with.
    for (const auto& category : categories) categories_.insert(category.id, category);
}

void NotificationCenter::setResponseHandler(std::function<void(const NotificationResponse&)> handler) {
    handler_ = std::move(handler);
}

void NotificationCenter::add(const QString& requestId, const NotificationContent& content) {
    if (!bus_.isConnected()) return;
    Request& request = requests_[requestId];
    // Content still waiting is overwritten: of three adds made while the first is pending, the
    // first and the third are sent.
    request.next = content;
    // Takes back a removal made while a call was pending; the new content will replace that notice
    // instead.
    request.closeRequested = false;
    request.order = ++added_;
    pump(requestId);
}

void NotificationCenter::removeDelivered(const QStringList& requestIds) {
    for (const QString& id : requestIds) {
        auto it = requests_.find(id);
        if (it == requests_.end()) continue;
        // Content that was never sent is dropped as well, not only the shown notice.
        it->next.reset();
        if (it->pending) {
            it->closeRequested = true;  // closed as soon as its id is known
            continue;
        }
        if (it->serverId) closeServerId(it->serverId);
        requests_.erase(it);
    }
}

void NotificationCenter::pump(const QString& requestId) {
    auto it = requests_.find(requestId);
    // Nothing is lost by returning while a call is pending, because its reply pumps this request
    // again.
    if (it == requests_.end() || it->pending) return;
    if (capabilities_ != Capabilities::known) {
        queryCapabilities();  // every waiting request is pumped again when the answer comes
        return;
    }
    if (it->closeRequested) {
        if (it->serverId) closeServerId(it->serverId);
        requests_.erase(it);
        return;
    }
    if (!it->next) return;
    NotificationContent content = std::move(*it->next);
    // A moved-from optional still holds a value, so without the reset the next pump would send an
    // emptied notice.
    it->next.reset();
    send(requestId, content);
}

namespace {

// Goes over the source text once, so the ampersands it writes itself are not escaped again.
QString escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&') out += QStringLiteral("&amp;");
        else if (c == u'<') out += QStringLiteral("&lt;");
        else if (c == u'>') out += QStringLiteral("&gt;");
        else if (c == u'"') out += QStringLiteral("&quot;");
        else if (c == u'\'') out += QStringLiteral("&apos;");
        else out += c;
    }
    return out;
}

}  // namespace

void NotificationCenter::send(const QString& requestId, const NotificationContent& content) {
    Request& request = requests_[requestId];
    request.pending = true;

    // A tap on the notice is the "default" action; the category adds its own.
    QStringList actions{QString::fromLatin1(kDefaultAction), QString()};
    auto category = categories_.constFind(content.categoryId);
    if (!content.categoryId.isEmpty() && category != categories_.constEnd()) {
        // Keys and labels alternate in the list: a category with one action gives four strings,
        // the default pair included. An unknown category leaves just the default pair.
        for (const auto& action : category->actions) actions << action.id << action.title;
    }

    // A server id of 0 asks for a new notice, any other for replacing that one; the final -1
    // leaves the expiry to the server. Only the body can carry markup in this protocol, so the
    // title goes out unescaped.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << appName_ << request.serverId << QString() << content.title
         << (bodyMarkup_ ? escapeMarkup(content.body) : content.body) << actions << QVariantMap() << int(-1);

    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const quint64 generation = generation_;
    // Copied for the reply handler, since the content itself is gone by the time the reply
    // arrives.
    const QVariantMap userInfo = content.userInfo;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, requestId, generation, userInfo] {
                watcher->deleteLater();
                if (generation != generation_) return;
                auto it = requests_.find(requestId);
                if (it == requests_.end()) return;
                it->pending = false;
                QDBusPendingReply<uint> reply = *watcher;
                if (!reply.isError()) {
                    const uint id = reply.value();
                    // The server may answer a replacement with a different id: if 7 was shown and
                    // 9 comes back, 7 is forgotten so that its signals no longer match this
                    // request.
                    if (it->serverId && it->serverId != id) shown_.remove(it->serverId);
                    it->serverId = id;
                    shown_.insert(id, Shown{requestId, userInfo});
                } else if (!it->serverId && !it->next) {
                    requests_.erase(it);  // nothing shown and nothing waiting: forget it
                    return;
                }
                pump(requestId);
            });
}

void NotificationCenter::closeServerId(uint serverId) {
    // Forgotten before the call, so the closed signal that follows finds no entry and onClosed
    // ignores it.
    shown_.remove(serverId);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << serverId;
    bus_.asyncCall(call);
}

void NotificationCenter::queryCapabilities() {
    if (capabilities_ != Capabilities::unknown) return;
    capabilities_ = Capabilities::querying;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const quint64 generation = generation_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != generation_) return;
        QDBusPendingReply<QStringList> reply = *watcher;
        // Without an answer the notices go out as plain text (and are likely lost too).
        bodyMarkup_ = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        capabilities_ = Capabilities::known;
        // A copy of the keys, because pump() may erase requests during the loop. The map sorts by
        // id, so the order numbers restore the turn: "b" added first goes out before "a" added
        // second.
        QStringList waiting = requests_.keys();
        std::sort(waiting.begin(), waiting.end(), [this](const QString& a, const QString& b) {
            return requests_.value(a).order < requests_.value(b).order;
        });
        for (const QString& id : waiting) pump(id);
    });
}

// A new server may read markup differently; one that replaced another knows
// none of our ids.
void NotificationCenter::serverChanged(bool replacedAnother) {
    capabilities_ = Capabilities::unknown;
    if (!replacedAnother) {
        // Nothing was shown before, and calls already on their way reach the new server.
        if (!requests_.isEmpty()) queryCapabilities();
        return;
    }
    // Also reached when the server left without a successor. Replies still on their way now carry
    // an older generation and are ignored.
    ++generation_;
    shown_.clear();
    // Requests still waiting are sent afresh to the new server; shown ones are gone.
    for (auto it = requests_.begin(); it != requests_.end();) {
        it->pending = false;
        it->serverId = 0;
        // A notice whose Notify call was unanswered has no waiting content left, so it is dropped
        // like the shown ones.
        if (!it->next || it->closeRequested) it = requests_.erase(it);
        else ++it;
    }
    if (!requests_.isEmpty()) queryCapabilities();
}

void NotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    if (!fromServer()) return;
    auto it = shown_.constFind(id);
    if (it == shown_.constEnd()) return;
    // Copied out of shown_ first, as the handler may remove this very notice.
    NotificationResponse response{it->requestId, actionKey, it->userInfo};
    if (handler_) handler_(response);
}

void NotificationCenter::onClosed(uint id, uint /*reason*/) {
    if (!fromServer()) return;
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    auto request = requests_.find(it->requestId);
    if (request != requests_.end() && request->serverId == id) {
        request->serverId = 0;
        // A request with a call under way or content waiting must stay, or the reply would find
        // nothing to record its id in.
        if (!request->pending && !request->next) requests_.erase(request);
    }
    shown_.erase(it);
}

}  // namespace quorilo::capture
