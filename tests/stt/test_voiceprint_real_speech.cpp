// The diarizer's speaker count on real recorded speech, with no count given.
// Recordings of one person (a radio speech, an audiobook reader, telephone
// prompts, a developer's test sentences, card calls) are one speaker, also with
// their pauses, loud and soft sentences, a move away from the microphone, noise,
// and when too short to tell; real voices of different recordings are two (or
// three), whether they take turns, each speak once, trade quick turns of about
// 2 s, or one answers the other in short replies. Given the true count, the
// turns are no worse than without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "stt/audio_loader.h"
#include "stt/engines/voiceprint_kit.h"
#include "support/conversation_fixture.h"

namespace quorilo::stt::voiceprint {
namespace {

namespace fs = std::filesystem;
using test::ConversationLine;

// Real speech from Debian packages (pocketsphinx-testdata, asterisk-core-sounds-en-wav,
// asterisk-core-sounds-fr-wav, asterisk-prompt-it-menardi-wav) and whisper.cpp's sample:
// the voices the diarizer's rules were first set on, in the tuning half of bench/voices.tsv.
const std::string kSphinx = "/usr/share/pocketsphinx/test/data/";
const std::string kAllison = "/usr/share/asterisk/sounds/en_US_f_Allison/";
const std::string kJune = "/usr/share/asterisk/sounds/fr_CA_f_June/";
const std::string kMenardi = "/usr/share/asterisk/sounds/it_IT_f_Menardi/";
// Voices of the validation half of bench/voices.tsv, which nothing in the diarizer
// was learned or set on (asterisk-core-sounds-it-wav, fillets-ng-data-nl).
const std::string kCarlo = "/usr/share/asterisk/sounds/it_IT_m_Carlo/";
const std::string kFillets = "/usr/share/games/fillets-ng/sound/";
// More of that half (klettres-data).
const std::string kKlettres = "/usr/share/klettres/";
const std::string kJfk = std::string(QUORILO_SOURCE_DIR) + "/third_party/whisper.cpp/samples/jfk.mp3";

std::string reader(const char* n) { return kSphinx + "librivox/sense_and_sensibility_01_austen_64kb-" + n + ".wav"; }

// One turn of a person from a recording: its whole speech, or `effects` applied after levelling.
ConversationLine turn(const std::string& who, const std::string& path, const std::string& effects = "") {
    return {"file:" + path, "", 0.8, effects, who};
}

// `count` pieces of `seconds` each, cut one after the other from a recording.
std::vector<ConversationLine> pieces(const std::string& who, const std::string& path, size_t count,
                                     double from = 0, double seconds = 2) {
    std::vector<ConversationLine> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(turn(
            who, path, "trim " + std::to_string(from + double(i) * seconds) + " " + std::to_string(seconds)));
    return out;
}

// The lines of a and b in turn: a, b, a, b ...
std::vector<ConversationLine> inTurn(const std::vector<ConversationLine>& a,
                                     const std::vector<ConversationLine>& b) {
    std::vector<ConversationLine> out;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) out.push_back(a[i]);
        if (i < b.size()) out.push_back(b[i]);
    }
    return out;
}

// `main` with one of `replies` after every second line, `gap` seconds later.
std::vector<ConversationLine> answered(std::vector<ConversationLine> main,
                                       const std::vector<ConversationLine>& replies, double gap) {
    std::vector<ConversationLine> out;
    for (size_t i = 0; i < main.size(); ++i) {
        out.push_back(main[i]);
        if (i % 2 == 1 && i / 2 < replies.size()) {
            out.back().pauseAfter = gap;
            out.push_back(replies[i / 2]);
        }
    }
    return out;
}

// The files under `folder` whose paths hold `part` and `also`, sorted; `count`
// of them from the `from`th on.
std::vector<std::string> filesOf(const std::string& folder, const std::string& part, const std::string& also,
                                 size_t from, size_t count) {
    std::vector<std::string> all;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().string().find(part) != std::string::npos &&
                entry.path().string().find(also) != std::string::npos)
                all.push_back(entry.path().string());
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (size_t i = from; i < all.size() && out.size() < count; ++i) out.push_back(all[i]);
    return out;
}

