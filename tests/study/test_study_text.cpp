/*
 * These tests pin down the text pipeline that turns transcript segments into study material.
 * Segments are first joined or split into timed sentences, and tokens and content words feed the
 * key phrases. Definitions, outline sections, question pairs and draft cards are then built on
 * those. The results are plain values compared whole, so a change in an early step such as
 * sentence splitting can fail tests of the later ones. Many expected times rest on the segs
 * helper, whose segments start 5 seconds apart and last 4 seconds in the cases here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "study/study_text.h"
#include "study_fixtures.h"

using namespace quorilo::study;
using namespace quorilo::study::StudyText;
using quorilo::study::testing::seg;
using quorilo::study::testing::segs;
using Strings = std::vector<std::string>;

TEST(StudyTextSentences, SplitsJoinsAndTimesSentences) {
    EXPECT_TRUE(sentences({}).empty());
    EXPECT_TRUE(sentences({seg(0, 0, 1, "  "), seg(1, 1, 2, "\n\t")}).empty());

    // Given out of id order; a sentence spans two segments.
    const auto got = sentences({seg(2, 3.0, 4.0, "now. Done?"), seg(1, 1.2345, 3.0, "We start. Then we stop")});
    // Segments are put in id order first. A sentence takes the time and id of the segment it
    // begins in, so "Then we stop now." keeps 1235 and id 1 although it ends in segment 2. The
    // start 1.2345 s is 1234.5 ms, rounded up to 1235.
    const std::vector<Sentence> want = {{"We start.", 1235, 1}, {"Then we stop now.", 1235, 1}, {"Done?", 3000, 2}};
    EXPECT_EQ(got, want);

    // Full-width and ideographic marks end sentences too.
    EXPECT_EQ(sentences({seg(0, 0, 1, "Xin chào。 Tạm biệt！ Ok？ xong")}).size(), 4u);

    // A start before zero is clamped when the sentence is flushed.
    EXPECT_EQ(sentences({seg(0, -0.2, 1, "Hello there.")}).front().startMs, 0);
}

// The limit is 240 characters, and it is tested after a whole piece has been added, so a flushed
// sentence may be longer than the limit but is never cut inside a piece.
TEST(StudyTextSentences, LongRunIsFlushedAfterThePieceThatPassesTheLimit) {
    const std::string a(200, 'a');
    const std::string b(40, 'b');  // 200 + 1 + 40 = 241 characters
    // A punctuated transcript: sentences run on across segments until a mark.
    const auto got = sentences({seg(0, 0, 1, a), seg(1, 1, 2, b), seg(2, 2, 3, "next words.")});
    // The run reaches 241 with the second piece and is flushed there, which leaves "next words."
    // to start afresh with its own time and id.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, a + " " + b);
    EXPECT_EQ(got[1], (Sentence{"next words.", 2000, 2}));
    // 240 characters exactly do not flush; counted in characters, not bytes.
    const std::string viet(120, 'x');
    const std::string accented = "\u1EC7";  // 3 bytes, 1 character
    std::string run;
    // In bytes the run would be 357 + 1 + 120 = 478, so a limit counted in bytes would flush
    // before the tail and give two sentences.
    for (int i = 0; i < 119; ++i) run += accented;  // 119 + 1 + 120 = 240
    EXPECT_EQ(sentences({seg(0, 0, 1, run), seg(1, 1, 2, viet), seg(2, 2, 3, "tail.")}).size(), 1u);
}

// A recogniser that writes no punctuation: each segment is a sentence of its own.
TEST(StudyTextSentences, UnpunctuatedSegmentsAreSentences) {
    // The middle segment starts at 3 s and the last at 6 s, and each sentence keeps its own start.
    // Joined into one run, all the text would carry time 0.
    const auto got = sentences({seg(0, 0, 2, "we need to send the report"), seg(1, 3, 5, "the weather is cold"),
                                seg(2, 6, 8, "maria will call the customer")});
    const std::vector<Sentence> want = {{"we need to send the report", 0, 0},
                                        {"the weather is cold", 3000, 1},
                                        {"maria will call the customer", 6000, 2}};
    EXPECT_EQ(got, want);
}

// A recogniser without punctuation still writes dotted words of its vocabulary;
// they do not make its transcript punctuated. Marks followed by a capital do.
TEST(StudyTextSentences, DottedWordsDoNotPunctuateATranscript) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        Strings want;
    };
    // A mark inside a segment splits the text in either mode; what the mode decides is whether the
    // end of a segment also ends a sentence. In the first case "a.m." is followed by a lower-case
    // "in", so the segments stay separate sentences. The two cases that end the transcript differ
    // in the last word: "a.m." has a dot inside and does not count as punctuation, while "plan."
    // does and joins both segments.
    const Case cases[] = {
        {"dotted words inside segments",
         segs({"we meet at nine a.m. in the office", "the budget is late", "call the co. about it", "thanks"}),
         {"we meet at nine a.m.", "in the office", "the budget is late", "call the co.", "about it", "thanks"}},
        {"a spelled letter ends a segment",
         segs({"we chose plan b.", "it was approved", "by the whole team"}),
         {"we chose plan b.", "it was approved", "by the whole team"}},
        {"a dotted word ends the transcript", segs({"we meet tomorrow", "at nine a.m."}),
         {"we meet tomorrow", "at nine a.m."}},
        {"marks followed by capitals", segs({"So today we will talk about", "the plan. Then we vote"}),
         {"So today we will talk about the plan.", "Then we vote"}},
        {"a mark ends a segment, a capital begins the next", segs({"We start", "now.", "Then we", "stop"}),
         {"We start now.", "Then we stop"}},
        {"a mark ends the transcript", segs({"so today we talk about", "the plan."}),
         {"so today we talk about the plan."}},
    };
    // Only the texts are compared; the times are covered by the tests above.
    for (const Case& c : cases) {
        Strings got;
        for (const Sentence& s : sentences(c.segments)) got.push_back(s.text);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(StudyTextTokens, TokensAndContentWords) {
    // Apostrophes and hyphens stay inside a word, while quotation marks around it and a dash
    // standing alone are dropped. The rest is lower-cased.
    EXPECT_EQ(tokens("Don't re-read the \u2018Intro\u2019 - twice!"),
              (Strings{"don't", "re-read", "the", "intro", "twice"}));
    EXPECT_TRUE(tokens("").empty());
    // Marks alone give no tokens, not even empty ones.
    EXPECT_TRUE(tokens("?! ... -- '").empty());
    EXPECT_EQ(tokens("ĐỊNH nghĩa: Tế bào"), (Strings{"định", "nghĩa", "tế", "bào"}));
    // Pins the number of distinct stop words, so adding or removing one means changing this number
    // as well.
    EXPECT_EQ(STOP().size(), 249u);
    // A token made only of digits is refused in other scripts too, as the Arabic-Indic "٣٤" shows,
    // but one letter among them is enough for "mp3". A single letter is refused, while the
    // two-letter "tế" passes.
    for (const auto& [token, content] : std::vector<std::pair<std::string, bool>>{
             {"mp3", true}, {"2024", false}, {"42", false}, {"x", false}, {"the", false}, {"các_bạn", false},
             {"tế", true}, {"bào", true}, {"là", false}, {"٣٤", false}, {"ah", false}, {"hmm", false}}) {
        EXPECT_EQ(isContentWord(token), content) << token;
    }
}

// With a limit, the best phrases win: "gene" occurs four times, while "cell" and "dna" tie at two
// and "cell" takes the second place. When nothing repeats, the longest words are used, and words
// of equal length such as "inside" and "leaves" stay in text order.
TEST(StudyTextKeywords, RanksPhrasesAndSkipsOverlaps) {
    const std::string ml =
        "Machine learning is big. We love machine learning. Machine learning works. The machine stops.";
    // "machine" occurs four times and the phrase three times, yet the phrase wins, and its single
    // words are then skipped because they overlap with it.
    EXPECT_EQ(keywords(ml, 8), (Strings{"machine learning"}));
    // "art" also occurs twice but is not listed beside "start", whose letters contain it.
    EXPECT_EQ(keywords("We start now. Start again. Art is fun. Art matters.", 5), (Strings{"start"}));
    // Limit respected, best first.
    EXPECT_EQ(keywords("cell and gene and cell and gene and gene and dna and dna and gene", 2),
              (Strings{"gene", "cell"}));
    // Numbers, one-letter words and stop words never enter a phrase.
    EXPECT_EQ(keywords("2024 x data 2024 x data", 8), (Strings{"data"}));
    // Fallback: the longest distinct content words, at most five.
    EXPECT_EQ(keywords("Photosynthesis happens inside chloroplasts of green leaves", 30),
              (Strings{"photosynthesis", "chloroplasts", "happens", "inside", "leaves"}));
    // Without a single content word the fallback has nothing to offer either, so the list is
    // empty.
    EXPECT_TRUE(keywords("the and of 42 is", 3).empty());
}

TEST(StudyTextShorten, CutsAtTheLastBlank) {
    struct Case {
        std::string text;
        int limit;
        std::string want;
    };
    // The text is trimmed first, so the padded "Hello world" fits into 11. A longer text is cut at
    // the limit and then back to the last blank: 12 characters give "The quick br" and so "The
    // quick". With limit 9 the cut falls right after "quick", but the result still goes back to
    // "The". Without a blank the cut stays at the limit. The ellipsis is not counted, and a letter
    // with its combining accent counts as one.
    for (const auto& c : std::vector<Case>{{"Hello world", 20, "Hello world"},
                                           {"The quick brown fox jumps", 12, "The quick\u2026"},
                                           {"Supercalifragilistic", 5, "Super\u2026"},
                                           {"  Hello world \n", 11, "Hello world"},
                                           {"The quick brown", 9, "The\u2026"},
                                           {" abc", 0, "\u2026"},
                                           {"e\u0301e\u0301e\u0301 xyz", 3, "e\u0301e\u0301e\u0301\u2026"}}) {
        EXPECT_EQ(shorten(c.text, c.limit), c.want) << c.text;
    }
}

TEST(StudyTextTerms, DefinitionPatterns) {
    using Pair = std::optional<std::pair<std::string, std::string>>;
    // Turns an empty result into nullopt, so that a sentence with no definition can stand in the
    // same table; later definitions in a sentence are ignored.
    auto first = [](const std::string& s) -> Pair {
        auto d = definitionsIn(s);
        if (d.empty()) return std::nullopt;
        return d.front();
    };
    // A lead-in such as "So," or "Definition:" and the article before the term are dropped, and
    // both parts are capitalised and lose the final mark. The definition keeps its own article.
    // With "is called" and "được gọi là" the order is reversed and the term comes last. The
    // refused rows show the limits: pronouns as terms, questions, terms that are too long and
    // definitions that are too short, such as the two words "disorder always".
    const std::vector<std::pair<std::string, Pair>> table = {
        {"Photosynthesis is the process by which plants make food.",
         std::pair{"Photosynthesis", "The process by which plants make food"}},
        {"So, the mitochondria is the powerhouse of the cell.", std::pair{"Mitochondria", "The powerhouse of the cell"}},
        {"Definition: osmosis is the movement of water through a membrane",
         std::pair{"Osmosis", "The movement of water through a membrane"}},
        {"The process by which plants make food is called photosynthesis",
         std::pair{"Photosynthesis", "The process by which plants make food"}},
        {"Well, it is late; a catalyst is a substance that speeds up a reaction",
         std::pair{"Catalyst", "A substance that speeds up a reaction"}},
        {"\u201CEnzyme\u201D refers to a protein that speeds reactions",
         std::pair{"Enzyme", "A protein that speeds reactions"}},
        {"Quá trình cây tạo ra thức ăn được gọi là quang hợp", std::pair{"Quang hợp", "Quá trình cây tạo ra thức ăn"}},
        {"Quang hợp là quá trình cây tạo ra thức ăn", std::pair{"Quang hợp", "Quá trình cây tạo ra thức ăn"}},
        {"Định nghĩa: tế bào là đơn vị cơ bản của sự sống", std::pair{"Tế bào", "Đơn vị cơ bản của sự sống"}},
        {"This is a very important point.", std::nullopt},
        {"Gravity is very strong near black holes", std::nullopt},
        {"Energy is heat", std::nullopt},
        {"What is entropy?", std::nullopt},
        {"Alpha beta gamma delta epsilon zeta eta is the greek letter list", std::nullopt},  // 7-word term
        {"Entropy means disorder always", std::nullopt},                                    // 2-word definition
        {"Nó là một cái gì đó rất hay", std::nullopt},                                       // pronoun term
    };
    for (const auto& [sentence, want] : table) EXPECT_EQ(first(sentence), want) << sentence;
}

TEST(StudyTextTerms, TermsAreListedOnceWithTheirFirstDefinition) {
    const auto got = terms(segs({"Enzyme is a protein that speeds reactions.", "Nothing here to define today.",
                                 "enzyme is something else entirely here."}));
    // The third sentence defines "enzyme" again in lower case; terms are matched without regard to
    // case, so it adds nothing and does not replace the first definition.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Term{"Enzyme", "A protein that speeds reactions", 0}));
    EXPECT_TRUE(terms({}).empty());
}

TEST(StudyTextOutline, SectionsMarkersAndTitles) {
    // No segments give no sections, not one empty section, so callers need not look for a section
    // without content.
    EXPECT_TRUE(outline({}, 360000, 4000).empty());

    const auto one = outline({seg(0, 1, 2, "Hi there.")}, 360000, 4000);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].bullets, (std::vector<Sentence>{{"Hi there.", 1000, 0}}));
    // The end comes from the segment's end at 2 s, not from the start of its last sentence.
    EXPECT_EQ(one[0].endMs, 2000);

    // A marker after two sentences opens a section; its title loses the filler.
    const auto marked = outline(segs({"Cells are the basic units of all life.", "Every living thing is made of cells.",
                                      "So next, let's talk about enzymes.", "Enzymes speed up the reactions a lot."}),
                                360000, 4000);
    ASSERT_EQ(marked.size(), 2u);
    // Only the filler "So" is removed; "next" is kept and gets the capital.
    EXPECT_EQ(marked[1].title, "Next, let's talk about enzymes.");
    EXPECT_EQ(marked[1].startMs, 10000);
    // The fourth segment starts at 15 s and lasts 4 s, and the section runs to its end.
    EXPECT_EQ(marked[1].endMs, 19000);
    // After a single sentence the marker does not split.
    EXPECT_EQ(outline(segs({"Cells are units.", "So next, let's talk about enzymes."}), 360000, 4000).size(), 1u);

    // Title from the longest words when nothing repeats.
    const auto plain = outline({seg(0, 0, 3, "Photosynthesis happens in chloroplasts.")}, 360000, 4000);
    // Two of the longest words are joined by a middle dot, each with a capital.
    EXPECT_EQ(plain[0].title, "Photosynthesis \u00B7 Chloroplasts");
    EXPECT_EQ(plain[0].bullets.size(), 1u);
}

TEST(StudyTextOutline, PausesSpansAndMerging) {
    // Builds half-second sentences at the given seconds, so a test sets the gaps directly through
    // the numbers it passes.
    auto at = [](std::vector<double> starts) {
        std::vector<quorilo::stt::Segment> out;
        for (std::size_t i = 0; i < starts.size(); ++i)
            out.push_back(seg(static_cast<int64_t>(i), starts[i], starts[i] + 0.5, "Sentence number " + std::to_string(i) + "."));
        return out;
    };
    auto sizes = [](const std::vector<Section>& ss) {
        std::vector<std::size_t> out;
        for (const auto& s : ss) out.push_back(s.bullets.empty() ? 0 : s.bullets.size());
        return out;
    };
    // A pause splits only a group of three or more (bullets = group sentences here, all short).
    const auto paused = outline(at({0, 1, 2, 10, 11, 12}), 360000, 4000);
    // The silence from 2.5 s to 10 s is longer than the 4000 ms allowed, and three sentences come
    // before it.
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_EQ(paused[1].startMs, 10000);
    // The gap is even longer here, from 1.5 s to 10 s, but only two sentences come before it, so
    // the group goes on.
    EXPECT_EQ(outline(at({0, 1, 10, 11}), 360000, 4000).size(), 1u);
    // A span longer than the maximum splits any group; groups 3, 1, 2 become 4 and 2.
    const auto spans = outline(at({0, 1, 2, 20, 40, 41}), 10000, 1000000);
    // The huge pause limit switches pause splitting off. The sentence at 20 s is more than 10 s
    // after the start at 0 and opens a group, and the one at 40 s does the same. The lone sentence
    // at 20 s is then merged into the section before it, even though the result is longer than the
    // maximum span.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].startMs, 0);
    // The merged section has to take over the end of the sentence it absorbed: 20 s plus half a
    // second.
    EXPECT_EQ(spans[0].endMs, 20500);
    EXPECT_EQ(spans[1].startMs, 40000);
    // A first group of one sentence stays a section of its own.
    EXPECT_EQ(outline(at({0, 20, 21}), 10000, 1000000).size(), 2u);
    (void)sizes;
}

TEST(StudyTextOutline, BulletsAreTheFourBestInTranscriptOrder) {
    const auto sections = outline(segs({"Enzyme catalysts change reaction speed quickly.",
                                        "Weather yesterday stayed unusually pleasant outside.",
                                        "Every enzyme catalyst has a precise shape.",
                                        "Enzyme catalysts work at body temperature.",
                                        "Volcanoes erupt somewhere distant occasionally, apparently.",
                                        "A damaged enzyme catalyst stops working well."}),
                                  360000, 4000);
    ASSERT_EQ(sections.size(), 1u);
    std::vector<int64_t> starts;
    for (const auto& b : sections[0].bullets) starts.push_back(b.startMs);
    // The four sentences about enzymes, at positions 0, 2, 3 and 5, give these starts at 5 seconds
    // each. The two without any shared topic word drop out, and the result is in time order, not
    // in order of score.
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 10000, 15000, 25000}));
}

TEST(StudyTextQa, QuestionsAndAnswers) {
    // The answer may take in more than one sentence, so "Next topic." is part of it, and the pair
    // carries the time of the question.
    EXPECT_EQ(qaPairs(segs({"What is osmosis? It is the movement of water. Next topic."})),
              (std::vector<QaPair>{{"What is osmosis?", "It is the movement of water. Next topic.", 0}}));
    // A Vietnamese yes/no question without a mark (it can only end a transcript or a
    // long run): it is a question, so the question before it of another speaker is dropped.
    EXPECT_TRUE(qaPairs({seg(0, 0, 1, "Ai đến?", 1), seg(1, 1, 2, "Bạn có hiểu bài này không", 2)}).empty());
    // Without "có" the same words are not taken as a question, so they become the answer to the
    // first speaker.
    EXPECT_EQ(qaPairs({seg(0, 0, 1, "Ai đến?", 1), seg(1, 1, 2, "Bạn hiểu bài này không", 2)}).size(), 1u);
    // A question word alone is not enough in English; the sentence needs its question mark.
    EXPECT_TRUE(qaPairs(segs({"What is the time.", "It is noon."})).empty());
    EXPECT_TRUE(qaPairs(segs({"Intro words.", "Any questions?"})).empty());  // a final question has no answer

    // Two questions of one speaker are one question; of two speakers the first is dropped.
    const std::vector<quorilo::stt::Segment> same = {seg(0, 0, 1, "Why? How come?", 1), seg(1, 2, 3, "Because.", 2)};
    // The second question does not count as an answer to the first, and the joined text keeps the
    // time of the first.
    EXPECT_EQ(qaPairs(same), (std::vector<QaPair>{{"Why? How come?", "Because.", 0}}));
    const std::vector<quorilo::stt::Segment> two = {seg(0, 0, 1, "Why?", 1), seg(1, 2, 3, "Who asks?", 2),
                                                    seg(2, 4, 5, "Me.", 1)};
    // The time 2000 belongs to the second speaker's question, which shows that the first was
    // dropped and not merged.
    EXPECT_EQ(qaPairs(two), (std::vector<QaPair>{{"Who asks?", "Me.", 2000}}));
}

TEST(StudyTextCards, DefinitionAndClozeCards) {
    EXPECT_TRUE(draftCards({}, 30).empty());

    // "enzyme" occurs in both sentences but gives one card. The front is the first sentence
    // without its "So," and with a new capital, and the blank replaces the phrase, which becomes
    // the back.
    const auto enzyme = draftCards(
        segs({"So, an enzyme speeds up chemical reactions in the body.", "Each enzyme has a shape."}), 30);
    EXPECT_EQ(enzyme, (std::vector<DraftCard>{
                          {"An _____ speeds up chemical reactions in the body.", "enzyme", 0, CardKind::cloze}}));

    // A key phrase equal to a term gives no cloze card; definitions come first.
    const auto osmosis = draftCards(segs({"Osmosis is the movement of water through a membrane.",
                                          "Osmosis happens in every living cell of the body."}),
                                    30);
    // "Osmosis" repeats and would be a key phrase, but a cloze card for it would ask for the same
    // term twice.
    EXPECT_EQ(osmosis, (std::vector<DraftCard>{{"Osmosis", "The movement of water through a membrane", 0,
                                                 CardKind::definition}}));

    // Three uses in the first suitable sentence: no card, no other sentence tried.
    EXPECT_TRUE(draftCards(segs({"We cache data, clean data and store data every single day.",
                                 "The warehouse keeps the data safe for many years."}),
                           30)
                    .empty());

    // Nothing repeats: cloze cards from the longest words.
    const auto fallback =
        draftCards(segs({"Photosynthesis converts sunlight into chemical energy inside chloroplasts."}), 30);
    // The fallback for key phrases gives at most five words, which limits the cards to five
    // although 30 were allowed.
    ASSERT_EQ(fallback.size(), 5u);
    EXPECT_EQ(fallback[0].front, "_____ converts sunlight into chemical energy inside chloroplasts.");
    // The cards follow the length of the words: "photosynthesis" has 14 letters and "chloroplasts"
    // 12.
    EXPECT_EQ(fallback[1].back, "chloroplasts");
}

TEST(StudyTextCards, MaxCutsDefinitionCards) {
    std::vector<std::string> texts;
    // The letter starts again after 26 terms, but the number keeps each term different ("Terma0",
    // "Terma26"), so none is lost as a duplicate and 35 definitions compete for 30 places.
    for (int i = 0; i < 35; ++i) texts.push_back("Term" + std::string(1, static_cast<char>('a' + i % 26)) +
                                                 std::to_string(i) + " is a thing that we study here.");
    const auto cards = draftCards(segs(texts), 30);
    ASSERT_EQ(cards.size(), 30u);
    // Definitions alone already fill the maximum, so no place is left for cloze cards.
    for (const auto& c : cards) EXPECT_EQ(c.kind, CardKind::definition);
    // A maximum of zero is a real limit and does not mean unlimited.
    EXPECT_EQ(draftCards(segs(texts), 0).size(), 0u);
}
