// The settings window's meetings, general and about panes: every control bound
// both ways to its service property, over real services.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/settings/about_settings.h"
#include "library/app_config.h"
#include "test_settings_fixture.h"
#include "transcription/languages.h"

using namespace quorilo;
using namespace quorilo::test;
using capture::MacPrefs;
using library::Prefs;

namespace {

// A switch's service property, read and written without the window.
struct SwitchCase {
    // Passed to the fixture's find to get the checkbox, and shown in the trace when a check fails.
    const char* name;
    std::function<bool(SettingsFixture&)> get;
    std::function<void(SettingsFixture&, bool)> set;
    const char* key;  // where it is stored
};

// Builds one row from a service accessor and two member pointers. The lambdas capture these
// pointers by value and look the service up in the fixture at each call, so a row holds no
// reference to a service. Service is deduced from all three arguments, so getter and setter must
// be declared in the class the accessor returns; an inherited member would not deduce.
template <class Service>
SwitchCase switchCase(const char* name, Service& (*of)(SettingsFixture&), bool (Service::*get)() const,
                      void (Service::*set)(bool), const char* key) {
    return {name, [of, get](SettingsFixture& f) { return (of(f).*get)(); },
            [of, set](SettingsFixture& f, bool v) { (of(f).*set)(v); }, key};
}

// A named function and not a lambda, because switchCase deduces Service from a plain function
// pointer.
MacPrefs& mac(SettingsFixture& f) { return *f.macPrefs; }
Prefs& prefs(SettingsFixture& f) { return *f.prefs; }

// Opens a second store on the settings file, so the answer is what has reached the disk and not
// what a live service holds in memory. An empty optional equals neither true nor false, so a
// missing value fails the comparison either way.
std::optional<bool> storedFlag(const SettingsFixture& f, const char* key) {
    return library::SettingsStore(f.scratch / "settings.json").boolean(key);
}

}  // namespace

TEST(SettingsWindow, EverySwitchWritesThroughAndFollowsOtherChanges) {
    SettingsFixture f;
    const SwitchCase cases[] = {
        switchCase("detectMeetings", mac, &MacPrefs::detectMeetings, &MacPrefs::setDetectMeetings,
                   MacPrefs::kDetectMeetings),
        switchCase("autoRecord", mac, &MacPrefs::autoRecord, &MacPrefs::setAutoRecord, MacPrefs::kAutoRecord),
        switchCase("autoStop", mac, &MacPrefs::autoStop, &MacPrefs::setAutoStop, MacPrefs::kAutoStop),
        switchCase("includeMic", mac, &MacPrefs::includeMic, &MacPrefs::setIncludeMic, MacPrefs::kIncludeMic),
        switchCase("showInDock", mac, &MacPrefs::showInDock, &MacPrefs::setShowInDock, MacPrefs::kShowInDock),
        switchCase("autoTranscribe", prefs, &Prefs::autoTranscribe, &Prefs::setAutoTranscribe,
                   Prefs::kAutoTranscribe),
        switchCase("liveTranscript", prefs, &Prefs::liveTranscript, &Prefs::setLiveTranscript,
                   Prefs::kLiveTranscript),
        switchCase("diarization", prefs, &Prefs::diarization, &Prefs::setDiarization, Prefs::kDiarization),
        switchCase("deleteAudioAfter", prefs, &Prefs::deleteAudioAfter, &Prefs::setDeleteAudioAfter,
                   Prefs::kDeleteAudioAfter),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = f.find<QCheckBox>(c.name);
        // A tab widget shows just its current page, so the page that holds the box is brought to
        // the front first; a box on another page would fail the visibility check below.
        for (int tab = 0; tab < f.window->tabs()->count(); ++tab)
            if (f.window->tabs()->widget(tab)->isAncestorOf(box)) f.window->tabs()->setCurrentIndex(tab);
        ASSERT_TRUE(box->isVisible());
        EXPECT_EQ(box->isChecked(), c.get(f)) << "shows the stored value";

        // Taken from the service, so the case works whichever way the switch starts: from true,
        // the click must give false and the setter brings back true.
        const bool before = c.get(f);
        // Near the left edge, where the indicator is: a checkbox reacts to clicks on its indicator
        // and label, and the middle of a stretched one may lie outside both.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ(c.get(f), !before) << "a click runs the setter";
        EXPECT_EQ(storedFlag(f, c.key), !before) << "and is written at once";

        // Also puts the switch back for the next row. Left off, detectMeetings would disable
        // autoRecord and autoStop, and their clicks would do nothing.
        c.set(f, before);  // changed elsewhere, e.g. from the tray panel
        EXPECT_EQ(box->isChecked(), before) << "shows at once";
        EXPECT_EQ(c.get(f), before) << "the echo does not write back";
    }
    // The click and the setter each change showInDock once, which makes two; more are accepted.
    EXPECT_GE(f.dockPolicies, 2) << "the dock switch re-applies the policy";
}

