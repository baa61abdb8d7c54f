#include <gtest/gtest.h>
#include <sys/stat.h>

#include "capture/importer.h"
#include "capture/recorder.h"
#include "support/damaged_media.h"
#include "support/scratch_library.h"
#include "support/test_env.h"

using namespace quorilo;
using namespace quorilo::capture;
using library::Date;
using test::quote;
namespace fs = std::filesystem;

namespace {
constexpr int64_t kStamp = 1714555800123;  // 2024-05-01T09:30:00.123Z

struct RecordingHost : ImportHost {
    std::vector<int64_t> queued, selected;
    std::vector<std::string> toasts;
    int shown = 0;
    void enqueue(int64_t id) override { queued.push_back(id); }
    void toast(const std::string& t) override { toasts.push_back(t); }
    void select(int64_t id) override { selected.push_back(id); }
    void showMainWindow() override { ++shown; }
};

struct ImportFixture : test::ScratchLibrary {
    ImportFixture() : ScratchLibrary("en") { nowMs = kStamp; }
    RecordingHost host;
    Importer::Context ctx{lib, prefs, &host, [this] { return library::dateFromMs(*nowMs); }};

    fs::path make(const std::string& name, const std::string& ffmpegArgs) {
        fs::path p = dir / "in" / name;
        fs::create_directories(p.parent_path());
        EXPECT_EQ(test::run("ffmpeg -loglevel error -y " + ffmpegArgs + " " + quote(p.string())), 0) << name;
        return p;
    }
    size_t audioFiles() const {
        if (!fs::exists(paths.audio())) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(paths.audio()), {}));
    }
};
}  // namespace

TEST(Importer, ImportsEveryKindOfMediaFile) {
    ImportFixture f;
    f.prefs.setDefaultLanguage("de");
    struct Case { std::string name, args, storedExt, title; int64_t ms; };
    const Case cases[] = {
        {"Talk.MP3", "-f lavfi -i sine=d=2 -c:a libmp3lame", "mp3", "Talk", 2000},
        {"a.wav", "-f lavfi -i sine=d=1.5", "wav", "a", 1500},
        {"b.flac", "-f lavfi -i sine=d=1", "flac", "b", 1000},
        {"c.aac", "-f lavfi -i sine=d=1 -c:a aac", "aac", "c", 1000},
        {"d.m4a", "-f lavfi -i sine=d=1 -c:a aac", "m4a", "d", 1000},
        {"e.ogg", "-f lavfi -i sine=d=1 -c:a libopus", "m4a", "e", 1000},
        {"v.mp4", "-f lavfi -i testsrc=d=1 -f lavfi -i sine=d=1 -c:v mpeg4 -c:a aac -shortest", "m4a", "v", 1000},
        {"w.webm", "-f lavfi -i testsrc=d=1 -f lavfi -i sine=d=1 -c:v libvpx -c:a libopus -shortest", "m4a", "w", 1000},
        {"noext", "-f lavfi -i sine=d=1 -f wav", "m4a", "noext", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path src = f.make(c.name, c.args);
        int64_t id = Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false);
        auto note = f.lib.note(id);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->title, c.title);
        EXPECT_NEAR(static_cast<double>(note->durationMs), static_cast<double>(c.ms), 80);
        ASSERT_TRUE(note->audioFile);
        EXPECT_EQ(*note->audioFile, "imp_" + std::to_string(id) + "." + c.storedExt);
        EXPECT_EQ(note->audioBytes, static_cast<int64_t>(fs::file_size(f.paths.audio() / *note->audioFile)));
        EXPECT_EQ(note->language, "de");
        EXPECT_EQ(note->status, library::TranscriptStatus::none);
        EXPECT_EQ(note->createdAt, library::dateFromMs(kStamp));
    }
    EXPECT_EQ(f.audioFiles(), std::size(cases));
}

TEST(Importer, SameMillisecondImportsNeverShareAFile) {
    ImportFixture f;
    fs::path src = f.make("a.wav", "-f lavfi -i sine=d=1");
    int64_t first = Importer::importFile(f.ctx, src, "one", std::nullopt, false);
    int64_t second = Importer::importFile(f.ctx, src, "two", std::nullopt, false);
    EXPECT_EQ(first, kStamp);
    EXPECT_EQ(second, kStamp + 1);
    // A stray file with the next name is never overwritten either.
    test::writeFile(f.paths.audio() / ("imp_" + std::to_string(kStamp + 2) + ".wav"), "keep");
    int64_t third = Importer::importFile(f.ctx, src, "three", std::nullopt, false);
    EXPECT_EQ(third, kStamp + 3);
    EXPECT_EQ(test::readFile(f.paths.audio() / ("imp_" + std::to_string(kStamp + 2) + ".wav")), "keep");
    EXPECT_NE(f.lib.note(first)->audioFile, f.lib.note(second)->audioFile);
}

