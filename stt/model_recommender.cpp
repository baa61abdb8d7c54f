/*
 * Ranks models by a weighted sum of their quality and speed tiers. recommend() first drops
 * candidates that miss the language or need more memory than the machine's class, then keeps the
 * highest score(), so no bonus can bring back a model that does not fit.
 */
#include "stt/model_recommender.h"

#include <algorithm>

#include "stt/stt_language.h"

namespace quorilo::stt::ModelRecommender {

std::string_view toString(Goal goal) {
    switch (goal) {
        case Goal::fastest:
            return "fastest";
        case Goal::balanced:
            return "balanced";
        case Goal::mostAccurate:
            return "mostAccurate";
    }
    return "balanced";
}

std::optional<Goal> goalFromString(std::string_view raw) {
    for (Goal g : allGoals)
        if (toString(g) == raw) return g;
    return std::nullopt;
}

double score(const ModelDescriptor& m, Goal goal, const std::optional<std::string>& language,
             bool installed) {
    const double q = rawValue(m.quality);
    const double s = rawValue(m.speed);
    double value = 0;
    // For quality 4 and speed 1 the goals give 1 + 1 + 4 = 6, 1 + 6 = 7 and 0.3 + 12 = 12.3. The
    // bonuses below are small against these steps: under balanced, 0.75 for being installed does
    // not outweigh one speed tier, but under mostAccurate it outweighs two (0.6).
    switch (goal) {
        case Goal::fastest:
            value = s + s + q;
            break;
        case Goal::balanced:
            value = s + 1.5 * q;
            break;
        case Goal::mostAccurate:
            value = 0.3 * s + 3 * q;
            break;
    }
    if (installed || m.isBuiltIn()) value += 0.75;
    if (language && m.languages) {
        const std::string b = STTLanguage::base(*language);
        if (std::find(m.languages->begin(), m.languages->end(), b) != m.languages->end()) value += 0.25;
    }
    return value;
}

std::optional<ModelDescriptor> recommend(const std::vector<ModelDescriptor>& candidates,
                                         const DeviceProfile& device,
                                         const std::optional<std::string>& language, Goal goal,
                                         const std::set<std::string>& installed) {
    const auto machine = device.memoryClass();
    const ModelDescriptor* best = nullptr;
    double bestScore = 0;
    for (const auto& m : candidates) {
        if (!m.supports(language) || m.minMemory > machine) continue;
        double value = score(m, goal, language, installed.count(m.id()) > 0);
        // The strict comparison keeps the earlier candidate on a tie. The pointer refers into the
        // caller's vector, and the result is copied from it on return.
        if (!best || value > bestScore) {
            best = &m;
            bestScore = value;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace quorilo::stt::ModelRecommender
