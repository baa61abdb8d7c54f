// The library store over real files: persistence across runs, the file forms,
// kept-aside corrupt files, trash, deletion and audio-file safety.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "library/atomic_file.h"
#include "library/library_file.h"
#include "library_fixture.h"
#include "stt/json_util.h"
#include "support/qt_event_loop.h"

using namespace quorilo::library;
using namespace quorilo::library::testing;
using quorilo::test::makeSocketFile;
using quorilo::test::makeSymlinkLoop;
using quorilo::test::readFile;
using quorilo::test::writeFile;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {
// Looks at one folder without descending into subfolders. The order of directory entries is
// unspecified, so the tests check that there is exactly one copy before they use the first. The
// folder must exist, or the iterator throws.
std::vector<fs::path> corruptCopies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path());
    return out;
}
}  // namespace

// Fills every kind of field, ends the first run by destroying the library, then compares the
// second run's note with the original as a whole. A field lost in the file form therefore fails
// the comparison without needing an expectation of its own.
TEST(LibraryStore, EverythingPersistsAcrossRunsAndRunningJobsComeBackQueued) {
    LibraryFixture f;
    Note full = LibraryFixture::makeNote(kMay2024, "Standup");
    full.durationMs = 65000;
    full.audioFile = "imp_1.m4a";
    full.folderId = 7;
    full.pinned = true;
    full.isProtected = true;
    full.status = TranscriptStatus::running;
    full.progress = 0.5;
    full.error = "x";
    full.language = "de";
    full.modelId = "whisper/base";
    full.memo = "memo";
    full.bookmarks = {1, 2};
    full.rtf = 0.25;
    full.tags = {"team"};
    full.audioBytes = 1234;
    full.detectedLanguage = "en";
    // The 123 ms are there on purpose: AI results must come back equal, so their dates have to
    // keep fractions of a second, unlike the dates in the library file.
    AIResults ai{{AIItem{"A-1", "qa", "why?", "because", dateFromMs(kMay2024 + 123)},
                  AIItem{"A-2", "summary", std::nullopt, "short", dateFromMs(kMay2024)}}};
    {
        auto lib = f.open();
        EXPECT_EQ(lib->add(full), kMay2024);
        // The requested id is taken, so the note gets kMay2024 + 1, which is checked after the
        // reload.
        lib->add(LibraryFixture::makeNote(kMay2024, "Second"));  // same moment: next id
        lib->saveTranscript(kMay2024, LibraryFixture::transcriptOf("hello there"));
        lib->saveAI(kMay2024, ai);
        // The count covers the transcript save and the AI save, one each. It belongs to a run and
        // is not stored, so the reopened library starts at 0 again.
        EXPECT_EQ(lib->transcriptVersion(), 2);
    }
    // A folder is carried as read.
    Json file = Json::parse(readFile(f.paths.libraryFile()));
    // The folder is written straight into the JSON. It uses the largest colour that 32 bits hold
    // and has no icon key, which must read as none.
    file["folders"].push_back({{"id", 7}, {"name", "Work"}, {"color", 4294967295u}, {"createdAt", "2024-01-02T03:04:05Z"}});
    writeFile(f.paths.libraryFile(), file.dump());

    auto lib = f.open();
    ASSERT_EQ(lib->notes().size(), 2u);
    // Only three fields may differ from what was added: a job cut off while running is queued
    // again with its progress back at 0, and the preview was taken from the saved transcript. The
    // old error text stays.
    Note expect = full;
    expect.status = TranscriptStatus::queued;
    expect.progress = 0;
    expect.preview = "hello there";
    EXPECT_EQ(lib->notes()[0], expect);
    EXPECT_EQ(lib->notes()[1].id, kMay2024 + 1);
    ASSERT_EQ(lib->folders().size(), 1u);
    EXPECT_EQ(lib->folders()[0].color, 4294967295u);
    EXPECT_FALSE(lib->folders()[0].icon);
    EXPECT_EQ(lib->transcript(kMay2024)->text(), "hello there");
    EXPECT_EQ(lib->aiResults(kMay2024), ai);
    EXPECT_EQ(lib->transcriptVersion(), 0);
    EXPECT_TRUE(lib->loadProblems().empty());
    // The reset to queued reaches the file only with the next save.
    EXPECT_EQ(Json::parse(readFile(f.paths.libraryFile()))["notes"][0]["status"], "running");
    // A save only hands the work over to another thread, so flush has to come before the file is
    // read.
    lib->save();
    lib->flush();
    EXPECT_EQ(Json::parse(readFile(f.paths.libraryFile()))["notes"][0]["status"], "queued");
}

