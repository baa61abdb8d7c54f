// Desktop notifications against a fake notification server on the test's session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>


#include "capture/notification_center.h"
#include "support/fake_notification_server.h"
#include "support/private_bus.h"
#include "support/qt_event_loop.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using quorilo::test::FakeNotificationServer;
using quorilo::test::spin;
using quorilo::test::waitUntil;

// Each test owns the notification service name, so each gets a bus of its own.
class NotificationTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here before anything uses the empty address, and the test body is
    // then not run. TearDown still runs, on pointers that are null, where reset() does nothing.
    void SetUp() override {
        if (!bus.address()) GTEST_SKIP() << "no dbus-daemon to start a private session bus";
        quorilo::test::coreApp();
    }
    // Dereferences the optional address, so it may be called only once SetUp has found one.
    QString testBus() const { return QString::fromStdString(*bus.address()); }
    // The client goes before the server it talks to. Dropping the named connection matters too:
    // connectToBus with a name still in use hands back the existing connection instead of opening
    // a new one. BodyIsEscapedOnlyForServersThatReadMarkup also calls this by hand, so it must
    // bear running twice.
    void TearDown() override {
        center.reset();
        server.reset();
        QDBusConnection::disconnectFromBus("notification-client");
    }

    // A failed ASSERT leaves only this helper, not the calling test.
    void startServer(bool bodyMarkup) {
        server = std::make_unique<FakeNotificationServer>(testBus(), bodyMarkup);
        ASSERT_TRUE(server->registered());
    }
    // Needs no server on the bus, and SilentWithoutServerOrBus relies on that. "meeting" carries
    // one button and "saved" none, which the action lists in the tests reflect. The handler writes
    // into the fixture, so responses gather in order of arrival.
    void makeCenter() {
        center = std::make_unique<NotificationCenter>(QDBusConnection::connectToBus(testBus(), "notification-client"));
        center->setCategories({{"meeting", {{"record", "Record"}}}, {"saved", {}}});
        center->setResponseHandler([this](const NotificationResponse& r) { responses.push_back(r); });
    }
    // The count is cumulative for the current server object: pass the total expected so far, not
    // the number of new calls. It starts again from zero with a new server.
    bool waitForCalls(int n) {
        return waitUntil([&] { return server->notifyCalls() >= n; });
    }

    // Declared first and so destroyed last, after the server and the client that are connected to
    // it.
    quorilo::test::PrivateBus bus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<NotificationCenter> center;
    std::vector<NotificationResponse> responses;
};

// The family stays "us.zoom" whatever the app is called; only the summary and the "app" entry
// follow the argument.
NotificationContent meetingNotice(const QString& app) {
    return {"Call in " + app, "Tap to record", "meeting", {{"family", "us.zoom"}, {"app", app}}};
}

TEST_F(NotificationTest, SameRequestIdReplacesOtherIdsAccumulate) {
    startServer(false);
    makeCenter();
    center->add("meeting", meetingNotice("Zoom"));
    ASSERT_TRUE(waitForCalls(1));
    // Copied out now, since later calls add to the list this refers into.
    const uint first = server->notices()[0].id;
    EXPECT_EQ(server->notices()[0].replacesId, 0u);
    EXPECT_EQ(server->notices()[0].appName, "Quorilo");

    center->add("meeting", {"Recording Zoom", "", "", {}});
    center->add("saved_1", {"Saved", "Note one", "saved", {{"note", qint64(1)}}});
    center->add("saved_2", {"Saved", "Note two", "saved", {{"note", qint64(2)}}});
    ASSERT_TRUE(waitForCalls(4));
    spin(100ms);
    // Four calls, one of which took the place of an earlier notice: 4 - 1 = 3 open.
    EXPECT_EQ(server->openCount(), 3);
    auto shown = server->shown(first);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->summary, "Recording Zoom");
    EXPECT_EQ(shown->replacesId, first);
}

