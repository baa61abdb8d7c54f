/*
 * Runs whole AI tasks on a note, from its transcript file to the stored result file. Each run
 * reads the transcript, gets a text from the model or from the rule-based fallback, saves it and
 * returns the stored item; flashcards also put cards into the study store. The tests read results
 * back from disk, so an item that was returned but not written would show. They also fix which
 * failures lead to the fallback, which reach the caller, and that a failed run stores no result.
 */
#include <gtest/gtest.h>

#include "fake_chat_server.h"
#include "library/library.h"
#include "library/settings_store.h"
#include "stt/text_util.h"
#include "stt/transcript.h"
#include "study/ai_runner.h"
#include "study/ai_service.h"
#include "study/localization_seam.h"
#include "study/study_store.h"
#include "support/test_env.h"

using namespace quorilo;
using namespace quorilo::study;
using quorilo::study::testing::FakeChatServer;
using quorilo::test::readFile;
using quorilo::test::ScratchDir;
using quorilo::test::writeFile;
namespace fs = std::filesystem;

namespace {

stt::Transcript lecture() {
    return stt::decodeTranscript(readFile(fs::path(QUORILO_SOURCE_DIR) / "tests/study/fixtures/lecture_transcript.json"));
}

// A library, study store and result files in a scratch folder.
struct Bench {
    // Declared first because the paths, library and store are built from it, and so destroyed
    // last, after the objects that use its files.
    ScratchDir dir;
    library::Paths paths{dir / "data", dir / "tmp"};
    // A fixed clock keeps the library's time the same in every run.
    library::Library lib{paths, [] { return library::dateFromMs(1714555800000); }};
    StudyStore store{dir / "data"};
    std::shared_ptr<LanguageModel> model = std::make_shared<NoLanguageModel>();

    // The callbacks capture this bench and the study store is passed as a plain pointer, so the
    // environment must not outlive the bench. The model is copied in at the call: assign b.model
    // before calling env().
    AIService::Environment env() {
        AIService::Environment e;
        e.transcript = [this](int64_t id) { return lib.transcript(id); };
        e.resultFile = [this](int64_t id) { return paths.aiFile(id); };
        e.saveAI = [this](int64_t id, const library::AIResults& r) { lib.saveAI(id, r); };
        e.study = &store;
        e.model = model;
        return e;
    }
    // Writes the file directly, so a test can set up a transcript without going through
    // recognition or the library.
    void putTranscript(int64_t id, const stt::Transcript& t) { writeFile(paths.transcriptFile(id), stt::encodeTranscript(t)); }
    library::AIResults results(int64_t id) { return library::readAIResults(paths.aiFile(id)).results; }
};

AIService::Failure::Kind failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AIService::Failure& e) {
        return e.kind();
    }
    // Marks the test as failed even where the caller expects unavailable, the value returned below
    // just to end the function. Exceptions of other types pass through.
    ADD_FAILURE() << "no failure thrown";
    return AIService::Failure::Kind::unavailable;
}

}  // namespace

TEST(AIRunner, NeedsATranscriptWithSegments) {
    Bench b;
    b.putTranscript(2, stt::Transcript{});
    writeFile(b.paths.transcriptFile(3), "{\"segments\": 5}");
    // Three ways to lack a transcript: note 1 has no file, note 2 has one without segments, and
    // the segments of note 3 are not a list. The tasks must all stop before they write anything.
    for (int64_t id : {1, 2, 3}) {
        for (AITask task : kAllAITasks) {
            EXPECT_EQ(failureOf([&] { AIService::run(b.env(), task, id, std::nullopt); }),
                      AIService::Failure::Kind::needTranscript);
        }
        EXPECT_FALSE(fs::exists(b.paths.aiFile(id)));
    }
    EXPECT_TRUE(b.store.data().generated.empty());
    EXPECT_EQ(AIService::Failure::needTranscript().errorDescription(), "This note needs a transcript first.");
}

