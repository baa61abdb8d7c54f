/*
 * Finds PocketSphinx models by scanning folders on disk and makes recognisers for them.
 * installedPocketSphinxModels does the scan and sorts by locale; the locale list and
 * makeRecognizer both build on it, so each call reads the disk again and sees models added since.
 * The platform object itself stores only the root path.
 */
#include "stt/engines/pocketsphinx_platform.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>

#include "stt/engines/pocketsphinx_recognizer.h"

namespace quorilo::stt {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "en-us" / "en_US" -> "en-US"; a name without region stays the lower-cased language.
std::string localeFromName(const std::string& name) {
    const auto sep = name.find_first_of("-_");
    if (sep == std::string::npos) return lower(name);
    std::string region = name.substr(sep + 1);
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return lower(name.substr(0, sep)) + "-" + region;
}

// Brings both spellings of a locale to one form for comparison: "en_US" and "en-us" both become
// "en-us".
std::string comparable(const std::string& locale) {
    std::string s = lower(locale);
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

std::optional<fs::path> firstFile(const fs::path& folder, std::initializer_list<std::string> names) {
    std::error_code ec;
    // The order of the names is the order of preference: the first one that exists is taken.
    for (const auto& n : names)
        if (fs::is_regular_file(folder / n, ec)) return folder / n;
    return std::nullopt;
}

}  // namespace

fs::path defaultPocketSphinxModelRoot() { return QUORILO_POCKETSPHINX_MODELDIR; }

std::vector<PocketSphinxModel> installedPocketSphinxModels(const fs::path& root) {
    std::vector<PocketSphinxModel> models;
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    // Errors go to ec instead of being thrown, so a root that is absent or unreadable gives an
    // empty list.
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const std::string name = it->path().filename().string();
        const fs::path folder = it->path();
        if (!fs::is_regular_file(folder / name / "mdef", ec)) continue;
        auto lm = firstFile(folder, {name + ".lm.bin", name + ".lm", name + ".lm.DMP"});
        auto dict = firstFile(folder, {"cmudict-" + name + ".dict", name + ".dict"});
        if (!lm || !dict) continue;
        models.push_back({localeFromName(name), folder / name, *lm, *dict});
    }
    std::sort(models.begin(), models.end(),
              [](const PocketSphinxModel& a, const PocketSphinxModel& b) { return a.locale < b.locale; });
    return models;
}

std::vector<std::string> installedPocketSphinxLocales(const fs::path& root) {
    std::vector<std::string> out;
    // Comparing with the last entry is enough because the models are sorted by locale: folders
    // "en-us" and "en_us" both give "en-US" and end up side by side.
    for (const auto& m : installedPocketSphinxModels(root))
        if (out.empty() || out.back() != m.locale) out.push_back(m.locale);
    return out;
}

PocketSphinxPlatform::PocketSphinxPlatform(fs::path modelRoot) : root_(std::move(modelRoot)) {}

std::vector<std::string> PocketSphinxPlatform::supportedLocales() { return installedPocketSphinxLocales(root_); }

std::shared_ptr<SpeechRecognizer> PocketSphinxPlatform::makeRecognizer(const std::string& locale) {
    const std::string wanted = comparable(locale);
    for (auto& m : installedPocketSphinxModels(root_))
        if (comparable(m.locale) == wanted) return std::make_shared<PocketSphinxRecognizer>(std::move(m));
    return nullptr;
}

std::shared_ptr<SpeechRecognizerPlatform> systemSpeechRecognizerPlatform() {
    // Built on the first call and then shared by all callers; the language makes this
    // initialisation thread-safe.
    static const auto platform = std::make_shared<PocketSphinxPlatform>();
    return platform;
}

}  // namespace quorilo::stt
