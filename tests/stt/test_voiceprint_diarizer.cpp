// The on-device diarizer: preparing and its folder in the model store, failures,
// silence, a given speaker count, cancellation and serialised use from threads.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "stt/engines/voiceprint_diarizer.h"
#include "stt/stt_error.h"
#include "support/conversation_fixture.h"
#include "support/test_env.h"

namespace quorilo::stt {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Gives the same samples on each call, as the generator starts from a fixed seed, so a result
// cannot vary between runs. The length assumes 16000 samples a second.
std::vector<float> noise(double seconds, float amplitude) {
    std::vector<float> out(size_t(seconds * 16000));
    uint32_t state = 12345;
    for (auto& v : out) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and are scaled to at least -amplitude and below
        // +amplitude: 0 gives -amplitude, and 1 << 23, the middle, gives 0.
        v = amplitude * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

// The conversation is made on the first call and then shared by the tests, so it is const and a
// test that alters samples must copy them. Callers assert conversationToolsAvailable() first,
// because that first call needs the tools.
const test::Conversation& twoVoices() {
    static const auto conv = test::makeConversation("two_voices", test::twoVoiceScript());
    return conv;
}

TEST(VoiceprintDiarizer, PrepareReportsLoadingOnceAndMakesItsFolder) {
    ScratchDir dir;
    const ModelStore store(dir / "Models");
    // Looking for the installation must not create it: the answer is still false here and turns
    // true only after prepare has made the folder.
    EXPECT_FALSE(VoiceprintDiarizer::isInstalled(store));

    VoiceprintDiarizer diarizer(store);
    EXPECT_EQ(diarizer.id(), "voiceprint.pyannote");
    EXPECT_FALSE(diarizer.isLoaded());
    std::vector<STTProgress> reports;
    diarizer.prepare([&](const STTProgress& p) { reports.push_back(p); });
    ASSERT_EQ(reports.size(), 1u);
    // Loading is reported as a bare phase, with both optional values left empty.
    EXPECT_EQ(reports[0], (STTProgress{STTProgress::Phase::loading, std::nullopt, std::nullopt}));
    EXPECT_TRUE(diarizer.isLoaded());
    EXPECT_TRUE(fs::is_directory(dir / "Models" / "voiceprint" / "models" / VoiceprintDiarizer::repo));
    EXPECT_TRUE(VoiceprintDiarizer::isInstalled(store));

    diarizer.prepare([&](const STTProgress& p) { reports.push_back(p); });
    EXPECT_EQ(reports.size(), 1u) << "a loaded diarizer prepares silently";

    diarizer.unload();
    EXPECT_FALSE(diarizer.isLoaded());
    diarizer.prepare([&](const STTProgress& p) { reports.push_back(p); });
    EXPECT_EQ(reports.size(), 2u) << "after unload the kit is loaded again";
}

TEST(VoiceprintDiarizer, FailuresLeaveItUnloadedAndTheNextPrepareRetries) {
    ScratchDir dir;
    // A store whose root lies under a regular file cannot make its folder: the
    // file system's error comes through unchanged.
    test::writeFile(dir / "blocker", "x");
    // The path runs through "blocker", a regular file, so no folder can be created below it.
    VoiceprintDiarizer blocked(ModelStore(dir / "blocker" / "Models"));
    EXPECT_THROW(blocked.prepare(), fs::filesystem_error);
    EXPECT_FALSE(blocked.isLoaded());
    EXPECT_FALSE(VoiceprintDiarizer::isInstalled(ModelStore(dir / "blocker" / "Models")));

    // The kit's own folder cannot be made: a load failure with its reason.
    fs::create_directories(dir / "Models" / "voiceprint");
    // Here the store's own folder exists, but a regular file takes the place of the "models"
    // folder the kit needs. The error therefore arises while the kit loads and is wrapped in an
    // STTError, unlike the filesystem_error above.
    test::writeFile(dir / "Models" / "voiceprint" / "models", "not a folder");
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    try {
        diarizer.prepare();
        FAIL() << "prepare succeeded";
    } catch (const STTError& e) {
        EXPECT_EQ(e.kind(), STTError::Kind::underlying);
        // rfind with position 0 can match only at the start, so this tests for the prefix; the
        // next check makes sure a reason follows it.
        EXPECT_EQ(e.message().rfind("Voiceprint load failed: ", 0), 0u) << e.message();
        EXPECT_GT(e.message().size(), std::string("Voiceprint load failed: ").size());
    }
    EXPECT_FALSE(diarizer.isLoaded());
    // diarize loads the kit itself when it is not loaded, so with the file still in the way it
    // must throw too, not return an empty list of turns.
    EXPECT_THROW(diarizer.diarize(noise(1, 0.01f), {}), STTError);

    // The same object is used again once the obstacle is gone, which shows that a failed load is
    // not remembered.
    fs::remove(dir / "Models" / "voiceprint" / "models");
    diarizer.prepare();
    EXPECT_TRUE(diarizer.isLoaded());
}

// A voice projection table that is missing, damaged or of another kind stops
// the kit from loading with a reason naming the file, and nothing is diarized
// with it; the installed table loads.
TEST(VoiceprintDiarizer, AVoiceProjectionThatCannotBeUsedIsALoadFailure) {
    ScratchDir dir;
    const auto installed = voiceprint::VoiceProjection::defaultPath();
    ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
    std::string zeros = "[";
    // Builds one row of kEmbeddingDims zeros, so the width follows the constant and the tables
    // below stay wrong only in the way their names say.
    for (size_t d = 0; d < voiceprint::kEmbeddingDims; ++d) zeros += d ? ",0" : "0";
    zeros += "]";
    const std::string head = R"({"kind": "quorilo voice projection", "inputs": )";
    // An empty text means that no file is written, which makes the "missing" case. For
    // "text_in_a_row", substr(2) cuts "[0" from the zero row and "x" takes that place, so the row
    // keeps its full width and only the type of one value is wrong.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"missing", ""},
        {"not_json", "{\"kind\": \"quorilo voice projection\", \"rows\": ["},
        {"other_kind", R"({"kind": "something else", "inputs": 38, "rows": [[1]]})"},
        {"other_width", head + "20, \"rows\": [" + zeros + "]}"},
        {"short_row", head + std::to_string(voiceprint::kEmbeddingDims) + ", \"rows\": [[1, 2, 3]]}"},
        {"no_rows", head + std::to_string(voiceprint::kEmbeddingDims) + ", \"rows\": []}"},
        {"text_in_a_row", head + std::to_string(voiceprint::kEmbeddingDims) + ", \"rows\": [[\"x\"" +
                              zeros.substr(2) + "]}"},
    };
    for (const auto& [name, text] : tables) {
        const fs::path path = dir / (name + ".json");
        if (!text.empty()) test::writeFile(path, text);
        voiceprint::KitParameters parameters;
        parameters.projection = path;
        VoiceprintDiarizer diarizer(ModelStore(dir / "Models"), parameters);
        try {
            diarizer.prepare();
            ADD_FAILURE() << name << ": prepare succeeded";
        } catch (const STTError& e) {
            EXPECT_EQ(e.kind(), STTError::Kind::underlying) << name;
            EXPECT_EQ(e.message().rfind("Voiceprint load failed: the voice projection ", 0), 0u) << e.message();
            // The reason must name the table's path, so that a user can tell which file to
            // replace.
            EXPECT_NE(e.message().find(path.string()), std::string::npos) << e.message();
        }
        EXPECT_FALSE(diarizer.isLoaded()) << name;
    }
    voiceprint::KitParameters parameters;
    parameters.projection = installed;
    // The counterpart to the failures: the same way of passing a path must work with the installed
    // table, or the loop above would prove nothing about the tables' contents.
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"), parameters);
    EXPECT_NO_THROW(diarizer.prepare());
    EXPECT_GT(voiceprint::VoiceProjection::load(installed).dims(), 0u);
}

TEST(VoiceprintDiarizer, AudioWithoutSpeechGivesNoTurns) {
    ScratchDir dir;
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    // A fresh diarizer loads itself on the first call.
    EXPECT_TRUE(diarizer.diarize({}, {}).empty());
    EXPECT_TRUE(diarizer.isLoaded());
    // 100 samples are 6.25 ms at 16000 a second.
    EXPECT_TRUE(diarizer.diarize(std::vector<float>(100, 0.0f), {}).empty()) << "shorter than one frame";
    EXPECT_TRUE(diarizer.diarize(std::vector<float>(16000 * 5, 0.0f), {}).empty()) << "digital silence";
    EXPECT_TRUE(diarizer.diarize(noise(5, 0.01f), {}).empty()) << "steady background noise";
    // A requested count must not force speakers onto audio that has no speech.
    EXPECT_TRUE(diarizer.diarize(noise(5, 0.01f), {.numberOfSpeakers = 2}).empty()) << "a count finds no speech";
}

TEST(VoiceprintDiarizer, HonoursAGivenSpeakerCount) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    ScratchDir dir;
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    const auto& two = twoVoices();
    const auto three = test::makeConversation("three_voices", test::threeVoiceScript());
    struct Case {
        const test::Conversation* conversation;
        int64_t count;
    };
    // Counts below and above the true number are included: two voices asked for as three must
    // still give three speakers, and three voices asked for as two must be merged.
    for (const auto& c : {Case{&two, 1}, Case{&two, 2}, Case{&two, 3}, Case{&three, 2}, Case{&three, 3}}) {
        const auto turns = diarizer.diarize(c.conversation->samples, {.numberOfSpeakers = c.count});
        EXPECT_EQ(test::distinctSpeakers(turns), size_t(c.count))
            << c.conversation->speakerCount << " voices, " << c.count << " asked for";
        // Turns come in time order and do not overlap; one may start exactly where the last ended.
        for (size_t i = 1; i < turns.size(); ++i) EXPECT_LE(turns[i - 1].end, turns[i].start);
    }
    // With the true count the turns are as good as without a hint.
    const auto turns = diarizer.diarize(two.samples, {.numberOfSpeakers = 2});
    EXPECT_LT(test::diarizationError(two.reference, turns).rate(), 0.15);
    // No count, zero and a negative count all let the diarizer decide.
    for (auto count : {std::optional<int64_t>{}, std::optional<int64_t>{0}, std::optional<int64_t>{-3}})
        EXPECT_EQ(test::distinctSpeakers(diarizer.diarize(two.samples, {.numberOfSpeakers = count})), 2u);
}

