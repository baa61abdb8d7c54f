/*
 * Checks how a transcript becomes requests to a chat model and how the answers become text or
 * cards. A local fake server answers over HTTP and keeps the requests it got, so the tests compare
 * both the returned text and what was sent. The text is first cut into chunks. One chunk goes
 * straight to the task's prompt, while several go through a key-point pass, except for polish,
 * which sends chunk by chunk. The last tests cover failing answers, time limits and the endpoints
 * that are refused before a request is made.
 */
#include <gtest/gtest.h>

#include "fake_chat_server.h"
#include "study/ai_service.h"
#include "study/localization_seam.h"

using namespace quorilo::study;
using quorilo::study::testing::FakeChatServer;
using quorilo::test::HttpTestServer;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// A text of n chunks: each piece is 4000 characters, so no two share a chunk.
std::string textOfChunks(int n) {
    // Each piece ends in its only period, so the splitter cuts exactly between pieces. Two of them
    // come to more than 8000 characters, over the size of 6000 used here, so n pieces give n
    // chunks. Letter and digit change with i, which tells neighbouring chunks apart.
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(3999, static_cast<char>('a' + i % 26)) + std::to_string(i % 10) + ".";
    return out;
}

// An answer of `head` followed by `repeat` again and again (pausing between)
// until the client goes away: the shape of a hostile or broken endpoint.
HttpTestServer::Response rawReply(std::string head, std::string repeat, std::chrono::milliseconds pause) {
    HttpTestServer::Response r;
    r.rawHead = std::move(head);
    r.repeatUntilClosed = std::move(repeat);
    r.chunkDelay = pause;
    return r;
}

// The counter lives behind a shared pointer, so copies of the handler go on counting together. The
// number in an answer is therefore the position of its request: a result of "answer 3" means the
// third request produced it.
FakeChatServer::Handler echoNumbered() {
    auto counter = std::make_shared<int>(0);
    return [counter](const FakeChatServer::Request&) {
        return FakeChatServer::Reply{200, "answer " + std::to_string(++*counter)};
    };
}

}  // namespace

TEST(AIRequests, Chunks) {
    // Sentence marks are replaced by ". " while the space that followed them stays with the next
    // piece, hence the two spaces after "Hi.".
    EXPECT_EQ(AIService::chunks("Hi! How are you?", 6000), (Strings{"Hi.  How are you. "}));
    EXPECT_TRUE(AIService::chunks("", 6000).empty());
    EXPECT_TRUE(AIService::chunks(".!?\n\n.", 6000).empty());
    // The size is compared before the new piece gets its own ". ": "aa. " is 4 characters and "bb"
    // adds 2, so 6 exceeds 5 here but just fits in the next case, although the joined chunk is
    // then 8 long.
    EXPECT_EQ(AIService::chunks("aa.bb.cc", 5), (Strings{"aa. ", "bb. ", "cc. "}));
    EXPECT_EQ(AIService::chunks("aa.bb.cc", 6), (Strings{"aa. bb. ", "cc. "}));
    // A piece longer than the size is a chunk of its own, sent whole.
    const auto big = AIService::chunks("x." + std::string(7000, 'y') + ".z", 6000);
    ASSERT_EQ(big.size(), 3u);
    // 7000 letters plus the ". " that ends each piece.
    EXPECT_EQ(big[1].size(), 7002u);
    // Characters, not bytes: two pieces of 2999 two-byte letters share one chunk.
    std::string accented;
    for (int i = 0; i < 2999; ++i) accented += "\u00E9";
    // This lands exactly on the limit: 2999 letters and ". " make 3001 characters, and 2999 more
    // make 6000. Counted in bytes it would be nearly twice that and give two chunks.
    EXPECT_EQ(AIService::chunks(accented + "." + accented, 6000).size(), 1u);
    EXPECT_EQ(AIService::chunks(textOfChunks(13), 6000).size(), 13u);
}

TEST(AIRequests, PromptsOfTheTasks) {
    EXPECT_EQ(AIService::prompt(AITask::qa, std::string("Why?")),
              "Answer the question using only the transcript. If the transcript does not contain the answer, say so. "
              "Answer in the language of the question.\nQuestion: Why?");
    EXPECT_TRUE(AIService::prompt(AITask::qa, std::nullopt).ends_with("\nQuestion: "));
    // Flashcards have no prompt here because llmCards sends its own instructions.
    EXPECT_EQ(AIService::prompt(AITask::flashcards, std::nullopt), "");
    EXPECT_EQ(AIService::prompt(AITask::translate, std::string("vi")),
              "Translate this transcript into " + text::languageDisplayName("vi") + ". Output only the translation.");
    // Without a target language the translation goes into the language the program currently runs
    // in.
    EXPECT_EQ(AIService::prompt(AITask::translate, std::nullopt),
              "Translate this transcript into " + text::languageDisplayName(text::languageCode()) +
                  ". Output only the translation.");
    // Language names are themselves localized, so the literal name can only be compared when
    // running in English.
    if (text::languageCode() == "en") {
        EXPECT_EQ(text::languageDisplayName("vi"), "Vietnamese");
    }
}