// One line of `who` per file, each with `effects` (cycled) after levelling.
std::vector<ConversationLine> lines(const std::string& who, const std::vector<std::string>& files,
                                    const std::vector<std::string>& effects = {""}) {
    std::vector<ConversationLine> out;
    for (size_t i = 0; i < files.size(); ++i) out.push_back(turn(who, files[i], effects[i % effects.size()]));
    return out;
}

ConversationLine pausing(ConversationLine line, double pause) {
    line.pauseAfter = pause;
    return line;
}

// A move away from the microphone: softer, less low end, more of the room.
constexpr const char* kFarAway = "gain -10 highpass 150 reverb 40";

struct Made {
    const char* name;
    size_t speakers;
    std::vector<ConversationLine> lines;
    double noise = 0.004;
};

std::vector<Made> madeRecordings() {
    const auto speech = [](const std::string& effects) { return turn("speech", kJfk, effects); };
    const auto read = [](const char* n, const std::string& effects = "") { return turn("reader", reader(n), effects); };
    const auto allison = [](const char* name) { return turn("operator", kAllison + name + ".wav"); };
    const auto june = [](const char* name, const std::string& effects) { return turn("june", kJune + name + ".wav", effects); };
    const auto menardi = [](const std::string& effects) { return turn("menardi", kMenardi + "demo-congrats.wav", effects); };
    const auto developer = [](const char* name) { return turn("developer", kSphinx + name + ".raw"); };
    const auto cards = [](const char* n) { return turn("card caller", kSphinx + "cards/" + n + ".wav"); };
    const auto jfkFirst = speech("trim 0 4.8"), jfkSecond = speech("trim 4.8");
    const auto r0870 = read("0870"), r0880 = read("0880"), r0890 = read("0890"), r0920 = read("0920"), r0930 = read("0930");
    const auto busy = allison("tt-allbusy"), noService = allison("ss-noservice"), onlyPerson = allison("conf-onlyperson"),
               mismatch = allison("vm-mismatch");
    const auto june1 = june("demo-congrats", "trim 0 7"), june2 = june("demo-congrats", "trim 7 7");
    const auto menardi1 = menardi("trim 0 7"), menardi2 = menardi("trim 7 7");
    const auto goForward = developer("goforward"), numbers = developer("numbers"), something = developer("something");
    const auto echoTest = allison("demo-echotest"), wholeSpeech = speech("");
    const auto reading = std::vector{r0870, r0880, r0890, r0920, r0930, r0870, r0880, r0890, r0920, r0930};
    const auto operatorReplies = std::vector{allison("conf-locked"), allison("conf-hasjoin"),
                                             allison("all-circuits-busy-now"), allison("conf-unlockednow")};
    return {
        {"reader", 1, {r0870, r0880, r0890, r0920, r0930}},
        {"reader_loud_and_soft", 1, {r0870, read("0880", "gain -12"), r0890, read("0920", "gain -12"), r0930}},
        {"reader_moves_away", 1, {r0870, r0880, read("0890", kFarAway), r0920, r0930}},
        {"reader_in_noise", 1, {r0870, r0880, r0890, r0920, r0930}, 0.03},
        {"speech_moves_away", 1, {jfkFirst, speech(std::string("trim 4.8 ") + kFarAway)}},
        {"operator", 1, {onlyPerson, busy, mismatch, noService}},
        {"french_prompts_move_away", 1, {june1, june("demo-congrats", std::string("trim 7 7 ") + kFarAway),
                                         june("vm-msginstruct", "")}},
        {"developer", 1, {goForward, numbers, something}},
        {"card_calls", 1, {cards("001"), cards("002"), cards("003"), cards("004"), cards("005")}},
        {"reader_and_card_caller", 2, {r0870, cards("005"), r0890, cards("002"), r0920, cards("003")}},
        {"reader_and_developer", 2, {r0870, goForward, r0890, numbers, r0930, something}},
        {"card_caller_and_developer", 2, {cards("005"), goForward, cards("002"), numbers, cards("001"), something}},
        {"speech_and_reader", 2, {jfkFirst, r0870, jfkSecond, r0920}},
        {"speech_and_card_caller", 2, {jfkFirst, cards("005"), jfkSecond, cards("002"), cards("003")}},
        {"speech_and_operator", 2, {jfkFirst, busy, jfkSecond, noService}},
        {"developer_and_operator", 2, {goForward, onlyPerson, numbers, mismatch, something}},
        {"operator_and_french_prompts", 2, {busy, june1, noService, june2}},
        {"french_and_italian_prompts", 2, {june1, menardi1, june2, menardi2}},
        {"reader_and_french_prompts_in_noise", 2, {r0870, june1, r0890, june2}, 0.03},
        {"italian_prompts_and_reader", 2, {menardi1, r0920, menardi2, r0870}},
        {"reader_operator_and_speech", 3, {r0870, busy, jfkFirst, r0920, noService, jfkSecond}},
        // Each speaks once, 0.6 s apart.
        {"reader_then_operator", 2, {r0870, r0880, r0890, r0920, pausing(r0930, 0.6), echoTest, busy}},
        {"operator_then_speech", 2, {echoTest, pausing(busy, 0.6), wholeSpeech}},
        {"speech_then_operator", 2, {pausing(wholeSpeech, 0.6), echoTest, busy}},
        {"italian_then_french_prompts",
         2,
         {turn("menardi", kMenardi + "demo-echotest.wav"),
          pausing(turn("menardi", kMenardi + "demo-abouttotry.wav"), 0.6),
          june("demo-instruct", "trim 0 20")}},
        // Twelve turns of about 2 s.
        {"quick_exchange_operator_italian", 2,
         inTurn(pieces("operator", kAllison + "demo-echotest.wav", 6),
                pieces("menardi", kMenardi + "demo-instruct.wav", 6))},
        {"quick_exchange_italian_french", 2,
         inTurn(pieces("menardi", kMenardi + "demo-instruct.wav", 6),
                pieces("june", kJune + "demo-congrats.wav", 6))},
        // About 60 s of one voice answered in four replies of about 1.5 s (6 s in all).
        {"reader_answered_in_short_replies", 2, answered(reading, operatorReplies, 0.5)},
        {"reader_answered_at_once_in_short_replies", 2, answered(reading, operatorReplies, 0.25)},
        {"operator_answered_in_short_replies", 2,
         answered({echoTest, busy, allison("queue-youarenext"), allison("privacy-unident"), mismatch,
                   noService, allison("confbridge-lock-no-join"), onlyPerson},
                  {cards("005"), cards("002"), cards("003"), cards("004")}, 0.5)},
    };
}