// Follows one note through the file form in both directions: what is written, what is tolerated on
// reading, and what a load followed by a save leaves behind.
TEST(LibraryStore, FileFormLeavesOutNoneAndDropsUnknownKeys) {
    LibraryFixture f;
    {
        auto lib = f.open();
        EXPECT_FALSE(fs::exists(f.paths.libraryFile()));  // loading writes nothing
        lib->save();
        lib->flush();
        EXPECT_EQ(Json::parse(readFile(f.paths.libraryFile())), Json::parse(R"({"notes":[],"folders":[]})"));
        // The file keeps whole seconds, so the 999 ms are cut and not rounded up: the text stays
        // at 09:30:00Z and the note reads back as kMay2024.
        Note n = LibraryFixture::makeNote(5, "t", kMay2024 + 999);  // fraction of a second
        lib->add(n);
    }
    Json j = Json::parse(readFile(f.paths.libraryFile()));
    Json note = j["notes"][0];
    for (const char* key : {"audioFile", "folderId", "trashedAt", "error", "language", "modelId", "rtf",
                            "detectedLanguage"})
        EXPECT_FALSE(note.contains(key)) << key;
    EXPECT_EQ(note["createdAt"], "2024-05-01T09:30:00Z");
    EXPECT_EQ(note["protected"], false);
    j["extra"] = 1;
    j["notes"][0]["unknown"] = "x";
    j["notes"][0]["modelId"] = nullptr;  // null reads as none
    writeFile(f.paths.libraryFile(), j.dump());
    auto lib = f.open();
    ASSERT_EQ(lib->notes().size(), 1u);
    EXPECT_FALSE(lib->notes()[0].modelId);
    EXPECT_EQ(lib->notes()[0].createdAt, dateFromMs(kMay2024));
    // Unknown keys are not carried through memory, so the first save after a load removes them at
    // the top level and inside notes.
    lib->save();
    lib->flush();
    Json again = Json::parse(readFile(f.paths.libraryFile()));
    EXPECT_FALSE(again.contains("extra"));
    EXPECT_FALSE(again["notes"][0].contains("unknown"));
}

// One bad value anywhere makes the whole decode throw, so a caller never receives a partly read
// library that a later save would write over the full one.
TEST(LibraryStore, DecodingIsAllOrNothing) {
    // The undamaged form must decode first. Otherwise the cases below could throw for a reason
    // that has nothing to do with their damage.
    Json good = Json::parse(encodeLibrary({{LibraryFixture::makeNote(1, "a"), LibraryFixture::makeNote(2, "b")}, {}}));
    EXPECT_EQ(decodeLibrary(good.dump()).notes.size(), 2u);
    struct Case {
        const char* what;
        std::function<void(Json&)> damage;
    };
    std::vector<Case> cases = {
        {"missing preview", [](Json& j) { j["notes"][1].erase("preview"); }},
        {"status outside the five", [](Json& j) { j["notes"][0]["status"] = "paused"; }},
        {"date with fraction", [](Json& j) { j["notes"][0]["createdAt"] = "2024-05-01T09:30:00.5Z"; }},
        {"date as number", [](Json& j) { j["notes"][0]["createdAt"] = 1.0; }},
        {"string for integer", [](Json& j) { j["notes"][0]["durationMs"] = "5"; }},
        {"fractional id", [](Json& j) { j["notes"][0]["id"] = 1.5; }},
        {"no folders key", [](Json& j) { j.erase("folders"); }},
        {"tag not a string", [](Json& j) { j["notes"][0]["tags"] = Json::array({1}); }},
        {"colour beyond 32 bits",
         [](Json& j) {
             // 4294967296 is 2^32, one more than the largest colour that fits. It must be refused
             // and not wrap round to 0.
             j["folders"].push_back(
                 {{"id", 1}, {"name", "n"}, {"color", 4294967296LL}, {"createdAt", "2024-01-01T00:00:00Z"}});
         }},
    };
    for (const auto& c : cases) {
        // Each case damages its own copy, so failures cannot add up or hide one another.
        Json j = good;
        c.damage(j);
        EXPECT_THROW(decodeLibrary(j.dump()), quorilo::stt::json::DecodeError) << c.what;
    }
    // JSON has no NaN, and nlohmann's dump would write null in its place. The encoder throws, so
    // the loss does not go unnoticed.
    Note nan = LibraryFixture::makeNote(1, "a");
    nan.rtf = std::nan("");
    EXPECT_THROW(encodeLibrary({{nan}, {}}), quorilo::stt::json::EncodeError);
}

