#pragma once
// Typed reads with defaults and write-through setters over the settings store,
// shared by the preference objects that mirror store keys in fields. A setter
// always writes its key (even when the value is unchanged, so a value that failed
// to save is retried) and tells whether the field really changed, so its owner
// notifies observers only then.
#include <string>
#include <vector>

#include "library/settings_store.h"

namespace quorilo::library {

// The stored value read as the store reads booleans; `fallback` only when absent.
bool readSwitch(const SettingsStore& store, const char* key, bool fallback);
// The stored string; `fallback` when absent or not a string.
std::string readText(const SettingsStore& store, const char* key, const std::string& fallback);
// The stored string list; empty when absent or not a list of strings.
std::vector<std::string> readTextList(const SettingsStore& store, const char* key);

// Sets the field, writes the key and returns whether the value changed.
bool writeThrough(SettingsStore& store, const char* key, bool& field, bool value);
bool writeThrough(SettingsStore& store, const char* key, std::string& field, const std::string& value);
bool writeThrough(SettingsStore& store, const char* key, std::vector<std::string>& field,
                  const std::vector<std::string>& value);

}  // namespace quorilo::library
