// The capture controller's rules over recorders, mixer and importer that the
// test plays itself: the shortest recording kept, the order of files, what a
// discard may touch, the private capture folder and start failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "capture/capture_controller.h"
#include "capture/capture_error.h"
#include "capture/capture_folder.h"
#include "capture/capture_host_recorder.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "stt/audio_loader.h"
#include "stt/stt_error.h"
#include "support/live_fakes.h"
#include "support/qt_event_loop.h"
#include "support/scratch_library.h"
#include "support/test_env.h"
#include "transcription/live_transcriber.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Writes its file at start (failing when told to) and can hold its stop.
struct FakeRecorder : CaptureRecorder {
    std::exception_ptr failStart;
    std::atomic<bool>* holdStop = nullptr;
    void start(const fs::path& file, Started started) override {
        if (!failStart) std::ofstream(file) << "audio";
        started(failStart);
    }
    void stop() override {
        while (holdStop && holdStop->load()) std::this_thread::sleep_for(5ms);
    }
};

struct ControllerFixture {
    quorilo::test::ScratchDir dir;
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    test::RecordingCaptureHost host;
    int64_t nowMs = 1'700'000'000'000;
    bool includeMic = false;
    std::exception_ptr tapFails, micFails;
    std::atomic<bool> holdStop{false};
    std::vector<std::vector<fs::path>> mixed;
    std::vector<fs::path> finalized;
    // A mix that lasts until it is stopped (as a long one that checks its stop
    // at every block), for at most `heldMixLimit`.
    bool holdMix = false;
    static constexpr auto heldMixLimit = 10s;
    std::atomic<bool> mixRunning{false};
    // A held mix that no stop reaches (a read from a disk that does not
    // answer): it lasts until the test lets it go.
    bool mixIgnoresStop = false;
    std::atomic<bool> letMixGo{false};
    std::vector<fs::path> imported;
    // The import answers when the test says so, as one that copies off the main thread.
    bool holdImport = false;
    CaptureController::Parts::Imported heldImport;
    CaptureController::Parts parts;
    std::unique_ptr<CaptureController> controller;