TEST(SettingsWindow, DetectionOffDisablesAutomaticSwitchesAndStopsTheDetector) {
    SettingsFixture f;
    // Switched on beforehand so that a checked box further down proves the value survived.
    // autoStop gets no such call: the test relies on it starting on.
    f.macPrefs->setAutoRecord(true);
    auto* detect = f.find<QCheckBox>("detectMeetings");
    auto* autoRecord = f.find<QCheckBox>("autoRecord");
    auto* autoStop = f.find<QCheckBox>("autoStop");
    auto* includeMic = f.find<QCheckBox>("includeMic");

    // Started by hand, so that a stopped detector after the click is the switch's doing. Detection
    // has to start switched on, since the first click must turn it off.
    f.detector->start();
    detect->click();
    EXPECT_FALSE(f.detector->isWatching());
    EXPECT_FALSE(autoRecord->isEnabled());
    EXPECT_FALSE(autoStop->isEnabled());
    EXPECT_TRUE(includeMic->isEnabled());
    EXPECT_TRUE(autoRecord->isChecked()) << "disabled switches keep showing their values";
    EXPECT_TRUE(autoStop->isChecked());

    detect->click();
    EXPECT_TRUE(f.detector->isWatching()) << "switching detection on starts the detector";
    EXPECT_TRUE(autoRecord->isEnabled());
    EXPECT_TRUE(autoStop->isEnabled());
}

TEST(SettingsWindow, DetectedCallLineFollowsTheDetector) {
    SettingsFixture f;
    auto* line = f.find<QLabel>("detectedCall");
    // Asks about the label and its parents below the window, so the answer does not depend on the
    // window itself being shown.
    EXPECT_FALSE(line->isVisibleTo(f.window.get()));
    f.detector->start();
    f.processes.list = {capture::test::inputProcess(7, 4242, "us.zoom.xos")};
    // Ticks by hand, at most twice, and stops once a meeting is reported. The assertion after it
    // must end the test on failure, because the lines below dereference the meeting.
    for (int i = 0; i < 2 && !f.detector->meeting(); ++i) f.timer.tick();
    ASSERT_TRUE(f.detector->meeting());
    EXPECT_TRUE(line->isVisibleTo(f.window.get()));
    EXPECT_TRUE(line->text().contains(QString::fromStdString(f.detector->meeting()->app))) << line->text();
    EXPECT_TRUE(line->text().contains("Call detected in")) << line->text();

    f.processes.list.clear();
    // The end of a call gets up to four ticks.
    for (int i = 0; i < 4 && f.detector->meeting(); ++i) f.timer.tick();
    EXPECT_FALSE(f.detector->meeting());
    EXPECT_FALSE(line->isVisibleTo(f.window.get()));
}

TEST(SettingsWindow, LoginItemSwitchEndsShowingTheAutostartEntry) {
    SettingsFixture f;
    auto* login = f.find<QCheckBox>("launchAtLogin");
    const auto entry = f.loginItem().file();
    EXPECT_FALSE(login->isChecked());

    login->click();
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(login->isChecked());
    EXPECT_NE(readFile(entry).find("Exec=/usr/bin/quorilo"), std::string::npos);
    login->click();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(login->isChecked());

    // A registration that fails: its description as a toast, the switch off.
    std::filesystem::remove_all(f.scratch / "autostart");
    // With a plain file in the directory's place, no entry can be created beneath it, so
    // registration has to fail.
    writeFile(f.scratch / "autostart", "a file where the folder should be");
    login->click();
    EXPECT_FALSE(login->isChecked());
    ASSERT_TRUE(f.router.toastText());
    EXPECT_FALSE(f.router.toastText()->empty());
    auto* toast = f.find<QLabel>("toast");
    EXPECT_TRUE(toast->isVisible()) << "the failure shows in the settings window itself";
    EXPECT_EQ(toast->text().toStdString(), *f.router.toastText());

    // Not watched: a change made outside shows in a newly made pane.
    std::filesystem::remove(f.scratch / "autostart");
    // Works again because the blocking file is gone. It goes through the fixture's login item and
    // not the checkbox, which therefore keeps its old state.
    f.loginItem().setEnabled(true);
    EXPECT_FALSE(login->isChecked());
    f.prefs->setLanguage("en");  // rebuilds the panes
    // The rebuild arrives through the event loop, and the box is looked up anew at each try
    // because the login pointer belongs to the replaced pane.
    ASSERT_TRUE(waitUntil([&] { return f.find<QCheckBox>("launchAtLogin")->isChecked(); }));
}

