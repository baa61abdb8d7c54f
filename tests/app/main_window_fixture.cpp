#include "main_window_fixture.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <iostream>

#include "library/localization.h"
#include "study/ai_runner.h"

namespace quorilo::app::testing {

QApplication& widgetApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    // Offscreen, unless a real run of its own process names the platform (e.g. xcb).
    const QByteArray platform = qgetenv("QUORILO_TEST_QPA");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    static int argc = 1;
    static char name[] = "quorilo-app-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

namespace {
// Before any test of this program, so that the plain event-loop helpers find a QApplication.
struct WidgetAppEnvironment : ::testing::Environment {
    void SetUp() override { widgetApp(); }
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WidgetAppEnvironment);
}  // namespace

WindowFixture::WindowFixture() {
    widgetApp();
    transcription::LiveTranscriber::Services s;
    s.engine = [this](const std::optional<std::string>&) -> std::optional<stt::OfflineSpeech::EngineChoice> {
        if (!liveHasModel) return std::nullopt;
        stt::ModelDescriptor model;
        model.engineId = "held";
        model.variant = "held";
        model.displayName = "Held model";
        return stt::OfflineSpeech::EngineChoice{model, engine};
    };
    s.systemLanguage = [] { return std::string("en"); };
    s.idle = idle.service();
    s.text = [](const std::string& key) { return library::L::raw(key); };
    s.log = [](const std::string&) {};
    live = std::make_unique<transcription::LiveTranscriber>(lib, prefs, std::move(s));
    meetings = std::make_unique<capture::MeetingDetector>(processes, std::make_unique<capture::test::ManualTimer>(timer), 1);
}

WindowFixture::~WindowFixture() {
    window.reset();
    live->cancel();
    // AI runs and audio exports still on the pool end before the library goes.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

MainWindow& WindowFixture::open() {
    study::AIService::Environment ai;
    ai.transcript = [this](int64_t id) { return lib.transcript(id); };
    ai.resultFile = [this](int64_t id) { return paths.aiFile(id); };
    ai.saveAI = [this](int64_t id, const library::AIResults& r) { lib.saveAI(id, r); };
    ai.onMain = study::runOnMainThread;
    MainWindowDeps deps{lib, prefs, router, recording, *live, *meetings};
    deps.enqueue = [this](int64_t id) { enqueued.push_back(id); };
    deps.cancel = [this](int64_t id) { cancelled.push_back(id); };
    deps.makePlayer = [this] {
        auto p = std::make_unique<audio::Player>(playback.opener());
        players.push_back(p.get());
        return p;
    };
    deps.ai = ai;
    deps.importFiles = [this](const std::vector<fs::path>& files) { imports.push_back(files); };
    deps.chooseMedia = [this] { return chosenMedia; };
    deps.chooseSaveLocation = [this](const std::string& name) {
        proposedNames.push_back(name);
        return saveTo;
    };
    deps.reveal = [this](const fs::path& p) { revealed.push_back(p); };
    window = std::make_unique<MainWindow>(deps);
    window->show();
    return *window;
}

int64_t WindowFixture::addNote(const std::string& title, int64_t createdMs, bool withAudio,
                               const std::function<void(library::Note&)>& edit) {
    library::Note n;
    n.id = createdMs;
    n.title = title;
    n.createdAt = library::dateFromMs(createdMs);
    n.durationMs = 60000;
    if (withAudio) {
        n.audioFile = "a" + std::to_string(createdMs) + ".wav";
        test::writeFile(paths.audio() / *n.audioFile, "not really audio");
        playback.addFile(paths.audio() / *n.audioFile, 60.0);
    }
    if (edit) edit(n);
    return lib.add(n);
}

stt::Transcript WindowFixture::transcript(std::vector<std::tuple<double, double, std::string>> segments) {
    stt::Transcript t;
    int64_t id = 0;
    for (auto& [start, end, text] : segments) t.segments.push_back(stt::Segment{id++, start, end, text});
    t.duration = t.segments.empty() ? 0 : t.segments.back().end;
    t.engineId = "test";
    return t;
}

void WindowFixture::select(int64_t id) { router.setSelected(id); }

}  // namespace quorilo::app::testing

namespace quorilo::app::testing::real {

using namespace std::chrono_literals;

std::string display() {
    const char* d = std::getenv("QUORILO_TEST_DISPLAY");
    return d ? d : "";
}

void xdotool(const std::string& args) {
    QApplication::processEvents();
    // Bounded: a window that never comes (a --sync wait) fails the step, never hangs the run.
    std::string command = "DISPLAY=" + test::quote(display()) + " timeout 20 xdotool " + args;
    ASSERT_EQ(test::run(command), 0) << command;
    test::spin(200ms);
}

void clickAt(QPoint global) {
    // Through a corner first: a synchronous move to where the pointer already is never ends.
    xdotool("mousemove --sync 1 1 mousemove --sync " + std::to_string(global.x()) + " " + std::to_string(global.y()) +
            " click 1");
}

QPoint centreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

void screenshot(const std::string& name) {
    const char* dir = std::getenv("QUORILO_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    test::spin(400ms);  // the last paint reaches the server
    auto file = std::filesystem::path(dir) / ("main-" + name + ".png");
    test::run("DISPLAY=" + test::quote(display()) + " import -window root " + test::quote(file.string()));
    std::cout << "screenshot " << file.string() << "\n";
}

bool onX(const std::string& testName) {
    if (qgetenv("QUORILO_TEST_QPA") == "xcb") {
        EXPECT_EQ(QGuiApplication::platformName(), "xcb");
        return true;
    }
    // Qt's own dialogs, which input events can drive, whatever desktop the caller runs.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "env -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP QUORILO_TEST_QPA=xcb DISPLAY=" +
                                test::quote(display()) + " " + test::quote(self) +
                                " --gtest_filter=" + test::quote(testName);
    EXPECT_EQ(test::run(command), 0) << "the real run failed; its output is above";
    return false;
}

void whenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act, std::chrono::milliseconds timeout) {
    auto* timer = new QTimer(QCoreApplication::instance());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, find = std::move(find), act = std::move(act)] {
        QWidget* w = find();
        if (w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (std::chrono::steady_clock::now() > deadline) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the awaited window never showed";
        }
    });
    timer->start();
}

