// Search and list orders of the note list.
#include <gtest/gtest.h>

#include "library/text_match.h"
#include "library_fixture.h"

using namespace quorilo::library;
using namespace quorilo::library::testing;

namespace {
// Keeps the order of the notes, so one comparison checks both which notes came back and how they
// are sorted.
std::vector<int64_t> ids(const std::vector<Note>& notes) {
    std::vector<int64_t> out;
    for (const auto& n : notes) out.push_back(n.id);
    return out;
}
}  // namespace

TEST(Search, ContainmentIgnoresCaseButNotAccents) {
    struct Case {
        std::string text, query;
        bool match;
    };
    // A match has to end on a whole character: "sume" is found in the decomposed "résumé" only by
    // cutting off the final combining accent, so it does not count. In the row with a bare e at
    // the end, the search must pass over two accented e's before it succeeds.
    std::vector<Case> cases = {
        {"Quarterly REVIEW", "review", true},
        {"straße", "STRASSE", true},          // full case folding
        {"Café", "cafe", false},              // accents must match
        {"Cafe", "café", false},
        {"Caf\xC3\xA9 au lait", "CAFE\xCC\x81", true},  // precomposed vs combining: canonically equal
        {"cafe\xCC\x81", "caf\xC3\xA9", true},
        {"re\xCC\x81sume\xCC\x81 e", "e", true},  // the bare e at the end
        {"re\xCC\x81sume\xCC\x81", "sume", false},
        {"Ölpreis", "ÖL", true},
        {"日本語のメモ", "本語", true},
        {"line one\nline two", "one\nline", true},
    };
    // Both sides go through searchFold first, since containsFolded compares text that is already
    // folded.
    for (const auto& c : cases)
        EXPECT_EQ(text::containsFolded(text::searchFold(c.text), text::searchFold(c.query)), c.match)
            << c.text << " / " << c.query;
}

TEST(Search, MatchesTitleMemoTagsThenTranscriptOfLiveNotesNewestFirst) {
    LibraryFixture f;
    auto lib = f.open();
    // The edit runs before the note is added, so the library receives the memo or tags together
    // with the note.
    auto add = [&](int64_t id, std::string title, int64_t created, auto&& edit) {
        Note n = LibraryFixture::makeNote(id, std::move(title), created);
        edit(n);
        lib->add(n);
    };
    auto none = [](Note&) {};
    add(1, "Budget meeting", 1000, none);
    add(2, "Lunch", 5000, [](Note& n) { n.memo = "talked about the BUDGET"; });
    add(3, "Walk", 3000, [](Note& n) { n.tags = {"budgeting"}; });
    add(4, "Call", 3000, none);  // same date as 3: kept after it
    add(5, "Old", 9000, none);
    add(6, "Résumé", 2000, none);
    lib->saveTranscript(4, LibraryFixture::transcriptOf("the budget is tight"));
    lib->saveTranscript(5, LibraryFixture::transcriptOf("budget in the trash"));
    // Note 5 is the newest, at 9000, and its transcript contains the word. It would head the
    // results below if trashed notes were searched.
    lib->trash({5});

    // Creation times 5000, 3000, 3000, 1000 give this order; where the match was found (memo, tag,
    // transcript, title) does not affect the rank.
    EXPECT_EQ(ids(lib->search("budget")), (std::vector<int64_t>{2, 3, 4, 1}));
    EXPECT_EQ(ids(lib->search(" \tBUDGET\t ")), (std::vector<int64_t>{2, 3, 4, 1}));
    EXPECT_TRUE(lib->search(" \t ").empty());
    EXPECT_TRUE(lib->search("budget\n").empty());  // a line break is not trimmed
    EXPECT_TRUE(lib->search("trash").empty());     // only in a trashed note
    EXPECT_TRUE(lib->search("resume").empty());
    EXPECT_EQ(ids(lib->search("RÉSUMÉ")), (std::vector<int64_t>{6}));

    // A second run reads transcripts from their files for the search.
    lib->flush();
    auto again = f.open();
    EXPECT_EQ(ids(again->search("tight")), (std::vector<int64_t>{4}));
}

TEST(Sort, EveryOrderPutsPinnedFirstAndKeepsTiesInStoredOrder) {
    std::vector<Note> notes;
    auto make = [&](int64_t id, std::string title, int64_t created, int64_t duration, bool pinned) {
        Note n = LibraryFixture::makeNote(id, std::move(title), created);
        n.durationMs = duration;
        n.pinned = pinned;
        notes.push_back(n);
    };
    make(1, "Take 10", 100, 5, false);
    make(2, "take 2", 300, 50, false);
    make(3, "Älter", 200, 7, true);
    make(4, "Apple", 200, 50, false);
    make(5, "banana", 300, 1, false);
    // The library stays empty: sorted() works on the notes passed to it, and the library supplies
    // the locale.
    LibraryFixture f;
    auto lib = f.open("en_US");
    // Note 3 leads because it is pinned, although 2 and 5 are newer. Those two share the time 300
    // and keep their stored order.
    EXPECT_EQ(ids(lib->sorted(notes, SortOrder::newest)), (std::vector<int64_t>{3, 2, 5, 4, 1}));
    // This is not the previous list reversed: 2 still precedes 5, because ties keep the stored
    // order in both directions.
    EXPECT_EQ(ids(lib->sorted(notes, SortOrder::oldest)), (std::vector<int64_t>{3, 1, 4, 2, 5}));
    // Notes 2 and 4 tie at 50; then come 1 with 5 and 5 with 1.
    EXPECT_EQ(ids(lib->sorted(notes, SortOrder::longest)), (std::vector<int64_t>{3, 2, 4, 1, 5}));
    // Case-insensitive, numbers by value ("take 2" before "Take 10").
    EXPECT_EQ(ids(lib->sorted(notes, SortOrder::title)), (std::vector<int64_t>{3, 4, 5, 2, 1}));
    // Swedish sorts Ä after Z.
    std::vector<Note> sv = {LibraryFixture::makeNote(1, "Älg"), LibraryFixture::makeNote(2, "Zebra")};
    // The locale is fixed when the library is opened, so each language needs its own library over
    // the same two notes.
    EXPECT_EQ(ids(f.open("sv_SE")->sorted(sv, SortOrder::title)), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(ids(f.open("de_DE")->sorted(sv, SortOrder::title)), (std::vector<int64_t>{1, 2}));
}

TEST(Preview, CountsUserPerceivedCharacters) {
    EXPECT_EQ(text::firstGraphemes("short", 220), "short");
    // The family is three emoji held together by two joiners, five code points that count as one
    // character, which leaves room for the "a". A flag is likewise a pair of code points, and a
    // cut must not split it.
    EXPECT_EQ(text::firstGraphemes("👩‍👩‍👧abc", 2), "👩‍👩‍👧a");
    EXPECT_EQ(text::firstGraphemes("🇩🇪🇫🇷", 1), "🇩🇪");
    EXPECT_EQ(text::firstGraphemes("", 3), "");
}