// The text is valid JSON, but its note lacks required keys, so the failure comes from decoding and
// not from parsing. The library starts empty, and the bytes of the old file must survive both the
// load and the next save.
TEST(LibraryStore, UndecodableLibraryFileIsKeptAsideAndReported) {
    LibraryFixture f;
    fs::create_directories(f.paths.root());
    std::string damaged = R"({"notes":[{"id":1,"title":"lost?"}],"folders":[]})";
    writeFile(f.paths.libraryFile(), damaged);
    auto lib = f.open();
    EXPECT_TRUE(lib->notes().empty());
    ASSERT_EQ(lib->loadProblems().size(), 1u);
    auto aside = corruptCopies(f.paths.root());
    ASSERT_EQ(aside.size(), 1u);
    // The stamp comes from the fixture's clock and not from the system time, which is why the full
    // name can be compared.
    EXPECT_EQ(aside[0].filename(), "library.json.corrupt-20240501T093000Z");
    EXPECT_EQ(lib->loadProblems()[0].keptAs, aside[0]);
    lib->add(LibraryFixture::makeNote(2, "new"));
    lib->flush();
    EXPECT_EQ(readFile(aside[0]), damaged);
    // Reopening finds only the new note: the damaged file was moved out of the way, so the fresh
    // library could take its path.
    EXPECT_EQ(f.open()->notes().size(), 1u);
}

TEST(LibraryStore, UndecodableAIResultsAreKeptAsideBeforeTheNextSave) {
    LibraryFixture f;
    auto lib = f.open();
    // Items read back exactly, fractions of a second included; no input, no key.
    AIResults r{{AIItem::make("summary", std::nullopt, "s", f.clock())}};
    // The stored number counts seconds from 2001-01-01 UTC: Unix time 1714555800 less 978307200 is
    // 736248600, and the 457 ms follow as the fraction.
    r.items[0].createdAt = dateFromMs(kMay2024 + 457);
    lib->saveAI(3, r);
    Json j = Json::parse(readFile(f.paths.aiFile(3)));
    EXPECT_FALSE(j["items"][0].contains("input"));
    EXPECT_DOUBLE_EQ(j["items"][0]["createdAt"].get<double>(), 736248600.457);
    EXPECT_EQ(lib->aiResults(3), r);
    EXPECT_EQ(r.items[0].id.size(), 36u);

    writeFile(f.paths.aiFile(3), R"({"items":[{"id":"x","task":"qa","createdAt":1}]})");  // no text
    // Reading gives empty results and leaves the file where it is. The move happens in saveAI
    // below, just before the new content takes the path, so the copy still holds the exact damaged
    // text.
    EXPECT_TRUE(lib->aiResults(3).items.empty());
    auto problem = readAIResults(f.paths.aiFile(3)).problem;
    EXPECT_TRUE(problem);
    lib->saveAI(3, r);
    auto aside = corruptCopies(f.paths.ai());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), R"({"items":[{"id":"x","task":"qa","createdAt":1}]})");
    EXPECT_EQ(lib->aiResults(3), r);
    EXPECT_EQ(lib->loadProblems().size(), 1u);
}

