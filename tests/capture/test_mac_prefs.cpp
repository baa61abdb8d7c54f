// Capture settings over a real settings store, a real detector (fake process
// list, hand-driven timer) and a login item in a scratch folder.
#include <gtest/gtest.h>

#include "capture/fake_process_source.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "library/settings_store.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

namespace fs = std::filesystem;
using quorilo::test::ScratchDir;

// Runs the capture preferences against a real settings file in a scratch folder and a real meeting
// detector whose process list and timer the test controls. SetUp builds the store and the detector
// once; makePrefs can then be called repeatedly, so a second MacPrefs over the same store stands
// for a restarted program. The hooks count ended meetings and dock policy calls and collect toast
// texts in the fixture, while stored() looks at the file itself. SetUp does not start the
// detector, so a test that needs polls must first switch detection on.
class MacPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorilo::test::coreApp();
        store = std::make_unique<library::SettingsStore>(scratch / "settings.json");
        // The last argument is the pid the detector takes for its own and ignores. The process
        // listed in these tests has pid 50, so it is not filtered out.
        detector = std::make_unique<MeetingDetector>(source, std::make_unique<test::ManualTimer>(timer), 1);
        detector->onEnd = [this](const Meeting&) { ++ended; };
    }
    std::unique_ptr<MacPrefs> makePrefs() {
        auto prefs = std::make_unique<MacPrefs>(*store, *detector,
                                                LoginItem(scratch / "autostart", "quorilo", "/usr/bin/quorilo", {}));
        prefs->applyDockPolicy = [this] { ++dockPolicies; };
        prefs->toast = [this](const std::string& text) { toasts.push_back(text); };
        return prefs;
    }
    // What a fresh process would read from the file.
    std::optional<bool> stored(const char* key) {
        // A second store on the same path sees a value only once the setter has written it to
        // disk. A missing key gives an empty optional, which differs from a stored false.
        library::SettingsStore reread(scratch / "settings.json");
        return reread.boolean(key);
    }

    // The order matters: members are destroyed in reverse, so the detector goes before the source
    // and the timer state it was given.
    ScratchDir scratch;
    std::unique_ptr<library::SettingsStore> store;
    test::FakeProcessSource source;
    test::ManualTimer::State timer;
    std::unique_ptr<MeetingDetector> detector;
    int ended = 0;
    int dockPolicies = 0;
    std::vector<std::string> toasts;
};

TEST_F(MacPrefsTest, FreshStoreGivesTheDefaultsStoredValuesWin) {
    auto prefs = makePrefs();
    EXPECT_TRUE(prefs->detectMeetings());
    EXPECT_FALSE(prefs->autoRecord());
    EXPECT_TRUE(prefs->includeMic());
    EXPECT_TRUE(prefs->autoStop());
    EXPECT_TRUE(prefs->showInDock());
    EXPECT_FALSE(prefs->launchAtLogin());
    EXPECT_FALSE(detector->isWatching());  // made without starting detection
    EXPECT_FALSE(fs::exists(scratch / "settings.json"));  // reading writes nothing

    // Each value stored here is the opposite of its default, so a key that was ignored would show.
    // Auto-stop stays unset and must keep its default beside them.
    store->setBool(MacPrefs::kDetectMeetings, false);
    store->setString(MacPrefs::kAutoRecord, "YES");  // read as the store reads booleans
    store->setInteger(MacPrefs::kIncludeMic, 0);
    store->setBool(MacPrefs::kShowInDock, false);
    prefs = makePrefs();
    EXPECT_FALSE(prefs->detectMeetings());
    EXPECT_TRUE(prefs->autoRecord());
    EXPECT_FALSE(prefs->includeMic());
    EXPECT_TRUE(prefs->autoStop());
    EXPECT_FALSE(prefs->showInDock());
}