    ControllerFixture() {
        quorilo::test::coreApp();
        prefs.setLiveTranscript(false);
        parts.makeTap = [this](const TapSelection&) {
            auto r = std::make_unique<FakeRecorder>();
            r->failStart = tapFails;
            r->holdStop = &holdStop;
            return r;
        };
        parts.makeMic = [this](bool) {
            auto r = std::make_unique<FakeRecorder>();
            r->failStart = micFails;
            return r;
        };
        parts.mix = [this](const std::vector<fs::path>& files, const fs::path& out, std::stop_token stop) {
            std::ofstream(out) << "part of a mix";
            if (holdMix) {
                mixRunning = true;
                const auto limit = std::chrono::steady_clock::now() + heldMixLimit;
                while ((mixIgnoresStop || !stop.stop_requested()) && !letMixGo &&
                       std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(5ms);
                mixRunning = false;
                if (mixIgnoresStop) throw stt::CancellationError();  // touches nothing of the test after it
                if (stop.stop_requested()) throw stt::CancellationError();
            }
            mixed.push_back(files);
            std::ofstream(out) << "mix";
        };
        parts.finalize = [this](const fs::path& file, const fs::path& out, std::stop_token) {
            finalized.push_back(file);
            fs::copy_file(file, out);
        };
        parts.importFile = [this](const fs::path& file, const std::string&, library::Date,
                                  CaptureController::Parts::Imported done) {
            EXPECT_TRUE(fs::exists(file));  // the result is there while it is imported
            imported.push_back(file);
            if (holdImport) heldImport = std::move(done);
            else done(static_cast<int64_t>(imported.size()), nullptr);
        };
        parts.includeMic = [this] { return includeMic; };
        parts.prefs = &prefs;
        parts.host = &host;
        parts.clock = [this] { return library::dateFromMs(nowMs); };
        parts.defaultTitle = [](library::Date) { return std::string("Title"); };
        parts.captureRoot = dir / "data" / "captures";
        launch();
    }
    // A new run of the program over the same folders.
    void launch() {
        controller.reset();
        controller = std::make_unique<CaptureController>(parts);
    }

    // What a run whose save failed left behind, both recorders' files, being
    // recovered with a held mix; its folder.
    fs::path recoverHeld() {
        const fs::path folder = dir / "data" / "captures" / "capture_1700000000000_left";
        fs::create_directories(folder);
        for (const char* name : {"system.m4a", "mic.m4a"}) std::ofstream(folder / name) << "audio";
        holdMix = true;
        controller->recoverLeftovers();
        EXPECT_TRUE(quorilo::test::waitUntil([&] { return mixRunning.load(); }));
        return folder;
    }

    bool record(const CaptureSource& source) {
        controller->start(source);
        return quorilo::test::waitUntil([&] { return controller->isRecording(); });
    }
    std::optional<int64_t> stopAfter(int64_t ms) {
        nowMs += ms;
        std::optional<std::optional<int64_t>> result;
        controller->stop([&](std::optional<int64_t> id) { result = id; });
        EXPECT_TRUE(quorilo::test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }
};

// A live transcriber over a library of its own, with an engine the test
// answers, wired into the fixture's controller: its import adds note 7 to that
// library and its recording's file holds `fileSamples` of sound.
struct LiveBench {
    quorilo::test::ScratchLibrary scratch;
    std::shared_ptr<quorilo::test::HeldEngine> engine = std::make_shared<quorilo::test::HeldEngine>();
    quorilo::test::ManualIdle idle;
    std::unique_ptr<transcription::LiveTranscriber> live;
    int imports = 0;
    size_t fileSamples = 80000;  // the recording's file, as long as what was heard

    explicit LiveBench(ControllerFixture& f) {
        transcription::LiveTranscriber::Services services;
        services.engine = [engine = engine](const std::optional<std::string>&) {
            return std::optional(stt::OfflineSpeech::EngineChoice{
                stt::ModelDescriptor{"apple.speech", "en-US", "Recogniser", 0, std::nullopt,
                                     stt::ModelDescriptor::Tier::fast, stt::ModelDescriptor::Tier::fast,
                                     stt::DeviceProfile::MemoryClass::low, ""},
                engine});
        };
        services.idle = idle.service();
        live = std::make_unique<transcription::LiveTranscriber>(scratch.lib, scratch.prefs, services);
        f.prefs.setLiveTranscript(true);
        f.parts.live = live.get();
        f.parts.importFile = [this](const fs::path&, const std::string& title, library::Date,
                                    CaptureController::Parts::Imported done) {
            ++imports;
            library::Note n;
            n.id = 7;
            n.title = title;
            done(scratch.lib.add(n), nullptr);
        };
        f.parts.finalize = [this](const fs::path&, const fs::path& out, std::stop_token) {
            stt::AudioLoader::writeWAV(std::vector<float>(fileSamples, 0.1f), out);
        };
    }
    // Records from the microphone with the live transcript running and hears `samples` of sound.
    void record(ControllerFixture& f, size_t samples) {
        f.launch();
        ASSERT_TRUE(f.record(CaptureSource::mic()));
        ASSERT_TRUE(quorilo::test::waitUntil(
            [&] { return live->phase() == transcription::LiveTranscriber::Phase::running; }, 5s));
        std::vector<float> speech(samples, 0.1f);
        const void* planes[1] = {speech.data()};
        live->feed().append({planes, audio::AudioBufferView::SampleType::float32, false, 16000, 1, speech.size()},
                            0);
    }
};

TEST(CaptureController, KeepsRecordingsFromOneSecondOn) {
    struct Case {
        int64_t ms;
        bool kept;
    };
    for (const Case c : {Case{999, false}, Case{1000, true}}) {
        SCOPED_TRACE(c.ms);
        ControllerFixture f;
        ASSERT_TRUE(f.record(CaptureSource::mic()));
        const fs::path folder = *f.controller->dir();
        const auto id = f.stopAfter(c.ms);
        EXPECT_EQ(id.has_value(), c.kept);
        EXPECT_EQ(f.host.saves.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(f.host.queued.size(), c.kept ? 1u : 0u);  // auto-transcribe is on by default
        EXPECT_TRUE(f.host.toasts.empty());
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(f.controller->isSaving());
    }
}

TEST(CaptureController, OneFileIsFinalizedAndTwoAreMixedTapFirst) {
    ControllerFixture f;
    f.includeMic = true;
    ASSERT_TRUE(f.record(CaptureSource::system()));
    ASSERT_EQ(f.controller->files().size(), 2u);
    EXPECT_EQ(f.controller->files()[0].filename(), "system.m4a");
    EXPECT_EQ(f.controller->files()[1].filename(), "mic.m4a");
    ASSERT_TRUE(f.stopAfter(5000));
    ASSERT_EQ(f.mixed.size(), 1u);
    EXPECT_TRUE(f.finalized.empty());

    // A microphone that fails on a system recording leaves the tap alone.
    f.micFails = std::make_exception_ptr(CaptureError(CaptureError::Kind::noMicrophone));
    ASSERT_TRUE(f.record(CaptureSource::system()));
    ASSERT_EQ(f.controller->files().size(), 1u);
    ASSERT_TRUE(f.stopAfter(5000));
    ASSERT_EQ(f.finalized.size(), 1u);
    EXPECT_EQ(f.finalized[0].filename(), "system.m4a");
    EXPECT_TRUE(f.host.toasts.empty());
}

TEST(CaptureController, CaptureFolderIsPrivateUniqueAndUnderTheDataFolder) {
    ControllerFixture f;
    ASSERT_TRUE(f.record(CaptureSource::mic()));
    const fs::path first = *f.controller->dir();
    EXPECT_EQ(first.parent_path(), f.dir / "data" / "captures");
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    f.controller->discard();
    EXPECT_TRUE(quorilo::test::waitUntil([&] { return !fs::exists(first); }));
    ASSERT_TRUE(f.record(CaptureSource::mic()));  // the same millisecond, another folder
    EXPECT_NE(*f.controller->dir(), first);
}

TEST(CaptureController, StartFailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        CaptureSource source;
        bool blockRoot, tapFails, micFails;
        const char* shown;
    };
    const Case cases[] = {
        {"capture folder cannot be made", CaptureSource::mic(), true, false, false, "unknown_error"},
        {"tap fails", CaptureSource::system(), false, true, false, "unknown_error"},
        {"microphone-only without a microphone", CaptureSource::mic(), false, false, true, "mac_err_no_mic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        if (c.blockRoot) {
            fs::create_directories(f.dir / "data");
            std::ofstream(f.dir / "data" / "captures") << "a file where the folder belongs";
        }
        if (c.tapFails) f.tapFails = std::make_exception_ptr(std::runtime_error("no tap"));
        if (c.micFails) f.micFails = std::make_exception_ptr(CaptureError(CaptureError::Kind::noMicrophone));
        f.controller->start(c.source);
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return f.controller->lastError().has_value(); }));
        EXPECT_FALSE(f.controller->isRecording());
        ASSERT_EQ(f.host.toasts.size(), 1u);
        EXPECT_EQ(f.host.toasts[0], library::L::raw(c.shown));
        ASSERT_FALSE(f.host.logs.empty());
        quorilo::test::spin(100ms);
        if (!c.blockRoot) {
            EXPECT_TRUE(quorilo::test::waitUntil([&] { return fs::is_empty(f.dir / "data" / "captures"); }));
        }
        // The next start clears the error and works.
        f.tapFails = f.micFails = nullptr;
        if (c.blockRoot) fs::remove(f.dir / "data" / "captures");
        ASSERT_TRUE(f.record(c.source));
        EXPECT_FALSE(f.controller->lastError());
    }
}