TEST_F(NotificationTest, RapidPostsWithOneIdLeaveOnlyTheLatest) {
    startServer(false);
    makeCenter();
    for (int i = 0; i < 5; ++i) center->add("meeting", meetingNotice(QString("App %1").arg(i)));
    // One open notice is not enough to wait for, as that already holds after the first post; the
    // last summary must have arrived as well.
    ASSERT_TRUE(waitUntil([&] {
        return server->openCount() == 1 && server->notices().back().summary == "Call in App 4";
    }));
    // Gives a late or out-of-order call time to show up and spoil the result.
    spin(200ms);
    EXPECT_EQ(server->openCount(), 1);
    // An upper bound only: posts may be merged on the way, but none may be sent twice.
    EXPECT_LE(server->notifyCalls(), 5);
}

TEST_F(NotificationTest, ActionsAndTapsReachTheHandlerWithUserInfo) {
    startServer(false);
    makeCenter();
    center->add("meeting", meetingNotice("Zoom"));
    center->add("saved_42", {"Saved", "Weekly sync", "saved", {{"note", qint64(42)}}});
    center->add("meeting2", {"Recording", "", "unknown-category", {}});
    ASSERT_TRUE(waitForCalls(3));
    const auto meeting = server->notices()[0];
    const auto saved = server->notices()[1];
    // The list is flat pairs of key and label. The "default" pair with an empty label stands for a
    // tap on the notice itself; a category without buttons, or one never registered, leaves just
    // that pair.
    EXPECT_EQ(meeting.actions, (QStringList{"default", "", "record", "Record"}));
    EXPECT_EQ(saved.actions, (QStringList{"default", ""}));
    EXPECT_EQ(server->notices()[2].actions, (QStringList{"default", ""}));

    {
        // Another client on the bus cannot answer for the user.
        auto other = QDBusConnection::connectToBus(testBus(), "impostor");
        // Path, interface, signal name and notice id all match a genuine answer, so only the
        // sender's bus name can tell the two apart.
        auto fake = QDBusMessage::createSignal(FakeNotificationServer::kPath, FakeNotificationServer::kInterface,
                                               "ActionInvoked");
        fake << meeting.id << QString("record");
        ASSERT_TRUE(other.send(fake));
        spin(100ms);
        QDBusConnection::disconnectFromBus("impostor");
        EXPECT_TRUE(responses.empty());
    }
    server->invoke(meeting.id, "record");
    server->invoke(saved.id, "default");
    server->invoke(meeting.id + 1000, "default");  // not one of ours
    ASSERT_TRUE(waitUntil([&] { return responses.size() >= 2; }));
    // The wait above ends at two responses; this leaves time for the unknown id to produce a wrong
    // third.
    spin(100ms);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].requestId, "meeting");
    EXPECT_EQ(responses[0].actionId, "record");
    EXPECT_EQ(responses[0].userInfo.value("family").toString(), "us.zoom");
    EXPECT_EQ(responses[0].userInfo.value("app").toString(), "Zoom");
    EXPECT_EQ(responses[1].actionId, NotificationCenter::kDefaultAction);
    EXPECT_EQ(responses[1].userInfo.value("note").toLongLong(), 42);
}