TEST(Importer, FailuresLeaveNothingBehind) {
    ImportFixture f;
    fs::path video = f.make("silent.mp4", "-f lavfi -i testsrc=d=1 -c:v mpeg4");
    fs::path junk = f.dir / "in" / "junk.mp3";
    test::writeFile(junk, std::string(3000, '\x42'));
    fs::path empty = f.make("empty.wav", "-f lavfi -i sine=d=1 -t 0");
    // Headers that look right over audio of which nothing decodes.
    fs::path gsm = f.dir / "in" / "gsm.wav";
    test::writeGsmWavNothingDecodes(gsm);
    fs::path damaged = f.dir / "in" / "damaged.m4a";
    test::writeM4aWithDamagedPackets(damaged, 0, true);
    for (const auto& src : {video, junk, empty, gsm, damaged}) {
        SCOPED_TRACE(src.filename().string());
        EXPECT_THROW(Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false), Importer::Failure);
    }
    EXPECT_EQ(f.audioFiles(), 0u);
    EXPECT_TRUE(f.lib.notes().empty());
}

TEST(Importer, TitlesLanguageAndQueueing) {
    ImportFixture f;
    fs::path src = f.make("talk.wav", "-f lavfi -i sine=d=1");
    f.prefs.setDefaultLanguage("auto");
    f.prefs.setAutoTranscribe(true);
    Date when = library::dateFromMs(1600000000000);
    int64_t id = Importer::importFile(f.ctx, src, "", when, true);
    auto note = f.lib.note(id);
    EXPECT_EQ(note->title, Recorder::defaultTitle(library::dateFromMs(kStamp)));
    EXPECT_EQ(note->createdAt, when);
    EXPECT_EQ(note->language, std::nullopt);
    EXPECT_EQ(f.host.queued, std::vector<int64_t>{id});
    f.prefs.setAutoTranscribe(false);
    Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.host.queued.size(), 1u);
}

TEST(Importer, ImportFilesReportsEachFailureAndSelectsASingleImport) {
    ImportFixture f;
    fs::path good = f.make("good.wav", "-f lavfi -i sine=d=1");
    fs::path bad = f.dir / "in" / "bad.wav";
    test::writeFile(bad, "not audio");
    Importer::importFiles(f.ctx, {good, bad, good});
    EXPECT_EQ(f.lib.notes().size(), 2u);
    EXPECT_EQ(f.host.toasts.size(), 1u);
    EXPECT_TRUE(f.host.selected.empty());

    Importer::importFiles(f.ctx, {bad});
    EXPECT_EQ(f.host.toasts.size(), 2u);
    EXPECT_TRUE(f.host.selected.empty());
    EXPECT_EQ(f.host.shown, 0);

    Importer::importFiles(f.ctx, {good});
    ASSERT_EQ(f.host.selected.size(), 1u);
    EXPECT_EQ(f.host.shown, 1);
}

TEST(Recorder, DefaultTitleFollowsTheLocale) {
    const Date d = library::dateFromMs(1714555800000);  // Wednesday 2024-05-01 09:30 UTC
    // Each locale arranges the same fields its own way.
    auto inOrder = [](const std::string& text, std::initializer_list<const char*> parts) {
        size_t at = 0;
        for (const char* p : parts) {
            at = text.find(p, at);
            if (at == std::string::npos) return false;
        }
        return true;
    };
    const std::string en = Recorder::defaultTitle(d, "en_GB", "UTC");
    EXPECT_TRUE(inOrder(en, {"Wed", "1", "May", "09:30"})) << en;
    const std::string de = Recorder::defaultTitle(d, "de", "UTC");
    EXPECT_TRUE(inOrder(de, {"Mi", "1.", "Mai", "09:30"})) << de;
    EXPECT_EQ(Recorder::defaultTitle(library::dateFromMs(1714575600000), "en_US", "UTC").find("PM"), std::string::npos);
}

TEST(Importer, ANameThatIsNotUtf8AndASourceOpenToAllGiveASavablePrivateNote) {
    ImportFixture f;
    const mode_t before = ::umask(0);
    for (const auto& [name, args] : {std::pair<std::string, std::string>{"caf\xE9 talk.wav", "-f lavfi -i sine=d=1"},
                                     {"open\xFF.ogg", "-f lavfi -i sine=d=1 -c:a libopus"}}) {
        SCOPED_TRACE(name);
        fs::path src = f.make(name, args);
        fs::permissions(src, fs::perms::all);
        int64_t id = Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false);
        struct stat st {};
        ASSERT_EQ(::stat((f.paths.audio() / *f.lib.note(id)->audioFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    ::umask(before);
    f.lib.flush();
    EXPECT_FALSE(f.lib.lastSaveError());
    library::Library again(f.paths, [] { return library::dateFromMs(kStamp); }, nullptr, "en");
    ASSERT_EQ(again.notes().size(), 2u);
    EXPECT_EQ(again.notes()[0].title, "caf\xEF\xBF\xBD talk");
    EXPECT_EQ(again.notes()[1].title, "open\xEF\xBF\xBD");
}

TEST(Importer, ADamagedHeaderGivesTheDecodedDuration) {
    ImportFixture f;
    fs::create_directories(f.dir / "in");
    test::writeMp3ClaimingFrames(f.dir / "in" / "two-years.mp3", 0x7fffffff);
    int64_t id = Importer::importFile(f.ctx, f.dir / "in" / "two-years.mp3", std::nullopt, std::nullopt, false);
    EXPECT_NEAR(static_cast<double>(f.lib.note(id)->durationMs), 2000.0, 100.0);
}
