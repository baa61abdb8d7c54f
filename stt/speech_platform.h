#pragma once
// What the operating system offers for on-device speech, as far as choosing an
// engine needs to know: whether it has a speech analyser at all, whether the
// analyser's transcriber is available now, and the locales the analyser and the
// on-device recogniser serve. Tests supply their own answers.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorilo::stt {

class SpeechPlatform {
  public:
    virtual ~SpeechPlatform() = default;
    // The system has a speech analyser (the analyser engine can be made at all).
    virtual bool analyzerSupported() const = 0;
    // Its transcriber reports itself available right now.
    virtual bool analyzerAvailable() const = 0;
    // Locales (e.g. "en-US") the analyser's transcriber supports; may block.
    virtual std::vector<std::string> analyzerLocales() const = 0;
    // Locales the recogniser can serve on this device; may block.
    virtual std::vector<std::string> recognizerOnDeviceLocales() const = 0;
};

// This system: no speech analyser; the recogniser is PocketSphinx, whose
// locales are those of its installed acoustic models.
class LinuxSpeechPlatform final : public SpeechPlatform {
  public:
    explicit LinuxSpeechPlatform(std::filesystem::path pocketsphinxModels = defaultPocketsphinxModels())
        : models_(std::move(pocketsphinxModels)) {}

    bool analyzerSupported() const override { return false; }
    // The analyser answers come from the analyser seam, which on Linux has none.
    bool analyzerAvailable() const override;
    std::vector<std::string> analyzerLocales() const override;
    // The locales of the complete PocketSphinx models installed, read each time.
    std::vector<std::string> recognizerOnDeviceLocales() const override;

    static std::filesystem::path defaultPocketsphinxModels();

  private:
    std::filesystem::path models_;
};

// The platform of the running system.
std::shared_ptr<const SpeechPlatform> systemSpeechPlatform();

// Whether a locale's language code is the base code: "en-US" and "en_GB" have
// "en"; a locale without a language code ("", "_US", "und") has none and
// matches nothing, as does an empty base.
bool localeHasLanguage(std::string_view locale, std::string_view base);

}  // namespace quorilo::stt
