/*
 * These tests drive the study store and the bridge that fills it with drafted cards, each over its
 * own scratch directory holding study/study.json. Most put raw bytes in that file before the store
 * is constructed, change the store through addCards or prune, and then open a second store on the
 * same path, so the comparison is with what reached the disk and not with memory. The damaged and
 * unreadable cases check when the old file is left alone, when it is moved aside and when a save
 * must fail. The bridge case passes a counting transcript source, which shows when a note is read
 * and when it is marked as done.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "stt/json_util.h"
#include "study/study_bridge.h"
#include "study/study_store.h"
#include "study_fixtures.h"
#include "support/test_env.h"

using namespace quorilo::study;
using quorilo::study::testing::segs;
using quorilo::test::makeSocketFile;
using quorilo::test::makeSymlinkLoop;
using quorilo::test::readFile;
using quorilo::test::ScratchDir;
using quorilo::test::writeFile;
namespace fs = std::filesystem;

namespace {

// The value is captured by copy, so the returned clock stays valid after this call, and it gives
// the same instant however often the store asks.
quorilo::library::Clock fixedClock(int64_t ms) {
    return [ms] { return quorilo::library::dateFromMs(ms); };
}

// Each card kind occurs once, and empty or negative values stand beside ordinary ones: a course
// without slots or teacher, a default SrsState, atMs -1, study day -1. The order of the cards
// matters to the callers, because the prune test erases the two cards of note 101 by their
// positions 1 and 2.
StudyData everyField() {
    StudyData d;
    d.courses = {Course{7, {ClassSlot{1, 540, 630, "B-12"}, ClassSlot{4, 600, 660, ""}}, "Dr. Lan"},
                 Course{8, {}, ""}};
    d.cards = {StudyCard{"A1B2C3D4-0000-4000-8000-000000000001", 100, "Osmosis", "Water through a membrane", 1500,
                         CardKind::definition, SrsState{2.36, 6, 3, 1, 1700000000000, 1690000000000}, 1690000000123},
               StudyCard{"A1B2C3D4-0000-4000-8000-000000000002", 101, "An _____ speeds", "enzyme", -1,
                         CardKind::cloze, SrsState{}, 5},
               StudyCard{"id-3", 101, "Q?", "A", 0, CardKind::qa, SrsState{}, 6},
               StudyCard{"id-4", 102, "Tế bào", "Đơn vị", 9, CardKind::manual, SrsState{3, 1, 1, 0, 2, 3}, 7}};
    d.quizzes = {QuizScore{100, 8, 10, 1690000000999}, QuizScore{102, 0, 3, -4}};
    d.highlights = {"important line", "dòng quan trọng"};
    d.studyDays = {19000, 19001, -1};
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. Reading or writing it through a
    // double would turn it into 9007199254740992 and break the round trip.
    d.generated = {100, 101, 102, 9007199254740993};
    return d;
}

// The bytes go out exactly as given, so a caller can store text that is not valid JSON.
void writeStudy(const fs::path& root, const std::string& bytes) {
    fs::create_directories(root / "study");
    writeFile(root / "study" / "study.json", bytes);
}

}  // namespace

// An equal reload would not show how values are spelt in the file, so the raw text is searched as
// well.
TEST(StudyStore, RoundTripsEveryField) {
    ScratchDir dir;
    const StudyData data = everyField();
    writeStudy(dir.path(), quorilo::stt::json::dumpCompact(toJson(data)));
    StudyStore store(dir.path());
    EXPECT_EQ(store.loadProblem(), std::nullopt);
    EXPECT_EQ(store.data(), data);
    EXPECT_EQ(store.data().cardsOf(101).size(), 2u);

    // A change writes everything back unchanged, integers as integers.
    store.addCards(555, {});
    // An empty card list still marks the note, so 555 in the generated set is the one difference
    // expected.
    StudyData want = data;
    want.generated.insert(555);
    // The temporary store has nothing but the directory to go on, so this compares the saved file
    // and not the first store's memory.
    EXPECT_EQ(StudyStore(dir.path()).data(), want);
    const std::string text = readFile(dir / "study/study.json");
    EXPECT_NE(text.find("\"ease\":2.36"), std::string::npos);
    EXPECT_NE(text.find("\"createdAt\":1690000000123"), std::string::npos);
    EXPECT_NE(text.find("\"kind\":\"DEFINITION\""), std::string::npos);
    // An id that had passed through a double would end in 992 here, and the search would fail.
    EXPECT_NE(text.find("9007199254740993"), std::string::npos);
}

TEST(StudyStore, AnUndecodableFileIsKeptAsideNotOverwritten) {
    const std::string good = quorilo::stt::json::dumpCompact(toJson(everyField()));
    // Changes the first occurrence only. The text must be present: otherwise find gives npos and
    // std::string::replace throws std::out_of_range, so a renamed key in the JSON shows up here at
    // once.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The first five entries damage one spot in an otherwise good file, so they show that decoding
    // is all or nothing: one bad field must not leave a half-filled store. The last one opens
    // 100000 arrays, which a parser recursing without a depth limit could answer by running out of
    // stack.
    const std::vector<std::string> bad = {
        replace("\"DEFINITION\"", "\"Definition\""),          // kind not upper case
        replace("\"highlights\"", "\"highlight\""),           // a required key missing
        replace("\"noteId\":100", "\"noteId\":\"100\""),      // wrong type
        replace("\"reps\":3", "\"reps\":3.5"),                // not a whole number
        replace("\"teacher\":\"Dr. Lan\"", "\"teacher\":null"),
        "{\"courses\":[]",                                     // cut short
        "",
        "{\"courses\":" + std::string(100000, '['),            // nested too deep
    };
    for (const auto& bytes : bad) {
        ScratchDir dir;
        writeStudy(dir.path(), bytes);
        StudyStore store(dir.path(), fixedClock(1714555800000));
        // The good courses, cards and scores around the damaged field are dropped too.
        EXPECT_EQ(store.data(), StudyData{}) << bytes;
        EXPECT_TRUE(store.loadProblem().has_value()) << bytes;
        EXPECT_EQ(readFile(dir / "study/study.json"), bytes) << "untouched until the first save";

        // The first change is what triggers the save, and the damaged file has to be moved away
        // before the new one takes its name.
        store.addCards(1, {{"Front", "Back", 0, CardKind::cloze}});
        ASSERT_TRUE(store.setAside().has_value());
        EXPECT_EQ(store.setAside()->parent_path(), dir / "study");
        // rfind with position 0 is a starts-with test; the rest of the name is left open.
        EXPECT_EQ(store.setAside()->filename().string().rfind("study.json.corrupt-", 0), 0u);
        EXPECT_EQ(readFile(*store.setAside()), bytes);
        // Only the new card is there, so the replacement is readable and nothing from the damaged
        // file was merged in.
        EXPECT_EQ(StudyStore(dir.path()).data().cards.size(), 1u);
    }
    // A missing file is simply empty, and nothing is set aside.
    ScratchDir fresh;
    StudyStore store(fresh.path());
    EXPECT_EQ(store.loadProblem(), std::nullopt);
    store.addCards(1, {});
    EXPECT_EQ(store.setAside(), std::nullopt);
    EXPECT_EQ(StudyStore(fresh.path()).data().generated, (std::set<int64_t>{1}));
}

// Six cards are offered to note 1 and four stay. "cell" repeats "Cell" apart from case, and "te"
// with a combining accent repeats the composed "Té". "cell " stays because its trailing blank
// counts as a difference.
TEST(StudyStore, AddCardsDropsRepeatedFrontsPerNote) {
    ScratchDir dir;
    StudyStore store(dir.path(), fixedClock(1700000000123));
    using Card = StudyText::DraftCard;
    // Note 5 gets its "Other" first, so a check across all notes would wrongly drop note 1's
    // "other" below.
    store.addCards(5, {Card{"Other", "x", 1, CardKind::qa}});
    store.addCards(1, {Card{"Cell", "a", 10, CardKind::definition}, Card{"cell", "b", 20, CardKind::cloze},
                       Card{"cell ", "c", 30, CardKind::cloze}, Card{"other", "d", -1, CardKind::qa},
                       Card{"T\u00E9", "e", 1, CardKind::qa}, Card{"te\u0301", "f", 1, CardKind::qa}});
    const auto cards = store.data().cardsOf(1);
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].front, "Cell");
    EXPECT_EQ(cards[1].front, "cell ");
    EXPECT_EQ(cards[2].front, "other");  // another note's "Other" does not count
    EXPECT_EQ(cards[0].kind, CardKind::definition);
    EXPECT_EQ(cards[0].atMs, 10);
    EXPECT_EQ(cards[0].srs, SrsState{});
    EXPECT_EQ(cards[0].createdAt, 1700000000123);
    // The shape of a random UUID: the third group starts with version digit 4 and the fourth with
    // 8, 9, A or B.
    const Rx uuid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    EXPECT_TRUE(uuid.contains(cards[0].id)) << cards[0].id;
    // Rx ignores case, so the pattern above would also accept lower-case hex digits; this line is
    // what requires upper case.
    EXPECT_EQ(cards[0].id.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(cards[0].id, cards[1].id);

    // Offered again: nothing new, the note stays marked.
    store.addCards(1, {Card{"CELL", "z", 0, CardKind::qa}});
    // "CELL" meets the stored "Cell", so the check covers cards from earlier calls as well as
    // those of the same batch.
    EXPECT_EQ(store.data().cardsOf(1).size(), 4u);
    EXPECT_EQ(store.data().generated, (std::set<int64_t>{1, 5}));
    EXPECT_EQ(StudyStore(dir.path()).data(), store.data());
}

TEST(StudyStore, PruneWritesOnlyWhenSomethingDied) {
    ScratchDir dir;
    writeStudy(dir.path(), quorilo::stt::json::dumpCompact(toJson(everyField())));
    StudyStore store(dir.path());
    const fs::path file = dir / "study/study.json";

    // Every card's note and every course's folder live: no write, even though a quiz
    // score and the generated set name a note that is gone.
    fs::remove(file);
    store.prune({100, 101, 102}, {7, 8});
    // The file was removed just before, so its presence now would prove a save.
    EXPECT_FALSE(fs::exists(file));
    // The generated id 9007199254740993 is not in the live set, yet it stays: without a dead card
    // or course, prune leaves the data in memory alone too.
    EXPECT_EQ(store.data(), everyField());

    // Note 101 deleted for good, folder 8 gone; trashed notes are still in the live set.
    store.prune({100, 102}, {7});
    StudyData want = everyField();
    // The range is half open, so it removes positions 1 and 2, the two cards of note 101.
    want.cards.erase(want.cards.begin() + 1, want.cards.begin() + 3);
    want.courses.pop_back();
    // Once something has died, the generated set is cut to the live notes: 101 goes, and so does
    // the large id that the first prune kept. Both quiz scores belong to live notes and stay.
    want.generated = {100, 102};
    EXPECT_EQ(store.data(), want);
    EXPECT_EQ(StudyStore(dir.path()).data(), want);
}

TEST(StudyBridge, DraftsOncePerNote) {
    ScratchDir dir;
    StudyStore store(dir.path());
    int reads = 0;
    std::map<int64_t, quorilo::stt::Transcript> transcripts;
    transcripts[1].segments = segs({"So, an enzyme speeds up chemical reactions in the body.", "Each enzyme has a shape."});
    transcripts[2] = {};  // no segments
    // Counts its calls, and returns nullopt for an unknown note, which differs from the empty
    // transcript of note 2.
    const StudyBridge::TranscriptSource source = [&](int64_t id) -> std::optional<quorilo::stt::Transcript> {
        ++reads;
        const auto it = transcripts.find(id);
        if (it == transcripts.end()) return std::nullopt;
        return it->second;
    };
    StudyBridge::afterTranscribe(1, store, source);
    EXPECT_EQ(store.data().cardsOf(1).size(), 1u);
    EXPECT_EQ(store.data().cardsOf(1)[0].back, "enzyme");
    StudyBridge::afterTranscribe(1, store, source);
    // The mark in the generated set is checked before the source is asked, so a finished note
    // costs no read.
    EXPECT_EQ(reads, 1);  // the second call reads no transcript
    EXPECT_EQ(store.data().cardsOf(1).size(), 1u);

    StudyBridge::afterTranscribe(2, store, source);  // no segments: not marked
    StudyBridge::afterTranscribe(3, store, source);  // no transcript
    EXPECT_EQ(store.data().generated, (std::set<int64_t>{1}));
    // The exception must not leave afterTranscribe, and note 4 must stay unmarked so that the mark
    // does not block a later attempt.
    StudyBridge::afterTranscribe(4, store, [](int64_t) -> std::optional<quorilo::stt::Transcript> {
        throw std::runtime_error("unreadable");
    });
    EXPECT_EQ(store.data().generated, (std::set<int64_t>{1}));
}

TEST(StudyStore, AFileThatCannotBeReadIsNeverSavedOverAndSpecialFilesAreKeptAside) {
    // A regular file whose reading fails with an I/O error, even for root (this
    // process's memory at address 0, reached through a link): it stands for a
    // file that exists but cannot be read (permissions, a failing disk) and may well be fine.
    ScratchDir dir;
    fs::create_directories(dir / "study");
    fs::create_symlink("/proc/self/mem", dir / "study/study.json");
    StudyStore store(dir.path());
    ASSERT_TRUE(store.loadProblem().has_value());
    std::vector<QString> failures;
    // Connected before the first change, because a signal emitted earlier would be lost and the
    // count below would be wrong.
    QObject::connect(&store, &StudyStore::saveFailed, [&](const QString& m) { failures.push_back(m); });
    store.addCards(1, {{"Front", "Back", 0, CardKind::cloze}});
    store.addCards(2, {{"Front", "Back", 0, CardKind::cloze}});
    EXPECT_TRUE(store.lastSaveError().has_value());
    // Two saves fail but one signal arrives, so a user is not told again at each change.
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(store.setAside(), std::nullopt);
    // Saving by renaming a new file over this path would have replaced the link, so the link
    // itself is checked.
    EXPECT_TRUE(fs::is_symlink(dir / "study/study.json"));
    EXPECT_EQ(store.data().cards.size(), 2u);  // kept in memory for this run

    // Nothing that could ever be read as a file: kept aside and replaced.
    const std::pair<const char*, std::function<void(const fs::path&)>> special[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"socket", [](const fs::path& p) { makeSocketFile(p); }},
        {"symlink loop", [](const fs::path& p) { makeSymlinkLoop(p); }},
    };
    for (const auto& [what, make] : special) {
        SCOPED_TRACE(what);
        ScratchDir home;
        fs::create_directories(home / "study");
        make(home / "study/study.json");
        StudyStore fromSpecial(home.path());  // opening a FIFO for reading would block
        EXPECT_TRUE(fromSpecial.loadProblem().has_value());
        fromSpecial.addCards(1, {});
        // Unlike the unreadable regular file above, these can be moved aside, after which the save
        // goes through.
        ASSERT_TRUE(fromSpecial.setAside().has_value());
        EXPECT_FALSE(fromSpecial.lastSaveError().has_value());
        EXPECT_EQ(StudyStore(home.path()).data().generated, (std::set<int64_t>{1}));
    }
}
