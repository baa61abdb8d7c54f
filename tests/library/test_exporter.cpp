#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "library/exporter.h"
#include "library/fmt.h"
#include "library_fixture.h"
#include "stt/stt_error.h"
#include "support/test_env.h"

using namespace quorilo::library;
using namespace quorilo::library::testing;
using quorilo::stt::Segment;
using quorilo::stt::Transcript;
using quorilo::test::capture;
using quorilo::test::quote;
namespace fs = std::filesystem;

namespace {
const std::string kKshi = "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF";  // one character, 12 bytes
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";  // 25 bytes
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
Transcript transcriptOf(std::vector<Segment> segments) {
    Transcript t;
    t.segments = std::move(segments);
    t.duration = 10;
    t.engineId = "test";
    return t;
}
Segment seg(int64_t id, double start, std::string text, std::optional<int64_t> speaker = std::nullopt) {
    Segment s{id, start, start + 1, std::move(text)};
    s.speakerId = speaker;
    return s;
}

// The words of a PDF as poppler's pdftotext boxes them: a word's box is its
// face's ascent and descent at the size the word was set in.
struct WordBox {
    std::string text;
    double height;
};
std::vector<WordBox> wordBoxes(const fs::path& pdf) {
    std::vector<WordBox> out;
    auto html = capture("pdftotext -bbox " + quote(pdf.string()) + " -");
    if (!html) return out;
    static const std::regex word(R"re(<word xMin="[-0-9.]+" yMin="([-0-9.]+)" )re"
                                 R"re(xMax="[-0-9.]+" yMax="([-0-9.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(html->begin(), html->end(), word), end; it != end; ++it)
        out.push_back({(*it)[3].str(), std::stod((*it)[2].str()) - std::stod((*it)[1].str())});
    return out;
}
}  // namespace

TEST(Exporter, BaseNames) {
    struct Case { std::string title, expected; };
    const Case cases[] = {
        {"///", "Quorilo"},
        {"  ", "Quorilo"},
        {"a:b/c", "a b c"},
        {" Meeting\nnotes ", "Meeting notes"},
        {std::string(80, 'x'), std::string(60, 'x')},
        {"Caf\xC3\xA9 \xE2\x80\xA8 plan", "Caf\xC3\xA9   plan"},
        // Cut by bytes at grapheme boundaries: 12-byte Devanagari clusters, 25-byte emoji families.
        {repeat(kKshi, 80), repeat(kKshi, 16)},
        {repeat(kFamily, 20), repeat(kFamily, 8)},
        // No controls, no direction overrides; nothing left gives the default.
        {"\xE2\x80\xAEgpj.exe", "gpj.exe"},
        {"a\x01" "b\tc\x7F", "ab c"},
        {"\xE2\x80\xAE\xE2\x81\xA6\x1B", "Quorilo"},
        {"e" + repeat("\xCC\x81", 300), "Quorilo"},  // one character longer than any name
    };
    for (const auto& c : cases) EXPECT_EQ(Exporter::baseName(LibraryFixture::makeNote(1, c.title)), c.expected) << c.title;

    // The longest names still export, temporary suffix and all.
    LibraryFixture f;
    auto lib = f.open();
    for (const std::string& title : {repeat(kKshi, 80), repeat(kFamily, 20)}) {
        Note n = *lib->note(lib->add(LibraryFixture::makeNote(1, title)));
        for (NoteFormat format : {NoteFormat::md, NoteFormat::docx}) {
            auto file = Exporter::exportNote(*lib, n, format, {});
            EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
        }
    }
}

TEST(Exporter, ParagraphGrouping) {
    // Both options off: groups grow until they pass 599 characters.
    std::vector<Segment> segs;
    for (int i = 0; i < 20; ++i) segs.push_back(seg(i, i, std::string(100, 'a' + i % 26)));
    auto paras = Exporter::paragraphs(transcriptOf(segs), {false, false, false});
    ASSERT_EQ(paras.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(paras[i].second.size(), 605u);
    EXPECT_EQ(paras[3].second.size(), 201u);
    EXPECT_FALSE(paras[0].first);

    // All on, no speakers: every non-empty segment is a paragraph headed by its time.
    auto timed = Exporter::paragraphs(transcriptOf({seg(0, 0, " Hi "), seg(1, 5, " \n"), seg(2, 3725, "Later")}), {});
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_EQ(timed[0], Exporter::Paragraph("00:00", "Hi"));
    EXPECT_EQ(timed[1], Exporter::Paragraph("1:02:05", "Later"));

    // Speakers: consecutive segments of one speaker join; the head names the speaker.
    Transcript t = transcriptOf({seg(0, 0, "a", 0), seg(1, 1, "b", 0), seg(2, 2, "c", 1), seg(3, 3, "d")});
    t.speakers = {{0, "Host"}};
    auto bySpeaker = Exporter::paragraphs(t, {true, true, true});
    ASSERT_EQ(bySpeaker.size(), 3u);
    EXPECT_EQ(bySpeaker[0], Exporter::Paragraph("00:00 \xC2\xB7 Host", "a b"));
    EXPECT_EQ(bySpeaker[1], Exporter::Paragraph("00:02 \xC2\xB7 Speaker 2", "c"));
    EXPECT_EQ(bySpeaker[2], Exporter::Paragraph("00:03", "d"));
    EXPECT_EQ(Exporter::paragraphs(t, {false, true, true})[2], Exporter::Paragraph(std::nullopt, "d"));
}

TEST(Exporter, TextFormatsWithAndWithoutTranscript) {
    LibraryFixture f;
    auto lib = f.open();
    Note n = LibraryFixture::makeNote(lib->add(LibraryFixture::makeNote(1, "Title")), "Title");
    lib->update(n.id, [](Note& x) { x.memo = "Memo"; });
    n = *lib->note(n.id);

    auto md = Exporter::exportNote(*lib, n, NoteFormat::md, {});
    EXPECT_EQ(quorilo::test::readFile(md), "# Title\n\n\n---\n\nMemo\n");
    EXPECT_EQ(md.filename(), "Title.md");
    EXPECT_EQ(md.parent_path().parent_path(), f.paths.exports());

    for (auto format : {NoteFormat::srt, NoteFormat::vtt, NoteFormat::json}) {
        size_t before = std::distance(fs::directory_iterator(f.paths.exports()), {});
        try {
            Exporter::exportNote(*lib, n, format, {});
            ADD_FAILURE() << "no error for " << rawValue(format);
        } catch (const Exporter::ExportError& e) {
            EXPECT_EQ(e.kind(), Exporter::ExportError::Kind::noTranscript);
            EXPECT_STREQ(e.key(), "st_no_transcript_title");
        }
        // A refused export leaves no folder behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(f.paths.exports()), {}), static_cast<long>(before));
    }

    lib->saveTranscript(n.id, transcriptOf({seg(0, 0, " "), seg(1, 1, "\n")}));
    auto txt = quorilo::test::readFile(Exporter::exportNote(*lib, n, NoteFormat::txt, {true, true, false}));
    EXPECT_EQ(txt.rfind("Title\n", 0), 0u);
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 2);  // title and date only, one final line feed

    lib->saveTranscript(n.id, transcriptOf({seg(0, 0, "Hello there"), seg(1, 2, "General")}));
    txt = quorilo::test::readFile(Exporter::exportNote(*lib, n, NoteFormat::txt, {}));
    EXPECT_NE(txt.find("\n\nMemo\n\n[00:00] Hello there\n\n[00:02] General\n"), std::string::npos) << txt;
    auto srt = Exporter::exportNote(*lib, n, NoteFormat::srt, {});
    auto cues = capture("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + quote(srt.string()));
    ASSERT_TRUE(cues);
    EXPECT_EQ(*cues, "0.000000\n2.000000\n");
    // Two exports of one note never share a folder.
    EXPECT_NE(Exporter::exportNote(*lib, n, NoteFormat::srt, {}).parent_path(), srt.parent_path());
}

TEST(Exporter, DocumentFormatsOpenInIndependentReaders) {
    LibraryFixture f;
    auto lib = f.open();
    Note n = LibraryFixture::makeNote(lib->add(LibraryFixture::makeNote(1, "Plan: Q3")), "Plan: Q3");
    n = *lib->note(n.id);
    std::vector<Segment> segs;
    for (int i = 0; i < 150; ++i) segs.push_back(seg(i, i * 10, "Paragraph number" + std::to_string(i) + " of a long meeting about plans."));
    lib->saveTranscript(n.id, transcriptOf(segs));

    auto pdf = Exporter::exportNote(*lib, n, NoteFormat::pdf, {});
    EXPECT_EQ(pdf.filename(), "Plan  Q3.pdf");  // the pieces around ":" joined by one space
    auto info = capture("pdfinfo " + quote(pdf.string()));
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("Creator:         Quorilo"), std::string::npos);
    EXPECT_NE(info->find("595.2 x 841.8 pts"), std::string::npos);
    auto text = capture("pdftotext " + quote(pdf.string()) + " -");
    ASSERT_TRUE(text);
    size_t at = 0;
    for (int i = 0; i < 150; ++i) {
        auto found = text->find("number" + std::to_string(i) + " ", at);
        ASSERT_NE(found, std::string::npos) << i;
        at = found;
    }

    auto docx = Exporter::exportNote(*lib, n, NoteFormat::docx, {});
    EXPECT_EQ(quorilo::test::run("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                 "assert z.testzip() is None; z.read(\"word/document.xml\")' " +
                                 quote(docx.string())),
              0);
}

TEST(Exporter, AudioExport) {
    LibraryFixture f;
    auto lib = f.open();
    fs::create_directories(f.paths.audio());
    quorilo::test::run("ffmpeg -loglevel error -y -f lavfi -i sine=d=2 -ac 2 -ar 44100 -c:a aac " +
                       quote((f.paths.audio() / "a.M4A").string()));
    Note n = LibraryFixture::makeNote(1, "Call");
    n.audioFile = "a.M4A";

    auto m4a = Exporter::exportAudio(f.paths, n, "m4a");
    EXPECT_EQ(m4a.filename(), "Call.m4a");
    EXPECT_EQ(quorilo::test::readFile(m4a), quorilo::test::readFile(f.paths.audio() / "a.M4A"));  // copied, not re-encoded
    auto again = Exporter::exportAudio(f.paths, n, "m4a");
    EXPECT_NE(again.parent_path(), m4a.parent_path());

    auto wav = Exporter::exportAudio(f.paths, n, "wav");
    auto probe = capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 " +
                         quote(wav.string()));
    EXPECT_EQ(probe, "pcm_s16le,44100,2,88200\n");

    fs::remove(f.paths.audio() / "a.M4A");
    for (const char* format : {"m4a", "wav"}) {
        try {
            Exporter::exportAudio(f.paths, n, format);
            ADD_FAILURE() << format;
        } catch (const Exporter::ExportError& e) {
            EXPECT_EQ(e.kind(), Exporter::ExportError::Kind::noAudio);
        }
    }
    n.audioFile = "../outside.m4a";
    EXPECT_THROW(Exporter::exportAudio(f.paths, n, "m4a"), Exporter::ExportError);
}

namespace {
// A note whose audio is M4A (exported as a copy) and one whose audio is WAV
// (converted), a second of a tone each.
std::pair<Note, Note> copiedAndConvertedNotes(LibraryFixture& f) {
    fs::create_directories(f.paths.audio());
    for (const char* file : {"a.m4a", "b.wav"})
        quorilo::test::run("ffmpeg -loglevel error -y -f lavfi -i sine=d=1 " +
                           quote((f.paths.audio() / file).string()));
    Note m4aNote = LibraryFixture::makeNote(1, "Copied");
    m4aNote.audioFile = "a.m4a";
    Note wavNote = LibraryFixture::makeNote(2, "Converted");
    wavNote.audioFile = "b.wav";
    return {m4aNote, wavNote};
}
}  // namespace

// An audio export that is stopped (at quit) ends at its next chunk or packet,
// whether it copies, extracts or converts, and leaves nothing in the exports area.
TEST(Exporter, AStoppedAudioExportLeavesNothing) {
    LibraryFixture f;
    auto lib = f.open();
    const auto [m4aNote, wavNote] = copiedAndConvertedNotes(f);
    std::stop_source stopped;
    stopped.request_stop();
    for (const auto& [note, format] : {std::pair{m4aNote, "m4a"}, {m4aNote, "wav"}, {wavNote, "m4a"}}) {
        SCOPED_TRACE(note.title + " as " + format);
        EXPECT_THROW(Exporter::exportAudio(f.paths, note, format, stopped.get_token()),
                     quorilo::stt::CancellationError);
    }
    EXPECT_TRUE(fs::is_empty(f.paths.exports()));
}

// A conversion writes under a hidden name and gives the file its name once it
// is complete, so that what a stop or a crash cuts short never passes for an
// export; a stop that comes with the last piece of sound still drops it.
TEST(Exporter, AnAudioExportBearsItsNameOnlyOnceComplete) {
    LibraryFixture f;
    auto lib = f.open();
    const auto [m4aNote, wavNote] = copiedAndConvertedNotes(f);
    auto named = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(f.paths.exports()))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        return names;
    };
    for (const char* format : {"m4a", "wav"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> seen;
        const fs::path done = Exporter::exportAudio(f.paths, wavNote, format, {}, [&](double) {
            for (auto& n : named()) seen.push_back(n);
        });
        ASSERT_FALSE(seen.empty());
        for (const auto& n : seen) EXPECT_EQ(n, ".Converted.part." + std::string(format));
        EXPECT_EQ(named(), std::vector<std::string>{"Converted." + std::string(format)});
        fs::remove_all(done.parent_path());

        std::stop_source stop;
        EXPECT_THROW(Exporter::exportAudio(f.paths, wavNote, format, stop.get_token(),
                                           [&](double seconds) {
                                               if (seconds >= 0.999) stop.request_stop();  // the last piece
                                           }),
                     quorilo::stt::CancellationError);
        EXPECT_TRUE(fs::is_empty(f.paths.exports()));
    }
}

// The exports area is emptied by the running instance (at its launch and its
// quit) without following a link out of it, and an export done with takes its
// folder along, never a folder outside the area.
TEST(Exporter, ExportFoldersGoWithoutFollowingLinks) {
    LibraryFixture f;
    auto lib = f.open();
    const fs::path area = f.paths.exports();
    const fs::path outside = f.dir / "users-folder";
    fs::create_directories(outside / "inner");
    quorilo::test::writeFile(outside / "keep.txt", "the user's");
    quorilo::test::writeFile(outside / "inner" / "keep.txt", "the user's");

    const fs::path doc = Exporter::exportNote(*lib, LibraryFixture::makeNote(1, "Plan"), NoteFormat::txt, {});
    Exporter::discard(f.paths, outside / "keep.txt");  // not an export: left alone
    Exporter::discard(f.paths, doc);
    EXPECT_TRUE(fs::is_empty(area));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    Exporter::exportNote(*lib, LibraryFixture::makeNote(1, "Plan"), NoteFormat::md, {});
    fs::create_directories(area / "LEFT" / "deeper");
    fs::create_directory_symlink(outside / "inner", area / "LEFT" / "deeper" / "link");
    fs::create_directory_symlink(outside, area / "LINK");
    quorilo::test::writeFile(area / ".half.part.m4a", "half");
    EXPECT_EQ(Exporter::clearExports(f.paths), 4);
    EXPECT_TRUE(fs::is_empty(area));
    EXPECT_EQ(quorilo::test::readFile(outside / "keep.txt"), "the user's");
    EXPECT_EQ(quorilo::test::readFile(outside / "inner" / "keep.txt"), "the user's");
    EXPECT_EQ(Exporter::clearExports(f.paths), 0);

    // An area that is itself a link is not followed.
    fs::remove(area);
    fs::create_directory_symlink(outside, area);
    EXPECT_EQ(Exporter::clearExports(f.paths), 0);
    EXPECT_EQ(quorilo::test::readFile(outside / "keep.txt"), "the user's");
}

// Exports wait in the private temporary folder until the user saves them
// elsewhere: each export's folder is 0700 and its file 0600, whatever the umask,
// whether the audio is copied, extracted or converted.
TEST(Exporter, ExportsArePrivateWhateverTheUmask) {
    LibraryFixture f;
    auto lib = f.open();
    const auto [m4aNote, wavNote] = copiedAndConvertedNotes(f);
    ::chmod((f.paths.audio() / "a.m4a").c_str(), 0644);  // a copy must not take the source's mode
    lib->add(m4aNote);

    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    const mode_t before = ::umask(0);
    const std::vector<fs::path> exports{
        Exporter::exportAudio(f.paths, m4aNote, "m4a"),
        Exporter::exportAudio(f.paths, m4aNote, "wav"),
        Exporter::exportAudio(f.paths, wavNote, "m4a"),
        Exporter::exportNote(*lib, m4aNote, NoteFormat::md, {}),
    };
    ::umask(before);
    for (const auto& file : exports) {
        EXPECT_EQ(mode(file), 0600u) << file;
        EXPECT_EQ(mode(file.parent_path()), 0700u) << file;
    }
}

// Title, date, head and body are set at 20, 10, 9.5 and 11.5 points. The program's
// Sans here is DejaVu Sans (fonts-dejavu-core), whose ascent and descent span
// 1.164 em (0.928 + 0.236): a word box is 1.164 times its point size.
TEST(Exporter, PdfTypeIsSetAtItsPointSizes) {
    LibraryFixture f;
    auto lib = f.open();
    Note n = *lib->note(lib->add(LibraryFixture::makeNote(1, "Quarterly")));
    Transcript t = transcriptOf({seg(0, 0, "Budget review", 0)});
    t.speakers = {{0, "Alice"}};
    lib->saveTranscript(n.id, t);
    const auto pdf = Exporter::exportNote(*lib, n, NoteFormat::pdf, {});
    auto fonts = capture("pdffonts " + quote(pdf.string()));
    ASSERT_TRUE(fonts);
    ASSERT_NE(fonts->find("DejaVuSans"), std::string::npos) << "the test expects DejaVu Sans:\n" << *fonts;

    const auto head = Exporter::paragraphs(t, {}).at(0).first;
    ASSERT_TRUE(head);
    const std::string dateWord = Fmt::dateLong(n.createdAt).substr(0, Fmt::dateLong(n.createdAt).find(' '));
    const std::string headWord = head->substr(0, head->find(' '));
    const struct {
        std::string word;
        double points;
    } parts[] = {{"Quarterly", 20}, {dateWord, 10}, {headWord, 9.5}, {"Budget", 11.5}};
    const auto boxes = wordBoxes(pdf);
    for (const auto& part : parts) {
        auto box =
            std::find_if(boxes.begin(), boxes.end(), [&](const WordBox& b) { return b.text == part.word; });
        ASSERT_NE(box, boxes.end()) << part.word;
        EXPECT_NEAR(box->height, 1.164 * part.points, 0.05 * part.points) << part.word;
    }
}
