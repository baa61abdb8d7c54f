/*
 * Joins the fields of preference objects to their keys in SettingsStore: reads fill in a default,
 * and writes update field and store in one call through assign().
 */
#include "library/typed_settings.h"

namespace quorilo::library {

namespace {

// The comparison must come before the assignment, or it would find no change. store() runs in
// either case.
template <class T, class Store>
bool assign(T& field, const T& value, Store store) {
    const bool changed = field != value;
    field = value;
    store();
    return changed;
}

}  // namespace

// The fallback is for a missing key only: a stored "no" gives false even when fallback is true.
bool readSwitch(const SettingsStore& store, const char* key, bool fallback) {
    return store.contains(key) ? store.boolReading(key) : fallback;
}

std::string readText(const SettingsStore& store, const char* key, const std::string& fallback) {
    return store.string(key).value_or(fallback);
}

std::vector<std::string> readTextList(const SettingsStore& store, const char* key) {
    return store.stringList(key).value_or(std::vector<std::string>{});
}

bool writeThrough(SettingsStore& store, const char* key, bool& field, bool value) {
    return assign(field, value, [&] { store.setBool(key, value); });
}

bool writeThrough(SettingsStore& store, const char* key, std::string& field, const std::string& value) {
    return assign(field, value, [&] { store.setString(key, value); });
}

bool writeThrough(SettingsStore& store, const char* key, std::vector<std::string>& field,
                  const std::vector<std::string>& value) {
    return assign(field, value, [&] { store.setStringList(key, value); });
}

}  // namespace quorilo::library