TEST_F(NotificationTest, RemovedNoticeIsClosedAndTheNextIsNew) {
    startServer(false);
    makeCenter();
    center->add("meeting", meetingNotice("Zoom"));
    center->add("saved_1", {"Saved", "One", "saved", {}});
    ASSERT_TRUE(waitForCalls(2));
    const uint id = server->notices()[0].id;
    // An id that was never posted must cause no close call, hence the exact one-element list
    // below.
    center->removeDelivered({"meeting", "never-posted"});
    ASSERT_TRUE(waitUntil([&] { return !server->shown(id); }));
    EXPECT_EQ(server->closeCalls(), std::vector<uint>{id});
    EXPECT_EQ(server->openCount(), 1);  // the saved notice stays

    // Removed before the server even answered: it still ends up closed.
    center->add("meeting", meetingNotice("Teams"));
    // No event loop has run since add, so the server's id for this notice is not known yet and the
    // close can only follow the reply.
    center->removeDelivered({"meeting"});
    ASSERT_TRUE(waitUntil([&] { return server->closeCalls().size() == 2; }));
    spin(100ms);
    EXPECT_EQ(server->openCount(), 1);
    // Index 2 is the third call overall: Zoom, "One", then Teams.
    EXPECT_NE(server->notices()[2].id, id);
    EXPECT_EQ(server->notices()[2].replacesId, 0u);

    // A notice the user dismissed is not "replaced": the next one is new.
    center->add("saved_1", {"Saved", "One again", "saved", {}});
    ASSERT_TRUE(waitForCalls(4));
    const uint saved = server->notices()[3].id;
    server->dismiss(saved);
    // The center learns of the dismissal through the event loop; without this turn the next add
    // could still name the old id.
    spin(100ms);
    center->add("saved_1", {"Saved", "One more", "saved", {}});
    ASSERT_TRUE(waitForCalls(5));
    EXPECT_EQ(server->notices()[4].replacesId, 0u);
}

TEST_F(NotificationTest, RestartedServerGetsFreshNotices) {
    startServer(false);
    makeCenter();
    center->add("meeting", meetingNotice("Zoom"));
    ASSERT_TRUE(waitForCalls(1));
    server.reset();  // the desktop's notification daemon restarts, now reading markup
    // Lets the center notice that the service name has lost its owner before a new one takes it.
    spin(100ms);
    startServer(true);
    center->add("meeting", {"Recording Zoom", "a & b", "", {}});
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(server->notices()[0].replacesId, 0u);  // the old id meant nothing to it
    // The first server did not read markup and this one does, so the escaped ampersand shows that
    // the ability is not remembered across a restart.
    EXPECT_EQ(server->notices()[0].body, "a &amp; b");
    server->invoke(server->notices()[0].id, "default");
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }));
}

TEST_F(NotificationTest, BodyIsEscapedOnlyForServersThatReadMarkup) {
    const QString body = "Q&A <b>notes</b> \"1\"";
    for (bool markup : {true, false}) {
        SCOPED_TRACE(markup);
        startServer(markup);
        makeCenter();
        center->add("saved_7", {"Saved", body, "saved", {}});
        ASSERT_TRUE(waitForCalls(1));
        EXPECT_EQ(server->notices()[0].body,
                  markup ? "Q&amp;A &lt;b&gt;notes&lt;/b&gt; &quot;1&quot;" : body);
        EXPECT_EQ(server->notices()[0].summary, "Saved");
        // Frees the service name and the client connection, so that the second round can register
        // a server with the other markup setting.
        TearDown();
    }
}

TEST_F(NotificationTest, SilentWithoutServerOrBus) {
    makeCenter();  // the bus has no notification server
    center->add("meeting", meetingNotice("Zoom"));
    center->removeDelivered({"meeting"});
    center->add("saved_1", {"Saved", "One", "saved", {}});
    spin(300ms);

    // A server that appears later gets the next notice.
    startServer(false);
    center->add("saved_2", {"Saved", "Two", "saved", {}});
    ASSERT_TRUE(waitForCalls(1));
    // The first notice this server gets is "Two": what was posted while no server was there is
    // dropped, not kept and replayed.
    EXPECT_EQ(server->notices()[0].body, "Two");
    server->invoke(server->notices()[0].id, "default");  // its answers arrive too
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }));
    EXPECT_EQ(responses[0].requestId, "saved_2");

    // Nothing listens on this path, so the connection is never made. There is nothing to check
    // afterwards; the calls only have to return without a crash.
    NotificationCenter offline(QDBusConnection::connectToBus("unix:path=/nonexistent/quorilo-bus", "offline"));
    offline.add("meeting", meetingNotice("Zoom"));
    offline.removeDelivered({"meeting"});
    spin(50ms);
    QDBusConnection::disconnectFromBus("offline");
}

}  // namespace
}  // namespace quorilo::capture