TEST(AIRunner, FallbackResultsOnALectureAreStoredNewestFirst) {
    Bench b;
    const stt::Transcript t = lecture();
    b.putTranscript(7, t);
    std::vector<std::string> tasks;
    for (AITask task : {AITask::summary, AITask::action_items, AITask::study_guide, AITask::polish, AITask::qa}) {
        const std::optional<std::string> input =
            task == AITask::qa ? std::optional<std::string>("What does an enzyme do?") : std::nullopt;
        const library::AIItem item = AIService::run(b.env(), task, 7, input);
        // With no model set, the stored text is the rule-based result with the white space at its
        // ends trimmed.
        EXPECT_EQ(item.text, stt::text::trimWhitespace(AIService::extractive(task, t, input))) << rawValue(task);
        EXPECT_FALSE(item.text.empty());
        EXPECT_EQ(item.input, input);
        // The newest item is at the front of the file, so after the five runs summary is last,
        // action_items is at index 3 and polish at index 1, as used below.
        EXPECT_EQ(b.results(7).items.front(), item);
        tasks.insert(tasks.begin(), rawValue(task));
    }
    // Read back by an independent JSON reader: every item kept, newest first.
    const auto listed = quorilo::test::capture(
        "python3 -c 'import json,sys; print(\",\".join(i[\"task\"] for i in json.load(open(sys.argv[1]))[\"items\"]))' " +
        quorilo::test::quote(b.paths.aiFile(7).string()));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, "qa,polish,study_guide,action_items,summary\n");

    const std::string summary = b.results(7).items.back().text;
    EXPECT_NE(summary.find("\u2022 Next, let's talk about enzymes."), std::string::npos) << summary;
    const std::string actions = b.results(7).items[3].text;
    EXPECT_NE(actions.find("\u2610 For homework, you need to read chapter four"), std::string::npos) << actions;
    const std::string polished = b.results(7).items[1].text;
    EXPECT_TRUE(polished.starts_with("Lecturer: Good morning everyone")) << polished;
    EXPECT_NE(b.results(7).items[0].text.find("] An enzyme is a protein"), std::string::npos);

    // Translation has no rule-based fallback, so without a model it fails and the five stored
    // items stay as they are.
    EXPECT_EQ(failureOf([&] { AIService::run(b.env(), AITask::translate, 7, std::string("de")); }),
              AIService::Failure::Kind::unavailable);
    EXPECT_EQ(b.results(7).items.size(), 5u);
}

TEST(AIRunner, FlashcardsWithoutAModelReportTheAddedCount) {
    Bench b;
    b.putTranscript(7, lecture());
    const auto first = AIService::run(b.env(), AITask::flashcards, 7, std::nullopt);
    const std::size_t cards = b.store.data().cardsOf(7).size();
    ASSERT_GT(cards, 2u);
    // The text opens with the number of cards added, then a blank line and one bullet per card.
    EXPECT_TRUE(first.text.starts_with(text::p("st_n_cards", static_cast<int64_t>(cards)) + "\n\n\u2022 Osmosis \u2014 "))
        << first.text;
    // Again: the same cards are offered, none added, still listed (at most 8).
    const auto second = AIService::run(b.env(), AITask::flashcards, 7, std::nullopt);
    EXPECT_EQ(b.store.data().cardsOf(7).size(), cards);
    EXPECT_TRUE(second.text.starts_with(text::p("st_n_cards", 0) + "\n\n\u2022 Osmosis")) << second.text;
    const auto lines = std::count(second.text.begin(), second.text.end(), '\n');
    // The heading is followed by two line breaks and the bullets are joined by one, so k bullets
    // give 2 + (k - 1) = k + 1 breaks: nine when eight cards are listed.
    EXPECT_EQ(lines, 1 + static_cast<long>(std::min<std::size_t>(cards, 8)));
    EXPECT_EQ(b.results(7).items.size(), 2u);
    // The note is remembered once, however often its cards were generated.
    EXPECT_EQ(b.store.data().generated, (std::set<int64_t>{7}));
}

