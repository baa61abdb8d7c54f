// The batch transcriber with the application's real pieces: the model manager
// with the Whisper backend (served from a local hub), the engine choice, the
// PocketSphinx recogniser, the on-device diarizer and the study store's hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "library/library.h"
#include "stt/engines/voiceprint_diarizer.h"
#include "stt/engines/whisper_model_files.h"
#include "stt/model_store.h"
#include "study/study_store.h"
#include "support/application_speech.h"
#include "support/audio_fixtures.h"
#include "support/conversation_fixture.h"
#include "support/ggml_whisper_hub.h"
#include "support/qt_event_loop.h"
#include "support/queued_note.h"
#include "support/scratch_library.h"
#include "support/test_env.h"
#include "support/word_error_rate.h"
#include "transcription/speech_backends.h"
#include "transcription/speech_models.h"
#include "transcription/study_hook.h"
#include "transcription/transcriber.h"

using namespace quorilo;
using namespace quorilo::test;
using library::TranscriptStatus;
using namespace std::chrono_literals;

namespace {

// Serves both as the text to synthesise and as the reference that the recognised words are
// compared with.
const std::string kSentence = "Please call me back when the meeting is over.";

// One application's worth of services over a scratch folder.
struct App : ScratchLibrary {
    GgmlWhisperHub hub;
    study::StudyStore study{dir / "study"};
    // Built from the study store and the library, so it has to come after the store in member
    // order.
    transcription::StudyHook hook{study, lib};
    std::shared_ptr<stt::InMemoryKeyValueStore> defaults = std::make_shared<stt::InMemoryKeyValueStore>();
    std::unique_ptr<stt::OfflineSpeech> speech;
    std::unique_ptr<transcription::SpeechModels> models;
    std::unique_ptr<transcription::Transcriber> transcriber;

    // Wires the pieces in a ring: the models queue waiting notes on the transcriber, and the
    // transcriber asks the models for its engine. Both links are lambdas that look up the member
    // when called, which lets one side be built before the other.
    App() {
        coreApp();
        const stt::ModelStore store(dir / "Models");
        speech = applicationSpeech(dir / "Models", defaults, hub.hub().baseURL);
        transcription::SpeechModels::Context c;
        c.wifiOnly = [this] { return prefs.wifiOnly(); };
        c.liveNotes = [this] { return lib.live(); };
        c.hasAudioFile = [this](const library::Note& n) { return lib.hasAudio(n); };
        // The transcriber does not exist yet at this point. The lambda must not be called before
        // the constructor has finished.
        c.enqueue = [this](int64_t id) { transcriber->enqueue(id); };
        // The fixed language list makes the choice of the system recogniser independent of the
        // machine's own locale.
        models = std::make_unique<transcription::SpeechModels>(
            *speech, [] { return std::vector<std::string>{"en_US.UTF-8"}; }, std::move(c));

        transcription::Transcriber::Services s;
        s.engine = [this](const std::optional<std::string>& language) { return models->engine(language); };
        // Copies the store, which is a local of this constructor, while the lambda lives on in the
        // transcriber.
        s.diarizer = [store] { return std::make_unique<stt::VoiceprintDiarizer>(store); };
        s.hook = &hook;
        transcriber = std::make_unique<transcription::Transcriber>(lib, prefs, std::move(s));
    }
    // Takes down the users before what they use: the transcriber asks the models for engines, and
    // the models hold a reference to the speech manager.
    ~App() {
        transcriber.reset();
        models.reset();
        speech.reset();
    }

    int64_t addNote(const std::filesystem::path& audio, int64_t id, std::optional<std::string> language = {}) {
        return test::addQueuedNote(lib, paths, audio, id, std::move(language));
    }
    library::Note note(int64_t id) { return *lib.note(id); }
    // A note back at none counts as settled, which covers a missing model and a cancel. So does
    // one that was never queued, while a trashed note left as queued never settles.
    bool settled(int64_t id) {
        const auto s = note(id).status;
        return !transcriber->current() && s != TranscriptStatus::queued && s != TranscriptStatus::running;
    }
};

}  // namespace

