// How the model manager chooses a model and makes its engine.
#include <algorithm>

#include "stt/model_recommender.h"
#include "stt/offline_speech.h"
#include "stt/stt_language.h"

namespace quorilo::stt {

namespace {
// False for an empty list, so a platform that reports no locales supports no language here.
bool anyLocaleHas(const std::vector<std::string>& locales, const std::string& base) {
    return std::any_of(locales.begin(), locales.end(),
                       [&base](const std::string& locale) { return localeHasLanguage(locale, base); });
}
}  // namespace

// Asks the platform, not the catalog row, whether a built-in engine handles the language. Only the
// base language is compared with the platform's locales. Both locale lists are fetched anew on
// each call, so the answer follows the system's present state, and the call may block.
bool OfflineSpeech::appleSupports(const ModelDescriptor& m, const std::string& language) const {
    const std::string base = STTLanguage::base(language);
    // The support test comes first, so the analyser's locales are not requested on a system
    // without one.
    if (m.engineId == AppleEngines::analyzerEngineId)
        return env_.platform->analyzerSupported() && anyLocaleHas(env_.platform->analyzerLocales(), base);
    if (m.engineId == AppleEngines::speechEngineId)
        return anyLocaleHas(env_.platform->recognizerOnDeviceLocales(), base);
    // Other engines have no system locales to check; for them engineFor relies on the row's own
    // supports().
    return true;
}

// Gives null for an empty maker or an engine id without an installer, and choose() turns that into
// no choice. The recogniser standing in for the analyser serves direct callers: engineFor has
// already required analyzerSupported() through appleSupports before it picks the analyser's row.
std::shared_ptr<TranscriptionEngine> OfflineSpeech::makeEngine(const ModelDescriptor& m,
                                                               const std::string& language) const {
    if (m.engineId == AppleEngines::analyzerEngineId) {
        // A system without the analyser gets the recogniser for the analyser's row.
        const auto& maker = env_.platform->analyzerSupported() ? env_.engines.analyzer : env_.engines.speech;
        return maker ? maker(language) : nullptr;
    }
    if (m.engineId == AppleEngines::speechEngineId)
        return env_.engines.speech ? env_.engines.speech(language) : nullptr;
    // A downloadable engine takes the language from each transcription's options.
    auto installer = installerFor(m.engineId);
    return installer ? installer->makeEngine(m) : nullptr;
}

std::optional<OfflineSpeech::EngineChoice> OfflineSpeech::choose(const ModelDescriptor& m,
                                                                 const std::string& language) const {
    auto engine = makeEngine(m, language);
    if (!engine) return std::nullopt;
    return EngineChoice{m, std::move(engine)};
}

// Tries the steps in order and returns from the first whose conditions hold. That step's choose()
// result is final: if its engine comes out null, the later steps are not tried.
std::optional<OfflineSpeech::EngineChoice> OfflineSpeech::engineFor(const std::string& language) const {
    const std::string preferred = preferredId();

    // 1. The user's model, wherever it fits memory-wise: the user chose it.
    if (auto p = catalog_.model(preferred);
        p && isInstalled(*p) && isAvailable(*p) && p->supports(language) && appleSupports(*p, language))
        return choose(*p, language);

    // 2. The speech analyser, whatever its row lists.
    if (auto a = catalog_.model(std::string(AppleEngines::analyzerModelId));
        a && isAvailable(*a) && appleSupports(*a, language))
        return choose(*a, language);

    // 3. The best installed download that handles the language and fits.
    std::vector<ModelDescriptor> candidates;
    for (const auto& m : models()) {
        // Unlike the preferred model in step 1, an automatic pick must also fit the device's
        // memory class.
        if (m.isBuiltIn() || !m.supports(language) || !fitsDevice(m)) continue;
        auto installer = installerFor(m.engineId);
        if (installer && installer->isInstalled(m)) candidates.push_back(m);
    }
    if (!candidates.empty()) {
        auto pick = ModelRecommender::recommend(candidates, env_.device, language,
                                                ModelRecommender::Goal::balanced, {});
        // Without a recommendation the first candidate is taken. models() sorts by engine id, then
        // download size, so that is the smallest candidate of the first engine id.
        return choose(pick ? *pick : candidates.front(), language);
    }

    // 4. The on-device recogniser.
    if (auto s = catalog_.model(std::string(AppleEngines::speechModelId)); s && appleSupports(*s, language))
        return choose(*s, language);

    return std::nullopt;
}

std::optional<OfflineSpeech::EngineChoice> OfflineSpeech::autoEngine() const {
    std::vector<ModelDescriptor> installed;
    for (const auto& m : models()) {
        // Built-in rows are left out because their makers need a language, and there is none here.
        if (m.isBuiltIn() || !fitsDevice(m)) continue;
        auto installer = installerFor(m.engineId);
        if (installer && installer->isInstalled(m)) installed.push_back(m);
    }
    if (installed.empty()) return std::nullopt;

    const std::string preferred = preferredId();
    // The preference counts only if it passed the filter above; a built-in one, or one above the
    // device's memory class, is passed over and the recommendation decides. The empty language
    // given to choose() has no effect, since makeEngine passes a language only to the built-in
    // engines.
    auto chosen = std::find_if(installed.begin(), installed.end(),
                               [&preferred](const ModelDescriptor& m) { return m.id() == preferred; });
    if (chosen != installed.end()) return choose(*chosen, "");

    // Multilingual models detect the language; prefer them whatever their score.
    std::vector<ModelDescriptor> pool;
    std::copy_if(installed.begin(), installed.end(), std::back_inserter(pool),
                 [](const ModelDescriptor& m) { return !m.languages; });
    // Models with a fixed language list compete only when no multilingual one is installed.
    if (pool.empty()) pool = installed;
    auto pick =
        ModelRecommender::recommend(pool, env_.device, std::nullopt, ModelRecommender::Goal::balanced, {});
    return choose(pick ? *pick : installed.front(), "");
}

std::optional<OfflineSpeech::EngineChoice> OfflineSpeech::engine(
    const std::optional<std::string>& language) const {
    return language ? engineFor(*language) : autoEngine();
}

}  // namespace quorilo::stt