TEST(CaptureController, EveryStartTellsItsEndOnceWhenItIsOver) {
    struct Case {
        const char* name;
        bool blockRoot, tapFails, discardAtOnce;
        bool recording;
    };
    const Case cases[] = {
        {"starts", false, false, false, true},
        {"capture folder cannot be made", true, false, false, false},
        {"tap fails", false, true, false, false},
        {"discarded before it is over", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        // An earlier failure leaves an error that the next start clears first.
        f.tapFails = std::make_exception_ptr(std::runtime_error("no tap"));
        f.controller->start(CaptureSource::system());
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return f.controller->lastError().has_value(); }));
        f.tapFails = nullptr;

        if (c.blockRoot) {
            fs::remove_all(f.dir / "data" / "captures");
            std::ofstream(f.dir / "data" / "captures") << "a file where the folder belongs";
        }
        if (c.tapFails) f.tapFails = std::make_exception_ptr(std::runtime_error("no tap"));
        int ends = 0;
        bool recordingAtEnd = false, errorAtEnd = false;
        f.controller->start(CaptureSource::system(), [&] {
            ++ends;
            recordingAtEnd = f.controller->isRecording();
            errorAtEnd = f.controller->lastError().has_value();
        });
        if (c.discardAtOnce) f.controller->discard();
        EXPECT_TRUE(quorilo::test::waitUntil([&] { return ends > 0; }));
        quorilo::test::spin(100ms);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(recordingAtEnd, c.recording);
        EXPECT_EQ(errorAtEnd, c.blockRoot || c.tapFails);
        if (c.recording) {
            // Refused while recording: told at once.
            bool refused = false;
            f.controller->start(CaptureSource::mic(), [&] { refused = true; });
            EXPECT_TRUE(refused);
        }
    }
}

