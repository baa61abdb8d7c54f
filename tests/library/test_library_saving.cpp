// How the library reaches its file and its search index: one signal per changed
// note, progress ticks saved together, saves off the main thread in order, and
// transcripts searched from an index built in the background.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/atomic_file.h"
#include "library_fixture.h"
#include "support/qt_event_loop.h"

using namespace quorilo::library;
using namespace quorilo::library::testing;
using Json = nlohmann::json;

namespace {
Json stored(const LibraryFixture& f) { return Json::parse(*readWholeFile(f.paths.libraryFile())); }
}  // namespace

TEST(LibrarySaving, ProgressTicksWaitForTheNextSaveWhileStateChangesSaveAtOnce) {
    quorilo::test::coreApp();
    LibraryFixture f;
    auto lib = f.open();
    lib->add(LibraryFixture::makeNote(1, "job"));
    lib->add(LibraryFixture::makeNote(2, "other"));
    lib->flush();
    const uint64_t base = lib->fileWrites();
    std::vector<int64_t> changed;
    QObject::connect(lib.get(), &Library::noteChanged, [&](qint64 id) { changed.push_back(id); });

    for (int i = 1; i <= 50; ++i) lib->update(1, [&](Note& n) { n.progress = i / 100.0; });
    lib->flush();
    EXPECT_EQ(lib->fileWrites(), base) << "progress alone rewrote the library file";
    EXPECT_EQ(changed, std::vector<int64_t>(50, 1));
    EXPECT_EQ(stored(f)["notes"][0]["progress"], 0.0);

    // A state change is written at once and carries the latest progress with it.
    lib->update(1, [](Note& n) { n.status = TranscriptStatus::running; });
    lib->flush();
    EXPECT_EQ(lib->fileWrites(), base + 1);
    EXPECT_EQ(stored(f)["notes"][0]["status"], "running");
    EXPECT_EQ(stored(f)["notes"][0]["progress"], 0.5);

    // A progress change still waiting at quit is written then.
    lib->update(1, [](Note& n) { n.progress = 0.75; });
    lib.reset();
    EXPECT_EQ(stored(f)["notes"][0]["progress"], 0.75);
}

TEST(LibrarySaving, SavesLandInOrderAndTheLastOneWins) {
    LibraryFixture f;
    auto lib = f.open();
    lib->add(LibraryFixture::makeNote(1, "t0"));
    for (int i = 1; i <= 200; ++i) lib->update(1, [&](Note& n) { n.title = std::string("t").append(std::to_string(i)); });
    lib->flush();
    EXPECT_EQ(stored(f)["notes"][0]["title"], "t200");
    EXPECT_FALSE(lib->lastSaveError());
    EXPECT_LE(lib->fileWrites(), 201u);  // waiting snapshots are skipped, never reordered

    // A write that fails is reported once it ended; the next good one clears it.
    std::filesystem::remove(f.paths.libraryFile());
    std::filesystem::create_directory(f.paths.libraryFile());
    lib->save();
    lib->flush();
    EXPECT_TRUE(lib->lastSaveError());
    std::filesystem::remove(f.paths.libraryFile());
    lib->save();
    lib->flush();
    EXPECT_FALSE(lib->lastSaveError());
    EXPECT_EQ(stored(f)["notes"][0]["title"], "t200");
}

TEST(LibrarySaving, SearchLooksIntoTranscriptsThroughTheBackgroundIndex) {
    quorilo::test::coreApp();
    LibraryFixture f;
    {
        auto lib = f.open();
        for (int64_t id = 1; id <= 300; ++id) {
            lib->add(LibraryFixture::makeNote(id, "note " + std::to_string(id), kMay2024 + id * 1000));
            lib->saveTranscript(id, LibraryFixture::transcriptOf(id % 100 == 0 ? "a rare walrus" : "plain words"));
        }
    }
    auto lib = f.open();
    bool completed = false;
    QObject::connect(lib.get(), &Library::searchIndexCompleted, [&] { completed = true; });
    // A transcript saved while the index is built is searched in its new form.
    lib->saveTranscript(7, LibraryFixture::transcriptOf("a walrus after all"));
    // A note made after the index was built, whose transcript file is already there.
    writeFileAtomically(f.paths.transcriptFile(999), quorilo::stt::encodeTranscript(LibraryFixture::transcriptOf("walrus")));
    Note late = LibraryFixture::makeNote(999, "late", kMay2024 + 999000);
    lib->add(late);

    SearchResult early = lib->searchAvailable("WALRUS");
    for (int64_t id : early.ids) EXPECT_TRUE(id == 7 || id == 999 || id % 100 == 0) << id;
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return completed; }));
    SearchResult all = lib->searchAvailable("walrus");
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.ids, (std::vector<int64_t>{999, 300, 200, 100, 7}));
    std::vector<int64_t> viaSearch;
    for (const auto& n : lib->search("walrus")) viaSearch.push_back(n.id);
    EXPECT_EQ(viaSearch, all.ids);
    // An old transcript text no longer matches.
    EXPECT_TRUE(lib->searchAvailable("plain").ids.size() == 296u);
}