TEST(SettingsWindow, LanguagePickers) {
    SettingsFixture f;
    auto* ui = f.find<QComboBox>("interfaceLanguage");
    // The shipped tables are de and en: after "System default", sorted by code.
    ASSERT_EQ(ui->count(), 3);
    EXPECT_EQ(ui->itemText(0), "System default");
    EXPECT_EQ(ui->itemData(0).toString(), "");
    EXPECT_EQ(ui->itemText(1), "Deutsch");
    EXPECT_EQ(ui->itemText(2), "English");
    EXPECT_EQ(ui->currentIndex(), 0);

    auto* spoken = f.find<QComboBox>("transcriptionLanguage");
    // The automatic entry at index 0 plus 100 languages.
    ASSERT_EQ(spoken->count(), 101);
    EXPECT_EQ(spoken->itemData(0).toString(), "auto");
    EXPECT_EQ(spoken->itemText(0), "Detect automatically");
    EXPECT_EQ(spoken->itemText(spoken->findData("fr")), "French");
    EXPECT_EQ(spoken->currentIndex(), 0);

    // Chosen here: stored at once.
    spoken->setCurrentIndex(spoken->findData("fr"));
    // Setting the index from code does not emit activated, which Qt reserves for a user's choice,
    // so the test emits it itself.
    emit spoken->activated(spoken->currentIndex());
    EXPECT_EQ(f.prefs->defaultLanguage(), "fr");
    EXPECT_EQ(library::SettingsStore(f.scratch / "settings.json").string(Prefs::kDefaultLanguage), "fr");
    // Chosen elsewhere: shown at once; a value that is no entry stays stored and selects none.
    f.prefs->setDefaultLanguage("de");
    EXPECT_EQ(spoken->currentData().toString(), "de");
    f.prefs->setDefaultLanguage("tlh");
    // No entry carries this code, so the index becomes -1 and the picker is blank, while the
    // service keeps the value.
    EXPECT_EQ(spoken->currentIndex(), -1);
    EXPECT_EQ(f.prefs->defaultLanguage(), "tlh");

    // Moves away from the system default first; the picker started on it, so choosing it straight
    // away would change nothing.
    f.prefs->setLanguage("en");
    ASSERT_TRUE(waitUntil([&] { return f.find<QComboBox>("interfaceLanguage")->currentData() == "en"; }));
    // The earlier pointer belonged to the panes that were just replaced.
    ui = f.find<QComboBox>("interfaceLanguage");
    ui->setCurrentIndex(0);
    emit ui->activated(0);
    EXPECT_EQ(f.prefs->language(), "") << "system default stores the empty string";
}

TEST(SettingsWindow, ChoosingAnInterfaceLanguageRebuildsThePanesInIt) {
    SettingsFixture f;
    int announced = 0;
    QObject::connect(f.window.get(), &app::SettingsWindow::interfaceLanguageChanged, [&] { ++announced; });
    f.window->showTab(app::SettingsWindow::general);
    auto* ui = f.find<QComboBox>("interfaceLanguage");
    EXPECT_EQ(f.window->tabs()->tabText(0), "Meetings");

    // Chosen with the keyboard, as a user would: the picker that made the change
    // is replaced only after it has finished delivering it.
    ui->setFocus();
    // One step down from "System default" at index 0 lands on "Deutsch" at index 1, hence "de"
    // below.
    QTest::keyClick(ui, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return announced == 1; }));
    EXPECT_EQ(f.prefs->language(), "de");
    // Read after the change, so it is the German text. The check that it differs from "Meetings"
    // keeps the tab comparison from passing on a title that was not rebuilt.
    const std::string german = f.localizer->raw("mac_section_meetings");
    EXPECT_NE(german, "Meetings");
    EXPECT_EQ(f.window->tabs()->tabText(0).toStdString(), german);
    EXPECT_EQ(f.window->tabs()->currentIndex(), app::SettingsWindow::general) << "the shown tab stays";
    EXPECT_EQ(f.window->windowTitle().toStdString(), f.localizer->raw("st_settings"));
    EXPECT_EQ(f.find<QComboBox>("interfaceLanguage")->currentData().toString(), "de");
    // Language names are translated too, so the entry is found by its code and its text compared
    // with the German name for French.
    EXPECT_EQ(f.find<QComboBox>("transcriptionLanguage")->itemText(f.find<QComboBox>("transcriptionLanguage")->findData("fr")),
              QString::fromStdString(transcription::Languages::displayName("fr", "de")));
}

TEST(SettingsWindow, AboutPaneShowsTheVersionAndOpensEachLinkWithTheDesktop) {
    SettingsFixture f;
    f.window->showTab(app::SettingsWindow::about);
    const auto* version = f.find<QLabel>("version");
    // The build number follows in brackets: version 1.2 with build 34 would read "1.2 (34)".
    EXPECT_EQ(version->text().toStdString(),
              library::AppConfig::version() + " (" + std::to_string(library::AppConfig::build()) + ")");
    const struct {
        const char* button;
        std::string url;
    } links[] = {
        {"privacy_policy", library::AppConfig::privacyURL()},
        {"terms", library::AppConfig::termsURL()},
        {"contact_support", library::AppConfig::supportURL()},
    };
    // Counted before the clicks, so a dialog or browser window opened by the program would raise
    // the number.
    const auto windows = QApplication::topLevelWidgets().size();
    for (const auto& link : links) {
        // Emptied for each link, so comparing the whole list proves that one click opened exactly
        // one address, and the right one.
        f.opened.clear();
        QTest::mouseClick(f.find<QPushButton>(link.button), Qt::LeftButton);
        EXPECT_EQ(f.opened, std::vector<std::string>{link.url}) << link.button;
    }
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows) << "no window of the program opens";
    EXPECT_EQ(f.window->size(), QSize(app::SettingsWindow::kWidth, app::SettingsWindow::kHeight));
}
