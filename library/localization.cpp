/*
 * Finds the text for a key in per-language JSON tables and fills in its arguments. raw and p ask
 * bundle for the current language's table, which is cached until the language setting changes, and
 * turn to the English table when the key is not there. The system's preferred language and the
 * English table are each worked out once per Localizer under a once_flag, while the cached table
 * and its counter are guarded by lock_. L::fill then parses the text found and replaces its
 * placeholders.
 */
#include "library/localization.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "library/atomic_file.h"
#include "library/prefs.h"
#include "stt/json_util.h"

namespace quorilo::library {

namespace fs = std::filesystem;

// One language's texts; a plural entry keeps its forms by ICU category.
struct Localizer::Table {
    // Selects the plural rules in p, so a fallback table's forms are chosen by its own language
    // and not by the requested one.
    std::string code;
    std::unordered_map<std::string, std::string> texts;
    std::unordered_map<std::string, std::map<std::string, std::string>> plurals;

    // A plural entry answers a plain lookup with its "other" form. The pointer leads into this
    // table, so the caller must keep the table alive while using it.
    const std::string* find(const std::string& key) const {
        if (auto it = texts.find(key); it != texts.end()) return &it->second;
        if (auto it = plurals.find(key); it != plurals.end()) {
            if (auto other = it->second.find("other"); other != it->second.end()) return &other->second;
        }
        return nullptr;
    }
};

namespace {

// The language part of a locale name: "de_DE.UTF-8@euro" -> "de_DE".
std::string cleanLocaleName(std::string s) {
    if (auto at = s.find_first_of(".@"); at != std::string::npos) s.resize(at);
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

// "de_DE" gives "de"; a code without '_' comes back whole. Only '_' is looked for, which suits
// names that cleanLocaleName has already converted from '-'.
std::string baseCode(const std::string& code) {
    auto cut = code.find('_');
    return cut == std::string::npos ? code : code.substr(0, cut);
}

// A code is used as a file name only when it is a plain language tag.
bool plainCode(const std::string& code) {
    // Neither '.' nor '/' is accepted, so a setting such as "../x" cannot lead load out of
    // folder_. Digits are refused as well, so "es_419" does not pass.
    if (code.empty() || code.size() > 20) return false;
    return std::all_of(code.begin(), code.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; });
}

// A link that cannot be read gives an empty path, on which defaultFolder skips the folders near
// the executable.
fs::path executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

Localizer::Localizer(fs::path folder, std::function<std::string()> chosenLanguage,
                     std::vector<std::string> systemLanguages)
    : folder_(std::move(folder)), chosen_(std::move(chosenLanguage)), systemLanguages_(std::move(systemLanguages)) {}

Localizer::~Localizer() = default;

std::vector<std::string> Localizer::systemLanguagesFromEnvironment() {
    std::vector<std::string> out;
    // Keeps the first occurrence of each name, so the list stays ordered best first. "C" and
    // "POSIX" name no language and are dropped.
    auto add = [&](const std::string& name) {
        std::string clean = cleanLocaleName(name);
        if (clean.empty() || clean == "C" || clean == "POSIX") return;
        if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(clean);
    };
    // LANGUAGE is a priority list, honoured only with a real locale (as gettext does).
    const char* all = std::getenv("LC_ALL");
    const char* messages = std::getenv("LC_MESSAGES");
    const char* lang = std::getenv("LANG");
    // The first variable that is set and not empty wins: with LC_ALL="" and LANG="de_DE.UTF-8",
    // and LC_MESSAGES unset, the result is "de_DE.UTF-8".
    std::string effective = all && *all ? all : messages && *messages ? messages : lang && *lang ? lang : "";
    if (const char* list = std::getenv("LANGUAGE"); list && *list && !effective.empty() && effective != "C" &&
                                                   effective != "POSIX") {
        std::string s = list;
        size_t start = 0;
        // For "de:fr" the pieces start at 0 and 3; start then becomes 6, beyond the size of 5, and
        // the loop ends. An empty piece, as in "de::fr", is dropped by add.
        while (start <= s.size()) {
            size_t end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            add(s.substr(start, end - start));
            start = end + 1;
        }
    }
    // The locale itself ranks behind the LANGUAGE list, and add ignores it when the list already
    // named it.
    if (!effective.empty()) add(effective);
    return out;
}

fs::path Localizer::defaultFolder() {
    std::error_code ec;
    // The override is returned as given, without the check for en.json that the candidates below
    // must pass.
    if (const char* over = std::getenv("QUORILO_TRANSLATIONS_DIR"); over && *over) return over;
    fs::path exeDir = executableFolder();
    if (!exeDir.empty()) {
        for (fs::path candidate : {exeDir / "translations", exeDir / ".." / "share" / "quorilo" / "translations"})
            if (fs::is_regular_file(candidate / "en.json", ec)) return candidate.lexically_normal();
    }
    return fs::path(QUORILO_SOURCE_TRANSLATIONS);
}

// Returns nullptr for a refused code, a file that is absent or cannot be read, and text that is
// not a JSON object, so callers simply try their next choice.
std::shared_ptr<const Localizer::Table> Localizer::load(const std::string& code) const {
    if (!plainCode(code)) return nullptr;
    std::optional<std::string> text;
    try {
        text = readWholeFile(folder_ / (code + ".json"));
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!text) return nullptr;
    auto table = std::make_shared<Table>();
    table->code = code;
    try {
        auto j = stt::json::parse(*text);
        if (!j.is_object()) return nullptr;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // Values of other types are skipped, as are objects without a single string form, so
            // such a key falls back like a missing one.
            if (it->is_string()) {
                table->texts.emplace(it.key(), it->get<std::string>());
            } else if (it->is_object()) {
                std::map<std::string, std::string> forms;
                for (auto f = it->begin(); f != it->end(); ++f)
                    if (f->is_string()) forms.emplace(f.key(), f->get<std::string>());
                if (!forms.empty()) table->plurals.emplace(it.key(), std::move(forms));
            }
        }
    } catch (const stt::json::DecodeError&) {
        // A damaged shipped table behaves as a missing one: lookups fall back.
        return nullptr;
    }
    return table;
}

std::optional<std::string> Localizer::mainLocalization() const {
    // Each language is tried in full before the next one: for {"de_DE", "fr"} with tables de and
    // fr, de_DE is not found but its base de is, and fr is not reached. The answer is kept, so
    // tables added later do not change it.
    std::call_once(mainOnce_, [&] {
        auto shipped = localizations();
        auto has = [&](const std::string& c) { return std::find(shipped.begin(), shipped.end(), c) != shipped.end(); };
        for (const auto& lang : systemLanguages_) {
            if (has(lang)) {
                main_ = lang;
                return;
            }
            if (has(baseCode(lang))) {
                main_ = baseCode(lang);
                return;
            }
        }
    });
    return main_;
}

const Localizer::Table& Localizer::english() const {
    std::call_once(englishOnce_, [&] {
        english_ = load("en");
        // Ends with an empty table if need be, so the dereference below has an object.
        // mainLocalization has a once_flag of its own, so calling it inside this call_once does
        // not deadlock.
        if (!english_) english_ = load(mainLocalization().value_or("en"));
        if (!english_) english_ = std::make_shared<Table>();
    });
    return *english_;
}

std::shared_ptr<const Localizer::Table> Localizer::bundle() const {
    // The callback runs before lock_ is taken: the mutex is not recursive, so a callback that
    // reached tableChoices, for instance, would deadlock under it.
    std::string language = chosen_ ? chosen_() : std::string();
    std::lock_guard lock(lock_);
    if (cached_ && cached_->first == language) return cached_->second;
    ++choices_;
    std::shared_ptr<const Table> result;
    if (!language.empty()) result = load(language);
    // No table for the language (or none chosen): the system's preferred one.
    if (!result) {
        if (auto main = mainLocalization()) result = load(*main);
    }
    if (!result) result = std::make_shared<Table>();
    // Stored under the requested language even when the table came from a fallback, so a language
    // without a table is not searched for on disk at every lookup.
    cached_ = std::make_pair(language, result);
    return result;
}

int Localizer::tableChoices() const {
    std::lock_guard lock(lock_);
    return choices_;
}

std::string Localizer::raw(const std::string& key) const {
    // Holding the shared_ptr keeps the table alive while t points into it, even if another thread
    // changes the language and replaces cached_.
    auto table = bundle();
    if (const std::string* t = table->find(key)) return *t;
    if (const std::string* t = english().find(key)) return *t;
    return key;
}

std::string Localizer::p(const std::string& key, int64_t n) const {
    std::string code = languageCode();
    // Tries the form for n's category, then "other", then a plain text under the same key. With
    // English rules 1 selects "one" and 5 selects "other". nullopt sends the caller on to the
    // English table.
    auto pick = [&](const Table& table) -> std::optional<std::string> {
        if (auto it = table.plurals.find(key); it != table.plurals.end()) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::PluralRules> rules(
                icu::PluralRules::forLocale(icu::Locale::createCanonical(table.code.c_str()), status));
            std::string category = "other";
            if (U_SUCCESS(status) && rules) {
                // toUTF8String appends, so the preset "other" has to go first; it stays in place
                // only when ICU could not supply rules.
                category.clear();
                rules->select(static_cast<double>(n)).toUTF8String(category);
            }
            if (auto f = it->second.find(category); f != it->second.end()) return f->second;
            if (auto f = it->second.find("other"); f != it->second.end()) return f->second;
        }
        if (auto it = table.texts.find(key); it != table.texts.end()) return it->second;
        return std::nullopt;
    };
    auto table = bundle();
    std::optional<std::string> text = pick(*table);
    if (!text) text = pick(english());
    // A key found in neither table shows the bare number, unlike raw, which shows the key.
    return L::fill(text.value_or("%ld"), {FormatArg(n)});
}

