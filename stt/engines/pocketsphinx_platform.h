#pragma once
// The on-device recogniser of this system: PocketSphinx with the acoustic models,
// language models and dictionaries installed under its model folder (Debian's
// pocketsphinx-en-us puts en-US under /usr/share/pocketsphinx/model/en-us).
// Recognition needs no authorisation.
#include <filesystem>
#include <string>
#include <vector>

#include "stt/engines/speech_recognizer_platform.h"

namespace quorilo::stt {

// One installed model: <root>/<name>/<name>/ (acoustic model with its mdef),
// <root>/<name>/<name>.lm.bin (or .lm, .lm.DMP), <root>/<name>/cmudict-<name>.dict
// (or <name>.dict). The folder name gives the locale: "en-us" is "en-US".
struct PocketSphinxModel {
    std::string locale;
    std::filesystem::path acousticModel;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;
};

// The model folder the PocketSphinx package was built with.
std::filesystem::path defaultPocketSphinxModelRoot();

// Complete models under the root, sorted by locale; incomplete ones are skipped.
std::vector<PocketSphinxModel> installedPocketSphinxModels(
    const std::filesystem::path& root = defaultPocketSphinxModelRoot());

// The locales that the recogniser can transcribe on this machine, sorted.
std::vector<std::string> installedPocketSphinxLocales(
    const std::filesystem::path& root = defaultPocketSphinxModelRoot());

class PocketSphinxPlatform : public SpeechRecognizerPlatform {
public:
    explicit PocketSphinxPlatform(std::filesystem::path modelRoot = defaultPocketSphinxModelRoot());

    bool isAuthorized() override { return true; }
    bool requestAuthorization() override { return true; }
    std::vector<std::string> supportedLocales() override;
    // Cheap: finds the locale's model; the decoder is loaded by SpeechRecognizer::load.
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override;

private:
    std::filesystem::path root_;
};

}  // namespace quorilo::stt
