/*
 * Builds a whole settings window for a test and gives the test the handles to steer what lies
 * behind it. The constructor wires the services from the bottom up, from store through
 * preferences, detector and speech models to the window, and the destructor takes them down in a
 * set order. Tests press buttons through the window and then end downloads by fulfilling the
 * promise of the installer's call. Files go to a scratch folder, while opened links and dock
 * changes are only recorded.
 */
#pragma once
// The settings window over real services (settings store, preferences,
// localisation tables, meeting detector, autostart entry in a scratch folder,
// model manager) with the test's own process list, timer, model installer and
// network, shown on the offscreen platform.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>

#include <future>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "../capture/fake_process_source.h"
#include "../stt/speech_model_fakes.h"
#include "app/router.h"
#include "app/settings/mac_models_view.h"
#include "app/settings/settings_window.h"
#include "main_window_fixture.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"
#include "transcription/speech_models.h"

// Texts in test messages and failed comparisons.
inline std::ostream& operator<<(std::ostream& os, const QString& text) { return os << text.toStdString(); }

namespace quorilo::test {

// Tests flip the flag at run time; the models ask through the shared pointer, so the fixture and
// they see the same value.
struct FakeNetworkCost : transcription::NetworkCost {
    bool expensive = false;
    bool isExpensive() const override { return expensive; }
};

// Whisper-like rows of every memory class; sizes in the names as the catalog writes them.
inline std::vector<stt::ModelDescriptor> testModelRows() {
    using Tier = stt::ModelDescriptor::Tier;
    using MC = stt::DeviceProfile::MemoryClass;
    // Takes the size before the name, unlike the descriptor, so that a row reads variant, size,
    // memory class, name. The rows get no value for the optional field after the size.
    auto row = [](std::string variant, int64_t size, MC memory, std::string name, Tier quality, Tier speed) {
        return stt::ModelDescriptor{"whispercml", std::move(variant), std::move(name), size, std::nullopt,
                                    quality,      speed,              memory,          ""};
    };
    return {
        row("tiny", 39, MC::low, "Whisper Tiny", Tier::tiny, Tier::best),
        row("medium", 500, MC::medium, "Whisper Medium (500 MB)", Tier::balanced, Tier::balanced),
        row("large", 947, MC::veryHigh, "Whisper Large (947 MB)", Tier::best, Tier::tiny),
    };
}

class SettingsFixture {
public:
    // memoryGB: the machine's memory; installed: variants already on the machine.
    explicit SettingsFixture(double memoryGB = 16, std::vector<std::string> installed = {}) {
        // Widgets need an application object, so this comes before anything else is built.
        app::testing::widgetApp();
        store = std::make_unique<library::SettingsStore>(scratch / "settings.json");
        prefs = std::make_unique<library::Prefs>(*store);
        // The language is asked from the preferences through a callback, so a change made in the
        // window reaches the localizer without building it anew.
        localizer = std::make_unique<library::Localizer>(std::filesystem::path(QUORILO_SOURCE_DIR) /
                                                             "resources/translations",
                                                         [this] { return prefs->language(); },
                                                         std::vector<std::string>{"en_US"});
        // The detector owns its timer, but the timer works on the fixture's state, which is how a
        // test can fire it by hand.
        detector = std::make_unique<capture::MeetingDetector>(
            processes, std::make_unique<capture::test::ManualTimer>(timer), 1);
        macPrefs = std::make_unique<capture::MacPrefs>(*store, *detector, loginItem());
        macPrefs->applyDockPolicy = [this] { ++dockPolicies; };
        macPrefs->toast = [this](const std::string& text) { router.toast(text); };

        // Done before the speech object exists, so that these models count as installed from its
        // first look on.
        for (const auto& v : installed) installer->markInstalled("whispercml/" + v);
        stt::DeviceProfile device;
        device.physicalMemoryGB = memoryGB;
        // The model choice is kept in memory and the model folder is in scratch, so no test sees
        // what another one chose.
        speech = std::make_unique<stt::OfflineSpeech>(
            std::vector<stt::OfflineSpeech::Backend>{{"whispercml", testModelRows(), installer}},
            "quorilo.stt.model", std::make_shared<stt::InMemoryKeyValueStore>(),
            stt::OfflineSpeech::Environment{device, platform, stt::ModelStore(scratch / "Models"), fakeMakers()});
        transcription::SpeechModels::Context c;
        c.wifiOnly = [this] { return prefs->wifiOnly(); };
        c.network = network;
        models = std::make_unique<transcription::SpeechModels>(*speech, [] { return std::vector<std::string>{}; },
                                                               std::move(c));
        // The window gets references to the services above, so all of them have to exist by now
        // and outlive it. The last callback notes a link's address instead of opening it.
        window = std::make_unique<app::SettingsWindow>(app::SettingsContext{
            *macPrefs, *detector, *prefs, *localizer, *models, router,
            [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); }});
        window->show();
    }
    ~SettingsFixture() {
        // The window goes first because it refers to everything else. The models go before the
        // speech object, which they hold by reference.
        window.reset();
        // Downloads the test left waiting end now, so that the manager can stop.
        for (const auto& call : calls) try {
                // A promise takes one value only and throws on a second. Calls that the test ended
                // itself land in the catch, and the loop goes on to the next.
                call->outcome.set_value(std::string("test over"));
            } catch (const std::future_error&) {
            }
        models.reset();
        speech.reset();
    }

