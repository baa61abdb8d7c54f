#pragma once
// Localisation lookup. Every user-visible text is a key looked up at the moment
// it is shown: in the chosen interface language, then in English, then the key
// itself. Tables ship as one JSON object per language, "<code>.json", mapping
// keys to texts; a text may instead be an object of plural forms
// ({"one": "...", "other": "..."}) chosen by ICU's plural rules for L::p.
//
// Texts with arguments use printf-like placeholders (%@ for a string, %ld or %d
// for an integer, positional %1$@ / %2$ld, %% for a percent sign). They are
// filled by L::format, which substitutes the arguments itself: a table text is
// never handed to printf, so a translation can neither read nor write memory
// that is not an argument.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorilo::library {

// One argument of a formatted text.
using FormatArg = std::variant<std::string, int64_t>;

class Localizer {
public:
    struct Table;

    // folder: where the <code>.json tables are; chosenLanguage: the interface
    // language setting (empty follows the system); systemLanguages: the
    // system's preferred languages, best first (e.g. "de_DE", "fr").
    Localizer(std::filesystem::path folder, std::function<std::string()> chosenLanguage,
              std::vector<std::string> systemLanguages);
    ~Localizer();

    std::string raw(const std::string& key) const;
    std::string p(const std::string& key, int64_t n) const;
    // raw(key) filled with the arguments.
    std::string format(const std::string& key, const std::vector<FormatArg>& args) const;
    // The chosen language when set; else the system's preferred language among
    // the shipped tables; else "en".
    std::string languageCode() const;
    // Codes of the shipped tables, sorted.
    std::vector<std::string> localizations() const;
    // How many times the current-language table was chosen anew (tests).
    int tableChoices() const;

    const std::filesystem::path& folder() const { return folder_; }

    // The system's preferred languages from LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
    static std::vector<std::string> systemLanguagesFromEnvironment();
    // Where the shipped tables are: $QUORILO_TRANSLATIONS_DIR, next to the
    // executable (translations/ or ../share/quorilo/translations/), then the
    // source tree.
    static std::filesystem::path defaultFolder();

private:
    std::shared_ptr<const Table> load(const std::string& code) const;
    std::shared_ptr<const Table> bundle() const;
    const Table& english() const;
    std::optional<std::string> mainLocalization() const;

    std::filesystem::path folder_;
    std::function<std::string()> chosen_;
    std::vector<std::string> systemLanguages_;

    mutable std::mutex lock_;
    mutable std::optional<std::pair<std::string, std::shared_ptr<const Table>>> cached_;
    mutable int choices_ = 0;
    mutable std::once_flag englishOnce_, mainOnce_;
    mutable std::shared_ptr<const Table> english_;
    mutable std::optional<std::string> main_;
};

// The process-wide lookup over Prefs::shared() and the shipped tables.
struct L {
    static Localizer& shared();
    static std::string raw(const std::string& key) { return shared().raw(key); }
    static std::string p(const std::string& key, int64_t n) { return shared().p(key, n); }
    static std::string format(const std::string& key, const std::vector<FormatArg>& args) {
        return shared().format(key, args);
    }
    static std::string languageCode() { return shared().languageCode(); }

    // Fills a text's placeholders with the arguments (see above). An unknown
    // placeholder, or one without an argument, stays as written.
    static std::string fill(const std::string& text, const std::vector<FormatArg>& args);
};

}  // namespace quorilo::library