TEST(AIRunner, WithAModelOnLoopback) {
    Bench b;
    b.putTranscript(7, lecture());
    // The instructions tell a card request from the others, and the word "blank" in the transcript
    // asks for an answer of white space only. The second card line has no separator and must be
    // skipped.
    FakeChatServer server([](const FakeChatServer::Request& r) {
        if (r.system == AIService::kFlashcardInstructions) return FakeChatServer::Reply{200, "What is ATP? || Energy currency\nbad line"};
        if (r.user.find("blank") != std::string::npos) return FakeChatServer::Reply{200, " \n\t\n"};
        return FakeChatServer::Reply{200, "\n  Model summary.  \n"};
    });
    b.model = std::make_shared<ChatEndpointModel>(server.endpoint());

    const auto summary = AIService::run(b.env(), AITask::summary, 7, std::nullopt);
    EXPECT_EQ(summary.text, "Model summary.");
    ASSERT_EQ(server.requests().size(), 1u);
    // A single request means the lecture fits in one chunk, so the first chunk is the whole text.
    EXPECT_EQ(server.requests()[0].user, "Transcript:\n" + AIService::chunks(lecture().text(), 6000)[0]);

    const auto cards = AIService::run(b.env(), AITask::flashcards, 7, std::nullopt);
    // Cards from the model come first and the rule-based ones follow, so a model adds to the
    // fallback cards and does not replace them.
    EXPECT_NE(cards.text.find("\n\n\u2022 What is ATP? \u2014 Energy currency\n\u2022 Osmosis"), std::string::npos)
        << cards.text;
    EXPECT_EQ(b.store.data().cardsOf(7).front().kind, CardKind::qa);
    // A card from the model has no moment in the recording, which -1 stands for.
    EXPECT_EQ(b.store.data().cardsOf(7).front().atMs, -1);

    // A blank answer is no result: nothing stored.
    stt::Transcript blank;
    blank.segments = {stt::Segment{0, 0, 1, "Say blank please."}};
    b.putTranscript(8, blank);
    // The answer is trimmed to nothing and the task fails. The rule-based answer does not step in
    // here, because a model was available and did reply.
    EXPECT_EQ(failureOf([&] { AIService::run(b.env(), AITask::qa, 8, std::string("?")); }),
              AIService::Failure::Kind::unavailable);
    EXPECT_FALSE(fs::exists(b.paths.aiFile(8)));
    EXPECT_EQ(b.results(7).items.size(), 2u);
}

TEST(AIRunner, ModelErrorsReachTheCallerExceptForFlashcards) {
    Bench b;
    b.putTranscript(7, lecture());
    FakeChatServer server([](const FakeChatServer::Request&) { return FakeChatServer::Reply{503, "busy"}; });
    b.model = std::make_shared<ChatEndpointModel>(server.endpoint());
    // Falling back is for a missing model only; an error from an available one goes to the caller.
    EXPECT_THROW(AIService::run(b.env(), AITask::summary, 7, std::nullopt), LanguageModelError);
    EXPECT_FALSE(fs::exists(b.paths.aiFile(7)));  // no fallback after a model error, nothing stored

    // Flashcards are the exception: the rule-based cards do not depend on the model, so they are
    // still delivered. None of them has the kind qa, which shows that no model card slipped in.
    const auto cards = AIService::run(b.env(), AITask::flashcards, 7, std::nullopt);
    EXPECT_NE(cards.text.find("\u2022 Osmosis \u2014 "), std::string::npos);
    for (const auto& c : b.store.data().cardsOf(7)) EXPECT_NE(c.kind, CardKind::qa);
}