// Three notes with all their files cover the boundary: note 1 is just past the limit, note 2
// exactly on it, and note 3 was never trashed. The purge runs while the library is being opened.
TEST(LibraryStore, TrashIsPurgedAfterExactlyThirtyDaysWithItsFiles) {
    LibraryFixture f;
    const int64_t day = 24LL * 3600 * 1000;
    {
        auto lib = f.open();
        for (int64_t id : {1, 2, 3}) {
            Note n = LibraryFixture::makeNote(id, "n");
            n.audioFile = "imp_" + std::to_string(id) + ".m4a";
            writeFile(f.paths.audio() / *n.audioFile, "audio");
            lib->add(n);
            lib->saveTranscript(id, LibraryFixture::transcriptOf("t"));
            lib->saveAI(id, AIResults{});
        }
        f.nowMs = kMay2024;
        lib->trash({1});
        f.nowMs = kMay2024 + 1000;
        lib->trash({2});
    }
    Json file = Json::parse(readFile(f.paths.libraryFile()));
    // A folder is added by hand so that the set passed to the pruner has something in it. The
    // pruner gets the ids that remain, not the ones removed.
    file["folders"].push_back({{"id", 9}, {"name", "F"}, {"color", 1}, {"createdAt", "2024-01-01T00:00:00Z"}});
    writeFile(f.paths.libraryFile(), file.dump());

    // Note 1 was trashed at kMay2024 and is now 30 days and 1000 ms old, so it goes. Note 2 was
    // trashed 1000 ms later and stays, because a note must be older than 30 days and not just
    // reach them.
    f.nowMs = kMay2024 + 1000 + 30 * day;  // note 2 exactly 30 days old, note 1 a second more
    auto lib = f.open();
    ASSERT_EQ(lib->notes().size(), 2u);
    EXPECT_EQ(lib->notes()[0].id, 2);
    EXPECT_FALSE(fs::exists(f.paths.audio() / "imp_1.m4a"));
    EXPECT_FALSE(fs::exists(f.paths.transcriptFile(1)));
    EXPECT_FALSE(fs::exists(f.paths.aiFile(1)));
    EXPECT_TRUE(fs::exists(f.paths.audio() / "imp_2.m4a"));
    // The count covers both runs, so it also shows that opening the library the first time, with
    // nothing to purge, did not call the pruner.
    EXPECT_EQ(f.pruner.calls, 1);
    EXPECT_EQ(f.pruner.notes, (std::set<int64_t>{2, 3}));
    EXPECT_EQ(f.pruner.folders, (std::set<int64_t>{9}));
    lib->flush();  // saves are written off the main thread
    EXPECT_EQ(f.open()->notes().size(), 2u);  // the purge was saved
}

// The purge happens in the constructor, here with no pruner to tell. The library has to remember
// the missed call and make it once when a pruner arrives; setting the same one again must not
// repeat it.
TEST(LibraryStore, PruneDueBeforeThePrunerIsSetIsMadeWhenItIs) {
    LibraryFixture f;
    {
        auto lib = f.open();
        lib->add(LibraryFixture::makeNote(1, "n"));
        lib->trash({1});
    }
    f.nowMs += 31LL * 24 * 3600 * 1000;
    Library lib(f.paths, f.clock(), nullptr, "en");
    EXPECT_TRUE(lib.notes().empty());
    RecordingPruner late;
    lib.setStudyPruner(&late);
    EXPECT_EQ(late.calls, 1);
    lib.setStudyPruner(&late);
    EXPECT_EQ(late.calls, 1);
}