TEST_F(MacPrefsTest, EverySetterWritesThroughAndNotifiesOnlyOnChange) {
    auto prefs = makePrefs();
    struct Switch {
        const char* key;
        void (MacPrefs::*set)(bool);
        bool (MacPrefs::*get)() const;
        void (MacPrefs::*changed)();
    };
    // Launch at login has no row because it stores no key; its state is the autostart entry.
    const Switch switches[] = {
        {MacPrefs::kDetectMeetings, &MacPrefs::setDetectMeetings, &MacPrefs::detectMeetings,
         &MacPrefs::detectMeetingsChanged},
        {MacPrefs::kAutoRecord, &MacPrefs::setAutoRecord, &MacPrefs::autoRecord, &MacPrefs::autoRecordChanged},
        {MacPrefs::kIncludeMic, &MacPrefs::setIncludeMic, &MacPrefs::includeMic, &MacPrefs::includeMicChanged},
        {MacPrefs::kAutoStop, &MacPrefs::setAutoStop, &MacPrefs::autoStop, &MacPrefs::autoStopChanged},
        {MacPrefs::kShowInDock, &MacPrefs::setShowInDock, &MacPrefs::showInDock, &MacPrefs::showInDockChanged},
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.key);
        int changes = 0;
        std::optional<bool> storedWhenHeard;  // observers find the new value already stored
        auto c = QObject::connect(prefs.get(), s.changed, [&] {
            ++changes;
            storedWhenHeard = stored(s.key);
        });
        const bool initial = (prefs.get()->*s.get)();
        // This asks whether the key is absent, not whether its value is false: an optional holding
        // false still converts to true.
        EXPECT_FALSE(stored(s.key));

        (prefs.get()->*s.set)(initial);  // same value: written, not announced
        EXPECT_EQ(stored(s.key), initial);
        EXPECT_EQ(changes, 0);

        (prefs.get()->*s.set)(!initial);
        EXPECT_EQ((prefs.get()->*s.get)(), !initial);
        EXPECT_EQ(stored(s.key), !initial);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(storedWhenHeard, !initial);
        // The temporary object lives until the end of the whole expression, so the raw pointer
        // from get() is still valid when the getter runs.
        EXPECT_EQ((makePrefs().get()->*s.get)(), !initial);  // survives a restart
        // The slot holds references to variables of this loop pass, so it must be cut off before
        // they go out of scope.
        QObject::disconnect(c);
    }
}

TEST_F(MacPrefsTest, DetectionSwitchStartsAndStopsTheDetector) {
    auto prefs = makePrefs();
    source.list = {test::inputProcess(5, 50, "us.zoom.xos")};
    prefs->setDetectMeetings(true);  // its current value: still starts the detector
    EXPECT_TRUE(detector->isWatching());
    EXPECT_EQ(source.reads, 1);
    prefs->setDetectMeetings(true);  // already running: no second poll, one timer
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(timer.starts, 1);
    // Start made the first sighting, so this tick is the second and confirms the call.
    timer.tick();
    ASSERT_TRUE(detector->meeting());

    prefs->setDetectMeetings(false);  // stopping ends the call
    EXPECT_FALSE(detector->isWatching());
    EXPECT_FALSE(detector->meeting());
    EXPECT_EQ(ended, 1);
}

TEST_F(MacPrefsTest, DockSwitchReappliesThePolicyEveryTime) {
    auto prefs = makePrefs();
    prefs->setShowInDock(true);
    prefs->setShowInDock(true);
    prefs->setShowInDock(false);
    // True, true, false makes three calls although the value changes only once, from the default
    // true to false.
    EXPECT_EQ(dockPolicies, 3);
    prefs->setAutoRecord(true);
    EXPECT_EQ(dockPolicies, 3);
}

TEST_F(MacPrefsTest, LoginItemFollowsTheAutostartEntryAndToastsFailures) {
    auto prefs = makePrefs();
    prefs->setLaunchAtLogin(true);
    EXPECT_TRUE(prefs->launchAtLogin());
    EXPECT_TRUE(fs::exists(scratch / "autostart" / "quorilo.desktop"));
    prefs->setLaunchAtLogin(false);
    EXPECT_FALSE(prefs->launchAtLogin());
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(stored("launch_at_login"));  // nothing stored for it

    // A plain file stands where a parent folder is needed, so the autostart folder cannot be
    // created and switching on must fail.
    quorilo::test::writeFile(scratch / "blocked", "");
    MacPrefs blocked(*store, *detector, LoginItem(scratch / "blocked" / "autostart", "quorilo", "/usr/bin/quorilo", {}));
    blocked.toast = [this](const std::string& text) { toasts.push_back(text); };
    blocked.setLaunchAtLogin(true);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_NE(toasts[0].find("autostart"), std::string::npos);
    // The switch reads back the entry on disk, so a failed write leaves it off.
    EXPECT_FALSE(blocked.launchAtLogin());
}

}  // namespace
}  // namespace quorilo::capture
