/*
 * Runs the batch transcriber over a scratch library, with a scripted engine in place of a speech
 * model, and checks what a job leaves behind in the note: status, progress, error, transcript and
 * audio. A test builds a Bench, adds notes, enqueues them and polls with waitUntil until the job
 * has ended. Scripts and engine choices run beside the test's own thread, so the flags they share
 * with it are atomics or promises. The Bench's engine and model are read at the moment of choice,
 * so a test sets them before it enqueues. The last test adds the real diarizer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "stt/private_temp.h"
#include "stt/stt_error.h"
#include "support/audio_fixtures.h"
#include "support/conversation_fixture.h"
#include "stt/engines/voiceprint_diarizer.h"
#include "stt/model_store.h"
#include "support/qt_event_loop.h"
#include "support/queued_note.h"
#include "support/scratch_library.h"
#include "support/test_env.h"
#include "transcription/transcriber.h"

using namespace quorilo;
using namespace quorilo::test;
using library::TranscriptStatus;
using stt::ModelDescriptor;
using namespace std::chrono_literals;

namespace {

// An engine whose transcription the test scripts; it remembers what it was given.
class ScriptedEngine : public stt::TranscriptionEngine {
public:
    using Script = std::function<stt::Transcript(std::span<const float>, const stt::STTOptions&,
                                                 const stt::ProgressCallback&, std::stop_token)>;
    explicit ScriptedEngine(Script script) : script_(std::move(script)) {}
    stt::EngineInfo info() const override { return stt::EngineInfo{"scripted"}; }
    // Ready from the start, with a prepare that does nothing, so the script alone decides how long
    // a job takes and how it ends.
    bool isReady() override { return true; }
    void prepare(const stt::ProgressCallback&, std::stop_token) override {}
    stt::Transcript transcribe(std::span<const float> samples, const stt::STTOptions& options,
                               const stt::ProgressCallback& progress, std::stop_token stop) override {
        {
            // The lock is dropped before the script starts. Some scripts block until the test lets
            // them go, and it would be held all that time.
            std::lock_guard g(lock);
            // Just the length is kept: a span does not own its samples, so it must not be stored
            // for later.
            seenSamples = samples.size();
            seenOptions = options;
        }
        // What was seen is recorded before this call, so it stays readable when the script throws;
        // the exception passes through to the transcriber.
        return script_(samples, options, progress, stop);
    }
    void unload() override {}

    std::mutex lock;
    // Stays 0 until transcribe is called, which CancelDuringEngineChoiceStaysCancelled uses as
    // proof that the engine never ran.
    size_t seenSamples = 0;
    stt::STTOptions seenOptions;

private:
    Script script_;
};

// The default script: one report at 0.5, then a single English segment, whatever audio comes in.
stt::Transcript sayHello(std::span<const float>, const stt::STTOptions&, const stt::ProgressCallback& progress,
                         std::stop_token) {
    // The callback may be empty: LateProgressAfterTheEndIsDropped passes {} so that its own late
    // report is the sole one.
    if (progress) progress(stt::STTProgress{stt::STTProgress::Phase::transcribing, 0.5, std::nullopt});
    stt::Transcript t;
    t.language = "en";
    stt::Segment s;
    // Fixed times, unrelated to the audio. The transcript's duration is checked against the sample
    // count, not against this segment's end.
    s.start = 0;
    s.end = 1;
    s.text = "hello world";
    t.segments.push_back(s);
    return t;
}

// A row whose id reads whispercml/small, which a done note carries as its modelId.
// LanguagesReachTheEngine sets sizeMB to 0 on its copy to get a built-in model.
ModelDescriptor downloadRow() {
    return ModelDescriptor{"whispercml", "small", "", 216, std::nullopt, ModelDescriptor::Tier::balanced,
                           ModelDescriptor::Tier::balanced, stt::DeviceProfile::MemoryClass::low, ""};
}

// Hands out a token for each begin and counts it as held until the last copy of that token is
// gone. After a finished job begun stays at 1 while held is back at 0, which tells a released
// activity from one never begun.
struct CountingActivity : transcription::ActivityAssertion {
    std::atomic<int> begun{0}, held{0};
    std::shared_ptr<void> begin(const std::string& reason) override {
        EXPECT_EQ(reason, "Transcribing");
        ++begun;
        ++held;
        // The int is a mere non-null payload; the work is in the deleter, which runs once, when
        // the last owner lets go. It writes to this object, so a token must not outlive it.
        return std::shared_ptr<void>(new int(0), [this](void* p) {
            --held;
            delete static_cast<int*>(p);
        });
    }
};

// Keeps the ids in call order, so a second call for the same note would show as a second entry,
// and a failed job must leave the list empty.
struct RecordingHook : transcription::TranscriptionHook {
    std::vector<int64_t> notes;
    void afterTranscribe(int64_t id) override { notes.push_back(id); }
};

struct Bench : ScratchLibrary {
    // Shared with the worker through the engine choice. A worker that was let go keeps its engine
    // alive by its own copy, and the use count tells when that copy is gone.
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>(sayHello);
    // Empty means that no model can be chosen: the engine service then returns nullopt.
    std::optional<ModelDescriptor> model = downloadRow();
    std::function<void()> beforeChoice;  // runs on the worker before the choice is given
    std::shared_ptr<CountingActivity> activity = std::make_shared<CountingActivity>();
    RecordingHook hook;
    // Seconds, moved on by each reading and never by real time.
    double clock = 1000;
    // Declared last, so destroyed first: its services point at the hook, the clock, the model and
    // the engine above.
    std::unique_ptr<transcription::Transcriber> transcriber;

    Bench() {
        coreApp();
        transcription::Transcriber::Services s;
        // Captures the Bench, not the engine or model, so a test can swap either between two jobs.
        // The requested language is ignored here.
        s.engine = [this](const std::optional<std::string>&) -> std::optional<stt::OfflineSpeech::EngineChoice> {
            if (beforeChoice) beforeChoice();
            if (!model) return std::nullopt;
            return stt::OfflineSpeech::EngineChoice{*model, engine};
        };
        s.activity = activity;
        s.hook = &hook;
        // Each reading adds half a second: the first gives 1000.5, the second 1001. Two readings
        // thus never coincide, and the real-time factor comes out above zero however fast the
        // script returns.
        s.now = [this] { return clock += 0.5; };
        transcriber = std::make_unique<transcription::Transcriber>(lib, prefs, std::move(s));
    }

    // The default id serves tests with a single note; a test with more passes a different id for
    // each.
    int64_t addNote(const std::filesystem::path& audio, std::optional<std::string> language = std::nullopt,
                    int64_t id = 1000) {
        return test::addQueuedNote(lib, paths, audio, id, std::move(language));
    }
    // Returns a copy, so a polling condition has to call it again to see a change. The note must
    // exist, as the result is dereferenced unchecked.
    library::Note note(int64_t id) { return *lib.note(id); }
    // True before a queued job has started as well as after it has ended, so tests pair it with a
    // check of the note's status.
    bool idle() { return !transcriber->current(); }
};

std::filesystem::path speech() { return speechWAV("Hello world, this is a short note."); }

// A temporary folder of the test's own, for the job's sample file: other tests' jobs may be running in theirs.
struct PrivateTemporary {
    std::filesystem::path folder;
    explicit PrivateTemporary(const Bench& b) : folder(b.dir / "private-tmp") {
        ::setenv("QUORILO_TMPDIR", folder.c_str(), 1);
    }
    // Tests declare this after their Bench, so the variable is cleared before the Bench that owns
    // the folder is destroyed.
    ~PrivateTemporary() { ::unsetenv("QUORILO_TMPDIR"); }
};

}  // namespace

TEST(Transcriber, TranscribesQueuedNoteToDone) {
    Bench b;
    const PrivateTemporary own(b);
    const auto& temporary = own.folder;
    b.prefs.setVocabulary({"Quorilo"});
    b.prefs.setDeleteAudioAfter(true);
    const int64_t id = b.addNote(speech());
    b.transcriber->enqueue(id);
    // Read with no wait in between: enqueue marks the note as queued before it returns, and the
    // job gets to it later.
    EXPECT_EQ(b.note(id).status, TranscriptStatus::queued);
    ASSERT_TRUE(waitUntil([&] { return b.note(id).status == TranscriptStatus::done; }));
    // The done status can show before the job has been put away. The hook, the activity count and
    // the temporary folder are examined once nothing is current.
    ASSERT_TRUE(waitUntil([&] { return b.idle(); }));

    const auto n = b.note(id);
    EXPECT_EQ(n.progress, 1);
    EXPECT_EQ(n.modelId, "whispercml/small");
    EXPECT_EQ(n.detectedLanguage, "en");
    ASSERT_TRUE(n.rtf);
    EXPECT_GT(*n.rtf, 0);
    EXPECT_EQ(n.preview, "hello world");
    EXPECT_FALSE(n.audioFile) << "audio deleted after a successful transcription";
    auto t = b.lib.transcript(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->segments.size(), 1u);
    // Whole milliseconds of audio reach the engine, and the duration is theirs.
    EXPECT_EQ(b.engine->seenSamples % 16, 0u);
    // At 16000 samples a second a millisecond is 16 samples: 4800 samples make 0.3 s, or 300 whole
    // milliseconds.
    EXPECT_DOUBLE_EQ(t->duration, static_cast<double>(b.engine->seenSamples) / 16000.0);
    EXPECT_EQ(b.engine->seenOptions.vocabulary, std::vector<std::string>{"Quorilo"});
    // The note was added without a language and enqueued without one, so the engine is left to
    // detect it.
    EXPECT_FALSE(b.engine->seenOptions.language);
    EXPECT_EQ(b.hook.notes, std::vector<int64_t>{id});
    EXPECT_EQ(b.activity->begun, 1);
    EXPECT_EQ(b.activity->held, 0) << "activity released when the queue ran dry";
    // No temporary WAV is left behind.
    ASSERT_EQ(stt::privateTemporaryDirectory(), temporary);
    // rfind with position 0 tries the start of the name and nowhere else: a name that begins with
    // the prefix gives 0, any other gives npos.
    for (const auto& e : std::filesystem::directory_iterator(temporary))
        EXPECT_EQ(e.path().filename().string().rfind("bstt-", 0), std::string::npos) << e.path();
}

// Both notes pass through one queue under the same preference and with the same audio, so the
// protected flag is what makes the difference.
TEST(Transcriber, DeletingAudioAfterTranscriptionSparesProtectedNotes) {
    Bench b;
    b.prefs.setDeleteAudioAfter(true);
    auto tone = toneWAV(440, 0.3);
    const int64_t kept = b.addNote(tone, std::nullopt, 1000);
    const int64_t dropped = b.addNote(tone, std::nullopt, 2000);
    b.lib.update(kept, [](library::Note& n) { n.isProtected = true; });
    // The path is taken before the job runs: had the audio been deleted, the note would no longer
    // name its file.
    const auto keptFile = b.paths.audio() / *b.note(kept).audioFile;
    b.transcriber->enqueue(kept);
    b.transcriber->enqueue(dropped);
    ASSERT_TRUE(waitUntil([&] {
        return b.idle() && b.note(kept).status == TranscriptStatus::done &&
               b.note(dropped).status == TranscriptStatus::done;
    }));
    EXPECT_TRUE(b.note(kept).audioFile) << "a protected note keeps its audio";
    EXPECT_TRUE(std::filesystem::exists(keptFile));
    EXPECT_FALSE(b.note(dropped).audioFile);
}

// Follows a language from the enqueue call to the note and on to the engine. The note keeps the
// code as asked for; the engine gets the form its model understands.
TEST(Transcriber, LanguagesReachTheEngine) {
    struct Case {
        std::optional<std::string> enqueued;
        // Makes the row a built-in model by setting its size to 0.
        bool builtIn;
        std::optional<std::string> stored, engine;
    };
    // "auto" clears the note's language and the engine gets none. With a downloaded model pt-BR
    // loses its region and becomes pt, fil becomes tl and jv becomes jw. The last row repeats fil
    // with a built-in model, which receives the code unchanged.
    const std::vector<Case> cases{{std::string("auto"), false, std::nullopt, std::nullopt},
                                  {std::string("pt-BR"), false, "pt-BR", "pt"},
                                  {std::string("fil"), false, "fil", "tl"},
                                  {std::string("jv"), false, "jv", "jw"},
                                  {std::string("fil"), true, "fil", "fil"}};
    auto tone = toneWAV(440, 0.3);
    for (const auto& c : cases) {
        // A fresh Bench for each case, so neither the changed model size nor the options seen by
        // the engine carry over.
        Bench b;
        if (c.builtIn) b.model->sizeMB = 0;
        // The note starts out as German, so each expected value, the empty one included, proves
        // that enqueue replaced the old language.
        const int64_t id = b.addNote(tone, "de");
        b.transcriber->enqueue(id, c.enqueued);
        EXPECT_EQ(b.note(id).language, c.stored);
        ASSERT_TRUE(waitUntil([&] { return b.note(id).status == TranscriptStatus::done && b.idle(); }));
        EXPECT_EQ(b.engine->seenOptions.language, c.engine) << c.enqueued.value_or("-");
        // A note with a language keeps its detected language as it was.
        EXPECT_EQ(b.note(id).detectedLanguage.has_value(), !c.stored.has_value());
    }
}

TEST(Transcriber, QueueOrderTrashAndMissingAudio) {
    Bench b;
    auto tone = toneWAV(440, 0.3);
    const int64_t first = b.addNote(tone, std::nullopt, 1000);
    const int64_t trashed = b.addNote(tone, std::nullopt, 2000);
    const int64_t second = b.addNote(tone, std::nullopt, 3000);
    // Enqueueing a note whose audio file is gone changes nothing.
    std::filesystem::remove(b.paths.audio() / *b.note(first).audioFile);
    b.transcriber->enqueue(first);
    EXPECT_EQ(b.note(first).status, TranscriptStatus::none);
    EXPECT_TRUE(b.idle());

    std::vector<int64_t> order;
    QObject::connect(b.transcriber.get(), &transcription::Transcriber::jobEnded,
                     [&](qint64 id) { order.push_back(id); });
    // Marked as queued by hand, not through enqueue, so that no job can start for it before it
    // lands in the trash.
    b.lib.update(trashed, [](library::Note& n) { n.status = TranscriptStatus::queued; });
    b.lib.trash({trashed});
    b.transcriber->enqueue(second);
    ASSERT_TRUE(waitUntil([&] { return b.note(second).status == TranscriptStatus::done && b.idle(); }));
    // One entry also shows that neither the note without audio nor the trashed one ever had a job
    // that ended.
    EXPECT_EQ(order, std::vector<int64_t>{second});
    EXPECT_EQ(b.note(trashed).status, TranscriptStatus::queued) << "a trashed note is skipped and stays queued";
}

// Contrasts two ways to end without a transcript: a missing model puts the note back to none with
// the error no_model, while an exception from the engine makes it failed with the exception's
// text.
TEST(Transcriber, NoModelThenFailureStates) {
    Bench b;
    auto tone = toneWAV(440, 0.3);
    const int64_t id = b.addNote(tone);
    b.model.reset();
    b.transcriber->enqueue(id);
    // Idle alone could hold before the job has begun, so the wait also asks for the status to have
    // left queued.
    ASSERT_TRUE(waitUntil([&] { return b.idle() && b.note(id).status != TranscriptStatus::queued; }));
    EXPECT_EQ(b.note(id).status, TranscriptStatus::none);
    EXPECT_EQ(b.note(id).error, "no_model");
    EXPECT_EQ(b.activity->held, 0);

    b.model = downloadRow();
    b.engine = std::make_shared<ScriptedEngine>(
        [](std::span<const float>, const stt::STTOptions&, const stt::ProgressCallback&,
           std::stop_token) -> stt::Transcript { throw std::runtime_error("decoder exploded"); });
    // With deletion switched on, audio that is still there afterwards was spared because of the
    // failure, not because of the preference.
    b.prefs.setDeleteAudioAfter(true);
    b.transcriber->enqueue(id);
    EXPECT_FALSE(b.note(id).error) << "enqueue clears the error";
    ASSERT_TRUE(waitUntil([&] { return b.idle() && b.note(id).status == TranscriptStatus::failed; }));
    EXPECT_EQ(b.note(id).error, "decoder exploded");
    EXPECT_TRUE(b.note(id).audioFile) << "audio kept after a failure";
    // Covers both runs: neither the missing model nor the failed engine may call the hook.
    EXPECT_TRUE(b.hook.notes.empty());
}

// The script runs until it is told to stop, then sends a report and throws. The cancelled note
// must ignore both, and the queue must move on.
TEST(Transcriber, CancelWhileRunningThenNextStarts) {
    Bench b;
    std::atomic<int> calls{0};
    b.engine = std::make_shared<ScriptedEngine>([&](std::span<const float>, const stt::STTOptions&,
                                                    const stt::ProgressCallback& progress,
                                                    std::stop_token stop) -> stt::Transcript {
        ++calls;
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        // A report made after the cancel must not overwrite the cancelled note's progress.
        progress(stt::STTProgress{stt::STTProgress::Phase::transcribing, 0.7, std::nullopt});
        // Ends the job the way a stopped engine does. It must not count as a failure, hence the
        // check below that the note has no error.
        throw stt::CancellationError();
    });
    auto tone = toneWAV(440, 0.3);
    const int64_t running = b.addNote(tone, std::nullopt, 1000);
    const int64_t next = b.addNote(tone, std::nullopt, 2000);
    b.transcriber->enqueue(running);
    b.transcriber->enqueue(next);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(b.note(running).status, TranscriptStatus::running);
    // One job at a time: the second note waits while the first is inside the script.
    EXPECT_EQ(b.note(next).status, TranscriptStatus::queued);
    b.transcriber->cancel(running);
    // Checked with no wait: cancel resets the note itself and does not leave that to the worker,
    // which may still be running.
    EXPECT_EQ(b.note(running).status, TranscriptStatus::none);
    ASSERT_TRUE(waitUntil([&] { return calls == 2; })) << "the next queued note starts";
    EXPECT_EQ(b.transcriber->current(), next);
    // Leaves time for the stale 0.7 report and the exception to arrive, so that the checks below
    // would notice their effect.
    spin(100ms);
    EXPECT_EQ(b.note(running).status, TranscriptStatus::none);
    EXPECT_EQ(b.note(running).progress, 0);
    EXPECT_FALSE(b.note(running).error);
    b.transcriber->cancel(next);
    // The script refers to calls, a local that dies before the Bench does, so the job has to be
    // over before the test returns.
    ASSERT_TRUE(waitUntil([&] { return b.idle(); }));
    EXPECT_EQ(b.note(next).status, TranscriptStatus::none);
}

// Asking again for a note whose job runs (the detail's button, a stop that did
// not adopt its live transcript) must not show it as waiting: the job that runs
// transcribes it, once.
TEST(Transcriber, EnqueueingTheRunningNoteLeavesItRunning) {
    Bench b;
    std::atomic<int> calls{0};
    // Holds the first job open until the second enqueue has been made and checked.
    std::atomic<bool> release{false};
    b.engine = std::make_shared<ScriptedEngine>([&](std::span<const float> s, const stt::STTOptions& o,
                                                    const stt::ProgressCallback& p, std::stop_token st) {
        ++calls;
        while (!release && !st.stop_requested()) std::this_thread::sleep_for(5ms);
        return sayHello(s, o, p, st);
    });
    const int64_t id = b.addNote(toneWAV(440, 0.3));
    b.transcriber->enqueue(id);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    ASSERT_EQ(b.note(id).status, TranscriptStatus::running);
    b.transcriber->enqueue(id);
    EXPECT_EQ(b.note(id).status, TranscriptStatus::running);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return b.idle(); }));
    EXPECT_EQ(b.note(id).status, TranscriptStatus::done);
    // A second job, had one been queued, would start within this time and raise the count to 2.
    spin(200ms);
    EXPECT_EQ(calls, 1) << "transcribed once";
}

TEST(Transcriber, LateProgressAfterTheEndIsDropped) {
    Bench b;
    std::thread late;
    b.engine = std::make_shared<ScriptedEngine>([&](std::span<const float> s, const stt::STTOptions& o,
                                                    const stt::ProgressCallback& progress, std::stop_token st) {
        // A report that the engine's own helper thread delivers after the job has ended.
        late = std::thread([progress] {
            // Long enough for the short job to end first. The thread owns a copy of the callback,
            // since the reference given to the script need not outlive the call.
            std::this_thread::sleep_for(300ms);
            progress(stt::STTProgress{stt::STTProgress::Phase::transcribing, 0.4, std::nullopt});
        });
        return sayHello(s, o, {}, st);
    });
    const int64_t id = b.addNote(toneWAV(440, 0.3));
    b.transcriber->enqueue(id);
    ASSERT_TRUE(waitUntil([&] { return b.idle() && b.note(id).status == TranscriptStatus::done; }));
    // Joining first makes sure the report was sent before the event loop is given time to deliver
    // it. A std::thread destroyed while still joinable would end the process.
    late.join();
    spin(100ms);
    // A late report let through would pull the finished note from 1 back to 0.4.
    EXPECT_EQ(b.note(id).progress, 1);
}

// The cancel falls between the start of the job and the engine's first sample, while the worker is
// held inside the engine choice.
TEST(Transcriber, CancelDuringEngineChoiceStaysCancelled) {
    Bench b;
    // The first promise tells the test that the worker has reached the choice; the second lets the
    // worker go on once the cancel is made.
    std::promise<void> choosing, release;
    auto choosingFuture = choosing.get_future();
    auto releaseFuture = release.get_future().share();
    b.beforeChoice = [&] {
        choosing.set_value();
        releaseFuture.wait();
    };
    const int64_t id = b.addNote(toneWAV(440, 0.3));
    b.transcriber->enqueue(id);
    // Asks with a zero timeout instead of blocking on the future, so waitUntil stays in charge of
    // the waiting and its time limit.
    ASSERT_TRUE(waitUntil([&] { return choosingFuture.wait_for(0s) == std::future_status::ready; }));
    b.transcriber->cancel(id);
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return b.idle(); }));
    spin(100ms);
    EXPECT_EQ(b.note(id).status, TranscriptStatus::none);
    EXPECT_EQ(b.engine->seenSamples, 0u) << "no transcription after the cancel";
    EXPECT_FALSE(b.lib.transcript(id));
}

// The quit stops the job and waits a bounded time. A worker that does not hear
// the stop (a model being loaded: nothing interrupts it) is let go: the quit
// goes on, the note stays running for the next launch to queue again, the
// worker's sample file goes, and what the worker ends with later reaches nobody.
TEST(Transcriber, AQuitDoesNotWaitForAWorkerDeafToTheStop) {
    Bench b;
    const PrivateTemporary own(b);
    const auto& temporary = own.folder;
    // Shared flags, copied into the script and the watchdog: a worker that was let go may still
    // read them after the test's locals are gone.
    auto inside = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    b.engine = std::make_shared<ScriptedEngine>([inside, release](std::span<const float> s, const stt::STTOptions& o,
                                                                  const stt::ProgressCallback& p, std::stop_token st) {
        *inside = true;
        while (!*release) std::this_thread::sleep_for(5ms);  // deaf to the stop
        return sayHello(s, o, p, st);
    });
    // Without the bound the quit would wait for this, 20 s on: the test then fails, not hangs.
    std::thread watchdog([release] {
        // 2000 turns of 10 ms make the 20 s. Once the test sets release the loop ends early, so
        // the join at the end is short.
        for (int i = 0; i < 2000 && !*release; ++i) std::this_thread::sleep_for(10ms);
        *release = true;
    });
    const int64_t id = b.addNote(toneWAV(440, 0.3));
    const int64_t waiting = b.addNote(toneWAV(440, 0.3), std::nullopt, 2000);
    b.transcriber->enqueue(id);
    b.transcriber->enqueue(waiting);
    ASSERT_TRUE(waitUntil([&] { return inside->load(); }));
    auto samples = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(temporary))
            n += e.path().filename().string().rfind("bstt-", 0) == 0;
        return n;
    };
    // The waiting note has no sample file yet: one is written for the job that runs.
    EXPECT_EQ(samples(), 1);

    EXPECT_FALSE(b.transcriber->stopFor(200ms)) << "the worker was waited for to its end";
    // Still false means that neither the test nor the watchdog had freed the worker when stopFor
    // returned.
    EXPECT_FALSE(*release) << "the quit returned only once the worker ended";
    EXPECT_EQ(samples(), 0) << "the worker's sample file is left";
    EXPECT_FALSE(b.transcriber->current());
    // A queued note is still there, so this call would start it if the stop did not also close the
    // queue.
    b.transcriber->pump();
    EXPECT_FALSE(b.transcriber->current()) << "a job starts after the quit";
    *release = true;
    // The worker's engine choice holds a second reference. A count of 1 means that it has left the
    // script and dropped its copy.
    ASSERT_TRUE(waitUntil([&] { return b.engine.use_count() == 1; })) << "the worker ends on its own";
    spin(100ms);
    EXPECT_EQ(b.note(id).status, TranscriptStatus::running) << "the note is queued again at the next launch";
    EXPECT_FALSE(b.lib.transcript(id)) << "the let-go worker's transcript reached the library";
    EXPECT_EQ(b.note(waiting).status, TranscriptStatus::queued);
    b.transcriber.reset();
    watchdog.join();
}

TEST(Transcriber, SpeakersOfATwoVoiceConversation) {
    if (!conversationToolsAvailable()) GTEST_SKIP() << "speech synthesisers missing";
    const auto conversation = makeConversation("transcriber-two-voices", twoVoiceScript());
    Bench b;
    b.prefs.setDiarization(true);
    // The engine hears one word per spoken line; the speakers come from the real diarizer.
    b.engine = std::make_shared<ScriptedEngine>([&](std::span<const float>, const stt::STTOptions&,
                                                    const stt::ProgressCallback&, std::stop_token) {
        stt::Transcript t;
        // Turns the reference script into segments with exact times, so the speaker count does not
        // depend on how well speech is recognised.
        for (const auto& turn : conversation.reference) {
            stt::Segment seg;
            seg.id = static_cast<int64_t>(t.segments.size());
            seg.start = turn.start;
            seg.end = turn.end;
            seg.text = "line";
            seg.words.push_back(stt::Word{"line", turn.start, turn.end, std::nullopt, std::nullopt});
            t.segments.push_back(seg);
        }
        return t;
    });
    auto models = b.dir / "Models";
    // The bench's services are fixed at construction; make a transcriber with the diarizer.
    transcription::Transcriber::Services s;
    // Reads the Bench's model and engine as its own service does. The Bench's transcriber stays
    // unused here, as the note is enqueued on the local one.
    s.engine = [&](const std::optional<std::string>&) {
        return std::optional<stt::OfflineSpeech::EngineChoice>(stt::OfflineSpeech::EngineChoice{*b.model, b.engine});
    };
    s.diarizer = [models] { return std::make_unique<stt::VoiceprintDiarizer>(stt::ModelStore(models)); };
    // Declared after the Bench and so destroyed before the library and preferences it works on.
    transcription::Transcriber transcriber(b.lib, b.prefs, std::move(s));
    const int64_t id = b.addNote(conversation.wav);
    transcriber.enqueue(id);
    // Accepts any final status, so a failed job ends the wait at once and its error is printed
    // below instead of a timeout.
    ASSERT_TRUE(waitUntil([&] { return !transcriber.current() && b.note(id).status != TranscriptStatus::queued &&
                                       b.note(id).status != TranscriptStatus::running; },
                          120s));
    ASSERT_EQ(b.note(id).status, TranscriptStatus::done) << b.note(id).error.value_or("");
    auto t = b.lib.transcript(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->speakers.size(), 2u);
}
