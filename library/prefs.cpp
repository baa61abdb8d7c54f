#include "library/prefs.h"

#include "library/installed.h"

namespace quorilo::library {

Prefs::Prefs(SettingsStore& store, Clock clock, QObject* parent) : QObject(parent), d_(store) {
    language_ = text(kLanguage, "");
    theme = text(kTheme, "system");
    onboarded = d_.boolReading(kOnboarded);
    autoTranscribe_ = flagDefaultTrue(kAutoTranscribe);
    defaultLanguage_ = text(kDefaultLanguage, "auto");
    diarization_ = d_.boolReading(kDiarization);
    liveTranscript_ = flagDefaultTrue(kLiveTranscript);
    keepScreenOn = flagDefaultTrue(kKeepScreenOn);
    confirmDelete = flagDefaultTrue(kConfirmDelete);
    deleteAudioAfter_ = d_.boolReading(kDeleteAudioAfter);
    showTimestamps = flagDefaultTrue(kShowTimestamps);
    highQuality = flagDefaultTrue(kHighQuality);
    audioExportFormat = text(kAudioExportFormat, "m4a");
    sort = text(kSort, "newest");
    vocabulary_ = d_.stringList(kVocabulary).value_or(std::vector<std::string>{});
    wifiOnly_ = flagDefaultTrue(kWifiOnly);
    appLock = d_.boolReading(kAppLock);
    if (auto stored = d_.date(kInstalledAt)) {
        installedAt_ = *stored;
    } else {
        installedAt_ = clock();
        d_.setDate(kInstalledAt, installedAt_);
    }
}

Prefs& Prefs::shared() {
    if (auto* installed = Installed<Prefs>::get()) return *installed;  // the application's own (app/Services)
    static Prefs* instance = new Prefs(SettingsStore::shared());
    return *instance;
}

std::string Prefs::text(const char* key, const char* fallback) const {
    return d_.string(key).value_or(fallback);
}

// A true default needs no registration: absence reads as true, while any stored
// value (a stored false included) is read as the store reads booleans.
bool Prefs::flagDefaultTrue(const char* key) const { return !d_.contains(key) || d_.boolReading(key); }

void Prefs::writeText(const char* key, std::string& field, const std::string& v, void (Prefs::*signal)()) {
    bool changed = field != v;
    field = v;
    d_.setString(key, v);
    if (changed) emit(this->*signal)();
}

void Prefs::writeFlag(const char* key, bool& field, bool v, void (Prefs::*signal)()) {
    bool changed = field != v;
    field = v;
    d_.setBool(key, v);
    if (changed) emit(this->*signal)();
}

std::string Prefs::language() const {
    std::lock_guard lock(languageMutex_);
    return language_;
}

void Prefs::setLanguage(const std::string& v) {
    bool changed;
    {
        std::lock_guard lock(languageMutex_);
        changed = language_ != v;
        language_ = v;
    }
    d_.setString(kLanguage, v);
    if (changed) emit languageChanged();
}
void Prefs::setDefaultLanguage(const std::string& v) {
    writeText(kDefaultLanguage, defaultLanguage_, v, &Prefs::defaultLanguageChanged);
}
void Prefs::setAutoTranscribe(bool v) { writeFlag(kAutoTranscribe, autoTranscribe_, v, &Prefs::autoTranscribeChanged); }
void Prefs::setLiveTranscript(bool v) { writeFlag(kLiveTranscript, liveTranscript_, v, &Prefs::liveTranscriptChanged); }
void Prefs::setDiarization(bool v) { writeFlag(kDiarization, diarization_, v, &Prefs::diarizationChanged); }
void Prefs::setDeleteAudioAfter(bool v) {
    writeFlag(kDeleteAudioAfter, deleteAudioAfter_, v, &Prefs::deleteAudioAfterChanged);
}
void Prefs::setWifiOnly(bool v) { writeFlag(kWifiOnly, wifiOnly_, v, &Prefs::wifiOnlyChanged); }

void Prefs::setVocabulary(const std::vector<std::string>& v) {
    bool changed = vocabulary_ != v;
    vocabulary_ = v;
    d_.setStringList(kVocabulary, v);
    if (changed) emit vocabularyChanged();
}

void Prefs::setInstalledAt(Date v) {
    if (installedAt_ == v) return;
    installedAt_ = v;
    emit installedAtChanged();
}

}  // namespace quorilo::library
