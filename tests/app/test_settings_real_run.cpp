// The settings window on a real X server, driven by real input events (xdotool):
// a random-weight Whisper model downloaded from a hub on 127.0.0.1 with its
// progress shown, chosen, and used to transcribe an imported note; a failed
// download's toast; the login item's autostart entry made and removed.
// Runs where the test services provide an X server; with QUORILO_SCREENSHOT_DIR
// set it leaves a screenshot of each step there.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QTabBar>

#include <cstdlib>
#include <iostream>

#include "app/mac_app.h"
#include "capture/importer.h"
#include "library/library.h"
#include "library/paths.h"
#include "real_input.h"
#include "stt/builtin_engines.h"
#include "stt/engines/whisper_model_files.h"
#include "support/application_speech.h"
#include "support/audio_fixtures.h"
#include "support/ggml_whisper_hub.h"
#include "support/qt_event_loop.h"
#include "test_settings_fixture.h"
#include "transcription/transcriber.h"

using namespace quorilo;
using namespace quorilo::test;
using namespace std::chrono_literals;
using app::ModelAction;
namespace real = quorilo::app::testing::real;
using real::clickAt;

namespace {

const std::string kTinyVariant = "openai_whisper-tiny";
const std::string kBaseVariant = "openai_whisper-base";
const std::string kTiny = "whispercml/" + kTinyVariant;
const std::string kBase = "whispercml/" + kBaseVariant;

void clickWidget(QWidget* w, QPoint local) { clickAt(w->mapToGlobal(local)); }

// Logs how long the run took to reach a step (the figures a slow run is judged by).
void step(const char* what) {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "[real run] " << what << " at " << ms.count() << " ms\n";
}

// What the program is made of for this run: real services over a scratch
// folder, the model hub on 127.0.0.1, and this user's autostart folder under
// a scratch XDG_CONFIG_HOME.
struct Program : capture::ImportHost {
    ScratchDir dir;
    GgmlWhisperHub hub;
    library::Paths paths{dir / "root", dir / "tmp"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    library::Localizer localizer{std::filesystem::path(QUORILO_SOURCE_DIR) / "resources/translations",
                                 [this] { return prefs.language(); }, std::vector<std::string>{"en_US"}};
    library::Library lib{paths};
    capture::test::FakeProcessSource processes;
    capture::test::ManualTimer::State timer;
    capture::MeetingDetector detector{processes, std::make_unique<capture::test::ManualTimer>(timer), 1};
    app::Router router;
    std::unique_ptr<capture::MacPrefs> macPrefs;
    std::shared_ptr<stt::InMemoryKeyValueStore> defaults = std::make_shared<stt::InMemoryKeyValueStore>();
    std::unique_ptr<stt::OfflineSpeech> speech;
    std::unique_ptr<transcription::SpeechModels> models;
    std::unique_ptr<transcription::Transcriber> transcriber;
    std::unique_ptr<app::SettingsWindow> window;

    Program() {
        qputenv("XDG_CONFIG_HOME", (dir / "config").string().c_str());
        prefs.setWifiOnly(false);
        macPrefs = std::make_unique<capture::MacPrefs>(store, detector, capture::LoginItem::forCurrentUser());
        macPrefs->toast = [this](const std::string& text) { router.toast(text); };

        // Tiny downloads slowly enough to be seen; base is cut off half way.
        const std::string bytes = readFile(cachedSmallWhisperModel());
        GgmlWhisperHub::File tiny{stt::whisperModelFile(kTinyVariant)->file, bytes, sha256Hex(bytes)};
        tiny.download.chunkSize = 32 * 1024;
        tiny.download.chunkDelay = 10ms;
        hub.serve(tiny);
        GgmlWhisperHub::File base{stt::whisperModelFile(kBaseVariant)->file, bytes, sha256Hex(bytes)};
        base.download.cutAfter = bytes.size() / 2;
        hub.serve(base);
        speech = applicationSpeech(dir / "Models", defaults, hub.hub().baseURL);
        transcription::SpeechModels::Context c;
        c.wifiOnly = [this] { return prefs.wifiOnly(); };
        models = std::make_unique<transcription::SpeechModels>(
            *speech, [] { return std::vector<std::string>{"en_US.UTF-8"}; }, std::move(c));
        transcription::Transcriber::Services s;
        s.engine = [this](const std::optional<std::string>& language) { return models->engine(language); };
        transcriber = std::make_unique<transcription::Transcriber>(lib, prefs, std::move(s));

        window = std::make_unique<app::SettingsWindow>(
            app::SettingsContext{*macPrefs, detector, prefs, localizer, *models, router, [](const QUrl&) {}});
        app::MacApp::applyTint(window.get());  // as the program shows it
        window->move(40, 40);
        window->show();
    }
    ~Program() override {
        window.reset();
        transcriber.reset();
        models.reset();
        speech.reset();
    }

    void enqueue(int64_t id) override { transcriber->enqueue(id); }
    void toast(const std::string& text) override { router.toast(text); }
    void select(int64_t) override {}
    void showMainWindow() override {}

    app::MacModelsView& pane() { return *window->findChild<app::MacModelsView*>("models"); }
    const app::ModelRow& row(const std::string& id) {
        const auto* r = pane().row(id);
        if (!r) throw std::runtime_error("no row for " + id);
        return *r;
    }
    void clickTab(app::SettingsWindow::Tab tab) {
        QTabBar* bar = window->tabs()->tabBar();
        clickWidget(bar, bar->tabRect(tab).center());
        ASSERT_TRUE(waitUntil([&] { return window->tabs()->currentIndex() == tab; }));
    }
    void clickRow(const std::string& id, ModelAction action) {
        auto rect = pane().actionRect(id, action);
        ASSERT_TRUE(rect) << id;
        clickWidget(pane().listOf(id)->viewport(), rect->center());
    }
};

}  // namespace

TEST(SettingsRealRun, DownloadChooseTranscribeAndTheLoginItem) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("SettingsRealRun.DownloadChooseTranscribeAndTheLoginItem")) return;
    step("start");
    Program p;
    step("services up");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.window.get(), quorilo::test::kAnyMachineMs));

    for (auto [tab, name] : {std::pair{app::SettingsWindow::meetings, "meetings"},
                             std::pair{app::SettingsWindow::general, "general"},
                             std::pair{app::SettingsWindow::about, "about"},
                             std::pair{app::SettingsWindow::models, "models"}}) {
        p.clickTab(tab);
        real::screenshot(std::string("settings-") + name);
    }

    step("window shown, panes visited");
    // Nothing downloaded: the recogniser is in use and offers no button.
    EXPECT_TRUE(p.row(std::string(stt::AppleEngines::speechModelId)).inUse);
    p.clickRow(kTiny, ModelAction::download);
    ASSERT_TRUE(waitUntil([&] { return p.row(kTiny).fraction && *p.row(kTiny).fraction > 0.05; }))
        << "progress shown";
    real::screenshot("settings-download-progress");
    ASSERT_TRUE(waitUntil([&] { return p.row(kTiny).installed && !p.row(kTiny).fraction; }, 120s));
    EXPECT_FALSE(p.models->lastError());
    EXPECT_TRUE(p.row(kTiny).inUse) << "the only download is in use while nothing is chosen";

    step("model downloaded and installed");
    // Chosen by hand: the recogniser, then the download again.
    p.clickRow(std::string(stt::AppleEngines::speechModelId), ModelAction::use);
    ASSERT_TRUE(waitUntil([&] { return p.speech->preferredId() == stt::AppleEngines::speechModelId; }));
    ASSERT_TRUE(waitUntil([&] { return !p.row(kTiny).inUse; }));
    p.clickRow(kTiny, ModelAction::use);
    ASSERT_TRUE(waitUntil([&] { return p.row(kTiny).inUse; }));
    EXPECT_EQ(p.speech->preferredId(), kTiny);
    real::screenshot("settings-model-installed");

    step("model chosen");
    // An imported note is transcribed with the chosen model.
    capture::Importer::Context import{p.lib, p.prefs, &p};
    const int64_t id = capture::Importer::importFile(import, speechWAV("The model is ready for the next meeting."),
                                                     std::string("Imported"), std::nullopt, true);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto n = p.lib.note(id);
            return n && (n->status == library::TranscriptStatus::done || n->status == library::TranscriptStatus::failed);
        },
        180s));
    const auto note = *p.lib.note(id);
    ASSERT_EQ(note.status, library::TranscriptStatus::done) << note.error.value_or("");
    EXPECT_EQ(note.modelId, kTiny);
    ASSERT_TRUE(p.lib.transcript(id));
    EXPECT_EQ(p.lib.transcript(id)->engineId, "whispercml");

    step("imported note transcribed");
    // A download cut off half way: the failure shows as a toast, the row offers the download again.
    p.clickRow(kBase, ModelAction::download);
    ASSERT_TRUE(waitUntil([&] { return p.router.toastText().has_value(); }));
    EXPECT_EQ(p.router.toastText()->rfind("Download failed: ", 0), 0u) << *p.router.toastText();
    EXPECT_TRUE(p.window->findChild<QLabel*>("toast")->isVisible());
    real::screenshot("settings-download-failed");
    ASSERT_TRUE(waitUntil([&] { return !p.row(kBase).fraction && !p.row(kBase).installed; }));
    step("failed download toasted");

    // The login item: on makes the autostart entry, off removes it.
    const auto entry = std::filesystem::path(p.dir / "config" / "autostart" / "quorilo.desktop");
    p.clickTab(app::SettingsWindow::general);
    auto* login = p.window->findChild<QCheckBox*>("launchAtLogin");
    clickWidget(login, QPoint(10, login->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return login->isChecked(); }));
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(readFile(entry).find("Type=Application"), std::string::npos);
    real::screenshot("settings-login-on");
    clickWidget(login, QPoint(10, login->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return !login->isChecked(); }));
    EXPECT_FALSE(std::filesystem::exists(entry));
    step("login item on and off");
}