TEST(TranscriberEndToEnd, SpeechBecomesADoneNoteWithItsCards) {
    App app;
    // No language is given, so the choice falls back to the system language, en_US here.
    const int64_t id = app.addNote(speechWAV(kSentence), 1000);
    app.transcriber->enqueue(id);
    ASSERT_TRUE(waitUntil([&] { return app.settled(id); }, 120s));

    const auto n = app.note(id);
    ASSERT_EQ(n.status, TranscriptStatus::done) << n.error.value_or("");
    EXPECT_EQ(n.modelId, "apple.speech/system") << "no download installed: the recogniser for the system language";
    EXPECT_EQ(n.detectedLanguage, "en");
    EXPECT_EQ(n.progress, 1);
    ASSERT_TRUE(n.rtf);
    EXPECT_GT(*n.rtf, 0);
    // The sentence has nine words: three wrong ones give 0.33 and pass, four give 0.44 and fail.
    EXPECT_LT(wordErrorRate(kSentence, n.preview), 0.35) << n.preview;
    ASSERT_TRUE(std::filesystem::exists(app.paths.transcriptFile(id)));
    // The saved file reads back as the transcript, read by a fresh library.
    library::Library reread(app.paths);
    auto t = reread.transcript(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->engineId, "apple.speech");
    // The engine is fed whole milliseconds, so the stored duration may differ a little from the
    // one probed in the file.
    EXPECT_NEAR(t->duration, probeDuration(app.paths.audio() / *n.audioFile), 0.002);
    // The study store drafted the note once and kept that on disk.
    EXPECT_TRUE(study::StudyStore(app.dir / "study").data().generated.contains(id));
}

TEST(TranscriberEndToEnd, TwoVoicesGiveTwoSpeakers) {
    if (!conversationToolsAvailable()) GTEST_SKIP() << "speech synthesisers missing";
    const auto conversation = makeConversation("two_voices", twoVoiceScript());
    App app;
    app.prefs.setDiarization(true);
    const int64_t id = app.addNote(conversation.wav, 1000);
    app.transcriber->enqueue(id);
    ASSERT_TRUE(waitUntil([&] { return app.settled(id); }, 300s));
    ASSERT_EQ(app.note(id).status, TranscriptStatus::done) << app.note(id).error.value_or("");
    auto t = app.lib.transcript(id);
    ASSERT_TRUE(t);
    // An assertion, not an expectation, because the next lines index both speakers.
    ASSERT_EQ(t->speakers.size(), 2u);
    EXPECT_EQ(t->speakers[0].name, "Speaker 1");
    EXPECT_EQ(t->speakers[1].name, "Speaker 2");
    // Word times lie within the recording and follow each other.
    double previous = 0;
    for (const auto& s : t->segments)
        for (const auto& w : s.words) {
            // Compares starts with starts, so neighbouring words may overlap but not change order.
            // The tiny margin absorbs rounding, and previous carries over from one segment to the
            // next.
            EXPECT_GE(w.start, previous - 1e-9) << w.text;
            EXPECT_LE(w.end, conversation.duration() + 0.05) << w.text;
            previous = w.start;
        }
}