TEST(VoiceprintDiarizer, CancelledRunsStopAndLeaveItUsable) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    ScratchDir dir;
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    std::stop_source source;
    // The stop is requested before the run starts, so the result does not depend on how fast the
    // machine is.
    source.request_stop();
    try {
        diarizer.diarize(twoVoices().samples, {}, source.get_token());
        FAIL() << "a cancelled run finished";
    } catch (const STTError& e) {
        EXPECT_EQ(e.kind(), STTError::Kind::cancelled);
    }
    // Uses the same diarizer after the cancelled run, with a fresh token, so a stop must not stay
    // behind in it.
    EXPECT_EQ(test::distinctSpeakers(diarizer.diarize(twoVoices().samples, {})), 2u);
}

TEST(VoiceprintDiarizer, SharedByThreadsGivesTheSameTurns) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    ScratchDir dir;
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    // The samples are made here, before the threads start, and outlive both. Each thread writes
    // only its own result, which is read after the joins.
    const auto& samples = twoVoices().samples;
    std::vector<SpeakerTurn> a, b;
    // Nothing has called prepare, so the two threads may also meet while the kit is first loaded.
    std::thread first([&] { a = diarizer.diarize(samples, {}); });
    std::thread second([&] { b = diarizer.diarize(samples, {}); });
    first.join();
    second.join();
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << "diarisation is deterministic";
}

// Samples no decoder gives for sound (non-finite, or far beyond full scale, whose
// spectrum overflows) count as silence; the two voices are still told apart.
TEST(VoiceprintDiarizer, DamagedSamplesCountAsSilence) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    ScratchDir dir;
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    struct Case {
        const char* what;
        float first, second;
    };
    const Case cases[] = {
        {"NaN and infinity", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()},
        {"far beyond full scale", 1e20f, -3e38f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, since the shared conversation must stay whole for the other tests.
        auto samples = twoVoices().samples;
        // Damages two neighbouring samples every 3 s, starting at 1 s. The test on i + 1 keeps the
        // second write inside the vector.
        for (size_t i = 16000; i + 1 < samples.size(); i += 48000) {
            samples[i] = c.first;
            samples[i + 1] = c.second;
        }
        const auto turns = diarizer.diarize(samples, {});
        EXPECT_EQ(test::distinctSpeakers(turns), 2u);
        // A bad sample must not reach the turn times either, where NaN would defeat later
        // comparisons.
        for (const auto& t : turns) EXPECT_TRUE(std::isfinite(t.start) && std::isfinite(t.end));
    }
}

}  // namespace
}  // namespace quorilo::stt
