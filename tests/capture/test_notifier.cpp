// The program's notices as a notification server receives them, and the
// answers that reach the application's handler.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <cstdlib>

#include "capture/notifier.h"
#include "library/localization.h"
#include "support/fake_notification_server.h"
#include "support/private_bus.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using library::L;
using quorilo::test::waitUntil;

// Drives Notifier's static functions against a fake server on a private bus and checks both
// directions. A call such as saved() or meeting() goes through the center to the server, where
// notice(i) reads it back; invoke() on the server then sends an answer that returns through the
// center to the handler given to setup(), which fills responses. The settings folder and language
// are set before the application object and any text lookup, so expected texts can be taken from
// the same tables. The center is passed explicitly to each call.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.address()) GTEST_SKIP() << "no dbus-daemon to start a private session bus";
        // The interface language comes from the settings: keep them out of the user's folder.
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("LANGUAGE", "en", 1);
        quorilo::test::coreApp();
        const QString address = QString::fromStdString(*bus.address());
        // This server reads markup, so the bodies the tests expect are escaped.
        server = std::make_unique<quorilo::test::FakeNotificationServer>(address, true);
        ASSERT_TRUE(server->registered());
        center = std::make_unique<NotificationCenter>(QDBusConnection::connectToBus(address, "notifier-client"));
        Notifier::setup([this](const NotificationResponse& r) { responses.push_back(r); }, *center);
    }
    void TearDown() override {
        center.reset();
        server.reset();
        QDBusConnection::disconnectFromBus("notifier-client");
    }
    // A copy: waiting for a later notice lets the server append, which moves the ones before.
    quorilo::test::FakeNotificationServer::Notice notice(int i) {
        // The index counts from zero, so notice(0) waits for one call and notice(2) for three. If
        // the wait runs out, EXPECT does not stop here and at() throws, which ends the test as a
        // failure.
        EXPECT_TRUE(waitUntil([&] { return server->notifyCalls() > i; }));
        return server->notices().at(static_cast<size_t>(i));
    }
    static QString q(const std::string& s) { return QString::fromStdString(s); }

    quorilo::test::ScratchDir config;
    quorilo::test::PrivateBus bus;
    std::unique_ptr<quorilo::test::FakeNotificationServer> server;
    std::unique_ptr<NotificationCenter> center;
    std::vector<NotificationResponse> responses;
};

// The two calls differ in both app name and family, so an answer shows which post its data came
// from.
const Meeting kZoom{"Zoom", "us.zoom", Date{std::chrono::seconds(1'700'000'000)}};
const Meeting kTeams{"Microsoft Teams", "com.microsoft.teams", Date{std::chrono::seconds(1'700'000'100)}};

TEST_F(NotifierTest, SavedNoticesCarryTheTitleAndAccumulate) {
    Notifier::saved(41, "Standup <Mon> & more", false, *center);
    Notifier::saved(42, "Review", true, *center);
    const auto plain = notice(0);
    EXPECT_EQ(plain.summary, q(L::raw("mac_saved")));
    EXPECT_NE(plain.summary, "mac_saved");  // the English table was found
    EXPECT_EQ(plain.body, "Standup &lt;Mon&gt; &amp; more");  // exactly the title, escaped for markup
    const auto queued = notice(1);
    // The expected text is built from the same table entry, so rewording the translation does not
    // break the test.
    EXPECT_EQ(queued.body, q(L::format("mac_saved_transcribing", {std::string("Review")})));
    // Notes 41 and 42 get request ids of their own, so the second notice stands beside the first
    // instead of replacing it.
    EXPECT_NE(queued.id, plain.id);
    EXPECT_TRUE(waitUntil([&] { return server->openCount() == 2; }));

    server->invoke(queued.id, "default");
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }));
    // The note's number appears twice: in the request id, which keeps notices apart, and as a
    // number in userInfo, which is what a handler can read.
    EXPECT_EQ(responses[0].requestId, "saved_42");
    EXPECT_EQ(responses[0].userInfo.value(Notifier::kNoteKey).toLongLong(), 42);
    EXPECT_FALSE(responses[0].userInfo.contains(Notifier::kFamilyKey));
}

TEST_F(NotifierTest, CallNoticesShareOneIdAndOfferRecord) {
    Notifier::meeting(kZoom, *center);
    const auto detected = notice(0);
    EXPECT_EQ(detected.summary, q(L::format("mac_call_detected", {std::string("Zoom")})));
    EXPECT_EQ(detected.body, q(L::raw("mac_call_detected_body")));
    EXPECT_EQ(detected.actions, (QStringList{"default", "", "record", q(L::raw("mac_record_call"))}));

    Notifier::autoStarted(kTeams, *center);  // replaces the call-detected notice
    const auto started = notice(1);
    EXPECT_EQ(started.id, detected.id);
    EXPECT_EQ(started.summary, q(L::format("mac_recording_call", {std::string("Microsoft Teams")})));
    // The replacement keeps the notice's id but not its buttons: the record pair is gone.
    EXPECT_EQ(started.actions, (QStringList{"default", ""}));

    Notifier::meeting(kTeams, *center);  // and the other way round
    const auto again = notice(2);
    EXPECT_EQ(again.id, detected.id);
    // Three posts under one request id leave a single open notice.
    EXPECT_EQ(server->openCount(), 1);

    server->invoke(again.id, "record");
    server->invoke(again.id, "default");
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 2; }));
    for (const auto& r : responses) {
        EXPECT_EQ(r.requestId, "meeting");
        // All three posts shared one server id, and the first was for Zoom. Both answers must
        // carry the data of the latest post, Teams.
        EXPECT_EQ(r.userInfo.value(Notifier::kFamilyKey).toString(), "com.microsoft.teams");
        EXPECT_EQ(r.userInfo.value(Notifier::kAppKey).toString(), "Microsoft Teams");
    }
    EXPECT_EQ(responses[0].actionId, Notifier::kRecordAction);
    EXPECT_EQ(responses[1].actionId, NotificationCenter::kDefaultAction);

    // Takes no meeting argument: the shared request id is enough to find the notice, whichever
    // call posted it last.
    Notifier::removeMeeting(*center);
    EXPECT_TRUE(waitUntil([&] { return server->openCount() == 0; }));
}

// SetUp has already called setup once, so the call here is the second on the same center.
TEST_F(NotifierTest, SetupTwiceKeepsTheSameCategoriesAndTheLatestHandler) {
    std::vector<NotificationResponse> second;
    Notifier::setup([&](const NotificationResponse& r) { second.push_back(r); }, *center);
    Notifier::meeting(kZoom, *center);
    const auto n = notice(0);
    // Registering the categories again must not add a second record button.
    EXPECT_EQ(n.actions, (QStringList{"default", "", "record", q(L::raw("mac_record_call"))}));
    server->invoke(n.id, "record");
    ASSERT_TRUE(waitUntil([&] { return second.size() == 1; }));
    // Once the new handler has the answer, an empty list here shows that the first handler was
    // replaced and not kept alongside.
    EXPECT_TRUE(responses.empty());
}

}  // namespace
}  // namespace quorilo::capture
