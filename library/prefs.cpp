/*
 * Loads the preferences into memory once, then answers reads from there while setters pass changes
 * on to the store. Most setters share one template that stores the value and emits the matching
 * signal. The language has its own path because its field is guarded by a mutex.
 */
#include "library/prefs.h"

#include "library/installed.h"
#include "library/typed_settings.h"

namespace quorilo::library {

// The store is kept by reference and must outlive this object.
Prefs::Prefs(SettingsStore& store, Clock clock, QObject* parent) : QObject(parent), d_(store) {
    // Absent switches read as their defaults; any stored value, a stored false
    // included, is read as the store reads booleans.
    language_ = readText(d_, kLanguage, "");
    theme = readText(d_, kTheme, "system");
    onboarded = readSwitch(d_, kOnboarded, false);
    autoTranscribe_ = readSwitch(d_, kAutoTranscribe, true);
    defaultLanguage_ = readText(d_, kDefaultLanguage, "auto");
    diarization_ = readSwitch(d_, kDiarization, false);
    liveTranscript_ = readSwitch(d_, kLiveTranscript, true);
    keepScreenOn = readSwitch(d_, kKeepScreenOn, true);
    confirmDelete = readSwitch(d_, kConfirmDelete, true);
    deleteAudioAfter_ = readSwitch(d_, kDeleteAudioAfter, false);
    showTimestamps = readSwitch(d_, kShowTimestamps, true);
    highQuality = readSwitch(d_, kHighQuality, true);
    audioExportFormat = readText(d_, kAudioExportFormat, "m4a");
    sort = readText(d_, kSort, "newest");
    vocabulary_ = readTextList(d_, kVocabulary);
    wifiOnly_ = readSwitch(d_, kWifiOnly, true);
    appLock = readSwitch(d_, kAppLock, false);
    // The clock is asked only when no date is stored, and the result is saved at once, so later
    // runs read the same date back.
    if (auto stored = d_.date(kInstalledAt)) {
        installedAt_ = *stored;
    } else {
        installedAt_ = clock();
        d_.setDate(kInstalledAt, installedAt_);
    }
}

Prefs& Prefs::shared() {
    // Checked on every call, so the fallback below is built only if a call arrives while nothing
    // is installed.
    if (auto* installed = Installed<Prefs>::get()) return *installed;  // the application's own (app/Services)
    static Prefs* instance = new Prefs(SettingsStore::shared());
    return *instance;
}

template <class T>
void Prefs::write(const char* key, T& field, const T& v, void (Prefs::*signal)()) {
    if (writeThrough(d_, key, field, v)) emit(this->*signal)();
}

std::string Prefs::language() const {
    std::lock_guard lock(languageMutex_);
    return language_;
}

void Prefs::setLanguage(const std::string& v) {
    bool changed;
    {
        // The lock covers just the comparison and the assignment. It must be released before the
        // signal: a directly connected slot that calls language() would otherwise lock the same
        // non-recursive mutex again and hang.
        std::lock_guard lock(languageMutex_);
        changed = language_ != v;
        language_ = v;
    }
    // Stored before the signal goes out, so a slot that looks in the store finds the new value.
    d_.setString(kLanguage, v);
    if (changed) emit languageChanged();
}
void Prefs::setDefaultLanguage(const std::string& v) {
    write(kDefaultLanguage, defaultLanguage_, v, &Prefs::defaultLanguageChanged);
}
void Prefs::setAutoTranscribe(bool v) { write(kAutoTranscribe, autoTranscribe_, v, &Prefs::autoTranscribeChanged); }
void Prefs::setLiveTranscript(bool v) { write(kLiveTranscript, liveTranscript_, v, &Prefs::liveTranscriptChanged); }
void Prefs::setDiarization(bool v) { write(kDiarization, diarization_, v, &Prefs::diarizationChanged); }
void Prefs::setDeleteAudioAfter(bool v) {
    write(kDeleteAudioAfter, deleteAudioAfter_, v, &Prefs::deleteAudioAfterChanged);
}
void Prefs::setWifiOnly(bool v) { write(kWifiOnly, wifiOnly_, v, &Prefs::wifiOnlyChanged); }

void Prefs::setVocabulary(const std::vector<std::string>& v) {
    write(kVocabulary, vocabulary_, v, &Prefs::vocabularyChanged);
}

void Prefs::setInstalledAt(Date v) {
    // Setting the date it already has does nothing, so no signal is sent.
    if (installedAt_ == v) return;
    installedAt_ = v;
    emit installedAtChanged();
}

}  // namespace quorilo::library
