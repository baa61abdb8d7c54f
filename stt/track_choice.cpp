/*
 * Narrows a list of audio stream indices to those that belong to one recording, judging only by
 * the disposition bits and language tag of each stream. heardTracks first settles on a lead, then
 * compares every candidate with it in a single pass, so the result keeps the order of the input.
 * No audio is decoded and no state is kept between calls.
 */
#include "stt/track_choice.h"

#include <algorithm>
#include <cctype>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

namespace quorilo::stt {

namespace {

constexpr int kAlternative = AV_DISPOSITION_COMMENT | AV_DISPOSITION_VISUAL_IMPAIRED |
                             AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_DESCRIPTIONS |
                             AV_DISPOSITION_DUB;

bool alternative(const AVStream& s) { return (s.disposition & kAlternative) != 0; }

// The stream's language in lower case; empty when it is not stated.
std::string language(const AVStream& s) {
    const AVDictionaryEntry* tag = av_dict_get(s.metadata, "language", nullptr, 0);
    std::string lang = tag && tag->value ? tag->value : "";
    std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return std::tolower(c); });
    // These codes name no single language, so they count as not stated and cannot exclude a track.
    return lang == "und" || lang == "unk" || lang == "mul" ? "" : lang;
}

}  // namespace

std::vector<int> heardTracks(const AVFormatContext& format, const std::vector<int>& candidates) {
    if (candidates.empty()) return {};
    auto stream = [&](int index) -> const AVStream& { return *format.streams[index]; };
    auto lead = std::find_if(candidates.begin(), candidates.end(),
                             [&](int i) { return (stream(i).disposition & AV_DISPOSITION_DEFAULT) != 0; });
    if (lead == candidates.end())
        lead = std::find_if(candidates.begin(), candidates.end(), [&](int i) { return !alternative(stream(i)); });
    if (lead == candidates.end()) lead = candidates.begin();
    const std::string leadLanguage = language(stream(*lead));
    std::vector<int> heard;
    for (int i : candidates) {
        const std::string lang = language(stream(i));
        // The lead stays even when it is itself an alternative. With a lead tagged "eng", an
        // unmarked "fra" track drops out and an untagged one stays.
        if (i == *lead ||
            (!alternative(stream(i)) && (lang.empty() || leadLanguage.empty() || lang == leadLanguage)))
            heard.push_back(i);
    }
    return heard;
}

}  // namespace quorilo::stt