// A note in a language no built-in engine speaks waits for a model; installing
// a Whisper model from the (local) hub queues it again and Whisper transcribes it.
TEST(TranscriberEndToEnd, NoModelWaitsUntilAWhisperModelIsInstalled) {
    App app;
    // The models read this preference through their context; with it off, the download does not
    // depend on the kind of network.
    app.prefs.setWifiOnly(false);
    const int64_t id = app.addNote(toneWAV(440, 1.0), 1000, "de");
    app.transcriber->enqueue(id);
    // Settles at none: the engine choice finds nothing for German and the note keeps no_model as
    // its error.
    ASSERT_TRUE(waitUntil([&] { return app.settled(id); }));
    EXPECT_EQ(app.note(id).status, TranscriptStatus::none);
    EXPECT_EQ(app.note(id).error, "no_model");

    // The pane lists the six Whisper models, none installed yet, beside the recogniser.
    ASSERT_EQ(app.models->downloadable().size(), 6u);
    for (const auto& m : app.models->downloadable()) EXPECT_EQ(m.engineId, "whispercml") << m.id();
    EXPECT_TRUE(app.models->installed().empty());
    bool recogniser = false;
    for (const auto& m : app.models->builtIn()) recogniser |= m.id() == "apple.speech/system";
    EXPECT_TRUE(recogniser);
    ASSERT_TRUE(app.models->recommended());
    EXPECT_EQ(app.models->recommended()->engineId, "whispercml");
    // With nothing but built-in engines present, a call to requeue must leave the waiting note
    // alone.
    app.models->requeueWaiting();
    EXPECT_EQ(app.note(id).status, TranscriptStatus::none) << "built-in engines do not count";

    // The hub has to offer the files before the install begins. It serves its small test model
    // under this name.
    app.hub.serveSmallModelAs("openai_whisper-tiny");
    const auto tiny = *app.speech->catalog().model("whispercml/openai_whisper-tiny");
    // No enqueue follows: the finished install itself has to put the note back in the queue,
    // through the context's enqueue.
    app.models->install(tiny);
    // settled() would not do here: the note already rests at none with no job running, so the wait
    // would end before the download had begun.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = app.note(id).status;
            return !app.transcriber->current() && (s == TranscriptStatus::done || s == TranscriptStatus::failed);
        },
        180s));
    // The error is dereferenced for the message alone, which is built when the check fails, that
    // is, when there is an error.
    EXPECT_FALSE(app.models->lastError()) << *app.models->lastError();
    EXPECT_EQ(app.models->installed().size(), 1u);
    // The download's last announcement may still be on its way when the
    // re-queued note is already done.
    EXPECT_TRUE(waitUntil([&] { return app.models->installing().empty(); }));
    const auto n = app.note(id);
    ASSERT_EQ(n.status, TranscriptStatus::done) << n.error.value_or("");
    EXPECT_EQ(n.modelId, "whispercml/openai_whisper-tiny");
    EXPECT_FALSE(n.error);
    EXPECT_EQ(app.lib.transcript(id)->engineId, "whispercml");
}

// Cancel while the recogniser runs, an undecodable file, and a note trashed while
// it waits, all in one queue.
TEST(TranscriberEndToEnd, CancelFailureAndTrashInOneQueue) {
    App app;
    const auto speech = speechWAV(kSentence);
    // The sentence four times over keeps the recogniser busy long enough for the cancel to find it
    // still running.
    const auto longer = concatenated("transcriber-call-back-x4.wav", {speech, speech, speech, speech});
    const auto garbage = app.dir / "garbage.wav";
    // 4096 equal bytes have no WAV header, so decoding fails although the file exists and is not
    // empty.
    writeFile(garbage, std::string(4096, '\x5a'));
    const int64_t cancelled = app.addNote(longer, 1000);
    const int64_t broken = app.addNote(garbage, 2000);
    const int64_t trashed = app.addNote(speech, 3000);
    for (int64_t id : {cancelled, broken, trashed}) app.transcriber->enqueue(id);
    // While the first job runs the other two are still waiting, which is when the third has to be
    // trashed.
    ASSERT_TRUE(waitUntil([&] { return app.note(cancelled).status == TranscriptStatus::running; }));
    app.lib.trash({trashed});
    // Lets the recogniser get into its work, so the cancel interrupts a job well under way.
    spin(200ms);
    app.transcriber->cancel(cancelled);
    // The broken note runs after the cancelled one, so its end shows that the queue went on after
    // the cancel.
    ASSERT_TRUE(waitUntil([&] { return app.settled(broken); }));
    // Time in which the trashed note would start if the queue did not pass it over.
    spin(200ms);

    struct Expected {
        int64_t id;
        TranscriptStatus status;
        bool error;
    };
    // A cancel leaves no error, a file that cannot be decoded leaves one, and the trashed note
    // stays queued as it was.
    for (const auto& e : std::vector<Expected>{{cancelled, TranscriptStatus::none, false},
                                               {broken, TranscriptStatus::failed, true},
                                               {trashed, TranscriptStatus::queued, false}}) {
        const auto n = app.note(e.id);
        EXPECT_EQ(n.status, e.status) << e.id;
        EXPECT_EQ(n.error.has_value(), e.error) << e.id << ": " << n.error.value_or("");
        EXPECT_FALSE(app.lib.transcript(e.id)) << e.id;
        // None of the three outcomes may cost the note its recording.
        EXPECT_TRUE(app.lib.hasAudio(n)) << e.id;
    }
    EXPECT_FALSE(app.transcriber->current());
}