// Voices the diarizer was never set on, alone for about three minutes: the
// fixed separations of window centroids split each into two speakers; counted
// by models of their frames, or compared in the learned voice projection
// (KitParameters::learned), each is one.
std::vector<Made> untunedRecordings() {
    const std::vector<std::string> levels = {"", "gain -10", "gain 4", "gain -6"};
    return {
        {"untuned_acted_man_alone_with_level_changes", 1,
         lines("dutch man", filesOf(kFillets, "/nl/", "-v-", 0, 48), levels)},
        {"untuned_telephone_man_alone", 1, lines("carlo", filesOf(kCarlo, ".wav", "", 0, 40))},
    };
}

// More of them: syllables read one by one at home by a man (Malayalam, Lithuanian)
// and a woman (Dutch), alone. The frame models split each reader in three or
// four, as the frames change with each syllable; at one pitch they are one.
std::vector<Made> untunedSyllables() {
    return {
        {"untuned_syllables_alone", 1, lines("malayalam", filesOf(kKlettres + "ml/syllab/", ".ogg", "", 0, 56))},
        {"untuned_lithuanian_syllables_alone", 1,
         lines("lithuanian", filesOf(kKlettres + "lt/syllab/", ".ogg", "", 0, 56))},
        {"untuned_dutch_syllables_alone", 1, lines("dutch", filesOf(kKlettres + "nl/syllab/", ".ogg", "", 0, 26))},
    };
}

