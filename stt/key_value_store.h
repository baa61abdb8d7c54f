#pragma once
// The small settings store the toolkit keeps its preferences in (the preferred
// speech model). The application's settings store implements it; tests use the
// in-memory one.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorilo::stt {

class KeyValueStore {
  public:
    virtual ~KeyValueStore() = default;
    // The string stored under the key; none when there is none (or the value
    // stored there is not a string).
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    // Stores the string under the key at once (the empty string included).
    virtual void setString(std::string_view key, const std::string& value) = 0;
};

class InMemoryKeyValueStore final : public KeyValueStore {
  public:
    std::optional<std::string> string(std::string_view key) const override {
        std::lock_guard guard(lock_);
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void setString(std::string_view key, const std::string& value) override {
        std::lock_guard guard(lock_);
        values_.insert_or_assign(std::string(key), value);
    }

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quorilo::stt
