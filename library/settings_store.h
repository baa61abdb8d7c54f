#pragma once
// The program's settings: one small typed key-value store kept as a JSON object
// in $XDG_CONFIG_HOME/Quorilo/settings.json, written whole and atomically on
// every change. Values are booleans, integers, numbers, strings, string lists and
// dates (stored as {"date": <milliseconds since 1970>}). Values of any other
// form found in the file are kept as they are and written back unchanged.
//
// A settings file that exists but cannot be decoded is moved aside
// (settings.json.corrupt-<time>) and the store starts empty; loadProblem() says
// so. Safe to use from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/date.h"
#include "stt/key_value_store.h"

namespace quorilo::library {

class SettingsStore : public stt::KeyValueStore {
public:
    explicit SettingsStore(std::filesystem::path file, Clock clock = systemClock());
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore() override = default;

    static SettingsStore& shared();
    // The same instance for holders of the toolkit's key-value store interface.
    static std::shared_ptr<SettingsStore> sharedPointer();
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return file_; }

    bool contains(std::string_view key) const;
    // Each typed read gives none when the key is absent or holds another kind.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;  // integers too
    std::optional<std::string> string(std::string_view key) const override;
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;

    // The boolean reading of whatever the key holds: a boolean as is, a number
    // when not zero, a string starting with y/Y/t/T or a digit 1-9 (as the
    // platform's user defaults read them); false for anything else or absence.
    bool boolReading(std::string_view key) const;

    // Every setter writes the whole file at once. A write error is kept in
    // lastWriteError() and the value stays in memory; the next write retries.
    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, int64_t value);
    void setNumber(std::string_view key, double value);  // throws std::invalid_argument when not finite
    void setString(std::string_view key, const std::string& value) override;
    void setStringList(std::string_view key, const std::vector<std::string>& value);
    void setDate(std::string_view key, Date value);
    void remove(std::string_view key);

    // Set when the file could not be decoded at load (and where it was moved).
    std::optional<std::string> loadProblem() const;
    std::optional<std::string> lastWriteError() const;
    // Waits up to `limit` for a write another thread is making (the quit must
    // not cut it off); false when it still ran then.
    bool waitForWrites(std::chrono::milliseconds limit) const;

private:
    void put(std::string_view key, nlohmann::json value);
    void writeLocked();
    const nlohmann::json* findLocked(std::string_view key) const;

    std::filesystem::path file_;
    Clock clock_;
    mutable std::timed_mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> loadProblem_, writeError_;
    bool writesBlocked_ = false;
};

}  // namespace quorilo::library
