/*
 * Renders a script of spoken lines into one noisy recording with known speaker turns, and scores a
 * diarisation result against such turns. makeConversation derives a folder from the name and a
 * hash of the script, and under a file lock calls build if that folder is not finished. build has
 * speak render each line, appends the clips and pauses to one sample buffer, and reads the turn
 * times off its length. Audio and turns are then loaded from disk, so a fresh build and a cached
 * one take the same path. diarizationError needs only two lists of turns and touches no files.
 */
#include "support/conversation_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/test_env.h"

namespace quorilo::test {
namespace fs = std::filesystem;
namespace {

// The sox commands below and Conversation::duration spell out 16000 themselves, so this value
// cannot change alone.
constexpr int kRate = 16000;
constexpr double kLeadIn = 0.6;  // silence before the first line and after the last

// Reads headerless floats in the machine's byte order, as sox's f32 type writes them. Bytes that
// do not fill a whole float are dropped.
std::vector<float> readFloats(const fs::path& path) {
    const std::string bytes = readFile(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
    return out;
}

void writeFloats(const fs::path& path, const std::vector<float>& samples) {
    writeFile(path, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
}

// The redirection is added at the end, so in a pipe it covers the last command, whose status also
// decides success.
void mustRun(const std::string& command) {
    if (run(command + " >/dev/null 2>&1") != 0) throw std::runtime_error("fixture command failed: " + command);
}

// One line as trimmed 16 kHz float samples.
std::vector<float> speak(const ConversationLine& line, const fs::path& work) {
    const auto colon = line.voice.find(':');
    if (colon == std::string::npos) throw std::runtime_error("voice without engine: " + line.voice);
    // Split at the first colon only, so a recording's path may contain more of them:
    // "espeak:en-us+f3" gives "espeak" and "en-us+f3".
    const std::string engine = line.voice.substr(0, colon), voice = line.voice.substr(colon + 1);
    const fs::path raw = work / "line.wav", trimmed = work / "line.f32";
    // By default sox reads what the synthesiser wrote. A recording replaces this with its own
    // path, preceded by format options when it has no header to state them.
    std::string input = quote(raw.string());
    if (engine == "file")
        input = (fs::path(voice).extension() == ".raw" ? "-t raw -r 16000 -e signed -b 16 -c 1 " : "") + quote(voice);
    else if (engine == "flite")
        mustRun("flite -voice " + quote(voice) + " -t " + quote(line.text) + " -o " + quote(raw.string()));
    else if (engine == "festival")
        mustRun("printf '%s' " + quote(line.text) + " | text2wave -eval " + quote("(voice_" + voice + ")") + " -o " +
                quote(raw.string()));
    else if (engine == "espeak")
        mustRun("espeak-ng -v " + quote(voice) + " -w " + quote(raw.string()) + " " + quote(line.text));
    else
        throw std::runtime_error("unknown synthesiser: " + engine);
    // Trim the synthesiser's own leading and trailing silence so the layout is exact.
    mustRun("sox -R " + input + " -r 16000 -c 1 -t f32 " + quote(trimmed.string()) +
            " silence 1 0.02 -45d reverse silence 1 0.02 -45d reverse gain -n -3 " + line.effects);
    // The silence effect trims from the front, so the clip is reversed, trimmed again and turned
    // back. Levelling to a peak of -3 dB comes before the line's own effects; otherwise it would
    // undo a "gain -12" given there.
    return readFloats(trimmed);
}

// Everything that shapes the sound or the turns must go into this key, or a changed script would
// reuse an old conversation. The leading tag is part of it too: changing it after a change to
// build or speak forces new folders.
std::string cacheKey(const std::vector<ConversationLine>& lines, double noise) {
    std::ostringstream s;
    s << "v3|" << noise;
    for (const auto& l : lines)
        s << '|' << l.voice << '|' << l.text << '|' << l.pauseAfter << '|' << l.effects << '|' << l.speaker;
    return std::to_string(std::hash<std::string>{}(s.str()));
}

// Closing the descriptor releases the flock. O_CLOEXEC keeps the tools started meanwhile from
// inheriting the descriptor and holding the lock longer.
class FileLock {
public:
    explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Works in whole samples and converts to seconds only for output, so turn times follow the audio
// however long each clip turns out. The caller must hold the lock and pass an existing, empty
// folder.
void build(const std::vector<ConversationLine>& lines, double noise, const fs::path& dir) {
    const fs::path work = dir / "work";
    fs::create_directories(work);
    std::vector<float> speech(size_t(kLeadIn * kRate), 0.0f);
    std::map<std::string, int64_t> speakerOf;
    std::ostringstream turns;
    for (const auto& line : lines) {
        const auto clip = speak(line, work);
        // Trimming can remove a clip entirely, which would otherwise leave a turn of no length in
        // the reference.
        if (clip.empty()) throw std::runtime_error("no audio for: " + line.voice + " " + line.text);
        const std::string& who = line.speaker.empty() ? line.voice : line.speaker;
        // A new speaker gets the count of those before, a known one keeps its number: voices slt,
        // rms, slt give 0, 1, 0.
        const auto id = speakerOf.emplace(who, int64_t(speakerOf.size())).first->second;
        const double start = double(speech.size()) / kRate;
        speech.insert(speech.end(), clip.begin(), clip.end());
        turns << id << ' ' << start << ' ' << double(speech.size()) / kRate << '\n';
        // The last line's pause is added as well, so a script ending with a 0.6 s pause closes
        // with 1.2 s of silence once the lead-out follows.
        speech.resize(speech.size() + size_t(line.pauseAfter * kRate), 0.0f);
    }
    speech.resize(speech.size() + size_t(kLeadIn * kRate), 0.0f);
    writeFloats(work / "speech.f32", speech);

    const double seconds = double(speech.size()) / kRate;
    mustRun("sox -R -t f32 -r 16000 -c 1 " + quote((work / "speech.f32").string()) + " -b 16 " +
            quote((work / "speech.wav").string()));
    // -R: repeatable noise, so every build of the fixture is the same.
    mustRun("sox -R -n -r 16000 -c 1 -b 16 " + quote((work / "noise.wav").string()) + " synth " +
            std::to_string(seconds) + " pinknoise vol " + std::to_string(noise));
    // Explicit volumes of 1 stop sox from scaling each input down by the number of inputs mixed.
    // The trim holds the result to the length of the speech buffer.
    mustRun("sox -R -m -v 1 " + quote((work / "speech.wav").string()) + " -v 1 " + quote((work / "noise.wav").string()) +
            " -b 16 " + quote((dir / "conversation.wav").string()) + " trim 0 " + std::to_string(seconds));
    // Written after the audio, because makeConversation takes this file as the sign of a finished
    // build.
    writeFile(dir / "turns.txt", turns.str());
    fs::remove_all(work);
}

// Reads the fields in the order build writes them: speaker, start, end. Reading stops at the end
// of the text or at the first field that does not parse.
std::vector<stt::SpeakerTurn> parseTurns(const std::string& text) {
    std::vector<stt::SpeakerTurn> out;
    std::istringstream in(text);
    stt::SpeakerTurn t;
    while (in >> t.speaker >> t.start >> t.end) out.push_back(t);
    return out;
}

}  // namespace

bool conversationToolsAvailable() {
    return haveTool("flite") && haveTool("text2wave") && haveTool("espeak-ng") && haveTool("sox");
}

Conversation makeConversation(const std::string& name, const std::vector<ConversationLine>& lines,
                              double noiseAmplitude) {
    const fs::path root = fs::path(QUORILO_BINARY_DIR) / "test-cache" / "conversations";
    fs::create_directories(root);
    const fs::path dir = root / (name + "-" + cacheKey(lines, noiseAmplitude));
    {
        // The lock goes by name without the hash, so different scripts under one name also build
        // one after another.
        FileLock lock(root / (name + ".lock"));
        if (!fs::exists(dir / "turns.txt")) {
            // A folder without turns.txt is left from an interrupted build; it is cleared so that
            // no old pieces are mixed in.
            fs::remove_all(dir);
            fs::create_directories(dir);
            try {
                build(lines, noiseAmplitude, dir);
            } catch (...) {
                fs::remove_all(dir);
                throw;
            }
        }
    }
    // Reading needs no lock, since a folder that has turns.txt is not written again here.
    Conversation c;
    c.wav = dir / "conversation.wav";
    c.reference = parseTurns(readFile(dir / "turns.txt"));
    c.speakerCount = distinctSpeakers(c.reference);
    // The samples are decoded into a private folder, so parallel tests do not write to the shared
    // cache. They come from the finished WAV and therefore include the noise and the 16-bit
    // rounding.
    ScratchDir scratch;
    mustRun("sox " + quote(c.wav.string()) + " -t f32 " + quote((scratch / "samples.f32").string()));
    c.samples = readFloats(scratch / "samples.f32");
    return c;
}

// The reference numbers slt 0 and rms 1. Editing any line changes the cache key and leads to a new
// build.
std::vector<ConversationLine> twoVoiceScript() {
    return {
        {"flite:slt", "Good morning. Thanks for joining the planning call today.", 0.9},
        {"flite:rms", "Happy to be here. I looked at the budget numbers last night.", 0.8},
        {"flite:slt", "Great. Do you think we can finish the design work before the end of the month?", 1.0},
        {"flite:rms", "I think so, if the review with the other team happens on Tuesday.", 0.7},
        {"flite:slt", "Right.", 0.7},
        {"flite:rms", "The main risk is the supplier. They have been late twice this year.", 0.9},
        {"flite:slt", "Then let us ask them for a firm date and keep a second supplier in mind.", 0.8},
        {"flite:rms", "Agreed. I will write to them this afternoon and copy you on the message.", 1.0},
        {"flite:slt", "Perfect. Let us meet again on Friday to check where we are.", 0.6},
    };
}

// By first appearance awb is speaker 0, kal_diphone 1 and slt 2.
std::vector<ConversationLine> threeVoiceScript() {
    return {
        {"flite:awb", "Welcome everyone. Let us start with a quick round of updates.", 0.9},
        {"festival:kal_diphone", "The new website went live on Monday and the first reports look good.", 0.8},
        {"flite:slt", "Support tickets dropped by almost a third since the release.", 1.0},
        {"flite:awb", "That is excellent news. What about the mobile version of the site?", 0.7},
        {"festival:kal_diphone", "It needs another week of testing on older phones.", 0.8},
        {"flite:slt", "Okay.", 0.7},
        {"flite:awb", "Fine. Please send me a short summary before Thursday evening.", 0.9},
        {"flite:slt", "I can also share the support figures with the whole team in the same message.", 0.8},
        {"festival:kal_diphone", "Good idea. I will add the test results from the older phones as well.", 1.0},
        {"flite:awb", "Thank you all. That is everything for today.", 0.6},
    };
}

std::vector<ConversationLine> oneVoiceScript() {
    return {
        {"flite:rms", "This is a short note to myself about the project plan.", 0.9},
        {"flite:rms", "First, the budget needs another review before the end of the month.", 0.8},
        {"flite:rms", "Second, the supplier has to confirm the delivery date.", 1.0},
        {"flite:rms", "Finally, remember to book the meeting room for Friday afternoon.", 0.6},
    };
}

std::vector<ConversationLine> swapVoices(std::vector<ConversationLine> lines,
                                         const std::vector<std::pair<std::string, std::string>>& replacements) {
    for (auto& line : lines)
        for (const auto& [from, to] : replacements)
            if (line.voice == from) {
                line.voice = to;
                // At most one replacement a line, so the pairs a to b and b to a exchange two
                // voices instead of turning b back into a.
                break;
            }
    return lines;
}

size_t distinctSpeakers(const std::vector<stt::SpeakerTurn>& turns) {
    std::set<int64_t> ids;
    for (const auto& t : turns) ids.insert(t.speaker);
    return ids.size();
}

// Works on a grid of 10 ms frames with one label each. Frames near a reference boundary are left
// out, the others are sorted into missed, false alarm or both speaking, and the last kind is split
// into right and confused by the best speaker mapping.
DiarizationError diarizationError(const std::vector<stt::SpeakerTurn>& reference,
                                  const std::vector<stt::SpeakerTurn>& hypothesis, double collar) {
    constexpr double step = 0.01;
    double end = 0;
    for (const auto& t : reference) end = std::max(end, t.end);
    for (const auto& t : hypothesis) end = std::max(end, t.end);
    // The extra frame keeps the grid from being empty when neither side has turns; an end of 1 s
    // gives 101 frames.
    const size_t frames = size_t(std::ceil(end / step)) + 1;

    // Paints each turn onto the grid, with -1 for silence. Where turns overlap, the later one in
    // the list wins. The index turns speaker ids into 0, 1, 2 and so on, for use as positions in
    // the overlap table.
    auto labelOf = [&](const std::vector<stt::SpeakerTurn>& turns, std::map<int64_t, int>& index) {
        std::vector<int> labels(frames, -1);
        for (const auto& t : turns) {
            const int id = index.emplace(t.speaker, int(index.size())).first->second;
            // The start is rounded to the nearest frame and a frame counts while its middle lies
            // before the end: 0.10 to 0.20 s covers frames 10 to 19.
            for (size_t f = size_t(std::max(0.0, t.start) / step + 0.5); f < frames && (double(f) + 0.5) * step < t.end; ++f)
                labels[f] = id;
        }
        return labels;
    };
    std::map<int64_t, int> refIndex, hypIndex;
    const auto ref = labelOf(reference, refIndex);
    const auto hyp = labelOf(hypothesis, hypIndex);

    // With a collar of 0.25, a boundary at 1 s takes out frames 75 to 124, half a second.
    // Hypothesis boundaries take out nothing.
    std::vector<bool> scored(frames, true);
    for (const auto& t : reference)
        for (double edge : {t.start, t.end})
            for (size_t f = size_t(std::max(0.0, edge - collar) / step); f < frames && double(f) * step < edge + collar; ++f)
                scored[f] = false;

    DiarizationError e;
    const size_t nr = refIndex.size(), nh = hypIndex.size();
    // Seconds in which hypothesis speaker h (row) and reference speaker r (column) talk together.
    std::vector<std::vector<double>> overlap(nh, std::vector<double>(nr, 0));
    for (size_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        if (ref[f] >= 0) e.scoredSpeech += step;
        if (ref[f] >= 0 && hyp[f] < 0) e.missed += step;
        if (ref[f] < 0 && hyp[f] >= 0) e.falseAlarm += step;
        if (ref[f] >= 0 && hyp[f] >= 0) overlap[size_t(hyp[f])][size_t(ref[f])] += step;
    }
    // Best one-to-one mapping of hypothesis speakers onto reference speakers (small counts: exhaustive).
    std::vector<bool> used(nr, false);
    // Returns the most overlap that hypothesis speakers from h on can reach with the reference
    // speakers still free. Leaving h unmapped is also tried, which is needed when the hypothesis
    // has more speakers than the reference.
    std::function<double(size_t)> best = [&](size_t h) -> double {
        if (h == nh) return 0.0;
        double top = best(h + 1);  // h maps to nobody
        for (size_t r = 0; r < nr; ++r) {
            if (used[r]) continue;
            used[r] = true;
            top = std::max(top, overlap[h][r] + best(h + 1));
            // Freed again so that the next choice for h starts from the same state.
            used[r] = false;
        }
        return top;
    };
    double both = 0;
    for (const auto& row : overlap)
        for (double v : row) both += v;
    // Time when both sides speak, less what the best mapping explains. Rows {3, 1} and {0, 4}
    // total 8 s and map to 3 + 4 = 7 s, leaving 1 s of confusion.
    e.confusion = both - best(0);
    return e;
}

}  // namespace quorilo::test