TEST(LibraryStore, TrashDeleteAndIdRules) {
    LibraryFixture f;
    auto lib = f.open();
    for (int64_t id : {100, 101, 102}) lib->add(LibraryFixture::makeNote(id, "n"));
    // 100 is taken, and so are 101 and 102, so the note gets the first free id above them, 103.
    // Callers must use the returned id and not the one they passed.
    EXPECT_EQ(lib->add(LibraryFixture::makeNote(100, "late")), 103);
    lib->update(101, [](Note& n) { n.isProtected = true; });
    // One call mixes three cases: 100 is trashed, 101 is skipped because it is protected, and the
    // unknown 999 is ignored without stopping the rest.
    lib->trash({100, 101, 999});
    EXPECT_TRUE(lib->note(100)->trashedAt);
    EXPECT_FALSE(lib->note(101)->trashedAt);
    f.nowMs += 5000;
    // Trashing a note that is already in the trash stamps it with the new time, which also starts
    // its 30 days again.
    lib->trash({100});
    EXPECT_EQ(lib->note(100)->trashedAt, dateFromMs(f.nowMs));
    EXPECT_EQ(lib->live().size(), 3u);
    lib->deleteForever({101});  // protected, yet listed: deleted
    EXPECT_FALSE(lib->note(101));
    // The pruner's set is every note the library still holds. Trashed note 100 is in it, since its
    // study data must last as long as it can be restored.
    EXPECT_EQ(f.pruner.notes, (std::set<int64_t>{100, 102, 103}));
}

// The audio name is data read from a file, so it is tested with a parent path, a subfolder, an
// absolute path and a bare double dot, next to one plain name that must work. Files placed outside
// the audio folder show whether any deletion followed such a name.
TEST(LibraryStore, AudioNamesFromTheFileNeverReachOutsideTheAudioFolder) {
    LibraryFixture f;
    fs::create_directories(f.paths.root());
    writeFile(f.paths.root() / "outside.m4a", "keep me");
    writeFile(f.dir / "abs.m4a", "keep me too");
    writeFile(f.paths.audio() / "own.m4a", "12345");
    std::vector<std::string> names = {"../outside.m4a", "sub/own.m4a", (f.dir / "abs.m4a").string(), "..", "own.m4a"};
    {
        auto lib = f.open();
        for (size_t i = 0; i < names.size(); ++i) {
            Note n = LibraryFixture::makeNote(static_cast<int64_t>(i + 1), "n");
            n.audioFile = names[i];
            n.audioBytes = 77;
            lib->add(n);
        }
    }
    auto lib = f.open();
    // The bound i + 1 leaves out the last name, the only valid one, which is checked by itself on
    // the next line.
    for (size_t i = 0; i + 1 < names.size(); ++i) EXPECT_FALSE(lib->hasAudio(lib->notes()[i])) << names[i];
    EXPECT_TRUE(lib->hasAudio(lib->notes()[4]));
    // The result counts notes whose audio entry was cleared, not files removed: all five notes
    // count although only own.m4a is deleted, and the unknown id 42 adds nothing. The recorded
    // size of 77 stays.
    EXPECT_EQ(lib->deleteAudio({1, 2, 3, 4, 5, 42}), 5);
    for (const auto& n : lib->notes()) {
        EXPECT_FALSE(n.audioFile);
        EXPECT_EQ(n.audioBytes, 77);
    }
    EXPECT_FALSE(fs::exists(f.paths.audio() / "own.m4a"));
    // Deleting a note removes its audio as well, so that second route to the file system has to
    // refuse the outside name too.
    lib->update(1, [](Note& n) { n.audioFile = "../outside.m4a"; });
    lib->deleteForever({1});
    EXPECT_EQ(readFile(f.paths.root() / "outside.m4a"), "keep me");
    EXPECT_EQ(readFile(f.dir / "abs.m4a"), "keep me too");
}

