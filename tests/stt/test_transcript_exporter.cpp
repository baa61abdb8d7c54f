/*
 * Checks what a transcript looks like once exported as plain text, Markdown, SRT, WebVTT and JSON,
 * and how the result is written to disk. The tests build small transcripts with the helpers below
 * and mostly compare whole strings, so a changed blank line or separator fails them. Subtitles are
 * also written to a scratch folder and read back with ffprobe and ffmpeg, which must be installed
 * where the tests run. Cue timing is checked twice: against exact SRT text, and by parsing the
 * timing lines of both subtitle forms again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "stt/json_util.h"
#include "stt/text_util.h"
#include "stt/transcript_exporter.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using namespace quorilo::test;
namespace fs = std::filesystem;
using TranscriptExporter::exportTranscript;

namespace {

// Adds no words, so the segment carries only its own start and end; tests that need cues split by
// word timing push words on afterwards.
Segment seg(int64_t id, double start, double end, std::string text, std::optional<int64_t> speaker = std::nullopt) {
    Segment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.speakerId = speaker;
    return s;
}

// Built to show several rules in one export: the first text has blanks to trim, the first two
// segments share speaker 0 and can merge, and speaker 1 has no Speaker entry, so its label must
// fall back to a number.
Transcript callTranscript() {
    Transcript t;
    t.language = "en";
    t.duration = 83;
    t.engineId = "apple.speech";
    t.segments = {seg(0, 5, 7, " Hello there. ", 0), seg(1, 7.5, 9, "How are you?", 0), seg(2, 9.5, 12, "Fine.", 1)};
    t.speakers = {Speaker(0, "Ann")};
    return t;
}

// The last member limits a cue's text, counted in graphemes. The line length check in the ffprobe
// test repeats the 84, so the two must change together.
ExportOptions opts(bool timestamps, bool speakers, std::optional<std::string> title = std::nullopt) {
    return ExportOptions{timestamps, speakers, std::move(title), 84};
}

// Cue start and duration as ffprobe reads them from a subtitle file, one "start,duration" a line.
std::vector<std::pair<double, double>> probeCues(const fs::path& file) {
    auto out = capture("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                       quote(file.string()));
    // The fatal ASSERT macros do not compile in a function that returns a value, so a failed run
    // goes on with the empty fallback and gives no cues. Callers must assert the count before they
    // index the list.
    EXPECT_TRUE(out) << "ffprobe could not read " << file;
    std::vector<std::pair<double, double>> cues;
    std::istringstream in(out.value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        cues.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
    }
    return cues;
}

// Each cue's start and end in milliseconds, from the timing lines of an SRT or WebVTT text.
std::vector<std::pair<int64_t, int64_t>> cueTimes(const std::string& subtitles) {
    std::vector<std::pair<int64_t, int64_t>> out;
    std::istringstream in(subtitles);
    std::string line;
    auto ms = [](const std::string& stamp) {
        int h = 0, m = 0, sec = 0, milli = 0;
        // %*c drops one character, so the comma of SRT and the dot of WebVTT both pass, and it
        // does not count among the 4 conversions. "00:00:21,300" gives 21300 ms.
        EXPECT_EQ(std::sscanf(stamp.c_str(), "%d:%d:%d%*c%d", &h, &m, &sec, &milli), 4) << stamp;
        return ((h * 60 + m) * 60 + sec) * int64_t{1000} + milli;
    };
    while (std::getline(in, line)) {
        const auto arrow = line.find(" --> ");
        // The arrow with its blanks is five characters long, so the end stamp starts right after
        // it. SRT text that holds the same arrow would be taken for a timing line; do not pass
        // such text here.
        if (arrow != std::string::npos)
            out.emplace_back(ms(line.substr(0, arrow)), ms(line.substr(arrow + 5)));
    }
    return out;
}

}  // namespace

TEST(TranscriptExporter, ClockStamps) {
    // Fractions are cut, not rounded: 3599.99 stays 59:59. Hours appear from 3600 s on, without
    // padding. 277777777777:46:40 is exactly 1e15 s, so the huge value is capped there.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {65.9, "01:05"}, {3599.99, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {-4, "00:00"}, {NAN, "00:00"}, {1e300, "277777777777:46:40"},  // damaged files stay printable
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(TranscriptExporter::clock(seconds), text) << seconds;
}

TEST(TranscriptExporter, FormatNames) {
    EXPECT_EQ(fileExtension(ExportFormat::markdown), "md");
    EXPECT_EQ(fileExtension(ExportFormat::vtt), "vtt");
    EXPECT_EQ(exportFormatFromString("markdown"), ExportFormat::markdown);
    // The parser takes a format's name, not its file extension, so "md" is refused although
    // Markdown files end in it.
    EXPECT_EQ(exportFormatFromString("md"), std::nullopt);
    for (ExportFormat f : allExportFormats) EXPECT_EQ(exportFormatFromString(toString(f)), f);
}

TEST(TranscriptExporter, PlainText) {
    Transcript plain = callTranscript();
    // With no speaker ids left and timestamps off, the export must equal Transcript::text():
    // asking for speakers changes nothing and the title is dropped.
    for (auto& s : plain.segments) s.speakerId.reset();
    EXPECT_EQ(exportTranscript(plain, ExportFormat::txt, opts(false, true, "Ignored")), plain.text());

    // This segment starts at 7 s but follows the one at 9.5 s, and its stamp comes last: segments
    // are written in list order, not sorted by time. Its text trims to nothing, yet its line
    // stays.
    plain.segments.push_back(seg(3, 7, 8, "   "));
    EXPECT_EQ(exportTranscript(plain, ExportFormat::txt, opts(true, true)),
              "[00:05] Hello there.\n[00:07] How are you?\n[00:09] Fine.\n[00:07] ");

    // Neighbouring segments of one speaker join into a paragraph stamped with the first start, so
    // "How are you?" loses its own 00:07. Speaker id 1 has no name and becomes "Speaker 2", the id
    // plus one.
    EXPECT_EQ(exportTranscript(callTranscript(), ExportFormat::txt, opts(true, true, "Call")),
              "Call\n\n\n\n[00:05] Ann: Hello there. How are you?\n\n[00:09] Speaker 2: Fine.");
}

TEST(TranscriptExporter, Markdown) {
    Transcript t = callTranscript();
    t.segments.resize(1);
    // The two blanks after the stamp are a Markdown hard line break; without them the words would
    // run on behind the name.
    EXPECT_EQ(exportTranscript(t, ExportFormat::markdown, opts(true, true, "Call")),
              "# Call\n\n_Language: English \u00B7 Duration: 01:23 \u00B7 Engine: PocketSphinx \u00B7 "
              "English (US)_\n\n"
              "**Ann** `00:05`  \nHello there.\n\n");

    // Covers the fallbacks: no title gives the heading "Transcript", a language code without a
    // known name is shown as stored, and no segments means nothing follows the details line.
    Transcript empty;
    empty.engineId = "whispercml";
    empty.modelId = "base";
    empty.language = "xx-YY";
    EXPECT_EQ(exportTranscript(empty, ExportFormat::markdown, opts(true, true)),
              "# Transcript\n\n_Language: xx-YY \u00B7 Duration: 00:00 \u00B7 Engine: whispercml \u00B7 base_\n\n");

    // Without speaker names, one speaker's segments still make one paragraph.
    EXPECT_EQ(exportTranscript(callTranscript(), ExportFormat::markdown, opts(false, false, "T")),
              "# T\n\n_Language: English \u00B7 Duration: 01:23 \u00B7 Engine: PocketSphinx \u00B7 English "
              "(US)_\n\n"
              "Hello there. How are you?\n\nFine.\n\n");

    // The engine as the settings name it; the stored ids where no model row names it.
    const struct {
        const char* engineId;
        std::optional<std::string> modelId;
        const char* shown;
    } engines[] = {
        {"apple.speech", "en-US", "PocketSphinx \u00B7 English (US)"},
        {"whispercml", "openai_whisper-base", "Whisper Base"},
        {"whispercml", "openai_whisper-small_216MB", "Whisper Small"},
        {"whispercml", "custom", "whispercml \u00B7 custom"},
        {"another.engine", std::nullopt, "another.engine"},
    };
    // These transcripts set no language, so that part is left out of the details line, as is the
    // model where modelId is nullopt.
    for (const auto& e : engines) {
        Transcript named;
        named.engineId = e.engineId;
        named.modelId = e.modelId;
        EXPECT_EQ(exportTranscript(named, ExportFormat::markdown, opts(true, true)),
                  std::string("# Transcript\n\n_Duration: 00:00 \u00B7 Engine: ") + e.shown + "_\n\n")
            << e.engineId;
    }
}

// Subtitles are read back by an independent reader: the cue count and times must be ours.
TEST(TranscriptExporter, SubtitlesReadBackByFFprobe) {
    ScratchDir dir;
    Transcript t;
    t.engineId = "e";
    t.duration = 30;
    // 40 timed words of 4 letters: 199 characters in one segment.
    Segment longSeg = seg(0, 0.0625, 20, "");
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        // 17 words with their blanks take 17 * 4 + 16 = 84 characters, exactly the limit, so the
        // 40 words split into 17, 17 and 6. Counting from 100 keeps every word four characters
        // wide.
        longSeg.words.push_back(Word{std::string("w").append(std::to_string(100 + i)), 0.0625 + i * 0.5, 0.0625 + i * 0.5 + 0.4});
        texts.push_back(longSeg.words.back().text);
    }
    std::string joined;
    for (auto& x : texts) joined += (joined.empty() ? "" : " ") + x;
    longSeg.text = joined;
    // "Zero" starts and ends at 21 s to bring in the minimum cue length; the blank third segment
    // must give no cue.
    t.segments = {longSeg, seg(1, 21, 21, "Zero", 0), seg(2, 22, 23, "   ")};
    t.speakers = {Speaker(0, "Ann")};

    const std::string srt = exportTranscript(t, ExportFormat::srt, opts(true, true));
    // The start, 62.5 ms, rounds up to 63. The cue ends with its 17th word, at 0.0625 + 8 + 0.4 =
    // 8.4625 s, written as 8,463.
    EXPECT_EQ(srt.substr(0, 32), "1\n00:00:00,063 --> 00:00:08,463\n");
    EXPECT_NE(srt.find("00:00:21,000 --> 00:00:21,300\nAnn: Zero\n\n"), std::string::npos) << srt;
    const std::string vtt = exportTranscript(t, ExportFormat::vtt, opts(true, true));
    EXPECT_EQ(vtt.substr(0, 8), "WEBVTT\n\n");
    EXPECT_NE(vtt.find("00:00:21.000 --> 00:00:21.300\n<v Ann>Zero\n\n"), std::string::npos) << vtt;

    for (const auto& [name, text] : {std::pair{"t.srt", srt}, std::pair{"t.vtt", vtt}}) {
        SCOPED_TRACE(name);
        writeFile(dir / name, text);
        auto cues = probeCues(dir / name);
        ASSERT_EQ(cues.size(), 4u);  // three cues of the long segment, one of the short
        EXPECT_NEAR(cues[0].first, 0.063, 1e-3);
        EXPECT_NEAR(cues[3].first, 21.0, 1e-3);
        EXPECT_NEAR(cues[3].second, 0.3, 1e-3);
        for (size_t i = 1; i < cues.size(); ++i) EXPECT_GT(cues[i].first, cues[i - 1].first);
    }
    // No cue text is longer than the limit.
    std::istringstream lines(srt);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(text::graphemeCount(line), 84u) << line;

    // A transcript without segments is not an error: WebVTT keeps its required header, while SRT
    // has none and comes out empty.
    EXPECT_EQ(exportTranscript(Transcript{}, ExportFormat::vtt, opts(true, true)), "WEBVTT\n\n");
    EXPECT_EQ(exportTranscript(Transcript{}, ExportFormat::srt, opts(true, true)), "");
}

// A cue shorter than 0.3 s is lengthened to 0.3 s, but never into the next cue;
// a cue begins when its words are spoken (one that overlaps the next ends
// where the next begins); cues that begin at one moment (words clamped to the
// end of the audio) follow each other; a long segment's words split into cues
// that keep the blanks the engine wrote. Every cue, in both forms, lasts and
// begins where the last ended or later.
TEST(TranscriptExporter, CuesAreLengthenedWithoutOverlapping) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        std::string srt;
    };
    Segment spaced = seg(0, 0, 6, "");
    // Words as the Whisper engine gives them: a leading blank where the text had one.
    const std::pair<const char*, double> words[] = {{"我们今天讨论项目的进度", 0}, {"，大家都同意", 1},
                                                    {" 下周完成所有的测试", 2}, {"然后我们会准备发布的文档", 3},
                                                    {" 谢谢大家", 4}};
    // Each word lasts one second. At a limit of 30 the first three take 11 + 6 + 10 = 27
    // characters and the fourth would make 39, so it opens the second cue at 3 s. That cue ends
    // with its last word at 5 s, not with the segment at 6 s.
    for (const auto& [text, start] : words) spaced.words.push_back(Word{text, start, start + 1});
    spaced.text = "我们今天讨论项目的进度，大家都同意 下周完成所有的测试然后我们会准备发布的文档 谢谢大家";
    // The engine's last words ran past the end of the 20 s audio and were clamped to it.
    Segment clamped = seg(0, 18, 20, "Thanks everyone for coming today and goodbye to all of you");
    const std::tuple<const char*, double, double> clampedWords[] = {
        {"Thanks", 18, 19}, {" everyone", 19, 20}, {" for", 20, 20},     {" coming", 20, 20},
        {" today", 20, 20}, {" and", 20, 20},      {" goodbye", 20, 20}, {" to", 20, 20},
        {" all", 20, 20},   {" of", 20, 20},       {" you", 20, 20}};
    // "Thanks everyone for coming" takes 26 characters and " today" would make 32, so a new cue
    // starts; the next takes 27 and " you" would make 31. Both later cues begin at 20 s: the
    // second gets 20.0 to 20.3, and the third is moved to 20.3 to 20.6.
    for (const auto& [text, start, end] : clampedWords) clamped.words.push_back(Word{text, start, end});
    // A later start limits the lengthening, while an equal one is moved. "Yes." from 1.0 to 1.1
    // stops at 1,200 because "No." begins there; 5.0000 and 5.0004 both round to 5,000, so "A"
    // gets its full 0.3 s and "B" is moved to 5,300.
    const Case cases[] = {
        {"the next cue begins within 0.3 s",
         {seg(0, 1.0, 1.1, "Yes."), seg(1, 1.2, 2.0, "No.")},
         "1\n00:00:01,000 --> 00:00:01,200\nYes.\n\n2\n00:00:01,200 --> 00:00:02,000\nNo.\n\n"},
        {"the next cue begins later",
         {seg(0, 1.0, 1.1, "Yes."), seg(1, 2.0, 2.1, "No.")},
         "1\n00:00:01,000 --> 00:00:01,300\nYes.\n\n2\n00:00:02,000 --> 00:00:02,300\nNo.\n\n"},
        {"a zero-length last cue",
         {seg(0, 12.0, 12.0, "Zero")},
         "1\n00:00:12,000 --> 00:00:12,300\nZero\n\n"},
        {"words clamped to the end of the audio",
         {clamped},
         "1\n00:00:18,000 --> 00:00:20,000\nThanks everyone for coming\n\n"
         "2\n00:00:20,000 --> 00:00:20,300\ntoday and goodbye to all of\n\n"
         "3\n00:00:20,300 --> 00:00:20,600\nyou\n\n"},
        {"segments at one moment after a clamped one",
         {seg(0, 19.5, 20.0, "Thank"), seg(1, 20.0, 20.0, "you"), seg(2, 20.0, 20.0, "all")},
         "1\n00:00:19,500 --> 00:00:20,000\nThank\n\n2\n00:00:20,000 --> 00:00:20,300\nyou\n\n"
         "3\n00:00:20,300 --> 00:00:20,600\nall\n\n"},
        {"starts within the same millisecond",
         {seg(0, 5.0, 5.0, "A"), seg(1, 5.0004, 5.0004, "B")},
         "1\n00:00:05,000 --> 00:00:05,300\nA\n\n2\n00:00:05,300 --> 00:00:05,600\nB\n\n"},
        {"a segment that begins before the last one ends",
         {seg(0, 1.0, 3.0, "First"), seg(1, 2.5, 4.0, "Second")},
         "1\n00:00:01,000 --> 00:00:02,500\nFirst\n\n2\n00:00:02,500 --> 00:00:04,000\nSecond\n\n"},
        {"blanks between phrases",
         {spaced},
         "1\n00:00:00,000 --> 00:00:03,000\n我们今天讨论项目的进度，大家都同意 下周完成所有的测试\n\n"
         "2\n00:00:03,000 --> 00:00:05,000\n然后我们会准备发布的文档 谢谢大家\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transcript t;
        t.segments = c.segments;
        const ExportOptions options{false, false, std::nullopt, 30};
        EXPECT_EQ(exportTranscript(t, ExportFormat::srt, options), c.srt);
        for (const ExportFormat format : {ExportFormat::srt, ExportFormat::vtt}) {
            const auto times = cueTimes(exportTranscript(t, format, options));
            // An empty list would let both loops below pass without checking anything.
            EXPECT_FALSE(times.empty());
            for (size_t i = 0; i < times.size(); ++i)
                EXPECT_GT(times[i].second, times[i].first) << "cue " << i + 1 << " has no length";
            for (size_t i = 1; i < times.size(); ++i)
                EXPECT_GE(times[i].first, times[i - 1].second) << "cue " << i + 1 << " out of order";
        }
    }
}

// Text that means something to a subtitle reader (a blank line ends a cue; "<", "&"
// and "-->" are markup in WebVTT) must not break the file or lose words.
TEST(TranscriptExporter, SubtitleTextCannotBreakTheFile) {
    ScratchDir dir;
    Transcript t;
    t.engineId = "e";
    t.segments = {seg(0, 1, 2, "Q&A first\n\nthen --> <b>answers</b>", 0), seg(1, 3, 4, "Next one.", 1)};
    t.speakers = {Speaker(0, "<Ann & Bo>")};
    const std::string vtt = exportTranscript(t, ExportFormat::vtt, opts(true, true));
    // The blank line goes but one line break stays, so both lines belong to one cue. The name is
    // escaped too, since its ">" would otherwise close the voice tag early.
    EXPECT_NE(vtt.find("<v &lt;Ann &amp; Bo&gt;>Q&amp;A first\nthen --&gt; &lt;b&gt;answers&lt;/b&gt;\n\n"),
              std::string::npos)
        << vtt;
    for (const auto& [name, text] :
         {std::pair{"x.srt", exportTranscript(t, ExportFormat::srt, opts(true, true))}, std::pair{"x.vtt", vtt}}) {
        SCOPED_TRACE(name);
        writeFile(dir / name, text);
        auto cues = probeCues(dir / name);
        ASSERT_EQ(cues.size(), 2u);
        EXPECT_NEAR(cues[1].first, 3.0, 1e-3);
        // The words after the blank line stay in the first cue, markup characters as written.
        auto decoded = capture("ffmpeg -v error -i " + quote((dir / name).string()) + " -f srt -");
        ASSERT_TRUE(decoded);
        EXPECT_NE(decoded->find("Q&A first"), std::string::npos) << *decoded;
        // find gives npos, the largest value, for words that are lost, so this comparison fails
        // for them as well as for words that slipped into the second cue.
        EXPECT_LT(decoded->find("then --> <b>answers</b>"), decoded->find("00:00:03")) << *decoded;
    }
    EXPECT_EQ(exportTranscript(t, ExportFormat::srt, opts(true, true)),
              "1\n00:00:01,000 --> 00:00:02,000\n<Ann & Bo>: Q&A first\nthen --> <b>answers</b>\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nSpeaker 2: Next one.\n\n");
}

TEST(TranscriptExporter, JsonIsTheTranscriptFormPretty) {
    Transcript t = callTranscript();
    t.engineId = "whispercml/large";
    t.modelId = "openai_whisper-base";
    const std::string text = exportTranscript(t, ExportFormat::json, opts(true, true));
    EXPECT_NE(text.find("\"engineId\": \"whispercml/large\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"duration\": 83"), std::string::npos);
    EXPECT_LT(text.find("\"duration\""), text.find("\"engineId\""));
    // Reading the text back must give an equal transcript, so a value the writer drops or changes
    // shows up here.
    EXPECT_EQ(decodeTranscript(text), t);
    t.duration = NAN;
    // JSON has no number for NaN, so the export throws instead of giving text that cannot be read
    // back.
    EXPECT_THROW(exportTranscript(t, ExportFormat::json, opts(true, true)), json::EncodeError);
}

TEST(TranscriptExporter, WriteIsAtomicAndStaysInItsFolder) {
    ScratchDir dir;
    const Transcript t = callTranscript();
    fs::path file = TranscriptExporter::write(t, ExportFormat::markdown, dir.path(), "Weekly call", opts(true, true));
    EXPECT_EQ(file, dir / "Weekly call.md");
    // The base name only names the file; it does not become the title, as the content equals an
    // export without one.
    EXPECT_EQ(readFile(file), exportTranscript(t, ExportFormat::markdown, opts(true, true)));

    for (const char* bad : {"../escape", "a/b", "", ".."})
        EXPECT_THROW(TranscriptExporter::write(t, ExportFormat::txt, dir.path(), bad, opts(true, true)),
                     std::invalid_argument)
            << bad;
    // A failed export leaves neither the file nor a temporary one behind.
    Transcript broken = t;
    // Infinity fails in the JSON encoder and the missing folder in the file system; each error
    // reaches the caller with its own type, and write does not create the folder.
    broken.duration = INFINITY;
    EXPECT_THROW(TranscriptExporter::write(broken, ExportFormat::json, dir.path(), "b", opts(true, true)),
                 json::EncodeError);
    EXPECT_THROW(TranscriptExporter::write(t, ExportFormat::txt, dir / "missing", "c", opts(true, true)),
                 std::system_error);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The one entry is "Weekly call.md" from the start of the test; the refused names and failed
    // exports must add nothing.
    EXPECT_EQ(entries, 1u);
}