TEST(CaptureController, DiscardWhileSavingKeepsTheFilesBeingSaved) {
    ControllerFixture f;
    ASSERT_TRUE(f.record(CaptureSource::system()));
    f.holdStop = true;  // the save is held while the recorders close
    f.nowMs += 3000;
    std::optional<int64_t> id;
    bool done = false;
    f.controller->stop([&](std::optional<int64_t> r) {
        id = r;
        done = true;
    });
    ASSERT_TRUE(f.controller->isSaving());
    f.controller->start(CaptureSource::mic());  // refused while saving
    f.controller->discard();
    EXPECT_TRUE(f.controller->isSaving());
    f.holdStop = false;
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return done; }));
    EXPECT_TRUE(id.has_value());
    EXPECT_EQ(f.imported.size(), 1u);
    EXPECT_FALSE(f.controller->isRecording());
}

TEST(CaptureController, TheSaveWaitsForTheImportsAnswerWithTheRecordingInPlace) {
    struct Case {
        std::exception_ptr error;
        bool saved;
    };
    for (const Case& c : {Case{nullptr, true}, Case{std::make_exception_ptr(std::runtime_error("disk full")), false}}) {
        SCOPED_TRACE(c.saved);
        ControllerFixture f;
        f.holdImport = true;
        ASSERT_TRUE(f.record(CaptureSource::mic()));
        const fs::path folder = *f.controller->dir();
        std::optional<std::optional<int64_t>> result;
        f.nowMs += 5000;
        f.controller->stop([&](std::optional<int64_t> id) { result = id; });
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return bool(f.heldImport); }));
        quorilo::test::spin(100ms);
        // Until the importer answers, the recording is being saved and its file stays.
        EXPECT_TRUE(f.controller->isSaving());
        EXPECT_FALSE(result);
        EXPECT_TRUE(fs::exists(f.imported.back()));
        f.heldImport(c.saved ? 41 : 0, c.error);
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.saved ? std::optional<int64_t>(41) : std::nullopt);
        EXPECT_EQ(f.host.saves.size(), c.saved ? 1u : 0u);
        EXPECT_EQ(f.host.toasts.size(), c.saved ? 0u : 1u);
        EXPECT_FALSE(f.controller->isSaving());
        if (c.saved) {
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

TEST(CaptureController, ARecoveryStoppedAtQuitEndsAtOnceAndKeepsItsFolderForTheNextLaunch) {
    ControllerFixture f;
    const fs::path folder = f.recoverHeld();

    // The quit: the mix stops at its next block, and the program's teardown does not wait for it.
    const auto quit = std::chrono::steady_clock::now();
    f.controller->cancelRecovery();
    f.controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 2s) << "the quit waited for the mix";
    EXPECT_FALSE(f.mixRunning);
    EXPECT_TRUE(f.imported.empty());
    EXPECT_TRUE(f.host.logs.empty());
    EXPECT_TRUE(f.host.toasts.empty());
    EXPECT_TRUE(fs::exists(folder / "system.m4a"));
    EXPECT_TRUE(fs::exists(folder / "mic.m4a"));
    EXPECT_FALSE(fs::exists(folder / "quorilo.m4a")) << "the half-made mix is not left";

    // The next launch saves it.
    f.holdMix = false;
    f.launch();
    f.controller->recoverLeftovers();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return !fs::exists(folder); }));
    ASSERT_EQ(f.imported.size(), 1u);
    EXPECT_EQ(f.mixed, (std::vector<std::vector<fs::path>>{{folder / "system.m4a", folder / "mic.m4a"}}));
    EXPECT_EQ(f.host.saves.size(), 1u);
}