// A turn of several short lines of one person, 0.3 s apart.
std::vector<ConversationLine> saying(const std::string& who, const std::vector<std::string>& files) {
    auto out = lines(who, files);
    for (auto& line : out) line.pauseAfter = 0.3;
    if (!out.empty()) out.back().pauseAfter = 0.8;
    return out;
}

// A voice of the validation half that reads short lines: where its files lie,
// and how many of them make about a 5 s turn.
struct Reader {
    std::string who, folder, part, also;
    size_t perTurn = 6;
    size_t firstFile = 0;
};

const std::vector<Reader>& untunedReaders() {
    static const std::vector<Reader> readers = {
        {"russian", kKlettres + "ru/syllab/", ".ogg", ""},      {"lithuanian", kKlettres + "lt/syllab/", ".ogg", ""},
        {"dutch man", kFillets, "/nl/", "-v-", 2, 100},         {"carlo", kCarlo, ".wav", "", 2},
        {"italian", kKlettres + "it/syllab/", ".ogg", ""},      {"malayalam", kKlettres + "ml/syllab/", ".ogg", ""},
        {"czech", kKlettres + "cs/syllab/", ".ogg", ""},        {"french", kKlettres + "fr/syllab/", ".ogg", ""},
        {"low german", kKlettres + "nds/syllab/", ".ogg", ""},  {"dutch", kKlettres + "nl/syllab/", ".ogg", ""},
        {"ukrainian", kKlettres + "uk/syllab/", ".ogg", ""},    {"hungarian", kKlettres + "hu/alpha/", ".ogg", ""},
        {"norwegian", kKlettres + "nb/alpha/", ".ogg", ""}};
    return readers;
}

// A meeting of `group` (indices into untunedReaders): each speaks in turn twice,
// then `group.size()` more turns go to whoever the seed picks; a turn is 0-3
// lines more than the reader's usual.
std::vector<ConversationLine> meeting(const std::vector<size_t>& group, unsigned seed) {
    const auto pick = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const auto& readers = untunedReaders();
    std::vector<size_t> next(readers.size(), 0);
    std::vector<ConversationLine> out;
    const size_t n = group.size();
    for (size_t k = 0; k < 3 * n; ++k) {
        const size_t g = k < 2 * n ? group[k % n] : group[pick(unsigned(n))];
        const auto& r = readers[g];
        const size_t count = r.perTurn + pick(4);
        const auto turn = saying(r.who, filesOf(r.folder, r.part, r.also, r.firstFile + next[g], count));
        next[g] += count;
        out.insert(out.end(), turn.begin(), turn.end());
    }
    return out;
}

void report(const std::string& name, double seconds, size_t expected, size_t found, double errorRate = 0,
            double countedErrorRate = 0) {
    std::printf("%-48s %6.1f s  speakers %zu (expected %zu)", name.c_str(), seconds, found, expected);
    if (expected > 1)
        std::printf("  error rate %.1f %%, given the count %.1f %%", 100 * errorRate, 100 * countedErrorRate);
    std::printf("%s\n", found == expected ? "" : "  WRONG");
}