std::string Localizer::format(const std::string& key, const std::vector<FormatArg>& args) const {
    return L::fill(raw(key), args);
}

std::string Localizer::languageCode() const {
    std::string language = chosen_ ? chosen_() : std::string();
    if (!language.empty()) return language;
    return mainLocalization().value_or("en");
}

std::vector<std::string> Localizer::localizations() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overloads a missing or unreadable folder ends the loop instead of
    // throwing, and the list is then empty or holds what was read so far.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        std::string code = it->path().stem().string();
        if (plainCode(code)) out.push_back(code);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---- L ----

Localizer& L::shared() {
    // Never deleted, so lookups made while other static objects are being destroyed still find a
    // live instance.
    static Localizer* instance = new Localizer(
        Localizer::defaultFolder(), [] { return Prefs::shared().language(); },
        Localizer::systemLanguagesFromEnvironment());
    return *instance;
}

// "%2$@: %1$ld" with {3, "Inbox"} gives "Inbox: 3". The argument's own type decides how it is
// rendered, not the conversion letter, and inserted text is not scanned again, so a '%' inside an
// argument is kept.
std::string L::fill(const std::string& text, const std::vector<FormatArg>& args) {
    auto render = [](const FormatArg& a) {
        if (auto s = std::get_if<std::string>(&a)) return *s;
        return std::to_string(std::get<int64_t>(a));
    };
    std::string out;
    out.reserve(text.size() + 16);
    size_t next = 0;  // the next sequential argument
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[N$](@|d|i|u|ld|li|lu|lld|lli|llu|qd|zd)
        size_t j = i + 1;
        std::optional<size_t> position;
        size_t k = j;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
        // Digits count as a position only when '$' follows; "%5d" therefore stays as written. The
        // limit of three digits keeps std::stoul from overflowing.
        if (k > j && k < text.size() && text[k] == '$' && k - j <= 3) {
            position = std::stoul(text.substr(j, k - j));
            j = k + 1;
        }
        // Skips at most two length letters: "%lld" is recognised, "%llld" is not.
        size_t conv = j;
        while (conv < text.size() && (text[conv] == 'l' || text[conv] == 'q' || text[conv] == 'z') && conv - j < 2)
            ++conv;
        bool known = conv < text.size() &&
                     ((text[conv] == '@' && conv == j) || text[conv] == 'd' || text[conv] == 'i' || text[conv] == 'u');
        // Positions count from 1. For "%0$@" the subtraction wraps around, and the test for
        // position 0 below rejects it.
        size_t index = position ? *position - 1 : next;
        if (!known || (position && *position == 0) || index >= args.size()) {
            out += c;  // not a placeholder we fill: keep the text as written
            ++i;
            continue;
        }
        out += render(args[index]);
        // Positional placeholders leave the counter alone, so "%1$@ %@" uses the first argument
        // twice.
        if (!position) ++next;
        i = conv + 1;
    }
    return out;
}

}  // namespace quorilo::library