// Counts three signals through a series of calls. Refused values, equal values and unknown ids
// must stay silent, while a real change to one note fires noteChanged and leaves notesChanged for
// changes to the list itself.
TEST(LibraryStore, NonFiniteNumbersAreRefusedAndSignalsFireOnRealChangesOnly) {
    LibraryFixture f;
    auto lib = f.open();
    int notesChanged = 0, versions = 0;
    std::vector<int64_t> noteChanged;
    QObject::connect(lib.get(), &Library::notesChanged, [&] { ++notesChanged; });
    QObject::connect(lib.get(), &Library::noteChanged, [&](qint64 id) { noteChanged.push_back(id); });
    QObject::connect(lib.get(), &Library::transcriptVersionChanged, [&] { ++versions; });
    lib->add(LibraryFixture::makeNote(1, "n"));
    EXPECT_EQ(notesChanged, 1);
    // Five calls that must change nothing: an infinite rate, a NaN progress, the title and the
    // progress the note already has, and an id that does not exist. If infinity got in, the
    // encoder would refuse the library and later saves would fail.
    lib->update(1, [](Note& n) { n.rtf = std::numeric_limits<double>::infinity(); });
    lib->setProgress(1, std::nan(""));
    lib->update(1, [](Note& n) { n.title = "n"; });
    lib->setProgress(1, 0);
    lib->update(42, [](Note& n) { n.title = "x"; });
    EXPECT_EQ(notesChanged, 1);
    EXPECT_TRUE(noteChanged.empty());
    lib->setProgress(1, 0.5);
    EXPECT_EQ(noteChanged, (std::vector<int64_t>{1}));
    EXPECT_EQ(notesChanged, 1);  // one note changed in place: the list itself did not
    EXPECT_FALSE(lib->note(1)->rtf);
    lib->flush();
    EXPECT_FALSE(lib->lastSaveError());
    EXPECT_EQ(f.open()->notes().size(), 1u);

    // Preview: the first 220 user-perceived characters; a transcript for an
    // unknown id is still written and counted.
    std::string cluster = "e\xCC\x81";  // e + combining acute: one character
    std::string longText;
    // Each cluster is two code points in three bytes, so the text has 690 bytes and the expected
    // preview 660. Cutting by bytes or code points would give a shorter preview and could separate
    // an accent from its letter.
    for (int i = 0; i < 230; ++i) longText += cluster;
    lib->saveTranscript(1, LibraryFixture::transcriptOf(longText));
    std::string want;
    for (int i = 0; i < 220; ++i) want += cluster;
    EXPECT_EQ(lib->note(1)->preview, want);
    // The same text gives the same preview, so noteChanged stays at two entries, one from the
    // progress and one from the first transcript. The version still goes up, as it counts saves
    // and not differences.
    lib->saveTranscript(1, LibraryFixture::transcriptOf(longText));
    EXPECT_EQ(noteChanged, (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(notesChanged, 1);
    lib->saveTranscript(55, LibraryFixture::transcriptOf("orphan"));
    EXPECT_TRUE(fs::exists(f.paths.transcriptFile(55)));
    EXPECT_EQ(versions, 3);
    EXPECT_EQ(lib->transcriptVersion(), 3);
}

// Reading a cut-off transcript gives none and leaves the file in place; saving a new one first
// moves the old bytes aside. The preview and the next run must both see the new text.
TEST(LibraryStore, TranscriptFileThatCannotBeDecodedIsKeptAsideBeforeANewOne) {
    LibraryFixture f;
    auto lib = f.open();
    lib->add(LibraryFixture::makeNote(8, "n"));
    writeFile(f.paths.transcriptFile(8), "{\"segments\": [");
    EXPECT_FALSE(lib->transcript(8));
    EXPECT_FALSE(lib->transcript(8));  // a failed read is retried, never cached
    lib->saveTranscript(8, LibraryFixture::transcriptOf("fresh"));
    auto aside = corruptCopies(f.paths.transcripts());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "{\"segments\": [");
    EXPECT_EQ(f.open()->transcript(8)->text(), "fresh");
    EXPECT_EQ(lib->note(8)->preview, "fresh");
}

// Hostile input: what reaches the library from outside never leaves it unable
// to save, nothing at a store path can hang the start or be written over, and
// what it stores is private.

TEST(LibraryStore, TextFromOutsideIsMadeValidUtf8SoEverySaveSucceeds) {
    LibraryFixture f;
    // The C3 byte announces a second byte but is followed by a space, so it becomes one U+FFFD. FF
    // and FE become one each, which gives the three replacements in the expected text.
    const std::string bad = "caf\xC3 \xFF\xFEx";  // a cut sequence and two bytes UTF-8 never has
    const std::string fixed = "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBDx";
    {
        auto lib = f.open();
        Note n = LibraryFixture::makeNote(1, bad);
        n.tags = {bad};
        lib->add(n);
        // Text can enter through several doors: add, update, a transcript with its words, and AI
        // results. Each gets the same bad bytes, because a single one left unrepaired would make
        // the encoding of the whole file fail.
        lib->update(1, [&](Note& note) { note.memo = bad; });
        quorilo::stt::Transcript t = LibraryFixture::transcriptOf(bad);
        t.segments[0].words.push_back(quorilo::stt::Word{bad, 0, 1});
        lib->saveTranscript(1, t);
        lib->saveAI(1, AIResults{{AIItem::make("qa", bad, bad, f.clock())}});
        lib->add(LibraryFixture::makeNote(2, "after"));  // a later save still goes through
        lib->flush();
        EXPECT_FALSE(lib->lastSaveError());
    }
    auto lib = f.open();
    ASSERT_EQ(lib->notes().size(), 2u);
    const Note& n = lib->notes()[0];
    EXPECT_EQ(n.title, fixed);
    EXPECT_EQ(n.memo, fixed);
    EXPECT_EQ(n.tags, std::vector<std::string>{fixed});
    EXPECT_EQ(n.preview, fixed);
    EXPECT_EQ(lib->transcript(1)->segments[0].words[0].text, fixed);
    EXPECT_EQ(lib->aiResults(1).items.at(0).input, fixed);
    EXPECT_TRUE(lib->loadProblems().empty());
}

// Covers the path from a failed background write to the user: one announcement for a run of
// failures, an error that stays readable meanwhile, and notes kept in memory until a save works
// again.
TEST(LibraryStore, AFailedSaveIsAnnouncedOnceAndClearsWhenSavesWorkAgain) {
    LibraryFixture f;
    auto lib = f.open();
    std::vector<QString> failures;
    QObject::connect(lib.get(), &Library::saveFailed, [&](const QString& m) { failures.push_back(m); });
    lib->add(LibraryFixture::makeNote(1, "kept"));
    // A folder at the file's path makes the rename fail, even for root.
    fs::remove(f.paths.libraryFile());
    // The folder is given content because a rename cannot put a file in place of a directory,
    // whatever rights the process has.
    fs::create_directories(f.paths.libraryFile() / "in-the-way");
    lib->add(LibraryFixture::makeNote(2, "in memory"));
    lib->flush();
    lib->add(LibraryFixture::makeNote(3, "in memory too"));
    lib->flush();
    // Saves are written off the main thread; their failure is announced back on it.
    quorilo::test::spin(std::chrono::milliseconds(100));
    // Two saves failed and one message came: the second found the error already set.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].contains("cannot save the library"));
    EXPECT_TRUE(lib->lastSaveError());
    fs::remove_all(f.paths.libraryFile());
    // Any later change saves the whole library, so this one also brings notes 2 and 3, which
    // existed only in memory, into the file.
    lib->update(1, [](Note& n) { n.title = "again"; });
    lib->flush();
    EXPECT_FALSE(lib->lastSaveError());
    EXPECT_EQ(f.open()->notes().size(), 3u);
    // A transcript that cannot be written is announced too.
    lib->saveTranscript(1, LibraryFixture::transcriptOf("first"));
    fs::remove(f.paths.transcriptFile(1));
    fs::create_directories(f.paths.transcriptFile(1) / "in-the-way");
    lib->saveTranscript(1, LibraryFixture::transcriptOf("second"));
    // No event loop turn is needed here, unlike for the library file: the message is already there
    // when saveTranscript returns.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[1].contains("transcript of note 1"));
}

// Puts the same obstacle at the library, transcript and AI paths. Each must read as nothing, be
// moved aside and make room for a file that the next run can read.
TEST(LibraryStore, WhatIsNoUsableFileAtAStorePathIsKeptAsideWithoutHanging) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"socket", [](const fs::path& p) { makeSocketFile(p); }},
        {"symlink loop", [](const fs::path& p) { makeSymlinkLoop(p); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "x"); }},
        {"huge sparse file",
         [](const fs::path& p) { writeFile(p, ""), fs::resize_file(p, kMaxStoredFileBytes + 1); }},
        {"nested too deep",
         [](const fs::path& p) { writeFile(p, std::string(100000, '[') + std::string(100000, ']')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryFixture f;
        fs::create_directories(f.paths.root());
        c.make(f.paths.libraryFile());
        c.make(f.paths.transcriptFile(1));
        c.make(f.paths.aiFile(1));
        auto lib = f.open();  // a FIFO opened for reading would block here
        EXPECT_TRUE(lib->notes().empty());
        // Opening reads only the library file, so there is one problem so far. The other two
        // obstacles are recorded when the saves below move them aside, which brings the count to
        // 3.
        ASSERT_EQ(lib->loadProblems().size(), 1u);
        EXPECT_TRUE(lib->loadProblems()[0].keptAs);
        EXPECT_FALSE(lib->transcript(1));
        EXPECT_TRUE(lib->aiResults(1).items.empty());
        lib->add(LibraryFixture::makeNote(1, "n"));
        lib->saveTranscript(1, LibraryFixture::transcriptOf("t"));
        lib->saveAI(1, AIResults{{AIItem::make("summary", std::nullopt, "s", f.clock())}});
        EXPECT_EQ(lib->loadProblems().size(), 3u);
        EXPECT_EQ(corruptCopies(f.paths.root()).size(), 1u);
        EXPECT_EQ(corruptCopies(f.paths.transcripts()).size(), 1u);
        EXPECT_EQ(corruptCopies(f.paths.ai()).size(), 1u);
        lib->flush();  // saves are written off the main thread
        auto again = f.open();
        EXPECT_EQ(again->notes().size(), 1u);
        EXPECT_EQ(again->transcript(1)->text(), "t");
        EXPECT_EQ(again->aiResults(1).items.size(), 1u);
    }
}

// The umask is set to 0 while the library works, so nothing but the modes it asks for itself can
// keep others out. The library file also starts with mode 0777 and has to end as 0600.
TEST(LibraryStore, FoldersAndFilesArePrivateWhateverTheUmaskOrFormerMode) {
    LibraryFixture f;
    const mode_t old = ::umask(0);
    fs::create_directories(f.paths.root().parent_path());
    ::umask(old);
    writeFile(f.paths.libraryFile(), R"({"notes":[],"folders":[]})");
    fs::permissions(f.paths.libraryFile(), fs::perms::all);
    const mode_t before = ::umask(0);
    {
        auto lib = f.open();
        lib->add(LibraryFixture::makeNote(1, "n"));
        lib->saveTranscript(1, LibraryFixture::transcriptOf("t"));
        lib->saveAI(1, AIResults{});
    }
    ::umask(before);
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so a stray one of
    // those would fail the comparison as well.
    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    for (const auto& dir : {f.paths.root(), f.paths.audio(), f.paths.transcripts(), f.paths.ai()})
        EXPECT_EQ(mode(dir), 0700u) << dir;
    for (const auto& file : {f.paths.libraryFile(), f.paths.transcriptFile(1), f.paths.aiFile(1)})
        EXPECT_EQ(mode(file), 0600u) << file;
}

// A leftover is recognised by its whole name, a dot, the target's name, a UUID and .tmp, and only
// in the folders searched for it.
TEST(LibraryStore, TemporariesOfInterruptedWritesAreRemovedAtLoadAndNothingElse) {
    LibraryFixture f;
    const std::string uuid = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
    const std::vector<fs::path> stale = {f.paths.root() / (".library.json." + uuid + ".tmp"),
                                         f.paths.transcripts() / (".5.json." + uuid + ".tmp"),
                                         f.paths.ai() / (".5.json." + uuid + ".tmp")};
    // Each of these misses one condition: no leading dot or UUID, no UUID, something after .tmp,
    // and a fully matching name that lies in the audio folder. A looser pattern would delete a
    // user's file.
    const std::vector<fs::path> others = {f.paths.root() / "notes.tmp", f.paths.root() / ".library.json.tmp",
                                          f.paths.root() / (".x." + uuid + ".tmp.keep"),
                                          f.paths.audio() / (".a.m4a." + uuid + ".tmp")};
    for (const auto& p : stale) writeFile(p, "half");
    for (const auto& p : others) writeFile(p, "mine");
    auto lib = f.open();
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : others) EXPECT_EQ(readFile(p), "mine") << p;
}
