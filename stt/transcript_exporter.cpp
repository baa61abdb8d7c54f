#include "stt/transcript_exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "stt/engine_names.h"
#include "stt/json_util.h"
#include "stt/private_temp.h"
#include "stt/speaker_assigner.h"
#include "stt/stt_language.h"
#include "stt/text_util.h"

namespace quorilo::stt {

namespace fs = std::filesystem;

std::string_view toString(ExportFormat format) {
    switch (format) {
        case ExportFormat::txt: return "txt";
        case ExportFormat::srt: return "srt";
        case ExportFormat::vtt: return "vtt";
        case ExportFormat::json: return "json";
        case ExportFormat::markdown: return "markdown";
    }
    return "txt";
}

std::optional<ExportFormat> exportFormatFromString(std::string_view value) {
    for (ExportFormat f : allExportFormats)
        if (toString(f) == value) return f;
    return std::nullopt;
}

std::string_view fileExtension(ExportFormat format) {
    return format == ExportFormat::markdown ? "md" : toString(format);
}

namespace TranscriptExporter {

namespace {

struct Paragraph {
    std::optional<int64_t> speaker;
    double start = 0;
    std::string text;
};

struct Cue {
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<int64_t> speaker;
};

// A cue as written: its times in whole milliseconds, the resolution of both subtitle forms.
struct TimedCue {
    int64_t startMs = 0;
    int64_t endMs = 0;
    const Cue* cue = nullptr;
};

// Seconds as a whole count that later arithmetic can take: times from a damaged
// file may be negative, not a number or absurdly large.
int64_t wholeSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<int64_t>(std::floor(std::min(seconds, 1e15)));
}

std::string speakerName(const Transcript& t, int64_t id) { return t.speakerName(id).value_or(std::string()); }

bool speakersShown(const Transcript& t, const ExportOptions& o) {
    if (!o.includeSpeakers) return false;
    for (const Segment& s : t.segments)
        if (s.speakerId) return true;
    return false;
}

std::vector<Paragraph> paragraphs(const Transcript& t) {
    std::vector<Paragraph> out;
    for (const Segment& s : t.segments) {
        std::string text = text::trimWhitespace(s.text);
        if (text.empty()) continue;
        if (!out.empty() && out.back().speaker && s.speakerId && *out.back().speaker == *s.speakerId) {
            out.back().text += ' ';
            out.back().text += text;
        } else {
            out.push_back({s.speakerId, s.start, std::move(text)});
        }
    }
    return out;
}

std::string txt(const Transcript& t, const ExportOptions& o) {
    const bool shown = speakersShown(t, o);
    if (!shown && !o.includeTimestamps) return t.text();
    std::vector<std::string> lines;
    if (o.title) {
        lines.push_back(*o.title);
        lines.emplace_back();
    }
    auto line = [&](double start, std::optional<int64_t> speaker, const std::string& text) {
        std::string l;
        // Appended piece by piece: gcc 12 warns falsely (-Wrestrict) about "literal" + temporary.
        if (o.includeTimestamps) l.append("[").append(clock(start)).append("] ");
        if (shown && speaker) l += speakerName(t, *speaker) + ": ";
        lines.push_back(l + text);
    };
    if (shown) {
        for (const Paragraph& p : paragraphs(t)) line(p.start, p.speaker, p.text);
    } else {
        for (const Segment& s : t.segments) line(s.start, s.speakerId, text::trimBlanks(s.text));
    }
    std::string out;
    const char* separator = shown ? "\n\n" : "\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

std::string joinedWords(const std::vector<const Word*>& words) {
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (const Word* w : words) texts.push_back(w->text);
    return SpeakerAssigner::joinWords(texts);
}

std::vector<Cue> cues(const Transcript& t, int64_t maxChars) {
    std::vector<Cue> out;
    const auto limit = static_cast<size_t>(std::max<int64_t>(maxChars, 0));
    for (const Segment& s : t.segments) {
        std::string text = text::trimWhitespace(s.text);
        if (text.empty()) continue;
        if (text::graphemeCount(text) > limit && s.words.size() > 1) {
            std::vector<const Word*> buffer;
            auto flush = [&] {
                if (buffer.empty()) return;
                out.push_back({buffer.front()->start, buffer.back()->end, joinedWords(buffer), s.speakerId});
                buffer.clear();
            };
            for (const Word& w : s.words) {
                std::vector<const Word*> candidate = buffer;
                candidate.push_back(&w);
                if (text::graphemeCount(joinedWords(candidate)) > limit && !buffer.empty()) flush();
                buffer.push_back(&w);
            }
            flush();
        } else {
            out.push_back({s.start, s.end, std::move(text), s.speakerId});
        }
    }
    return out;
}

// Seconds as the whole milliseconds a time stamp shows (0 when negative or not a number).
int64_t milliseconds(double seconds) {
    return seconds > 0 ? std::llround(std::min(seconds, 1e15) * 1000) : 0;
}

// The cues' times as written. A cue begins when its words are spoken and no
// cue is shorter than 0.3 s, unless the next one begins sooner: only ends move,
// lengthened to 0.3 s or cut back to the next cue's start, since players show
// overlapping cues at once, out of order. Only a cue that begins at the same
// moment as the one before it, or earlier (words clamped to the end of the
// audio all begin at that one moment), follows where that one ends. Every cue
// lasts at least a millisecond.
std::vector<TimedCue> timed(const std::vector<Cue>& cues) {
    std::vector<TimedCue> out;
    out.reserve(cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        int64_t start = milliseconds(cues[i].start);
        if (!out.empty() && start <= out.back().startMs) start = out.back().endMs;
        int64_t end = std::max(milliseconds(cues[i].end), start + 300);
        if (i + 1 < cues.size()) {
            const int64_t next = milliseconds(cues[i + 1].start);
            if (next > start) end = std::min(end, next);
        }
        out.push_back({start, end, &cues[i]});
    }
    return out;
}

std::string stamp(int64_t ms, bool vtt) {
    char buf[48];
    std::snprintf(buf, sizeof buf, vtt ? "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64
                                       : "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ",%03" PRId64,
                  ms / 3'600'000, (ms % 3'600'000) / 60'000, (ms % 60'000) / 1000, ms % 1000);
    return buf;
}

// A blank line ends a cue in both subtitle forms, so the lines of one cue's text
// are kept together; WebVTT also gives "&", "<" and ">" a meaning of their own
// (tags, entities, the "-->" of a timing line), so they are written as entities.
std::string cueText(std::string_view text, bool vtt) {
    std::string out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view lineText = text.substr(pos, nl - pos);
        if (!text::trimWhitespace(lineText).empty()) {
            if (!out.empty()) out += '\n';
            out += lineText;
        }
        pos = nl + 1;
    }
    if (!vtt) return out;
    std::string escaped;
    for (char c : out) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string subtitles(const Transcript& t, bool includeSpeakers, int64_t maxChars, bool vtt) {
    std::string out = vtt ? "WEBVTT\n\n" : "";
    size_t n = 0;
    const std::vector<Cue> all = cues(t, maxChars);
    for (const TimedCue& timedCue : timed(all)) {
        const Cue& c = *timedCue.cue;
        ++n;
        std::string text;
        if (includeSpeakers && c.speaker) {
            const std::string name = speakerName(t, *c.speaker);
            text = vtt ? "<v " + cueText(name, true) + ">" + cueText(c.text, true)
                       : cueText(name, false) + ": " + cueText(c.text, false);
        } else {
            text = cueText(c.text, vtt);
        }
        if (!vtt) out += std::to_string(n) + "\n";
        out += stamp(timedCue.startMs, vtt) + " --> " + stamp(timedCue.endMs, vtt) + "\n" + text + "\n\n";
    }
    return out;
}

std::string markdown(const Transcript& t, const ExportOptions& o) {
    std::string out = "# " + o.title.value_or("Transcript") + "\n\n";
    std::vector<std::string> meta;
    if (t.language) meta.push_back("Language: " + STTLanguage::displayName(*t.language, "en"));
    meta.push_back("Duration: " + clock(t.duration));
    meta.push_back("Engine: " + engineDisplayName(t.engineId, t.modelId));
    out += "_";
    for (size_t i = 0; i < meta.size(); ++i) {
        if (i > 0) out += " \u00B7 ";
        out += meta[i];
    }
    out += "_\n\n";
    const bool shown = speakersShown(t, o);
    for (const Paragraph& p : paragraphs(t)) {
        std::string head;
        if (shown && p.speaker) head = "**" + speakerName(t, *p.speaker) + "**";
        if (o.includeTimestamps) {
            if (!head.empty()) head += ' ';
            head.append("`").append(clock(p.start)).append("`");
        }
        out += head.empty() ? p.text : head + "  \n" + p.text;
        out += "\n\n";
    }
    return out;
}

bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void writeAll(int fd, const std::string& bytes, const fs::path& file) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string clock(double seconds) {
    const int64_t s = wholeSeconds(seconds);
    char buf[48];
    if (s < 3600)
        std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64, s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, (s % 3600) / 60, s % 60);
    return buf;
}

std::string exportTranscript(const Transcript& t, ExportFormat format, const ExportOptions& o) {
    switch (format) {
        case ExportFormat::txt: return txt(t, o);
        case ExportFormat::srt: return subtitles(t, o.includeSpeakers, o.maxCueCharacters, false);
        case ExportFormat::vtt: return subtitles(t, o.includeSpeakers, o.maxCueCharacters, true);
        case ExportFormat::json: return json::dumpPretty(toJson(t));
        case ExportFormat::markdown: return markdown(t, o);
    }
    return txt(t, o);
}

fs::path write(const Transcript& t, ExportFormat format, const fs::path& directory, const std::string& baseName,
               const ExportOptions& o) {
    // The name comes from a note title: it must not lead out of the chosen folder.
    if (!plainFileName(baseName)) throw std::invalid_argument("not a plain file name: " + baseName);
    const std::string text = exportTranscript(t, format, o);
    const fs::path target = directory / (baseName + "." + std::string(fileExtension(format)));

    // Written beside the target and renamed over it, so readers never see half a file.
    const fs::path temp = directory / ("." + baseName + ".tmp-" + newUUID());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + temp.string());
    try {
        writeAll(fd, text, temp);
        if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
        fs::rename(temp, target);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
    return target;
}

}  // namespace TranscriptExporter
}  // namespace quorilo::stt