TEST(AIRequests, OneChunkIsOneRequestWithThePrefix) {
    FakeChatServer server(echoNumbered());
    ChatEndpointModel model(server.endpoint());
    ASSERT_TRUE(model.isAvailable());
    EXPECT_EQ(AIService::llm(model, AITask::summary, "Hello there. Bye", std::nullopt), "answer 1");
    const auto r = server.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].path, "/v1/chat/completions");
    EXPECT_EQ(r[0].system, AIService::prompt(AITask::summary, std::nullopt));
    EXPECT_EQ(r[0].user, "Transcript:\nHello there.  Bye. ");
}

TEST(AIRequests, SeveralChunksGoThroughTheKeyPointPass) {
    FakeChatServer server(echoNumbered());
    ChatEndpointModel model(server.endpoint());
    const std::string text = textOfChunks(2);
    const auto parts = AIService::chunks(text, 6000);
    // Two chunks make three requests: answers 1 and 2 are the key points, and the third request,
    // whose answer is the result, gets them joined by a line break.
    EXPECT_EQ(AIService::llm(model, AITask::study_guide, text, std::nullopt), "answer 3");
    const auto r = server.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].system, AIService::kKeyPointInstructions);
    EXPECT_EQ(r[0].user, parts[0]);  // no prefix
    EXPECT_EQ(r[1].user, parts[1]);
    EXPECT_EQ(r[2].system, AIService::prompt(AITask::study_guide, std::nullopt));
    EXPECT_EQ(r[2].user, "Transcript:\nanswer 1\nanswer 2");

    // Twelve chunks: ten key-point requests and the final one.
    FakeChatServer many(echoNumbered());
    ChatEndpointModel manyModel(many.endpoint());
    // The key-point pass stops after ten chunks, so the last two of the twelve are not sent and
    // the final answer is number 11.
    EXPECT_EQ(AIService::llm(manyModel, AITask::qa, textOfChunks(12), std::string("q")), "answer 11");
    EXPECT_EQ(many.requests().size(), 11u);
}

TEST(AIRequests, PolishAndTranslateSendAtMostTwelveChunks) {
    FakeChatServer server(echoNumbered());
    ChatEndpointModel model(server.endpoint());
    // Polish returns the whole text, so each chunk is sent with the task's prefix and the answers
    // are joined by blank lines. The thirteenth chunk is left out.
    const std::string result = AIService::llm(model, AITask::polish, textOfChunks(13), std::nullopt);
    const auto r = server.requests();
    ASSERT_EQ(r.size(), 12u);
    EXPECT_TRUE(r[11].user.starts_with("Transcript:\n"));
    std::string want;
    for (int i = 1; i <= 12; ++i) want += (i > 1 ? "\n\n" : "") + ("answer " + std::to_string(i));
    EXPECT_EQ(result, want);
    // Nothing to send: the empty text, no request.
    FakeChatServer idle(echoNumbered());
    ChatEndpointModel idleModel(idle.endpoint());
    EXPECT_EQ(AIService::llm(idleModel, AITask::translate, "...", std::string("de")), "");
    EXPECT_TRUE(idle.requests().empty());
}

TEST(AIRequests, FlashcardAnswerLines) {
    const auto cards = AIService::parseCardLines(
        "1. What is X? || A thing\n- **Term** || meaning\na || b || c\nno bars here\n || answer\n\n"
        "\u2022 Cell ||  unit of life \t\nQ ||   ");
    using Card = StudyText::DraftCard;
    // List bullets and bold marks are stripped, but a leading number stays. A line is dropped when
    // it has no separator, more than one, or an empty side, which leaves three cards of the eight
    // non-empty lines.
    EXPECT_EQ(cards, (std::vector<Card>{{"1. What is X?", "A thing", -1, CardKind::qa},
                                        {"Term", "meaning", -1, CardKind::qa},
                                        {"Cell", "unit of life", -1, CardKind::qa}}));

    FakeChatServer server([](const FakeChatServer::Request&) { return FakeChatServer::Reply{200, "Q1 || A1\nQ2 || A2"}; });
    ChatEndpointModel model(server.endpoint());
    // One piece without a period: the chunker would send it whole, so the 6000 characters expected
    // below show that cards are made from a plain cut of the text.
    std::string longText(7000, 'w');
    EXPECT_EQ(AIService::llmCards(model, longText).size(), 2u);
    const auto r = server.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].system, AIService::kFlashcardInstructions);
    EXPECT_EQ(r[0].user, std::string(6000, 'w'));  // first 6000 characters, no prefix
}