namespace {
void pressReturnWhileOpen(QPointer<QWidget> dialog, int tries) {
    QTimer::singleShot(4000, dialog, [dialog, tries] {
        if (!dialog || !dialog->isVisible()) return;
        if (tries >= 3) {
            ADD_FAILURE() << "the file dialog stayed open after three presses of Return";
            if (auto* d = qobject_cast<QDialog*>(dialog.data())) d->reject();
            return;
        }
        xdotool("key Return");
        pressReturnWhileOpen(dialog, tries + 1);
    });
}
}  // namespace

void answerFileDialog(const std::filesystem::path& path, const std::string& shot) {
    whenShown([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
              [path, shot](QWidget* dialog) {
                  QPointer<QWidget> guard(dialog);
                  const bool failedBefore = ::testing::Test::HasFailure();
                  if (!shot.empty()) screenshot(shot);
                  // The name field has the focus; what it holds (a proposed name) is replaced.
                  xdotool("windowactivate --sync " + std::to_string(dialog->winId()) + " key ctrl+a");
                  xdotool("type --delay 10 " + test::quote(path.string()));
                  xdotool("key Return");
                  if (!guard) return;
                  if (!failedBefore && ::testing::Test::HasFailure()) {
                      static_cast<QDialog*>(guard.data())->reject();  // the run goes on to report it
                      return;
                  }
                  pressReturnWhileOpen(guard, 1);
              });
}

}  // namespace quorilo::app::testing::real
