/*
 * Turns a note into the bytes of the chosen format and writes them to a folder made for that one
 * export. exportNote loads the transcript, builds the bytes, and then asks baseName and url for
 * the destination. Plain text, Word and PDF share the grouping done by paragraphs, while Markdown,
 * subtitles and JSON come from the toolkit's TranscriptExporter. A failed write takes the new
 * folder with it.
 */
#include "library/exporter.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "library/atomic_file.h"
#include "library/docx.h"
#include "library/fmt.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/paths.h"
#include "library/text_match.h"
#include "stt/private_temp.h"
#include "stt/text_util.h"
#include "stt/transcript_exporter.h"

namespace quorilo::library::Exporter {

namespace fs = std::filesystem;

namespace {
constexpr size_t kBaseNameLength = 60;
// File names hold 255 bytes; an atomic write adds ".<name>.<UUID>.tmp" (42
// bytes) and the export its extension, so the base stays well below.
constexpr size_t kBaseNameBytes = 200;
constexpr size_t kGroupLimit = 599;  // a group grows until its text passes this many characters
constexpr const char* kHeadSeparator = " \xC2\xB7 ";

// The characters a file name must not carry, and line breaks.
bool isNameBreaker(std::string_view s, size_t at, size_t& length) {
    static constexpr std::string_view ascii = "/\\?%*|\"<>:\n\r\v\f\t";
    // length tells the caller how many bytes to step over; it is 1 unless one of the multi-byte
    // sequences matches.
    length = 1;
    if (ascii.find(s[at]) != std::string_view::npos) return true;
    static constexpr std::string_view multi[] = {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (auto m : multi) {
        if (s.substr(at).starts_with(m)) {
            length = m.size();
            return true;
        }
    }
    return false;
}

// Characters that have no place in a file name: controls, and the bidirectional
// controls that can make "txt.exe" show as "exe.txt".
std::string withoutControls(std::string_view s) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // Ill-formed bytes give a negative c and are dropped here, whereas Docx::escape puts a
        // replacement character in their place.
        if (c < 0 || u_charType(c) == U_CONTROL_CHAR) continue;
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C)
            continue;
        out.append(s.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
    }
    return out;
}

stt::ExportOptions toolkitOptions(const Note& note, const ExportOpts& opts) {
    stt::ExportOptions o;
    o.includeTimestamps = opts.timestamps;
    o.includeSpeakers = opts.speakers;
    o.title = note.title;
    o.maxCueCharacters = 84;
    return o;
}

// Counts code points by skipping UTF-8 continuation bytes (binary 10xxxxxx): a two-byte "é" counts
// as one.
size_t characterCount(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

// key() reads kind_, which works because kind_ is declared before message_ and so is initialised
// first. The text is looked up once, here, so what() has nothing left to compute.
ExportError::ExportError(Kind kind) : kind_(kind), message_(L::raw(key())) {}

const char* ExportError::key() const noexcept {
    return kind_ == Kind::noTranscript ? "st_no_transcript_title" : "audio_missing";
}

// Splits the title at each name breaker and joins the pieces with spaces: "a/b" becomes "a b", and
// "a//b" gets two spaces because the empty piece between is joined too. A title of breakers alone
// ends up as white space, is trimmed to nothing and takes the fallback name.
std::string baseName(const Note& note) {
    std::string joined;
    std::string piece;
    const std::string& title = note.title;
    bool first = true;
    for (size_t i = 0; i < title.size();) {
        size_t len = 1;
        if (isNameBreaker(title, i, len)) {
            joined += (first ? "" : " ") + piece;
            first = false;
            piece.clear();
        } else {
            piece += title[i];
        }
        i += len;
    }
    joined += (first ? "" : " ") + piece;
    // Both limits are needed: 60 three-byte characters take 180 bytes and fit, but 60 four-byte
    // emoji take 240 and must be cut again. Controls go first so that they use up neither limit.
    std::string name = text::graphemesWithinBytes(
        text::firstGraphemes(stt::text::trimWhitespace(withoutControls(joined)), kBaseNameLength), kBaseNameBytes);
    // The cut may leave white space at the end; a name of nothing is no name.
    name = stt::text::trimWhitespace(name);
    return name.empty() ? "Quorilo" : name;
}

// The random folder lets two notes with the same title export under the same plain file name. It
// must lie directly in the exports area, since discard refuses to remove anything else.
fs::path url(const Paths& paths, const std::string& name) {
    fs::path folder = paths.exports() / stt::newUUID();
    makePrivateDirectory(folder);  // a failure shows when the export writes into it
    return folder / name;
}

// Merges neighbouring segments into readable paragraphs, then gives each a head made of its start
// time, its speaker's name, both or neither, as the options ask.
std::vector<Paragraph> paragraphs(const stt::Transcript& t, const ExportOpts& opts) {
    struct Group {
        std::optional<int64_t> speaker;
        double start;
        std::string text;
        size_t characters;
    };
    std::vector<Group> groups;
    for (const auto& seg : t.segments) {
        std::string text = stt::text::trimWhitespace(seg.text);
        // Blank segments go before grouping, so one of them does not part two segments of the same
        // speaker.
        if (text.empty()) continue;
        // join stays false when timestamps are on without speakers: each segment then keeps a
        // paragraph and a time of its own.
        bool join = false;
        if (!groups.empty()) {
            const Group& last = groups.back();
            if (opts.speakers) {
                // With speakers on, a run of one speaker merges whatever its length. A segment
                // without a speaker id stands alone, even beside another one without.
                join = last.speaker && seg.speakerId && *last.speaker == *seg.speakerId;
            } else if (!opts.timestamps) {
                // The size is tested before joining, so a group can end well past the limit: at
                // 599 characters it still takes a segment of 300 and ends at 900, and the next
                // segment starts a new group.
                join = last.characters <= kGroupLimit;
            }
        }
        if (join) {
            Group& last = groups.back();
            last.text += " " + text;
            // The 1 is the joining space. The group's start stays that of its first segment, which
            // is the time its head shows.
            last.characters += 1 + characterCount(text);
        } else {
            groups.push_back({seg.speakerId, seg.start, text, characterCount(text)});
        }
    }
    std::vector<Paragraph> out;
    out.reserve(groups.size());
    for (auto& g : groups) {
        std::vector<std::string> parts;
        if (opts.timestamps) parts.push_back(stt::TranscriptExporter::clock(g.start));
        if (opts.speakers && g.speaker) {
            // A speaker id without a name adds nothing, so the head may be the time alone or
            // missing altogether.
            if (auto name = t.speakerName(g.speaker)) parts.push_back(*name);
        }
        std::optional<std::string> head;
        if (!parts.empty()) {
            head = parts[0];
            for (size_t i = 1; i < parts.size(); ++i) *head += kHeadSeparator + parts[i];
        }
        out.emplace_back(std::move(head), std::move(g.text));
    }
    return out;
}

std::string plainText(const Note& note, const std::optional<stt::Transcript>& t, const ExportOpts& opts) {
    std::string text = note.title + "\n" + Fmt::dateLong(note.createdAt) + "\n\n";
    if (opts.memo && !note.memo.empty()) text += note.memo + "\n\n";
    if (t) {
        for (const auto& [head, body] : paragraphs(*t, opts)) {
            if (head) text += "[" + *head + "] ";
            text += body + "\n\n";
        }
    }
    // Trimming removes the blank line after the last paragraph, so the text ends in exactly one
    // line feed.
    return stt::text::trimWhitespace(text) + "\n";
}

fs::path exportNote(Library& library, const Note& note, NoteFormat format, const ExportOpts& opts) {
    const std::optional<stt::Transcript> t = library.transcript(note.id);
    std::string bytes;
    switch (format) {
        case NoteFormat::txt: bytes = plainText(note, t, opts); break;
        case NoteFormat::md: {
            if (t) {
                try {
                    bytes = stt::TranscriptExporter::exportTranscript(*t, stt::ExportFormat::markdown,
                                                                      toolkitOptions(note, opts));
                } catch (const std::exception&) {
                    bytes.clear();
                }
            } else {
                bytes = "# " + note.title + "\n";
            }
            // toolkitOptions carries no memo, so it is added here. The blank line before "---"
            // matters: directly under text, Markdown would read the dashes as a heading underline.
            if (opts.memo && !note.memo.empty()) bytes += "\n\n---\n\n" + note.memo + "\n";
            break;
        }
        case NoteFormat::srt:
        case NoteFormat::vtt:
        case NoteFormat::json: {
            // Subtitles and JSON need a transcript; the other formats can be made from the note
            // alone.
            if (!t) throw ExportError(ExportError::Kind::noTranscript);
            const auto kind = format == NoteFormat::srt   ? stt::ExportFormat::srt
                              : format == NoteFormat::vtt ? stt::ExportFormat::vtt
                                                          : stt::ExportFormat::json;
            bytes = stt::TranscriptExporter::exportTranscript(*t, kind, toolkitOptions(note, opts));
            break;
        }
        case NoteFormat::docx: {
            std::vector<Docx::Paragraph> paras;
            if (t)
                for (auto& p : paragraphs(*t, opts)) paras.push_back(std::move(p));
            // An empty memo makes Docx::make leave the memo paragraph out.
            bytes = Docx::make(note.title, Fmt::dateLong(note.createdAt), opts.memo ? note.memo : std::string(),
                               paras);
            break;
        }
        case NoteFormat::pdf: bytes = pdf(note, t, opts); break;
    }
    // The folder is made once there is something to write: a refused export leaves none.
    const fs::path destination = url(library.paths(), baseName(note) + "." + std::string(rawValue(format)));
    // url() has already made the folder, so a failed write has to remove it. discard ignores
    // removal errors, and the rethrow passes on the writer's own.
    try {
        writeFileAtomically(destination, bytes);
    } catch (...) {
        discard(library.paths(), destination);
        throw;
    }
    return destination;
}

}  // namespace quorilo::library::Exporter