TEST(AIRequests, ModelErrorsAreThrown) {
    // The words in the prompt choose the failure: an answer later than the client's 300 ms limit,
    // valid JSON without a choice in it, or otherwise a server error.
    FakeChatServer failing([](const FakeChatServer::Request& r) {
        if (r.user.find("slow") != std::string::npos) return FakeChatServer::Reply{200, "late", 1500ms};
        if (r.user.find("junk") != std::string::npos) return FakeChatServer::Reply{200, "", 0ms, "{\"choices\":[]}"};
        return FakeChatServer::Reply{500, "boom"};
    });
    ChatEndpointModel model(failing.endpoint(), "", 300ms);
    EXPECT_THROW(AIService::llm(model, AITask::summary, "fail please", std::nullopt), LanguageModelError);
    EXPECT_THROW(AIService::llm(model, AITask::summary, "slow please", std::nullopt), LanguageModelError);
    EXPECT_THROW(AIService::llm(model, AITask::summary, "junk please", std::nullopt), LanguageModelError);
    // The first failing request ends a multi-chunk task.
    EXPECT_THROW(AIService::llm(model, AITask::polish, textOfChunks(3), std::nullopt), LanguageModelError);
    // Three single requests and one for the three-chunk text, whose remaining two chunks were not
    // tried.
    EXPECT_EQ(failing.requests().size(), 4u);

    // Nobody listening.
    ChatEndpointModel closed("http://127.0.0.1:1/v1/chat/completions", "", 300ms);
    EXPECT_THROW(closed.respond("i", "p"), LanguageModelError);
}

TEST(AIRequests, HostileAnswersEndWithAnErrorInBoundedTimeAndMemory) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* what;
        std::string head, repeat;
        std::chrono::milliseconds pause;
    };
    // The last case sends a byte every 100 ms, so the connection is never idle for the 1000 ms
    // limit, yet the declared length would take 10000 seconds. Only a limit on the whole exchange
    // ends it in time.
    const std::vector<Case> cases = {
        {"chunk size that wraps", ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF1\r\nabc", "", 0ms},
        {"chunks without end", ok + "Transfer-Encoding: chunked\r\n\r\n", "4000\r\n" + std::string(0x4000, 'a') + "\r\n", 0ms},
        {"length beyond any answer", ok + "Content-Length: 99999999999\r\n\r\n", std::string(65536, 'a'), 0ms},
        {"headers without end", ok, "X-Pad: " + std::string(1000, 'b') + "\r\n", 0ms},
        {"a byte now and then", ok + "Content-Length: 100000\r\n\r\n", "a", 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server;
        server.route("/v1/chat/completions", rawReply(c.head, c.repeat, c.pause));
        ChatEndpointModel model(server.baseURL() + "/v1/chat/completions", "", 1000ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(model.respond("i", "p"), LanguageModelError);
        // Ten seconds leaves a slow machine ample room over the one-second limit and still catches
        // a read that does not end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}

TEST(AIRequests, OnlyLoopbackEndpointsAreUsed) {
    FakeChatServer server(echoNumbered());
    const std::string port = std::to_string(server.port());
    // The scheme is accepted in capitals, and path and query are free.
    for (const std::string& ok : Strings{"http://127.0.0.1:" + port + "/v1/chat/completions", "http://localhost:" + port,
                                 "HTTP://127.0.0.1:" + port + "/x?y=1"}) {
        EXPECT_TRUE(ChatEndpointModel(ok).isAvailable()) << ok;
    }
    // Besides other hosts and schemes, the list holds addresses that merely begin like loopback:
    // whatever stands before an "@" is user information, and the real host comes after it.
    for (const std::string& refused :
         Strings{std::string(), "127.0.0.1:" + port, "https://127.0.0.1:" + port, "http://192.0.2.10:" + port + "/v1",
          "http://10.0.0.1/v1", "http://user:pw@127.0.0.1:" + port, "http://127.0.0.1:" + port + "/a b",
          "http://127.0.0.1:99999/", "http://[::ffff:8.8.8.8]:" + port, "http://invalid.invalid/v1",
          "http://0.0.0.0:" + port, "http://127.0.0.1:x@192.0.2.10:" + port, "http://127.0.0.1@192.0.2.10/",
          "http://localhost:" + port + "@192.0.2.10/v1"}) {
        ChatEndpointModel model(refused);
        EXPECT_FALSE(model.isAvailable()) << refused;
        // The error is Failure and not LanguageModelError, because the model counts as unavailable
        // and is not asked at all.
        EXPECT_THROW(AIService::llm(model, AITask::summary, "text", std::nullopt), AIService::Failure) << refused;
    }
    EXPECT_TRUE(server.requests().empty());
    NoLanguageModel none;
    EXPECT_THROW(AIService::llmCards(none, "x"), AIService::Failure);
}
