#pragma once
// The notes library and its settings in a scratch folder, as services above the
// library (transcription, import) are built on: the folder, Paths, the settings
// store, Prefs over it and the Library, made in that order and removed together.
// Header only: the support library itself does not link the notes library.
#include <cstdint>
#include <optional>
#include <string>

#include "library/library.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "support/test_env.h"

namespace quorilo::test {

struct ScratchLibrary {
    // collationLocale orders titles (empty: the user's locale).
    explicit ScratchLibrary(std::string collationLocale = {})
        : lib(paths, [this] { return nowMs ? library::dateFromMs(*nowMs) : library::systemClock()(); }, nullptr,
              std::move(collationLocale)) {}
    ScratchLibrary(const ScratchLibrary&) = delete;
    ScratchLibrary& operator=(const ScratchLibrary&) = delete;

    ScratchDir dir;
    library::Paths paths{dir / "root", dir / "tmp"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    // What the library's clock reads (milliseconds since 1970); none: the system clock.
    std::optional<int64_t> nowMs;
    library::Library lib;
};

}  // namespace quorilo::test