    capture::LoginItem loginItem() const {
        // The autostart entry is written to the scratch folder, so switching it on leaves the
        // desktop of whoever runs the tests alone.
        return capture::LoginItem(scratch / "autostart", "quorilo", "/usr/bin/quorilo", {});
    }

    template <class T = QWidget>
    T* find(const char* name) const {
        T* found = window->findChild<T*>(name);
        // Throws instead of returning null, so a wrong name fails the test with that name rather
        // than with a crash.
        if (!found) throw std::runtime_error(std::string("no widget named ") + name);
        return found;
    }
    app::MacModelsView& modelsPane() const { return *find<app::MacModelsView>("models"); }
    stt::ModelDescriptor model(const std::string& variant) const {
        return *speech->catalog().model("whispercml/" + variant);
    }
    // Presses one of a model row's buttons with the mouse, as a user does.
    bool press(const std::string& modelId, app::ModelAction action) {
        // The tab is brought up first, since the button's place is only meaningful in a pane that
        // is laid out and shown.
        window->showTab(app::SettingsWindow::models);
        auto& pane = modelsPane();
        auto rect = pane.actionRect(modelId, action);
        // False means that the row does not offer this action now, which a test can check for as
        // well.
        if (!rect) return false;
        QTest::mouseClick(pane.listOf(modelId)->viewport(), Qt::LeftButton, {}, rect->center());
        return true;
    }
    // The installer's call for a model's download (waiting for it to start).
    std::shared_ptr<FakeInstaller::Call> call(const std::string& variant, size_t attempt = 0) {
        auto c = installer->call("whispercml/" + variant, attempt);
        // Remembered for the destructor, which ends what is still open. The same call may be
        // entered twice without harm, as a second outcome is caught there.
        calls.push_back(c);
        return c;
    }
    // Ends a download as the installer would.
    void end(const std::string& variant, std::optional<std::string> error = std::nullopt, size_t attempt = 0) {
        // No error means that the download succeeded. Each attempt can be ended once; a retry is
        // reached with attempt 1, as attempts count from 0.
        call(variant, attempt)->outcome.set_value(std::move(error));
    }
    // The row as the pane shows it now.
    const app::ModelRow& row(const std::string& variant) const {
        const auto* r = modelsPane().row("whispercml/" + variant);
        if (!r) throw std::runtime_error("no row for " + variant);
        return *r;
    }

    // Declared first so that the folder outlasts the store, the models and everything else that
    // keeps files in it.
    ScratchDir scratch;
    app::Router router;
    std::unique_ptr<library::SettingsStore> store;
    std::unique_ptr<library::Prefs> prefs;
    std::unique_ptr<library::Localizer> localizer;
    capture::test::FakeProcessSource processes;
    // Stands ahead of the detector, whose timer refers to it, and so outlives it.
    capture::test::ManualTimer::State timer;
    std::unique_ptr<capture::MeetingDetector> detector;
    std::unique_ptr<capture::MacPrefs> macPrefs;
    int dockPolicies = 0;
    // The three fakes are shared with the objects that use them, so a test can still change them
    // once the window is up.
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::shared_ptr<FakeNetworkCost> network = std::make_shared<FakeNetworkCost>();
    std::unique_ptr<stt::OfflineSpeech> speech;
    std::unique_ptr<transcription::SpeechModels> models;
    std::vector<std::string> opened;
    std::unique_ptr<app::SettingsWindow> window;

    std::vector<std::shared_ptr<FakeInstaller::Call>> calls;
};

}  // namespace quorilo::test
