/*
 * Loads one JSON object from disk into memory at construction, answers typed reads from it and
 * rewrites the whole file on each change. The setters funnel into put(), which checks the value
 * and then, under the mutex, stores it and calls writeLocked(); remove() does the same without the
 * check. Load trouble ends in one of two states: the bad file was moved aside and saving goes on,
 * or the file is still in place and saving is blocked for the life of the store. The mutex is held
 * through the disk write, so readers wait while a save runs.
 */
#include "library/settings_store.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "library/atomic_file.h"
#include "library/corrupt_file.h"
#include "stt/json_util.h"

namespace quorilo::library {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The constructor doesn't throw for a file that can't be read or decoded: it leaves the store
// empty and records why in loadProblem_. No lock is taken, since no other thread can hold the
// object yet.
SettingsStore::SettingsStore(fs::path file, Clock clock) : file_(std::move(file)), clock_(std::move(clock)) {
    removeStaleTemporaries(file_.parent_path(), file_.filename().string());  // of writes cut short earlier
    std::optional<std::string> text;
    std::optional<std::string> unusable;  // a FIFO, a device, a folder: kept aside below
    try {
        text = readWholeFile(file_);
    } catch (const UnusableFileError& e) {
        // Not returned from here: the message is rethrown below as a DecodeError, so that such a
        // path is moved aside in the same way as broken JSON.
        unusable = e.what();
    } catch (const std::exception& e) {
        // Unreadable (permissions, I/O): keep defaults and never write over it.
        loadProblem_ = e.what();
        // The user's settings may be intact behind the error. Writing now would replace them with
        // the few keys set in this run.
        writesBlocked_ = true;
        return;
    }
    // Nothing was read and nothing was wrong: the store starts empty with no problem reported, and
    // the first change creates the file.
    if (!text && !unusable) return;
    try {
        if (unusable) throw stt::json::DecodeError(*unusable);
        Json j = stt::json::parse(*text);
        if (!j.is_object()) throw stt::json::DecodeError("settings: expected an object");
        // Assigned only after the check above, so values_ is an object at all times; the key
        // lookups and the insertion in put() rely on that.
        values_ = std::move(j);
    } catch (const stt::json::DecodeError& e) {
        // After a successful move the name is free, so writesBlocked_ stays false and the next
        // change starts a new file. If the move fails, the old file is still there and writing has
        // to be blocked to preserve it.
        try {
            fs::path aside = setAsideCorruptFile(file_, clock_());
            loadProblem_ = "settings file could not be read (" + std::string(e.what()) + "); kept as " + aside.string();
        } catch (const std::exception& moveError) {
            loadProblem_ = std::string("settings file could not be read and not kept aside: ") + moveError.what();
            writesBlocked_ = true;
        }
    }
}

fs::path SettingsStore::defaultFile() {
    fs::path base;
    if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && *cfg && fs::path(cfg).is_absolute())
        base = cfg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".config";
    else
        base = fs::current_path() / ".config";
    return base / "Quorilo" / "settings.json";
}

// The instance is created on the first call, which also reads the file; C++ makes this
// initialisation run once even when threads race for it.
std::shared_ptr<SettingsStore> SettingsStore::sharedPointer() {
    // Never destroyed: settings may be written until the very end of the run.
    static auto* instance = new std::shared_ptr<SettingsStore>(std::make_shared<SettingsStore>(defaultFile()));
    return *instance;
}

SettingsStore& SettingsStore::shared() { return *sharedPointer(); }

// The caller must hold mutex_ and finish with the pointer before releasing it: the pointer leads
// into values_, which a setter on another thread may change.
const Json* SettingsStore::findLocked(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
}