TEST(AIRunner, OnlyALoopbackEndpointFromTheSettingsIsUsed) {
    ScratchDir dir;
    library::SettingsStore settings(dir / "settings.json");
    EXPECT_FALSE(AIService::configuredLanguageModel(settings)->isAvailable());
    settings.setString("ai_endpoint", "http://192.0.2.1:8080/v1/chat/completions");
    // An address that is not loopback counts the same as no endpoint at all, and the run below
    // then takes the rule-based path instead of failing.
    EXPECT_FALSE(AIService::configuredLanguageModel(settings)->isAvailable());

    Bench b;
    b.putTranscript(7, lecture());
    b.model = AIService::configuredLanguageModel(settings);
    const auto item = AIService::run(b.env(), AITask::summary, 7, std::nullopt);
    EXPECT_EQ(item.text, AIService::extractive(AITask::summary, lecture(), std::nullopt));

    FakeChatServer server([](const FakeChatServer::Request&) { return FakeChatServer::Reply{200, "ok"}; });
    // Spaces around the address, as left by pasting, must not make it invalid.
    settings.setString("ai_endpoint", " " + server.endpoint() + " ");
    settings.setString("ai_model", "local-model");
    auto model = AIService::configuredLanguageModel(settings);
    ASSERT_TRUE(model->isAvailable());
    EXPECT_EQ(model->respond("i", "p"), "ok");
    // The name from the settings is sent with the request, so a server that holds several models
    // can choose.
    EXPECT_NE(server.requests().at(0).body.find("\"model\":\"local-model\""), std::string::npos);
}

TEST(AIRunner, AnUndecodableResultFileIsKeptAside) {
    Bench b;
    b.putTranscript(7, lecture());
    fs::create_directories(b.paths.ai());
    // Valid JSON, but the item lacks its other fields, so the file cannot be decoded as results.
    writeFile(b.paths.aiFile(7), "{\"items\": [{\"id\": \"x\"}]}");
    const auto item = AIService::run(b.env(), AITask::summary, 7, std::nullopt);
    EXPECT_EQ(b.results(7).items, (std::vector<library::AIItem>{item}));
    int kept = 0;
    // The end of the kept file's name is not fixed, so the folder is searched by prefix. Exactly
    // one copy must exist, with its old content unchanged.
    for (const auto& e : fs::directory_iterator(b.paths.ai())) {
        if (e.path().filename().string().starts_with("7.json.corrupt-")) {
            EXPECT_EQ(readFile(e.path()), "{\"items\": [{\"id\": \"x\"}]}");
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST(AIRunner, AResultThatCannotBeStoredIsNotReportedAsStored) {
    {
        Bench b;
        b.putTranscript(7, lecture());
        auto env = b.env();
        // Saving returns nothing, so a run can notice the loss only by looking at the result file
        // afterwards.
        env.saveAI = [](int64_t, const library::AIResults&) {};  // a write error swallowed downstream
        EXPECT_THROW(AIService::run(env, AITask::summary, 7, std::nullopt), AIService::StoreError);
    }
    {
        // The real library, with its AI folder made impossible (a file in its place).
        ScratchDir dir;
        fs::create_directories(dir / "data");
        // A plain file where the folder belongs makes every write below it fail, whatever rights
        // the user running the test has.
        writeFile(dir / "data" / "ai", "not a folder");
        library::Paths paths(dir / "data", dir / "tmp");
        library::Library lib(paths);
        StudyStore store(dir / "data");
        writeFile(paths.transcriptFile(7), stt::encodeTranscript(lecture()));
        AIService::Environment env;
        env.transcript = [&](int64_t id) { return lib.transcript(id); };
        env.resultFile = [&](int64_t id) { return paths.aiFile(id); };
        env.saveAI = [&](int64_t id, const library::AIResults& r) { lib.saveAI(id, r); };
        env.study = &store;
        const auto version = lib.transcriptVersion();
        EXPECT_THROW(AIService::run(env, AITask::summary, 7, std::nullopt), AIService::StoreError);
        EXPECT_EQ(readFile(dir / "data" / "ai"), "not a folder");
        // The library raises its version even though the write failed, and the file standing in
        // the way is left untouched.
        EXPECT_GT(lib.transcriptVersion(), version);
    }
}