TEST(VoiceprintRealSpeech, EachRecordingOfOneVoiceIsOneSpeaker) {
    const std::vector<std::string> files = {
        kJfk,                                 // 11 s, a man on a noisy old recording, getting softer
        reader("0870"), reader("0890"),       // an audiobook reader, 7 and 5 s
        reader("0880"),                       // 3 s: too short to tell
        kSphinx + "cards/005.wav",            // 3.5 s of card calls
        kAllison + "demo-echotest.wav",       // 22 s on the telephone band
        kAllison + "conf-onlyperson.wav",     // 3 s, one sentence
        kAllison + "tt-allbusy.wav",
        kJune + "demo-instruct.wav",          // 71 s of French instructions
        kMenardi + "demo-echotest.wav",       // 22 s of Italian, hardly a pause
        kMenardi + "demo-abouttotry.wav",
    };
    VoiceprintKit kit;
    for (const auto& file : files) {
        ASSERT_TRUE(fs::exists(file)) << file << " (install the packages in scripts/packages/stt.txt and diar.txt)";
        const auto samples = AudioLoader::loadSamples(file);
        const auto turns = kit.diarize(samples, std::nullopt);
        const size_t found = test::distinctSpeakers(turns);
        report(fs::path(file).filename().string(), double(samples.size()) / 16000, 1, found);
        EXPECT_EQ(found, 1u) << file;
    }
}

// Each row's speaker count without a hint, and with the true count given.
void judge(const std::vector<Made>& rows, const KitParameters& parameters = {}) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    VoiceprintKit kit(parameters);
    for (const auto& made : rows) {
        for (const auto& line : made.lines)
            ASSERT_TRUE(fs::exists(line.voice.substr(5)))
                << line.voice << " (install the packages in scripts/packages/stt.txt and diar.txt)";
        const auto conversation = test::makeConversation(made.name, made.lines, made.noise);
        const auto turns = kit.diarize(conversation.samples, std::nullopt);
        const size_t found = test::distinctSpeakers(turns);
        const double errorRate = test::diarizationError(conversation.reference, turns).rate();
        const auto counted = kit.diarize(conversation.samples, made.speakers);
        const double countedErrorRate = test::diarizationError(conversation.reference, counted).rate();
        report(made.name, conversation.duration(), made.speakers, found, errorRate, countedErrorRate);
        EXPECT_EQ(found, made.speakers) << made.name;
        EXPECT_EQ(test::distinctSpeakers(counted), made.speakers) << made.name << ", given the count";
        if (made.speakers > 1) {
            EXPECT_LT(errorRate, 0.2) << made.name << ": the voices are told apart where they speak";
            EXPECT_LE(countedErrorRate, errorRate + 1e-9)
                << made.name << ": the true count makes nothing worse";
        }
    }
}

TEST(VoiceprintRealSpeech, OneVoiceStaysOneAndEveryVoiceThatTakesPartIsTold) { judge(madeRecordings()); }

TEST(VoiceprintRealSpeech, AnUntunedVoiceStaysWhole) {
    auto rows = untunedRecordings();
    // A minute of the acted man at an even level, which the fixed separations split in two.
    rows.push_back({"untuned_acted_man_alone", 1, lines("dutch man", filesOf(kFillets, "/nl/", "-v-", 400, 16))});
    for (auto& made : untunedSyllables()) rows.push_back(std::move(made));
    judge(rows);
}

// Three and four voices never set on, taking turns of about 5 s: weighing
// pairs of clusters one at a time, the shipped kit joins two of them (2 of 3,
// 3 of 4); with the count chosen over the whole recording (CountByContrast)
// every voice is told.
TEST(VoiceprintRealSpeech, TheCountOverTheRecordingTellsEveryUntunedVoiceOfAMeeting) {
    KitParameters p;
    p.clustering.countByContrast = CountByContrast{};
    judge({{"untuned_italian_russian_and_dutch_actor", 3, meeting({4, 0, 2}, 1000)},
           {"untuned_french_low_german_carlo_and_norwegian", 4, meeting({7, 8, 3, 12}, 1002)}},
          p);
}

TEST(VoiceprintRealSpeech, TheLearnedProjectionKeepsAnUntunedVoiceWhole) {
    judge(untunedRecordings(), KitParameters::learned());
}

}  // namespace
}  // namespace quorilo::stt::voiceprint