bool SettingsStore::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return findLocked(key) != nullptr;
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = findLocked(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// Number kinds other than integers get this far too; what toInt refuses with a DecodeError becomes
// none instead of an exception for the caller.
std::optional<int64_t> SettingsStore::integer(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = findLocked(key);
    if (!v || !v->is_number()) return std::nullopt;
    try {
        return stt::json::toInt(*v, key);
    } catch (const stt::json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<double> SettingsStore::number(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = findLocked(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = findLocked(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// One element that isn't a string makes the whole list none, so a caller never gets a partial
// list. An empty array gives an empty list, which differs from none.
std::optional<std::vector<std::string>> SettingsStore::stringList(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = findLocked(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

// The object must have "date" as its single key. {"date": 1000} reads as one second after the
// start of 1970, while {"date": 1000, "x": 1} reads as none.
std::optional<Date> SettingsStore::date(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = findLocked(key);
    if (!v || !v->is_object() || v->size() != 1 || !v->contains("date")) return std::nullopt;
    try {
        return dateFromMs(stt::json::toInt(v->at("date"), "date"));
    } catch (const stt::json::DecodeError&) {
        return std::nullopt;
    }
}

// For strings, i marks the first character that isn't blank, and j goes on past one sign and any
// zeros. " -007" stops at 7 and is true; "0" runs off the end and is false; "0.5" stops at the
// point and is false. The letters are tested at i, so "-y" is false.
bool SettingsStore::boolReading(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = findLocked(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        size_t i = s.find_first_not_of(" \t\n");
        if (i == std::string::npos) return false;
        size_t j = i;
        if (s[j] == '+' || s[j] == '-') ++j;
        while (j < s.size() && s[j] == '0') ++j;
        char c = i < s.size() ? s[i] : 0;
        if (c == 'y' || c == 'Y' || c == 't' || c == 'T') return true;
        return j < s.size() && s[j] >= '1' && s[j] <= '9';
    }
    return false;
}

// The trial dump covers the key as well as the value and runs before the lock, so a refused
// setting leaves both memory and file untouched.
void SettingsStore::put(std::string_view key, Json value) {
    // Refuse what the file could not hold (invalid UTF-8) before it enters memory,
    // or every later write would fail on it.
    try {
        (void)stt::json::dumpCompact(Json{{std::string(key), value}});
    } catch (const stt::json::EncodeError& e) {
        throw std::invalid_argument("setting \"" + std::string(key) + "\": " + e.what());
    }
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    writeLocked();
}

void SettingsStore::setBool(std::string_view key, bool value) { put(key, Json(value)); }
void SettingsStore::setInteger(std::string_view key, int64_t value) { put(key, Json(value)); }
// JSON has no form for NaN or infinity, so they are turned away here, before put().
void SettingsStore::setNumber(std::string_view key, double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("setting \"" + std::string(key) + "\": not a finite number");
    put(key, Json(value));
}
void SettingsStore::setString(std::string_view key, const std::string& value) { put(key, Json(value)); }
void SettingsStore::setStringList(std::string_view key, const std::vector<std::string>& value) {
    put(key, Json(value));
}
// The one-key wrapper is what lets date() tell a date from a plain integer.
void SettingsStore::setDate(std::string_view key, Date value) {
    put(key, Json{{"date", msSince1970(value)}});
}

// Writes even when the key was absent, which also retries an earlier save that failed.
void SettingsStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
    writeLocked();
}

// The caller must hold mutex_. Errors from the save are kept in writeError_ and not thrown, so a
// setter returns normally although the disk is full; a later successful write clears the error.
void SettingsStore::writeLocked() {
    if (writesBlocked_) {
        writeError_ = "settings are not saved: " + loadProblem_.value_or("the settings file could not be read");
        return;
    }
    try {
        // The folder has to exist first, because on a fresh account nothing has created it yet.
        makePrivateDirectory(file_.parent_path());
        writeFileAtomically(file_, stt::json::dumpPretty(values_) + "\n");
        writeError_.reset();
    } catch (const std::exception& e) {
        writeError_ = e.what();
    }
}

std::optional<std::string> SettingsStore::loadProblem() const {
    std::lock_guard lock(mutex_);
    return loadProblem_;
}

std::optional<std::string> SettingsStore::lastWriteError() const {
    std::lock_guard lock(mutex_);
    return writeError_;
}

// A writer holds mutex_ for its whole save, so getting the lock proves that no save is running. It
// is released again on return, so a write that starts afterwards isn't covered.
bool SettingsStore::waitForWrites(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_, limit);
    return lock.owns_lock();
}

}  // namespace quorilo::library