// A recovery whose mix hangs where no stop reaches does not hold the quit: the
// teardown waits a bounded time and leaves it to end on its own, and the
// folder stays as it was for the next launch.
TEST(CaptureController, TheTeardownWaitsForAHungRecoveryOnlyABoundedTime) {
    ControllerFixture f;
    f.mixIgnoresStop = true;
    const fs::path folder = f.recoverHeld();

    const auto quit = std::chrono::steady_clock::now();
    f.controller->cancelRecovery();
    f.controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, CaptureController::kTeardownWait + 1s);
    EXPECT_TRUE(f.mixRunning) << "the mix was meant to hang";
    f.letMixGo = true;
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return !f.mixRunning; }));
    EXPECT_TRUE(f.imported.empty());
    EXPECT_TRUE(fs::exists(folder / "system.m4a"));
    EXPECT_TRUE(fs::exists(folder / "mic.m4a"));
}

TEST(CaptureController, StopWithoutARecordingAndStartWhileRecordingChangeNothing) {
    ControllerFixture f;
    EXPECT_FALSE(f.stopAfter(0));
    ASSERT_TRUE(f.record(CaptureSource::mic()));
    const auto started = f.controller->startedAt();
    int changes = 0;
    QObject::connect(f.controller.get(), &CaptureController::sourceChanged, [&] { ++changes; });
    f.controller->start(CaptureSource::system());
    quorilo::test::spin(50ms);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(f.controller->startedAt(), started);
    EXPECT_EQ(f.controller->source(), CaptureSource::mic());
}

// The new note is handed out (a stop from the panel selects it) as soon as it is
// in the library, while the live transcript still finishes. Meanwhile it shows as
// being transcribed, never as untranscribed; then it is done with the live
// transcript (read from the recording's file where the live transcript fell
// behind), or left to the batch transcriber, or, with auto-transcribe off or
// the transcription cancelled meanwhile, untranscribed again.
TEST(CaptureController, TheNoteIsOutAtOnceAndShowsAsTranscribedWhileTheLiveTranscriptFinishes) {
    using library::TranscriptStatus;
    enum class Last { answered, fails, cancelled };
    const struct {
        const char* name;
        Last last;  // what becomes of the finish's engine call
        bool fallsBehind;
        bool autoTranscribe;
        TranscriptStatus after;
        bool queued;
    } cases[] = {
        {"adopted", Last::answered, false, true, TranscriptStatus::done, false},
        {"fell behind, the rest read from the recording", Last::answered, true, true, TranscriptStatus::done, false},
        {"not adopted, queued", Last::fails, false, true, TranscriptStatus::none, true},
        {"not adopted, auto-transcribe off", Last::fails, false, false, TranscriptStatus::none, false},
        {"cancelled by the user", Last::cancelled, false, true, TranscriptStatus::none, false},
        {"cancelled while the rest is read", Last::cancelled, true, true, TranscriptStatus::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        LiveBench b(f);
        auto& scratch = b.scratch;
        auto& engine = b.engine;
        auto& idle = b.idle;
        auto& live = *b.live;
        f.prefs.setAutoTranscribe(c.autoTranscribe);
        // Past 120 s of backlog the live transcript falls behind at once.
        b.fileSamples = c.fallsBehind ? 1920001 : 80000;
        b.record(f, b.fileSamples);

        std::optional<int64_t> savedId;
        std::optional<TranscriptStatus> statusWhenSaved;
        std::optional<std::optional<int64_t>> done;
        f.nowMs += 5000;
        f.controller->stop([&](std::optional<int64_t> id) { done = id; },
                           [&](int64_t id) {
                               savedId = id;
                               statusWhenSaved = scratch.lib.note(id)->status;
                           });
        // The closing pass waits for the engine; the note is out already.
        std::shared_ptr<quorilo::test::HeldEngine::Call> last;
        // Falling behind, the whole recording's file (two minutes) is written and read first.
        ASSERT_TRUE(quorilo::test::waitUntil(
            [&] {
                if (idle.pending()) idle.fire();
                return savedId && (last = engine->next()) != nullptr;
            },
            30s));
        EXPECT_EQ(*savedId, 7);
        EXPECT_EQ(statusWhenSaved, TranscriptStatus::running);
        EXPECT_EQ(scratch.lib.note(7)->status, TranscriptStatus::running);
        // A crash now: the next launch finds the note in the queue, not untranscribed.
        scratch.lib.flush();
        EXPECT_EQ(library::Library(scratch.paths).note(7)->status, TranscriptStatus::queued);
        EXPECT_FALSE(done) << "the stop ends with the live transcript";
        EXPECT_TRUE(f.controller->isSaving());

        EXPECT_EQ(last->options.wordTimestamps, c.fallsBehind) << "the rest is read from the file";
        if (c.fallsBehind) {
            EXPECT_EQ(last->samples.size(), b.fileSamples) << "nothing was confirmed: the whole file";
        }
        if (c.last == Last::cancelled) {
            // The banner's "Cancel transcription", as the program wires it.
            live.dismiss(7);
            scratch.lib.update(7, [](library::Note& n) { n.status = TranscriptStatus::none; });
        } else if (c.last == Last::fails)
            engine->fail(last);
        else
            engine->answer(last, [] {
                stt::Transcript t;
                stt::Segment s;
                s.end = 4;
                s.text = "every word";
                t.segments = {s};
                return t;
            }());
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return done.has_value(); }));
        EXPECT_EQ(*done, 7);
        EXPECT_EQ(scratch.lib.note(7)->status, c.after);
        EXPECT_EQ(scratch.lib.transcript(7).has_value(), c.after == TranscriptStatus::done);
        EXPECT_EQ(f.host.queued, c.queued ? std::vector<int64_t>{7} : std::vector<int64_t>{});
        ASSERT_EQ(f.host.saves.size(), 1u);
        EXPECT_EQ(f.host.saves[0].transcribing, c.queued);
    }
}

