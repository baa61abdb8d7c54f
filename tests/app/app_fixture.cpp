#include "app_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <cstdlib>

#include "library/library.h"
#include "support/qt_event_loop.h"

namespace quorilo::app::test {

// The environment is set before the QApplication exists, because Qt picks its platform while
// constructing it. A platform already set in the environment is kept; the language is overwritten.
void widgetApp() {
    if (QApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("LANGUAGE", "en", 1);
    // QApplication keeps referring to argc and argv for as long as it lives, so they must be
    // static.
    static int argc = 1;
    static char name[] = "quorilo-app-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole process, like the program's
}


void FakeRecording::start(const capture::CaptureSource& source, std::function<void()> done) {
    // Refused starts are logged too, so starts counts requests and not recordings.
    starts.push_back(source);
    // A start during a recording or a save changes nothing but still calls done, so done means the
    // request is over, not that it succeeded.
    if (source_ || saving_) {
        if (done) done();
        return;
    }
    // The source is captured by copy because a held start runs after the caller's reference may
    // have gone.
    pendingStart_ = [this, source, done = std::move(done)] {
        setError(std::nullopt);
        if (failNextStart) {
            setError(failNextStart);
            // The failure is used up here, so the start after it succeeds again.
            failNextStart.reset();
        } else {
            setRecording(source, capture::Date{std::chrono::seconds(1'700'000'000)});
        }
        if (done) done();
    };
    if (!holdStart) releaseStart();
}

void FakeRecording::releaseStart() {
    // The member is emptied before the call, so a done callback may start again without its new
    // pending start being wiped. Releasing twice is harmless.
    auto start = std::move(pendingStart_);
    pendingStart_ = nullptr;
    if (start) start();
}

void FakeRecording::stop(std::function<void(std::optional<int64_t>)> done,
                         std::function<void(int64_t)> saved) {
    ++stops;
    if (!source_) {
        if (done) done(std::nullopt);
        return;
    }
    // Both fields are cleared before either signal goes out, so a slot never sees a start time
    // without a source.
    source_.reset();
    startedAt_.reset();
    emit sourceChanged();
    emit startedAtChanged();
    // The callbacks are stored before savingChanged is emitted, so a slot that finishes the save
    // at once finds them.
    pendingSave_ = std::move(done);
    pendingSaved_ = std::move(saved);
    setSaving(true);
}

void FakeRecording::noteSaved(int64_t noteId) {
    // Taking the callback out of the member makes it fire once per stop, even when finishSave()
    // follows with the same id.
    auto saved = std::move(pendingSaved_);
    pendingSaved_ = nullptr;
    if (saved) saved(noteId);
}

void FakeRecording::finishSave(std::optional<int64_t> noteId) {
    if (noteId) noteSaved(*noteId);
    pendingSaved_ = nullptr;
    // Saving ends before done runs, so done sees an idle session and may start the next recording.
    setSaving(false);
    auto done = std::move(pendingSave_);
    pendingSave_ = nullptr;
    if (done) done(noteId);
}

void FakeRecording::discard() {
    ++discards;
    // Unlike stop(), a discard begins no save and takes no callbacks.
    if (!source_) return;
    source_.reset();
    startedAt_.reset();
    emit sourceChanged();
    emit startedAtChanged();
}

void FakeRecording::setRecording(capture::CaptureSource source, capture::Date startedAt) {
    // The comparison has to come before the move, which empties the argument.
    const bool changed = source_ != source;
    source_ = std::move(source);
    if (changed) emit sourceChanged();
    if (startedAt_ != startedAt) {
        startedAt_ = startedAt;
        emit startedAtChanged();
    }
}

void FakeRecording::setSaving(bool saving) {
    if (saving_ == saving) return;
    saving_ = saving;
    emit savingChanged();
}

void FakeRecording::setError(std::optional<std::string> error) {
    if (error_ == error) return;
    error_ = std::move(error);
    emit lastErrorChanged();
}

AppFixture::AppFixture(bool realRecording) {
    widgetApp();
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg-config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg-data").c_str(), 1);
    ServicesConfig config;
    config.root = dir.path();
    if (bus_.address()) {
        // Qt keeps bus connections by name for the whole process, so each fixture needs a fresh
        // one, such as app-client-1 and then app-client-2.
        static std::atomic<int> serial{0};
        connection_ = QStringLiteral("app-client-%1").arg(++serial);
        const QString address = QString::fromStdString(*bus_.address());
        server_ = std::make_unique<quorilo::test::FakeNotificationServer>(address, false,
                                                                          connection_ + QStringLiteral("-server"));
        config.bus = QDBusConnection::connectToBus(address, connection_);
    } else {
        // This name was never connected, which gives Services a disconnected bus; hasBus() then
        // returns false.
        config.bus = QDBusConnection(QStringLiteral("no-bus"));
    }
    config.processes = &processes_;
    config.pollTimer = [this] { return std::make_unique<capture::test::ManualTimer>(timer_); };
    if (!realRecording) {
        config.recording = [this](Services&) {
            auto fake = std::make_unique<FakeRecording>();
            // Services owns the fake; recording_ only borrows it and stays null with a real
            // recording.
            recording_ = fake.get();
            return fake;
        };
    }
    config.loginItem = capture::LoginItem(dir.path() / "autostart", "quorilo", "/usr/bin/quorilo", {});
    services_ = std::make_unique<Services>(std::move(config));
}

AppFixture::~AppFixture() {
    // Services goes first, while the notification server and the named connection it was given
    // still exist.
    services_.reset();
    server_.reset();
    if (!connection_.isEmpty()) QDBusConnection::disconnectFromBus(connection_);
}

void AppFixture::poll() {
    // A failed assertion returns from poll() only; the helpers that call it carry on.
    ASSERT_TRUE(timer_.tick) << "the detector is not watching";
    timer_.tick();
}

void AppFixture::confirmCall(const std::string& bundle, int32_t pid) {
    processes_.list = {capture::test::inputProcess(7, pid, bundle)};
    poll();
    poll();
}

void AppFixture::endCall() {
    processes_.list.clear();
    for (int i = 0; i < 4; ++i) poll();
}

int64_t AppFixture::addNote(const std::string& title, int64_t createdAtSeconds, bool pinned) {
    library::Note note;
    // The id follows from the creation second, 1700000000 giving 1700000000000, so notes of one
    // test should differ in createdAtSeconds.
    note.id = createdAtSeconds * 1000;
    note.title = title;
    note.createdAt = library::Date{std::chrono::seconds(createdAtSeconds)};
    note.pinned = pinned;
    note.durationMs = 61'000;
    note.status = library::TranscriptStatus::done;
    return services_->library().add(note);
}

}  // namespace quorilo::app::test