// Killed while the saved recording's live transcript finishes (its folder is
// kept for that): the next launch does not make the folder a second note when
// the note is in the library, and does when the library never stored it.
TEST(CaptureController, ARunKilledWhileTheLiveTranscriptFinishesLeavesOneNote) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "the note is in the library" : "the library never stored the note");
        ControllerFixture f;
        LiveBench b(f);
        // The next launch's library: what was stored before the kill.
        f.parts.hasNote = [&](int64_t id) {
            return stored && library::Library(b.scratch.paths).note(id).has_value();
        };
        b.record(f, 80000);
        std::optional<int64_t> savedId;
        f.nowMs += 5000;
        f.controller->stop({}, [&](int64_t id) { savedId = id; });
        ASSERT_TRUE(quorilo::test::waitUntil([&] {
            if (b.idle.pending()) b.idle.fire();
            return savedId && b.engine->hasPending();
        }));
        b.scratch.lib.flush();

        // The kill: the folder stays as it is, its lock gone with the process.
        ASSERT_TRUE(CaptureFolder::leftovers(f.parts.captureRoot).empty()) << "the running save's folder is locked";
        fs::path folder;
        for (const auto& entry : fs::directory_iterator(f.parts.captureRoot)) folder = entry.path();
        const fs::path dead = folder.parent_path() / "capture_1700000000000_dead";
        fs::copy(folder, dead, fs::copy_options::recursive);

        CaptureController next(f.parts);
        next.recoverLeftovers();
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return !fs::exists(dead); }));
        EXPECT_EQ(b.imports, stored ? 1 : 2);
        b.engine->fail(b.engine->next());
        quorilo::test::spin(100ms);
    }
}

// With speakers wanted the live transcript would not be the note's: the stop
// queues the note at once, with no finish whose progress the batch
// transcriber would start again from nothing.
TEST(CaptureController, WithSpeakersWantedTheNoteIsQueuedAtTheStopWithoutALiveFinish) {
    ControllerFixture f;
    LiveBench b(f);
    f.prefs.setDiarization(true);
    b.record(f, 80000);
    std::vector<std::pair<library::TranscriptStatus, double>> shown;
    QObject::connect(&b.scratch.lib, &library::Library::notesChanged, [&] {
        if (auto n = b.scratch.lib.note(7)) shown.emplace_back(n->status, n->progress);
    });
    f.nowMs += 5000;
    std::optional<std::optional<int64_t>> done;
    f.controller->stop([&](std::optional<int64_t> id) { done = id; });
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return done.has_value(); }));
    EXPECT_EQ(*done, 7);
    EXPECT_EQ(f.host.queued, std::vector<int64_t>{7});
    EXPECT_EQ(b.live->phase(), transcription::LiveTranscriber::Phase::off);
    quorilo::test::spin(100ms);
    EXPECT_EQ(b.engine->calls(), 0) << "no closing pass";
    for (const auto& [status, progress] : shown)
        EXPECT_NE(status, library::TranscriptStatus::running) << "shown as transcribing at " << progress;
}

}  // namespace
}  // namespace quorilo::capture
